/*
 * Checks which menu items are enabled, marked and present for a given session, and where a chosen
 * item leads. MenuFixture supplies a session, settings, a menu controller, the menus and a link
 * opener that records what it was given. A test sets the session's state, lets the menus bring
 * themselves up to date through refresh or by opening one, then reads or triggers the shared
 * actions. A command ends in a handler registered for a target object, in the session, or in the
 * opener. Later tests let the menus adopt real windows and send key presses, for which the window
 * must be active.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QShortcut>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "app/core/session/ContactDisplayProxy.h"
#include "tests/app/menus/MenuFixture.h"
#include "tests/support/WindowTests.h"

namespace velto {
namespace {

using C = MenuCommand;
using test::MenuFixture;
using test::titles;

// The commands whose windows live elsewhere, each given a handler that
// counts, so the menus' own rules decide.
void connectAllTargets(MenuFixture& f, QObject* context, std::map<C, int>& calls) {
  // Each handler keeps a reference to the map, so the map must live as long as a command can still
  // be triggered. The context object ties the handler to its window's lifetime.
  for (C command : {C::Preferences, C::ShowMainWindow, C::AlertsWindow, C::MyProfile, C::BlockedCallers,
                    C::LoginAgain, C::InviteFriend, C::AddContact, C::ImportAssistant, C::ImportAddressBook,
                    C::SearchMember, C::FileTransfers, C::GroupChat, C::ChatWith, C::History, C::SendSms,
                    C::FindFriends, C::HangUp, C::RecordCall, C::HoldCall, C::MuteCall})
    f.controller->setMenuTarget(command, context, [&calls, command] { ++calls[command]; });
}

TEST(AppMenus, ItemsInEachStateOfTheSession) {
  VELTO_REQUIRE_WINDOWS();
  MenuFixture f;
  QObject mainWindow;
  std::map<C, int> calls;
  connectAllTargets(f, &mainWindow, calls);
  // Refusing one call command shows that an active call and a registered handler are not enough:
  // the validator has a say too.
  f.controller->setCallItemValidator(&mainWindow, [](C command) { return command != C::RecordCall; });

  struct Case {
    const char* name;
    int status;
    bool sip, xmpp, call;
    // Lists the commands that matter in this state; the others are not checked.
    std::vector<std::pair<C, bool>> expected;
  };
  // The cases run in order on one fixture, so each also tests the change from the state before.
  // They add one thing at a time: the login with SIP, then XMPP, then a call. Add Contact, for
  // example, is disabled in the first two and becomes enabled in the third.
  const Case cases[] = {
      {"logged-out", 0, false, false, false,
       {{C::About, true}, {C::Quit, true}, {C::Preferences, true}, {C::ShowMainWindow, false}, {C::Logout, false},
        {C::ChangePassword, false}, {C::MyProfile, false}, {C::AddContact, false}, {C::HangUp, false}}},
      {"logged-in-chat-not-connected", 1, true, false, false,
       {{C::AlertsWindow, true}, {C::ShowMainWindow, true}, {C::Logout, true}, {C::LoginAgain, true},
        {C::ChangePassword, true}, {C::BlockedCallers, true}, {C::MyProfile, false}, {C::AddContact, false},
        {C::ImportAddressBook, false}, {C::InviteFriend, false}, {C::SearchMember, false},
        {C::FileTransfers, false}, {C::GroupChat, false}, {C::History, false}, {C::ChatWith, false},
        {C::FindFriends, false}, {C::HangUp, false}}},
      {"logged-in", 1, true, true, false,
       {{C::MyProfile, true}, {C::AddContact, true}, {C::FindFriends, true}, {C::FileTransfers, true},
        {C::HangUp, false}, {C::HoldCall, false}}},
      {"in-a-call", 1, true, true, true,
       {{C::HangUp, true}, {C::HoldCall, true}, {C::MuteCall, true}, {C::RecordCall, false}}},
  };
  for (const Case& c : cases) {
    // All four values are set for every case, so nothing is left over from the previous one.
    f.session.setClientStatus(velto::ClientStatus(c.status));
    f.session.setSipClientRegistered(c.sip);
    f.session.setXmppClientRegistered(c.xmpp);
    f.session.setIsCallActive(c.call);
    // The rules run when a menu is about to show, with no other signal.
    for (QMenu* menu : f.menus->menus()) f.openAndSave(menu, QString("%1-%2").arg(c.name, menu->title().remove('&')));
    for (const auto& [command, enabled] : c.expected)
      EXPECT_EQ(f.menus->action(command)->isEnabled(), enabled) << c.name << ": " << menuCommandName(command);
  }
  // An enabled item reaches its window.
  f.menus->action(C::HoldCall)->trigger();
  // The last case left a call active, which is why Hold Call can be triggered. A count of exactly
  // one also shows that opening the menus ran no handler.
  EXPECT_EQ(calls[C::HoldCall], 1);
}

TEST(AppMenus, ACommandWithoutItsWindowIsDisabledAndDoesNothing) {
  VELTO_REQUIRE_WINDOWS();
  MenuFixture f;
  // The session is fully logged in, so a missing handler is the one reason left for an item to be
  // disabled.
  f.session.setClientStatus(velto::ClientStatus::LoggedIn);
  f.session.setSipClientRegistered(true);
  f.session.setXmppClientRegistered(true);
  f.menus->refresh();
  EXPECT_FALSE(f.menus->action(C::ShowMainWindow)->isEnabled());
  EXPECT_FALSE(f.menus->action(C::AddContact)->isEnabled());
  // The session's own commands need no window.
  EXPECT_TRUE(f.menus->action(C::Logout)->isEnabled());
  EXPECT_TRUE(f.menus->action(C::ChangePassword)->isEnabled());
  // Declared outside the block, so it can still be read after the window object is gone.
  int shown = 0;
  {
    // The end of this block destroys the object, which stands in for a window being deleted.
    QObject window;
    f.controller->setMenuTarget(C::ShowMainWindow, &window, [&shown] { ++shown; });
    EXPECT_TRUE(f.menus->action(C::ShowMainWindow)->isEnabled());  // on the target's arrival, no menu shown
    f.menus->action(C::ShowMainWindow)->trigger();
    EXPECT_EQ(shown, 1);
  }
  // The window went: its items are disabled again, and a direct call does nothing.
  EXPECT_FALSE(f.menus->action(C::ShowMainWindow)->isEnabled());
  // The return value tells the caller that no handler took the command.
  EXPECT_FALSE(f.controller->performMenuTarget(C::ShowMainWindow));
  EXPECT_EQ(shown, 1);
  // Logout and change password go to the session.
  f.menus->action(C::Logout)->trigger();
  f.menus->action(C::ChangePassword)->trigger();
  EXPECT_EQ(f.logOuts, 1);
  EXPECT_EQ(f.passwordWindows, 1);
}

TEST(AppMenus, ProcessNameInTitlesAndTheAccountMenuAtIndexFour) {
  VELTO_REQUIRE_WINDOWS();
  AppMenus::Options options;
  // In Qt menu texts a single ampersand marks the access key and a double one shows as a plain
  // ampersand, so the name has to be doubled wherever it enters a title.
  options.processName = "Velto & Co";
  MenuFixture f(options);
  EXPECT_EQ(f.menus->menus().value(0)->title(), "Velto && Co");
  EXPECT_EQ(f.menus->action(C::About)->text(), "About Velto && Co");
  EXPECT_EQ(f.menus->action(C::Quit)->text(), "Quit Velto && Co");
  EXPECT_EQ(f.menus->action(C::Preferences)->text(), "Preferences…");  // no placeholder, unchanged
  // The placeholder is replaced by the name: "Hide %@" with "Velto5" gives "Hide Velto5".
  EXPECT_EQ(AppMenus::withProcessName("Hide %@", "Velto5"), "Hide Velto5");
  const std::vector<std::string> account = titles(f.menus->accountMenu());
  // Separators are counted too; the list shows them as "-". The assertion also guards the index
  // below.
  ASSERT_EQ(account.size(), 5u);
  EXPECT_EQ(account[1], "Change Password…");
  // The standard keys.
  EXPECT_EQ(f.menus->action(C::Quit)->shortcut(), QKeySequence("Ctrl+Q"));
  EXPECT_EQ(f.menus->action(C::Preferences)->shortcut(), QKeySequence("Ctrl+,"));
  EXPECT_EQ(f.menus->action(C::CloseWindow)->shortcut(), QKeySequence("Ctrl+W"));
  EXPECT_EQ(f.menus->action(C::ReportBug)->shortcut(), QKeySequence("F1"));
}

TEST(AppMenus, DualLoginItemsAreOneSetHoweverOftenBuilt) {
  VELTO_REQUIRE_WINDOWS();
  for (bool allowPasswordChange : {true, false}) {
    AppMenus::Options options;
    options.allowPasswordChange = allowPasswordChange;
    MenuFixture f(options);
    // The number of entries before any dual login items are added. Leaving out Change Password
    // makes it one less, and all later positions are counted from here.
    const std::size_t fixed = allowPasswordChange ? 5 : 4;
    ASSERT_EQ(titles(f.menus->accountMenu()).size(), fixed);
    f.session.setClientStatus(velto::ClientStatus::LoggedIn);
    // The user name becomes part of the settings key checked further down.
    f.session.setVeltoUserName(QString("alice"));
    // Without a secondary account: the set-up item.
    f.menus->setupDualLoginMenus();
    // The second call must replace what the first one added. With five fixed entries the menu then
    // has seven, a separator and one item more; appending again would give nine.
    f.menus->setupDualLoginMenus();
    std::vector<std::string> account = titles(f.menus->accountMenu());
    ASSERT_EQ(account.size(), fixed + 2) << allowPasswordChange;
    EXPECT_EQ(account[fixed], "-");
    EXPECT_EQ(account[fixed + 1], "Set Up Secondary Account…");
    if (allowPasswordChange) f.openAndSave(f.menus->accountMenu(), "account-set-up-secondary");
    else EXPECT_EQ(std::count(account.begin(), account.end(), "Change Password…"), 0);

    // With one: the outgoing call account, primary named after the process.
    f.session.setSecondaryUserName(QString("bob & sons"));
    f.session.setSecondaryServer(QString("sip.other.test"));
    // The value 1 selects the secondary account, so the second entry of the submenu is the one
    // that must be marked.
    f.session.setCallOutUserAgent(1);
    f.menus->setupDualLoginMenus();
    f.menus->setupDualLoginMenus();
    account = titles(f.menus->accountMenu());
    ASSERT_EQ(account.size(), fixed + 2);
    EXPECT_EQ(account[fixed + 1], "Outgoing Call Account");
    // The dual login item is added at the end, so the last action carries the submenu.
    QMenu* sub = f.menus->accountMenu()->actions().constLast()->menu();
    ASSERT_TRUE(sub);
    EXPECT_EQ(titles(sub), (std::vector<std::string>{"Velto5 Network", "Secondary (bob && sons)", "-", "Ask Each Time"}));
    f.menus->refresh();
    EXPECT_FALSE(sub->actions()[0]->isChecked());
    EXPECT_TRUE(sub->actions()[1]->isChecked());
    if (allowPasswordChange) {
      f.menus->accountMenu()->popup(QPoint(40, 40));
      // The account menu is opened first and stays open beneath its submenu. Unlike exec, popup
      // returns at once, so the test can go on to take the picture.
      sub->popup(QPoint(260, 140));
      if (QTest::qWaitForWindowExposed(sub)) screenshots::save(sub, "menus", "account-outgoing-call-account");
      sub->hide();
      f.menus->accountMenu()->hide();
    }

    // Choosing "Ask Each Time" stores -1 under the user's key and in the session.
    sub->actions()[3]->trigger();
    EXPECT_EQ(f.session.callOutUserAgent(), -1);
    // The key joins the user, the secondary server and the secondary name, so each combination of
    // accounts keeps its own choice.
    EXPECT_EQ(f.settings.intValue("callOutUserAgent alice sip.other.test bob & sons"), -1);
    f.menus->refresh();
    EXPECT_TRUE(sub->actions()[3]->isChecked());
    EXPECT_FALSE(sub->actions()[1]->isChecked());

    // Session end: none left.
    f.session.setClientStatus(velto::ClientStatus::Stopping);
    f.menus->setupDualLoginMenus();
    // The separator has to go as well, or the count would be one too high.
    EXPECT_EQ(titles(f.menus->accountMenu()).size(), fixed);
  }
}

TEST(AppMenus, SettingUpTheSecondaryAccountLogsOutAndAsksForTheSettings) {
  VELTO_REQUIRE_WINDOWS();
  MenuFixture f;
  f.session.setClientStatus(velto::ClientStatus::LoggedIn);
  f.menus->setupDualLoginMenus();
  // Without a secondary user name the last entry is the set-up item, not a submenu.
  QAction* setUp = f.menus->accountMenu()->actions().constLast();
  setUp->trigger();
  // The wish for the settings is stored in the session before the logout has finished, so it can
  // be acted on afterwards.
  EXPECT_TRUE(f.session.showDualLoginSettingsAfterLogout());
  EXPECT_EQ(f.logOuts, 1);
}

// The View menu's filter items go to the main window, which flips the bit
// of the session's display mode; the marks follow the mode wherever it was
// changed.
TEST(AppMenus, FilterItemsGoToTheMainWindowAndMarkTheDisplayModesBits) {
  VELTO_REQUIRE_WINDOWS();
  MenuFixture f;
  f.session.setClientStatus(velto::ClientStatus::LoggedIn);
  const C filters[] = {C::ShowAvailableContacts, C::ShowAwayContacts, C::ShowSmsContacts, C::ShowOfflineContacts};
  f.menus->refresh();
  // Being logged in is not enough; without the main window's handlers the filters stay disabled.
  for (C command : filters) EXPECT_FALSE(f.menus->action(command)->isEnabled()) << menuCommandName(command);
  ContactDisplayProxy& display = f.session.displayModel();
  std::map<C, int> calls;
  {
    QObject mainWindow;
    for (C command : filters)
      f.controller->setMenuTarget(command, &mainWindow, [&, command] {
        ++calls[command];
        // Exclusive or flips this filter's bit and leaves the others alone, so choosing the same
        // item twice restores the mode.
        display.setDisplayMode(display.displayMode() ^ contactsFilterBit(command));
      });
    QMenu* view = nullptr;
    // The menu is found by the action it holds, so the test does not depend on its place in the
    // bar.
    for (QMenu* menu : f.menus->menus())
      if (menu->actions().contains(f.menus->action(C::ShowAwayContacts))) view = menu;
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->title(), "&View");
    for (C command : filters) {
      EXPECT_TRUE(f.menus->action(command)->isEnabled());
      EXPECT_TRUE(f.menus->action(command)->isCheckable());
      EXPECT_TRUE(f.menus->action(command)->isChecked());
    }
    f.menus->action(C::ShowAwayContacts)->trigger();
    EXPECT_EQ(calls[C::ShowAwayContacts], 1);
    // 13 is 1101 in binary: the bit worth 2 has been cleared and the other three are still set.
    EXPECT_EQ(display.displayMode(), 13);
    // No menu was opened or refreshed since the trigger, so the mark followed the change of mode
    // by itself.
    EXPECT_FALSE(f.menus->action(C::ShowAwayContacts)->isChecked());
    EXPECT_TRUE(f.menus->action(C::ShowOfflineContacts)->isChecked());
    // Changed elsewhere (a session begin): the menu shows it when it opens.
    display.setDisplayMode(ContactsDisplayMode::OfflineSms);
    f.openAndSave(view, "view-filter-sms-only");
    // In the order of the filters array: available, away, SMS, offline. This mode marks the SMS
    // filter and, despite its name, not the offline one.
    const bool expected[] = {false, false, true, false};
    for (size_t i = 0; i < std::size(filters); ++i)
      EXPECT_EQ(f.menus->action(filters[i])->isChecked(), expected[i]) << menuCommandName(filters[i]);
  }
  // The window went: the items with it.
  for (C command : filters) EXPECT_FALSE(f.menus->action(command)->isEnabled());
  // The account menu kept its place.
  EXPECT_EQ(f.menus->accountMenu()->title(), "&Account");
}

TEST(AppMenus, SpellingMarkFollowsTheSettingAndTellsTheWindows) {
  VELTO_REQUIRE_WINDOWS();
  MenuFixture f;
  QAction* spelling = f.menus->action(C::ToggleSpelling);
  EXPECT_TRUE(spelling->isChecked());  // registered default
  // The spy has to exist before the trigger, because it records just the signals sent after it was
  // made.
  QSignalSpy told(f.menus.get(), &AppMenus::updateSpellingCheckingPreference);
  spelling->trigger();
  // The choice is written to the settings, and the mark and the signal agree with it.
  EXPECT_FALSE(f.settings.boolValue("checkSpellingAsYouType"));
  EXPECT_FALSE(spelling->isChecked());
  EXPECT_EQ(told.count(), 1);
  f.openAndSave(f.menus->menus().value(2), "edit-spelling-off");
  // A change from elsewhere (the preferences) moves the mark too.
  f.settings.setBool("checkSpellingAsYouType", true);
  EXPECT_TRUE(spelling->isChecked());
}

TEST(AppMenus, LinksGoThroughTheSafeOpenerAndAnEmptyOneIsDisabled) {
  VELTO_REQUIRE_WINDOWS();
  AppMenus::Options options;
  options.homepageUrl = "https://velto5.example.net/";
  // An empty link leaves the item in the menu but disables it.
  options.supportUrl = "";
  MenuFixture f(options);
  EXPECT_TRUE(f.menus->action(C::Homepage)->isEnabled());
  EXPECT_FALSE(f.menus->action(C::ReportBug)->isEnabled());
  f.menus->action(C::Homepage)->trigger();
  f.menus->perform(C::ReportBug);  // not even a direct call opens anything
  // One entry, from Homepage: the direct call for the empty link added nothing.
  ASSERT_EQ(f.opener.opened().size(), 1);
  EXPECT_EQ(f.opener.opened()[0], QUrl("https://velto5.example.net/"));

  // A link of another scheme, set in the settings, is refused by the opener.
  f.settings.setString("SupportURL", "file:///etc/passwd");
  AppMenus::Options fromSettings = AppMenus::buildOptions(f.settings);
  // Reading the settings passes the link on unchanged; the scheme is judged later, when the link
  // is about to be opened.
  EXPECT_EQ(fromSettings.supportUrl, "file:///etc/passwd");
  // A second fixture is needed because the options are given to the menus when they are built.
  MenuFixture g(fromSettings);
  g.menus->perform(C::ReportBug);
  EXPECT_TRUE(g.opener.opened().isEmpty());
}

TEST(AppMenus, AllowPasswordChangeSetting) {
  platform::FakePreferences preferences;
  Settings settings(preferences);
  // Nothing has been stored yet, so this is the default. The options are built anew after each
  // change because they hold the value read at that time.
  EXPECT_TRUE(AppMenus::buildOptions(settings).allowPasswordChange);
  settings.setBool("AllowPasswordChange", false);
  EXPECT_FALSE(AppMenus::buildOptions(settings).allowPasswordChange);
}

TEST(AppMenus, MyProfileWithoutChatShowsTheMessage) {
  VELTO_REQUIRE_WINDOWS();
  MenuFixture f;
  QWidget window;
  window.resize(300, 200);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  window.activateWindow();
  int profiles = 0;
  f.controller->setMenuTarget(C::MyProfile, &window, [&profiles] { ++profiles; });
  // Logged in but with XMPP not registered, which is the state the message is about.
  f.session.setClientStatus(velto::ClientStatus::LoggedIn);
  // The direct call gets past the disabled menu item and reaches the check behind it.
  f.menus->perform(C::MyProfile);
  EXPECT_EQ(profiles, 0);
  QMessageBox* box = nullptr;
  // The call above has already returned with its box still open, so the box can be looked up among
  // the application's top-level windows.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible()) box = b;
  ASSERT_TRUE(box);
  EXPECT_EQ(box->informativeText(), "You must be logged into XMPP to perform this action.");
  ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
  screenshots::save(box, "menus", "my-profile-without-chat");
  // Closes the box before the second attempt, which must reach the handler now that XMPP is
  // registered.
  box->buttons().first()->click();
  f.session.setXmppClientRegistered(true);
  f.menus->perform(C::MyProfile);
  EXPECT_EQ(profiles, 1);
}

TEST(AppMenus, StandardKeysInAWindowWithTheMenuBar) {
  VELTO_REQUIRE_WINDOWS();
  AppMenus::Options options;
  options.supportUrl = "https://support.velto5.example.net/help";
  MenuFixture f(options);
  // Called before the window is shown, so that the window is taken in when it appears.
  f.menus->adoptWindows();
  QMainWindow window;
  window.resize(640, 120);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  window.activateWindow();
  // Qt runs a window's shortcuts while that window is active, so a key sent earlier could be lost.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  screenshots::save(&window, "menus", "menu-bar");
  // F1: the help link, through the opener.
  QTest::keyClick(&window, Qt::Key_F1);
  ASSERT_EQ(f.opener.opened().size(), 1);
  EXPECT_EQ(f.opener.opened()[0], QUrl("https://support.velto5.example.net/help"));
  // Ctrl+W closes the window that has the keyboard.
  QWidget other;
  // A plain widget without a menu bar, to show that the key works there too.
  other.resize(200, 100);
  other.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  QTest::keyClick(&other, Qt::Key_W, Qt::ControlModifier);
  EXPECT_FALSE(other.isVisible());
  EXPECT_TRUE(window.isVisible());
  // The active window has just closed, so the first one must be made active again before it can
  // receive Ctrl+Q.
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  // Ctrl+Q in the window quits (logged out: at once).
  QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
  ASSERT_TRUE(f.exitStatus.has_value());
  EXPECT_EQ(*f.exitStatus, 0);
}

// The shared menus' items, as a bar shows them.
std::vector<QMenu*> barMenus(const QMenuBar* bar) {
  // Returns the menus in bar order and skips entries that have none. The pointers let a caller
  // check that two bars hold the very same menus, not copies with equal titles.
  std::vector<QMenu*> out;
  for (const QAction* a : bar->actions())
    if (a->menu()) out.push_back(a->menu());
  return out;
}

TEST(AppMenus, EveryMainWindowTakesTheSameMenusAndKeepsItsOwn) {
  VELTO_REQUIRE_WINDOWS();
  MenuFixture f;
  f.menus->adoptWindows();
  // A copy of the list, so the iterators used below all belong to one container.
  const std::vector<QMenu*> shared(f.menus->menus().begin(), f.menus->menus().end());

  QMainWindow plain;
  // A window with menus of its own and its own Ctrl+W (as the chat window's tabs).
  QMainWindow ownMenus;
  QMenu* ownChat = ownMenus.menuBar()->addMenu("&Chat");
  QAction* clearChat = ownChat->addAction("Clear Chat");
  QMenu* conversation = ownMenus.menuBar()->addMenu("C&onversation");
  QAction* closeTab = conversation->addAction("Close Tab");
  int tabsClosed = 0;
  QObject::connect(closeTab, &QAction::triggered, [&tabsClosed] { ++tabsClosed; });
  // The shortcut belongs to the window and triggers the tab action, so tabsClosed counts the times
  // the window's own key won.
  auto* closeKey = new QShortcut(QKeySequence("Ctrl+W"), &ownMenus);
  QObject::connect(closeKey, &QShortcut::activated, closeTab, &QAction::trigger);
  // A tool panel (the incoming call's) takes nothing.
  QWidget panel(nullptr, Qt::Tool);
  for (QWidget* w : {static_cast<QWidget*>(&plain), static_cast<QWidget*>(&ownMenus), &panel}) {
    w->resize(760, 160);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
  }
  ASSERT_TRUE(AppMenus::adopted(&plain));
  EXPECT_FALSE(AppMenus::adopted(&panel));
  EXPECT_EQ(barMenus(plain.menuBar()), shared);
  // The window's own menus come before Window and Help; the shared Chat
  // menu's items end the window's own Chat menu, so the bar has one Chat.
  const auto sharedChat = std::find_if(shared.begin(), shared.end(),
                                       [](const QMenu* m) { return QString(m->title()).remove('&') == "Chat"; });
  ASSERT_NE(sharedChat, shared.end());
  std::vector<QMenu*> expected;
  // Builds the expected bar: the shared menus without Chat and without the last two, then the
  // window's own, then those last two. Shared menus A, Chat, B, Window, Help would give A, B,
  // Chat, Conversation, Window, Help, where Chat is the window's own.
  for (auto it = shared.begin(); it != shared.end() - 2; ++it)
    if (it != sharedChat) expected.push_back(*it);
  expected.push_back(ownChat);
  expected.push_back(conversation);
  expected.insert(expected.end(), shared.end() - 2, shared.end());
  EXPECT_EQ(barMenus(ownMenus.menuBar()), expected);
  const QList<QAction*> chatItems = ownChat->actions();
  // Guards the two indices read next.
  ASSERT_GE(chatItems.size(), 2);
  EXPECT_EQ(chatItems[0], clearChat);
  EXPECT_TRUE(chatItems[1]->isSeparator());
  // The same action objects in the same order, so a change of state reaches both places without
  // copying.
  EXPECT_EQ(chatItems.mid(2), (*sharedChat)->actions());
  screenshots::save(&ownMenus, "menus", "menu-bar-with-window-menus");
  // One action behind both bars: disabled in one, disabled in the other.
  f.session.setClientStatus(velto::ClientStatus::Offline);
  f.menus->refresh();
  EXPECT_FALSE(f.menus->action(C::Logout)->isEnabled());
  EXPECT_TRUE(f.menus->accountMenu()->actions().contains(f.menus->action(C::Logout)));

  // The window's own Ctrl+W stays its own: the tab closes, the window stays.
  ownMenus.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&ownMenus));
  QTest::keyClick(&ownMenus, Qt::Key_W, Qt::ControlModifier);
  EXPECT_EQ(tabsClosed, 1);
  EXPECT_TRUE(ownMenus.isVisible());
  // The menu item closes whichever window is active.
  f.menus->action(C::CloseWindow)->trigger();
  EXPECT_FALSE(ownMenus.isVisible());
  // The menu item closes the window directly and does not pass through the window's own shortcut,
  // so the tab count stays at one.
  EXPECT_EQ(tabsClosed, 1);
}

TEST(AppMenus, ADialogTakesTheApplicationKeys) {
  VELTO_REQUIRE_WINDOWS();
  AppMenus::Options options;
  options.supportUrl = "https://support.velto5.example.net/help";
  MenuFixture f(options);
  f.menus->adoptWindows();
  int preferences = 0;
  QObject target;
  f.controller->setMenuTarget(C::Preferences, &target, [&preferences] { ++preferences; });
  QWidget below;
  below.resize(300, 200);
  below.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&below));
  // A modal dialog over the other windows: the keys still reach the menus.
  QDialog dialog(&below);
  // Set before the dialog is shown, because Qt does not apply a change of modality to a visible
  // window. While it is open, the windows beneath receive no input.
  dialog.setWindowModality(Qt::ApplicationModal);
  dialog.resize(240, 120);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  dialog.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
  // Adoption does not need a menu bar; a dialog gets the keys all the same.
  EXPECT_TRUE(AppMenus::adopted(&dialog));
  QTest::keyClick(&dialog, Qt::Key_Comma, Qt::ControlModifier);
  EXPECT_EQ(preferences, 1);
  QTest::keyClick(&dialog, Qt::Key_F1);
  EXPECT_EQ(f.opener.opened().size(), 1);
  QTest::keyClick(&dialog, Qt::Key_W, Qt::ControlModifier);
  EXPECT_FALSE(dialog.isVisible());
  // Ctrl+W acted on the active dialog alone and left its parent open.
  EXPECT_TRUE(below.isVisible());
}

TEST(AppMenus, EscapeClosesPlainWindowsOnly) {
  VELTO_REQUIRE_WINDOWS();
  MenuFixture f;
  f.menus->adoptWindows();
  struct Case {
    const char* name;
    // A factory and not a finished window, so each window is created after adoption has begun and
    // exists just for its own case.
    std::function<QWidget*()> make;
    bool closes;
  };
  int ownEscapes = 0;
  const Case cases[] = {
      {"plain-window", [] { return new QWidget; }, true},
      {"main-window", [] { return new QMainWindow; }, true},
      {"own-escape",
       [&ownEscapes] {
         auto* w = new QWidget;
         // The shortcut is a child of the widget and is deleted with it. It claims Escape for the
         // window, which must then stay open.
         auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), w);
         QObject::connect(escape, &QShortcut::activated, [&ownEscapes] { ++ownEscapes; });
         return w;
       },
       false},
  };
  for (const Case& c : cases) {
    // Takes ownership of the new window, so it is destroyed before the next case begins and cannot
    // take the keyboard from it.
    std::unique_ptr<QWidget> window(c.make());
    window->resize(240, 120);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get())) << c.name;
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get())) << c.name;
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_EQ(!window->isVisible(), c.closes) << c.name;
  }
  // The window with its own shortcut received the key exactly once, so staying open was not the
  // result of a lost key press.
  EXPECT_EQ(ownEscapes, 1);
}

}  // namespace
}  // namespace velto
