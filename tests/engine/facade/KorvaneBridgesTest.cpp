// The facade's listener bridges on a real engine object: every engine event,
// fired through the engine's listener registry (or handed to the two bridges
// the engine gets per call), reaches its notification with exactly the right
// user-info dictionary; observers run on the firing thread, and a call into
// the engine from inside one is refused while handing the work over works.
#include "engine/facade/KorvaneBridges.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "engine/api/KorvaneAPI.h"
#include "engine/facade/Korvane.h"
#include "engine/facade/KorvaneEngine.h"
#include "engine/facade/KorvaneNotifications.h"

namespace korvane {
namespace {

using namespace std::chrono_literals;
using Contact = KorvaneXML::Contact;
using Profile = KorvaneXML::Contact::Profile;

// Upper bound for the timed waits below. They end as soon as their condition holds, so it costs
// time just when something is stuck.
constexpr auto kDeadline = 10s;

// Everything posted by one facade, in order, with the posting thread.
class Recorder {
 public:
  // The empty name lets notifications of any name through, and the facade's address limits them to
  // those of this facade. The callback runs on whichever thread posts, hence the lock.
  explicit Recorder(const Korvane& facade)
      : mId(Korvane::notificationCenter().addObserver("", &facade, [this](const Notification& n) {
          std::lock_guard lock(mMutex);
          mSeen.push_back({n.name, n.userInfo, std::this_thread::get_id()});
        })) {}
  // The callback holds a pointer to this object, so the observer has to go before the members it
  // writes to are destroyed.
  ~Recorder() { Korvane::notificationCenter().removeObserver(mId); }

  struct Seen {
    std::string name;
    Value userInfo;
    std::thread::id thread;
  };
  // Hands over what was seen so far and leaves an empty list, so the next call returns just what
  // arrived in between.
  std::vector<Seen> take() {
    std::lock_guard lock(mMutex);
    return std::exchange(mSeen, {});
  }

 private:
  std::mutex mMutex;
  std::vector<Seen> mSeen;
  // Declared last on purpose of order: members are set up in the order of declaration, so the
  // mutex and the list already exist when the constructor registers the callback that uses them.
  NotificationCenter::ObserverId mId;
};

// Gives each test a real engine owned by a facade, plus two ways to fire events: the engine's own
// registry and a separate set of bridges called directly.
class KorvaneBridgesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto engine = makeKorvaneEngine("Velto5", 7, "ref", "5.0.1");
    // A failed ASSERT in SetUp makes the framework skip the test body, so the tests can use the
    // pointers below without checking them again.
    ASSERT_TRUE(engine);
    // The engine is moved into the facade on the next line, so the API pointer has to be fetched
    // before that.
    api = engine->api();
    facade = std::make_unique<Korvane>(std::move(engine));
    ASSERT_TRUE(facade->hasEngine());
    registry = api->getEventListeners();
    // Bridges of the kinds nothing in the engine's registry fires, and the
    // two the engine gets per call: called directly, posting for the facade.
    handedBridges.setFacade(facade.get());
  }
  // Ends the facade while the fixture's members still exist, so the quiet listener and the handed
  // bridges are there for as long as the facade may use them.
  void TearDown() override { facade.reset(); }

  // Registered in the engine by a test; outlives the engine.
  struct QuietNetworkListener : KorvaneNetworkEventsListener {
    // Does nothing with the event. The listener exists so that a test can change the registry by
    // adding it.
    bool fireEventReceived(KORV_NETWORK_EVENT_TYPE, const char*) override { return true; }
  } quietListener;
  // This pointer and the registry below are borrowed from the engine inside the facade. Neither is
  // to be used after TearDown has reset the facade.
  CKorvaneAPI* api = nullptr;
  EventListeners* registry = nullptr;
  std::unique_ptr<Korvane> facade;
  // The tests fire just its network event, session media type, session status code and profile
  // bridges; the other events go through the registry.
  KorvaneBridges handedBridges;
};

// Builds a roster entry whose SIP address is the JID with "sip:" in front and whose subscription
// state is fixed at 3. contactDict expects exactly these values, so the two functions have to
// change together.
Contact contact(const char* jid, const char* nick, std::vector<std::string> groups, bool shown) {
  Contact::GroupList list;
  for (auto& g : groups) list.push_back(g);
  Contact c(nullptr, jid, std::string("sip:") + jid, jid, KV_SubscriptionState(3), nick, list);
  // Decides whether the contact appears in the roster notification at all, as the hidden one in
  // the roster case shows.
  c.displayInRoster = shown;
  return c;
}

// The dictionary expected for a contact made by contact() with the same arguments. displayInRoster
// is fixed at true because hidden contacts are left out of the list and so never need a
// dictionary.
Value contactDict(const char* jid, const char* nick, Value::List groups) {
  return Value::Dict{{"jabber_id", jid},
                     {"sip_uri", std::string("sip:") + jid},
                     {"subscription_state", 3},
                     {"displayInRoster", true},
                     {"nick_name", nick},
                     {"groups", std::move(groups)}};
}

// Each row fires one event and names the one notification it must cause, or none. The dictionaries
// are compared whole, so an extra key fails as surely as a missing one.
TEST_F(KorvaneBridgesTest, EveryEventReachesItsNotificationWithItsKeys) {
  // The rows use it both ways: a text whose key is always sent becomes "", as with "string" and
  // "callId", while an optional one such as "callID" of the session state loses its key.
  const std::string badUtf8 = "caf\xc3";  // cut inside a two-byte sequence
  Profile ann;
  ann.name.first_name = "Ann";
  Profile shadow;
  // The two profiles differ, so mixing them up under the "profile" and "shadowProfile" keys would
  // show. Their expected contents come from dictionaryFromProfile itself, so this test checks
  // which profile goes where, not how a profile is converted.
  shadow.name.nick_name = "annie";
  // The preview row passes a size of 3 for this five-byte buffer and expects bytes 1, 2, 3, which
  // shows that the given size decides how much is taken.
  unsigned char frame[] = {1, 2, 3, 4, 5};

  struct Case {
    const char* name;
    // Captures the locals above by reference and runs later, in the loop, so it must not outlive
    // this test.
    std::function<void()> fire;
    // The one notification expected, or none.
    std::optional<std::pair<const char*, Value>> expected;
  };
  // r sends an event through the engine's registry to the bridges the facade has there; h calls a
  // bridge directly.
  EventListeners& r = *registry;
  KorvaneBridges& h = handedBridges;
  // Missing texts are not treated alike, and the rows pin down which way each key goes. A network
  // event without text keeps "description" as "", while a media state without text has no
  // "message" key. A file transfer without a file name is cut down to its status, even though the
  // other texts were given. A video frame of 0 by 0 loses its width and height keys but keeps its
  // bytes.
  const Case cases[] = {
      {"network event", [&] { h.networkEvents.fireEventReceived(KORVNET_NAT_SYMMETRIC, "symmetric NAT"); },
       {{KorvaneNetworkEventNotification, Value::Dict{{"event", 7}, {"description", "symmetric NAT"}}}}},
      {"network event without text", [&] { h.networkEvents.fireEventReceived(KORVNET_NAT_OPEN, nullptr); },
       {{KorvaneNetworkEventNotification, Value::Dict{{"event", 1}, {"description", ""}}}}},
      {"media state", [&] { r.fireEventReceived(KORVME_ERROR, KORVMT_AUDIO_INPUT, "no microphone"); },
       {{KorvaneMediaStateEventNotification, Value::Dict{{"event", 2}, {"type", 3}, {"message", "no microphone"}}}}},
      {"media state without text", [&] { r.fireEventReceived(KORVME_DEVICES_READY, KORVMT_AUDIO_DEVICE, nullptr); },
       {{KorvaneMediaStateEventNotification, Value::Dict{{"event", 4}, {"type", 4}}}}},
      {"session state", [&] { r.fireEventReceived(KORVSS_CONNECTED, "call-1", "dlg-1", 2, false); },
       {{KorvaneSessionStateNotification,
         Value::Dict{{"event", 6}, {"userAgentId", 2}, {"callID", "call-1"}, {"dialogID", "dlg-1"}}}}},
      {"session state without ids", [&] { r.fireEventReceived(KORVSS_TERMINATED, nullptr, nullptr, 0, false); },
       {{KorvaneSessionStateNotification, Value::Dict{{"event", 7}, {"userAgentId", 0}}}}},
      {"client event", [&] { r.fireEventReceived(KORVCET_SIP_CLIENT_REGISTERED, 1u); },
       {{KorvaneClientEventNotification, Value::Dict{{"event", 5}, {"userAgentId", 1}}}}},
      {"helpful string", [&] { r.fireEventReceived("Hanging up ...", KORVHSI_NORMAL, 0u, "call-2"); },
       {{KorvaneHelpfulStringNotification,
         Value::Dict{{"intensity", 0}, {"string", "Hanging up ..."}, {"userAgentId", 0}, {"callId", "call-2"}}}}},
      {"helpful string without call", [&] { r.fireEventReceived("Registering ...", KORVHSI_NORMAL, 3u, nullptr); },
       {{KorvaneHelpfulStringNotification,
         Value::Dict{{"intensity", 0}, {"string", "Registering ..."}, {"userAgentId", 3}, {"callId", ""}}}}},
      {"session media type", [&] { h.sessionMediaType.fireEventReceived(KORVMT_AUDIO_OUTPUT); },
       {{KorvaneSessionMediaTypeNotification, Value::Dict{{"type", 2}}}}},
      {"session status code", [&] { h.sessionStatusCode.fireEventReceived(486, "Busy Here", 1); },
       {{KorvaneSessionStatusCodeNotification, Value::Dict{{"code", 486}, {"text", "Busy Here"}, {"userAgentId", 1}}}}},
      {"speaker level", [&] { r.fireSpkrEventReceived(4, 0, 9, 0); },
       {{KorvaneAudioDeviceIntensityNotification,
         Value::Dict{{"level", 4}, {"minLevel", 0}, {"maxLevel", 9}, {"device", 0}, {"userAgent", 0}}}}},
      {"microphone level", [&] { r.fireMicEventReceived(7, 0, 9, 1); },
       {{KorvaneAudioDeviceIntensityNotification,
         Value::Dict{{"level", 7}, {"minLevel", 0}, {"maxLevel", 9}, {"device", 1}, {"userAgent", 1}}}}},
      {"rendezvous",
       [&] { r.fireEventReceived("12:00", KORVRE_CAME_ONLINE, "local.", "_presence._tcp", "ann@host", 0, "ann", "Ann"); },
       {{KorvaneRendezvousEventNotification, Value::Dict{{"event", 0},
                                                         {"userAgentId", 0},
                                                         {"timestamp", "12:00"},
                                                         {"domain", "local."},
                                                         {"serviceType", "_presence._tcp"},
                                                         {"instanceName", "ann@host"},
                                                         {"username", "ann"},
                                                         {"usernameString", "Ann"}}}}},
      {"rendezvous with empty and missing texts",
       [&] { r.fireEventReceived(nullptr, KORVRE_WENT_OFFLINE, "", nullptr, "ann@host", 0, "", nullptr); },
       {{KorvaneRendezvousEventNotification,
         Value::Dict{{"event", 1}, {"userAgentId", 0}, {"instanceName", "ann@host"}}}}},
      {"presence with capabilities",
       [&] {
         // The user id is put together as "ann" + "@" + "velto.test", and the two words in the
         // capabilities text set the voice and video flags. The "node" text and the last argument
         // do not show up in the dictionary.
         r.fireEventReceived("ann", "velto.test", "home", 0, KORVPS_AWAY, "lunch", "ab12", "node", "5.0",
                             "voice-sip video-sip", false);
       },
       {{KorvaneBuddyListNotification, Value::Dict{{"state", 3},
                                                   {"userAgentId", 0},
                                                   {"userId", "ann@velto.test"},
                                                   {"statusNote", "lunch"},
                                                   {"resourceId", "home"},
                                                   {"sipVoiceSupport", true},
                                                   {"sipVideoSupport", true},
                                                   {"clientVersion", "5.0"},
                                                   {"avatarSha1Hash", "ab12"}}}}},
      {"presence without note or resource",
       [&] {
         // With these texts null, the note and the resource lose their keys, the version and the
         // avatar hash stay as empty strings, and both support flags are false.
         r.fireEventReceived("bob", "velto.test", nullptr, 1, KORVPS_OFFLINE, nullptr, nullptr, nullptr, nullptr,
                             nullptr, false);
       },
       {{KorvaneBuddyListNotification, Value::Dict{{"state", 0},
                                                   {"userAgentId", 1},
                                                   {"userId", "bob@velto.test"},
                                                   {"sipVoiceSupport", false},
                                                   {"sipVideoSupport", false},
                                                   {"clientVersion", ""},
                                                   {"avatarSha1Hash", ""}}}}},
      {"conference participant",
       [&] { r.fireConferenceEventReceived("room-9", "ann", KORVAME_JOINED, KORVAME_STREAM_DUPLEX, "velto.test"); },
       {{KorvaneConferenceNotification, Value::Dict{{"event", 6},
                                                    {"streamModeOrDecay", 9},
                                                    {"userId", "ann@velto.test"},
                                                    {"conferenceID", "room-9"}}}}},
      {"conference without room or domain",
       [&] { r.fireConferenceEventReceived(nullptr, "ann", KORVAME_LEFT, KORVAME_DECAY_2, nullptr); },
       {{KorvaneConferenceNotification, Value::Dict{{"event", 7}, {"streamModeOrDecay", 14}, {"userId", "ann@"}}}}},
      {"message",
       [&] { r.fireInstantMessage(KORVIM_GROUPCHAT, "ann@velto.test", "hello", "room@muc.velto.test", "20240101"); },
       {{KorvaneInstantMessageNotification, Value::Dict{{"type", 3},
                                                        {"message", "hello"},
                                                        {"timestamp", "20240101"},
                                                        {"userId", "ann@velto.test"},
                                                        {"chatId", "room@muc.velto.test"}}}}},
      {"message with texts missing", [&] { r.fireInstantMessage(KORVIM_ERROR, nullptr, nullptr, nullptr, nullptr); },
       {{KorvaneInstantMessageNotification, Value::Dict{{"type", 0}}}}},
      {"chat state", [&] { r.fireChatState("ann@velto.test", KORVCS_COMPOSING); },
       {{KorvaneChatStateNotification, Value::Dict{{"state", 1}, {"userId", "ann@velto.test"}}}}},
      {"group-chat event",
       [&] {
         // The user agent number, the 0 after "110", is not passed on: the expected dictionary has
         // no key for it.
         r.fireMucEvent(KORVTM_PRESENT, "room@muc", KORVTM_OWNER, KORVTM_MODERATOR, "room@muc/ann", "ann", "110", 0,
                        "t1");
       },
       {{KorvaneMultiUserChatNotification, Value::Dict{{"mucEvent", 0},
                                                       {"affiliation", 3},
                                                       {"role", 5},
                                                       {"userId", "room@muc/ann"},
                                                       {"mucId", "room@muc"},
                                                       {"nickname", "ann"},
                                                       {"statusCodeOrReason", "110"},
                                                       {"timestamp", "t1"}}}}},
      {"group-chat event with texts missing",
       [&] {
         // All five texts are null and lose their keys, which leaves the three numbers. The user
         // agent 2 is not reported here either.
         r.fireMucEvent(KORVTM_ERROR, nullptr, KORVTM_NOT_OWNER, KORVTM_OTHER_ROLE, nullptr, nullptr, nullptr, 2,
                        nullptr);
       },
       {{KorvaneMultiUserChatNotification, Value::Dict{{"mucEvent", 8}, {"affiliation", 4}, {"role", 7}}}}},
      {"file transfer",
       [&] { r.fireFileTransferStatusEvent(KORVFT_OFFER_RECEIVED, "a.txt", "ann@velto.test", "notes", "00ff", 12); },
       {{KorvaneFileTransferNotification, Value::Dict{{"status", 1},
                                                      {"filename", "a.txt"},
                                                      {"jid", "ann@velto.test"},
                                                      {"desc", "notes"},
                                                      {"tid", "00ff"}}}}},
      {"file offer from a roster contact",
       [&] {
         // The size of 10 to the power of 15 does not fit into 32 bits, so narrowing it on the way
         // would change the value. In the stranger's offer below a size of -1 stands for unknown
         // and gives no "size" key, while its empty description is kept.
         r.fireFileTransferOfferReceived("a.txt", "ann@velto.test/desk", "notes", "00ff", 0, true,
                                         int64_t{1000000000000000});
       },
       {{KorvaneFileTransferNotification, Value::Dict{{"status", 1},
                                                      {"filename", "a.txt"},
                                                      {"jid", "ann@velto.test/desk"},
                                                      {"desc", "notes"},
                                                      {"tid", "00ff"},
                                                      {"fromContact", true},
                                                      {"size", int64_t{1000000000000000}}}}}},
      {"file offer from a stranger",
       [&] { r.fireFileTransferOfferReceived("b.txt", "eve@else.test/x", "", "0e", 0, false, -1); },
       {{KorvaneFileTransferNotification, Value::Dict{{"status", 1},
                                                      {"filename", "b.txt"},
                                                      {"jid", "eve@else.test/x"},
                                                      {"desc", ""},
                                                      {"tid", "0e"},
                                                      {"fromContact", false}}}}},
      {"file transfer without file name",
       [&] { r.fireFileTransferStatusEvent(KORVFT_COMPLETE, nullptr, "ann@velto.test", "notes", "00ff", 0); },
       {{KorvaneFileTransferNotification, Value::Dict{{"status", 11}}}}},
      {"roster with a hidden contact",
       [&] {
         // Three contacts go in and two come out, in their old order: the gateway is hidden and
         // dropped.
         KorvaneXML::ContactList list;
         list.push_back(contact("ann@velto.test", "Ann", {"Friends", "Work"}, true));
         list.push_back(contact("gw@velto.test", "Gateway", {}, false));
         // A nickname that is not valid UTF-8 becomes an empty string; the contact itself stays in
         // the list.
         list.push_back(contact("bob@velto.test", badUtf8.c_str(), {}, true));
         // The two null arguments are the error type and code, and their keys are left out.
         fireRosterEvent(r, KORV_ROSTER_RECEIVED, list, nullptr, nullptr, 0);
       },
       {{KorvaneRosterNotification,
         Value::Dict{{"event", 0},
                     {"userAgentId", 0},
                     {"contactList", Value::List{contactDict("ann@velto.test", "Ann", {"Friends", "Work"}),
                                                 contactDict("bob@velto.test", "", {})}}}}}},
      {"roster error with an empty list",
       [&] {
         // An empty roster still sends "contactList", as an empty list, so observers find the key
         // in both cases.
         KorvaneXML::ContactList list;
         fireRosterEvent(r, KORV_ROSTER_ERROR, list, "cancel", "503", 1);
       },
       {{KorvaneRosterNotification, Value::Dict{{"event", 3},
                                                {"userAgentId", 1},
                                                {"errorType", "cancel"},
                                                {"errorCode", "503"},
                                                {"contactList", Value::List{}}}}}},
      {"profile", [&] { h.profilePair.profileReceived(false, "", Contact::ProfilePair(&ann, nullptr)); },
       {{KorvaneProfilePairNotification, Value::Dict{{"profile", dictionaryFromProfile(ann)}}}}},
      {"profile and shadow profile",
       [&] { h.profilePair.profileReceived(false, "", Contact::ProfilePair(&ann, &shadow)); },
       {{KorvaneProfilePairNotification, Value::Dict{{"profile", dictionaryFromProfile(ann)},
                                                     {"shadowProfile", dictionaryFromProfile(shadow)}}}}},
      {"profile request failed",
       [&] { h.profilePair.profileReceived(true, "item-not-found", Contact::ProfilePair(nullptr, nullptr)); },
       {{KorvaneProfilePairNotification, Value::Dict{{"error", "item-not-found"}}}}},
      {"profile answer without either profile",
       [&] { h.profilePair.profileReceived(false, "", Contact::ProfilePair(nullptr, nullptr)); }, std::nullopt},
      {"video frame", [&] { r.fireRenderFrameEventReceived(frame, 5, 160, 120, 0, false); },
       {{KorvaneRenderFrameNotification,
         Value::Dict{{"kKVFrame", Value::Bytes{1, 2, 3, 4, 5}},
                     {"kKVSize", 5},
                     {"kKVLocal", false},
                     {"kKVWidth", 160},
                     {"kKVHeight", 120}}}}},
      {"video frame without a size", [&] { r.fireRenderFrameEventReceived(frame, 5, 0, 0, 0, false); },
       {{KorvaneRenderFrameNotification,
         Value::Dict{{"kKVFrame", Value::Bytes{1, 2, 3, 4, 5}}, {"kKVSize", 5}, {"kKVLocal", false}}}}},
      {"local preview frame", [&] { r.fireRenderFrameEventReceived(frame, 3, true); },
       {{KorvaneRenderFrameNotification,
         Value::Dict{{"kKVFrame", Value::Bytes{1, 2, 3}}, {"kKVSize", 3}, {"kKVLocal", true}}}}},
      {"malformed texts", [&] { r.fireEventReceived(badUtf8.c_str(), KORVHSI_NORMAL, 0u, badUtf8.c_str()); },
       {{KorvaneHelpfulStringNotification,
         Value::Dict{{"intensity", 0}, {"string", ""}, {"userAgentId", 0}, {"callId", ""}}}}},
      {"malformed optional text", [&] { r.fireEventReceived(KORVSS_CONNECTED, badUtf8.c_str(), "d", 0, false); },
       {{KorvaneSessionStateNotification, Value::Dict{{"event", 6}, {"userAgentId", 0}, {"dialogID", "d"}}}}},
  };

  // Made after the table and destroyed at the end of the test body, so it is gone before TearDown
  // resets the facade it watches.
  Recorder recorder(*facade);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.fire();
    // No waiting is needed, because the notification is posted on this thread before fire()
    // returns. Taking the list also clears it for the next row.
    auto seen = recorder.take();
    // The one row of this kind is a profile answer with neither an error nor a profile, which must
    // post nothing.
    if (!c.expected) {
      EXPECT_TRUE(seen.empty());
      continue;
    }
    // ASSERT rather than EXPECT, since seen[0] below must exist. It also catches an event that is
    // posted twice.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].name, c.expected->first);
    EXPECT_EQ(seen[0].userInfo, c.expected->second)
        << seen[0].userInfo.describe() << "\nexpected " << c.expected->second.describe();
  }
}

// The engine thread that fires runs the observers, before it goes on.
TEST_F(KorvaneBridgesTest, ObserversRunOnTheFiringThreadBeforeItGoesOn) {
  // A plain variable is enough here and for the flags beside it that are not atomic: the test
  // thread reads them after join(), which makes the engine thread's writes visible.
  std::thread::id observerThread;
  std::atomic<bool> observed{false};
  bool insideSeen = false;
  const auto id = Korvane::notificationCenter().addObserver(KorvaneClientEventNotification, facade.get(),
                                                            [&](const Notification&) {
                                                              observerThread = std::this_thread::get_id();
                                                              // Asked from within the observer, where it must be
                                                              // true. The test asks again at the end on its own
                                                              // thread and expects false.
                                                              insideSeen = Korvane::insideNotification();
                                                              observed = true;
                                                            });
  std::thread::id firingThread;
  bool observedBeforeFireReturned = false;
  std::thread engineThread([&] {
    firingThread = std::this_thread::get_id();
    registry->fireEventReceived(KORVCET_SIP_CLIENT_REGISTERED, 0u);
    // Read on the firing thread straight after the call. Had the delivery been queued or moved to
    // another thread, the flag could still be false at this point.
    observedBeforeFireReturned = observed;
  });
  engineThread.join();
  // The observer refers to locals of this test by reference, so it is removed before they go out
  // of scope.
  Korvane::notificationCenter().removeObserver(id);
  EXPECT_EQ(observerThread, firingThread);
  EXPECT_TRUE(observedBeforeFireReturned);
  EXPECT_TRUE(insideSeen);
  EXPECT_FALSE(Korvane::insideNotification());
}

// An observer runs while the engine holds its registry's read lock: a change
// of the registry waits for it. Calling the engine from inside is refused at
// once; handing the event to another thread that calls the engine works.
TEST_F(KorvaneBridgesTest, CallsFromInsideAnObserverAreRefusedAndHandingOverWorks) {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Value> handedOver;  // guarded by mutex
  bool delivering = false;       // guarded by mutex
  // This flag and the two below start with the opposite of what is expected at the end, so the
  // checks fail if the observer never ran or did not get that far.
  bool insideOk = true;
  Korvane::ErrorOut insideError;
  bool insideWebNull = false;
  bool sawRegistryWaiting = false;

  const auto id = Korvane::notificationCenter().addObserver(
      KorvaneClientEventNotification, facade.get(), [&](const Notification& n) {
        // Refused at once: the call returns false and fills in the error that is compared with
        // kCalledInsideNotification below.
        insideOk = facade->setPropertyValue("facade::test::inside", "x", &insideError);
        // This call has no error argument, so a refusal shows as a null value.
        insideWebNull = facade->downloadBalance().isNull();
        {
          // Held just for the hand-over. If the lock lasted through the loop below, neither the
          // worker nor the test thread could get on, and the registry change the loop waits for
          // would not start.
          std::lock_guard lock(mutex);
          handedOver.push_back(n.userInfo);
          delivering = true;
        }
        // Two threads wait on this condition with different predicates, the worker and the test
        // thread, so both have to be woken.
        changed.notify_all();
        // Only for the test: stay until the registry change below is queued
        // behind this delivery.
        const auto until = std::chrono::steady_clock::now() + kDeadline;
        // Keeps the delivery going until the change is queued. The time limit ends the loop even
        // if that never happens.
        while (!EventListeners::changeWaiting() && std::chrono::steady_clock::now() < until) {
          std::this_thread::yield();
        }
        // Asked again after the loop, so leaving it because time ran out is recorded as false.
        sawRegistryWaiting = EventListeners::changeWaiting();
      });

  // The application's side of the hop: a worker that calls the engine.
  std::promise<std::pair<bool, Korvane::ErrorOut>> workerResult;
  std::thread worker([&] {
    std::unique_lock lock(mutex);
    // The predicate is checked before sleeping, so an event handed over before the worker gets
    // here is not missed.
    if (!changed.wait_for(lock, kDeadline, [&] { return !handedOver.empty(); })) {
      // A result is set on this path too; otherwise the test would wait in vain for the future and
      // could not tell why.
      workerResult.set_value({false, std::string("nothing handed over")});
      return;
    }
    // Copied while the lock is held, because the queue is shared with the observer. The lock is
    // then released so that the engine is not called under it.
    const Value info = handedOver.front();
    lock.unlock();
    Korvane::ErrorOut error;
    // The same kind of call that is refused inside the observer, now from another thread. The
    // event number 5 is stored as the text "5", which the end of the test reads back.
    const bool ok = facade->setPropertyValue("facade::test::handed", std::to_string(info["event"].toInt()), &error);
    workerResult.set_value({ok, error});
  });

  // Fired on a thread of its own, because the observer holds up the delivery until the test thread
  // has started the registry change. launch::async makes it start now rather than when the result
  // is asked for.
  auto fired = std::async(std::launch::async, [&] { return registry->fireEventReceived(KORVCET_SIP_CLIENT_REGISTERED, 0u); });
  {
    std::unique_lock lock(mutex);
    // The registry change must not start before the observer is running. If it came first, it
    // could finish without queueing behind the delivery, and the test would prove nothing.
    ASSERT_TRUE(changed.wait_for(lock, kDeadline, [&] { return delivering; }));
  }
  char err[CKorvaneAPI::kErrSize] = "";
  // Also on its own thread, since the call waits until the delivery has ended. The deadline below
  // then turns a lock that is never released into a failed check.
  auto registered = std::async(std::launch::async, [&] { return api->addNetworkEventsListener(&quietListener, err); });
  ASSERT_EQ(registered.wait_for(kDeadline), std::future_status::ready) << "registry change never went through";
  // False is the good result here; otherwise the text in err is printed.
  EXPECT_FALSE(registered.get()) << err;
  ASSERT_EQ(fired.wait_for(kDeadline), std::future_status::ready) << "the event delivery never ended";
  EXPECT_TRUE(fired.get());
  // The worker may have set its result long before this; a promise keeps it until the future is
  // fetched and read.
  auto result = workerResult.get_future();
  ASSERT_EQ(result.wait_for(kDeadline), std::future_status::ready);
  // The result is set in the worker's last step, so this join does not wait for long.
  worker.join();
  Korvane::notificationCenter().removeObserver(id);

  EXPECT_TRUE(sawRegistryWaiting);
  EXPECT_FALSE(insideOk);
  EXPECT_EQ(insideError, std::string(Korvane::kCalledInsideNotification));
  EXPECT_TRUE(insideWebNull);
  const auto [ok, error] = result.get();
  EXPECT_TRUE(ok);
  // On success the error comes back as an empty string.
  EXPECT_EQ(error, std::string());
  Korvane::ErrorOut value;
  // Reads the property back through the facade, which shows that the worker's call really reached
  // the engine and did not just report success.
  EXPECT_TRUE(facade->getPropertyValue("facade::test::handed", &value, nullptr));
  EXPECT_EQ(value, std::string("5"));
  // The refused call must have had no effect, so its property does not exist.
  EXPECT_FALSE(facade->getPropertyValue("facade::test::inside", &value, nullptr));
}

// Engine threads firing at once: every event reaches the facade's observer
// exactly once, each thread's in its own order, while another observer comes
// and goes.
TEST_F(KorvaneBridgesTest, BurstsFromManyEngineThreads) {
  // Each thread passes its own number as the user agent, which lets the observer sort the 8 times
  // 2000 events back into one list per thread.
  constexpr int kThreads = 8;
  constexpr int kEach = 2000;
  std::mutex mutex;
  // One list per thread, created up front, so the observer appends to lists but never adds one.
  // at() makes a user agent outside 0 to 7 fail loudly instead of writing elsewhere.
  std::vector<std::vector<int64_t>> levels(kThreads);  // guarded by mutex
  const auto id = Korvane::notificationCenter().addObserver(
      KorvaneAudioDeviceIntensityNotification, facade.get(), [&](const Notification& n) {
        // The observer runs on the eight firing threads at once, so both the lookup and the append
        // happen under the lock.
        std::lock_guard lock(mutex);
        levels.at(static_cast<size_t>(n.userInfo["userAgent"].toInt())).push_back(n.userInfo["level"].toInt());
      });
  std::atomic<bool> firing{true};
  // Adds and removes a second observer in a loop, so the list of observers changes while events
  // are being delivered. It sees the same notifications but ignores them.
  std::thread churn([&] {
    while (firing) {
      const auto extra = Korvane::notificationCenter().addObserver("", facade.get(), [](const Notification&) {});
      Korvane::notificationCenter().removeObserver(extra);
    }
  });
  std::vector<std::thread> engineThreads;
  for (int t = 0; t < kThreads; ++t) {
    engineThreads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Odd numbers go out as microphone levels and even ones as speaker levels. Both arrive as
        // the same notification, so each thread's list must still run 0, 1, 2 and so on without
        // gaps across the two kinds.
        if (i % 2) {
          registry->fireMicEventReceived(i, 0, kEach, static_cast<unsigned>(t));
        } else {
          registry->fireSpkrEventReceived(i, 0, kEach, static_cast<unsigned>(t));
        }
      }
    });
  }
  for (auto& t : engineThreads) t.join();
  // Cleared after the firing threads are done, so the observers keep changing during the whole
  // burst.
  firing = false;
  churn.join();
  // After the joins no thread is firing any more, so the lists can be read below without the lock.
  Korvane::notificationCenter().removeObserver(id);
  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE(t);
    // Stops here on a wrong count, because the loop below indexes up to kEach. Too few means lost
    // events, too many means doubled ones.
    ASSERT_EQ(levels[static_cast<size_t>(t)].size(), static_cast<size_t>(kEach));
    // Position i must hold level i, so swapped events are found even when the count is right.
    for (int i = 0; i < kEach; ++i) EXPECT_EQ(levels[static_cast<size_t>(t)][static_cast<size_t>(i)], i);
  }
}

}  // namespace
}  // namespace korvane
