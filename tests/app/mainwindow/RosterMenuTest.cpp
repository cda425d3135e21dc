// The roster as the main window offers it: its button and menu, the roster
// window, the two roster preferences and the contact menu's entries.
#include <QAction>
#include <QMenu>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/core/rules/RosterModel.h"
#include "app/mainwindow/RosterViewController.h"
#include "app/mainwindow/RosterWindowController.h"
#include "tests/app/mainwindow/MainWindowFixture.h"

using namespace velto;
using velto::testing::MainWindowFixture;

namespace {

// Without a state both state and statusSort keep their defaults. With one they are set together,
// so the presence shown and the sort order agree.
ContactEntry menuPeer(const QString& jid, QStringList groups, std::optional<int> state) {
  ContactEntry e;
  e.jabberId = jid;
  e.groups = std::move(groups);
  if (state) e.state = e.statusSort = ContactPresence(*state);
  e.contactType = 0;
  return e;
}

QVariantMap phone(int type, const QString& number) { return QVariantMap{{"type", type}, {"number", number}}; }

// Three contacts in two groups: bob and dave in Work, erin in Friends on another domain. dave's
// state 6 is the offline one, so he is the contact that disappears when offline contacts are
// hidden.
struct RosterMenuFixture : MainWindowFixture {
  RosterMenuFixture() {
    session.setSipClientRegistered(true);
    session.contactModel().resetContacts({
        menuPeer("bob@chat.example.net", {"Work"}, 0),
        menuPeer("dave@chat.example.net", {"Work"}, 6),
        menuPeer("erin@other.org", {"Friends"}, 2),
    });
  }
  // Fills the directory, then builds and shows the window. It also lends the window the fixture's
  // program, whose rooms feed the group chat submenu. bob gets no profile here.
  MainWindowController& makeWithNumbers() {
    MainWindowController::Parts parts;
    parts.session = &session;
    parts.settings = &settings;
    parts.program = &program;
    const QString dave = QStringLiteral("dave@chat.example.net");
    const QString erin = QStringLiteral("erin@other.org");
    // dave has both a home number (type 0) and a mobile one (type 2), ending in 0100 and 0199, so
    // a test can see which was picked.
    directory.profiles[dave] = QVariantMap{
        {"first_name", "Dave"}, {"jabber_id", dave},
        {"telephoneList", QVariantList{phone(0, "+1 503 555 0100"), phone(2, "+1 503 555 0199")}}};
    // erin's one number is of type 8, so her menu has no home number to offer.
    directory.profiles[erin] =
        QVariantMap{{"first_name", "Erin"}, {"jabber_id", erin}, {"telephoneList", QVariantList{phone(8, "7002")}}};
    parts.contacts = &directory;
    window = std::make_unique<MainWindowController>(std::move(parts));
    shown();
    return *window;
  }
};

// Looks for an exact title among the menu's own actions and does not descend into submenus. A miss
// records a failure naming the title and returns null.
QAction* actionTitled(QMenu* menu, const QString& title) {
  for (QAction* action : menu->actions()) {
    if (action->text() == title) return action;
  }
  ADD_FAILURE() << "no item " << title.toStdString();
  return nullptr;
}

}  // namespace

TEST(RosterMenuTest, TheRosterButtonAndItsKeyShowTheRosterAndItsWindow) {
  VELTO_REQUIRE_WINDOWS();
  RosterMenuFixture f;
  MainWindowController& window = f.makeWithNumbers();
  auto* button = window.findChild<QToolButton*>("rosterButton");
  ASSERT_TRUE(button);
  EXPECT_EQ(button->accessibleName(), "Roster");
  EXPECT_EQ(button->menu(), window.rosterMenu());
  // The switcher still fits the window's narrow width.
  EXPECT_LE(window.minimumSizeHint().width(), 360);
  window.rosterMenu()->findChild<QAction*>("showRosterAction")->trigger();
  ASSERT_TRUE(window.rosterView());
  auto* stack = window.findChild<QStackedWidget*>("contentView");
  // Comparing pointers, here and after Ctrl+6, shows that the stack returns to the same roster
  // view instead of a new one.
  EXPECT_EQ(stack->currentWidget(), window.rosterView());
  f.snap("roster", "main-window-roster-button");

  // Ctrl+1 goes back, Ctrl+6 comes back to the same view.
  QTest::keyClick(&window, Qt::Key_1, Qt::ControlModifier);
  EXPECT_EQ(window.currentView(), MainWindowController::Home);
  QTest::keyClick(&window, Qt::Key_6, Qt::ControlModifier);
  EXPECT_EQ(stack->currentWidget(), window.rosterView());

  window.rosterMenu()->findChild<QAction*>("rosterWindowAction")->trigger();
  RosterWindowController* roster = window.rosterWindow();
  ASSERT_TRUE(roster);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(roster));
  // The separate window has a view of its own, so there are two views to keep in step with the
  // preferences.
  EXPECT_NE(roster->view(), window.rosterView());
  // The top-level rows are groups, not contacts: Work and Friends make 2.
  EXPECT_EQ(roster->view()->model()->rowCount(), 2);
  EXPECT_FALSE(screenshots::save(roster, "roster", "roster-window-from-main-window").isEmpty());
  // Asked again, the same window comes forward.
  window.rosterMenu()->findChild<QAction*>("rosterWindowAction")->trigger();
  EXPECT_EQ(window.rosterWindow(), roster);
}

// Opens the roster twice, in the main window and in its own, and triggers each menu entry once.
// After each trigger both the stored preference and both models must have changed.
TEST(RosterMenuTest, ThePreferenceTogglesReachEveryOpenRoster) {
  VELTO_REQUIRE_WINDOWS();
  RosterMenuFixture f;
  MainWindowController& window = f.makeWithNumbers();
  window.switchToRosterView();
  RosterWindowController* other = window.openRosterWindow();
  QMenu* menu = window.rosterMenu();
  QAction* offline = menu->findChild<QAction*>("showOfflineContactsAction");
  QAction* group = menu->findChild<QAction*>("groupContactsAction");
  ASSERT_TRUE(offline && group);
  EXPECT_TRUE(offline->isChecked());
  EXPECT_TRUE(group->isChecked());
  // Both of Work's members are counted while offline contacts are shown: bob and dave.
  for (RosterModel* model : {window.rosterView()->model(), other->view()->model()}) {
    EXPECT_EQ(model->rowCount(model->indexOfGroup("Work")), 2);
  }

  offline->trigger();
  // The second argument is the fallback for a missing key. As that is true, reading false proves
  // the toggle stored its value.
  EXPECT_FALSE(f.prefs.boolValue("showOfflineContacts", true));
  for (RosterModel* model : {window.rosterView()->model(), other->view()->model()}) {
    EXPECT_FALSE(model->showOfflineContacts());
    // dave is offline and drops out, so Work goes from 2 to 1.
    EXPECT_EQ(model->rowCount(model->indexOfGroup("Work")), 1);
  }
  group->trigger();
  EXPECT_FALSE(f.prefs.boolValue("kGroupContacts", true));
  for (RosterModel* model : {window.rosterView()->model(), other->view()->model()}) {
    EXPECT_FALSE(model->groupContacts());
    // One flat list of the shown contacts: bob and erin.
    EXPECT_EQ(model->rowCount(), 2);
    // With grouping off the first top-level row is a contact, not a group heading.
    EXPECT_FALSE(model->isGroup(model->index(0, 0)));
  }
  // A preference changed elsewhere shows in the menu when it opens next.
  f.prefs.setBool("kGroupContacts", true);
  // Emitting the signal by hand makes the menu refresh its check marks as it would on opening,
  // without putting it on screen.
  emit menu->aboutToShow();
  EXPECT_TRUE(group->isChecked());
}

TEST(RosterMenuTest, TheContactMenuNamesTheNumbersAndCallsTheBestAddress) {
  VELTO_REQUIRE_WINDOWS();
  RosterMenuFixture f;
  MainWindowController& window = f.makeWithNumbers();
  window.switchToRosterView();
  RosterViewController& roster = *window.rosterView();
  // The spy listens on the main window although the menus come from the roster view, so it also
  // checks that the request is passed on.
  QSignalSpy calls(&window, &MainWindowController::callRequested);

  // Offline own-network user with home and mobile numbers.
  std::unique_ptr<QMenu> dave(roster.makeContactMenu("dave@chat.example.net"));
  EXPECT_TRUE(actionTitled(dave.get(), "Call Velto5 (Dave)"));
  EXPECT_TRUE(actionTitled(dave.get(), "Call Mobile (+1 503 555 0199)"));
  // The label reads N/A because dave has no SIP address to show, yet the entry stays enabled and
  // calls another address.
  QAction* sip = actionTitled(dave.get(), "Call SIP (N/A)");
  ASSERT_TRUE(sip);
  // The best address of an offline contact is its home number.
  ASSERT_TRUE(sip->isEnabled());
  sip->trigger();
  ASSERT_EQ(calls.size(), 1);
  auto request = calls[0][0].value<CallRequest>();
  // The number ending in 0100 is the home one; the mobile 0199 would mean the wrong choice.
  EXPECT_EQ(request.number, "+1 503 555 0100");
  EXPECT_EQ(request.userAgentId, f.session.callOutUserAgent());
  EXPECT_FALSE(request.directToVoicemail);
  QAction* voicemail = actionTitled(dave.get(), "Leave Voicemail");
  ASSERT_TRUE(voicemail && voicemail->isEnabled());
  voicemail->trigger();
  ASSERT_EQ(calls.size(), 2);
  request = calls[1][0].value<CallRequest>();
  // Voice mail is addressed by the local part of the chat id, "dave", with user agent 0 and the
  // voicemail flag set, unlike the call above.
  EXPECT_EQ(request.number, "dave");
  EXPECT_EQ(request.userAgentId, 0);
  EXPECT_TRUE(request.directToVoicemail);

  // Another domain: no voice mail, no home number to call.
  f.program.rooms = {{"chess@conference.chat.example.net", {"erin@other.org"}},
                  {"golf@conference.chat.example.net", {"alice@chat.example.net"}}};
  std::unique_ptr<QMenu> erin(roster.makeContactMenu("erin@other.org"));
  EXPECT_FALSE(actionTitled(erin.get(), "Leave Voicemail")->isEnabled());
  EXPECT_FALSE(actionTitled(erin.get(), "Call Home (N/A)")->isEnabled());
  QAction* invite = actionTitled(erin.get(), "Invite to Group Chat");
  ASSERT_TRUE(invite && invite->menu());
  ASSERT_EQ(invite->menu()->actions().size(), 1);
  EXPECT_EQ(invite->menu()->actions()[0]->text(), "golf");
  QSignalSpy invites(&window, &MainWindowController::groupChatInviteRequested);
  invite->menu()->actions()[0]->trigger();
  ASSERT_EQ(invites.size(), 1);
  // The entry is titled "golf", but the signal carries the full room address, and the invited
  // contact comes as a list of one.
  EXPECT_EQ(invites[0][0].toString(), "golf@conference.chat.example.net");
  EXPECT_EQ(invites[0][1].toStringList(), QStringList{"erin@other.org"});

  // No open group chat: the submenu is off.
  f.program.rooms.clear();
  std::unique_ptr<QMenu> bob(roster.makeContactMenu("bob@chat.example.net"));
  EXPECT_FALSE(actionTitled(bob.get(), "Invite to Group Chat")->isEnabled());
  // popup() returns at once, where exec() would block the test. Processing events then lets the
  // menu appear before its picture is taken.
  bob->popup(window.mapToGlobal(QPoint(20, 60)));
  QApplication::processEvents();
  EXPECT_FALSE(screenshots::save(bob.get(), "roster", "roster-contact-menu").isEmpty());
  bob->close();
}
