// The call state machine and its media operations without a dialog layer:
// a media engine on the null sound device, scripted media connections, and
// the session events a listener sees.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "engine/core/EventListeners.h"
#include "engine/calls/CallState.h"
#include "engine/media/MediaKitVoice.h"
#include "mediakit/voice/VoiceEngine.h"
#include "tests/engine/calls/FakeMediaConnections.h"
#include "tests/engine/calls/ScriptedConnection.h"
#include "tests/engine/relaymedia/TonePeer.h"

namespace korvane {
namespace {

// Reaches the media engine through its options in SetUp. No call in these tests supplies a key of
// its own, so the SRTP checks further down depend on this one setting.
constexpr const char* kKeyingText = "abcdefghijklmnop01234567890123456789012345678901234567890123456";

// Records events in arrival order. Several tests compare the whole vector, so an extra, missing or
// reordered event fails them.
struct SessionEvents : KorvaneSessionStateEventListener {
  bool fireEventReceived(KORV_SESSION_STATE event, const char*, const char*, unsigned) override {
    // Stored as int so that a list of events compares with a plain std::vector<int> and prints
    // readably. The text and number arguments are dropped, so no test can check them.
    seen.push_back(static_cast<int>(event));
    return false;
  }
  std::vector<int> seen;
};

// EXPECT rather than ASSERT, because ASSERT macros only compile in functions returning void. A
// parse failure therefore still returns null, and callers that dereference the result need
// well-formed text.
std::unique_ptr<sip::SipMessage> message(const std::string& text) {
  std::error_code ec;
  auto msg = sip::SipMessage::parse(text, ec);
  EXPECT_TRUE(msg) << ec.message();
  return msg;
}

// Tests derive variants by searching this text and replacing fixed lengths: 30 characters for
// Alice's display name and address, 43 for her From header with its tag, 24 for the To header.
// Rewording those parts means updating the counts in CallerIdText and DialogIdIsTheSameOnBothEnds.
const char* kInvite =
    "INVITE sip:bob@velto.test SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK-1\r\n"
    "From: \"Alice\" <sip:alice@velto.test>;tag=a1\r\n"
    "To: <sip:bob@velto.test>\r\n"
    "Call-ID: call-1@127.0.0.1\r\n"
    "CSeq: 1 INVITE\r\n"
    "Content-Length: 0\r\n\r\n";

// Shares Call-ID, CSeq and From tag with kInvite. An empty userAgent leaves the header out
// altogether instead of sending it blank. answered() also uses this message where the call expects
// its ringing response.
std::string answer200(const std::string& userAgent) {
  return std::string("SIP/2.0 200 OK\r\n"
                     "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK-1\r\n"
                     "From: <sip:alice@velto.test>;tag=a1\r\n"
                     "To: <sip:bob@velto.test>;tag=b1\r\n"
                     "Call-ID: call-1@127.0.0.1\r\n"
                     "CSeq: 1 INVITE\r\n") +
         (userAgent.empty() ? "" : "User-Agent: " + userAgent + "\r\n") + "Content-Length: 0\r\n\r\n";
}

sip::SdpContents sdp(const std::string& media) {
  auto body = sip::SdpContents::parse("v=0\r\no=peer 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n" +
                                      media);
  EXPECT_TRUE(body);
  return *body;
}

// Wires a real MediaEngine to scripted connections and hands both to each call through
// CallServices. A test makes a call with makeCall, drives it directly or through answered, then
// compares err, the recorded events and the connection's log. Most operations return true on
// failure, so success reads as ASSERT_FALSE; stateFsm, which returns true when it accepts, and
// makeLocalSdp, which returns a pointer, are the exceptions.
class CallStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The voice engine is initialised before the media engine is built on top of it through
    // binding.
    ASSERT_FALSE(voice.init(nullptr));
    MediaEngineOptions options;
    options.kit = &binding;
    options.srtpKeyingText = kKeyingText;
    engine = std::make_unique<MediaEngine>(&listeners, 0, std::move(options));
    ASSERT_FALSE(listeners.addSessionStateEventListener(&events, err));
    services.mediaEngine = engine.get();
    services.listeners = &listeners;
    services.connections = &pool;
    services.codecTables = &tables;
    // Follows the same convention: true means the key is unset, and value is left untouched. The
    // map is consulted at lookup time, so a test can change a property between calls.
    services.properties = [this](const std::string& key, std::string& value) {
      auto it = properties.find(key);
      if (it == properties.end()) return true;
      value = it->second;
      return false;
    };
  }
  void TearDown() override {
    // Destroying a call stops its stream and frees its slot in the media engine, so the calls have
    // to go while the engine still exists.
    calls.clear();
    engine.reset();
  }
  // An incoming call gets the INVITE in its constructor; an outgoing one starts with null and
  // receives it afterwards. The returned reference survives later makeCall calls, because the
  // vector holds pointers and growing it does not move the objects. It dangles once the entry is
  // erased or cleared.
  CallState& makeCall(bool outgoing) {
    auto invite = message(kInvite);
    calls.push_back(std::make_unique<CallState>(services, false, outgoing ? nullptr : invite.get(), outgoing,
                                                nullptr, 25, 0));
    if (outgoing) calls.back()->setInviteSipMessage(*invite, err);
    return *calls.back();
  }
  // An outgoing call through its offer, 180 and the peer's answer.
  bool answered(CallState& call, const std::string& userAgent, const std::string& media) {
    if (!call.makeLocalSdp(err, nullptr)) return false;
    auto ringing = message(answer200(""));
    call.setInProgress({}, *ringing, false, err);
    // The peer's SDP goes in before answer(), which needs it to agree on a codec. The results of
    // these middle steps are ignored; only a failed offer or a failed answer() makes the helper
    // return false.
    call.setRemoteSdp(sdp(media), err);
    call.setAnswerSipMessage(*message(answer200(userAgent)), err);
    return !call.answer(err);
  }

  // Declared ahead of binding, which refers to it: members are built in declaration order and
  // destroyed in reverse.
  mediakit::VoiceEngine voice{{nullptr, false, 5000}};
  MediaKitVoice binding{voice};
  EventListeners listeners{nullptr};
  SessionEvents events;
  std::unique_ptr<MediaEngine> engine;
  StaticCodecTables tables = testing::defaultTables();
  // One connection with one log serves the whole test, so tests that compare the log clear it
  // first.
  testing::ScriptedPool pool;
  std::map<std::string, std::string> properties;
  CallServices services;
  std::vector<std::unique_ptr<CallState>> calls;
  // Shared by all operations of a test and not cleared between them. Its text means something only
  // right after an operation that wrote it.
  char err[256] = {};
};

using S = CallState::CallStateEnum;

TEST_F(CallStateTest, StateMachineAcceptsOnlyItsTransitions) {
  struct Case {
    std::vector<S> before;  // events that bring the call to its state
    S event;
    bool accepted;
    S after;
  };
  // A refused event leaves the state as it was. ANSWER is accepted from START and INPROGRESS but
  // never becomes a state itself: from START it moves the call to INPROGRESS, and from INPROGRESS
  // it stays there. TERMINATED accepts nothing further, not even a second TERMINATED.
  const std::vector<Case> cases = {
      {{}, S::CallState_INPROGRESS, true, S::CallState_INPROGRESS},
      {{}, S::CallState_ANSWER, true, S::CallState_INPROGRESS},
      {{}, S::CallState_TERMINATED, true, S::CallState_TERMINATED},
      {{}, S::CallState_CONNECTED, false, S::CallState_START},
      {{S::CallState_INPROGRESS}, S::CallState_INPROGRESS, false, S::CallState_INPROGRESS},
      {{S::CallState_INPROGRESS}, S::CallState_ANSWER, true, S::CallState_INPROGRESS},
      {{S::CallState_INPROGRESS}, S::CallState_CONNECTED, true, S::CallState_CONNECTED},
      {{S::CallState_INPROGRESS}, S::CallState_TERMINATED, true, S::CallState_TERMINATED},
      {{S::CallState_INPROGRESS, S::CallState_CONNECTED}, S::CallState_ANSWER, false, S::CallState_CONNECTED},
      {{S::CallState_INPROGRESS, S::CallState_CONNECTED}, S::CallState_TERMINATED, true, S::CallState_TERMINATED},
      {{S::CallState_TERMINATED}, S::CallState_INPROGRESS, false, S::CallState_TERMINATED},
      {{S::CallState_TERMINATED}, S::CallState_TERMINATED, false, S::CallState_TERMINATED},
  };
  for (const Case& c : cases) {
    CallState& call = makeCall(true);
    // ASSERT here, so that a row is never judged from a state its lead-in events failed to reach.
    for (S e : c.before) ASSERT_TRUE(call.stateFsm(e));
    EXPECT_EQ(call.stateFsm(c.event), c.accepted) << CallState::stateName(c.event);
    EXPECT_EQ(call.state(), c.after) << CallState::stateName(c.event);
  }
}

TEST_F(CallStateTest, RefusedDriverReportsSuccessNamesTheStateAndFiresNothing) {
  CallState& call = makeCall(true);
  // CONNECTED is not allowed from START, yet the return value is false as on success. Only err and
  // the unchanged state show the refusal.
  EXPECT_FALSE(call.setConnected({}, *message(answer200("")), err));
  EXPECT_STREQ(err, "state change CallState_CONNECTED not in this state");
  EXPECT_TRUE(events.seen.empty());
  EXPECT_EQ(call.state(), S::CallState_START);
}

// The peer's User-Agent marker and the policy decide SRTP; the media engine
// keys it from its own setting.
TEST_F(CallStateTest, SrtpFollowsPolicyAndThePeersMarker) {
  struct Case {
    const char* policy;  // property value; null: unset
    const char* userAgent;
    int event;
    bool srtp;
  };
  // Policy "0" keeps SRTP off even for a marked peer, and "1" turns it on only when the User-Agent
  // carries "Velto-s2n1"; plain "Velto" is not enough. "2" turns it on for an unmarked peer while
  // the event still says disabled, hence separate event and srtp columns. "7" gives the same
  // result as "1" for a marked peer. The unset row has an unmarked peer, so it cannot tell unset
  // from "0" or "1".
  const std::vector<Case> cases = {
      {"0", "Velto/2.0.02 (Velto-s2n1)", KORVSS_SRTP_DISABLED, false},
      {"1", "Velto/2.0.02 (Velto-s2n1)", KORVSS_SRTP_ENABLED, true},
      {"1", "Velto/2.0.02 (Velto)", KORVSS_SRTP_DISABLED, false},
      {"1", "", KORVSS_SRTP_DISABLED, false},
      {"2", "other-phone/1.0", KORVSS_SRTP_DISABLED, true},
      {"7", "Velto/2.0.02 (Velto-s2n1)", KORVSS_SRTP_ENABLED, true},
      {nullptr, "other-phone/1.0", KORVSS_SRTP_DISABLED, false},
  };
  for (const Case& c : cases) {
    properties.clear();
    if (c.policy) properties[CallState::kEncryptionProperty] = c.policy;
    events.seen.clear();
    CallState& call = makeCall(true);
    ASSERT_TRUE(answered(call, c.userAgent, "m=audio 5000 RTP/AVP 0 101\r\na=rtpmap:101 telephone-event/8000\r\n"))
        << err;
    // The order is part of the check. Payload 101 brings the RFC 2833 event, the absence of an
    // m=video line brings the video one, and the SRTP event comes last.
    const std::vector<int> expected = {KORVSS_IN_PROGRESS,         KORVSS_RFC2833_SUPPORTED,
                                       KORVSS_INBAND_DTMF_SUPPORTED, KORVSS_CODEC_AGREED,
                                       KORVSS_VIDEO_NOT_SUPPORTED, c.event};
    EXPECT_EQ(events.seen, expected) << (c.policy ? c.policy : "unset") << " " << c.userAgent;
    // Two views of one decision: what the call settled on, and what the engine applied to the
    // call's slot.
    EXPECT_EQ(call.encryptRtp(), c.srtp);
    EXPECT_EQ(engine->isSrtpOn(call.getMediaEngineVoiceChannelId(false, err)), c.srtp);
    // Ending the call does not give its slot back, and the object stays in calls, so by the last
    // row seven slots are taken.
    call.terminate(err);
    pool.connection.calls.clear();
  }
}

// A call's slot is its own until the call is destroyed, though its stream
// stopped (and reset the slot's channel) long before: a late destruction must
// not free the slot of the call that came next, nor turn its SRTP off, and a
// third call must not share that call's slot.
TEST_F(CallStateTest, EndedCallKeepsItsSlotUntilDestroyedAndFreesOnlyItsOwn) {
  properties[CallState::kEncryptionProperty] = "1";
  const char* kPeer = "Velto/2.0.02 (Velto-s2n1)";
  const char* kMedia = "m=audio 5000 RTP/AVP 0\r\n";
  CallState& first = makeCall(true);
  ASSERT_TRUE(answered(first, kPeer, kMedia)) << err;
  const int firstSlot = first.getMediaEngineVoiceChannelId(false, err);
  ASSERT_GE(firstSlot, 0);
  ASSERT_FALSE(first.terminate(err)) << err;
  EXPECT_TRUE(engine->isAudioChannelInUse(firstSlot)) << "the ended call still holds its slot";

  CallState& second = makeCall(true);
  ASSERT_TRUE(answered(second, kPeer, kMedia)) << err;
  const int secondSlot = second.getMediaEngineVoiceChannelId(false, err);
  ASSERT_GE(secondSlot, 0);
  EXPECT_NE(secondSlot, firstSlot);
  ASSERT_TRUE(engine->isSrtpOn(secondSlot));

  // Only the pointers shift, so second stays valid while first dangles from here on.
  calls.erase(calls.begin());  // the first call goes late
  EXPECT_FALSE(engine->isAudioChannelInUse(firstSlot));
  EXPECT_TRUE(engine->isAudioChannelInUse(secondSlot));
  EXPECT_TRUE(engine->isSrtpOn(secondSlot));

  CallState& third = makeCall(true);
  ASSERT_TRUE(answered(third, kPeer, kMedia)) << err;
  // The third call may well reuse the first call's freed slot; it just must not land on the
  // second's.
  EXPECT_NE(third.getMediaEngineVoiceChannelId(false, err), secondSlot);

  // A new local SDP stops the stream mid-call; the call keeps its slot.
  ASSERT_TRUE(second.makeLocalSdp(err, nullptr)) << err;
  EXPECT_EQ(second.mediaStream(), nullptr);
  EXPECT_TRUE(engine->isAudioChannelInUse(secondSlot));
  // Asks the engine directly for a free slot, to show that a call without a stream still keeps its
  // own from being offered.
  int next = -1;
  ASSERT_FALSE(engine->getNextAvailableVoiceChannelId(&next, err)) << err;
  EXPECT_NE(next, secondSlot);
}

// A call's stream stops once, whether the call was ended before it went or
// left without being ended (as a transferred call leaves the registry).
TEST_F(CallStateTest, StreamStopsOnceWhenTheCallGoes) {
  for (bool ended : {true, false}) {
    SCOPED_TRACE(ended ? "ended first" : "not ended");
    pool.connection.calls.clear();
    CallState& call = makeCall(true);
    ASSERT_TRUE(answered(call, "", "m=audio 5000 RTP/AVP 0\r\n")) << err;
    ASSERT_NE(call.mediaStream(), nullptr);
    if (ended) {
      ASSERT_FALSE(call.terminate(err)) << err;
    }
    // Destroys the call, so everything below reads the connection's log and not the call.
    calls.clear();
    const auto& seen = pool.connection.calls;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "stopStream"), 1) << ::testing::PrintToString(seen);
    // The reset has to come after the stop, as the last thing the connection sees.
    EXPECT_EQ(seen.back(), "reset") << ::testing::PrintToString(seen);
  }
}

TEST_F(CallStateTest, AnswerThatHoldsStartsNoMediaButAnswers) {
  CallState& call = makeCall(true);
  ASSERT_TRUE(answered(call, "", "m=audio 5000 RTP/AVP 0\r\nc=IN IP4 0.0.0.0\r\n")) << err;
  EXPECT_EQ(call.mediaStream(), nullptr);
  EXPECT_TRUE(pool.connection.calls.empty());
}

TEST_F(CallStateTest, AnswerWithoutCommonCodecFiresNegotiationFailed) {
  CallState& call = makeCall(true);
  // Opus is the only codec offered, and the call's tables have no match for it. The offer and
  // ringing steps have already run by then, so only the last event is checked.
  ASSERT_FALSE(answered(call, "", "m=audio 5000 RTP/AVP 96\r\na=rtpmap:96 opus/48000/2\r\n"));
  EXPECT_STREQ(err, "Cannot find common audio codec.");
  EXPECT_EQ(events.seen.back(), KORVSS_MEDIA_NEGOTIATION_FAILED);
}

// A hold the media engine could not make leaves the call not held.
TEST_F(CallStateTest, FailedHoldLeavesCallNotHeld) {
  // This call never asked for a voice slot, and that makes the hold fail.
  CallState& call = makeCall(false);
  EXPECT_TRUE(call.setVoiceCallOnHold(true, err, nullptr, true));
  EXPECT_STREQ(err, "invalid channel id");
  EXPECT_FALSE(call.isVoiceCallOnHold());
  EXPECT_TRUE(events.seen.empty());
}

TEST_F(CallStateTest, TerminatingAHeldMutedCallResumesAndUnmutesOnce) {
  CallState& call = makeCall(false);
  // Passing true gives the call a slot without any negotiation; mute and hold need one.
  ASSERT_GE(call.getMediaEngineVoiceChannelId(true, err), 0) << err;
  ASSERT_FALSE(call.muteVoiceCall(true, err)) << err;
  ASSERT_FALSE(call.setVoiceCallOnHold(true, err, nullptr, true)) << err;
  EXPECT_TRUE(call.isVoiceCallOnHold());
  EXPECT_FALSE(call.terminate(err)) << err;
  // Ending the call undoes the mute first and then the hold, each with its own event.
  EXPECT_EQ(events.seen, (std::vector<int>{KORVSS_MUTED, KORVSS_ON_HOLD, KORVSS_UNMUTED, KORVSS_OFF_HOLD}));
  // The second terminate is refused but returns false, like any refused state change. The event
  // count staying at four proves that nothing was undone twice.
  EXPECT_FALSE(call.terminate(err));
  EXPECT_STREQ(err, "state change CallState_TERMINATED not in this state");
  EXPECT_EQ(events.seen.size(), 4u);
}

TEST_F(CallStateTest, DtmfMethodsAndUnknownMethodFails) {
  struct Case {
    const char* media;
    int method;
    const char* inBandProperty;
    const char* refusal;  // the call's own refusal, or null when it hands the digit on
  };
  // Method 2 works if the peer offers telephone-event, even with the in-band property at "0";
  // without that offer it needs the property at "1". Method 0 passes with neither. Methods 5 and
  // -1 are rejected whatever the property says.
  const std::vector<Case> cases = {
      {"m=audio 5000 RTP/AVP 0 101\r\na=rtpmap:101 telephone-event/8000\r\n", 2, "0", nullptr},
      {"m=audio 5000 RTP/AVP 0\r\n", 2, "1", nullptr},
      {"m=audio 5000 RTP/AVP 0\r\n", 2, "0", "in-band dtmf not supported"},
      {"m=audio 5000 RTP/AVP 0\r\n", 0, "0", nullptr},
      {"m=audio 5000 RTP/AVP 0\r\n", 5, "1", "invalid dtmf method"},
      {"m=audio 5000 RTP/AVP 0\r\n", -1, "1", "invalid dtmf method"},
  };
  for (const Case& c : cases) {
    // Set before the call is made, so that its whole setup sees this row's value.
    properties[CallStateSdp::kInBandDtmfProperty] = c.inBandProperty;
    CallState& call = makeCall(true);
    ASSERT_TRUE(answered(call, "", c.media)) << err;
    // The scripted connection never starts sending, so a digit handed on is
    // refused by the kit ("sendDtmf failed!"); what counts is the call's choice.
    const bool failed = call.sendDTMF(KORV_DTMF_5, c.method, err);
    if (c.refusal) {
      EXPECT_TRUE(failed);
      EXPECT_STREQ(err, c.refusal) << c.method << " " << c.media;
    } else {
      EXPECT_TRUE(!failed || std::string(err) == "sendDtmf failed!") << c.method << " " << err;
    }
    call.terminate(err);
  }
}

// A wave file mixed into the call stops where it was started: neither the
// call's channel nor the common send stream still plays it.
TEST_F(CallStateTest, WaveFileStopsWhereItStarted) {
  relaytest::ToneFolder folder;
  CallState& call = makeCall(true);
  ASSERT_TRUE(answered(call, "", "m=audio 5000 RTP/AVP 0\r\n")) << err;
  // Translates the call's slot into the kit's own channel number, which the playback queries below
  // expect.
  const int channel = engine->getVoiceChannel(call.getMediaEngineVoiceChannelId(false, err));
  ASSERT_FALSE(call.mixAudioWithCall(true, folder.tone_path().c_str(), err, 1.0f)) << err;
  // The sum must be 1: the file plays on the call's channel or on the common stream (-1), not on
  // both. Which one is left open.
  EXPECT_EQ(engine->kit().IsPlayingFileAsMicrophone(channel) + engine->kit().IsPlayingFileAsMicrophone(-1), 1);
  ASSERT_FALSE(call.mixAudioWithCall(false, folder.tone_path().c_str(), err, 1.0f)) << err;
  EXPECT_EQ(engine->kit().IsPlayingFileAsMicrophone(channel), 0);
  EXPECT_EQ(engine->kit().IsPlayingFileAsMicrophone(-1), 0);
  call.terminate(err);
}

TEST_F(CallStateTest, StartVideoReportsTheStreamsResult) {
  CallState& call = makeCall(true);
  // No answer has been negotiated yet, so there is no stream to start video on.
  EXPECT_TRUE(call.startVideo("cam", 0, err, sizeof err));
  EXPECT_STREQ(err, "media stream not initialized.");
  ASSERT_TRUE(answered(call, "", "m=audio 5000 RTP/AVP 0\r\n")) << err;
  // Drops the entries made while answering, so that the log can be compared with exactly one call.
  pool.connection.calls.clear();
  EXPECT_FALSE(call.startVideo("cam", 0, err, sizeof err)) << err;
  EXPECT_EQ(pool.connection.calls, (std::vector<std::string>{"startVideoStream"}));
  call.terminate(err);  // stops the stream: video cannot start on it any more
  EXPECT_TRUE(call.startVideo("cam", 0, err, sizeof err));
}

TEST_F(CallStateTest, CallerIdText) {
  struct Case {
    const char* from;
    const char* name;
  };
  // The user part is appended in brackets only when it differs from the display name. The
  // comparison is case-sensitive: "Alice" against "alice" gives "Alice (alice)", while two equal
  // names give just "alice".
  const std::vector<Case> cases = {
      {"\"Alice\" <sip:alice@velto.test>", "Alice (alice)"},
      {"\"alice\" <sip:alice@velto.test>", "alice"},
      {"<sip:alice@velto.test>", "alice"},
  };
  for (const Case& c : cases) {
    std::string text = kInvite;
    text.replace(text.find("\"Alice\" <sip:alice@velto.test>"), 30, c.from);
    auto invite = message(text);
    CallState call(services, false, invite.get(), false, nullptr, 25, 0);
    char name[64] = {};
    char host[64] = {};
    ASSERT_FALSE(call.getCallerId(name, sizeof name, host, sizeof host, err)) << err;
    EXPECT_STREQ(name, c.name);
    EXPECT_STREQ(host, "velto.test");
    // Five bytes hold four characters and a terminator, so even the shortest name here, "alice",
    // must be refused. The size test holds for every row and documents that premise.
    EXPECT_TRUE(call.getCallerId(name, 5, host, sizeof host, err) && std::string(c.name).size() > 4);
  }
}

TEST_F(CallStateTest, LocationValuesNeedRemoteIpAndFitTheBuffer) {
  // Counts real lookups, so the final check can tell cached answers from new requests.
  int lookups = 0;
  services.locationLookup = [&](const std::string& address, std::map<std::string, std::string>& values, char* e) {
    ++lookups;
    // The first lookup fails and later ones succeed, which shows that a failure is not remembered
    // as the result.
    if (lookups == 1) {
      setCallErr(e, "lbs down");
      return true;
    }
    values = {{"city", "Oslo"}, {"zip", "0150"}, {"ip", address}};
    return false;
  };
  CallState& call = makeCall(false);
  char value[6] = "xxxxx";
  // Without a remote address the call gives up before any lookup, so the counter is still 0
  // afterwards.
  EXPECT_TRUE(call.getLbsValue("city", value, sizeof value, err));
  EXPECT_STREQ(err, "lbs remote ip not set to make this call!");
  std::string text = kInvite;
  text.insert(text.find("Content-Length"), "RemoteIP: 198.51.100.7\r\n");
  auto invite = message(text);
  // Read off the message that puts the call in progress.
  CallState ringing(services, false, invite.get(), true, nullptr, 25, 0);
  ringing.setInProgress({}, *invite, false, err);
  EXPECT_EQ(ringing.remoteIp(), "198.51.100.7");
  EXPECT_TRUE(ringing.getLbsValue("city", value, sizeof value, err));
  EXPECT_STREQ(err, "lbs down");
  // The second lookup succeeds but has no such key. That is not an error, and the buffer keeps its
  // filler.
  EXPECT_FALSE(ringing.getLbsValue("nothing", value, sizeof value, err));
  EXPECT_STREQ(value, "xxxxx");
  // Served from the values fetched for the previous query, as the final count of 2 confirms.
  EXPECT_FALSE(ringing.getLbsValue("city", value, sizeof value, err)) << err;
  EXPECT_STREQ(value, "Oslo");
  // "0150" is refused at size 5, whereas the equally long "Oslo" was accepted at size 6.
  EXPECT_TRUE(ringing.getLbsValue("zip", value, 5, err));
  EXPECT_STREQ(err, "value buffer too small to fit data");
  EXPECT_EQ(lookups, 2);
}

TEST_F(CallStateTest, MediaModeOnceAndLocalSdpOnce) {
  CallState& call = makeCall(true);
  EXPECT_FALSE(call.setMediaMode(KORV_MEDIA_MODE_MERGED_DUPLEX, err));
  // Refused although the mode differs from the first: what counts is that one was already set.
  EXPECT_TRUE(call.setMediaMode(KORV_MEDIA_MODE_FOREGROUND_DUPLEX, err));
  EXPECT_STREQ(err, "mode already set and can be set only once!");
  ASSERT_NE(call.makeLocalSdp(err, nullptr), nullptr) << err;
  // setLocalSdp will not replace an existing SDP, whereas makeLocalSdp can be repeated, as the
  // slot test does mid-call.
  EXPECT_TRUE(call.setLocalSdp(std::make_unique<CallStateSdp>(true), err));
  EXPECT_STREQ(err, "sdp is not null");
}

TEST_F(CallStateTest, DialogIdIsTheSameOnBothEnds) {
  auto ours = message(kInvite);
  std::string swapped = kInvite;
  // Swaps the two parties and uses other tags, as seen from the far end. Equal ids therefore mean
  // that neither the direction nor the tags affect the result.
  swapped.replace(swapped.find("From: \"Alice\" <sip:alice@velto.test>;tag=a1"), 43, "From: <sip:bob@velto.test>;tag=zz");
  swapped.replace(swapped.find("To: <sip:bob@velto.test>"), 24, "To: <sip:alice@velto.test>;tag=q");
  auto theirs = message(swapped);
  const std::string id = dialogIdOf(*ours);
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id, dialogIdOf(*theirs));
  EXPECT_EQ(id, CallManager::makeDialogId("call-1@127.0.0.1", "alice", "velto.test", "", "bob", "velto.test", ""));
}

}  // namespace
}  // namespace korvane
