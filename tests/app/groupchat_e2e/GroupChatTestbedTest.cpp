// Group chat end to end: alice is this process (the session's group-chat
// windows over the real facade), bob a velto-facade-peer, both on prosody
// with its group-chat service. Each step is decided by the room events and
// messages each side receives.
#include <QApplication>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include "app/core/bridge/EngineNotificationHandlers.h"
#include "app/core/session/Notifier.h"
#include "app/core/chat/RecentMultiChatRooms.h"
#include "app/core/lifecycle/SessionRequests.h"
#include "app/groupchat/ChatInvitationWindowController.h"
#include "app/groupchat/GroupChatInviteWindowController.h"
#include "app/groupchat/MucChatView.h"
#include "app/groupchat/MucChatWindowController.h"
#include "app/shell/SessionGroupChats.h"
#include "app/chat/ChatInputField.h"
#include "app/chat/ChatTabBar.h"
#include "app/chat/ChatTabView.h"
#include "app/chat/TabbedChatWindowController.h"
#include "tests/app/engine/TransfersTestbed.h"
#include "tests/app/groupchat/HostChatWindow.h"
#include "tests/app/groupchat/RoomTranscript.h"
#include "tests/app/support/FakeContactDirectory.h"
#include "tests/app/support/FakeProgramState.h"
#include "tests/support/Screenshots.h"
#include "tests/support/WindowTests.h"
#include "testbed/prosody/ProsodyServer.h"
#include "testbed/slixmpp/SlixPeer.h"

namespace velto {
namespace {

using test::processEventsUntil;
using transfertestbed::kDeadline;
using transfertestbed::TransfersTestbed;

const QString kGroupE2eShots = QStringLiteral("groupchat");

class GroupChatAlertCount : public SoundPlayer {
 public:
  void playSoundWithPrefsKey(const QString& key) override { played << key; }
  QStringList played;
};

// The program's open rooms are those of the group chats under test.
struct GroupChatRooms : FakeProgramState {
  const SessionGroupChats* chats = nullptr;
  QList<rostermenu::OpenGroupChat> openGroupChats() const override {
    return chats ? chats->openGroupChats() : QList<rostermenu::OpenGroupChat>();
  }
};

class GroupChatTestbed : public TransfersTestbed {
 protected:
  void SetUp() override {
    if (!windowtests::haveWindows()) GTEST_SKIP() << "no X display (run under scripts/ci-env)";
    TransfersTestbed::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    requests = std::make_unique<SessionRequests>(*controller, *session);
    handlers = std::make_unique<EngineNotificationHandlers>(controller->events(), *session, controller->runner());
    // The rooms' messages and typing states go out through the window's conversations.
    host = std::make_unique<HostChatWindow>(nullptr, HostChatShared{session.get(), requests.get(), &contacts, {}});
    SessionGroupChats::Parts parts;
    parts.chatWindow = host->window.get();
    parts.session = session.get();
    parts.requests = requests.get();
    parts.handlers = handlers.get();
    parts.events = &controller->events();
    parts.settings = &settings;
    parts.sounds = &sounds;
    parts.contacts = &contacts;
    parts.program = &rooms;
    parts.transcripts = host->profile.get();
    parts.opener = &host->opener;
    chats = std::make_unique<SessionGroupChats>(parts);
    rooms.chats = chats.get();
  }
  void TearDown() override {
    rooms.chats = nullptr;
    chats.reset();
    host.reset();
    handlers.reset();
    requests.reset();
    TransfersTestbed::TearDown();
  }
  bool participantIs(MucChatView* view, const QString& id, bool pending) {
    const MucContactObject* p = view->room().find(id);
    return p && p->pending == pending;
  }

  GroupChatAlertCount sounds;
  // No profiles here: people are named by their ids' user parts.
  FakeContactDirectory contacts;
  GroupChatRooms rooms;
  std::unique_ptr<SessionRequests> requests;
  std::unique_ptr<EngineNotificationHandlers> handlers;
  std::unique_ptr<HostChatWindow> host;
  std::unique_ptr<SessionGroupChats> chats;
};

TEST_F(GroupChatTestbed, CreateInviteTalkLeaveAndAnInvitationBurst) {
  ASSERT_NO_FATAL_FAILURE(bothOnline());
  // The engine takes room requests only from a registered phone line.
  const int sip = testbed::freePort();
  const int audio = 20000 + 8 * (sip % 1000);
  ASSERT_TRUE(bob->ok("start-sip " + std::to_string(sip) + " " + std::to_string(audio) + " " + std::to_string(audio + 4)))
      << why();
  ASSERT_TRUE(bob->ok("wait KorvaneClientEventNotification event=5 userAgentId=0")) << why();
  const QString bobChatId = QString::fromStdString(bobId);
  const QString room = QStringLiteral("talk@conference.") + QString::fromStdString(servers->realm());

  // Alice creates the room from the window and invites bob once she is in.
  chats->showInviteWindow({bobChatId}, QString());
  ASSERT_EQ(GroupChatInviteWindowController::openWindows().size(), 1);
  QPointer<GroupChatInviteWindowController> w = GroupChatInviteWindowController::openWindows().first();
  w->roomNameBox()->setEditText(QStringLiteral("talk"));
  w->reasonField()->setText(QStringLiteral("standup"));
  w->confirm();
  ASSERT_TRUE(processEventsUntil([&] { return w.isNull(); }, kDeadline)) << "no own join" << why();
  ASSERT_TRUE(bob->ok("wait KorvaneMultiUserChatNotification mucEvent=2 mucId=" + room.toStdString())) << why();
  MucChatWindowController& window = chats->roomWindow();
  MucChatView* view = window.findRoom(room);
  ASSERT_TRUE(view);
  EXPECT_TRUE(participantIs(view, aliceId, false));
  EXPECT_TRUE(participantIs(view, bobChatId, true));

  // Bob joins: his row is no longer pending, the join line is shown.
  ASSERT_TRUE(bob->ok("join-room " + room.toStdString())) << why();
  ASSERT_TRUE(processEventsUntil([&] { return participantIs(view, bobChatId, false); }, kDeadline)) << why();
  EXPECT_EQ(view->room().participants().size(), 2u);
  EXPECT_TRUE(roomtests::shownText(*view).contains(" has joined the chat room."));

  // Bob's words stay text; alice's reach bob through the room.
  ASSERT_TRUE(bob->ok("room-message " + room.toStdString() + " \"<b>hi</b> & <i>all</i>\"")) << why();
  ASSERT_TRUE(processEventsUntil([&] { return roomtests::shownText(*view).contains("<b>hi</b> & <i>all</i>"); },
                                 kDeadline))
      << roomtests::shownText(*view).toStdString();
  EXPECT_TRUE(roomtests::pageText(*view).contains("<b>hi</b> & <i>all</i>"));
  EXPECT_EQ(roomtests::pageCount(*view, "i"), 0);
  QTest::keyClicks(view->input(), QStringLiteral("from-alice"));
  // Her typing reaches the room's occupants as composing before the words.
  ASSERT_TRUE(bob->ok("wait KorvaneChatStateNotification state=1")) << why();
  QTest::keyClick(view->input(), Qt::Key_Return);
  ASSERT_TRUE(bob->ok("wait KorvaneInstantMessageNotification message=from-alice")) << why();
  ASSERT_TRUE(processEventsUntil([&] { return roomtests::shownText(*view).contains("from-alice"); }, kDeadline));
  // The room is a tab of the chat window.
  EXPECT_EQ(host->window->tabBar()->tabText(host->window->tabIndexOf(view)), "talk");
  screenshots::save(host->window.get(), kGroupE2eShots, QStringLiteral("e2e-room"));

  // Bob's rooms and a burst of his invitations: one window per room, one alert.
  const QString realm = QString::fromStdString(servers->realm());
  const QString room2 = QStringLiteral("bobs@conference.") + realm;
  const QString room3 = QStringLiteral("later@conference.") + realm;
  for (const QString& r : {room2, room3}) {
    ASSERT_TRUE(bob->ok("create-room " + r.toStdString())) << why();
    ASSERT_TRUE(bob->ok("wait KorvaneMultiUserChatNotification mucEvent=0 mucId=" + r.toStdString())) << why();
  }
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(bob->ok("invite " + room2.toStdString() + " " + aliceId.toStdString() + " \"come over\"")) << why();
  // The room service passes invitations on in order: the last one, to the other room, closes the burst.
  ASSERT_TRUE(bob->ok("invite " + room3.toStdString() + " " + aliceId.toStdString())) << why();
  auto invitationFor = [](const QString& r) -> ChatInvitationWindowController* {
    for (auto* w : ChatInvitationWindowController::openWindows())
      if (w->roomId().compare(r, Qt::CaseInsensitive) == 0) return w;
    return nullptr;
  };
  ASSERT_TRUE(processEventsUntil([&] { return invitationFor(room3) != nullptr; }, kDeadline)) << why();
  ASSERT_EQ(ChatInvitationWindowController::openWindows().size(), 2);
  EXPECT_EQ(sounds.played, QStringList({"alert_sound"}));
  QTest::mouseClick(invitationFor(room3)->declineButton(), Qt::LeftButton);
  ASSERT_TRUE(processEventsUntil([&] { return ChatInvitationWindowController::openWindows().size() == 1; }, kDeadline));
  ChatInvitationWindowController* invitation = ChatInvitationWindowController::openWindows().first();
  EXPECT_EQ(invitation->reasonLabel()->text(), "come over");
  EXPECT_TRUE(invitation->messageLabel()->text().contains(QString::fromStdString(servers->bob().user)));
  screenshots::save(invitation, kGroupE2eShots, QStringLiteral("e2e-invitation"));
  QTest::mouseClick(invitation->acceptButton(), Qt::LeftButton);
  MucChatView* view2 = nullptr;
  ASSERT_TRUE(processEventsUntil(
      [&] {
        view2 = window.findRoom(room2);
        return view2 && participantIs(view2, aliceId, false) && participantIs(view2, bobChatId, false);
      },
      kDeadline))
      << why();
  // Both rooms are offered next time: the accepted one first, the one made from the window as typed.
  EXPECT_EQ(RecentMultiChatRooms::load(settings), QStringList({"bobs", "talk"}));

  // Bob leaves the first room: his row goes, alice stays.
  ASSERT_TRUE(bob->ok("leave-room " + room.toStdString())) << why();
  ASSERT_TRUE(processEventsUntil([&] { return !view->room().hasParticipant(bobChatId); }, kDeadline)) << why();
  EXPECT_TRUE(participantIs(view, aliceId, false));
  // Alice closes her tab of bob's room: bob sees her leave.
  window.closeRoom(view2);
  ASSERT_TRUE(bob->ok("wait KorvaneMultiUserChatNotification mucEvent=1 mucId=" + room2.toStdString())) << why();
}

// A room on a server ours cannot reach: the join either is refused or never
// answered (the window's deadline); either way the wait ends with a message
// naming the room, the invitees stay and nobody is invited.
TEST_F(GroupChatTestbed, AJoinThatCannotCompleteEndsWithAMessageNamingTheRoom) {
  ASSERT_NO_FATAL_FAILURE(bothOnline());
  const std::string nowhere = "x@conference.nowhere.invalid";
  chats->showInviteWindow({QString::fromStdString(bobId)}, QString());
  QPointer<GroupChatInviteWindowController> w = GroupChatInviteWindowController::openWindows().first();
  w->roomNameBox()->setEditText(QString::fromStdString(nowhere));
  w->confirm();
  ASSERT_TRUE(w->waitingToJoin());
  ASSERT_TRUE(processEventsUntil([&] { return w && !w->waitingToJoin(); }, kDeadline)) << why();
  EXPECT_TRUE(w->statusLine()->text().contains(QString::fromStdString(nowhere))) << w->statusLine()->text().toStdString();
  EXPECT_EQ(w->invitees(), QStringList({QString::fromStdString(bobId)}));
  // The room's tab says it too.
  MucChatView* tab = chats->roomWindow().findRoom(QString::fromStdString(nowhere));
  ASSERT_TRUE(tab);
  EXPECT_TRUE(roomtests::shownText(*tab).contains(w->statusLine()->text()));
  screenshots::save(w, kGroupE2eShots, QStringLiteral("e2e-join-ended"));
  // Bob was not invited: his next event is the message sent after.
  ASSERT_TRUE(controller->korvane()->sendMessage(QStringLiteral("after-the-refusal"), QString::fromStdString(bobId), std::nullopt).success);
  ASSERT_TRUE(bob->ok("wait KorvaneInstantMessageNotification message=after-the-refusal")) << why();
  EXPECT_EQ(bob->transcript().find("mucEvent: 2"), std::string::npos);
}

// A client nobody here wrote: carol on slixmpp receives alice's invitation
// from the room, joins under a nickname of her own choice and talks; her own
// room's invitations to alice, passed on by the room service, open one window,
// and Accept brings alice into that room.
TEST_F(GroupChatTestbed, ASlixmppPeerInvitedJoinsTalksAndInvitesBack) {
  if (!testbed::SlixPeer::installed()) GTEST_SKIP() << "python3-slixmpp is not installed";
  ASSERT_NO_FATAL_FAILURE(bothOnline());
  const std::string realm = servers->realm();
  ASSERT_TRUE(servers->prosody()->addUser("carol", "carol-secret")) << servers->prosody()->error();
  testbed::SlixPeer carol;
  ASSERT_TRUE(carol.start("carol@" + realm + "/slix", "carol-secret", servers->prosody()->port(),
                          servers->prosody()->caFile()))
      << carol.error();
  carol.send("<presence/>");
  const QString carolId = QString::fromStdString("carol@" + realm);
  const std::string room = "lounge@conference." + realm;

  chats->showInviteWindow({carolId}, QString());
  QPointer<GroupChatInviteWindowController> w = GroupChatInviteWindowController::openWindows().first();
  w->roomNameBox()->setEditText(QStringLiteral("lounge"));
  w->reasonField()->setText(QStringLiteral("<i>tea</i>"));
  w->confirm();
  ASSERT_TRUE(processEventsUntil([&] { return w.isNull(); }, kDeadline)) << "no own join" << why();
  const std::string invite = carol.waitFor({"<invite", "from=\"" + room + "\""}, 30000);
  ASSERT_FALSE(invite.empty()) << why();
  EXPECT_NE(invite.find("&lt;i&gt;tea&lt;/i&gt;"), std::string::npos) << invite;
  MucChatView* view = chats->roomWindow().findRoom(QString::fromStdString(room));
  ASSERT_TRUE(view);
  EXPECT_TRUE(participantIs(view, carolId, true));

  // She joins under her own nickname: the room tells alice (the owner) who she is.
  carol.send("<presence to='" + room + "/Carol'><x xmlns='http://jabber.org/protocol/muc'/></presence>");
  ASSERT_TRUE(processEventsUntil([&] { return participantIs(view, carolId, false); }, kDeadline))
      << roomtests::shownText(*view).toStdString() << why();
  EXPECT_EQ(view->room().participants().size(), 2u);
  EXPECT_TRUE(roomtests::shownText(*view).contains(" has joined the chat room."));
  carol.send("<message to='" + room + "' type='groupchat'><body>&lt;b&gt;carol&lt;/b&gt; here</body></message>");
  ASSERT_TRUE(processEventsUntil([&] { return roomtests::shownText(*view).contains("<b>carol</b> here"); },
                                 kDeadline))
      << roomtests::shownText(*view).toStdString();
  QTest::keyClicks(view->input(), QStringLiteral("hello-carol"));
  QTest::keyClick(view->input(), Qt::Key_Return);
  EXPECT_FALSE(carol.waitFor({"type=\"groupchat\"", "hello-carol"}, 30000).empty());
  screenshots::save(host->window.get(), kGroupE2eShots, QStringLiteral("e2e-slixmpp-room"));

  // Her private message through the room (to alice's nickname there, her
  // bare chat id) is carol's: a one-to-one tab with her, not with the room.
  TabbedChatWindowController* window = host->window.get();
  QObject::connect(handlers.get(), &EngineNotificationHandlers::messageReceived, window, [window](const ChatMessage& m) {
    window->receiveMessage(m.text, m.from, m.room.value_or(QString()), m.stamp, m.room.has_value());
  });
  carol.send("<message to='" + room + "/" + aliceId.toStdString() + "' type='chat'><body>psst</body></message>");
  ChatTabView* privately = nullptr;
  ASSERT_TRUE(processEventsUntil(
      [&] {
        privately = host->window->findChat(carolId);
        return privately && !privately->chat().shown().empty();
      },
      kDeadline))
      << why();
  EXPECT_EQ(privately->chat().shown().back().text, "psst");
  EXPECT_EQ(host->window->findChat(QString::fromStdString(room)), nullptr);

  // Her room (an instant room, configured at once) and three invitations to alice.
  const std::string hers = "carols@conference." + realm;
  carol.send("<presence to='" + hers + "/Carol'><x xmlns='http://jabber.org/protocol/muc'/></presence>");
  ASSERT_FALSE(carol.waitFor({"from=\"" + hers + "/Carol\"", "status code=\"110\""}, 30000).empty());
  carol.send("<iq type='set' id='instant' to='" + hers + "'><query xmlns='http://jabber.org/protocol/muc#owner'>"
             "<x xmlns='jabber:x:data' type='submit'/></query></iq>");
  ASSERT_FALSE(carol.waitFor({"id=\"instant\"", "type=\"result\""}, 30000).empty());
  for (int i = 0; i < 3; ++i)
    carol.send("<message to='" + hers + "'><x xmlns='http://jabber.org/protocol/muc#user'><invite to='" +
               aliceId.toStdString() + "'><reason>join us</reason></invite></x></message>");
  ChatInvitationWindowController* invitation = nullptr;
  ASSERT_TRUE(processEventsUntil(
      [&] {
        for (auto* open : ChatInvitationWindowController::openWindows())
          if (open->roomId().compare(QString::fromStdString(hers), Qt::CaseInsensitive) == 0) invitation = open;
        return invitation != nullptr;
      },
      kDeadline))
      << why();
  // Her later invitations to the same room bring no second window: alice's
  // message through the first room arrives after them and closes the burst.
  carol.send("<message to='" + room + "' type='groupchat'><body>burst-done</body></message>");
  ASSERT_TRUE(processEventsUntil([&] { return roomtests::shownText(*view).contains("burst-done"); }, kDeadline));
  EXPECT_EQ(ChatInvitationWindowController::openWindows().size(), 1);
  EXPECT_EQ(invitation->reasonLabel()->text(), "join us");
  // The room names her by her nickname there, in an isolate of its own.
  EXPECT_TRUE(invitation->messageLabel()->text().startsWith(QStringLiteral("\u2068Carol\u2069 has invited you")))
      << invitation->messageLabel()->text().toStdString();
  screenshots::save(invitation, kGroupE2eShots, QStringLiteral("e2e-slixmpp-invitation"));
  QTest::mouseClick(invitation->acceptButton(), Qt::LeftButton);
  EXPECT_FALSE(carol.waitFor({"<presence", "from=\"" + hers + "/"}, 30000).empty()) << why();
  ASSERT_TRUE(processEventsUntil(
      [&] {
        MucChatView* joined = chats->roomWindow().findRoom(QString::fromStdString(hers));
        return joined && participantIs(joined, aliceId, false);
      },
      kDeadline))
      << why();
}

}  // namespace
}  // namespace velto
