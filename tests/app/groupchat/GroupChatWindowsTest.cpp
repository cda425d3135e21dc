// The group-chat windows under Xvfb, driven through their hooks.
#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QToolButton>
#include <QFile>
#include <QPrinter>
#include <QSignalSpy>
#include <QSplitter>
#include <QTest>

#include <gtest/gtest.h>

#include "app/groupchat/ChatInvitationWindowController.h"
#include "app/groupchat/GroupChatInviteWindowController.h"
#include "app/groupchat/MucChatView.h"
#include "app/groupchat/MucChatWindowController.h"
#include "app/chat/ChatTabBar.h"
#include "app/core/ContactDrop.h"
#include "tests/app/groupchat/HostChatWindow.h"
#include "platform/FakePreferences.h"
#include "tests/platform/TempFolder.h"
#include "tests/support/Screenshots.h"

namespace velto {
namespace {

const QString kGroupShots = QStringLiteral("groupchat");
const QString kRoom = QStringLiteral("talk@conference.velto.test");

struct RoomWindowFixture {
  RoomWindowFixture() {
    hooks.chatWindow = host.window.get();
    hooks.preferences = &prefs;
    session.ownId = QStringLiteral("alice@velto.test");
    session.domain = QStringLiteral("velto.test");
    session.sipRegistered = session.xmppRegistered = true;
    hooks.session = &session;
    hooks.displayName = [](const QString& id) { return id == "bob@velto.test" ? QStringLiteral("Bob <b>Builder</b>") : QString(); };
    hooks.isContact = [](const QString& id) { return id == "bob@velto.test"; };
    hooks.supportsIM = hooks.supportsFileTransfer = hooks.supportsCalling = hooks.supportsVideo = [](const QString&) { return true; };
    hooks.phoneNumber = [](const QString&, const QString&) { return QString(); };
    hooks.sendMessage = [this](const QString& text, const QString& room, MucChatWindowController::Done done) {
      sent.append(room + QLatin1Char(' ') + text);
      done(sendOk, sendOk ? QString() : QStringLiteral("down"));
    };
    hooks.leaveRoom = [this](const QString& room) { left.append(room); };
    hooks.call = [this](const QString& target, bool video, bool voicemail) {
      calls.append(QStringLiteral("%1 %2 %3").arg(target).arg(video).arg(voicemail));
    };
    hooks.inviteWindow = [this](const QStringList& users, const QString& room) {
      inviteWindows.append(users.join(QLatin1Char(',')) + QLatin1Char('|') + room);
    };
    window = std::make_unique<MucChatWindowController>(hooks);
  }
  HostChatWindow host;
  platform::FakePreferences prefs;
  FakeSessionState session;
  MucChatWindowController::Hooks hooks;
  bool sendOk = true;
  QStringList sent, left, calls, inviteWindows;
  std::unique_ptr<MucChatWindowController> window;
};

void selectParticipant(MucChatView* view, const QString& id) {
  for (int row = 0; row < view->model()->rowCount(); ++row) {
    const QModelIndex i = view->model()->index(row);
    if (i.data(MucParticipantsModel::UserIdRole).toString() == id) {
      view->participantsList()->selectionModel()->select(i, QItemSelectionModel::ClearAndSelect);
      return;
    }
  }
  ADD_FAILURE() << "no row " << id.toStdString();
}

QStringList rowIds(MucChatView* view) {
  QStringList ids;
  for (int row = 0; row < view->model()->rowCount(); ++row)
    ids.append(view->model()->index(row).data(MucParticipantsModel::UserIdRole).toString() +
               (view->model()->index(row).data(MucParticipantsModel::PendingRole).toBool() ? "*" : ""));
  return ids;
}

TEST(GroupChatWindows, RoomParticipantsMessagesAndLeaving) {
  RoomWindowFixture f;
  MucChatView* view = f.window->openRoom(kRoom);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(f.host.window.get()));
  EXPECT_EQ(f.host.window->tabBar()->tabText(0), "talk");
  // A room name with "&" stays as it is in the title; the tab escapes it.
  f.window->openRoom(QStringLiteral("a&b@conference.velto.test"));
  EXPECT_EQ(f.host.window->windowTitle(), "a&b");
  EXPECT_EQ(f.host.window->tabBar()->tabText(1), "a&&b");
  f.window->closeRoom(1);
  f.left.clear();
  f.window->openRoom(kRoom);
  // Toolbar with nobody selected: history, group chat and print only.
  EXPECT_TRUE(f.window->toolbarAction(ChatToolbarItem::Print)->isEnabled());
  EXPECT_TRUE(f.window->toolbarAction(ChatToolbarItem::GroupChat)->isEnabled());
  EXPECT_FALSE(f.window->toolbarAction(ChatToolbarItem::Call)->isEnabled());
  EXPECT_EQ(view->model()->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "0 Participants");
  screenshots::save(f.host.window.get(), kGroupShots, QStringLiteral("room-empty"));

  f.window->userInvited(QStringLiteral("carol@velto.test"), kRoom);
  f.window->userJoined(QStringLiteral("alice@velto.test/pc"), QStringLiteral("alice@velto.test"), kRoom);
  f.window->userJoined(QStringLiteral("bob@velto.test/home"), QStringLiteral("bob@velto.test"), kRoom);
  EXPECT_EQ(rowIds(view), QStringList({"alice@velto.test", "bob@velto.test", "carol@velto.test*"}));
  // The title counts the invited too.
  EXPECT_EQ(view->model()->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "3 Participants");
  // A presence update of someone in the room is no second join line.
  f.window->userJoined(QStringLiteral("bob@velto.test/home"), QStringLiteral("bob@velto.test"), kRoom);
  EXPECT_EQ(view->transcript()->toPlainText().count("has joined the chat room."), 1);
  // Peer text and names stay text.
  f.window->receiveMessage(QStringLiteral("<b>hi</b> & <script>x</script>"), QStringLiteral("bob@velto.test"), kRoom,
                           QString());
  const QString plain = view->transcript()->toPlainText();
  EXPECT_TRUE(plain.contains("Bob <b>Builder</b>: <b>hi</b> & <script>x</script>")) << plain.toStdString();
  EXPECT_TRUE(plain.contains("Bob <b>Builder</b> has joined the chat room.")) << plain.toStdString();
  EXPECT_FALSE(view->transcript()->toHtml().contains("<b>hi"));

  // Typing marks follow the occupant's nickname.
  f.window->updateChatState(kRoom, QStringLiteral("bob@velto.test"), 1);
  auto typingOf = [&](const QString& id) {
    for (int row = 0; row < view->model()->rowCount(); ++row) {
      const QModelIndex i = view->model()->index(row);
      if (i.data(MucParticipantsModel::UserIdRole).toString() == id) return i.data(MucParticipantsModel::TypingRole).toInt();
    }
    return -1;
  };
  EXPECT_EQ(typingOf(QStringLiteral("bob@velto.test")), 1);
  EXPECT_EQ(typingOf(QStringLiteral("alice@velto.test")), 0);
  screenshots::save(f.host.window.get(), kGroupShots, QStringLiteral("room-typing"));
  f.window->updateChatState(kRoom, QStringLiteral("bob@velto.test"), 0);
  EXPECT_EQ(typingOf(QStringLiteral("bob@velto.test")), 0);

  // The list keeps between 90 and 150 pixels whatever the splitter is told.
  view->splitter()->setSizes({10, 1000});
  QApplication::processEvents();
  EXPECT_LE(view->participantsList()->width(), MucChatView::kListMaxWidth);
  view->splitter()->setSizes({1000, 1});
  QApplication::processEvents();
  EXPECT_GE(view->participantsList()->width(), MucChatView::kListMinWidth);
  view->splitter()->setSizes({400, 130});

  selectParticipant(view, QStringLiteral("bob@velto.test"));
  EXPECT_TRUE(f.window->toolbarAction(ChatToolbarItem::Call)->isEnabled());
  f.window->toolbarAction(ChatToolbarItem::Call)->trigger();
  EXPECT_EQ(f.calls, QStringList({"bob 0 0"}));
  screenshots::save(f.host.window.get(), kGroupShots, QStringLiteral("room-participants"));

  // Our own row: none of the person's commands.
  selectParticipant(view, QStringLiteral("alice@velto.test"));
  EXPECT_FALSE(f.window->toolbarAction(ChatToolbarItem::Call)->isEnabled());
  f.window->validateParticipantMenu();
  EXPECT_FALSE(f.window->menuAction(ChatMenuAction::SendInstantMessage)->isEnabled());
  EXPECT_FALSE(f.window->menuAction(ChatMenuAction::ShowProfile)->isEnabled());

  // A pending invitee can be taken back; a joined one cannot.
  selectParticipant(view, QStringLiteral("carol@velto.test"));
  f.window->validateParticipantMenu();
  ASSERT_TRUE(f.window->menuAction(ChatMenuAction::RemoveFromMuc)->isVisible());
  f.window->menuAction(ChatMenuAction::RemoveFromMuc)->trigger();
  EXPECT_EQ(rowIds(view), QStringList({"alice@velto.test", "bob@velto.test"}));

  // Sending: the text goes to the room; a refused one is said and put back.
  QTest::keyClicks(view->input(), QStringLiteral("hello all"));
  QTest::keyClick(view->input(), Qt::Key_Return);
  EXPECT_EQ(f.sent, QStringList({kRoom + " hello all"}));
  f.sendOk = false;
  QTest::keyClicks(view->input(), QStringLiteral("lost words"));
  QTest::keyClick(view->input(), Qt::Key_Return);
  EXPECT_TRUE(view->transcript()->toPlainText().contains("This message was not sent: lost words"));
  EXPECT_EQ(view->input()->text(), "lost words");

  f.window->userLeft(QStringLiteral("bob@velto.test/home"), QStringLiteral("bob@velto.test"), kRoom);
  EXPECT_EQ(rowIds(view), QStringList({"alice@velto.test"}));
  EXPECT_TRUE(view->transcript()->toPlainText().contains("has left the chat room."));
  screenshots::save(f.host.window.get(), kGroupShots, QStringLiteral("room-after-leave"));

  // Closing the tab leaves the room; the room's names go with it.
  f.window->closeRoom(0);
  EXPECT_EQ(f.left, QStringList({kRoom}));
  EXPECT_EQ(f.window->roomCount(), 0);
  EXPECT_TRUE(f.window->roomsWithout(QStringLiteral("bob@velto.test")).isEmpty());
}

TEST(GroupChatWindows, InviteSubmenuListsOnlyOtherRoomsWithoutThePerson) {
  RoomWindowFixture f;
  const QString other = QStringLiteral("other@conference.velto.test");
  const QString third = QStringLiteral("third@conference.velto.test");
  f.window->openRoom(other, false);
  f.window->openRoom(third, false);
  f.window->userJoined(QStringLiteral("bob@velto.test/x"), QStringLiteral("bob@velto.test"), third);
  MucChatView* view = f.window->openRoom(kRoom);
  f.window->userJoined(QStringLiteral("bob@velto.test/x"), QStringLiteral("bob@velto.test"), kRoom);
  selectParticipant(view, QStringLiteral("bob@velto.test"));
  f.window->validateParticipantMenu();
  QMenu* invite = f.window->menuAction(ChatMenuAction::InviteSubmenu)->menu();
  ASSERT_EQ(invite->actions().size(), 1);
  EXPECT_EQ(invite->actions()[0]->text(), "other");
  EXPECT_TRUE(f.window->menuAction(ChatMenuAction::InviteSubmenu)->isEnabled());
  invite->actions()[0]->trigger();
  EXPECT_EQ(f.inviteWindows, QStringList({"bob@velto.test|" + other}));
  // While a call runs the call items are off.
  f.session.callActive = true;
  f.window->validateParticipantMenu();
  EXPECT_FALSE(f.window->menuAction(ChatMenuAction::CallComputer)->isEnabled());
  EXPECT_FALSE(f.window->menuAction(ChatMenuAction::LeaveVoicemail)->isEnabled());
  f.window->participantMenu()->popup(f.host.window->mapToGlobal(QPoint(200, 120)));
  QTest::qWait(50);
  screenshots::save(f.window->participantMenu(), kGroupShots, QStringLiteral("participant-menu"));
  f.window->participantMenu()->close();
}

TEST(GroupChatWindows, ToolbarItemsAreNamedAndADroppedContactIsInvited) {
  RoomWindowFixture f;
  MucChatView* view = f.window->openRoom(kRoom);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(f.host.window.get()));
  for (const char* label : {"Profile", "Call", "Video Call", "Send File", "Emoticon", "History", "Group Chat", "Print"}) {
    bool found = false;
    for (QAction* a : f.window->toolbar()->actions())
      if (a->text() == QString::fromUtf8(label)) {
        QWidget* button = f.window->toolbar()->widgetForAction(a);
        ASSERT_TRUE(button) << label;
        EXPECT_EQ(button->accessibleName(), QString::fromUtf8(label));
        EXPECT_FALSE(a->toolTip().isEmpty()) << label;
        found = true;
      }
    EXPECT_TRUE(found) << label;
  }
  // A contact from the main window dropped on the list opens the invite window for the room.
  QMimeData data;
  data.setData(QLatin1String(contactdrop::kContactMimeType), contactdrop::encodeContact(QStringLiteral("dan@velto.test")));
  QWidget* target = view->participantsList()->viewport();
  const QPoint at = target->rect().center();
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
  EXPECT_EQ(f.inviteWindows, QStringList({"dan@velto.test|" + kRoom}));
  // The "+" beside the field invites to this room.
  QTest::mouseClick(view->inviteButton(), Qt::LeftButton);
  EXPECT_EQ(f.inviteWindows.last(), "|" + kRoom);
  // Other data is refused.
  QMimeData text;
  text.setText(QStringLiteral("dan@velto.test"));
  QDragEnterEvent other(at, Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
  other.setAccepted(false);
  QApplication::sendEvent(target, &other);
  EXPECT_FALSE(other.isAccepted());
}

TEST(GroupChatWindows, PrintOfATranscriptToPdfIsNotEmpty) {
  RoomWindowFixture f;
  f.window->openRoom(kRoom);
  f.window->receiveMessage(QStringLiteral("a line to print"), QStringLiteral("bob@velto.test"), kRoom, QString());
  TempFolder dir;
  const QString path = QString::fromStdString(dir.path()) + QStringLiteral("/transcript.pdf");
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(path);
  ASSERT_TRUE(f.window->printDocument(&printer));
  QFile pdf(path);
  ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
  const QByteArray bytes = pdf.readAll();
  EXPECT_TRUE(bytes.startsWith("%PDF"));
  EXPECT_GT(bytes.size(), 1000);
}

struct InviteFixture {
  InviteFixture() {
    hooks.preferences = &prefs;
    session.domain = QStringLiteral("velto.test");
    session.userName = QStringLiteral("alice");
    session.ownId = QStringLiteral("alice@velto.test");
    hooks.session = &session;
    hooks.contacts = [] {
      return QList<GroupChatInviteWindowController::Contact>{{QStringLiteral("bob@velto.test"), QStringLiteral("Bob"), 0},
                                                             {QStringLiteral("dan@velto.test"), QStringLiteral("Dan"), 3},
                                                             {QStringLiteral("eve@velto.test"), QStringLiteral("Eve"), 5},
                                                             {QStringLiteral("fay@velto.test"), QStringLiteral("Fay"), 1}};
    };
    hooks.participants = [](const QString&) { return QStringList{QStringLiteral("fay@velto.test")}; };
    hooks.join = [this](const QString& room, GroupChatInviteWindowController::Done done) {
      joins.append(room);
      joinDone = std::move(done);
    };
    hooks.joinEnded = [this](const QString& room, const QString& message) { ended.append(room + QLatin1Char(' ') + message); };
    hooks.invite = [this](const QString& room, const QStringList& ids, const QString& reason) {
      invites.append(room + QLatin1Char(' ') + ids.join(QLatin1Char(',')) + QLatin1Char(' ') + reason);
    };
  }
  ~InviteFixture() {
    for (auto* w : GroupChatInviteWindowController::openWindows()) delete w;
  }
  QStringList listed(QListWidget* list) {
    QStringList ids;
    for (int i = 0; i < list->count(); ++i) ids.append(list->item(i)->data(Qt::UserRole).toString());
    return ids;
  }
  platform::FakePreferences prefs;
  FakeSessionState session;
  GroupChatInviteWindowController::Hooks hooks;
  QStringList joins, invites, ended;
  GroupChatInviteWindowController::Done joinDone;
};

TEST(GroupChatWindows, CreateJoinThenInviteAfterOurOwnJoin) {
  InviteFixture f;
  auto* w = GroupChatInviteWindowController::showWindowWithUsers({}, QString(), f.hooks);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
  EXPECT_EQ(w->windowTitle(), "Create/Join Group Chat");
  EXPECT_FALSE(w->confirmButton()->isEnabled());
  // Offered: states 0 to 4; in create mode the room's people are not looked at.
  EXPECT_EQ(f.listed(w->contactsList()), QStringList({"bob@velto.test", "dan@velto.test", "fay@velto.test"}));
  // A typed id without "@" is completed on our domain.
  QTest::keyClicks(w->chatIdField(), QStringLiteral("zoe"));
  QTest::mouseClick(w->addButton(), Qt::LeftButton);
  w->contactsList()->item(0)->setSelected(true);
  QTest::mouseClick(w->addButton(), Qt::LeftButton);
  EXPECT_EQ(w->invitees(), QStringList({"bob@velto.test", "zoe@velto.test"}));
  EXPECT_EQ(f.listed(w->contactsList()), QStringList({"dan@velto.test", "fay@velto.test"}));
  w->roomNameBox()->setEditText(QStringLiteral("talk"));
  w->reasonField()->setText(QStringLiteral("come in"));
  screenshots::save(w, kGroupShots, QStringLiteral("create-join"));
  QTest::mouseClick(w->confirmButton(), Qt::LeftButton);
  EXPECT_EQ(f.joins, QStringList({kRoom}));
  EXPECT_TRUE(w->waitingToJoin());
  EXPECT_EQ(f.prefs.stringValue("lastMucName alice"), "talk");
  EXPECT_EQ(w->statusLine()->text(), "Joining chat\u2026");
  screenshots::save(w, kGroupShots, QStringLiteral("create-join-waiting"));
  // Someone else joining, or another room: still waiting, nothing sent.
  w->userJoined(QStringLiteral("bob@velto.test/x"), kRoom);
  w->userJoined(QStringLiteral("alice@velto.test/pc"), QStringLiteral("other@conference.velto.test"));
  EXPECT_TRUE(f.invites.isEmpty());
  QPointer<GroupChatInviteWindowController> guard = w;
  w->userJoined(QStringLiteral("alice@velto.test/pc"), kRoom);
  EXPECT_EQ(f.invites, QStringList({kRoom + " bob@velto.test,zoe@velto.test come in"}));
  QTRY_VERIFY(guard.isNull());

  // The next window starts with the name as typed.
  auto* again = GroupChatInviteWindowController::showWindowWithUsers({}, QString(), f.hooks);
  EXPECT_EQ(again->roomNameBox()->currentText(), "talk");
}

TEST(GroupChatWindows, AJoinRefusedOrNeverAnsweredEndsWithAnError) {
  struct Case {
    const char* name;
    int outcome;  // 0 request refused, 1 room error event, 2 no answer
    const char* says;
  } cases[] = {
      {"request refused", 0, "could not be joined: not connected"},
      {"room refuses us", 1, "refused us: 407"},
      {"no join event", 2, "did not answer"},
  };
  for (const Case& c : cases) {
    InviteFixture f;
    f.hooks.joinDeadlineMs = c.outcome == 2 ? 50 : 60000;
    auto* w = GroupChatInviteWindowController::showWindowWithUsers({QStringLiteral("bob@velto.test")}, QString(), f.hooks);
    w->roomNameBox()->setEditText(QStringLiteral("locked"));
    w->confirm();
    ASSERT_TRUE(w->waitingToJoin()) << c.name;
    if (c.outcome == 0) f.joinDone(false, QStringLiteral("not connected"));
    if (c.outcome == 1) w->joinFailed(QStringLiteral("locked@conference.velto.test"), QStringLiteral("407"));
    QTRY_VERIFY2(!w->waitingToJoin(), c.name);
    EXPECT_TRUE(w->statusLine()->text().contains(QString::fromUtf8(c.says))) << c.name << ": " << w->statusLine()->text().toStdString();
    EXPECT_TRUE(w->statusLine()->text().contains("locked@conference.velto.test")) << c.name;
    EXPECT_EQ(f.ended, QStringList({"locked@conference.velto.test " + w->statusLine()->text()})) << c.name;
    // Nothing sent, the invitees kept, the window usable again.
    EXPECT_TRUE(f.invites.isEmpty()) << c.name;
    EXPECT_EQ(w->invitees(), QStringList({"bob@velto.test"})) << c.name;
    EXPECT_TRUE(w->confirmButton()->isEnabled()) << c.name;
    if (c.outcome == 2) screenshots::save(w, kGroupShots, QStringLiteral("create-join-failed"));
    // A late own join does not send what the user may change now.
    w->userJoined(QStringLiteral("alice@velto.test/pc"), QStringLiteral("locked@conference.velto.test"));
    EXPECT_TRUE(f.invites.isEmpty()) << c.name;
  }
  InviteFixture bad;
  auto* w = GroupChatInviteWindowController::showWindowWithUsers({}, QString(), bad.hooks);
  w->roomNameBox()->setEditText(QStringLiteral("a b/c"));
  w->confirm();
  EXPECT_TRUE(bad.joins.isEmpty());
  EXPECT_TRUE(w->statusLine()->text().contains("a b/c"));
}

TEST(GroupChatWindows, InviteModeLeavesOutThoseInTheRoom) {
  InviteFixture f;
  auto* w = GroupChatInviteWindowController::showWindowWithUsers({QStringLiteral("dan@velto.test")}, kRoom, f.hooks);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
  EXPECT_EQ(w->windowTitle(), "Invite to Group Chat");
  EXPECT_FALSE(w->roomNameBox()->isVisible());
  EXPECT_EQ(w->topLine()->text(), "Add any contacts you wish to invite to the chat room \u201Ctalk\u201D to the list on the right.");
  EXPECT_EQ(f.listed(w->contactsList()), QStringList({"bob@velto.test"}));  // fay is in, dan invited, eve busy
  // The same room again: the same window, one more invitee.
  EXPECT_EQ(GroupChatInviteWindowController::showWindowWithUsers({QStringLiteral("bob@velto.test")}, kRoom, f.hooks), w);
  EXPECT_EQ(w->invitees(), QStringList({"bob@velto.test", "dan@velto.test"}));
  screenshots::save(w, kGroupShots, QStringLiteral("invite"));
  w->inviteesList()->item(0)->setSelected(true);
  QTest::mouseClick(w->removeButton(), Qt::LeftButton);
  QTest::mouseClick(w->confirmButton(), Qt::LeftButton);
  EXPECT_EQ(f.invites, QStringList({kRoom + " dan@velto.test "}));
  EXPECT_TRUE(f.joins.isEmpty());
  QTRY_VERIFY(GroupChatInviteWindowController::openWindows().isEmpty());
  // Escape closes without a word.
  auto* again = GroupChatInviteWindowController::showWindowWithUsers({QStringLiteral("bob@velto.test")}, kRoom, f.hooks);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(again));
  QTest::keyClick(again, Qt::Key_Escape);
  QTRY_VERIFY(GroupChatInviteWindowController::openWindows().isEmpty());
  EXPECT_EQ(f.invites.size(), 1);
}

TEST(GroupChatWindows, InvitationsOneWindowPerRoomOneAlertPerBurst) {
  int alerts = 0;
  QStringList accepted;
  FakeSessionState session;
  session.domain = QStringLiteral("velto.test");
  ChatInvitationWindowController::Hooks hooks;
  hooks.session = &session;
  hooks.displayName = [](const QString& id) { return id == "bob@velto.test" ? QStringLiteral("Bob & <i>Co</i>") : QString(); };
  hooks.accept = [&](const QString& room) { accepted.append(room); };
  hooks.alert = [&] { ++alerts; };
  ChatInvitationWindowController* first = nullptr;
  for (int i = 0; i < 50; ++i) {
    auto* w = ChatInvitationWindowController::showChatInvitation(QStringLiteral("bob@velto.test/home"),
                                                                 QStringLiteral("<b>join</b>"), kRoom, hooks);
    if (!first) first = w;
    EXPECT_EQ(w, first);
  }
  ASSERT_TRUE(QTest::qWaitForWindowExposed(first));
  EXPECT_EQ(ChatInvitationWindowController::openWindows().size(), 1);
  EXPECT_EQ(alerts, 1);
  EXPECT_EQ(first->messageLabel()->textFormat(), Qt::PlainText);
  EXPECT_EQ(first->messageLabel()->text(),
            "Bob & <i>Co</i> <bob> has invited you to join the chat room \u201Ctalk\u201D.  Would you like to accept the invitation?");
  EXPECT_EQ(first->reasonLabel()->text(), "<b>join</b>");
  screenshots::save(first, kGroupShots, QStringLiteral("invitation"));
  // Other rooms in the same burst: windows, no more alerts; a cap on how many.
  for (int i = 0; i < 20; ++i)
    ChatInvitationWindowController::showChatInvitation(QStringLiteral("carol@other.org/x"), QString(),
                                                       QStringLiteral("r%1@conference.other.org").arg(i), hooks);
  EXPECT_EQ(ChatInvitationWindowController::openWindows().size(), ChatInvitationWindowController::kMaxOpen);
  EXPECT_EQ(alerts, 1);
  QTest::mouseClick(first->acceptButton(), Qt::LeftButton);
  EXPECT_EQ(accepted, QStringList({kRoom}));
  for (auto* w : ChatInvitationWindowController::openWindows()) QTest::mouseClick(w->declineButton(), Qt::LeftButton);
  QTRY_COMPARE(ChatInvitationWindowController::openWindows().size(), 0);
  // A new burst alerts again; a room that cannot be joined is named, Accept off.
  auto* bad = ChatInvitationWindowController::showChatInvitation(QStringLiteral("bob@velto.test"), QString(),
                                                                 QStringLiteral("no room/at all"), hooks);
  EXPECT_EQ(alerts, 2);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(bad));
  EXPECT_FALSE(bad->acceptButton()->isEnabled());
  auto* badLine = bad->findChild<QLabel*>(QStringLiteral("badRoom"));
  ASSERT_TRUE(badLine);
  EXPECT_TRUE(badLine->text().contains("no room/at all"));
  screenshots::save(bad, kGroupShots, QStringLiteral("invitation-bad-room"));
  QTest::keyClick(bad, Qt::Key_Escape);
  QTRY_COMPARE(ChatInvitationWindowController::openWindows().size(), 0);
  EXPECT_TRUE(accepted.size() == 1);
}

}  // namespace
}  // namespace velto
