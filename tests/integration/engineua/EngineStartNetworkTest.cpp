// The network probes of an engine's start and what it then does, on loopback:
// NAT discovery against the testbed's STUN server, the border-controller test
// against SIPp answering as a clean path or as a rewriting controller, and the
// SIP transport chosen from the result with the login's relay-link mode;
// kamailio registers the engine either way, straight over UDP or through a
// relay-link server.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/Random.h"
#include "engine/api/KorvaneAPI.h"
#include "engine/api/KorvaneListeners.h"
#include "engine/net/BadSipBorderController.h"
#include "engine/net/NatHelper.h"
#include "engine/net/TransportUtils.h"
#include "engine/service/HttpsClient.h"
#include "engine/service/SslOpsHelper.h"
#include "sip/stack/ZurTransport.h"
#include "testbed/service/ServiceSimulator.h"
#include "testbed/stunserver/StunServer.h"
#include "testbed/zurrelay/ZurRelay.h"
#include "tests/integration/sip/PeerProcess.h"

namespace korvane {
namespace {

using Outcome = BadSipBorderController::Outcome;
using testpeer::PeerProcess;
using testpeer::TempDir;

// Client and network events as fired.
class Events : public KorvaneClientEventListener, public KorvaneNetworkEventsListener {
 public:
  bool fireEventReceived(KORV_CLIENT_EVENT_TYPE event, unsigned slot) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mClient.emplace_back(event, slot);
    mChanged.notify_all();
    return false;
  }
  bool fireEventReceived(KORV_NETWORK_EVENT_TYPE event, const char*) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mNetwork.push_back(event);
    return false;
  }
  // Slot 0's event.
  bool waitFor(KORV_CLIENT_EVENT_TYPE event) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, std::chrono::seconds(20), [&] {
      for (auto [e, slot] : mClient)
        if (e == event && slot == 0) return true;
      return false;
    });
  }
  std::vector<KORV_NETWORK_EVENT_TYPE> network() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mNetwork;
  }

 private:
  std::mutex mMutex;
  std::condition_variable mChanged;
  std::vector<std::pair<KORV_CLIENT_EVENT_TYPE, unsigned>> mClient;
  std::vector<KORV_NETWORK_EVENT_TYPE> mNetwork;
};

struct StartCase {
  const char* name;
  const char* scenario;  // the border-test server's answer
  const char* zurMode;   // the login's relay-link mode
  Outcome border;
  bool overRelay;
};

class EngineStartNetwork : public ::testing::TestWithParam<StartCase> {
 protected:
  void SetUp() override {
    for (const char* program : {"kamailio", "sipp"}) {
      if (testpeer::findProgram(program).empty()) GTEST_SKIP() << program << " is not installed";
    }
    std::string error;
    ASSERT_TRUE(stun.start(0x7f000001, 0x7f000002, &error)) << error;
    port = testpeer::freePort();
    password = base::Random::getRandomHex(8);
    const std::string listen = "127.0.0.1:" + std::to_string(port);
    ASSERT_TRUE(kamailio.start({"kamailio", "-f", testpeer::sourceDir() + "/testbed/kamailio/kamailio-proxy.cfg", "-DD",
                                "-E", "-Y", dir.path, "-w", dir.path, "-m", "16", "-M", "4", "-l", "udp:" + listen,
                                "-l", "tcp:" + listen, "-A", "TEST_PASSWORD=\"" + password + "\""},
                               dir.path + "/kamailio.log"));
    ASSERT_TRUE(kamailio.waitForPort(port, false, 10000) && kamailio.waitForPort(port, true, 10000))
        << testpeer::readFile(dir.path + "/kamailio.log");
    relay = std::make_unique<testbed::ZurRelay>(port);

    sippPort = testpeer::freePort();
    ASSERT_TRUE(sipp.start({"sipp", "-sf", testpeer::sourceDir() + "/testbed/sipp/" + GetParam().scenario, "-i",
                            "127.0.0.1", "-p", std::to_string(sippPort), "-m", "1", "-nostdin", "-timeout", "30",
                            "-timeout_error", "-t", "u1"},
                           dir.path + "/sipp.log"));
    ASSERT_TRUE(sipp.waitForPort(sippPort, false, 10000)) << testpeer::readFile(dir.path + "/sipp.log");

    const std::string proxy = "127.0.0.1:" + std::to_string(port);
    const std::string config = "account alice " + password + "\n" +
                               "login memory:string:Realm velto.test\n"
                               "login memory:string:ProxyVariant " + proxy + "\n" +
                               "login memory:string:ProxyVariantResolved " + proxy + "\n" +
                               "login memory:string:BadSipBorderControllerTester 127.0.0.1:" +
                               std::to_string(sippPort) + "\n" +
                               "login memory:string:ZavVariant 127.0.0.1\n"
                               "login memory:string:ZavBwTesterVariant 127.0.0.1\n"
                               "login memory:string:ZurVariant 127.0.0.1:" + std::to_string(relay->port()) + "\n" +
                               "login memory:string:StunVariant " + stun.serverText() + "\n" +
                               "login memory:string:ZurMode " + GetParam().zurMode + "\n";
    testbed::SimulatorConfig parsed;
    ASSERT_TRUE(testbed::SimulatorConfig::parse(config, parsed, error)) << error;
    sim = std::make_unique<testbed::ServiceSimulator>(parsed);
    ASSERT_TRUE(sim->start(error)) << error;
    HttpsClient::setCaFile(sim->caFile());
    HttpsClient::setTimeoutSeconds(10);
    SslOpsHelper::setProvisioningHost(sim->provisioningHost());
    mReachability = TransportUtils::reachabilityHost();
    TransportUtils::setReachabilityHost("127.0.0.1");
  }
  void TearDown() override {
    if (!mReachability.empty()) TransportUtils::setReachabilityHost(mReachability);
    if (sim) sim->stop();
    HttpsClient::setCaFile("");
    HttpsClient::setTimeoutSeconds(0);
    sip::ZurTransport::zur_addresses.clear();
  }

  TempDir dir;
  testbed::StunServer stun;
  PeerProcess kamailio;
  PeerProcess sipp;
  std::unique_ptr<testbed::ZurRelay> relay;
  std::unique_ptr<testbed::ServiceSimulator> sim;
  int port = 0;
  int sippPort = 0;
  std::string password;
  std::string mReachability;
};

TEST_P(EngineStartNetwork, ProbesThenRegistersOverTheChosenTransport) {
  const StartCase& c = GetParam();
  auto api = std::make_unique<CKorvaneAPI>("Velto5", 7, "ref", "5.0.1");
  Events events;
  char err[256] = "";
  ASSERT_FALSE(api->addClientEventListener(&events, err)) << err;
  bool failed = true;
  api->userLoginEx("alice", password.c_str(), &failed, err);
  ASSERT_FALSE(failed) << err;

  const uint16_t sipPort = static_cast<uint16_t>(testpeer::freePort());
  ASSERT_FALSE(api->startSipUserAgent(&events, sipPort, 0, 0, 0, 0, err, "127.0.0.1", 0)) << err;
  EXPECT_STREQ(err, "") << "discovery found the type: nothing to report";

  // Discovery ran once, found loopback open, and told the start's listener.
  EXPECT_TRUE(NatHelper::initialized());
  EXPECT_EQ(NatHelper::natType(), NatTypeOpen);
  EXPECT_EQ(events.network(), std::vector<KORV_NETWORK_EVENT_TYPE>{KORVNET_NAT_OPEN});
  ASSERT_NE(NatHelper::getConnectionManager(), nullptr) << "the calls' media pool";
  EXPECT_GT(stun.requestsSeen(), 0);

  // The border test reached SIPp from the SIP port and judged its answer.
  EXPECT_EQ(BadSipBorderController::lastOutcome(), c.border);
  EXPECT_EQ(sipp.waitExit(10000), std::optional<int>(0)) << testpeer::readFile(dir.path + "/sipp.log");

  ASSERT_TRUE(events.waitFor(KORVCET_SIP_CLIENT_REGISTERED)) << testpeer::readFile(dir.path + "/kamailio.log");
  EXPECT_EQ(relay->linksAccepted(), c.overRelay ? 1 : 0);

  ASSERT_FALSE(api->shutdownSipUserAgent(err, 0));
  ASSERT_TRUE(events.waitFor(KORVCET_SIP_ASYNC_CLEANUP_DONE));
  EXPECT_FALSE(NatHelper::initialized()) << "slot 0's shutdown resets discovery";
  EXPECT_EQ(NatHelper::getConnectionManager(), nullptr);
  api.reset();
}

INSTANTIATE_TEST_SUITE_P(
    Paths, EngineStartNetwork,
    ::testing::Values(StartCase{"clean_path_direct", "uas_border_echo.xml", "1", Outcome::kGood, false},
                      StartCase{"rewriting_controller_relay_link", "uas_border_rewrite.xml", "1", Outcome::kBad, true},
                      StartCase{"rewriting_controller_relay_never", "uas_border_rewrite.xml", "0", Outcome::kBad,
                                false},
                      StartCase{"clean_path_relay_always", "uas_border_echo.xml", "2", Outcome::kGood, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvane
