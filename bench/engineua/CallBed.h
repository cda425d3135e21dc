// The two-engine fixture of the call benchmarks: engine A in this process,
// engine B in velto-engine-peer (answering at once), both logged in to the
// service simulator and registered with kamailio, as in the engine call tests.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/Log.h"
#include "engine/api/KorvaneAPI.h"
#include "engine/core/KorvaneListeners.h"
#include "engine/calls/CallManager.h"
#include "engine/media/MediaEngine.h"
#include "engine/net/NatHelper.h"
#include "mediakit/voice/ChannelAudioHook.h"
#include "mediakit/voice/VoiceEngine.h"
#include "tests/engine/nat/ScopedNetProperty.h"
#include "tests/integration/engineua/EngineTestbed.h"
#include "tests/integration/engineua/HeardClip.h"
#include "tests/integration/engineua/PipePeer.h"
#include "tests/support/ToneAnalysis.h"

namespace callbench {

using namespace korvane;
using Clock = std::chrono::steady_clock;

// Both engines must hold the same text: start() sets it as a property for A and passes it to B as
// --srtp-key.
constexpr const char* kSrtpKeying = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcde";
// The tone in A's microphone file. It has to differ from kToneB, because FirstTone tells B's audio
// from other sound by frequency alone.
constexpr double kToneA = 600.0;
constexpr double kToneB = 1000.0;

// Taken from the steady clock, so a change of the wall clock cannot distort the difference between
// two readings.
inline long long nowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

// A's session events with their times.
class Events : public KorvaneSessionStateEventListener, public KorvaneClientEventListener {
 public:
  // The time is read under the lock, so mSession stays in time order even when events arrive on
  // several threads. A null call id is stored as an empty string.
  bool fireEventReceived(KORV_SESSION_STATE state, const char* callId, const char*, unsigned) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mSession.push_back({state, callId ? callId : "", nowUs()});
    mChanged.notify_all();
    return false;
  }
  bool fireEventReceived(KORV_CLIENT_EVENT_TYPE event, unsigned) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mClient.push_back(event);
    mChanged.notify_all();
    return false;
  }
  // The time of the first event of that state for that call.
  std::optional<long long> waitSession(KORV_SESSION_STATE state, const std::string& callId, int timeoutMs = 10000) {
    std::unique_lock<std::mutex> lock(mMutex);
    std::optional<long long> at;
    // The predicate runs before the first sleep and scans what is already recorded, so an event
    // that came before this wait ends it at once. On a timeout the result stays empty.
    mChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
      for (const auto& s : mSession) {
        if (s.state == state && s.callId == callId) at = s.atUs;
      }
      return at.has_value();
    });
    return at;
  }
  // Client events stay recorded for the life of the object, so a type seen once satisfies every
  // later wait for it. Waiting for a second registration this way would return immediately.
  bool waitClient(KORV_CLIENT_EVENT_TYPE event) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, std::chrono::seconds(15),
                             [&] { return std::find(mClient.begin(), mClient.end(), event) != mClient.end(); });
  }
  // How many events of that state the call had.
  int count(KORV_SESSION_STATE state, const std::string& callId) {
    std::lock_guard<std::mutex> lock(mMutex);
    return static_cast<int>(std::count_if(mSession.begin(), mSession.end(),
                                          [&](const Session& s) { return s.state == state && s.callId == callId; }));
  }
  // Drops session events only; the client events that waitClient() looks through are kept.
  void clearSessions() {
    std::lock_guard<std::mutex> lock(mMutex);
    mSession.clear();
  }

 private:
  struct Session {
    KORV_SESSION_STATE state;
    std::string callId;
    long long atUs;
  };
  // Guards both lists. They also share one condition variable, so an event of either kind wakes
  // every waiter and each checks its own predicate again.
  std::mutex mMutex;
  std::condition_variable mChanged;
  std::vector<Session> mSession;
  std::vector<KORV_CLIENT_EVENT_TYPE> mClient;
};

// The first playout frame of A that carries B's tone (not A's ring tone).
class FirstTone : public mediakit::ChannelAudioHook {
 public:
  // Zero stands for "not heard yet", so this makes the hook listen again for the next call.
  void arm() { mAtUs = 0; }
  long long atUs() const { return mAtUs.load(); }
  void onPlayoutFrame(int16_t* frame, std::size_t count) override {
    if (mAtUs.load() != 0) return;
    const double level = testsupport::rms(frame, count);
    // Skips near-silent frames, which also keeps a zero energy out of the division below.
    if (level < 300) return;
    const double energy = level * level * static_cast<double>(count);
    // The share of the frame's energy that lies at kToneB, near 1 for a pure tone. With amplitude
    // 1000 and 320 samples, the energy is 160,000,000 and the divisor 25,600,000,000, which equals
    // the unscaled Goertzel power (1000 * 160) squared. At least half is required, so a ring tone
    // at other frequencies does not count.
    const double share =
        testsupport::goertzelPower(frame, count, 16000, kToneB) / (energy * static_cast<double>(count) / 2);
    if (share >= 0.5) mAtUs = nowUs();
  }

 private:
  // Atomic because the playout hook writes it while call() polls it.
  std::atomic<long long> mAtUs{0};
};

// Runs one pair of engines for many calls: start() once, call() as often as needed, then stop().
// stop() is also the cleanup after a start() that returned false, which is why it checks whether
// api exists.
class Bed : public enginetest::EngineTestbed {
 public:
  // False (with the reason on standard error) when a server, A or B cannot start.
  bool start() {
    if (testpeer::findProgram("kamailio").empty()) return fail("kamailio is not installed");
    enginetest::ServiceLogin accounts;
    accounts.accounts = {"alice", "bob"};
    startServers(accounts);
    // A fatal gtest assertion inside a helper only returns from that helper, so the failure has to
    // be asked for after each such step.
    if (::testing::Test::HasFatalFailure()) return fail("servers did not start");
    if (!enginetest::writeClip(dir.path + "/tone-a.wav", enginetest::callClip(kToneA)) ||
        !enginetest::writeClip(dir.path + "/tone-b.wav", enginetest::callClip(kToneB))) {
      return fail("cannot write the microphone files");
    }
    char err[256] = "";
    CKorvaneAPI::setPropertyValue(MediaEngine::kSrtpKeyingTextProperty, kSrtpKeying, err);
    api = std::make_unique<CKorvaneAPI>("Velto5", 7, "ref", "5.0.1");
    if (std::getenv("VELTO_TEST_LOG")) base::Log::initialize(base::Log::Type::Cerr, base::kLogDebug, "KORVAPI");
    // Both listeners are added before login and registration, so the registered event awaited
    // below is recorded. A nonzero result means failure, with the reason in err.
    if (api->addSessionStateEventListener(&events, err) || api->addClientEventListener(&events, err)) return fail(err);
    if (api->getMediaEngine()->setSoundDevice(("file:" + dir.path + "/tone-a.wav").c_str(), "null:", err)) {
      return fail(err);
    }
    login(*api);
    if (::testing::Test::HasFatalFailure()) return fail("login refused");
    startRegistered(
        *api, static_cast<uint16_t>(testpeer::freePort()),
        [&] { return events.waitClient(KORVCET_SIP_CLIENT_REGISTERED); }, static_cast<uint16_t>(testpeer::freePort()));
    if (::testing::Test::HasFatalFailure()) return fail("A did not register");
    if (!NatHelper::getConnectionManager()) return fail("no media connections: the start-up made none");

    if (!peer.start(VELTO_ENGINE_PEER,
                    {"--host", sim->provisioningHost(), "--ca", sim->caFile(), "--user", "bob", "--password", password,
                     "--sip-port", std::to_string(testpeer::freePort()), "--audio-port",
                     std::to_string(testpeer::freePort()), "--srtp-key", kSrtpKeying, "--mic",
                     "file:" + dir.path + "/tone-b.wav", "--speaker", "null:"},
                    dir.path + "/peer.log")) {
      return fail("cannot start the peer");
    }
    // Waits for B's start result whatever it is, then accepts only the exact success line; any
    // other answer fails at once with B's log instead of running into the timeout.
    const auto started = peer.waitPrefix("R start", 20000);
    if (!started || *started != "R start 0 -") return fail("peer: " + testpeer::readFile(dir.path + "/peer.log"));
    const std::string registered = "C " + std::to_string(static_cast<int>(KORVCET_SIP_CLIENT_REGISTERED)) + " 0";
    if (!peer.waitLine([&](const std::string& l) { return l == registered; }, 15000)) {
      return fail("B did not register: " + peer.transcript() + testpeer::readFile(dir.path + "/peer.log") + klog());
    }
    // Sent once B is registered. call() depends on it, since nothing there tells B to answer.
    peer.send("autoanswer");
    return true;
  }

  // B quits first, then A shuts down, and the service both logged in to goes last.
  void stop() {
    peer.send("quit");
    peer.waitPrefix("R quit", 15000);
    peer.stop();
    if (std::getenv("VELTO_TEST_LOG")) std::fprintf(stderr, "%s", testpeer::readFile(dir.path + "/peer.log").c_str());
    if (api) {
      hook(nullptr);
      char err[256] = "";
      api->shutdownSipUserAgent(err, 0);
      // The shutdown finishes asynchronously, so its event is awaited before the API object is
      // destroyed. The wait is bounded and its result ignored, so teardown goes on regardless.
      events.waitClient(KORVCET_SIP_ASYNC_CLEANUP_DONE);
      api.reset();
    }
    stopService();
  }

  // Our tap on A's voice channels (a call's end makes its channel anew).
  void hook(mediakit::ChannelAudioHook* tap) {
    // The voice engine is shared by the whole process, and B has its own process, so only A's
    // channels are touched. Channels made later do not get the tap, hence call() sets it again
    // each time.
    auto& voice = mediakit::VoiceEngine::processEngine();
    for (int channel : voice.channels()) voice.setAudioHook(channel, tap);
  }

  // A time left at 0 was not observed: answeredUs when B's line did not come in time, firstToneUs
  // when the tone was not waited for.
  struct Call {
    long long placedUs = 0, answeredUs = 0, connectedUs = 0, firstToneUs = 0;
  };
  // One call from A to B, connected, (with waitTone) until B's tone plays at
  // A, and ended by A; both ends see the end and A's registry is empty.
  std::optional<Call> call(bool waitTone, std::string& why) {
    events.clearSessions();
    firstTone.arm();
    if (waitTone) hook(&firstTone);
    // Taken before the call is placed, so the waits on B's output below skip lines of earlier
    // calls.
    const std::size_t mark = peer.count();
    Call c;
    char err[256] = "";
    char callId[256] = "";
    c.placedUs = nowUs();
    if (api->makeCallEx("bob", nullptr, KORV_MEDIA_MODE_FOREGROUND_DUPLEX, err, 0, callId, sizeof callId)) {
      why = std::string("makeCallEx: ") + err;
      return std::nullopt;
    }
    const auto connected = events.waitSession(KORVSS_CONNECTED, callId);
    if (!connected) {
      why = "no connected event";
      return std::nullopt;
    }
    c.connectedUs = *connected;
    const auto answered = peer.waitPrefix("T answered ", 5000, mark);
    // "T answered " is 11 characters long, so "T answered 5000" yields 5000.
    if (answered) c.answeredUs = std::stoll(answered->substr(11));
    if (waitTone) {
      // Up to 500 sleeps of 2 ms, about one second in total.
      for (int i = 0; i < 500 && firstTone.atUs() == 0; ++i) ::poll(nullptr, 0, 2);
      c.firstToneUs = firstTone.atUs();
      if (!c.firstToneUs) {
        why = "B's tone never played at A";
        return std::nullopt;
      }
    }
    if (api->terminateCall(err, 0, callId)) {
      why = std::string("terminateCall: ") + err;
      return std::nullopt;
    }
    // The closing space keeps an id from matching a longer one that begins with it.
    const std::string ended = "S " + std::to_string(static_cast<int>(KORVSS_TERMINATED)) + " " + callId + " ";
    if (!events.waitSession(KORVSS_TERMINATED, callId) || !peer.waitPrefix(ended, 10000, mark)) {
      why = "the call did not end on both sides";
      return std::nullopt;
    }
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    // The terminated event can arrive while the call is still registered; waiting here lets the
    // next call start from an empty registry.
    while (api->getCallManager()->numCalls(0) != 0) {
      if (Clock::now() >= deadline) {
        why = "the call stayed in A's registry";
        return std::nullopt;
      }
      ::poll(nullptr, 0, 1);
    }
    return c;
  }

  // Declared before api, so both are destroyed after it and outlive the engine that holds pointers
  // to them.
  Events events;
  FirstTone firstTone;
  std::unique_ptr<CKorvaneAPI> api;
  testpeer::PipePeer peer;
  // The border test's server never answers here: its wait is kept short.
  nattest::ScopedNetProperty quickBorderTest{NetProperties::kBorderAnswerWaitMs, "100"};

 private:
  static bool fail(const std::string& why) {
    std::fprintf(stderr, "call bench: %s\n", why.c_str());
    return false;
  }
};

}  // namespace callbench
