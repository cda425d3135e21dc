/*
 * Checks the engine's listener registry: which listener a fired event reaches, what the fire
 * returns, and how registration and delivery exclude each other. The first three tests run over
 * one table whose rows pair a registration on the engine with a fire on its EventListeners; a
 * Recorder turns the callback into text that is compared with the row's expected string. The
 * threaded tests hold a delivery at a Gate so that a registration can be caught waiting.
 * Registration returns true for failure, while a fire returns the listener's result, false without
 * a listener, and true after a throw or a shutdown.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/EventListeners.h"
#include "engine/api/KorvaneAPI.h"
#include "engine/service/KorvaneXMLContact.h"
#include "tests/engine/api/TestLogFile.h"

namespace korvane {
namespace {

using namespace std::chrono_literals;
// An upper bound, not a delay: the waits that use it end as soon as their condition holds, so only
// a failing run spends the ten seconds.
constexpr auto kDeadline = 10s;

// Building a std::string from a null pointer is undefined, so null gets a visible marker. It also
// keeps null apart from an empty text in the expected strings.
std::string s(const char* text) { return text ? text : "(null)"; }

// One listener of every kind: records each call as text, returns mResult, or
// throws when asked to.
class Recorder : public KorvaneNetworkEventsListener,
                 public KorvaneMediaStateEventListener,
                 public KorvaneSessionStateEventListener,
                 public KorvaneClientEventListener,
                 public KorvaneHelpfulStringListener,
                 public KorvaneSessionMediaTypeListener,
                 public KorvaneSessionStatusCodeListener,
                 public KorvaneAudioDeviceIntensityListener,
                 public KorvaneRendezvousListener,
                 public KorvaneBuddyListListener,
                 public KorvaneConferenceListener,
                 public KorvaneInstantMessageListener,
                 public KorvaneMucEventsListener,
                 public KorvaneFileTransferStatusListener,
                 public KorvaneRenderFrameEventListener,
                 public KorvaneRosterEventsListener,
                 public KorvaneW3ProxyAuthListener {
 public:
  // Tests of the throw and shutdown paths set this to false first or rely on the throw, because
  // the registry itself answers true there and a true from the listener would prove nothing.
  bool mResult = true;
  // The throw comes after the call is stored, so a call that threw still counts in calls().
  bool mThrow = false;
  std::function<void()> mDuringCall;  // runs inside every call

  // Returns a copy made under the lock, so a test can compare it while another thread may still be
  // delivering to this recorder.
  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> guard(mMutex);
    return mCalls;
  }

  // Enumerators are written as their integer values here and in the callbacks below. The expected
  // strings therefore pin those numbers: KORVNET_NAT_SYMMETRIC has to print as 7, and renumbering
  // an enum breaks the table.
  bool fireEventReceived(KORV_NETWORK_EVENT_TYPE e, const char* d) override {
    return record("network " + std::to_string(e) + " " + s(d));
  }
  bool fireEventReceived(KorvaneMediaEvent e, KorvaneMediaType t, const char* m) override {
    return record("media " + std::to_string(e) + " " + std::to_string(t) + " " + s(m));
  }
  bool fireEventReceived(KORV_SESSION_STATE e, const char* c, const char* d, unsigned ua) override {
    return record("session " + std::to_string(e) + " " + s(c) + " " + s(d) + " " + std::to_string(ua));
  }
  bool fireEventReceived(KORV_CLIENT_EVENT_TYPE e, unsigned ua) override {
    return record("client " + std::to_string(e) + " " + std::to_string(ua));
  }
  bool fireHelpfulString(const char* t, KORV_HELPSTRING_INTENSITY i, unsigned ua, const char* c) override {
    return record("help " + s(t) + " " + std::to_string(i) + " " + std::to_string(ua) + " " + s(c));
  }
  bool fireEventReceived(KorvaneMediaType t) override { return record("mediatype " + std::to_string(t)); }
  bool fireEventReceived(long code, const char* t, unsigned ua) override {
    return record("status " + std::to_string(code) + " " + s(t) + " " + std::to_string(ua));
  }
  bool fireSpkrEventReceived(long l, long mn, long mx, unsigned ua) override {
    return record("spkr " + std::to_string(l) + " " + std::to_string(mn) + " " + std::to_string(mx) + " " +
                  std::to_string(ua));
  }
  bool fireMicEventReceived(long l, long mn, long mx, unsigned ua) override {
    return record("mic " + std::to_string(l) + " " + std::to_string(mn) + " " + std::to_string(mx) + " " +
                  std::to_string(ua));
  }
  bool fireRendezvousServiceListener(const char* ts, KORV_RENDEZVOUS_EVENT e, const char* d, const char* st,
                                     const char* in, unsigned ua, const char* u, const char* us) override {
    return record("rendezvous " + s(ts) + " " + std::to_string(e) + " " + s(d) + " " + s(st) + " " + s(in) + " " +
                  std::to_string(ua) + " " + s(u) + " " + s(us));
  }
  // The capabilities are read without a null check, so the registry has to pass an object even
  // when the presence carried no extension text. The state is written before the slot, the reverse
  // of the order in which the fire takes them.
  bool fireBuddyListListener(const char* u, KORV_PRESENCE_STATE st, unsigned ua, const char* note, const char* d,
                             const char* r, ClientCapabilitiesAndFeatures* f) override {
    return record("buddy " + s(u) + " " + std::to_string(st) + " " + std::to_string(ua) + " " + s(note) + " " + s(d) +
                  " " + s(r) + " voice=" + std::to_string(f->mVoiceSip) + " video=" + std::to_string(f->mVideoSip) +
                  " version=" + f->mClientVersion + " sha1=" + f->mAvatarSha1);
  }
  bool fireParticipantListener(const char* c, const char* u, KORV_AUDIO_MUC_EVENT e, KORV_AUDIO_MUC_EVENT m,
                               const char* d) override {
    return record("conference " + s(c) + " " + s(u) + " " + std::to_string(e) + " " + std::to_string(m) + " " + s(d));
  }
  bool fireInstantMessage(KORV_IM_TYPE t, const char* f, const char* m, const char* c, const char* ts) override {
    return record("im " + std::to_string(t) + " " + s(f) + " " + s(m) + " " + s(c) + " " + s(ts));
  }
  bool fireChatState(const char* f, KORV_PRESENCE_CHAT_STATE st) override {
    return record("chatstate " + s(f) + " " + std::to_string(st));
  }
  bool fireMucEvent(KORV_TEXT_MUC_EVENTS e, const char* room, KORV_TEXT_MUC_EVENTS a, KORV_TEXT_MUC_EVENTS r,
                    const char* f, const char* n, const char* reason, unsigned ua, const char* ts) override {
    return record("muc " + std::to_string(e) + " " + s(room) + " " + std::to_string(a) + " " + std::to_string(r) +
                  " " + s(f) + " " + s(n) + " " + s(reason) + " " + std::to_string(ua) + " " + s(ts));
  }
  bool fireFileTransferStatusEvent(KORV_FILETRANSFER_STATUS st, const char* fn, const char* j, const char* d,
                                   const char* id, unsigned ua) override {
    return record("file " + std::to_string(st) + " " + s(fn) + " " + s(j) + " " + s(d) + " " + s(id) + " " +
                  std::to_string(ua));
  }
  // The length comes from size alone, since a frame has no terminating NUL. The size is written a
  // second time as a number, so \"RGB\" with size 3 and local true gives \"frame RGB 3 1\".
  bool fireRenderFrameEventReceived(unsigned char* frame, int size, bool local) override {
    return record("frame " + std::string(reinterpret_cast<char*>(frame), static_cast<std::size_t>(size)) + " " +
                  std::to_string(size) + " " + std::to_string(local));
  }

  // Each contact adds its id and a comma, the last one too, so two contacts give \"ann@x,bob@x,\"
  // and an empty list would give an empty text between two spaces.
  bool fireRosterEvent(KORV_ROSTER_EVENT e, KorvaneXML::ContactList& contacts, const char* type, const char* code,
                       unsigned ua) override {
    std::string ids;
    for (const auto& contact : contacts) ids += contact.getJabberId() + ",";
    return record("roster " + std::to_string(e) + " " + ids + " " + s(type) + " " + s(code) + " " +
                  std::to_string(ua));
  }

 private:
  // The order matters: the call is stored first, then the hook runs, then the throw or the result
  // follows. A test that blocks or fires again inside the hook can already see the outer call as
  // recorded.
  bool record(std::string call) {
    {
      // The lock covers only the push. Held during mDuringCall it would deadlock as soon as the
      // hook caused a nested fire to this same recorder or called calls(), because std::mutex is
      // not recursive.
      std::lock_guard<std::mutex> guard(mMutex);
      mCalls.push_back(std::move(call));
    }
    if (mDuringCall) mDuringCall();
    if (mThrow) throw std::runtime_error("listener failure");
    return mResult;
  }

  mutable std::mutex mMutex;
  std::vector<std::string> mCalls;
};

// One fire operation and the listener kind that receives it.
struct FireCase {
  const char* name;
  // Attaches the recorder as this row's kind and follows the engine's convention: true means
  // failure, with the reason in the char buffer.
  std::function<bool(CKorvaneAPI&, Recorder&, char*)> add;
  std::function<bool(EventListeners&)> fire;
  // The exact text Recorder builds for the fire, so a swapped, dropped or altered argument shows
  // up as a different string.
  const char* expectedCall;
  // Some kinds are logged by their event type and others by the name of the fire method, so it
  // can't be derived from the row's name.
  const char* failName;  // the kind's name in "failed to fire "
};

// Not const because the callback takes a plain unsigned char pointer, and without a terminator, so
// a reader that ignored the size would run past the end.
unsigned char gFrame[] = {'R', 'G', 'B'};

// The list is built on first use and never freed, so it has no destructor to run at exit. The rows
// share it by non-const reference, as the fire requires; a listener that changed it would change
// the input of later tests. Bob has an empty third argument, which shows that the recorded id does
// not depend on it.
KorvaneXML::ContactList& twoContacts() {
  static KorvaneXML::ContactList* list = [] {
    auto* l = new KorvaneXML::ContactList;
    l->push_back(KorvaneXML::Contact(nullptr, "1", "sip:ann@x", "ann@x"));
    l->push_back(KorvaneXML::Contact(nullptr, "2", "", "bob@x"));
    return l;
  }();
  return *list;
}

// The lambdas capture nothing and the texts are literals, so a row can be run against a fresh
// engine in each test. Several fires share the name fireEventReceived and the argument types pick
// the overload, which is why the slot numbers are mostly written as unsigned literals. Audio level
// and instant message listeners each have two rows, since one registration serves two fires.
std::vector<FireCase> fireCases() {
  return {
      {"network", [](CKorvaneAPI& a, Recorder& r, char* e) { return a.addNetworkEventsListener(&r, e); },
       [](EventListeners& l) { return l.fireEventReceived(KORVNET_NAT_SYMMETRIC, "Symmetric NAT Type"); },
       "network 7 Symmetric NAT Type", "KORV_NETWORK_EVENT_TYPE"},
      {"media state", [](CKorvaneAPI& a, Recorder& r, char* e) { return a.addMediaStateEventListener(&r, e); },
       [](EventListeners& l) { return l.fireEventReceived(KORVME_ERROR, KORVMT_MEDIA_ENGINE, "kit failed"); },
       "media 2 7 kit failed", "KorvaneMediaEvent"},
      {"session state", [](CKorvaneAPI& a, Recorder& r, char* e) { return a.addSessionStateEventListener(&r, e); },
       [](EventListeners& l) { return l.fireEventReceived(KORVSS_CONNECTED, "call-1", "dlg-1", 2u, true); },
       "session 6 call-1 dlg-1 2", "KORV_SESSION_STATE"},
      {"client", [](CKorvaneAPI& a, Recorder& r, char* e) { return a.addClientEventListener(&r, e); },
       [](EventListeners& l) { return l.fireEventReceived(KORVCET_SIP_CLIENT_REGISTERED, 3u); }, "client 5 3",
       "KORV_CLIENT_EVENT_TYPE"},
      {"helpful string", [](CKorvaneAPI& a, Recorder& r, char* e) { return a.addHelpfulStringListener(&r, e); },
       [](EventListeners& l) { return l.fireEventReceived("Online", KORVHSI_NORMAL, 1u, nullptr); },
       "help Online 0 1 (null)", "KORV_HELPSTRING_INTENSITY"},
      {"speaker level", [](CKorvaneAPI& a, Recorder& r, char* e) { return a.addAudioIntensityListener(&r, e); },
       [](EventListeners& l) { return l.fireSpkrEventReceived(5, 0, 9, 0u); }, "spkr 5 0 9 0",
       "fireSpkrEventReceived"},
      {"microphone level", [](CKorvaneAPI& a, Recorder& r, char* e) { return a.addAudioIntensityListener(&r, e); },
       [](EventListeners& l) { return l.fireMicEventReceived(8, 0, 9, 4u); }, "mic 8 0 9 4", "fireMicEventReceived"},
      {"conference", [](CKorvaneAPI& a, Recorder& r, char* e) { return a.addConferenceListener(&r, e); },
       [](EventListeners& l) {
         return l.fireConferenceEventReceived("conf9", "bob", KORVAME_VOICE_ACTIVITY, KORVAME_DECAY_3, "v.example");
       },
       "conference conf9 bob 11 15 v.example", "KORV_AUDIO_MUC_EVENT"},
      {"group chat", [](CKorvaneAPI& a, Recorder& r, char* e) { return a.addMucListener(&r, e); },
       [](EventListeners& l) {
         // The null reason has to arrive as null and not as an empty text: the recorder writes it
         // as \"(null)\" between the nickname and the slot.
         return l.fireMucEvent(KORVTM_PRESENT, "room@muc", KORVTM_OWNER, KORVTM_MODERATOR, "room@muc/ann", "ann",
                               nullptr, 0u, "20261217T07:00:00");
       },
       "muc 0 room@muc 3 5 room@muc/ann ann (null) 0 20261217T07:00:00", "fireMucEvent"},
      {"file transfer", [](CKorvaneAPI& a, Recorder& r, char* e) { return a.addFileTransferStatusListener(&r, e); },
       [](EventListeners& l) {
         return l.fireFileTransferStatusEvent(KORVFT_BYTES_SENT, "a.txt", "bob@x", "4096", "ft1", 0u);
       },
       "file 8 a.txt bob@x 4096 ft1 0", "KORV_FILETRANSFER_STATUS"},
      {"instant message", [](CKorvaneAPI& a, Recorder& r, char* e) { return a.addInstantMessageListener(&r, e); },
       [](EventListeners& l) { return l.fireInstantMessage(KORVIM_CHAT, "bob@x/r", "hi", nullptr, nullptr); },
       "im 1 bob@x/r hi (null) (null)", "fireInstantMessage"},
      {"chat state", [](CKorvaneAPI& a, Recorder& r, char* e) { return a.addInstantMessageListener(&r, e); },
       [](EventListeners& l) { return l.fireChatState("bob@x/r", KORVCS_COMPOSING); }, "chatstate bob@x/r 1",
       "fireChatState"},
      {"rendezvous", [](CKorvaneAPI& a, Recorder& r, char* e) { return a.addRendezvousListener(&r, e); },
       [](EventListeners& l) {
         return l.fireEventReceived("ts", KORVRE_WENT_OFFLINE, "local.", "_sip._udp", "bob", 0, "bob", "Bob B");
       },
       "rendezvous ts 1 local. _sip._udp bob 0 bob Bob B", "KORV_RENDEZVOUS_EVENT"},
      {"video frame", [](CKorvaneAPI& a, Recorder& r, char* e) { return a.addRenderFrameEventsListener(&r, e); },
       [](EventListeners& l) { return l.fireRenderFrameEventReceived(gFrame, 3, true); }, "frame RGB 3 1",
       "fireRenderFrameEventReceived"},
      {"roster", [](CKorvaneAPI& a, Recorder& r, char* e) { return a.addRosterEventsListener(&r, e); },
       [](EventListeners& l) { return fireRosterEvent(l, KORV_ROSTER_ERROR, twoContacts(), "cancel", "404", 0u); },
       "roster 3 ann@x,bob@x, cancel 404 0", "KORV_ROSTER_EVENT"},
      {"presence", [](CKorvaneAPI& a, Recorder& r, char* e) { return a.addBuddyListListener(&r, e); },
       [](EventListeners& l) {
         // The arguments are regrouped on the way: slot 0 and KORVPS_AWAY arrive as \"3 0\", the
         // note moves ahead of the domain and resource, and the version, hash and extension words
         // end up in the capabilities object. The text \"node\" and the closing false are not part
         // of what the recorder writes.
         return l.fireEventReceived("bob", "x", "desk", 0, KORVPS_AWAY, "lunch", "ab12", "node", "5.0",
                                    "voice-sip video-sip", false);
       },
       "buddy bob 3 0 lunch x desk voice=1 video=1 version=5.0 sha1=ab12", "KORV_PRESENCE_STATE"},
  };
}

// The same event is fired without a listener, with one that returns false and with one that
// returns true. Both results are needed to show that the fire passes on the listener's answer
// instead of a constant.
TEST(EventListeners, EachFireReachesItsListenerWithItsArguments) {
  for (const FireCase& c : fireCases()) {
    SCOPED_TRACE(c.name);
    // A fresh engine for each row, because a kind accepts one listener and a second registration
    // of that kind would be refused.
    CKorvaneAPI api;
    Recorder recorder;
    EXPECT_FALSE(c.fire(*api.getEventListeners())) << "no listener: false";
    EXPECT_TRUE(recorder.calls().empty());

    char err[256] = "";
    ASSERT_FALSE(c.add(api, recorder, err)) << err;
    recorder.mResult = false;
    EXPECT_FALSE(c.fire(*api.getEventListeners())) << "the listener's own result";
    recorder.mResult = true;
    EXPECT_TRUE(c.fire(*api.getEventListeners()));
    // Two entries for three fires: the event fired before the registration is dropped, not kept
    // and delivered later.
    EXPECT_EQ(recorder.calls(), (std::vector<std::string>{c.expectedCall, c.expectedCall}));
  }
}

// The fires run on the engine's own threads, where an escaping exception would end the process.
// The registry has to catch it, log it under the kind's name and report true.
TEST(EventListeners, AThrowingListenerNeverReachesTheFiringThread) {
  for (const FireCase& c : fireCases()) {
    SCOPED_TRACE(c.name);
    TestLogFile log(base::kLogErr);
    CKorvaneAPI api;
    Recorder recorder;
    char err[256] = "";
    ASSERT_FALSE(c.add(api, recorder, err)) << err;
    recorder.mThrow = true;
    // Starts as false so that the true checked below can only have come from the fire.
    bool result = false;
    EXPECT_NO_THROW(result = c.fire(*api.getEventListeners()));
    EXPECT_TRUE(result);
    EXPECT_NE(log.contents().find(std::string("failed to fire ") + c.failName), std::string::npos) << log.contents();

    recorder.mThrow = false;
    recorder.mResult = false;
    EXPECT_FALSE(c.fire(*api.getEventListeners())) << "the next event is delivered normally";
    // The throwing call counts as well, because the recorder stores a call before it throws. This
    // shows that the listener was reached both times and stayed attached after its failure.
    EXPECT_EQ(recorder.calls().size(), 2u);
  }
}

// Shutdown differs from having no listener: the fire then answers true instead of false and leaves
// a line in the log, although the recorder is still registered.
TEST(EventListeners, AfterShutdownNothingIsCalled) {
  for (const FireCase& c : fireCases()) {
    SCOPED_TRACE(c.name);
    TestLogFile log(base::kLogErr);
    CKorvaneAPI api;
    Recorder recorder;
    char err[256] = "";
    ASSERT_FALSE(c.add(api, recorder, err)) << err;
    api.getEventListeners()->shutdown();
    // With false set here, the true expected next cannot be the listener's own answer.
    recorder.mResult = false;
    EXPECT_TRUE(c.fire(*api.getEventListeners()));
    EXPECT_TRUE(recorder.calls().empty());
    // The search text repeats the spelling of the logged message, so the two have to change
    // together.
    EXPECT_NE(log.contents().find("event listner is shutdown"), std::string::npos);
  }
}

// The flags come from a plain substring search, not from splitting the text into words:
// \"xvoice-sipx\" counts as voice. Null and empty inputs are equal here, both giving cleared flags
// and empty version and hash strings.
TEST(EventListeners, PresenceCapabilitiesComeFromTheExtensionText) {
  struct Case {
    const char* name;
    const char* extensions;
    const char* version;
    const char* sha1;
    const char* expected;
  };
  const Case cases[] = {
      {"both", "voice-sip video-sip", "5.0", "ab", "voice=1 video=1 version=5.0 sha1=ab"},
      {"video only", "pmuc-v1 video-sip", nullptr, nullptr, "voice=0 video=1 version= sha1="},
      {"voice inside a longer word", "xvoice-sipx", nullptr, nullptr, "voice=1 video=0 version= sha1="},
      {"null text", nullptr, nullptr, nullptr, "voice=0 video=0 version= sha1="},
      {"empty text", "", "", "", "voice=0 video=0 version= sha1="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CKorvaneAPI api;
    Recorder recorder;
    ASSERT_FALSE(api.addBuddyListListener(&recorder, nullptr));
    // The resource and the note are null in each row and reach the listener as null, hence the two
    // \"(null)\" in the expected text. KORVPS_ONLINE and the slot are both 1.
    api.getEventListeners()->fireEventReceived("ann", "x", nullptr, 1, KORVPS_ONLINE, nullptr, c.sha1, nullptr,
                                               c.version, c.extensions, false);
    ASSERT_EQ(recorder.calls().size(), 1u);
    EXPECT_EQ(recorder.calls()[0], std::string("buddy ann 1 1 (null) x (null) ") + c.expected);
  }
}

// A null listener and a second listener are both refused, each with its own reason. The refusal
// must leave the first listener in place, which the fire below proves by reaching only that one.
TEST(EventListeners, OneListenerPerKind) {
  TestLogFile log(base::kLogErr);
  CKorvaneAPI api;
  Recorder first, second;
  char err[256] = "";
  EXPECT_TRUE(api.addClientEventListener(nullptr, err));
  EXPECT_STREQ(err, "NULL pointer arg");
  ASSERT_FALSE(api.addClientEventListener(&first, err));
  EXPECT_TRUE(api.addClientEventListener(&second, err));
  EXPECT_STREQ(err, "listener already attached");
  EXPECT_NE(log.contents().find("listener already attached"), std::string::npos);
  api.getEventListeners()->fireEventReceived(KORVCET_SIP_CLIENT_REGISTERING, 0u);
  EXPECT_EQ(first.calls().size(), 1u);
  EXPECT_TRUE(second.calls().empty());

  // The three kinds nothing fires can still be registered, once.
  EXPECT_FALSE(api.addSessionMediaTypeListener(&first, err));
  EXPECT_FALSE(api.addSessionStatusCodeListener(&first, err));
  EXPECT_FALSE(api.addW3ProxyAuthListener(&first, err));
  EXPECT_TRUE(api.addW3ProxyAuthListener(&second, err));
  EXPECT_STREQ(err, "listener already attached");
  EXPECT_TRUE(api.addSessionMediaTypeListener(nullptr, nullptr)) << "a null error buffer is fine";
}

// Uses one kind that is fired and one that is not. For the latter, the only evidence that its slot
// was emptied is that a new registration succeeds, since an occupied slot refuses it.
TEST(EventListeners, RemoveAllListenersEmptiesEverySlot) {
  CKorvaneAPI api;
  Recorder recorder, replacement;
  ASSERT_FALSE(api.addHelpfulStringListener(&recorder, nullptr));
  ASSERT_FALSE(api.addW3ProxyAuthListener(&recorder, nullptr));
  api.removeAllListeners();
  // False is the answer for a missing listener. A registry that had been shut down would answer
  // true, so this also shows that removal leaves it usable.
  EXPECT_FALSE(api.getEventListeners()->fireEventReceived("Ready", KORVHSI_NORMAL, 0u, nullptr));
  EXPECT_TRUE(recorder.calls().empty());
  ASSERT_FALSE(api.addHelpfulStringListener(&replacement, nullptr));
  ASSERT_FALSE(api.addW3ProxyAuthListener(&replacement, nullptr));
  EXPECT_TRUE(api.getEventListeners()->fireEventReceived("Ready", KORVHSI_NORMAL, 0u, nullptr));
  EXPECT_EQ(replacement.calls().size(), 1u);
}

// Polls cond until it holds or the deadline passes.
template <typename F>
bool eventually(F cond) {
  // The steady clock isn't moved by changes of the system time. The condition is tested before the
  // deadline in each round, so it is evaluated at least once and a late success still counts.
  const auto end = std::chrono::steady_clock::now() + kDeadline;
  while (!cond()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A gate a listener waits at until the test opens it; every wait has a deadline.
class Gate {
 public:
  // The arrival is announced under the lock, and the waiting test goes on once wait_for releases
  // it. If nobody opens the gate, the listener returns at the deadline, so a failed test can still
  // finish its firing thread. Once open, the gate stays open and later arrivals pass straight
  // through.
  void arriveAndWait() {
    std::unique_lock<std::mutex> lock(mMutex);
    mArrived = true;
    mChanged.notify_all();
    mChanged.wait_for(lock, kDeadline, [this] { return mOpen; });
  }
  // Waits on the flag and not just on the notification, so an arrival that happened before this
  // call is not missed.
  bool waitForArrival() {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, kDeadline, [this] { return mArrived; });
  }
  void open() {
    std::lock_guard<std::mutex> guard(mMutex);
    mOpen = true;
    mChanged.notify_all();
  }

 private:
  std::mutex mMutex;
  std::condition_variable mChanged;
  bool mArrived = false;
  bool mOpen = false;
};

// Deliveries share the registry while a registration needs it alone. One delivery is held at the
// gate; a second must complete beside it, and a registration must not complete until the gate
// opens.
TEST(EventListeners, EventsFlowInParallelWhileRegistrationWaits) {
  CKorvaneAPI api;
  EventListeners& registry = *api.getEventListeners();
  // The recorders and the gate are declared before the futures on purpose. A future from
  // std::async waits for its task when destroyed, and locals are destroyed in reverse order, so
  // even an early return from a failed ASSERT leaves these objects alive until the tasks end.
  Recorder blocked, other, late;
  Gate gate;
  blocked.mDuringCall = [&] { gate.arriveAndWait(); };
  ASSERT_FALSE(api.addSessionStateEventListener(&blocked, nullptr));
  ASSERT_FALSE(api.addHelpfulStringListener(&other, nullptr));

  auto firing = std::async(std::launch::async,
                           [&] { return registry.fireEventReceived(KORVSS_INCOMING_CALL, "c", "d", 0u, true); });
  // From here on a delivery is certainly in progress. Without this wait the steps below might run
  // before the first fire had started and would show nothing.
  ASSERT_TRUE(gate.waitForArrival());

  // Another event on another thread is delivered while the first one is held.
  auto parallel = std::async(std::launch::async,
                             [&] { return registry.fireEventReceived("Ringing", KORVHSI_NORMAL, 0u, nullptr); });
  ASSERT_EQ(parallel.wait_for(kDeadline), std::future_status::ready);
  EXPECT_TRUE(parallel.get());

  // Registration waits until no event is being delivered.
  auto adding = std::async(std::launch::async, [&] { return api.addClientEventListener(&late, nullptr); });
  // The new thread may not have reached the lock yet, so the test polls until a change is reported
  // as waiting. Checking the future straight away would also find it unfinished if the thread had
  // simply not run. The function is called without an object, so its answer isn't tied to this
  // registry.
  EXPECT_TRUE(eventually(&EventListeners::changeWaiting)) << "the registration went through or never started";
  EXPECT_EQ(adding.wait_for(0ms), std::future_status::timeout);
  gate.open();
  ASSERT_EQ(firing.wait_for(kDeadline), std::future_status::ready);
  ASSERT_EQ(adding.wait_for(kDeadline), std::future_status::ready);
  EXPECT_FALSE(adding.get());
  EXPECT_TRUE(firing.get());
}

// The dangerous order is forced: the outer fire is held, the registration starts to wait, and only
// then does the listener fire again. If a waiting writer held back the nested fire, each would
// wait for the other, because the outer delivery can't end before the nested one.
TEST(EventListeners, ANestedFireGoesThroughWhileAWriterWaits) {
  // A listener that fires again (a roster replay) while registration waits for
  // the write lock must not deadlock against the waiting writer.
  CKorvaneAPI api;
  EventListeners& registry = *api.getEventListeners();
  Recorder outer, nested, late;
  Gate gate;
  outer.mDuringCall = [&] {
    gate.arriveAndWait();
    registry.fireChatState("replayed", KORVCS_ACTIVE);
  };
  ASSERT_FALSE(api.addClientEventListener(&outer, nullptr));
  ASSERT_FALSE(api.addInstantMessageListener(&nested, nullptr));

  // The promise is shared with the thread, so it lives until set_value has returned even if the
  // test is left first. Its future, unlike one from std::async, doesn't block when destroyed, so a
  // stuck fire can be reported.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> firing = done->get_future();
  std::thread([&registry, done] {
    registry.fireEventReceived(KORVCET_XMPP_CLIENT_REGISTERED, 0u);
    done->set_value();
  }).detach();
  ASSERT_TRUE(gate.waitForArrival());
  auto adding = std::async(std::launch::async, [&] { return api.addHelpfulStringListener(&late, nullptr); });
  EXPECT_TRUE(eventually(&EventListeners::changeWaiting)) << "the writer waits";
  EXPECT_EQ(adding.wait_for(0ms), std::future_status::timeout);
  gate.open();
  if (firing.wait_for(kDeadline) != std::future_status::ready) {
    // Ends the process without running the destructors of this test's objects. A normal return
    // would wait for the registration future and destroy what the stuck thread is still using.
    ADD_FAILURE() << "deadlocked";
    std::quick_exit(1);
  }
  ASSERT_EQ(adding.wait_for(kDeadline), std::future_status::ready);
  EXPECT_FALSE(adding.get());
  EXPECT_EQ(nested.calls(), std::vector<std::string>{"chatstate replayed 0"});
}

// A registration from inside a callback would wait for a delivery that its own thread has to
// finish. It must come back at once with true and a reason, while the fire from the same place
// goes through.
TEST(EventListeners, AListenerReenteringTheRegistryIsRefusedNotDeadlocked) {
  TestLogFile log(base::kLogErr);
  CKorvaneAPI api;
  Recorder recorder, other;
  char innerErr[256] = "";
  // Written on the firing thread and read here after the future is ready. The promise orders the
  // two accesses, so neither this flag nor the error buffer needs a lock.
  bool innerResult = false;
  recorder.mDuringCall = [&] {
    innerResult = api.addHelpfulStringListener(&other, innerErr);
    // Firing again from inside a listener is fine: the read lock is re-entrant.
    api.getEventListeners()->fireChatState("nested", KORVCS_ACTIVE);
  };
  ASSERT_FALSE(api.addClientEventListener(&recorder, nullptr));
  ASSERT_FALSE(api.addInstantMessageListener(&other, nullptr));
  // A detached thread: if it deadlocks, the test fails instead of hanging.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> firing = done->get_future();
  std::thread([&api, done] {
    api.getEventListeners()->fireEventReceived(KORVCET_SIP_CLIENT_REGISTERED, 0u);
    done->set_value();
  }).detach();
  if (firing.wait_for(kDeadline) != std::future_status::ready) {
    ADD_FAILURE() << "deadlocked";
    std::quick_exit(1);  // the stuck thread still uses this test's objects
  }
  EXPECT_TRUE(innerResult);
  EXPECT_STRNE(innerErr, "");
  EXPECT_EQ(other.calls(), std::vector<std::string>{"chatstate nested 0"});
  // The refused attempt must not have filled the slot: had it done so, this call would fail as
  // already attached.
  EXPECT_FALSE(api.addHelpfulStringListener(&other, nullptr)) << "outside an event registration works again";
}

// No listener is attached, yet at debug level the fires still leave their line. Missing texts are
// logged as \"null\", without the brackets the recorder uses, and KORVSS_TERMINATED appears as 7.
TEST(EventListeners, FireLogsNameTheEventAndSayNullForMissingTexts) {
  TestLogFile log(base::kLogDebug);
  CKorvaneAPI api;
  api.getEventListeners()->fireEventReceived(KORVSS_TERMINATED, nullptr, nullptr, 1u, true);
  api.getEventListeners()->fireInstantMessage(KORVIM_CHAT, "bob@x", "secret body text", nullptr, nullptr);
  const std::string text = log.contents();
  EXPECT_NE(text.find("[called] fired: KORV_SESSION_STATE: 7 call_id: null user_agent: 1"), std::string::npos)
      << text;
  EXPECT_EQ(text.find("secret body text"), std::string::npos) << "message bodies stay out of the log";
}

}  // namespace
}  // namespace korvane
