// The composed program's windows and tray, alice logged in at its login
// window: her main window and the other main windows carry the one menu
// bar, Ctrl+, and Escape open and close the preferences, the tray's calls
// and status submenus are filled while she is logged in and reset by the
// menu's Log Out, the tray brings a closed main window back; without a
// tray, closing the main window runs the quit sequence, as Ctrl+Q does with
// one.
#include <QAction>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>

#include <algorithm>
#include <vector>

#include "app/account/SearchWindowController.h"
#include "app/chat/HistoryWindowController.h"
#include "app/chat/TabbedChatWindowController.h"
#include "app/core/services/MenuRules.h"
#include "app/mainwindow/MainWindowController.h"
#include "app/prefs/PreferencesWindowController.h"
#include "app/shell/AppController.h"
#include "app/shell/AppMenus.h"
#include "tests/app/program/ProgramTestbed.h"

namespace velto::programtest {
namespace {

using C = MenuCommand;

std::vector<std::string> titlesOf(const QMenu* menu) {
  std::vector<std::string> out;
  for (const QAction* a : menu->actions()) out.push_back(a->isSeparator() ? "-" : a->text().toStdString());
  return out;
}

std::vector<QMenu*> barMenus(const QMainWindow* window) {
  std::vector<QMenu*> out;
  if (const auto* bar = qobject_cast<const QMenuBar*>(window->menuWidget()))
    for (const QAction* a : bar->actions())
      if (a->menu()) out.push_back(a->menu());
  return out;
}

class ProgramWindows : public ProgramTestbed {
 protected:
  void configure(VeltoProgram::Options& options) override {
    options.shell.assistantsAtLogin = false;
    options.trayAvailable = [this] { return withTray; };
  }
  void logInAlice() {
    ASSERT_NO_FATAL_FAILURE(startAndLogIn());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(mainWindow()));
  }
  // The program ended with status 0, its agents down and the session over.
  void expectQuitSequence();

  bool withTray = true;
};

TEST_F(ProgramWindows, MenusOfTheLoginTheTrayAndLogOut) {
  ASSERT_NO_FATAL_FAILURE(logInAlice());
  AppMenus& menus = program->menus();
  const std::vector<QMenu*> shared(menus.menus().begin(), menus.menus().end());
  QPointer<MainWindowController> main = program->shell().mainWindow();

  // The main window and the other main windows of the login: one bar.
  EXPECT_EQ(barMenus(main), shared);
  screenshots::save(main, "menus", "main-window-menu-bar");
  main->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(main));
  QTest::keyClick(main, Qt::Key_Comma, Qt::ControlModifier);
  PreferencesWindowController& preferences = program->shell().preferencesWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&preferences));
  EXPECT_EQ(barMenus(&preferences), shared);
  screenshots::save(&preferences, "menus", "preferences-menu-bar");
  preferences.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&preferences));
  QTest::keyClick(&preferences, Qt::Key_Escape);
  EXPECT_FALSE(preferences.isVisible());
  HistoryWindowController* history = program->shell().openHistoryWindow();
  ASSERT_TRUE(history);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(history));
  EXPECT_EQ(barMenus(history), shared);
  SearchWindowController* search = program->shell().openSearchWindow();
  ASSERT_TRUE(search);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(search));
  EXPECT_EQ(barMenus(search), shared);
  history->close();
  search->close();
  // The chat window keeps its own menus beside the shared ones; its own
  // Chat menu takes the shared Chat menu's items, so one Chat shows.
  TabbedChatWindowController* chat = program->shell().chatWindow();
  ASSERT_TRUE(chat);
  chat->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(chat));
  const std::vector<QMenu*> chatMenus = barMenus(chat);
  EXPECT_EQ(chatMenus.size(), shared.size() + 1);
  auto plain = [](const QMenu* menu) { return QString(menu->title()).remove('&'); };
  QStringList titles;
  QMenu* ownChat = nullptr;
  for (QMenu* menu : chatMenus) {
    titles << plain(menu);
    if (plain(menu) == QStringLiteral("Chat")) ownChat = menu;
  }
  EXPECT_EQ(titles.count(QStringLiteral("Chat")), 1) << titles.join('|').toStdString();
  ASSERT_TRUE(ownChat);
  for (QMenu* menu : shared) {
    if (plain(menu) != QStringLiteral("Chat")) {
      EXPECT_NE(std::find(chatMenus.begin(), chatMenus.end(), menu), chatMenus.end()) << plain(menu).toStdString();
      continue;
    }
    for (QAction* item : menu->actions())
      if (!item->isSeparator()) EXPECT_TRUE(ownChat->actions().contains(item)) << item->text().toStdString();
  }
  screenshots::save(chat, "menus", "chat-window-menu-bar");
  chat->close();

  // Log In Again and the call items reach the main window; the call items'
  // state is the window's own.
  AppController& controller = program->controller();
  for (C command : {C::LoginAgain, C::HangUp, C::RecordCall, C::HoldCall, C::MuteCall})
    EXPECT_TRUE(controller.hasMenuTarget(command)) << menuCommandName(command);
  EXPECT_FALSE(controller.mainWindowValidates(C::HoldCall));
  MainWindowController::CallPanelState panel;
  panel.holdEnabled = true;
  main->setCallPanelState(panel);
  EXPECT_TRUE(controller.mainWindowValidates(C::HoldCall));
  EXPECT_FALSE(controller.mainWindowValidates(C::MuteCall));
  main->setCallPanelState({});

  // The tray: the status submenu with the current status marked, the calls
  // submenu with the recent numbers (none yet), both enabled.
  QMenu* tray = menus.systemMenu();
  QMenu* calls = menus.systemCallsMenu();
  QMenu* status = menus.systemStatusMenu();
  menus.refresh();
  EXPECT_TRUE(tray->actions()[0]->isEnabled());
  EXPECT_TRUE(tray->actions()[1]->isEnabled());
  EXPECT_EQ(titlesOf(calls), std::vector<std::string>{"No Recent Calls or Favorites"});
  int checked = 0;
  for (const QAction* a : status->actions()) checked += a->isChecked() ? 1 : 0;
  EXPECT_GE(status->actions().size(), 2);
  EXPECT_EQ(checked, 1) << testing::PrintToString(titlesOf(status));
  EXPECT_TRUE(menus.action(C::ShowMainWindow)->isEnabled());
  tray->popup(QPoint(40, 40));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(tray));
  status->popup(QPoint(40 + tray->width(), 60));
  if (QTest::qWaitForWindowExposed(status)) {
    screenshots::save(tray, "menus", "tray-menu-logged-in");
    screenshots::save(status, "menus", "tray-status-submenu-logged-in");
  }
  status->hide();
  tray->hide();

  // Closed with a tray: the session stays, and the tray brings the window back.
  main->close();
  QCoreApplication::processEvents();
  EXPECT_FALSE(main->isVisible());
  EXPECT_EQ(session->clientStatus(), velto::ClientStatus::LoggedIn);
  EXPECT_FALSE(program->controller().quitting());
  menus.action(C::ShowMainWindow)->trigger();
  EXPECT_TRUE(QTest::qWaitForWindowExposed(main));
  main->close();
  emit menus.tray().activated();
  EXPECT_TRUE(QTest::qWaitForWindowExposed(main));

  // Log Out from the menu asks on the main window's sheet first.
  menus.action(C::Logout)->trigger();
  ASSERT_TRUE(main->sheet());
  EXPECT_EQ(main->sheet()->informativeText(), "Are you sure you want to logout of your current session?");
  main->sheet()->defaultButton()->click();
  ASSERT_TRUE(processEventsUntil(
      [&] { return session->clientStatus() == velto::ClientStatus::Offline && program->shell().userAgents().AreAllUserAgentsShutDown(); },
      kDeadline))
      << servers->logs();
  EXPECT_TRUE(main.isNull());
  for (QMenu* sub : {calls, status}) {
    EXPECT_EQ(titlesOf(sub), std::vector<std::string>{"Not logged in"});
    EXPECT_FALSE(sub->actions()[0]->isEnabled());
  }
  menus.refresh();
  EXPECT_FALSE(menus.action(C::ShowMainWindow)->isEnabled());
  EXPECT_FALSE(finishedStatus.has_value());
}

// Both end the run through the quit sequence.
TEST_F(ProgramWindows, ClosingTheMainWindowWithoutATrayQuits) {
  withTray = false;
  ASSERT_NO_FATAL_FAILURE(logInAlice());
  ASSERT_EQ(program->menus().tray().statusItem(), nullptr);
  program->shell().mainWindow()->close();
  expectQuitSequence();
}

TEST_F(ProgramWindows, CtrlQWithATrayQuits) {
  ASSERT_NO_FATAL_FAILURE(logInAlice());
  ASSERT_NE(program->menus().tray().statusItem(), nullptr);
  MainWindowController* main = program->shell().mainWindow();
  main->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(main));
  QTest::keyClick(main, Qt::Key_Q, Qt::ControlModifier);
  expectQuitSequence();
}

void ProgramWindows::expectQuitSequence() {
  ASSERT_TRUE(processEventsUntil([&] { return finishedStatus.has_value(); }, kDeadline)) << servers->logs();
  EXPECT_EQ(*finishedStatus, 0);
  // The agents went down and the session ended before the program's end.
  EXPECT_TRUE(agentsDownAtExit);
  EXPECT_FALSE(sessionOpenAtExit);
}

}  // namespace
}  // namespace velto::programtest
