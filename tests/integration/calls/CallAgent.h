/*
 * Gives a test one end of a SIP call that it can place, answer and watch. place() or an incoming
 * INVITE creates a CallState and registers it; later callbacks find it again by Call-ID and move
 * it on. Those callbacks run while the test thread is inside until() or processBoth(), so a test
 * that stops calling them stops the call's progress too. What happened is left in plain fields
 * such as events, endedBy and answerFailures, which the test reads between turns.
 */
#pragma once

// The test's user agent for calls over the real dialog layer: a SIP stack on
// 127.0.0.1, the dialog layer run by the test thread, and CallState driven
// from the layer's callbacks the way the engine's user agent drives it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/Log.h"
#include "engine/core/EventListeners.h"
#include "engine/calls/CallState.h"
#include "engine/media/MediaKitVoice.h"
#include "mediakit/voice/VoiceEngine.h"
#include "sip/dum/DialogUsageManager.h"
#include "sip/dum/InviteSession.h"
#include "sip/stack/StackThread.h"
#include "tests/engine/calls/FakeMediaConnections.h"
#include "tests/engine/calls/ScriptedConnection.h"
#include "tests/support/OwnNetwork.h"

namespace korvane::calltest {

using SteadyClock = std::chrono::steady_clock;

using testsupport::OwnNetwork;

inline constexpr const char* kKeyingText = "abcdefghijklmnop01234567890123456789012345678901234567890123456";

// Keeps each session event in the order it came; seenCount() counts them from here.
struct SessionEvents : KorvaneSessionStateEventListener {
  bool fireEventReceived(KORV_SESSION_STATE event, const char*, const char*, unsigned) override {
    seen.push_back(static_cast<int>(event));
    return false;
  }
  std::vector<int> seen;
};

// The test's user agent: drives CallState from the dialog layer's callbacks
// the way the engine's user agent does. Everything runs on the test thread,
// which runs the dialog layer (until()).
class CallAgent : public sip::InviteSessionHandler {
 public:
  CallAgent() {
    if (std::getenv("VELTO_TEST_SIP_LOG")) base::Log::initialize(base::Log::Type::Cerr, base::kLogDebug, "calls");
    // Port 0 lets the system choose, and the port it chose is kept for peers to call. Several
    // agents can therefore run side by side.
    port = dum.addTransport(sip::TransportType::UDP, 0, sip::IpVersion::V4, "127.0.0.1")->port();
    auto profile = dum.getMasterProfile();
    profile->setDefaultFrom(sip::NameAddr("<sip:bob@velto.test>"));
    profile->setUserAgent(engineUserAgent("Velto5", true));
    dum.setInviteSessionHandler(this);
    // Here and in the calls below, a false or zero result means success, which is why success is
    // checked with EXPECT_FALSE.
    EXPECT_FALSE(voice.init(nullptr));
    MediaEngineOptions options;
    options.kit = &binding;
    options.srtpKeyingText = kKeyingText;
    engine = std::make_unique<MediaEngine>(&listeners, 0, std::move(options));
    char err[256] = {};
    EXPECT_FALSE(listeners.addSessionStateEventListener(&events, err));
    registry.init(&listeners);
    services.mediaEngine = engine.get();
    services.listeners = &listeners;
    services.calls = &registry;
    services.connections = &pool;
    services.codecTables = &tables;
    services.sipRealm = "velto.test";
    services.xmppRealm = "chat.velto.test";
    // The lookup returns true for "not found". Only the in-band DTMF property has a value here, so
    // calls see every other property as unset.
    services.properties = [](const std::string& key, std::string& value) {
      if (key != CallStateSdp::kInBandDtmfProperty) return true;
      value = "1";
      return false;
    };
    // Started last, when the transport and the handler are in place.
    thread.run();
  }
  // Calls are cleaned up while the stack still runs. The thread is then told to stop and joined
  // before the members it uses are destroyed.
  ~CallAgent() override {
    registry.cleanup();
    thread.shutdown();
    thread.join();
  }

  // Tests the condition before each turn, so one that already holds returns at once without
  // running the dialog layer. The deadline is looked at between turns only. The condition runs on
  // the same thread as the callbacks and can read their fields without a lock.
  bool until(const std::function<bool()>& pred, int ms = 15000) {
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
      if (SteadyClock::now() > deadline) return false;
      dum.process(10);
    }
    return true;
  }

  // Real media: calls use this engine, its codec table and this pool's connections.
  void useMedia(MediaEngine& media, MediaConnectionPool& connections) {
    // Only the addresses are stored, so both objects must outlive this agent's calls.
    services.mediaEngine = &media;
    services.connections = &connections;
    services.codecTables = nullptr;
  }

  CallHold call(const std::string& callId) { return registry.fetchCallState(callId); }
  CallHold only() {
    char err[256] = {};
    return registry.fetchCallInFocus(err);
  }

  // Places a call to target with our offer and the CQBM of our quality;
  // beforeSend may add to the offer what the engine's call placement adds.
  std::string place(const std::string& target, const std::function<void(CallStateSdp&)>& beforeSend = {}) {
    char err[256] = {};
    auto call = std::make_shared<CallState>(services, false, nullptr, true, &dum, 25, 0);
    EXPECT_FALSE(call->setMediaMode(KORV_MEDIA_MODE_FOREGROUND_DUPLEX, err));
    CallStateSdp* offer = call->makeLocalSdp(err, nullptr);
    EXPECT_TRUE(offer) << err;
    if (!offer) return {};
    // Has to come before makeInviteSession(), which is given the offer's SDP as it stands then.
    if (beforeSend) beforeSend(*offer);
    auto invite = dum.makeInviteSession(sip::NameAddr(target), offer->sdp());
    invite->header(sip::ExtensionHeader(kCqbmHeader)).push_back(sip::StringCategory(cqbmForQuality(25)));
    call->setInviteSipMessage(*invite, err);
    const std::string callId = call->getCallId();
    // The call is registered and focused before the INVITE is sent, because the callbacks look it
    // up by Call-ID and ignore messages whose call they cannot find.
    EXPECT_FALSE(registry.newCall(call, err)) << err;
    EXPECT_FALSE(registry.focus(*call, err)) << err;
    dum.send(invite->clone());
    return callId;
  }

  // ---- the dialog layer's callbacks ----
  void onProvisional(sip::ClientInviteSessionHandle h, const sip::SipMessage& msg) override {
    with(msg, [&](CallState& c, char* err) { c.setInProgress(h, msg, false, err); });
  }
  void onNewSession(sip::ServerInviteSessionHandle h, OfferAnswerType, const sip::SipMessage& msg) override {
    char err[256] = {};
    auto call = std::make_shared<CallState>(services, false, &msg, false, &dum, 50, 0);
    if (registry.newCall(call, err)) {
      h->reject(500);
      return;
    }
    // Only the first call takes the focus; one that arrives while another has it is registered
    // without it.
    if (registry.numCallsInFocus(CallManager::kSessionProtocol) == 0) registry.focus(*call, err);
    CallHold hold = registry.fetchCallState(call->getCallId());
    call->setInProgress(h, msg, false, err);
  }
  void onOffer(sip::InviteSessionHandle h, const sip::SipMessage& msg, const sip::SdpContents& sdp) override {
    with(msg, [&](CallState& c, char* err) {
      // An offer inside an established call is answered from the current local SDP, or refused
      // with 605. The first offer of a call is refused with 488 instead. The steps are chained
      // with ||, so the first one that fails skips the rest.
      if (c.isReinvite(msg)) {
        const bool failed =
            c.setReinviteSdp(sdp, err) || c.setReinviteSipMessage(msg, err) || c.answerModified(err);
        if (failed) {
          h->reject(605);
        } else {
          h->provideAnswer(c.answerToReinvite(h->getLocalSdp()));
        }
        return;
      }
      if (c.setRemoteSdp(sdp, err) || c.setAnswerSipMessage(msg, err)) {
        h->reject(488);
        return;
      }
      // With answerIncoming off, the call stays unanswered until the test calls answer() itself.
      if (answerIncoming) answer(c);
    });
  }
  void onAnswer(sip::InviteSessionHandle, const sip::SipMessage& msg, const sip::SdpContents& sdp) override {
    with(msg, [&](CallState& c, char* err) {
      // Tested ahead of the re-INVITE check, which returns without doing anything and would drop
      // the answer to our own hold offer.
      if (c.holdOfferPending()) {
        c.localOfferAnswered(msg, sdp, err);
        return;
      }
      if (c.isReinvite(msg)) return;
      c.setRemoteSdp(sdp, err);
      c.setAnswerSipMessage(msg, err);
      if (c.answer(err)) answerFailures.push_back(err);
    });
  }
  void onOfferRejected(sip::InviteSessionHandle, const sip::SipMessage& msg) override {
    with(msg, [&](CallState& c, char* err) { c.localOfferRejected(&msg, err); });
  }
  void onConnected(sip::ClientInviteSessionHandle h, const sip::SipMessage& msg) override {
    with(msg, [&](CallState& c, char* err) { c.setConnected(h, msg, err); });
  }
  void onConnected(sip::InviteSessionHandle h, const sip::SipMessage& msg) override {
    with(msg, [&](CallState& c, char* err) { c.setConnected(h, msg, err); });
  }
  void onInfo(sip::InviteSessionHandle h, const sip::SipMessage& msg) override {
    std::vector<ConferenceEvent> got;
    const int code = CallState::readConferenceInfo(msg, got);
    infoEvents.insert(infoEvents.end(), got.begin(), got.end());
    // Any 2xx code accepts the INFO: 200 / 100 is 2, while 415 / 100 is 4 and rejects it. The
    // events read are kept in both cases.
    if (code / 100 == 2) {
      h->acceptNIT(code);
    } else {
      h->rejectNIT(code);
    }
  }
  void onTerminated(sip::InviteSessionHandle h, TerminatedReason, const sip::SipMessage* msg) override {
    // A response gives its status, such as 486; a request such as BYE, or no message, gives 0.
    // This is recorded before the early return below, so endedBy can hold more entries than ended
    // counts.
    endedBy.push_back(msg && !msg->isRequest() ? msg->statusCode() : 0);
    const std::string callId = h->dialog().callId;
    char err[256] = {};
    {
      // The inner block lets go of this hold before deleteCallState() runs.
      CallHold hold = registry.fetchCallState(callId);
      CallState* c = callStateOf(hold);
      if (!c || c->isTerminating()) return;  // the registry's hang-up ended and reported it
      c->terminate(err);
      listeners.fireEventReceived(KORVSS_TERMINATED, callId.c_str(), c->dialogId().c_str(), 0, true);
    }
    registry.deleteCallState(callId, err);
    ++ended;
  }

  // Accepts the call only if answer() succeeded; the error text of whichever step failed is kept
  // for the test.
  void answer(CallState& c) {
    char err[256] = {};
    if (c.answer(err) || c.acceptOrReject(true, true, "bob@velto.test", err)) answerFailures.push_back(err);
  }

  // The order of these members matters: binding refers to voice, and dum and thread refer to
  // stack. Members are destroyed in reverse, so each user goes before what it uses.
  mediakit::VoiceEngine voice{{nullptr, false, 5000}};
  MediaKitVoice binding{voice};
  EventListeners listeners{nullptr};
  SessionEvents events;
  std::unique_ptr<MediaEngine> engine;
  StaticCodecTables tables = testing::defaultTables();
  testing::ScriptedPool pool;
  CallManager registry;
  CallServices services;
  sip::SipStack stack;
  sip::DialogUsageManager dum{stack};
  sip::StackThread thread{stack};
  int port = 0;
  bool answerIncoming = true;
  int ended = 0;
  // Per session the dialog layer ended: the final response that ended it, 0 for none.
  std::vector<int> endedBy;
  std::vector<std::string> answerFailures;
  std::vector<ConferenceEvent> infoEvents;

 private:
  // Finds the message's call and runs f on it, keeping the hold until f returns. An unknown
  // Call-ID is ignored. The error buffer is new each time and its text is lost unless f saves it.
  void with(const sip::SipMessage& msg, const std::function<void(CallState&, char*)>& f) {
    CallHold hold = registry.fetchCallState(std::string(msg.header(sip::h_CallId).value()));
    CallState* c = callStateOf(hold);
    if (!c) return;
    char err[256] = {};
    f(*c, err);
  }
};


// Runs both agents' dialog layers until `pred` holds; false once `ms` have passed.
inline bool processBoth(CallAgent& a, CallAgent& b, const std::function<bool()>& pred, int ms) {
  // One deadline covers both agents. They take turns on this thread, because until() on one would
  // leave the other's callbacks waiting and the call stuck.
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (SteadyClock::now() > deadline) return false;
    a.dum.process(5);
    b.dum.process(5);
  }
  return true;
}

// How many times the agent has seen the session event.
inline long seenCount(const CallAgent& x, int event) {
  return static_cast<long>(std::count(x.events.seen.begin(), x.events.seen.end(), event));
}

}  // namespace korvane::calltest
