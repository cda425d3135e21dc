// Calls placed from the engine with its local-network presence running
// against a real avahi-daemon (see EngineRendezvous.h); the callee is a SIPp
// answering machine reached through kamailio.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/api/KorvaneAPI.h"
#include "engine/calls/CallManager.h"
#include "tests/integration/engineua/EngineRendezvous.h"

namespace korvane {
namespace {

using enginetest::ClientEvents;
using rendezvoustest::EngineRendezvous;
using rendezvoustest::PresenceEvents;
using rendezvoustest::waitUntil;

// A call to a callee nearby carries, as its offer's session information, where
// the callee reaches us on the LAN: the callee's advertised address and SIP
// port and our offer's RTP port. A callee not nearby gets the plain offer.
// Either way the call goes out and is answered (a SIPp answering machine).
TEST_F(EngineRendezvous, TheOfferTellsANearbyCalleeWhereWeAre) {
  if (testpeer::findProgram("sipp").empty()) GTEST_SKIP() << "sipp is not installed";
  testpeer::PeerProcess neighbour;
  ASSERT_TRUE(
      neighbour.start({"avahi-publish", "-s", "sip:sipp@127.0.0.1", "_sip._udp", "5099"}, dir.path + "/publish.log"));

  // The listeners outlive the engine, also when the test stops early.
  ClientEvents events;
  PresenceEvents presence;
  auto api = std::make_unique<CKorvaneAPI>("Velto5", 7, "ref", "5.0.1");
  char err[256] = "";
  ASSERT_FALSE(api->addClientEventListener(&events, err)) << err;
  ASSERT_FALSE(api->addRendezvousListener(&presence, err)) << err;
  ASSERT_NO_FATAL_FAILURE(login(*api));
  const uint16_t sipPort = static_cast<uint16_t>(testpeer::freePort());
  ASSERT_NO_FATAL_FAILURE(
      startRegistered(*api, sipPort, [&] { return events.waitFor(KORVCET_SIP_CLIENT_REGISTERED); }));
  ASSERT_TRUE(waitUntil([&] { return !presence.of("sip:sipp@127.0.0.1").empty(); }))
      << avahi.log() << testpeer::readFile(dir.path + "/publish.log");

  struct Callee {
    const char* user;
    bool nearby;
  };
  for (const Callee& c : {Callee{"sipp", true}, Callee{"carol", false}}) {
    SCOPED_TRACE(c.user);
    const int sippPort = testpeer::freePort();
    const std::string messages = dir.path + "/sipp-messages-" + c.user + ".log";
    testpeer::PeerProcess sipp;
    ASSERT_TRUE(sipp.start({"sipp", "-sf", testpeer::sourceDir() + "/testbed/sipp/engine_uas_answer.xml", "-i",
                            "127.0.0.1", "-p", std::to_string(sippPort), "-mp", std::to_string(testpeer::freePortRun(4)),
                            "-m", "1", "-timeout", "30", "-timeout_error", "-nostdin", "-trace_msg", "-message_file",
                            messages, "-trace_err", "-error_file", dir.path + "/sipp-errors.log"},
                           dir.path + "/sipp.log"));
    ASSERT_TRUE(sipp.waitForPort(sippPort, false, 10000)) << sippLog();
    char callId[256] = "";
    const std::string target = std::string("sip:") + c.user + "@127.0.0.1:" + std::to_string(sippPort);
    ASSERT_FALSE(api->makeCallEx(target.c_str(), nullptr, KORV_MEDIA_MODE_FOREGROUND_DUPLEX, err, 0, callId,
                                 sizeof callId))
        << err;
    std::string invite;
    ASSERT_TRUE(waitUntil([&] {
      const std::string log = testpeer::readFile(messages);
      const std::size_t at = log.find("INVITE sip:");
      if (at == std::string::npos || log.find("m=audio", at) == std::string::npos) return false;
      invite = log.substr(at);
      return true;
    })) << sippLog() << klog();
    const std::size_t m = invite.find("m=audio ");
    const std::string rtpPort = invite.substr(m + 8, invite.find(' ', m + 8) - m - 8);
    const std::size_t i = invite.find("\ni=");
    if (c.nearby) {
      ASSERT_NE(i, std::string::npos) << invite;
      const std::string text = invite.substr(i + 3, invite.find_first_of("\r\n", i + 3) - i - 3);
      EXPECT_EQ(text.rfind("a1 10.77.0.", 0), 0u) << text;
      EXPECT_NE(text.find(" n1 5099 r0 " + rtpPort), std::string::npos) << text << " (our RTP port " << rtpPort << ")";
    } else {
      EXPECT_EQ(i, std::string::npos) << invite;
    }
    char scratch[256] = "";
    bool failed = false;
    { CallHold hold = api->fetchCallState(callId, failed, scratch); }
    EXPECT_FALSE(failed) << "the call stands: " << scratch;
    ASSERT_FALSE(api->terminateCall(err, 0, callId)) << err;
    auto status = sipp.waitExit(20000);
    ASSERT_TRUE(status) << sippLog();
    EXPECT_EQ(*status, 0) << sippLog();
  }
  api.reset();
  neighbour.stop();
}

}  // namespace
}  // namespace korvane
