// The engine notification handlers: the presence change filter (a table),
// presence of contacts and of strangers, the TCP flag, roster pushes, and the
// signals meant for windows.
#include "app/core/bridge/EngineNotificationHandlers.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/core/session/ContactListModel.h"
#include "app/core/session/ContactServices.h"
#include "app/core/bridge/EngineEvents.h"
#include "app/core/session/LoginSession.h"
#include "app/core/bridge/RequestRunner.h"
#include "base/Clock.h"
#include "engine/facade/KorvaneNotifications.h"
#include "app/core/services/Settings.h"
#include "platform/FakePreferences.h"
#include "tests/app/core/CoreFakes.h"
#include "tests/app/core/EventLoopWait.h"
#include "tests/app/core/FakeEngineFacade.h"
#include "tests/app/core/PrivateDataHome.h"

namespace velto {
namespace {

using test::LogCapture;
using test::processEventsUntil;

// Takes a plain int so that tests can also form states outside the enumeration, such as -1 or 12.
// The user is bob, who is a contact in the fixture below.
PresenceEvent report(int state, std::optional<QString> note, std::optional<PeerCapabilities> caps) {
  PresenceEvent e;
  e.state = static_cast<korvane::KORV_PRESENCE_STATE>(state);
  e.userId = QStringLiteral("bob@velto.test");
  e.statusNote = std::move(note);
  e.capabilities = std::move(caps);
  return e;
}

// The second flag is fixed at false, so table rows differ only in the voice support, version and
// hash they name.
PeerCapabilities caps(bool voice, const QString& version, const QString& hash) {
  return PeerCapabilities{voice, false, version, hash};
}

// The filter decides whether a presence report is worth redrawing a contact for. State, note,
// client version and avatar hash count as changes. The voice support does not, and neither does a
// note that differs only in case.
TEST(PresenceFilterTest, Table) {
  const PresenceEvent full = report(1, "here", caps(true, "5.0", "ab12"));
  const PresenceEvent bare = report(1, std::nullopt, std::nullopt);
  struct Case {
    const char* name;
    PresenceEvent first;
    PresenceEvent second;
    bool changed;
    bool avatarChanged;
  };
  const Case cases[] = {
      {"the same report again", full, full, false, false},
      {"only the voice support", full, report(1, "here", caps(false, "5.0", "ab12")), false, false},
      {"a new note", full, report(1, "lunch", caps(true, "5.0", "ab12")), true, false},
      {"the note in other case", full, report(1, "HERE", caps(true, "5.0", "ab12")), false, false},
      {"a new state", full, report(3, "here", caps(true, "5.0", "ab12")), true, false},
      {"a new avatar hash", full, report(1, "here", caps(true, "5.0", "cd34")), true, true},
      {"a new client version", full, report(1, "here", caps(true, "5.1", "ab12")), true, false},
      {"no note, no version, no hash, twice", bare, bare, false, false},
      {"the note goes away", full, report(1, std::nullopt, caps(true, "5.0", "ab12")), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The filter's memory of the contact, empty at the start of each row. The first report fills
    // it and so always counts as a change; the second is compared with what the first left there.
    QVariantMap record;
    bool avatar = false;
    EXPECT_TRUE(EngineNotificationHandlers::ShouldUpdateContactDisplay(record, c.first, &avatar));
    EXPECT_EQ(EngineNotificationHandlers::ShouldUpdateContactDisplay(record, c.second, &avatar), c.changed);
    // Both calls write to the same flag, so it must end up describing the second report and not
    // keep an answer from the first.
    EXPECT_EQ(avatar, c.avatarChanged);
    EXPECT_EQ(record.value("state").toLongLong(), qint64(c.second.state));
    // The voice support is stored even when the filter answers "no change", as in the second row.
    // A report without capabilities leaves the stored value standing.
    EXPECT_EQ(record.value("sipVoiceSupport").toBool(),
              c.second.capabilities ? c.second.capabilities->sipVoiceSupport
                                    : c.first.capabilities && c.first.capabilities->sipVoiceSupport);
  }
}

ContactEntry contact(const QString& chatId, const QString& group = {}) {
  ContactEntry e;
  e.jabberId = chatId;
  if (!group.isEmpty()) e.groups = QStringList{group};
  return e;
}

class EngineHandlersTest : public ::testing::Test {
 protected:
  // Signs alice in with two contacts in the group Work. Members are built in the order of their
  // declaration, not of this list, so prefs and settings are ready when the session takes them.
  // The session's clock is fixed, which keeps results independent of the day the tests run.
  EngineHandlersTest()
      : facade(std::make_shared<test::FakeEngineFacade>()),
        runner(facade, base::SteadyClock::instance()),
        events(facade->notificationCenter(), facade->notificationSender()),
        session(settings, UserDataStore(), [] { return QDateTime(QDate(2026, 11, 10), QTime(12, 0), Qt::UTC); }),
        handlers(events, session, runner) {
    session.setSipUserName(QStringLiteral("alice"));
    session.setVeltoUserName(QStringLiteral("alice"));
    session.setXmppDomain(QStringLiteral("velto.test"));
    session.updateXmppRegisteredState(true);
    session.loadUserData();
    // Records each request for a presence synchronisation instead of carrying it out. Installing
    // it replaces nothing the tests need, and loading the contacts below may already call it,
    // hence the clearing afterwards.
    session.setPresenceSyncRequest([this](bool notify) { syncRequests.append(notify); });
    session.updateContacts({contact("bob@velto.test", "Work"), contact("carol@velto.test", "Work")});
    syncRequests.clear();
  }

  // The order of these members matters: each uses ones above it, and destruction runs in reverse.
  // The handlers go first, then the session, events, runner and facade they refer to.
  PrivateDataHome home;
  std::shared_ptr<test::FakeEngineFacade> facade;
  RequestRunner runner;
  EngineEvents events;
  platform::FakePreferences prefs;
  velto::Settings settings{prefs};
  LoginSession session;
  EngineNotificationHandlers handlers;
  // One entry per request, holding the flag it was asked with. Tests check both the count and the
  // value.
  QList<bool> syncRequests;

  // The roster changes that wait, applied as the event loop would.
  void settleRoster() {
    while (handlers.rosterChanges().pending() > 0) handlers.rosterChanges().runSlice();
  }
};

TEST_F(EngineHandlersTest, PresenceOfAContactAsksForOneSynchronisation) {
  // Through the engine's notification centre, as the engine posts it.
  facade->notificationCenter().post(
      korvane::KorvaneBuddyListNotification, facade->notificationSender(),
      korvane::Value::Dict{{"state", 1}, {"userAgentId", 0}, {"userId", "bob@velto.test"}, {"statusNote", "here"}});
  // The post reaches the handler through the event loop, so the test has to wait here. The direct
  // handler calls further down take effect at once.
  ASSERT_TRUE(processEventsUntil([&] { return !syncRequests.isEmpty(); }));
  EXPECT_EQ(syncRequests, QList<bool>{true});
  EXPECT_EQ(session.contactsPresence().value("bob@velto.test").value("statusNote"), "here");
  // The same report again changes nothing and asks for nothing.
  handlers.buddyListHandle(report(1, "here", std::nullopt));
  EXPECT_EQ(syncRequests.size(), 1);
  // States that are no presence are ignored.
  for (int state : {-1, 8, 9, 10, 12}) handlers.buddyListHandle(report(state, "x", std::nullopt));
  EXPECT_EQ(syncRequests.size(), 1);
  // The ignored states must not be written to the stored presence either: the 1 from the first
  // report is still there.
  EXPECT_EQ(session.contactsPresence().value("bob@velto.test").value("state").toInt(), 1);
}

// A report from someone outside the contact list must neither add a contact nor touch a row nor
// ask for a synchronisation. The log line is its only trace.
TEST_F(EngineHandlersTest, AStrangersPresenceChangesNothingElseAndIsLogged) {
  LogCapture log;
  QSignalSpy rows(&session.contactModel(), &QAbstractItemModel::dataChanged);
  PresenceEvent stranger = report(1, "hello", std::nullopt);
  stranger.userId = QStringLiteral("mallory@elsewhere.test");
  handlers.buddyListHandle(stranger);
  EXPECT_TRUE(syncRequests.isEmpty());
  EXPECT_EQ(rows.count(), 0);
  EXPECT_EQ(session.contactModel().contactCount(), 2);
  EXPECT_TRUE(log.contains("presence of mallory@elsewhere.test who is not a contact"));
}

// The request travels as a presence report with a special state value. The handler has to sort it
// out before the presence filter, or the asker would be treated as a stranger and the window would
// never open.
TEST_F(EngineHandlersTest, ASubscriptionRequestGoesToItsWindow) {
  QSignalSpy asked(&handlers, &EngineNotificationHandlers::subscriptionRequest);
  PresenceEvent request = report(korvane::KORV_ROSTER_ITEM_SUBSCRIPTION_REQUEST_IGNORED, std::nullopt, std::nullopt);
  request.userId = QStringLiteral("dave@velto.test");
  handlers.buddyListHandle(request);
  ASSERT_EQ(asked.count(), 1);
  EXPECT_EQ(asked.at(0).at(0).toString(), "dave@velto.test");
  EXPECT_TRUE(syncRequests.isEmpty());
}

// Two sources set the flag. A network event sets it on the spot, and any later one of another
// kind, here the NAT event, clears it. After registration the answer comes from the engine through
// the runner, so it arrives later and must be waited for.
TEST_F(EngineHandlersTest, TheTcpFlagFollowsNetworkEventsAndTheRelaysAfterRegistration) {
  handlers.networkEventNotify(NetworkEvent{korvane::KORVNET_SIP_OVER_TCP, {}});
  EXPECT_TRUE(session.isUsingTCP());
  handlers.networkEventNotify(NetworkEvent{korvane::KORVNET_NAT_PORT_RESTRICTED, {}});
  EXPECT_FALSE(session.isUsingTCP());
  // The engine posts no KORVNET_SIP_OVER_TCP; after registration the relays are asked.
  facade->reply("isUsingZavZur", korvane::Value::Dict{{"on", true}});
  handlers.clientEventHandle(ClientEvent{korvane::KORVCET_SIP_CLIENT_REGISTERED, 1});  // another slot: not asked
  handlers.clientEventHandle(ClientEvent{korvane::KORVCET_SIP_CLIENT_REGISTERED, 0});
  ASSERT_TRUE(processEventsUntil([&] { return session.isUsingTCP(); }));
  // Two registrations were reported, but only the one of slot 0 led to a question.
  EXPECT_EQ(facade->calls("isUsingZavZur"), 1);
}

// A push for one contact must cost one insertion. Redrawing, removing or resetting rows would
// disturb views that show the other contacts.
TEST_F(EngineHandlersTest, ARosterPushNamingAnUnknownGroupAddsOnlyItsContactAndIsLogged) {
  LogCapture log;
  ContactListModel& model = session.contactModel();
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
  QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
  RosterEvent push;
  push.event = korvane::KORV_ROSTER_ITEM_UPDATED;
  push.contacts.append(RosterContact{"dave@velto.test", {}, 3, true, "Dave", {"Nowhere"}});
  handlers.rosterHandle(push);
  // The handler only queues the push. Without this step the model would still hold two contacts.
  settleRoster();
  EXPECT_EQ(model.contactCount(), 3);
  // The unknown group is created for the contact rather than the contact being dropped, and the
  // log mentions it.
  EXPECT_TRUE(model.indexOfGroup("Nowhere").isValid());
  EXPECT_EQ(model.findContact("bob@velto.test")->firstGroup(), "Work");
  // No row changed, none was removed and the model was not reset, so bob and carol kept their
  // places.
  EXPECT_EQ(changed.count(), 0);
  EXPECT_EQ(removed.count(), 0);
  EXPECT_EQ(reset.count(), 0);
  EXPECT_TRUE(log.contains("names the unknown group Nowhere"));
  // A push without contacts, or an unknown event, changes nothing.
  handlers.rosterHandle(RosterEvent{korvane::KORV_ROSTER_ITEM_UPDATED, 0, {}, {}, {}});
  handlers.rosterHandle(RosterEvent{static_cast<korvane::KORV_ROSTER_EVENT>(9), 0, {}, {}, push.contacts});
  // Nothing is pending, so both pushes were refused at the door and not merely applied without
  // effect.
  EXPECT_EQ(handlers.rosterChanges().pending(), 0);
  EXPECT_EQ(model.contactCount(), 3);
  // Removal, and an error for its window.
  QSignalSpy errors(&handlers, &EngineNotificationHandlers::rosterError);
  // A removal takes the same queue as an update and also shows only after settling.
  handlers.rosterHandle(RosterEvent{korvane::KORV_ROSTER_ITEM_REMOVED, 0, {}, {}, push.contacts});
  settleRoster();
  EXPECT_EQ(model.findContact("dave@velto.test"), nullptr);
  // An error bypasses the queue and is signalled at once, with the code as its second argument.
  handlers.rosterHandle(RosterEvent{korvane::KORV_ROSTER_ERROR, 0, "cancel", "404", push.contacts});
  ASSERT_EQ(errors.count(), 1);
  EXPECT_EQ(errors.at(0).at(1).toString(), "404");
}

// Roster changes wait in a line keyed by contact and are applied in short slices, so that a large
// burst does not block the event loop. Saving and asking for a synchronisation happen once, after
// the last slice.
TEST_F(EngineHandlersTest, ABurstOfRosterPushesIsAppliedInSlicesAndSettledOnce) {
  ContactListModel& model = session.contactModel();
  QSignalSpy told(&session, &LoginSession::contactsChanged);
  // Large enough to need several slices. The ids are pushed twice each, giving 6000 pushes but
  // only 3000 waiting changes.
  constexpr int kBurst = 3000;
  for (int i = 0; i < kBurst; ++i) {
    const QString id = QStringLiteral("c%1@velto.test").arg(i);
    handlers.rosterHandle(RosterEvent{korvane::KORV_ROSTER_ITEM_UPDATED, 0, {}, {}, {RosterContact{id, {}, 3, true, "first", {"Burst"}}}});
    // Pushed again before its turn: one change, the newer name.
    handlers.rosterHandle(RosterEvent{korvane::KORV_ROSTER_ITEM_UPDATED, 0, {}, {}, {RosterContact{id, {}, 3, true, "second", {"Burst"}}}});
  }
  // Bob removed and pushed back: the push wins, at bob's place in the line.
  handlers.rosterHandle(RosterEvent{korvane::KORV_ROSTER_ITEM_REMOVED, 0, {}, {}, {RosterContact{"bob@velto.test", {}, 3, true, {}, {}}}});
  handlers.rosterHandle(RosterEvent{korvane::KORV_ROSTER_ITEM_UPDATED, 0, {}, {}, {RosterContact{"bob@velto.test", {}, 3, true, "Bob", {"Home"}}}});
  handlers.rosterHandle(RosterEvent{korvane::KORV_ROSTER_ITEM_REMOVED, 0, {}, {}, {RosterContact{"carol@velto.test", {}, 3, true, {}, {}}}});
  // Nothing happened on the spot.
  EXPECT_EQ(model.contactCount(), 2);
  // The 3000 new ids plus bob and carol make 3002. Bob's removal and his return share one place,
  // since the newer change replaces the older one for the same id.
  EXPECT_EQ(handlers.rosterChanges().pending(), kBurst + 2);
  EXPECT_TRUE(told.isEmpty());

  // Here the event loop itself runs the slices, unlike in settleRoster, and the settle count rises
  // only when the line is empty.
  ASSERT_TRUE(processEventsUntil([&] { return handlers.rosterChanges().settles() == 1; }));
  EXPECT_EQ(handlers.rosterChanges().applied(), kBurst + 2);
  EXPECT_GT(handlers.rosterChanges().slices(), 1) << "a burst this size takes longer than one slice";
  // Two contacts at the start plus 3000 new ones, less carol, gives 3001. Bob counts once, as he
  // was never really taken out.
  EXPECT_EQ(model.contactCount(), kBurst + 1);
  EXPECT_EQ(model.findContact("c7@velto.test")->nickName, "second");
  EXPECT_EQ(model.findContact("bob@velto.test")->firstGroup(), "Home");
  EXPECT_EQ(model.findContact("carol@velto.test"), nullptr);
  // Saved (which tells) once, one synchronisation asked for the burst.
  EXPECT_EQ(told.count(), 1);
  // The flag is false for roster changes, while a contact's new presence asks with true.
  EXPECT_EQ(syncRequests, QList<bool>{false});

  // Pushes that wait when the whole roster comes are older than it: dropped.
  handlers.rosterHandle(RosterEvent{korvane::KORV_ROSTER_ITEM_UPDATED, 0, {}, {}, {RosterContact{"late@velto.test", {}, 3, true, {}, {}}}});
  // The full roster is applied on the spot and replaces the contacts, so one remains out of 3001.
  // Applying the waiting push afterwards would bring back a contact that the newer roster does not
  // contain.
  handlers.rosterHandle(RosterEvent{korvane::KORV_ROSTER_RECEIVED, 0, {}, {}, {RosterContact{"bob@velto.test", {}, 3, true, "Bob", {}}}});
  EXPECT_EQ(handlers.rosterChanges().pending(), 0);
  EXPECT_EQ(model.contactCount(), 1);
}

// Chat, invitation and typing events each pass a filter before they become signals. Kinds the
// application does not handle, late invitations and events without a user must end here.
TEST_F(EngineHandlersTest, ChatAndGroupChatEventsReachTheirSignals) {
  QSignalSpy messages(&handlers, &EngineNotificationHandlers::messageReceived);
  QSignalSpy invitations(&handlers, &EngineNotificationHandlers::chatInvitation);
  QSignalSpy typing(&handlers, &EngineNotificationHandlers::chatStateChanged);
  handlers.instantMessageHandle(InstantMessageEvent{korvane::KORVIM_CHAT, "hi", "t1", "bob@velto.test", std::nullopt});
  handlers.instantMessageHandle(InstantMessageEvent{korvane::KORVIM_GROUPCHAT, "all", "t2", "room@muc/bob", "room@muc"});
  handlers.instantMessageHandle(InstantMessageEvent{korvane::KORVIM_OTHER_SUBTYPE, "x", {}, "bob@velto.test", {}});
  // The third message is of another subtype and is dropped.
  ASSERT_EQ(messages.count(), 2);
  const ChatMessage chat = messages.at(0).at(0).value<ChatMessage>();
  EXPECT_EQ(chat.from, "bob@velto.test");
  EXPECT_EQ(chat.text, "hi");
  EXPECT_EQ(chat.stamp, "t1");
  EXPECT_FALSE(chat.room);
  const ChatMessage group = messages.at(1).at(0).value<ChatMessage>();
  // For a group message the room is carried apart from the sender, who keeps the full address with
  // the nickname. An unset room is what marks a message as one to one.
  EXPECT_EQ(group.room, "room@muc");
  EXPECT_EQ(group.from, "room@muc/bob");
  GroupChatEvent late{korvane::KORVTM_HEADLINE, korvane::KORVTM_PRESENT, korvane::KORVTM_PRESENT, "bob@velto.test", "room@muc", {}, "come", "20261110T120000"};
  handlers.mucHandle(late);
  EXPECT_EQ(invitations.count(), 0) << "an invitation delivered late opens nothing";
  // A timestamp marks the invitation as delivered late. The same event without it is a live one
  // and gets through.
  late.timestamp.reset();
  handlers.mucHandle(late);
  EXPECT_EQ(invitations.count(), 1);
  handlers.chatStateHandle(ChatStateEvent{korvane::KORVCS_PAUSED, "bob@velto.test"});
  handlers.chatStateHandle(ChatStateEvent{static_cast<korvane::KORV_PRESENCE_CHAT_STATE>(5), "bob@velto.test"});
  handlers.chatStateHandle(ChatStateEvent{korvane::KORVCS_COMPOSING, ""});
  // One out of three: state 5 is not a known chat state, and the last event names no user.
  EXPECT_EQ(typing.count(), 1);
}

// Own frames double as the clock for the peer's view. When one arrives a full second or more after
// the last peer frame, the peer's view is blanked. Without own frames nothing would trigger this.
TEST_F(EngineHandlersTest, VideoFramesAndTheBlankPeerView) {
  EngineEvents frames(facade->notificationCenter(), facade->notificationSender());
  QDateTime now(QDate(2026, 11, 10), QTime(12, 0), Qt::UTC);
  // The clock reads the local variable by reference, so moving it forward steers the timeout
  // without real waiting.
  EngineNotificationHandlers video(frames, session, runner, [&] { return now; });
  video.setRemoteVideoAccepted([] { return true; });
  std::vector<VideoFrame> local;
  std::vector<VideoFrame> remote;
  QObject::connect(&video, &EngineNotificationHandlers::localVideoFrame, [&](const VideoFrame& f) { local.push_back(f); });
  QObject::connect(&video, &EngineNotificationHandlers::remoteVideoFrame, [&](const VideoFrame& f) { remote.push_back(f); });
  QSignalSpy blank(&video, &EngineNotificationHandlers::remoteFrameBlank);
  auto post = [&](bool isLocal) {
    facade->notificationCenter().post(
        korvane::KorvaneRenderFrameNotification, facade->notificationSender(),
        korvane::Value::Dict{{"kKVFrame", korvane::Value::Bytes{1, 2, 3}}, {"kKVSize", 3}, {"kKVLocal", isLocal}});
  };
  // Before the first peer frame nothing is blanked.
  post(true);
  // Each frame is awaited before the next is posted. Two posted together would meet in the
  // mailbox, and the older one would be lost.
  ASSERT_TRUE(processEventsUntil([&] { return local.size() == 1; }));
  EXPECT_EQ(blank.count(), 0);
  post(false);
  ASSERT_TRUE(processEventsUntil([&] { return remote.size() == 1; }));
  EXPECT_EQ(remote.at(0).bytes, QByteArray("\x01\x02\x03", 3));
  // At 999 ms the peer still counts as sending. The one millisecond added below reaches 1000, and
  // the limit itself already blanks.
  now = now.addMSecs(999);
  post(true);
  ASSERT_TRUE(processEventsUntil([&] { return local.size() == 2; }));
  EXPECT_EQ(blank.count(), 0);
  // The peer stopped: the next own frame a second later blanks its view.
  now = now.addMSecs(1);
  post(true);
  ASSERT_TRUE(processEventsUntil([&] { return local.size() == 3; }));
  EXPECT_EQ(blank.count(), 1);
  // While quitting frames are dropped. The network event after them comes
  // through the same queue, so once it is handled they were too.
  session.setClientStatus(velto::ClientStatus::Quitting);
  post(false);
  post(true);
  facade->notificationCenter().post(korvane::KorvaneNetworkEventNotification, facade->notificationSender(),
                                    korvane::Value::Dict{{"event", 10}, {"description", "tcp"}});
  // Event 10 sets the TCP flag, which serves as the mark that the queue has been worked through.
  // Waiting for frames would not do, since none are expected.
  ASSERT_TRUE(processEventsUntil([&] { return session.isUsingTCP(); }));
  EXPECT_EQ(local.size(), 3u);
  EXPECT_EQ(remote.size(), 1u);
}

// The size given by the engine has to survive the way through mailbox and handler, for own and
// peer frames alike.
TEST_F(EngineHandlersTest, VideoFramesCarryTheSizeTheEngineGave) {
  EngineEvents frames(facade->notificationCenter(), facade->notificationSender());
  EngineNotificationHandlers video(frames, session, runner);
  video.setRemoteVideoAccepted([] { return true; });
  std::vector<VideoFrame> seen;
  QObject::connect(&video, &EngineNotificationHandlers::localVideoFrame, [&](const VideoFrame& f) { seen.push_back(f); });
  QObject::connect(&video, &EngineNotificationHandlers::remoteVideoFrame, [&](const VideoFrame& f) { seen.push_back(f); });
  for (bool isLocal : {true, false}) {
    facade->notificationCenter().post(korvane::KorvaneRenderFrameNotification, facade->notificationSender(),
                                      korvane::Value::Dict{{"kKVFrame", korvane::Value::Bytes(24, 7)},
                                                           {"kKVSize", 24},
                                                           {"kKVLocal", isLocal},
                                                           {"kKVWidth", 4},
                                                           {"kKVHeight", 4}});
    // One frame is expected after the first round and two after the second. Waiting each time also
    // fixes the order that the last two checks rely on.
    ASSERT_TRUE(processEventsUntil([&] { return seen.size() == (isLocal ? 1u : 2u); }));
  }
  for (const VideoFrame& f : seen) {
    EXPECT_EQ(f.width, 4);
    EXPECT_EQ(f.height, 4);
    EXPECT_EQ(f.bytes.size(), 24);
  }
  EXPECT_TRUE(seen[0].local);
  EXPECT_FALSE(seen[1].local);
}

// While they exist, the contact services hook into the session and the handlers to supply names,
// queue work and delete calls. The test checks each hook and then that destroying the services
// undoes them, since the session and the handlers live longer.
TEST_F(EngineHandlersTest, ContactServicesWireTheSessionUntilTheyGo) {
  QTemporaryDir cache;
  test::FakeNotifier notifier;
  test::FakeSoundPlayer sounds;
  ContactServices::Options options;
  // The profile cache gets a temporary directory, so nothing is left behind after the test.
  options.profiles.root = cache.path();
  auto services = std::make_unique<ContactServices>(session, runner, handlers, settings, notifier, sounds, options);
  // Display names come from the profile cache.
  services->profiles().HandleProfileUpdate(
      {{"profile", QVariantMap{{"jabber_id", "bob@velto.test"}, {"full_name", "Bob Bauer"}}}});
  // The name reached the session through a hook, as the update was given to the profile cache
  // alone.
  EXPECT_EQ(session.findContactByJabberId("bob@velto.test")->nameSort, "Bob Bauer");
  // Presence synchronisations and profile pairs wait in the queue.
  session.syncPresenceToContact(true);
  EXPECT_EQ(services->queue().syncQueued(), 1);
  ProfilePairEvent pair;
  pair.profile = korvane::Value::Dict{{"jabber_id", "carol@velto.test"}, {"full_name", "Carol"}};
  // The handler passes the pair on to the services, where it waits in the queue. It is not applied
  // at once.
  handlers.profilePairHandle(pair);
  EXPECT_EQ(services->queue().profilesQueued(), 1);
  // Call deletion runs on the runner.
  session.updateCallList({QVariantMap{{"dialog_id", "d1"}, {"type", 1}, {"start_time", "20261110100000"},
                                      {"duration_string", "00:01:00"}, {"remote_number", "+1555"}}});
  ASSERT_EQ(session.history().callList().size(), 1);
  session.deleteCalls(session.history().callList());
  // The call leaves the list only after the runner has come back from the engine, so the list is
  // not yet empty right after the request.
  ASSERT_TRUE(processEventsUntil([&] { return session.history().callList().isEmpty(); }));
  EXPECT_EQ(facade->calls("deleteCallItem"), 1);
  // Gone: the hooks are unhooked and the handlers hold nothing of them.
  services.reset();
  session.syncPresenceToContact(true);
  // Both calls used to lead into the services. With those destroyed they must end quietly, as a
  // hook left behind would use freed memory.
  handlers.profilePairHandle(pair);
  EXPECT_EQ(session.findContactByJabberId("bob@velto.test")->nameSort, "Bob Bauer");
  // The stored name stays until the contact is refreshed. The refresh finds no profile source any
  // more and falls back to the part of the id before the @, which is "bob".
  session.updateContactForViaProfile("bob@velto.test");
  EXPECT_EQ(session.findContactByJabberId("bob@velto.test")->nameSort, "bob");
}

}  // namespace
}  // namespace velto
