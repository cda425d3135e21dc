// A slot's SIP start against the service simulator and the testbed's STUN
// server on loopback (nobody registers it: its proxy never answers): each
// failure says why, and the slot's values are written and read under the
// slot's lock while other threads read and write them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/Lock.h"
#include "engine/api/KorvaneAPI.h"
#include "engine/api/KorvaneAPIDataEncap.h"
#include "engine/core/KorvaneListeners.h"
#include "engine/calls/CallState.h"
#include "engine/service/KorvaneSslOpsAPI.h"
#include "engine/xmpp/JabberUtils.h"
#include "engine/xmpp/SipUtils.h"
#include "testbed/stunserver/StunServer.h"
#include "tests/engine/nat/ScopedNetProperty.h"
#include "tests/platform/TempFolder.h"
#include "tests/support/EngineSimulator.h"

namespace korvane {
namespace {

constexpr const char* kPassword = "Alice-Pass1";


class CleanUps : public KorvaneClientEventListener {
 public:
  bool fireEventReceived(KORV_CLIENT_EVENT_TYPE event, unsigned slot) override {
    if (event != KORVCET_SIP_ASYNC_CLEANUP_DONE || slot != 0) return false;
    std::lock_guard<std::mutex> lock(mMutex);
    ++mDone;
    mChanged.notify_all();
    return false;
  }
  // Slot 0's shutdown (asked for by a failed start) has finished count times.
  bool waitFor(int count) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, std::chrono::seconds(20), [&] { return mDone >= count; });
  }

 private:
  std::mutex mMutex;
  std::condition_variable mChanged;
  int mDone = 0;
};

class EngineStart : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(stun.start(0x7f000001, 0x7f000002, &why)) << why;
    // The proxy's port never answers: nothing registers, the starts still run.
    const std::string config = std::string("account alice ") + kPassword +
                               "\n"
                               "login memory:string:Realm velto.test\n"
                               "login memory:string:ProxyVariant 127.0.0.1:9\n"
                               "login memory:string:ProxyVariantResolved 127.0.0.1:9\n"
                               "login memory:string:BadSipBorderControllerTester 127.0.0.1:9\n"
                               "login memory:string:ZavVariant 127.0.0.1\n"
                               "login memory:string:ZavBwTesterVariant 127.0.0.1\n"
                               "login memory:string:ZurVariant 127.0.0.1\n"
                               "login memory:string:StunVariant " +
                               stun.serverText() +
                               "\n"
                               "login memory:string:ZurMode 0\n"
                               "login memory:string:XMPPVariant 127.0.0.1:9\n"
                               "login memory:string:XMPPRealm velto.test\n"
                               "login memory:string:ZavFileTransferVariant 127.0.0.1\n";
    ASSERT_NO_FATAL_FAILURE(testsupport::startEngineSimulator(config, sim));
  }
  void TearDown() override { testsupport::stopEngineSimulator(sim); }

  void login(CKorvaneAPI& api) {
    bool failed = true;
    char err[CKorvaneAPI::kErrSize] = "";
    api.userLoginEx("alice", kPassword, &failed, err);
    ASSERT_FALSE(failed) << err;
  }

  testbed::StunServer stun;
  std::unique_ptr<testbed::ServiceSimulator> sim;
  // The border test's server never answers: its wait is kept short.
  nattest::ScopedNetProperty quickBorderTest{NetProperties::kBorderAnswerWaitMs, "100"};
};

// Every failed start writes its reason and leaves the slot not started (its
// shutdown runs and ends before the next start).
TEST_F(EngineStart, EachFailureSaysWhy) {
  struct Case {
    const char* name;
    std::function<void()> before;  // after the engine is made and logged in
    uint16_t audioPort, videoPort;
    const char* bindAddress;
    const char* err;  // null: any text
  };
  const std::string tooLong(40, '1');
  TempFolder clips;  // sound clips looked in first (VELTO_RESOURCES)
  char lastErr[CKorvaneAPI::kErrSize] = "";
  const Case cases[] = {
      {"audio and video ports too close", [] {}, 8003, 8004, "127.0.0.1",
       "Audio and Video Ports cannot be sequential (need room for RTCP ports)!"},
      {"no address reaches the proxy", [this] { sim->setLoginPair("memory:string:ProxyVariantResolved", "10.255.255.1:5060"); },
       0, 0, "", nullptr},
      {"a property too long for its buffer",
       [&] { CKorvaneAPI::setPropertyValue("audio::security::encryption", tooLong.c_str(), nullptr); }, 0, 0,
       "127.0.0.1", "field value buffer is too small!"},
      {"the TLS certificate setting unreadable",
       [&] { CKorvaneAPI::setPropertyValue("sip::security::tls_certificate", std::string(1024, 'c').c_str(), nullptr); },
       0, 0, "127.0.0.1", "field value buffer is too small!"},
      {"the service names no chat SSL setting",
       [this] { sim->setInitPair("fetch::jabber::security::useSSL", ""); }, 0, 0, "127.0.0.1", "property not found"},
      {"a shipped clip changed",
       [&] {
         std::ofstream(clips / "ring.wav") << "RIFF not the ring";
         ::setenv("VELTO_RESOURCES", clips.path().c_str(), 1);
       },
       0, 0, "127.0.0.1", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CleanUps cleanUps;
    {
      CKorvaneAPI api("Velto5", 7, "ref", "5.0.1");
      char err[CKorvaneAPI::kErrSize] = "";
      ASSERT_FALSE(api.addClientEventListener(&cleanUps, err)) << err;
      c.before();
      ASSERT_NO_FATAL_FAILURE(login(api));
      EXPECT_TRUE(api.startSipUserAgent(nullptr, 0, c.audioPort, 0, c.videoPort, 0, err, c.bindAddress, 0));
      std::snprintf(lastErr, sizeof lastErr, "%s", err);
      if (c.err) {
        EXPECT_STREQ(err, c.err);
      } else {
        EXPECT_STRNE(err, "");
      }
      EXPECT_FALSE(api.isSipUserAgentStarted(0));
      EXPECT_TRUE(cleanUps.waitFor(1));
    }
    sim->setLoginPair("memory:string:ProxyVariantResolved", "127.0.0.1:9");
    sim->setInitPair("fetch::jabber::security::useSSL", "1");
    ::unsetenv("VELTO_RESOURCES");
    CKorvaneAPI::setPropertyValue("audio::security::encryption", "1", nullptr);
  }
  // The clip's text names it and its path; the next clip is not looked at.
  EXPECT_EQ(std::string(lastErr), "could not verify integrity of audio file (3a - path: " + (clips / "ring.wav") + ")");

  // An engine object made without an application name cannot start.
  CleanUps cleanUps;  // outlives the engine: its destructor joins the shutdown that fires to it
  CKorvaneAPI unnamed;
  unnamed.create(0);
  char err[CKorvaneAPI::kErrSize] = "";
  ASSERT_FALSE(unnamed.addClientEventListener(&cleanUps, err)) << err;
  ASSERT_NO_FATAL_FAILURE(login(unnamed));
  EXPECT_TRUE(unnamed.startSipUserAgent(nullptr, 0, 0, 0, 0, 0, err, "127.0.0.1", 0));
  EXPECT_STREQ(err, "invalid unique application id");
  EXPECT_TRUE(cleanUps.waitFor(1));
}

// While slot 0 starts, one thread reads its values under the slot's lock (as
// the call and chat operations do) and another writes them under it (as the
// chat start and a password change do, with the same values);
// ThreadSanitizer checks that the start writes and reads them under the lock.
TEST_F(EngineStart, SlotValuesAreWrittenUnderTheSlotsLock) {
  // Outlives the engine: shutting down slot 0 shuts down every slot, and the
  // other slots' shutdown threads still fire to it until the engine joins them.
  CleanUps cleanUps;
  CKorvaneAPI api("Velto5", 7, "ref", "5.0.1");
  char err[CKorvaneAPI::kErrSize] = "";
  ASSERT_FALSE(api.addClientEventListener(&cleanUps, err)) << err;
  ASSERT_NO_FATAL_FAILURE(login(api));
  KorvaneAPIDataEncap& slot = *api.slot(0);
  std::string password, webServiceUrl, webServiceToken;
  {
    base::ReadLock lock(slot.mValuesLock);
    password = slot.mPassword;
    webServiceUrl = slot.mWebServiceDirectoryUrl;
    webServiceToken = slot.mWebServiceToken;
  }

  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, writes{0};
  std::thread reader([&] {
    while (!done) {
      std::string seen;
      {
        base::ReadLock lock(slot.mValuesLock);
        seen = slot.mUserName + slot.mUserIdString + slot.mPassword + slot.mRealm + slot.mProxy + slot.mZavServers +
               slot.mAorText + slot.mWebServiceToken;
      }
      seen += api.makeCallServices(0).sipRealm;
      reads += seen.empty() ? 0 : 1;
      std::this_thread::yield();
    }
  });
  std::thread writer([&] {
    char writerErr[CKorvaneAPI::kErrSize] = "";
    while (!done) {
      EXPECT_FALSE(slot.setXmppElements(nullptr, nullptr, nullptr, nullptr, writerErr)) << writerErr;
      {
        base::WriteLock lock(slot.mValuesLock);
        slot.mPassword = password;
        slot.mWebServiceDirectoryUrl = webServiceUrl;
        slot.mWebServiceToken = webServiceToken;
      }
      ++writes;
      std::this_thread::yield();
    }
  });
  const bool failed = api.startSipUserAgent(nullptr, 0, 0, 0, 0, 0, err, "127.0.0.1", 0);
  done = true;
  reader.join();
  writer.join();
  ASSERT_FALSE(failed) << err;
  EXPECT_GT(reads.load(), 0);
  EXPECT_GT(writes.load(), 0);
  {
    base::ReadLock lock(slot.mValuesLock);
    EXPECT_EQ(slot.mUserName, "alice");
    EXPECT_EQ(slot.mUserIdString, "alice");
    EXPECT_EQ(slot.mRealm, "velto.test");
    EXPECT_EQ(slot.mProxy, "127.0.0.1:9");
    EXPECT_EQ(slot.mZavServers, "127.0.0.1");
    EXPECT_EQ(slot.mAorText, "sip:alice@velto.test");
    EXPECT_EQ(slot.mXmppRealm, "velto.test");
  }
  ASSERT_FALSE(api.shutdownSipUserAgent(err, 0)) << err;
  EXPECT_TRUE(cleanUps.waitFor(1));
}

// The start sets the realms of the conversions between chat and SIP
// addresses: a roster contact at the chat domain gets the SIP realm.
TEST_F(EngineStart, TheStartSetsTheRealmsOfAddressConversions) {
  sim->setLoginPair("memory:string:Realm", "sip.velto.test");
  CleanUps cleanUps;
  CKorvaneAPI api("Velto5", 7, "ref", "5.0.1");
  char err[CKorvaneAPI::kErrSize] = "";
  ASSERT_FALSE(api.addClientEventListener(&cleanUps, err)) << err;
  ASSERT_NO_FATAL_FAILURE(login(api));
  ASSERT_FALSE(api.startSipUserAgent(nullptr, 0, 0, 0, 0, 0, err, "127.0.0.1", 0)) << err;
  EXPECT_EQ(JabberUtils::jabberIdToSipUri("bob@velto.test"), "bob@sip.velto.test");
  EXPECT_EQ(SipUtils::sipRealm(), "sip.velto.test");
  EXPECT_EQ(SipUtils::xmppRealm(), "velto.test");
  ASSERT_FALSE(api.shutdownSipUserAgent(err, 0)) << err;
  EXPECT_TRUE(cleanUps.waitFor(1));
}

}  // namespace
}  // namespace korvane
