// The group-chat windows under Xvfb, driven through their hooks and fakes.
#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QToolButton>
#include <QFile>
#include <QPrinter>
#include <QSignalSpy>
#include <QSplitter>
#include <QTest>
#include <QTreeWidget>
#include <QListWidget>

#include <gtest/gtest.h>

#include "app/core/services/Settings.h"
#include "app/groupchat/ChatInvitationWindowController.h"
#include "app/groupchat/GroupChatInviteWindowController.h"
#include "app/groupchat/MucChatView.h"
#include "app/groupchat/MucChatWindowController.h"
#include "app/chat/ChatInputField.h"
#include "app/chat/ChatTabBar.h"
#include "app/chat/HistoryWindowController.h"
#include "app/core/rules/ContactDrop.h"
#include "app/core/chat/HistoryStore.h"
#include "app/widgets/PlainText.h"
#include "app/widgets/WindowFurniture.h"
#include "tests/app/core/EventLoopWait.h"
#include "tests/app/groupchat/RoomTranscript.h"
#include "tests/app/groupchat/HostChatWindow.h"
#include "tests/app/support/FakeChatRequests.h"
#include "tests/app/support/FakeContactDirectory.h"
#include "tests/app/support/FakeProgramState.h"
#include "tests/app/support/FakeRoomRequests.h"
#include "platform/FakePreferences.h"
#include "tests/platform/TempFolder.h"
#include "tests/support/Screenshots.h"

namespace velto {
namespace {

// Tests three kinds of group-chat window: the room tabs, the create/join and invite window, and
// the invitation alert. Calls such as userJoined() and receiveMessage() stand in for events from
// the chat engine, while key presses, clicks and triggered actions stand in for the user. Results
// are read back from models, labels, the transcript page and what the fakes and signal spies
// recorded. Page loading, printing and window closing finish in the event loop, so tests wait for
// them before checking. Open invite and invitation windows are found through static lists, so they
// must be gone before the next test counts them.
const QString kGroupShots = QStringLiteral("groupchat");
const QString kRoom = QStringLiteral("talk@conference.velto.test");

// A peer's text inside a sentence of ours: in an isolate of its own.
QString iso(const QString& text) { return QChar(0x2068) + text + QChar(0x2069); }

// Wires a MucChatWindowController to fakes and a host chat window. The hooks hold addresses of
// other members, so the member order matters: what the controller points to is declared before it
// and therefore outlives it. Tests change the session, the contacts or the chosen file after
// construction, and the window is expected to follow.
struct RoomWindowFixture {
  RoomWindowFixture() {
    hooks.chatWindow = host.window.get();
    hooks.settings = &settings;
    session.ownId = QStringLiteral("alice@velto.test");
    session.domain = QStringLiteral("velto.test");
    session.sipRegistered = session.xmppRegistered = true;
    hooks.session = &session;
    // Bob is a contact with a name (markup that stays text) and a phone line;
    // the others are people of the service without a profile here.
    contacts.addContact(QStringLiteral("bob@velto.test"), QStringLiteral("Bob <b>Builder</b>"));
    // Bob has a number here, yet the tests expect calls to go to "bob": an id on our own domain is
    // called by its user name, and the number is left aside.
    contacts.profiles[QStringLiteral("bob@velto.test")].insert(
        QStringLiteral("telephoneList"), QVariantList{QVariantMap{{"number", "5550100"}, {"type", 8}}});
    hooks.contacts = &contacts;
    requests.error = QStringLiteral("down");
    hooks.requests = &requests;
    hooks.transcripts = host.profile.get();
    hooks.opener = &host.opener;
    // Reads chosenFile at the time of the call, so a test can set the answer after the window is
    // built. An empty string plays the part of a cancelled file choice.
    hooks.chooseFile = [this] { return chosenFile; };
    // The hooks are filled in completely before the controller is made from them, and the spies
    // come after it because they need a live object to attach to.
    window = std::make_unique<MucChatWindowController>(hooks);
    callSpy = std::make_unique<QSignalSpy>(window.get(), &MucChatWindowController::callRequested);
    inviteSpy = std::make_unique<QSignalSpy>(window.get(), &MucChatWindowController::inviteWindowRequested);
  }
  // "room text" of each message sent, all of them to the room alone.
  QStringList sent() const {
    // A message addressed to a user is reported as a failure but still listed, so the comparison
    // in the calling test also runs and shows the whole picture.
    QStringList out;
    for (const FakeChatRequests::Message& m : requests.messages) {
      EXPECT_FALSE(m.userId.has_value()) << m.text.toStdString();
      out.append(m.roomId.value_or(QString()) + QLatin1Char(' ') + m.text);
    }
    return out;
  }
  QStringList left() const { return QStringList(requests.leftRooms.begin(), requests.leftRooms.end()); }
  // "target video voicemail" of each call asked for.
  QStringList calls() const {
    // The two flags are printed as 0 or 1: a plain audio call to bob reads "bob 0 0", and a call
    // meant for his voicemail reads "bob 0 1".
    QStringList out;
    for (const QList<QVariant>& a : *callSpy)
      out.append(QStringLiteral("%1 %2 %3").arg(a[0].toString()).arg(int(a[1].toBool())).arg(int(a[2].toBool())));
    return out;
  }
  // "users|room" of each invite window asked for.
  QStringList inviteWindows() const {
    QStringList out;
    for (const QList<QVariant>& a : *inviteSpy)
      out.append(a[0].toStringList().join(QLatin1Char(',')) + QLatin1Char('|') + a[1].toString());
    return out;
  }
  // Declared ahead of the history store, which takes its path; members are destroyed in reverse
  // order, so the folder outlives the store that writes into it.
  TempFolder historyRoot;
  HistoryStore history{QStringLiteral("alice"), QStringLiteral("velto.test"),
                       QString::fromStdString(historyRoot.path())};
  platform::FakePreferences prefs;
  velto::Settings settings{prefs};
  FakeSessionState session;
  FakeContactDirectory contacts;
  FakeChatRequests requests;
  // The rooms' conversations use the same session, requests and people.
  HostChatWindow host{&history, {&session, &requests, &contacts, {}}};
  MucChatWindowController::Hooks hooks;
  QString chosenFile;
  // Comes after the host, the hooks and the fakes so that it is destroyed before them; the spies
  // below it go first of all, while the window they watch still exists.
  std::unique_ptr<MucChatWindowController> window;
  std::unique_ptr<QSignalSpy> callSpy, inviteSpy;
};

// Looks the row up by user id and makes it the whole selection, replacing the earlier one. An
// unknown id is a non-fatal failure and leaves the old selection in place, so later checks in that
// test may then speak about the wrong person.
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

// Follows one room from opening to closing. The steps build on each other: the rows, the selection
// and the recorded requests of one part are the starting point of the next, so moving a block
// changes what later ones expect.
TEST(GroupChatWindows, RoomParticipantsMessagesAndLeaving) {
  RoomWindowFixture f;
  MucChatView* view = f.window->openRoom(kRoom);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(f.host.window.get()));
  EXPECT_EQ(f.host.window->tabBar()->tabText(0), "talk");
  // A room name with "&" stays as it is in the title; the tab escapes it.
  f.window->openRoom(QStringLiteral("a&b@conference.velto.test"));
  EXPECT_EQ(f.host.window->windowTitle(), "a&b");
  EXPECT_EQ(f.host.window->tabBar()->tabText(1), "a&&b");
  // Rooms are closed by tab index here; 1 is the "a&b" tab, opened after "talk".
  f.window->closeRoom(1);
  // Closing "a&b" has just recorded a leave. Dropping it lets the check at the end expect kRoom
  // alone.
  f.requests.leftRooms.clear();
  // Opening a room that is already open must bring back its tab and not add one: the view fetched
  // earlier stays in use, and a single closeRoom(0) at the end brings the count to zero.
  f.window->openRoom(kRoom);
  // Toolbar with nobody selected: history, group chat and print only.
  EXPECT_TRUE(f.window->toolbarAction(ChatToolbarItem::Print)->isEnabled());
  EXPECT_TRUE(f.window->toolbarAction(ChatToolbarItem::GroupChat)->isEnabled());
  EXPECT_FALSE(f.window->toolbarAction(ChatToolbarItem::Call)->isEnabled());
  EXPECT_EQ(view->model()->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "0 Participants");
  screenshots::save(f.host.window.get(), kGroupShots, QStringLiteral("room-empty"));

  // Carol is invited before anyone joins, yet her row is expected last, so the list does not
  // simply follow the order of arrival.
  f.window->userInvited(QStringLiteral("carol@velto.test"), kRoom);
  f.window->userJoined(QStringLiteral("alice@velto.test/pc"), QStringLiteral("alice@velto.test"), kRoom);
  f.window->userJoined(QStringLiteral("bob@velto.test/home"), QStringLiteral("bob@velto.test"), kRoom);
  EXPECT_EQ(rowIds(view), QStringList({"alice@velto.test", "bob@velto.test", "carol@velto.test*"}));
  // The title counts the invited too.
  EXPECT_EQ(view->model()->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "3 Participants");
  // A presence update of someone in the room is no second join line.
  f.window->userJoined(QStringLiteral("bob@velto.test/home"), QStringLiteral("bob@velto.test"), kRoom);
  // Alice's own arrival is worded "You have joined the chat room.", so it does not match this
  // phrase. The one match is Bob's first join; a count of 2 would mean his repeated presence was
  // announced again.
  EXPECT_EQ(roomtests::shownText(*view).count("has joined the chat room."), 1);
  // Peer text and names stay text.
  f.window->receiveMessage(QStringLiteral("<b>hi</b> & <script>x</script>"), QStringLiteral("bob@velto.test"), kRoom,
                           QString());
  // Here the text is taken from the loaded page, unlike the shownText() check before, so this also
  // covers how names and messages survive being put into HTML.
  const QString page = roomtests::pageText(*view);
  EXPECT_TRUE(page.contains("Bob <b>Builder</b>")) << page.toStdString();
  EXPECT_TRUE(page.contains("<b>hi</b> & <script>x</script>")) << page.toStdString();
  EXPECT_TRUE(page.contains(iso("Bob <b>Builder</b>") + " has joined the chat room.")) << page.toStdString();
  // The message held a script tag. Finding an element of that kind in the page would mean the
  // peer's text had been parsed as markup.
  EXPECT_EQ(roomtests::pageCount(*view, "script"), 0);

  // Typing marks follow the occupant's nickname.
  f.window->updateChatState(kRoom, QStringLiteral("bob@velto.test"), korvane::KORVCS_COMPOSING);
  // Returns -1 for an id that has no row, so a missing person cannot pass for one who is present
  // and not typing, which is 0.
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
  f.window->updateChatState(kRoom, QStringLiteral("bob@velto.test"), korvane::KORVCS_ACTIVE);
  EXPECT_EQ(typingOf(QStringLiteral("bob@velto.test")), 0);

  // The list keeps between 90 and 150 pixels whatever the splitter is told.
  view->splitter()->setSizes({10, 1000});
  // Lets the layout react to the new sizes before the width is read. The two requests go far past
  // either end: 1000 pixels for the list must be held to the maximum, and 1 pixel raised to the
  // minimum.
  QApplication::processEvents();
  EXPECT_LE(view->participantsList()->width(), MucChatView::kListMaxWidth);
  view->splitter()->setSizes({1000, 1});
  QApplication::processEvents();
  EXPECT_GE(view->participantsList()->width(), MucChatView::kListMinWidth);
  // Back to a width inside the allowed range, so the screenshots that follow show an ordinary
  // window.
  view->splitter()->setSizes({400, 130});

  selectParticipant(view, QStringLiteral("bob@velto.test"));
  EXPECT_TRUE(f.window->toolbarAction(ChatToolbarItem::Call)->isEnabled());
  f.window->toolbarAction(ChatToolbarItem::Call)->trigger();
  // The call target is the user name alone, not the full id, and both the video and the voicemail
  // flag are off.
  EXPECT_EQ(f.calls(), QStringList({"bob 0 0"}));
  screenshots::save(f.host.window.get(), kGroupShots, QStringLiteral("room-participants"));

  // Our own row: none of the person's commands.
  selectParticipant(view, QStringLiteral("alice@velto.test"));
  EXPECT_FALSE(f.window->toolbarAction(ChatToolbarItem::Call)->isEnabled());
  // Works out the menu items for the person selected now. It has to run after a change of
  // selection and before an item's state is read, because the menu is not popped up here.
  f.window->validateParticipantMenu();
  EXPECT_FALSE(f.window->menuAction(ChatMenuAction::SendInstantMessage)->isEnabled());
  EXPECT_FALSE(f.window->menuAction(ChatMenuAction::ShowProfile)->isEnabled());

  // A pending invitee can be taken back; a joined one cannot.
  selectParticipant(view, QStringLiteral("carol@velto.test"));
  f.window->validateParticipantMenu();
  ASSERT_TRUE(f.window->menuAction(ChatMenuAction::RemoveFromMuc)->isVisible());
  f.window->menuAction(ChatMenuAction::RemoveFromMuc)->trigger();
  // The row goes as soon as the command is triggered; no leave event is fed in for someone who
  // never joined.
  EXPECT_EQ(rowIds(view), QStringList({"alice@velto.test", "bob@velto.test"}));

  // Sending: the text goes to the room; a refused one is said and put back.
  QTest::keyClicks(view->input(), QStringLiteral("hello all"));
  QTest::keyClick(view->input(), Qt::Key_Return);
  // Checked before the fake starts refusing, so the list holds just the message that was accepted.
  EXPECT_EQ(f.sent(), QStringList({kRoom + " hello all"}));
  // From here the fake refuses messages. The user must learn of it in the transcript and find the
  // words in the field again, ready for another try.
  f.requests.result = false;
  QTest::keyClicks(view->input(), QStringLiteral("lost words"));
  QTest::keyClick(view->input(), Qt::Key_Return);
  EXPECT_TRUE(roomtests::shownText(*view).contains("This message was not sent: lost words"));
  EXPECT_EQ(view->input()->toPlainText(), "lost words");

  f.window->userLeft(QStringLiteral("bob@velto.test/home"), QStringLiteral("bob@velto.test"), kRoom);
  EXPECT_EQ(rowIds(view), QStringList({"alice@velto.test"}));
  EXPECT_TRUE(roomtests::shownText(*view).contains("has left the chat room."));
  screenshots::save(f.host.window.get(), kGroupShots, QStringLiteral("room-after-leave"));

  // Closing the tab leaves the room; the room's names go with it.
  f.window->closeRoom(0);
  // The list was cleared after the "a&b" room, so exactly one leave must be recorded, for the room
  // just closed.
  EXPECT_EQ(f.left(), QStringList({kRoom}));
  EXPECT_EQ(f.window->roomCount(), 0);
  // Bob had left this room before it was closed, so a leftover record of it would show up here as
  // a room without him.
  EXPECT_TRUE(f.window->roomsWithout(QStringLiteral("bob@velto.test")).isEmpty());
}

// Logged out, Return in a room sends nothing and keeps what was typed (the
// field is emptied only once the text is taken); logged in again, the same
// Return sends it and empties the field.
TEST(GroupChatWindows, TheFieldAndTheButtonsSitOnTheFooterStrip) {
  // Checks where the input field and its buttons sit. They must be children of the footer widget
  // itself and not merely drawn over it, and the footer must span the view's full width at its
  // lower edge.
  RoomWindowFixture f;
  MucChatView* view = f.window->openRoom(kRoom);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(f.host.window.get()));
  // Found by object name, so renaming "mucFooter" in the view makes this lookup return null and
  // stops the test at the next check.
  auto* footer = view->findChild<UnifiedWindowFooterView*>(QStringLiteral("mucFooter"));
  ASSERT_TRUE(footer);
  // The casts give the list a single element type; the field and the buttons are of different
  // widget classes, and the loop could not deduce one from them.
  for (QWidget* w : {static_cast<QWidget*>(view->input()), static_cast<QWidget*>(view->emoticonButton()),
                     static_cast<QWidget*>(view->inviteButton())})
    EXPECT_EQ(w->parentWidget(), footer) << w->accessibleName().toStdString();
  // geometry() is in the coordinates of the footer's parent, so this comparison relies on that
  // parent sharing the view's origin.
  EXPECT_EQ(footer->geometry().bottom(), view->rect().bottom());
  EXPECT_EQ(footer->width(), view->width());
  // The invite button still asks for the invite window.
  QSignalSpy invites(view, &MucChatView::inviteRequested);
  QTest::mouseClick(view->inviteButton(), Qt::LeftButton);
  EXPECT_EQ(invites.count(), 1);
}

TEST(GroupChatWindows, ARoomSendRefusedWhileLoggedOutKeepsTheTypedText) {
  RoomWindowFixture f;
  MucChatView* view = f.window->openRoom(kRoom);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(f.host.window.get()));
  f.window->userJoined(QStringLiteral("alice@velto.test/pc"), QStringLiteral("alice@velto.test"), kRoom);
  // Taken after our own join, so the snapshot already has that line and a later difference can
  // only come from the attempts to send.
  const QString before = roomtests::shownText(*view);
  f.session.loggedIn = false;
  view->input()->setFocus();
  QTest::keyClicks(view->input(), QStringLiteral("kept words"));
  QTest::keyClick(view->input(), Qt::Key_Return);
  // Return is pressed a second time to show that repeated tries neither send, nor clear the field,
  // nor pile up lines in the transcript.
  QTest::keyClick(view->input(), Qt::Key_Return);
  EXPECT_TRUE(f.sent().isEmpty());
  EXPECT_EQ(view->input()->toPlainText(), "kept words");
  EXPECT_EQ(roomtests::shownText(*view), before);
  f.session.loggedIn = true;
  // Nothing is typed again: the words kept from the refused attempts are what goes out, once,
  // although Return was pressed three times in total.
  QTest::keyClick(view->input(), Qt::Key_Return);
  EXPECT_EQ(f.sent(), QStringList({kRoom + " kept words"}));
  EXPECT_TRUE(view->input()->toPlainText().isEmpty());
  // Blanks are no message, and stay where they are.
  QTest::keyClicks(view->input(), QStringLiteral("   "));
  QTest::keyClick(view->input(), Qt::Key_Return);
  EXPECT_EQ(f.sent().size(), 1);
}

// A nickname a peer chose, with a direction override, a zero-width space, a
// line separator, markup and "/": the occupant keeps it as the id, the list
// and the room's lines show it on one line as text, each line's nickname in
// an isolate; the subject the same in its label.
TEST(GroupChatWindows, AHostileNicknameAndSubjectAreOneLineOfText) {
  // Three characters are treated in two ways. U+202E and U+200B vanish without a trace, while the
  // line separator U+2028 becomes a space, so "</b>", separator, "/../y" is shown as "</b> /../y".
  // The tags and slashes stay as typed.
  const QString nick = QStringLiteral("\u202EMallory\u200B <b>x</b>\u2028/../y");
  const QString nickShown = QStringLiteral("Mallory <b>x</b> /../y");
  const QString subject = QStringLiteral("\u202Bnew\u200B <i>rules</i>\u2028line two");
  const QString subjectShown = QStringLiteral("new <i>rules</i> line two");
  RoomWindowFixture f;
  MucChatView* view = f.window->openRoom(kRoom);
  f.host.window->resize(720, 440);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(f.host.window.get()));
  // The nickname is passed as both ids, which is how an occupant whose real id is hidden reaches
  // the window.
  f.window->userJoined(nick, nick, kRoom);
  f.window->subjectChanged(kRoom, nick, subject);
  // The model must keep the id untouched, special characters included. Events that come later name
  // the occupant by this exact string, so a tidied id would no longer match.
  EXPECT_EQ(rowIds(view), QStringList({nick}));
  const QModelIndex row = view->model()->index(0);
  EXPECT_EQ(row.data(Qt::DisplayRole).toString(), nickShown);
  EXPECT_EQ(row.data(Qt::AccessibleTextRole).toString(), nickShown);
  // The join line comes before the subject line, in the order of the two events. The name and the
  // subject each stand in an isolate of their own, so the direction of one cannot reorder the
  // words around it.
  EXPECT_EQ(roomtests::shownText(*view), iso(nickShown) + " has joined the chat room.\n" + iso(nickShown) +
                                             " has set the subject: " + iso(subjectShown));
  QLabel* line = view->subjectLine();
  EXPECT_EQ(line->textFormat(), Qt::PlainText);
  EXPECT_EQ(line->text(), subjectShown);
  // The tool tip is tidied less than the label: the leading U+202B is gone, but the zero-width
  // space and the line separator are still there.
  EXPECT_EQ(line->toolTip(), widgets::plainToolTip(QStringLiteral("new\u200B <i>rules</i>\u2028line two")));
  const QString page = roomtests::pageText(*view);
  EXPECT_TRUE(page.contains(iso(nickShown) + " has joined the chat room.")) << page.toStdString();
  // Counts bold elements in the page: the "<b>" of the nickname must have stayed text.
  EXPECT_EQ(roomtests::pageCount(*view, "b"), 0);
  EXPECT_FALSE(page.contains(QChar(0x202E)));
  selectParticipant(view, nick);
  screenshots::save(f.host.window.get(), kGroupShots, QStringLiteral("room-hostile-nick"));
  screenshots::save(line, kGroupShots, QStringLiteral("room-hostile-subject"));
  // Leaves under the raw nickname, while the line it adds is checked with the displayed form.
  f.window->userLeft(nick, nick, kRoom);
  EXPECT_TRUE(roomtests::shownText(*view).endsWith("\n" + iso(nickShown) + " has left the chat room."));
}

// Bob is in "third" and in the current room but not in "other", so of three open rooms one is left
// to offer.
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
  // The submenu belongs to the menu action and is read after validateParticipantMenu() has filled
  // it for the selected person.
  QMenu* invite = f.window->menuAction(ChatMenuAction::InviteSubmenu)->menu();
  ASSERT_EQ(invite->actions().size(), 1);
  EXPECT_EQ(invite->actions()[0]->text(), "other");
  EXPECT_TRUE(f.window->menuAction(ChatMenuAction::InviteSubmenu)->isEnabled());
  // The entry shows the short name "other", but the request that follows must carry the full room
  // id along with Bob's.
  invite->actions()[0]->trigger();
  EXPECT_EQ(f.inviteWindows(), QStringList({"bob@velto.test|" + other}));
  // While a call runs the call items are off.
  f.session.callActive = true;
  f.window->validateParticipantMenu();
  EXPECT_FALSE(f.window->menuAction(ChatMenuAction::CallComputer)->isEnabled());
  EXPECT_FALSE(f.window->menuAction(ChatMenuAction::LeaveVoicemail)->isEnabled());
  // popup() returns at once, where exec() would block the test until somebody closed the menu. The
  // short wait after it gives the menu time to be painted for the screenshot.
  f.window->participantMenu()->popup(f.host.window->mapToGlobal(QPoint(200, 120)));
  QTest::qWait(50);
  screenshots::save(f.window->participantMenu(), kGroupShots, QStringLiteral("participant-menu"));
  f.window->participantMenu()->close();
}

// Runs a table of commands against three people who differ in what is known about them: Bob is a
// contact on our domain, Dan is on our domain without being a contact, and Eve is on another
// service with three numbers. What the window asks for is recorded as text and compared.
TEST(GroupChatWindows, APersonsCommandsAreAskedOfTheProgram) {
  RoomWindowFixture f;
  // Eve is on another service, reached by her numbers.
  f.contacts.profiles[QStringLiteral("eve@other.org")] = QVariantMap{
      {"jabber_id", "eve@other.org"},
      {"telephoneList", QVariantList{QVariantMap{{"number", "5550123"}, {"type", 8}},  // SIP
                                     QVariantMap{{"number", "5550124"}, {"type", 0}},  // home
                                     QVariantMap{{"number", "5550125"}, {"type", 2}}}}};  // mobile
  f.chosenFile = QStringLiteral("/home/alice/notes.txt");
  MucChatView* view = f.window->openRoom(kRoom);
  for (const char* id : {"bob@velto.test", "dan@velto.test", "eve@other.org"})
    f.window->userJoined(QString::fromUtf8(id), QString::fromUtf8(id), kRoom);
  // The signals connected below write to this one list, so a command that emitted a second,
  // unexpected request would show up as an extra entry.
  QStringList asked;
  MucChatWindowController* w = f.window.get();
  QObject::connect(w, &MucChatWindowController::callRequested, [&](const QString& target, bool video, bool voicemail) {
    asked << QStringLiteral("call %1 %2 %3").arg(target).arg(int(video)).arg(int(voicemail));
  });
  QObject::connect(w, &MucChatWindowController::profileRequested, [&](const QString& id) { asked << "profile " + id; });
  QObject::connect(w, &MucChatWindowController::chatRequested, [&](const QString& id) { asked << "chat " + id; });
  QObject::connect(w, &MucChatWindowController::fileOfferRequested,
                   [&](const QString& path, const QString& id) { asked << "file " + path + " " + id; });
  QObject::connect(w, &MucChatWindowController::addContactRequested, [&](const QString& id) { asked << "add " + id; });
  QObject::connect(w, &MucChatWindowController::historyRequested, [&](const QString& id) { asked << "history " + id; });
  QObject::connect(w, &MucChatWindowController::inviteWindowRequested, [&](const QStringList& users, const QString& room) {
    asked << "invite " + users.join(QLatin1Char(',')) + "|" + room;
  });
  using A = ChatMenuAction;
  using I = ChatToolbarItem;
  // A row sets either the menu command or the toolbar item, never both; the loop takes the toolbar
  // item when no menu command is given. The last field is the request expected and also serves as
  // the label in failure messages.
  struct Case {
    const char* person;
    std::optional<A> menu;
    std::optional<I> item;
    const char* asked;
  } cases[] = {
      {"bob@velto.test", A::CallComputer, {}, "call bob 0 0"},  // on our domain: by user name
      {"bob@velto.test", A::LeaveVoicemail, {}, "call bob 0 1"},
      {"bob@velto.test", A::SendInstantMessage, {}, "chat bob@velto.test"},
      {"bob@velto.test", A::SendFile, {}, "file /home/alice/notes.txt bob@velto.test"},
      {"bob@velto.test", A::ShowProfile, {}, "profile bob@velto.test"},
      {"dan@velto.test", A::AddToContactList, {}, "add dan@velto.test"},  // no contact yet
      {"eve@other.org", A::CallComputer, {}, "call 5550123 0 0"},         // elsewhere: her SIP number
      {"eve@other.org", A::CallPhone, {}, "call 5550124 0 0"},
      {"eve@other.org", A::CallMobile, {}, "call 5550125 0 0"},
      {"bob@velto.test", {}, I::VideoCall, "call bob 1 0"},
      {"eve@other.org", {}, I::Call, "call 5550123 0 0"},
      {"dan@velto.test", {}, I::Profile, "profile dan@velto.test"},
      {"dan@velto.test", {}, I::SendFile, "file /home/alice/notes.txt dan@velto.test"},
      {"dan@velto.test", {}, I::History, "history dan@velto.test"},
      {"dan@velto.test", {}, I::GroupChat, "invite |"},
  };
  for (const Case& c : cases) {
    // Emptied for each row, so the comparison below proves that the command asked for this one
    // thing and nothing else.
    asked.clear();
    selectParticipant(view, QString::fromUtf8(c.person));
    // Refreshes the menu for the newly selected person before its action is looked at; otherwise
    // the state could still be that of the previous row.
    f.window->validateParticipantMenu();
    QAction* action = c.menu ? f.window->menuAction(*c.menu) : f.window->toolbarAction(*c.item);
    ASSERT_TRUE(action) << c.asked;
    EXPECT_TRUE(action->isEnabled()) << c.asked;
    action->trigger();
    EXPECT_EQ(asked, QStringList({QString::fromUtf8(c.asked)})) << c.asked;
  }
  // A cancelled file choice offers nothing.
  asked.clear();
  f.chosenFile.clear();
  // Dan is still selected from the last row, so the item has a person to act on. The empty path is
  // the one thing that keeps a file offer from going out.
  f.window->toolbarAction(I::SendFile)->trigger();
  EXPECT_TRUE(asked.isEmpty());
}

TEST(GroupChatWindows, ToolbarItemsAreNamedAndADroppedContactIsInvited) {
  RoomWindowFixture f;
  MucChatView* view = f.window->openRoom(kRoom);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(f.host.window.get()));
  // Looks the items up by their visible text and reaches the button behind each, because assistive
  // tools see the button's accessible name and not the action's.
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
  // Packs the contact in the program's own data format, under the type that the participants list
  // is expected to accept.
  data.setData(QLatin1String(contactdrop::kContactMimeType), contactdrop::encodeContact(QStringLiteral("dan@velto.test")));
  // An item view receives its drag and drop events on the viewport, so sending them to the list
  // widget itself would not follow the real path.
  QWidget* target = view->participantsList()->viewport();
  const QPoint at = target->rect().center();
  // The events are made by hand and sent directly, first the enter and then the drop, in the order
  // of a real drag.
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
  EXPECT_EQ(f.inviteWindows(), QStringList({"dan@velto.test|" + kRoom}));
  // The "+" beside the field invites to this room.
  QTest::mouseClick(view->inviteButton(), Qt::LeftButton);
  // The button preselects nobody, so the part before the bar is empty, unlike the drop above,
  // which named Dan.
  EXPECT_EQ(f.inviteWindows().last(), "|" + kRoom);
  // Other data is refused.
  QMimeData text;
  text.setText(QStringLiteral("dan@velto.test"));
  QDragEnterEvent other(at, Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
  // Starts the event as refused, so it can only read as accepted afterwards if a handler took
  // plain text for a contact.
  other.setAccepted(false);
  QApplication::sendEvent(target, &other);
  EXPECT_FALSE(other.isAccepted());
}

// Prints a room's transcript to a PDF in a temporary folder. Printing is asynchronous:
// printDocument() reports that it started, and printFinished later tells how it ended.
TEST(GroupChatWindows, PrintOfATranscriptToPdfIsNotEmpty) {
  RoomWindowFixture f;
  f.window->openRoom(kRoom);
  f.window->receiveMessage(QStringLiteral("a line to print"), QStringLiteral("bob@velto.test"), kRoom, QString());
  TempFolder dir;
  const QString path = QString::fromStdString(dir.path()) + QStringLiteral("/transcript.pdf");
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(path);
  // The message has to be in a loaded page before printing starts, so the test waits for the
  // transcript to be ready.
  ASSERT_TRUE(chattests::waitReady(*f.window->currentRoom()->transcript()));
  // Attached before printing begins so that a quick finish is not missed.
  QSignalSpy printed(f.host.window.get(), &TabbedChatWindowController::printFinished);
  ASSERT_TRUE(f.window->printDocument(&printer));
  // The printer is a local object handed over by pointer, so the test stays here until the job
  // reports its end. The file is opened after that, when it should be complete.
  ASSERT_TRUE(printed.wait(90000));
  EXPECT_TRUE(printed.first().first().toBool());
  QFile pdf(path);
  ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
  const QByteArray bytes = pdf.readAll();
  EXPECT_TRUE(bytes.startsWith("%PDF"));
  // The signature alone would also match a file cut off after its header, so a minimum size is
  // asked for as well.
  EXPECT_GT(bytes.size(), 1000);
}

// A room whose occupants' real ids are hidden: the engine names such an
// occupant by its nickname, which may hold "/" and markup.
const QString kNick = QStringLiteral("<i>Mod</i> & ../x");

// One room as each shipped message style shows it: the subject above the
// transcript, a nickname with "/" and markup whole in the list, the
// transcript and the typing mark, links and emoticons made of the peer's
// words, the room's echo of ours in the own style, joins and leaves.
TEST(GroupChatWindows, ARoomInEachMessageStyle) {
  // Long enough not to fit the subject line at the window width set below, which forces the elided
  // form that is checked further down.
  const QString subject = QStringLiteral("Plans for <b>Friday</b> & the weeks after it: who brings what, where we "
                                         "meet, and everything else we still have to settle");
  for (const char* style : {"Bezier", "Simple"}) {
    SCOPED_TRACE(style);
    // A new fixture for each style gives an empty room, an empty opener record and a fresh page,
    // so the counts below start from zero both times.
    RoomWindowFixture f;
    // Has to be watching before the setting changes, because that change is what may start a
    // reload.
    QSignalSpy reloaded(f.host.window.get(), &TabbedChatWindowController::styleReloaded);
    f.host.settings.setString("chatMessageStyle", style);
    // A reload is waited for only if one is pending. When the style asked for is already the
    // current one, no signal need come and waiting for it would time out.
    if (f.host.window->styleReloadPending()) ASSERT_TRUE(reloaded.wait(30000));
    ASSERT_EQ(f.host.window->renderer().style().name, style);
    MucChatView* view = f.window->openRoom(kRoom);
    f.host.window->resize(620, 440);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.host.window.get()));
    f.window->userJoined(QStringLiteral("alice@velto.test/pc"), QStringLiteral("alice@velto.test"), kRoom);
    f.window->userJoined(kNick, kNick, kRoom);
    f.window->subjectChanged(kRoom, kNick, subject);
    // One message holds three things to be converted: a web address without a scheme, an emoticon
    // and a mailto link. The page checks below look for one of each.
    f.window->receiveMessage(QStringLiteral("see www.example.org :-) or mailto:mod@example.org"), kNick, kRoom, {});
    f.window->receiveMessage(QStringLiteral("and <u>more</u> from me"), kNick, kRoom, {});
    // The room sends our own message back under our id. The transcript must recognise it as ours,
    // which shownText() marks with "*" in front of the name.
    f.window->receiveMessage(QStringLiteral("my own words"), QStringLiteral("alice@velto.test"), kRoom, {});
    f.window->updateChatState(kRoom, kNick, korvane::KORVCS_COMPOSING);

    // The nickname is the person's whole name: in the list, the transcript, the typing mark.
    EXPECT_EQ(rowIds(view), QStringList({kNick, "alice@velto.test"}));
    // Guards the loop below: without it, a missing row would skip the checks inside and the test
    // would pass having looked at nothing.
    bool listed = false;
    for (int row = 0; row < view->model()->rowCount(); ++row) {
      const QModelIndex i = view->model()->index(row);
      if (i.data(MucParticipantsModel::UserIdRole).toString() != kNick) continue;
      listed = true;
      EXPECT_EQ(i.data(Qt::DisplayRole).toString(), kNick);
      EXPECT_EQ(i.data(MucParticipantsModel::TypingRole).toInt(), 1);
    }
    EXPECT_TRUE(listed);
    EXPECT_EQ(roomtests::shownText(*view),
              QStringList({"You have joined the chat room.", iso(kNick) + " has joined the chat room.",
                           iso(kNick) + " has set the subject: " + iso(subject),
                           kNick + ": see www.example.org :-) or mailto:mod@example.org",
                           kNick + ": and <u>more</u> from me", "*alice@velto.test: my own words"})
                  .join('\n'));
    // The subject: plain text above the transcript, elided, whole in the tool tip.
    QLabel* line = view->subjectLine();
    EXPECT_TRUE(line->isVisible());
    EXPECT_EQ(line->textFormat(), Qt::PlainText);
    EXPECT_EQ(line->toolTip(), widgets::plainToolTip(subject));
    // An elided label differs from the subject, still begins with its first words and ends in an
    // ellipsis character. Together the three checks rule out an empty, a complete and a crudely
    // cut text.
    EXPECT_NE(line->text(), subject);
    EXPECT_TRUE(line->text().startsWith("Plans for <b>Friday</b>")) << line->text().toStdString();
    EXPECT_TRUE(line->text().endsWith(QChar(0x2026))) << line->text().toStdString();

    const QString page = roomtests::pageText(*view);
    EXPECT_TRUE(page.contains(iso(kNick) + " has joined the chat room.")) << page.toStdString();
    EXPECT_TRUE(page.contains("and <u>more</u> from me")) << page.toStdString();
    EXPECT_EQ(roomtests::pageCount(*view, "u"), 0);
    EXPECT_EQ(roomtests::pageCount(*view, "a[href=\"http://www.example.org\"]"), 1);
    EXPECT_EQ(roomtests::pageCount(*view, "a[href=\"mailto:mod@example.org\"]"), 1);
    EXPECT_EQ(roomtests::pageCount(*view, "img[src^=\"velto-res://emoticon/\"]"), 1);
    // Others' words in the peer style, the room's echo of ours in the own style.
    EXPECT_EQ(roomtests::pageCount(*view, ".own"), 1);
    // The two messages from the moderator. Join and subject lines must count neither here nor as
    // ours.
    EXPECT_EQ(roomtests::pageCount(*view, ".peer"), 2);
    EXPECT_FALSE(chattests::shot(f.host.window.get(), kGroupShots, QStringLiteral("room-style-%1").arg(style)).isEmpty());

    // A clicked link goes to the safe opener, the room stays.
    chattests::ask(*view->transcript(), "document.querySelector('#contents a').click(); true");
    // The click travels from the page to the program asynchronously, so the test polls until the
    // opener has recorded something.
    ASSERT_TRUE(test::processEventsUntil([&] { return !f.host.opener.opened().isEmpty(); }, std::chrono::seconds(30)));
    // The first link in the page is the web address, and the browser engine has completed it with
    // the closing slash.
    EXPECT_EQ(f.host.opener.opened().first().toString(), "http://www.example.org/");

    // The nickname leaves whole; a cleared subject hides its line.
    f.window->userLeft(kNick, kNick, kRoom);
    EXPECT_EQ(rowIds(view), QStringList({"alice@velto.test"}));
    EXPECT_TRUE(roomtests::shownText(*view).endsWith(iso(kNick) + " has left the chat room."));
    // An empty subject from nobody in particular is how a removed subject arrives; it hides the
    // label and adds its own line to the transcript.
    f.window->subjectChanged(kRoom, QString(), QString());
    EXPECT_FALSE(line->isVisible());
    EXPECT_TRUE(roomtests::shownText(*view).endsWith("The subject has been removed."));
    EXPECT_FALSE(chattests::shot(f.host.window.get(), kGroupShots, QStringLiteral("room-style-%1-left").arg(style)).isEmpty());
  }
}

// What a room showed stays in its history folder: the browser lists the
// room and shows its lines after the tab has closed.
TEST(GroupChatWindows, ARoomsMessagesAreInTheHistoryBrowserAfterTheTabClosed) {
  // Writes through the room window and reads back twice, first from the day file itself and then
  // through the history browser, so a failure shows whether storing or displaying is at fault.
  RoomWindowFixture f;
  f.window->openRoom(kRoom);
  f.window->userJoined(QStringLiteral("alice@velto.test/pc"), QStringLiteral("alice@velto.test"), kRoom);
  f.window->userJoined(QStringLiteral("bob@velto.test/home"), QStringLiteral("bob@velto.test"), kRoom);
  f.window->userJoined(kNick, kNick, kRoom);
  f.window->receiveMessage(QStringLiteral("from bob <b>"), QStringLiteral("bob@velto.test"), kRoom, {});
  f.window->receiveMessage(QStringLiteral("from the moderator"), kNick, kRoom, {});
  f.window->receiveMessage(QStringLiteral("from me"), QStringLiteral("alice@velto.test"), kRoom, {});
  f.window->closeRoom(0);
  ASSERT_EQ(f.window->roomCount(), 0);

  // One day file in "muc <room>", one line a message, ours marked as sent.
  QFile day(f.history.dayFilePath(QString(), kRoom, QDate::currentDate()));
  ASSERT_TRUE(day.open(QIODevice::ReadOnly)) << day.fileName().toStdString();
  const QStringList lines = QString::fromUtf8(day.readAll()).split('\n', Qt::SkipEmptyParts);
  // Three people joined and three messages came in. Three lines mean that the joins were not
  // stored.
  ASSERT_EQ(lines.size(), 3);
  // The lines are parsed with the store's own reader, then put in a short form: "in" for received,
  // "out" for ours.
  QStringList read;
  for (const QString& l : lines) {
    const std::optional<HistoryStore::Entry> e = HistoryStore::parseLine(l, QDate::currentDate());
    ASSERT_TRUE(e) << l.toStdString();
    read << (e->received ? "in " : "out ") + e->name + ": " + e->text;
  }
  // The names are stored differently from how the room shows them: Bob appears as "bob" and not by
  // his contact name, we appear as "alice", and the nickname stays whole although it contains a
  // slash.
  EXPECT_EQ(read, QStringList({"in bob: from bob <b>", "in " + kNick + ": from the moderator", "out alice: from me"}));

  HistoryWindowController::Parts parts;
  parts.settings = &f.settings;
  parts.transcripts = f.host.profile.get();
  // The browser shares the store that the room wrote to, so what it lists comes from this test's
  // temporary folder.
  parts.store = &f.history;
  parts.contacts = &f.contacts;
  parts.opener = &f.host.opener;
  HistoryWindowController browser(std::move(parts));
  browser.showWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&browser));
  // Stays -1 if no entry is called "talk", which the check after the loop turns into a clear stop
  // before the row is used.
  int row = -1;
  for (int r = 0; r < browser.chatsList()->count(); ++r)
    if (browser.chatsList()->item(r)->text() == "talk") row = r;
  ASSERT_GE(row, 0);
  EXPECT_EQ(browser.chatsList()->item(row)->toolTip(), widgets::plainToolTip(kRoom));
  QSignalSpy shown(&browser, &HistoryWindowController::dayShown);
  // Selecting the chat fills the list of days, and selecting a day loads its lines. The order
  // cannot be swapped, since the days list has its entry only after the first step.
  browser.chatsList()->item(row)->setSelected(true);
  ASSERT_EQ(browser.daysList()->topLevelItemCount(), 1);
  browser.daysList()->topLevelItem(0)->setSelected(true);
  // The day is loaded into a page of its own, which has to be ready before its text can be asked
  // for.
  ASSERT_TRUE(chattests::waitReady(*browser.dayView()));
  const QString text =
      chattests::ask(*browser.dayView(), QStringLiteral("document.getElementById('contents').innerText")).toString();
  for (const char* said : {"from bob <b>", "from the moderator", "from me"})
    EXPECT_TRUE(text.contains(QString::fromUtf8(said))) << text.toStdString();
  EXPECT_TRUE(text.contains(kNick)) << text.toStdString();
  EXPECT_FALSE(chattests::shot(&browser, kGroupShots, QStringLiteral("room-history")).isEmpty());
}

// A flood keeps the room's page at its bound with the newest in order; at
// the top the older ones come back from the room's history, in order, each
// once. Our own message, sent and then echoed by the room, is shown once as
// ours and stored once.
TEST(GroupChatWindows, ARoomFloodIsTrimmedAndScrollingUpBringsTheRestBackFromItsHistory) {
  // Must be above the page's entry limit, or nothing would be trimmed; the check that fewer
  // messages than this remain on the page guards that.
  constexpr int kMessages = 700;
  RoomWindowFixture f;
  MucChatView* view = f.window->openRoom(kRoom);
  f.host.window->resize(620, 440);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(f.host.window.get()));
  TranscriptView& page = *view->transcript();
  ASSERT_TRUE(chattests::waitReady(page));
  EXPECT_EQ(page.entryLimit(), TranscriptView::kChatEntryLimit);
  f.window->userJoined(QStringLiteral("bob@velto.test/home"), QStringLiteral("bob@velto.test"), kRoom);
  QTest::keyClicks(view->input(), QStringLiteral("mine once"));
  QTest::keyClick(view->input(), Qt::Key_Return);
  ASSERT_EQ(f.sent(), QStringList({kRoom + " mine once"}));
  // The echo of the message just sent. It must be matched with the line already shown and not be
  // added as a second one.
  f.window->receiveMessage(QStringLiteral("mine once"), QStringLiteral("alice@velto.test"), kRoom, {});
  // The expected messages in order: our own one first, then 699 from Bob, which makes 700. So
  // all[1] is "flood 0" and all[700 - 1] is "flood 698".
  QStringList all{QStringLiteral("mine once")};
  for (int i = 0; i < kMessages - 1; ++i) {
    all << QStringLiteral("flood %1").arg(i);
    f.window->receiveMessage(all.back(), QStringLiteral("bob@velto.test"), kRoom, {});
    // Gives the event loop a turn after every hundredth flood message, at i = 99, 199 and so on up
    // to 599, so the page is fed during the flood and not just after it.
    if (i % 100 == 99) QCoreApplication::processEvents();
  }
  // The history has each line once, ours as sent.
  const QList<HistoryStore::Entry> stored =
      f.history.messagesBefore(QString(), kRoom, f.history.endPoint(QString(), kRoom), kMessages + 10);
  ASSERT_EQ(stored.size(), kMessages);
  // The oldest entry is our own message, marked as sent. The echo arrived as an incoming message,
  // but it must not have changed that or added a received copy.
  EXPECT_FALSE(stored.front().received);
  EXPECT_EQ(stored.front().text, "mine once");
  EXPECT_TRUE(stored.back().received);

  const QString texts = QStringLiteral("Array.from(document.querySelectorAll('#contents .body')).map(e => e.textContent)");
  // Reads message bodies only, so the line about Bob's joining is left out of the comparison with
  // the list.
  const QStringList newest = chattests::ask(page, texts).toStringList();
  EXPECT_LE(chattests::ask(page, QStringLiteral("JSON.parse(transcriptState()).entries")).toInt(),
            TranscriptView::kChatEntryLimit);
  ASSERT_FALSE(newest.isEmpty());
  ASSERT_LT(newest.size(), kMessages);
  // What is left must be the unbroken tail of the list. With 500 bodies on the page, for example,
  // it would have to start at all[200], which is "flood 199".
  EXPECT_EQ(newest, all.mid(kMessages - newest.size()));
  EXPECT_FALSE(chattests::shot(f.host.window.get(), kGroupShots, QStringLiteral("room-flood-trimmed")).isEmpty());
  QStringList shown = newest;
  // Each round scrolls to the top and waits for older messages to be added. The bound of ten stops
  // the test if loading gets stuck while still leaving room for several batches.
  for (int round = 0; round < 10 && shown.size() < kMessages; ++round) {
    chattests::ask(page, QStringLiteral("window.scrollTo(0, 0); true"));
    const qsizetype had = shown.size();
    // The condition also stores the latest texts, so shown is up to date when the wait ends.
    // Growth by one message is enough to go on to the next round.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (shown = chattests::ask(page, texts).toStringList()).size() > had; }, 30000))
        << round;
  }
  // An exact comparison: it fails on a gap, a repeated message or a batch inserted in the wrong
  // place.
  EXPECT_EQ(shown, all);
  EXPECT_EQ(shown.count("mine once"), 1);
  // Proves that the older messages came out of the history and had not simply been left on the
  // page.
  EXPECT_GT(chattests::ask(page, QStringLiteral("document.querySelectorAll('#contents .history').length")).toInt(), 0);
  // Ours came back in the own style.
  EXPECT_EQ(chattests::ask(page, QStringLiteral("document.querySelectorAll('#contents .own').length")).toInt(), 1);
  EXPECT_FALSE(chattests::shot(f.host.window.get(), kGroupShots, QStringLiteral("room-flood-older-back")).isEmpty());
}

// Supplies the invite window with fakes and four contacts, and records what the window signals.
// Windows still open are deleted in the destructor body, which runs before the members they were
// given go away.
struct InviteFixture {
  InviteFixture() {
    session.domain = QStringLiteral("velto.test");
    session.userName = QStringLiteral("alice");
    session.ownId = QStringLiteral("alice@velto.test");
    const struct {
      const char* id;
      const char* name;
      int state;
    } people[] = {{"bob@velto.test", "Bob", int(ContactPresence::Available)},
                  {"dan@velto.test", "Dan", int(ContactPresence::Away)},
                  {"eve@velto.test", "Eve", 5},
                  {"fay@velto.test", "Fay", int(ContactPresence::OnThePhone)}};
    // Indexing the map creates the entry, which is then filled in through the reference. The state
    // is cast from a number because the table includes one that is written as a bare 5.
    for (const auto& p : people) {
      ContactEntry& e = contacts.contacts[QString::fromUtf8(p.id)];
      e.jabberId = QString::fromUtf8(p.id);
      e.nameSort = QString::fromUtf8(p.name);
      e.state = ContactPresence(p.state);
    }
    // Makes Fay a present occupant of kRoom: she must be left out when inviting to that room, but
    // still be offered when creating one.
    program.rooms = {{kRoom, {QStringLiteral("fay@velto.test")}}};
  }
  ~InviteFixture() {
    for (auto* w : GroupChatInviteWindowController::openWindows()) delete w;
  }
  // The window with what it tells the room's tab recorded.
  GroupChatInviteWindowController* show(const QStringList& users, const QString& roomId) {
    auto* w = GroupChatInviteWindowController::showWindowWithUsers(users, roomId, services);
    // Asking for a room that already has a window returns that same window. The property marks it
    // as connected; without it, a second set of connections would record every signal twice.
    if (w->property("recorded").toBool()) return w;  // one brought forward
    w->setProperty("recorded", true);
    // The window is both sender and context here, so the connection ends with it, and the fixture,
    // which deletes its windows first, is still there when the lambda runs.
    QObject::connect(w, &GroupChatInviteWindowController::joinEnded, w,
                     [this](const QString& room, const QString& message) { ended.append(room + QLatin1Char(' ') + message); });
    QObject::connect(w, &GroupChatInviteWindowController::joinStarted, w, [this](const QString& room) { started.append(room); });
    QObject::connect(w, &GroupChatInviteWindowController::joinRefused, w,
                     [this](const QString& room, const QString& error) { refused.append(room + QLatin1Char(' ') + error); });
    QObject::connect(w, &GroupChatInviteWindowController::invited, w, [this](const QString& room, const QStringList& ids) {
      invited.append(room + QLatin1Char(' ') + ids.join(QLatin1Char(',')));
    });
    return w;
  }
  // Reads the ids kept behind the entries, not the names on display, so the checks do not depend
  // on how a contact is worded.
  QStringList listed(QListWidget* list) {
    QStringList ids;
    for (int i = 0; i < list->count(); ++i) ids.append(list->item(i)->data(Qt::UserRole).toString());
    return ids;
  }
  platform::FakePreferences prefs;
  velto::Settings settings{prefs};
  FakeSessionState session;
  FakeContactDirectory contacts;
  FakeProgramState program;
  FakeRoomRequests rooms;
  GroupChatInviteWindowController::Services services{session, contacts, program, rooms, &settings};
  QStringList started, refused, ended, invited;
};

// Walks through creating a room: choose people, name the room, confirm, wait for our own join, and
// only then invite. The invitations must not go out earlier, since the request to join may still
// fail.
TEST(GroupChatWindows, CreateJoinThenInviteAfterOurOwnJoin) {
  InviteFixture f;
  auto* w = f.show({}, QString());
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
  // Zoe was added first but is listed after Bob, so the invitees are kept in order and not simply
  // appended.
  EXPECT_EQ(w->invitees(), QStringList({"bob@velto.test", "zoe@velto.test"}));
  EXPECT_EQ(f.listed(w->contactsList()), QStringList({"dan@velto.test", "fay@velto.test"}));
  w->roomNameBox()->setEditText(QStringLiteral("talk"));
  w->reasonField()->setText(QStringLiteral("come in"));
  screenshots::save(w, kGroupShots, QStringLiteral("create-join"));
  QTest::mouseClick(w->confirmButton(), Qt::LeftButton);
  EXPECT_EQ(f.rooms.joinedRooms(), QStringList({kRoom}));
  EXPECT_EQ(f.started, QStringList({kRoom}));  // the room's tab opens at once
  EXPECT_TRUE(w->waitingToJoin());
  // The name is saved in the form the user typed, "talk", and not as the full room id that the
  // join request used.
  EXPECT_EQ(f.prefs.stringValue("lastMucName alice"), "talk");
  EXPECT_EQ(w->statusLine()->text(), "Joining chat\u2026");
  screenshots::save(w, kGroupShots, QStringLiteral("create-join-waiting"));
  // Someone else joining, or another room: still waiting, nothing sent.
  w->userJoined(QStringLiteral("bob@velto.test/x"), kRoom);
  // The first call has the wrong person in the right room, the second the right person in the
  // wrong room. Both the user and the room must match before invitations are sent.
  w->userJoined(QStringLiteral("alice@velto.test/pc"), QStringLiteral("other@conference.velto.test"));
  EXPECT_TRUE(f.rooms.invites.isEmpty());
  QPointer<GroupChatInviteWindowController> guard = w;
  // The event names us with the resource "/pc", while the session holds the bare id; the two must
  // be taken as the same person.
  w->userJoined(QStringLiteral("alice@velto.test/pc"), kRoom);
  EXPECT_EQ(f.rooms.invites, QStringList({kRoom + " bob@velto.test,zoe@velto.test come in"}));
  EXPECT_EQ(f.invited, QStringList({kRoom + " bob@velto.test,zoe@velto.test"}));
  QTRY_VERIFY(guard.isNull());

  // The next window starts with the name as typed.
  auto* again = f.show({}, QString());
  EXPECT_EQ(again->roomNameBox()->currentText(), "talk");
}

// Three ways for a join to end badly must leave the window in the same state: no longer waiting,
// with the reason in its status line and the invitees kept for another try.
TEST(GroupChatWindows, AJoinRefusedOrNeverAnsweredEndsWithAnError) {
  struct Case {
    const char* name;
    int outcome;  // 0 request refused, 1 room error event, 2 no answer
    const char* says;
  } cases[] = {
      {"request refused", 0, "could not be joined: not connected to the chat server"},
      {"room refuses us", 1, "refused us: 407"},
      {"no join event", 2, "did not answer"},
  };
  for (const Case& c : cases) {
    // Made anew in each round; its destructor removes the window of the previous case, so a reused
    // one cannot carry its state over.
    InviteFixture f;
    // The short deadline belongs to the case that tests it. The others get a minute, so their
    // error cannot come from the deadline running out first.
    f.services.joinDeadlineMs = c.outcome == 2 ? 50 : 60000;
    auto* w = f.show({QStringLiteral("bob@velto.test")}, QString());
    w->roomNameBox()->setEditText(QStringLiteral("locked"));
    w->confirm();
    ASSERT_TRUE(w->waitingToJoin()) << c.name;
    if (c.outcome == 0) f.rooms.answerJoin(0, false, QStringLiteral("must connect to network before calling joinMultiUserChat(): "));
    if (c.outcome == 1) w->joinFailed(QStringLiteral("locked@conference.velto.test"), QStringLiteral("407"));
    // Polls, because in the third case nothing happens until the deadline of 50 ms has passed in
    // the event loop.
    QTRY_VERIFY2(!w->waitingToJoin(), c.name);
    EXPECT_TRUE(w->statusLine()->text().contains(QString::fromUtf8(c.says))) << c.name << ": " << w->statusLine()->text().toStdString();
    EXPECT_TRUE(w->statusLine()->text().contains("locked@conference.velto.test")) << c.name;
    // The engine's raw message contains this word. It must be replaced by a sentence for the user,
    // though the signal to the room's tab still carries the raw form.
    EXPECT_FALSE(w->statusLine()->text().contains("calling")) << c.name;
    EXPECT_EQ(f.ended, QStringList({"locked@conference.velto.test " + w->statusLine()->text()})) << c.name;
    // Only a refused request gives the room's tab the engine's own text.
    EXPECT_EQ(f.refused, c.outcome == 0 ? QStringList({"locked@conference.velto.test must connect to network before calling joinMultiUserChat(): "}) : QStringList()) << c.name;
    // Nothing sent, the invitees kept, the window usable again.
    EXPECT_TRUE(f.rooms.invites.isEmpty()) << c.name;
    EXPECT_EQ(w->invitees(), QStringList({"bob@velto.test"})) << c.name;
    EXPECT_TRUE(w->confirmButton()->isEnabled()) << c.name;
    if (c.outcome == 2) screenshots::save(w, kGroupShots, QStringLiteral("create-join-failed"));
    // A late own join does not send what the user may change now.
    w->userJoined(QStringLiteral("alice@velto.test/pc"), QStringLiteral("locked@conference.velto.test"));
    EXPECT_TRUE(f.rooms.invites.isEmpty()) << c.name;
  }
  InviteFixture bad;
  auto* w = bad.show({}, QString());
  w->roomNameBox()->setEditText(QStringLiteral("a b/c"));
  w->confirm();
  // A name with a space and a slash is turned down before a request is made, and the message
  // quotes what was typed.
  EXPECT_TRUE(bad.rooms.joins.empty());
  EXPECT_TRUE(w->statusLine()->text().contains("a b/c"));
}

TEST(GroupChatWindows, InviteModeLeavesOutThoseInTheRoom) {
  InviteFixture f;
  auto* w = f.show({QStringLiteral("dan@velto.test")}, kRoom);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
  EXPECT_EQ(w->windowTitle(), "Invite to Group Chat");
  EXPECT_FALSE(w->roomNameBox()->isVisible());
  EXPECT_EQ(w->topLine()->text(), "Add any contacts you wish to invite to the chat room \u201C" + iso("talk") + "\u201D to the list on the right.");
  EXPECT_EQ(f.listed(w->contactsList()), QStringList({"bob@velto.test"}));  // fay is in, dan invited, eve busy
  // The same room again: the same window, one more invitee.
  EXPECT_EQ(f.show({QStringLiteral("bob@velto.test")}, kRoom), w);
  EXPECT_EQ(w->invitees(), QStringList({"bob@velto.test", "dan@velto.test"}));
  screenshots::save(w, kGroupShots, QStringLiteral("invite"));
  // Item 0 is Bob, as the invitees are in order, so Dan alone is left to be invited.
  w->inviteesList()->item(0)->setSelected(true);
  QTest::mouseClick(w->removeButton(), Qt::LeftButton);
  QTest::mouseClick(w->confirmButton(), Qt::LeftButton);
  // The space at the end is the separator before the reason, which is empty because none was
  // entered.
  EXPECT_EQ(f.rooms.invites, QStringList({kRoom + " dan@velto.test "}));
  EXPECT_EQ(f.invited, QStringList({kRoom + " dan@velto.test"}));
  EXPECT_TRUE(f.rooms.joins.empty());
  QTRY_VERIFY(GroupChatInviteWindowController::openWindows().isEmpty());
  // Escape closes without a word.
  auto* again = f.show({QStringLiteral("bob@velto.test")}, kRoom);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(again));
  QTest::keyClick(again, Qt::Key_Escape);
  QTRY_VERIFY(GroupChatInviteWindowController::openWindows().isEmpty());
  // Still the one request from the first window: closing with Escape must not invite Bob.
  EXPECT_EQ(f.rooms.invites.size(), 1);
}

// The sounds asked for, by their preference keys.
struct InvitationSounds : SoundPlayer {
  void playSoundWithPrefsKey(const QString& prefsKey) override { played.append(prefsKey); }
  QStringList played;
};

// Covers repeated invitations to one room, a flood for different rooms, and a new invitation once
// the windows are gone. The sound is expected once per burst, however many windows come up.
TEST(GroupChatWindows, InvitationsOneWindowPerRoomOneAlertPerBurst) {
  InvitationSounds sounds;
  const QStringList oneAlert{QStringLiteral("alert_sound")};
  QStringList accepted;
  FakeSessionState session;
  session.domain = QStringLiteral("velto.test");
  FakeContactDirectory contacts;
  contacts.addContact(QStringLiteral("bob@velto.test"), QStringLiteral("Bob & <i>Co</i>"));
  const ChatInvitationWindowController::Services hooks{
      session, contacts, &sounds, [&](const QString& room) { accepted.append(room); }};
  ChatInvitationWindowController* first = nullptr;
  for (int i = 0; i < 50; ++i) {
    auto* w = ChatInvitationWindowController::showChatInvitation(QStringLiteral("bob@velto.test/home"),
                                                                 QStringLiteral("<b>join</b>"), kRoom, hooks);
    if (!first) first = w;
    EXPECT_EQ(w, first);
  }
  ASSERT_TRUE(QTest::qWaitForWindowExposed(first));
  EXPECT_EQ(ChatInvitationWindowController::openWindows().size(), 1);
  EXPECT_EQ(sounds.played, oneAlert);
  EXPECT_EQ(first->messageLabel()->textFormat(), Qt::PlainText);
  // The sender is named twice, by contact name and by user name from the id, so a misleading
  // display name can be compared with the address. Domain and resource are left off.
  EXPECT_EQ(first->messageLabel()->text(),
            iso("Bob & <i>Co</i>") + " <" + iso("bob") + "> has invited you to join the chat room \u201C" + iso("talk") +
                "\u201D.  Would you like to accept the invitation?");
  EXPECT_EQ(first->reasonLabel()->text(), "<b>join</b>");
  screenshots::save(first, kGroupShots, QStringLiteral("invitation"));
  // Other rooms in the same burst: windows, no more alerts; a cap on how many.
  for (int i = 0; i < 20; ++i)
    ChatInvitationWindowController::showChatInvitation(QStringLiteral("carol@other.org/x"), QString(),
                                                       QStringLiteral("r%1@conference.other.org").arg(i), hooks);
  // There were 21 rooms in this burst, Bob's and twenty more, so invitations past the cap get no
  // window of their own.
  EXPECT_EQ(ChatInvitationWindowController::openWindows().size(), ChatInvitationWindowController::kMaxOpen);
  EXPECT_EQ(sounds.played, oneAlert);
  QTest::mouseClick(first->acceptButton(), Qt::LeftButton);
  EXPECT_EQ(accepted, QStringList({kRoom}));
  // Declines whatever is left open, which ends the burst; the next part depends on no window
  // remaining.
  for (auto* w : ChatInvitationWindowController::openWindows()) QTest::mouseClick(w->declineButton(), Qt::LeftButton);
  QTRY_COMPARE(ChatInvitationWindowController::openWindows().size(), 0);
  // A new burst alerts again; a room that cannot be joined is named, Accept off.
  auto* bad = ChatInvitationWindowController::showChatInvitation(QStringLiteral("bob@velto.test"), QString(),
                                                                 QStringLiteral("no room/at all"), hooks);
  // Two entries in total: one for the first burst and one for this new window.
  EXPECT_EQ(sounds.played, oneAlert + oneAlert);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(bad));
  EXPECT_FALSE(bad->acceptButton()->isEnabled());
  auto* badLine = bad->findChild<QLabel*>(QStringLiteral("badRoom"));
  ASSERT_TRUE(badLine);
  EXPECT_TRUE(badLine->text().contains("no room/at all"));
  screenshots::save(bad, kGroupShots, QStringLiteral("invitation-bad-room"));
  QTest::keyClick(bad, Qt::Key_Escape);
  QTRY_COMPARE(ChatInvitationWindowController::openWindows().size(), 0);
  // Neither the declined windows nor the one closed with Escape may have called the accept hook.
  EXPECT_TRUE(accepted.size() == 1);
}

// An invitation from a peer whose name and room hold a direction override,
// a zero-width space, a line separator and markup: each is one line of text
// in its isolate; the reason keeps its lines, loses the override.
TEST(GroupChatWindows, AHostileInvitationIsShownAsText) {
  FakeSessionState session;
  session.domain = QStringLiteral("velto.test");
  FakeContactDirectory contacts;
  contacts.addContact(QStringLiteral("bob@velto.test"), QStringLiteral("\u202EBob\u200B <i>Co</i>\u2028x"));
  // No sound player and no accept hook are supplied; this test looks at the texts alone and closes
  // the window with Escape.
  const ChatInvitationWindowController::Services hooks{session, contacts, nullptr, {}};
  const QString room = QStringLiteral("\u202Eparty\u200B<b>!</b>@conference.velto.test");
  auto* w = ChatInvitationWindowController::showChatInvitation(QStringLiteral("bob@velto.test/home"),
                                                               QStringLiteral("\u202Ecome <b>now</b>\u2028ok"), room, hooks);
  ASSERT_TRUE(w);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
  EXPECT_EQ(w->messageLabel()->textFormat(), Qt::PlainText);
  // The room is shown without its domain, and its zero-width space is dropped, so "party", U+200B,
  // "<b>!</b>" reads "party<b>!</b>". In the name, the line separator turns into a space.
  EXPECT_EQ(w->messageLabel()->text(), iso("Bob <i>Co</i> x") + " <" + iso("bob") +
                                           "> has invited you to join the chat room \u201C" + iso("party<b>!</b>") +
                                           "\u201D.  Would you like to accept the invitation?");
  // The reason has a label of its own and may span lines, so U+2028 is kept here while the
  // direction override is still removed.
  EXPECT_EQ(w->reasonLabel()->text(), QStringLiteral("come <b>now</b>\u2028ok"));
  screenshots::save(w, kGroupShots, QStringLiteral("invitation-hostile"));
  QTest::keyClick(w, Qt::Key_Escape);
  QTRY_COMPARE(ChatInvitationWindowController::openWindows().size(), 0);

  // The invite window names the same room in its sentence the same way.
  InviteFixture f;
  auto* invite = f.show({}, room);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(invite));
  EXPECT_EQ(invite->topLine()->text(), "Add any contacts you wish to invite to the chat room \u201C" + iso("party<b>!</b>") +
                                           "\u201D to the list on the right.");
}

}  // namespace
}  // namespace velto
