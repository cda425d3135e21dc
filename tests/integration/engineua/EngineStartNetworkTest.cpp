// The network probes of an engine's start and what it then does, on loopback:
// NAT discovery against the testbed's STUN server, the border-controller test
// against SIPp answering as a clean path or as a rewriting controller, and the
// SIP transport chosen from the result with the login's relay-link mode;
// kamailio registers the engine either way, straight over UDP or through a
// relay-link server.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/api/KorvaneAPI.h"
#include "engine/core/KorvaneListeners.h"
#include "engine/net/BadSipBorderController.h"
#include "engine/net/NatHelper.h"
#include "sip/stack/ZurTransport.h"
#include "testbed/zurrelay/ZurRelay.h"
#include "tests/integration/engineua/EngineTestbed.h"
#include "tests/integration/sip/PeerProcess.h"

namespace korvane {
namespace {

using Outcome = BadSipBorderController::Outcome;
using testpeer::PeerProcess;

// Client and network events as fired.
class Events : public enginetest::ClientEvents, public KorvaneNetworkEventsListener {
 public:
  using enginetest::ClientEvents::fireEventReceived;
  bool fireEventReceived(KORV_NETWORK_EVENT_TYPE event, const char*) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mNetwork.push_back(event);
    return false;
  }
  std::vector<KORV_NETWORK_EVENT_TYPE> network() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mNetwork;
  }

 private:
  std::mutex mMutex;
  std::vector<KORV_NETWORK_EVENT_TYPE> mNetwork;
};

struct StartCase {
  const char* name;
  const char* scenario;  // the border-test server's answer
  const char* zurMode;   // the login's relay-link mode
  Outcome border;
  bool overRelay;
};

class EngineStartNetwork : public ::testing::TestWithParam<StartCase>, protected enginetest::EngineTestbed {
 protected:
  void SetUp() override {
    for (const char* program : {"kamailio", "sipp"}) {
      if (testpeer::findProgram(program).empty()) GTEST_SKIP() << program << " is not installed";
    }
    ASSERT_NO_FATAL_FAILURE(startStun());
    ASSERT_NO_FATAL_FAILURE(startKamailio());
    relay = std::make_unique<testbed::ZurRelay>(port);

    sippPort = testpeer::freePort();
    ASSERT_TRUE(sipp.start({"sipp", "-sf", testpeer::sourceDir() + "/testbed/sipp/" + GetParam().scenario, "-i",
                            "127.0.0.1", "-p", std::to_string(sippPort), "-m", "1", "-nostdin", "-timeout", "30",
                            "-timeout_error", "-t", "u1"},
                           dir.path + "/sipp.log"));
    ASSERT_TRUE(sipp.waitForPort(sippPort, false, 10000)) << testpeer::readFile(dir.path + "/sipp.log");

    enginetest::ServiceLogin service;
    service.borderTester = "127.0.0.1:" + std::to_string(sippPort);
    service.zurVariant = "127.0.0.1:" + std::to_string(relay->port());
    service.zurMode = GetParam().zurMode;
    ASSERT_NO_FATAL_FAILURE(startService(service));
  }
  void TearDown() override {
    stopService();
    sip::ZurTransport::zur_addresses.clear();
  }

  PeerProcess sipp;
  std::unique_ptr<testbed::ZurRelay> relay;
  int sippPort = 0;
};

TEST_P(EngineStartNetwork, ProbesThenRegistersOverTheChosenTransport) {
  const StartCase& c = GetParam();
  auto api = std::make_unique<CKorvaneAPI>("Velto5", 7, "ref", "5.0.1");
  Events events;
  char err[256] = "";
  ASSERT_FALSE(api->addClientEventListener(&events, err)) << err;
  ASSERT_NO_FATAL_FAILURE(login(*api));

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
  EXPECT_EQ(BadSipBorderController::lastOutcome(), c.border) << klog();
  EXPECT_EQ(sipp.waitExit(10000), std::optional<int>(0)) << testpeer::readFile(dir.path + "/sipp.log");

  ASSERT_TRUE(events.waitFor(KORVCET_SIP_CLIENT_REGISTERED, 1, 0)) << klog();
  EXPECT_EQ(relay->linksAccepted(), c.overRelay ? 1 : 0);

  ASSERT_FALSE(api->shutdownSipUserAgent(err, 0));
  ASSERT_TRUE(events.waitFor(KORVCET_SIP_ASYNC_CLEANUP_DONE, 1, 0));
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
