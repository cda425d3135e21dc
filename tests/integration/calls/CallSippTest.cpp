// Calls carried by CallState over the real dialog layer against SIPp on
// loopback (outgoing calls through kamailio as record-routing proxy with
// digest): the session events in order for each scenario, the extension
// headers on the wire (SIPp checks them), hold and resume by re-INVITE, a
// refused hold, the peer's re-INVITEs, conference INFO bodies, hang-ups from
// either side. The media connections are scripted: this is the signalling.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/Log.h"
#include "base/Random.h"
#include "engine/core/EventListeners.h"
#include "engine/calls/CallState.h"
#include "engine/calls/ConferenceCallISI.h"
#include "engine/calls/InviteSessionInterceptor.h"
#include "engine/calls/SdpFactory.h"
#include "engine/calls/SipExtensions.h"
#include "engine/media/MediaKitVoice.h"
#include "mediakit/voice/VoiceEngine.h"
#include "sip/dum/DialogUsageManager.h"
#include "sip/dum/InviteSession.h"
#include "sip/stack/StackThread.h"
#include "tests/engine/calls/FakeMediaConnections.h"
#include "tests/engine/calls/ScriptedConnection.h"
#include "tests/integration/calls/CallAgent.h"
#include "tests/integration/calls/CallSippUa.h"
#include "tests/integration/sip/PeerProcess.h"

namespace korvane {
namespace {

using calltest::CallAgent;
using calltest::UaAgent;

using testpeer::PeerProcess;
using testpeer::sourceDir;
using testpeer::TempDir;
using SteadyClock = std::chrono::steady_clock;

class CallSipp : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testpeer::findProgram("sipp").empty()) GTEST_SKIP() << "sipp is not installed";
  }
  // Kamailio as our outbound proxy, with user's digest credential; without
  // kamailio installed the calls go straight to SIPp.
  void startKamailio(CallAgent& a, const std::string& user = "alice") {
    if (testpeer::findProgram("kamailio").empty()) return;
    kamailioPort = testpeer::freePort();
    const std::string password = base::Random::getRandomHex(8);
    const std::string listen = "127.0.0.1:" + std::to_string(kamailioPort);
    ASSERT_TRUE(kamailio.start({"kamailio", "-f", sourceDir() + "/testbed/kamailio/kamailio-proxy.cfg", "-DD", "-E",
                                "-Y", dir.path, "-w", dir.path, "-m", "16", "-M", "4", "-l", "udp:" + listen, "-A",
                                "TEST_PASSWORD=\"" + password + "\""},
                               dir.path + "/kamailio.log"));
    ASSERT_TRUE(kamailio.waitForPort(kamailioPort, false, 10000)) << testpeer::readFile(dir.path + "/kamailio.log");
    auto profile = a.dum.getMasterProfile();
    profile->setOutboundProxy(sip::Uri("sip:127.0.0.1:" + std::to_string(kamailioPort)));
    profile->setDigestCredential("velto.test", user, password);
  }
  bool startSipp(const std::string& scenario, int sippPort, const std::vector<std::string>& keys,
                 const std::string& target = {}, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {"sipp"};
    if (!target.empty()) argv.push_back(target);
    argv.insert(argv.end(), extra.begin(), extra.end());
    for (const std::string& a : {std::string("-sf"), sourceDir() + "/testbed/sipp/" + scenario, std::string("-i"),
                                 std::string("127.0.0.1"), std::string("-p"), std::to_string(sippPort),
                                 std::string("-m"), std::string("1"), std::string("-nostdin"), std::string("-timeout"),
                                 std::string("20"), std::string("-timeout_error"), std::string("-t"),
                                 std::string("u1"), std::string("-s"), std::string("bob")}) {
      argv.push_back(a);
    }
    for (std::size_t i = 0; i + 1 < keys.size(); i += 2) {
      argv.push_back("-key");
      argv.push_back(keys[i]);
      argv.push_back(keys[i + 1]);
    }
    argv.insert(argv.end(), extra.begin(), extra.end());
    return sipp.start(argv, dir.path + "/sipp.log");
  }
  std::string logs() {
    return testpeer::readFile(dir.path + "/sipp.log") + testpeer::readFile(dir.path + "/kamailio.log");
  }
  // SIPp ends with status 0 only when every message of its scenario and every check passed.
  void sippPassed(CallAgent& a) {
    std::optional<int> status;
    ASSERT_TRUE(a.until([&] { return (status = sipp.waitExit(20)).has_value(); }, 25000)) << logs();
    EXPECT_EQ(*status, 0) << logs();
  }

  TempDir dir;
  PeerProcess kamailio;
  PeerProcess sipp;
  int kamailioPort = 0;
};

// Outgoing calls: what we do once connected, and the events each fires.
TEST_F(CallSipp, OutgoingCallsFireTheirEventsInOrder) {
  const std::vector<int> answered = {KORVSS_IN_PROGRESS,       KORVSS_CQBM_RECEIVED,        KORVSS_REMOTEIP_RECEIVED,
                                     KORVSS_RFC2833_SUPPORTED, KORVSS_INBAND_DTMF_SUPPORTED, KORVSS_CODEC_AGREED,
                                     KORVSS_VIDEO_NOT_SUPPORTED};
  auto with = [&](std::vector<int> tail, bool srtp) {
    std::vector<int> all = answered;
    all.push_back(srtp ? KORVSS_SRTP_ENABLED : KORVSS_SRTP_DISABLED);
    all.push_back(KORVSS_JABBERID_RECEIVED);
    all.push_back(KORVSS_CONNECTED);
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  const struct {
    const char* name;
    const char* scenario;
    const char* userAgent;
    const char* action;
    std::vector<int> events;
  } cases[] = {
      {"we hang up; a peer of ours: SRTP", "calls_uas_answer.xml", "Velto5/2.0.02 (Velto-s2n1)", "bye",
       with({KORVSS_TERMINATED}, true)},
      {"they hang up; a foreign peer", "calls_uas_peer_bye.xml", "sipp", "wait", with({KORVSS_TERMINATED}, false)},
      {"hold and resume by re-INVITE", "calls_uas_hold.xml", "sipp", "hold",
       with({KORVSS_ON_HOLD, KORVSS_OFF_HOLD, KORVSS_TERMINATED}, false)},
      {"hold refused: not held", "calls_uas_hold_refused.xml", "sipp", "refused",
       with({KORVSS_ON_HOLD, KORVSS_REINVITE_FAILED, KORVSS_OFF_HOLD, KORVSS_TERMINATED}, false)},
      {"resumed while the hold is unanswered: the resume follows it", "calls_uas_hold_slow.xml", "sipp", "early",
       with({KORVSS_ON_HOLD, KORVSS_OFF_HOLD, KORVSS_TERMINATED}, false)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CallAgent a;
    ASSERT_NO_FATAL_FAILURE(startKamailio(a));
    const int sippPort = testpeer::freePort();
    ASSERT_TRUE(startSipp(c.scenario, sippPort, {"ua", c.userAgent}));
    ASSERT_TRUE(sipp.waitForPort(sippPort, false, 10000)) << logs();
    const std::string callId = a.place("<sip:bob@127.0.0.1:" + std::to_string(sippPort) + ">");
    ASSERT_TRUE(a.until([&] {
      return std::count(a.events.seen.begin(), a.events.seen.end(), KORVSS_CONNECTED) == 1;
    })) << logs();
    EXPECT_TRUE(a.answerFailures.empty()) << a.answerFailures.front();
    {
      CallHold hold = a.call(callId);
      CallState* call = callStateOf(hold);
      ASSERT_NE(call, nullptr);
      EXPECT_EQ(call->callerJabberId(), "bob@velto.test");
      EXPECT_EQ(call->getPeerNetQualityBitMask(nullptr), "242");
      MediaEngine::VoiceCodecInst codec;
      ASSERT_TRUE(call->getNegotiatedVoiceCodec(&codec, false)) << ::testing::PrintToString(a.events.seen);
      EXPECT_STREQ(codec.plName, "speex");  // offered as "sPeeX", at the peer's number
      EXPECT_EQ(a.engine->isSrtpOn(call->getMediaEngineVoiceChannelId(false, nullptr)),
                std::string(c.userAgent).find("(Velto-s2n1)") != std::string::npos);
    }
    const std::string action = c.action;
    char err[256] = {};
    if (action == "hold" || action == "refused") {
      {
        CallHold hold = a.call(callId);
        ASSERT_FALSE(callStateOf(hold)->setVoiceCallOnHold(true, err, nullptr, true)) << err;
        EXPECT_TRUE(callStateOf(hold)->isVoiceCallOnHold());
      }
      ASSERT_TRUE(a.until([&] {
        CallHold hold = a.call(callId);
        return !callStateOf(hold)->holdOfferPending();
      })) << logs();
      CallHold hold = a.call(callId);
      EXPECT_EQ(callStateOf(hold)->isVoiceCallOnHold(), action == "hold");
      if (action == "hold") {
        ASSERT_FALSE(callStateOf(hold)->setVoiceCallOnHold(false, err, nullptr, true)) << err;
        hold.release();
        ASSERT_TRUE(a.until([&] {
          CallHold h = a.call(callId);
          return !callStateOf(h)->holdOfferPending();
        })) << logs();
      }
    }
    if (action == "early") {
      {
        CallHold hold = a.call(callId);
        ASSERT_FALSE(callStateOf(hold)->setVoiceCallOnHold(true, err, nullptr, true)) << err;
        ASSERT_TRUE(callStateOf(hold)->holdOfferPending());
        ASSERT_FALSE(callStateOf(hold)->setVoiceCallOnHold(false, err, nullptr, true)) << err;
      }
      // Both re-INVITEs done: the peer answered the hold, then the resume (SIPp checks it came).
      ASSERT_TRUE(a.until([&] {
        CallHold h = a.call(callId);
        return !callStateOf(h)->holdOfferPending();
      })) << logs();
      CallHold hold = a.call(callId);
      EXPECT_FALSE(callStateOf(hold)->isVoiceCallOnHold());
    }
    if (action != "wait") a.registry.hangupFocused(0, err, nullptr);  // the call in focus
    ASSERT_TRUE(a.until([&] { return a.ended == 1; })) << logs();
    EXPECT_EQ(a.events.seen, c.events);
    sippPassed(a);
  }
}

// Outgoing calls that end before an answer: we cancel while the peer rings
// (SIPp checks the CANCEL; its 487 must end our INVITE), or the peer declines.
TEST_F(CallSipp, OutgoingCallsEndedBeforeTheAnswer) {
  const std::vector<int> ringing = {KORVSS_IN_PROGRESS, KORVSS_CQBM_RECEIVED, KORVSS_REMOTEIP_RECEIVED};
  const struct {
    const char* name;
    const char* scenario;
    bool cancel;
    int finalResponse;
  } cases[] = {
      {"we cancel while it rings", "calls_uas_cancelled.xml", true, 487},
      {"the peer declines: 486", "calls_uas_declined.xml", false, 486},
  };
  const bool viaKamailio = !testpeer::findProgram("kamailio").empty();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.cancel && !viaKamailio) continue;  // its 487 copies the two Via lines the INVITE has through kamailio
    CallAgent a;
    ASSERT_NO_FATAL_FAILURE(startKamailio(a));
    const int sippPort = testpeer::freePort();
    ASSERT_TRUE(startSipp(c.scenario, sippPort, {}));
    ASSERT_TRUE(sipp.waitForPort(sippPort, false, 10000)) << logs();
    a.place("<sip:bob@127.0.0.1:" + std::to_string(sippPort) + ">");
    ASSERT_TRUE(a.until([&] { return a.events.seen.size() >= ringing.size(); })) << logs();
    if (c.cancel) {
      char err[256] = {};
      a.registry.hangupFocused(0, err, nullptr);
    }
    ASSERT_TRUE(a.until([&] { return a.registry.numCalls() == 0; })) << logs();
    sippPassed(a);
    // The INVITE transaction ends with the peer's final response: kamailio
    // ACKs a 487 or 486 itself, so SIPp's ACK check alone does not show it reached us.
    ASSERT_TRUE(a.until([&] { return !a.endedBy.empty() && a.dum.sizes().dialogs == 0; }, 5000)) << logs();
    EXPECT_EQ(a.endedBy, std::vector<int>{c.finalResponse});
    std::vector<int> expected = ringing;
    expected.push_back(KORVSS_TERMINATED);
    EXPECT_EQ(a.events.seen, expected);
  }
}

// Incoming calls: answered (the peer then re-INVITEs, sends INFOs and hangs
// up) or declined while ringing.
TEST_F(CallSipp, IncomingCallsFireTheirEventsInOrder) {
  const std::vector<int> ringing = {KORVSS_INCOMING_CALL, KORVSS_IN_PROGRESS, KORVSS_CQBM_RECEIVED,
                                    KORVSS_REMOTEIP_RECEIVED, KORVSS_SUBJECT_RECEIVED};
  auto with = [&](bool jabberId, std::vector<int> tail) {
    std::vector<int> all = ringing;
    if (jabberId) all.push_back(KORVSS_JABBERID_RECEIVED);
    all.push_back(KORVSS_CODEC_AGREED);
    all.push_back(KORVSS_VIDEO_NOT_SUPPORTED);
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  const std::vector<int> answeredTail = {
      KORVSS_CODEC_AGREED, KORVSS_VIDEO_NOT_SUPPORTED, KORVSS_SRTP_DISABLED, KORVSS_CONNECTED,
      // the peer's hold
      KORVSS_REINVITE_RECEIVED, KORVSS_CODEC_AGREED, KORVSS_VIDEO_NOT_SUPPORTED, KORVSS_SRTP_DISABLED,
      KORVSS_REINVITE_APPLIED,
      // a re-INVITE without a common codec
      KORVSS_REINVITE_RECEIVED, KORVSS_MEDIA_NEGOTIATION_FAILED, KORVSS_REINVITE_FAILED, KORVSS_TERMINATED};
  const struct {
    const char* name;
    const char* scenario;
    const char* jabberId;
    bool answer;
    std::vector<int> events;
  } cases[] = {
      {"answered; JabberID of the caller", "calls_uac_answered.xml", "alice@velto.test", true,
       with(true, answeredTail)},
      {"answered; JabberID claiming someone else", "calls_uac_answered.xml", "mallory@velto.test", true,
       with(false, answeredTail)},
      {"declined while ringing", "calls_uac_rejected.xml", "alice@velto.test", false,
       with(true, {KORVSS_TERMINATED})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CallAgent a;
    a.answerIncoming = c.answer;
    const int sippPort = testpeer::freePort();
    ASSERT_TRUE(startSipp(c.scenario, sippPort, {"jid", c.jabberId}, "127.0.0.1:" + std::to_string(a.port)));
    if (!c.answer) {
      ASSERT_TRUE(a.until([&] { return a.registry.numCalls() == 1 && a.events.seen.size() >= 8; })) << logs();
      char err[256] = {};
      a.registry.hangupFocused(0, err, nullptr);
      EXPECT_EQ(a.registry.numCalls(), 0u);
    } else {
      ASSERT_TRUE(a.until([&] { return a.ended == 1; })) << logs();
      EXPECT_TRUE(a.answerFailures.empty()) << a.answerFailures.front();
      EXPECT_EQ(a.infoEvents, (std::vector<ConferenceEvent>{{"room7", "carol", 6, 9, "velto.test"}}));
    }
    sippPassed(a);
    EXPECT_EQ(a.events.seen, c.events);
  }
}

// Our 200 to an incoming call carries our JabberID, and so does each copy the
// dialog layer retransmits until the peer's late ACK (read from SIPp's log of
// what it received: SIPp itself takes a retransmission in silence).
TEST_F(CallSipp, OurJabberIdIsInThe200AndItsRetransmissions) {
  CallAgent a;
  const std::string messages = dir.path + "/sipp-messages.log";
  ASSERT_TRUE(startSipp("calls_uac_late_ack.xml", testpeer::freePort(), {}, "127.0.0.1:" + std::to_string(a.port),
                        {"-trace_msg", "-message_file", messages}));
  ASSERT_TRUE(a.until([&] { return a.ended == 1; })) << logs();
  EXPECT_TRUE(a.answerFailures.empty()) << a.answerFailures.front();
  sippPassed(a);
  const std::string log = testpeer::readFile(messages);
  int copies = 0;
  for (std::size_t at = log.find("SIP/2.0 200 OK"); at != std::string::npos; at = log.find("SIP/2.0 200 OK", at + 1)) {
    const std::size_t end = log.find("-----------", at);  // SIPp's line before each logged message
    const std::string message = log.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (message.find("CSeq: 1 INVITE") == std::string::npos) continue;
    ++copies;
    EXPECT_NE(message.find("JabberID: bob@velto.test"), std::string::npos) << message;
  }
  EXPECT_GE(copies, 2) << "the 200 and at least one retransmission\n" << log;
}

// The user agent's 200 names our chat id in JabberID, and leaves the header
// out when the account has no chat realm (the value would be "bob@").
TEST_F(CallSipp, TheUserAgentsJabberIdNeedsAChatRealm) {
  const struct {
    const char* name;
    const char* chatRealm;
    const char* header;  // in the 200; null: no JabberID at all
  } cases[] = {
      {"chat realm", "velto.test", "JabberID: bob@velto.test\r\n"},
      {"no chat realm", "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UaAgent a(nullptr, jabberIdValue("bob", c.chatRealm));
    const std::string messages = dir.path + "/sipp-messages-" + std::string(c.chatRealm) + ".log";
    ASSERT_TRUE(startSipp("calls_uac_plain.xml", testpeer::freePort(), {}, "127.0.0.1:" + std::to_string(a.core.port),
                          {"-trace_msg", "-message_file", messages}));
    ASSERT_TRUE(a.until([&] { return a.count(KORVSS_IN_PROGRESS) == 1; })) << logs();
    char err[256] = {};
    ASSERT_FALSE(a.ua->answer(KORV_MEDIA_MODE_FOREGROUND_DUPLEX, err, nullptr)) << err;
    ASSERT_TRUE(a.until([&] { return a.count(KORVSS_TERMINATED) == 1; })) << logs();
    sippPassed(a.core);
    const std::string log = testpeer::readFile(messages);
    const std::size_t at = log.find("SIP/2.0 200 OK");
    ASSERT_NE(at, std::string::npos) << log;
    const std::string ok = log.substr(at, log.find("-----------", at) - at);
    if (c.header) {
      EXPECT_NE(ok.find(c.header), std::string::npos) << ok;
    } else {
      EXPECT_EQ(ok.find("JabberID"), std::string::npos) << ok;
    }
  }
}

// Incoming calls handled by the engine's own call handler, from SIPp through
// kamailio (we register there first) or straight: answered, then the peer's
// re-INVITEs answered in their direction and conference INFOs; cancelled while
// ringing; an INVITE without an offer, whose answer comes in the ACK.
TEST_F(CallSipp, IncomingCallsThroughTheUserAgent) {
  const bool proxy = !testpeer::findProgram("kamailio").empty();
  const std::vector<int> reinvite = {KORVSS_REINVITE_RECEIVED, KORVSS_CODEC_AGREED, KORVSS_VIDEO_NOT_SUPPORTED,
                                     KORVSS_SRTP_DISABLED, KORVSS_REINVITE_APPLIED};
  auto join = [](std::vector<std::vector<int>> parts) {
    std::vector<int> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  const struct {
    const char* name;
    const char* scenario;
    bool viaProxy;
    bool answer;
    std::vector<int> events;
    std::vector<ConferenceEvent> conference;
    std::vector<std::string> keys = {};  // more SIPp keys
    bool presented = true;               // false: refused before any event
  } cases[] = {
      {"answered through the proxy; re-INVITEs; conference INFOs", "calls_uac_proxied.xml", true, true,
       join({{KORVSS_INCOMING_CALL, KORVSS_IN_PROGRESS, KORVSS_CQBM_RECEIVED, KORVSS_REMOTEIP_RECEIVED,
              KORVSS_SUBJECT_RECEIVED, KORVSS_JABBERID_RECEIVED, KORVSS_CODEC_AGREED, KORVSS_VIDEO_NOT_SUPPORTED,
              KORVSS_CODEC_AGREED, KORVSS_VIDEO_NOT_SUPPORTED, KORVSS_SRTP_DISABLED, KORVSS_CONNECTED},
             reinvite, reinvite, reinvite, {KORVSS_TERMINATED}}),
       {{"room9", "dave", 11, 15, "velto.test"},
        {"room9", "erin", 11, 13, "velto.test"},
        {"room9", "carol", 7, 10, "velto.test"}}},
      {"cancelled while ringing, through the proxy", "calls_uac_cancel.xml", true, false,
       {KORVSS_INCOMING_CALL, KORVSS_IN_PROGRESS, KORVSS_CQBM_RECEIVED, KORVSS_CODEC_AGREED,
        KORVSS_VIDEO_NOT_SUPPORTED, KORVSS_TERMINATED},
       {}},
      {"cancelled while ringing, straight: our 200 to the CANCEL and 487", "calls_uac_cancel.xml", false, false,
       {KORVSS_INCOMING_CALL, KORVSS_IN_PROGRESS, KORVSS_CQBM_RECEIVED, KORVSS_CODEC_AGREED,
        KORVSS_VIDEO_NOT_SUPPORTED, KORVSS_TERMINATED},
       {}},
      {"no offer: ours in the 200, the answer in the ACK", "calls_uac_late_offer.xml", true, true,
       {KORVSS_INCOMING_CALL, KORVSS_IN_PROGRESS, KORVSS_CONNECTED, KORVSS_RFC2833_NOT_SUPPORTED,
        KORVSS_INBAND_DTMF_SUPPORTED, KORVSS_CODEC_AGREED, KORVSS_VIDEO_NOT_SUPPORTED, KORVSS_SRTP_DISABLED,
        KORVSS_TERMINATED},
       {}},
      // Offers we cannot use are refused before the phone rings: 488 (400 from
      // the dialog layer for an SDP that does not parse); nothing is presented.
      {"an offer without a codec of ours: 488", "calls_uac_bad_offer.xml", false, false, {}, {},
       {"proto", "RTP/AVP", "pt", "9", "codec", "G722/8000", "crypto", "a=sendrecv"}, false},
      {"L16 alone: 488", "calls_uac_bad_offer.xml", false, false, {}, {},
       {"proto", "RTP/AVP", "pt", "96", "codec", "L16/16000", "crypto", "a=sendrecv"}, false},
      // Our SRTP is keyed by the engine itself: SDES keys in the SDP are
      // nothing we can meet, and plain RTP to such a peer is heard by no one.
      {"only a secure profile with SDES keys: 488", "calls_uac_bad_offer.xml", false, false, {}, {},
       {"proto", "RTP/SAVP", "pt", "0", "codec", "PCMU/8000", "crypto",
        "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz"},
       false},
      {"an offer that does not parse: 400", "calls_uac_malformed_offer.xml", false, false, {}, {}, {}, false},
      {"a secure line refused with port 0, the plain one beside it answered", "calls_uac_secure_offer.xml", false,
       true,
       {KORVSS_INCOMING_CALL, KORVSS_IN_PROGRESS, KORVSS_CODEC_AGREED, KORVSS_VIDEO_NOT_SUPPORTED,
        KORVSS_CODEC_AGREED, KORVSS_VIDEO_NOT_SUPPORTED, KORVSS_SRTP_DISABLED, KORVSS_CONNECTED, KORVSS_TERMINATED},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UaAgent a;
    std::string target = "127.0.0.1:" + std::to_string(a.core.port);
    std::string ruri = "sip:bob@" + target;
    if (c.viaProxy && proxy) {
      ASSERT_NO_FATAL_FAILURE(startKamailio(a.core, "bob"));
      ASSERT_TRUE(a.registerWithProxy()) << logs();
      target = "127.0.0.1:" + std::to_string(kamailioPort);
      ruri = "sip:bob@velto.test";
    }
    std::vector<std::string> keys = {"ruri", ruri};
    keys.insert(keys.end(), c.keys.begin(), c.keys.end());
    ASSERT_TRUE(startSipp(c.scenario, testpeer::freePort(), keys, target));
    if (!c.presented) {
      sippPassed(a.core);
      EXPECT_EQ(a.events(), c.events);
      EXPECT_EQ(a.core.registry.numCalls(), 0u);
      continue;
    }
    ASSERT_TRUE(a.until([&] { return a.count(KORVSS_IN_PROGRESS) == 1; })) << logs();
    if (c.answer) {
      char err[256] = {};
      ASSERT_FALSE(a.ua->answer(KORV_MEDIA_MODE_FOREGROUND_DUPLEX, err, nullptr)) << err;
    }
    if (std::string(c.scenario) == "calls_uac_late_offer.xml") {
      // The media follow the answer of the ACK (PCMU to port 6010).
      ASSERT_TRUE(a.until([&] { return a.count(KORVSS_SRTP_DISABLED) == 1; })) << logs();
      CallHold hold = a.core.only();
      CallState* call = callStateOf(hold);
      ASSERT_NE(call, nullptr);
      ASSERT_NE(call->getRemoteSdp(), nullptr);
      ASSERT_NE(call->getRemoteSdp()->codecSelection(), nullptr);
      EXPECT_EQ(call->getRemoteSdp()->codecSelection()->mRtpPort, 6010);
      ASSERT_NE(call->mediaStream(), nullptr);
      EXPECT_TRUE(call->mediaStream()->started());
      MediaEngine::VoiceCodecInst codec;
      ASSERT_TRUE(call->getNegotiatedVoiceCodec(&codec, false));
      EXPECT_STREQ(codec.plName, "PCMU");
    }
    ASSERT_TRUE(a.until([&] { return a.count(KORVSS_TERMINATED) == 1; })) << logs();
    sippPassed(a.core);
    EXPECT_EQ(a.events(), c.events);
    EXPECT_EQ(a.conference.seen, c.conference);
    EXPECT_EQ(a.core.registry.numCalls(), 0u);
  }
}

// Do-not-disturb and auto-answer are the switches of the slot the call
// arrived on, not of the slot whose realm the caller's From names: a second
// agent (slot 1) holds the caller's realm here. The arrival slot's
// do-not-disturb refuses with 603; either switch on only for the caller's
// realm's slot leaves the call ringing (declined by hand). (An auto-answer
// that does answer needs the engine's media: the engine call tests show it.)
TEST_F(CallSipp, SwitchesFollowTheSlotTheCallArrivedOn) {
  const struct {
    const char* name;
    bool autoAnswer;  // else do-not-disturb
    unsigned slot;
    bool refusedByTheSwitch;
  } cases[] = {
      {"do-not-disturb on for the arrival slot", false, 0, true},
      {"do-not-disturb on for the caller's realm's slot only", false, 1, false},
      {"auto-answer on for the caller's realm's slot only", true, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CKorvaneAPI api("Velto5", 7, "ref", "5.0.1");
    char err[256] = {};
    if (c.autoAnswer) {
      ASSERT_FALSE(api.setAutoAnswer(true, err, c.slot)) << err;
    } else {
      ASSERT_FALSE(api.doNotDisturb(true, err, c.slot)) << err;
    }
    UaAgent a(&api);
    SipUserAgent::Params other;
    other.accountName = "alice";
    other.userIdString = "alice";
    other.realm = "velto.test";  // the caller's From host
    other.uaId = 1;
    other.dum = &a.core.dum;
    other.calls = &a.core.registry;
    other.callServices = a.core.services;
    other.api = &api;
    SipUserAgent realmOwner(std::move(other));
    ASSERT_TRUE(startSipp("calls_uac_rejected.xml", testpeer::freePort(), {"jid", "alice@velto.test"},
                          "127.0.0.1:" + std::to_string(a.core.port)));
    // (The call's events go to the engine object's listeners.)
    if (!c.refusedByTheSwitch) {
      ASSERT_TRUE(a.until([&] { return a.core.registry.numCalls() == 1; })) << logs();
      a.until([] { return false; }, 500);
      EXPECT_EQ(a.core.registry.numCalls(), 1u) << "still ringing";
      ASSERT_FALSE(a.ua->reject(err, nullptr)) << err;
    }
    sippPassed(a.core);
    EXPECT_EQ(a.core.registry.numCalls(), 0u);
  }
}

// Our calls through kamailio, whose 100 Trying marks a call to a telephone
// number as a toll call (P-SessionType: Toll); the engine's user agent reads it.
TEST_F(CallSipp, TheProxysTryingMarksTollCalls) {
  if (testpeer::findProgram("kamailio").empty()) GTEST_SKIP() << "kamailio is not installed";
  const struct {
    const char* name;
    const char* user;
    int sessionType;
  } cases[] = {
      {"a telephone number: toll", "15551234", KORVSS_TOLL_CALL},
      {"a user: not toll", "dave", KORVSS_NOT_TOLL_CALL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UaAgent a;
    ASSERT_NO_FATAL_FAILURE(startKamailio(a.core, "bob"));
    const int sippPort = testpeer::freePort();
    ASSERT_TRUE(startSipp("calls_uas_peer_bye.xml", sippPort, {"ua", "sipp"}));
    ASSERT_TRUE(sipp.waitForPort(sippPort, false, 10000)) << logs();
    a.core.place("<sip:" + std::string(c.user) + "@127.0.0.1:" + std::to_string(sippPort) + ">");
    ASSERT_TRUE(a.until([&] { return a.count(KORVSS_TERMINATED) == 1; })) << logs();
    sippPassed(a.core);
    EXPECT_EQ(a.events(),
              (std::vector<int>{c.sessionType, KORVSS_IN_PROGRESS, KORVSS_CQBM_RECEIVED, KORVSS_REMOTEIP_RECEIVED,
                                KORVSS_IN_PROGRESS, KORVSS_RFC2833_SUPPORTED, KORVSS_INBAND_DTMF_SUPPORTED,
                                KORVSS_CODEC_AGREED, KORVSS_VIDEO_NOT_SUPPORTED, KORVSS_SRTP_DISABLED,
                                KORVSS_JABBERID_RECEIVED, KORVSS_CONNECTED, KORVSS_TERMINATED}));
  }
}

// A ConferenceCallISI that lends the test its participant's session.
struct ConferenceCallToCancel : ConferenceCallISI {
  using ConferenceCallISI::ConferenceCallISI;
  void onNewSession(sip::ClientInviteSessionHandle s, OfferAnswerType oat, const sip::SipMessage& msg) override {
    *session = s;
    ConferenceCallISI::onNewSession(s, oat, msg);
  }
  sip::ClientInviteSessionHandle* session = nullptr;
};

// Conference participants: a ConferenceCallISI, registered for the held
// INVITE's Call-ID before it goes out through kamailio, reports the
// participant's progress and, once the participant answers, transfers the
// call by REFER to the conference (SIPp checks the held offer and the
// Refer-To); then it leaves the user agent, and the participant's later BYE
// finds neither interceptor nor call record. A refused INVITE, and one we
// cancel while it rings, end the interceptor too.
TEST_F(CallSipp, ConferenceParticipantCallsGoToTheConference) {
  if (testpeer::findProgram("kamailio").empty()) GTEST_SKIP() << "kamailio is not installed";
  const struct {
    const char* name;
    const char* scenario;
    bool cancel;
    std::vector<int> events;
  } cases[] = {
      {"answered: transferred to the conference", "conference_participant_uas.xml", false,
       {KORVAME_DIALING, KORVAME_ANSWERED, KORVAME_ADDED}},
      {"declined: failed", "conference_participant_rejects.xml", false, {KORVAME_FAILED}},
      {"cancelled while it rings: ended", "conference_participant_rings.xml", true, {KORVAME_DIALING, KORVAME_ENDED}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UaAgent a;
    ASSERT_NO_FATAL_FAILURE(startKamailio(a.core, "bob"));
    const int sippPort = testpeer::freePort();
    ASSERT_TRUE(startSipp(c.scenario, sippPort, {}));
    ASSERT_TRUE(sipp.waitForPort(sippPort, false, 10000)) << logs();
    char err[256] = {};
    SdpFactory factory(a.core.tables, &a.core.pool);
    std::unique_ptr<CallStateSdp> offer = factory.getHoldOfferSdp(err);
    ASSERT_TRUE(offer && offer->sdp()) << err;
    auto invite = a.core.dum.makeInviteSession(
        sip::NameAddr("<sip:dave@127.0.0.1:" + std::to_string(sippPort) + ">"), offer->sdp());
    const std::string callId(invite->header(sip::h_CallId).value());
    sip::ClientInviteSessionHandle participant;
    auto isi = std::make_unique<ConferenceCallToCancel>(a.ua.get(), &a.core.dum, *invite,
                                                        sip::NameAddr("<sip:12224711@127.0.0.1>"), "4711",
                                                        &a.core.listeners);
    isi->session = &participant;
    ASSERT_FALSE(a.ua->addISInterceptor(*invite, isi.get(), err)) << err;
    isi.release();  // its own now
    a.core.dum.send(std::move(invite));
    if (c.cancel) {
      ASSERT_TRUE(a.until([&] { return participant.isValid(); })) << logs();
      participant->end();
    }
    sippPassed(a.core);
    std::vector<ConferenceEvent> expected;
    for (int e : c.events) expected.push_back({"4711", "dave", e, KORVAME_STREAM_NONE, "127.0.0.1"});
    // The refusal may reach us after SIPp has its ACK from the proxy; the
    // dialog ends with the participant's BYE or with the refusal.
    ASSERT_TRUE(a.until([&] {
      return a.conference.seen.size() >= expected.size() && a.core.dum.sizes().dialogs == 0;
    })) << a.conference.seen.size() << " events, " << a.core.dum.sizes().dialogs << " dialogs\n" << logs();
    EXPECT_EQ(a.conference.seen, expected);
    EXPECT_FALSE(a.ua->isInterceptorPresent(callId, false));
    EXPECT_EQ(a.core.registry.numCalls(), 0u);
    EXPECT_TRUE(a.events().empty()) << ::testing::PrintToString(a.events());
    // The Call-ID is free again; a second interceptor for it is refused and
    // stays the caller's. The one left registered goes with the user agent.
    auto again = std::make_unique<ConferenceCallISI>(a.ua.get(), &a.core.dum, sip::SipMessage(),
                                                     sip::NameAddr("<sip:12224711@127.0.0.1>"), "4711",
                                                     &a.core.listeners);
    ASSERT_FALSE(a.ua->addISInterceptor(callId, again.get(), err)) << err;
    again.release();
    auto third = std::make_unique<InviteSessionInterceptor>(a.ua.get(), sip::SipMessage(), nullptr);
    EXPECT_TRUE(a.ua->addISInterceptor(callId, third.get(), err));
    EXPECT_STREQ(err, "already an interceptor present for this call-id");
  }
}

// What an interceptor is told, in order, and when it goes.
struct RecordingInterceptor : InviteSessionInterceptor {
  RecordingInterceptor(SipUserAgent* ua, const sip::SipMessage& invite, std::vector<std::string>& log)
      : InviteSessionInterceptor(ua, invite, nullptr), log(log) {}
  ~RecordingInterceptor() override { log.push_back("deleted"); }
  void onNewSession(sip::ServerInviteSessionHandle, OfferAnswerType, const sip::SipMessage&) override {
    log.push_back("onNewSession");
  }
  void onOffer(sip::InviteSessionHandle, const sip::SipMessage&, const sip::SdpContents&) override {
    log.push_back("onOffer");
  }
  void onConnected(sip::InviteSessionHandle, const sip::SipMessage&) override { log.push_back("onConnected"); }
  void onAnswer(sip::InviteSessionHandle, const sip::SipMessage&, const sip::SdpContents&) override {
    log.push_back("onAnswer");
  }
  void onTerminated(sip::InviteSessionHandle session, TerminatedReason reason, const sip::SipMessage* msg) override {
    log.push_back("onTerminated");
    InviteSessionInterceptor::onTerminated(session, reason, msg);  // deletes this
  }
  std::vector<std::string>& log;
};

// An interceptor registered for an incoming call's Call-ID (SIPp calls
// through kamailio and cancels while it rings): the user agent makes, rings
// and reports the call first, then tells the interceptor; the offer goes to
// the interceptor instead of the call; at the end the user agent finds the
// call, then hands the end to the interceptor, which deletes itself once and
// is never called again; the user agent's own end of the call is replaced.
TEST_F(CallSipp, InterceptorsOfATerminatedCallInDispatchOrder) {
  UaAgent a;
  std::string target = "127.0.0.1:" + std::to_string(a.core.port);
  std::string ruri = "sip:bob@" + target;
  if (!testpeer::findProgram("kamailio").empty()) {
    ASSERT_NO_FATAL_FAILURE(startKamailio(a.core, "bob"));
    ASSERT_TRUE(a.registerWithProxy()) << logs();
    target = "127.0.0.1:" + std::to_string(kamailioPort);
    ruri = "sip:bob@velto.test";
  }
  const std::string callId = "isi-order-1";
  std::vector<std::string> log;
  sip::SipMessage invite;
  invite.header(sip::h_CallId).value() = callId.c_str();
  auto isi = std::make_unique<RecordingInterceptor>(a.ua.get(), invite, log);
  char err[256] = {};
  ASSERT_FALSE(a.ua->addISInterceptor(callId, isi.get(), err)) << err;
  isi.release();
  ASSERT_TRUE(startSipp("calls_uac_cancel.xml", testpeer::freePort(), {"ruri", ruri}, target,
                        {"-cid_str", "isi-order-%u"}));
  sippPassed(a.core);
  ASSERT_TRUE(a.until([&] { return a.core.dum.sizes().dialogs == 0; })) << logs();
  EXPECT_EQ(log, (std::vector<std::string>{"onNewSession", "onOffer", "onTerminated", "deleted"}));
  EXPECT_FALSE(a.ua->isInterceptorPresent(callId, false));
  // The call was made and rang before the interceptor heard of it; its end
  // was the interceptor's.
  EXPECT_EQ(a.count(KORVSS_INCOMING_CALL), 1u);
  EXPECT_EQ(a.count(KORVSS_TERMINATED), 0u);
}

}  // namespace
}  // namespace korvane
