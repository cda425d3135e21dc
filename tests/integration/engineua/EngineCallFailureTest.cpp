// Outgoing calls whose INVITE cannot be sent: an engine registered with
// kamailio over TLS loses its proxy (kamailio stopped), so each new INVITE
// finds no connection to go over. Each such call ends as any call does (its
// ended event, "Hung up") and leaves the call registry, so the calls after it
// are not refused by the five-call limit.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/Log.h"
#include "engine/api/KorvaneAPI.h"
#include "engine/core/KorvaneListeners.h"
#include "engine/calls/CallManager.h"
#include "engine/media/MediaEngine.h"
#include "engine/net/NatHelper.h"
#include "tests/engine/nat/ScopedNetProperty.h"
#include "tests/integration/engineua/EngineTestbed.h"
#include "tests/integration/engineua/HeardClip.h"
#include "tests/integration/sip/PeerProcess.h"

namespace korvane {
namespace {

using Clock = std::chrono::steady_clock;

// Session events and helpful strings as (state or text, call id) lines.
class CallEvents : public KorvaneSessionStateEventListener, public KorvaneHelpfulStringListener {
 public:
  bool fireEventReceived(KORV_SESSION_STATE state, const char* callId, const char*, unsigned) override {
    add("S " + std::to_string(static_cast<int>(state)) + " " + (callId ? callId : ""));
    return false;
  }
  bool fireHelpfulString(const char* text, KORV_HELPSTRING_INTENSITY, unsigned, const char* callId) override {
    add(std::string("H ") + (text ? text : "") + " " + (callId ? callId : ""));
    return false;
  }
  bool waitFor(const std::string& line, std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, timeout, [&] {
      for (const auto& l : mLines) {
        if (l == line) return true;
      }
      return false;
    });
  }
  std::string all() {
    std::lock_guard<std::mutex> lock(mMutex);
    std::string out;
    for (const auto& l : mLines) out += l + "\n";
    return out;
  }

 private:
  void add(std::string line) {
    std::lock_guard<std::mutex> lock(mMutex);
    mLines.push_back(std::move(line));
    mChanged.notify_all();
  }
  std::mutex mMutex;
  std::condition_variable mChanged;
  std::vector<std::string> mLines;
};

class EngineCallFailures : public ::testing::Test, protected enginetest::EngineTestbed {
 protected:
  void SetUp() override {
    if (testpeer::findProgram("kamailio").empty()) GTEST_SKIP() << "kamailio is not installed";
    if (!kamailioTlsInstalled()) GTEST_SKIP() << "kamailio's tls module is not installed";
    int tlsPort = 0;
    ASSERT_NO_FATAL_FAILURE(startKamailioTls("kamailio-proxy.cfg", tlsPort));
    ASSERT_NO_FATAL_FAILURE(startStun());
    enginetest::ServiceLogin login;
    login.proxyPort = tlsPort;
    ASSERT_NO_FATAL_FAILURE(startService(login));
    ASSERT_TRUE(enginetest::writeClip(dir.path + "/tone.wav", enginetest::callClip(1000.0)));
  }
  void TearDown() override {
    char err[256] = "";
    if (api) {
      api->shutdownSipUserAgent(err, 0);
      client.waitFor(KORVCET_SIP_ASYNC_CLEANUP_DONE);
      api.reset();
    }
    CKorvaneAPI::setPropertyValue("sip::security::encryption", "0", err);
    CKorvaneAPI::setPropertyValue("sip::security::tls_ca_file", "", err);
    stopService();
  }
  // No call left in the registry (it empties on the dialog thread).
  bool noCallsLeft(int timeoutMs = 5000) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (api->getCallManager()->numCalls(0) != 0) {
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  // The border test's server (port 9) never answers: its wait is kept short.
  nattest::ScopedNetProperty quickBorderTest{NetProperties::kBorderAnswerWaitMs, "100"};
  // Listeners before the engine: it goes first.
  enginetest::ClientEvents client;
  CallEvents calls;
  std::unique_ptr<CKorvaneAPI> api;
};

TEST_F(EngineCallFailures, CallsThatCannotBeSentEndAndLeaveTheRegistry) {
  api = std::make_unique<CKorvaneAPI>("Velto5", 7, "ref", "5.0.1");
  if (std::getenv("VELTO_TEST_LOG")) base::Log::initialize(base::Log::Type::Cerr, base::kLogDebug, "KORVAPI");
  char err[256] = "";
  // Over TLS (set once the engine wrote its defaults): a lost proxy leaves no connection to send on.
  ASSERT_FALSE(CKorvaneAPI::setPropertyValue("sip::security::encryption", "1", err)) << err;
  ASSERT_FALSE(CKorvaneAPI::setPropertyValue("sip::security::tls_ca_file", caFile().c_str(), err)) << err;
  ASSERT_FALSE(api->addClientEventListener(&client, err)) << err;
  ASSERT_FALSE(api->addSessionStateEventListener(&calls, err)) << err;
  ASSERT_FALSE(api->addHelpfulStringListener(&calls, err)) << err;
  ASSERT_FALSE(api->getMediaEngine()->setSoundDevice(("file:" + dir.path + "/tone.wav").c_str(),
                                                     ("file:" + dir.path + "/heard.wav").c_str(), err))
      << err;
  ASSERT_NO_FATAL_FAILURE(login(*api));
  const auto audio = static_cast<uint16_t>(testpeer::freePort());
  ASSERT_NO_FATAL_FAILURE(startRegistered(*api, static_cast<uint16_t>(testpeer::freePort()),
                                          [&] { return client.waitFor(KORVCET_SIP_CLIENT_REGISTERED); }, audio));
  if (NatHelper::getConnectionManager() == nullptr) GTEST_SKIP() << "no media connections: the start-up made none";

  kamailio.stop();
  // More calls than the limit allows at once, one after the other.
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE("call " + std::to_string(i + 1));
    char callId[256] = "";
    ASSERT_FALSE(api->makeCallEx("bob", nullptr, KORV_MEDIA_MODE_FOREGROUND_DUPLEX, err, 0, callId, sizeof callId))
        << err;
    EXPECT_TRUE(calls.waitFor("S " + std::to_string(static_cast<int>(KORVSS_TERMINATED)) + " " + callId))
        << calls.all();
    EXPECT_TRUE(calls.waitFor(std::string("H Hung up ") + callId)) << calls.all();
    ASSERT_TRUE(noCallsLeft()) << api->getCallManager()->numCalls(0);
  }
}

}  // namespace
}  // namespace korvane
