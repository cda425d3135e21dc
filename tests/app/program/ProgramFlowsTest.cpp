// The composed program's flows end to end, alice logged in against the
// testbed: log out from the account menu and log in again; the main window
// closed and brought back from the tray's Main Window item and by a second
// start ("show" over the control socket); Quit from the menu through the
// whole quit sequence in the UI log to finished(0); links from a second
// start: "open sip:..." places a call kamailio sees (and the Call menu ends
// it), "open velto5:add?..." adds the contact at prosody; the call window's
// menu bar holds, resumes, mutes and hangs up a call the gateway's callee
// answered; what the
// preference panes store reaches the login's status and account pop-ups,
// the tray and the open chats; the roster's invitation opens the room's
// invite window; a refused log-in puts the keys back on the password.
#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QSignalSpy>
#include <QToolButton>

#include "app/calls/CallPanel.h"
#include "app/calls/CallWindowController.h"
#include "app/core/calls/CallFailureReason.h"
#include "app/core/lifecycle/LoginDataRetrieval.h"
#include "app/chat/TabbedChatWindowController.h"
#include "app/core/services/MenuRules.h"
#include "app/groupchat/GroupChatInviteWindowController.h"
#include "app/mainwindow/MainWindowController.h"
#include "app/mainwindow/StatusMenuController.h"
#include "app/prefs/AccountEditSheet.h"
#include "app/prefs/AccountsPrefsPane.h"
#include "app/prefs/PreferencesWindowController.h"
#include "app/prefs/StatusPrefsPane.h"
#include "app/prefs/chat/ChatPrefsPane.h"
#include "app/shell/CallSession.h"
#include "app/shell/SessionGroupChats.h"
#include "testbed/facadepeer/PeerChild.h"
#include "testbed/facadepeer/PortRun.h"
#include "testbed/service/ServiceSimulator.h"
#include "tests/app/program/ProgramTestbed.h"

namespace velto::programtest {
namespace {

class ProgramFlows : public ProgramTestbed {
 protected:
  // The item of the menu bar (or, `tray`, of the tray menu) with its rules run.
  QAction* item(MenuCommand command, bool tray = false) {
    program->menus().refresh();
    if (!tray) return program->menus().action(command);
    for (QAction* a : program->menus().systemMenu()->actions())
      if (a->property("veltoMenuCommand").isValid() && a->property("veltoMenuCommand").toInt() == int(command)) return a;
    return nullptr;
  }
  std::string kamailioLog() const { return readFile(servers->folder() + "/kamailio.log"); }
  static QStringList itemTexts(const QComboBox& box) {
    QStringList texts;
    for (int i = 0; i < box.count(); ++i) texts << box.itemText(i);
    return texts;
  }
  static QStringList itemTexts(const QMenu& menu) {
    QStringList texts;
    for (const QAction* a : menu.actions()) texts << a->text();
    return texts;
  }
};

TEST_F(ProgramFlows, AFailedLogInPutsTheKeysBackOnThePassword) {
  makeProgram();
  program->start();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&loginWindow()));
  ASSERT_TRUE(processEventsUntil([&] { return !loginWindow().isBusy(); }, kDeadline));
  ASSERT_NO_FATAL_FAILURE(typeLogin(QString::fromStdString(servers->alice().user), QStringLiteral("not-her-password")));
  ASSERT_TRUE(processEventsUntil([&] { return loginWindow().sheet() && loginWindow().sheet()->isVisible(); }, kDeadline))
      << servers->logs();
  EXPECT_EQ(loginWindow().sheet()->text(), QStringLiteral("Account authorization failed"));
  screenshots::save(&loginWindow(), kGroup, QStringLiteral("login-refused"));
  EXPECT_EQ(session->clientStatus(), ClientStatus::Offline);
  QTest::keyClick(loginWindow().sheet(), Qt::Key_Return);
  ASSERT_TRUE(processEventsUntil([&] { return !loginWindow().sheet(); }, kDeadline));
  // With no window manager here to hand the keys back, the user's click on the window.
  if (!loginWindow().isActiveWindow()) loginWindow().activateWindow();
  ASSERT_TRUE(processEventsUntil([&] { return QApplication::focusWidget() == loginWindow().passwordField(); }, kDeadline))
      << "sheet " << (loginWindow().sheet() ? "open" : "gone") << ", active " << loginWindow().isActiveWindow()
      << ", keys at " << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none")
      << ", window's focus " << (loginWindow().focusWidget() ? loginWindow().focusWidget()->metaObject()->className() : "none");
  EXPECT_EQ(loginWindow().passwordField()->selectedText(), loginWindow().passwordField()->text());

  // The password mended where the keys are, the log-in goes through.
  QTest::keyClicks(loginWindow().passwordField(), QString::fromStdString(servers->alice().password));
  QTest::keyClick(loginWindow().passwordField(), Qt::Key_Return);
  ASSERT_TRUE(processEventsUntil([&] { return loggedInAndRegistered() && mainWindow(); }, kDeadline)) << servers->logs();
}

TEST_F(ProgramFlows, WhatThePanesStoreReachesTheMainWindowTheTrayAndTheChats) {
  ASSERT_NO_FATAL_FAILURE(startAndLogIn());
  StatusMenuController* status = mainWindow()->findChild<StatusMenuController*>();
  ASSERT_TRUE(status);
  PreferencesWindowController& prefs = program->shell().preferencesWindow();

  // A custom status: the window's pop-up and the tray's submenu offer it.
  prefs.showPreferencesWindow(QStringLiteral("Status"));
  auto* statusPane = dynamic_cast<StatusPrefsPane*>(prefs.pane(QStringLiteral("Status")));
  ASSERT_TRUE(statusPane);
  EXPECT_FALSE(itemTexts(*status->statusPopup()).join('|').contains(QStringLiteral("Out to lunch")));
  statusPane->addButton()->click();
  ASSERT_TRUE(statusPane->sheet());
  statusPane->sheet()->titleField()->setText(QStringLiteral("Out to lunch"));
  statusPane->sheet()->accept();
  EXPECT_TRUE(itemTexts(*status->statusPopup()).join('|').contains(QStringLiteral("Out to lunch")))
      << itemTexts(*status->statusPopup()).join('|').toStdString();
  ASSERT_TRUE(status->attachedMenu());
  EXPECT_TRUE(itemTexts(*status->attachedMenu()).join('|').contains(QStringLiteral("Out to lunch")))
      << itemTexts(*status->attachedMenu()).join('|').toStdString();

  // A saved account: the account pop-up lists it.
  prefs.showPreferencesWindow(QStringLiteral("Accounts"));
  auto* accounts = dynamic_cast<AccountsPrefsPane*>(prefs.pane(QStringLiteral("Accounts")));
  ASSERT_TRUE(accounts);
  EXPECT_FALSE(itemTexts(*status->accountPopup()).contains(QStringLiteral("Weekend line")));
  accounts->addAccount();
  ASSERT_TRUE(accounts->sheet());
  accounts->sheet()->descriptionField()->setText(QStringLiteral("Weekend line"));
  accounts->sheet()->nameField()->setText(QStringLiteral("weekend"));
  accounts->sheet()->passwordField()->setText(QStringLiteral("weekend-secret"));
  accounts->sheet()->accept();
  EXPECT_TRUE(itemTexts(*status->accountPopup()).contains(QStringLiteral("Weekend line")))
      << itemTexts(*status->accountPopup()).join('|').toStdString();
  screenshots::save(mainWindow(), kGroup, QStringLiteral("panes-reached-main-window"));

  // Another message style: an open chat takes it.
  TabbedChatWindowController* chats = program->shell().chatWindow();
  ASSERT_TRUE(chats);
  const QString bob = QString::fromStdString(servers->bob().user) + "@" + session->xmppDomain().value_or(QString());
  ASSERT_TRUE(chats->showChatForUser(bob));
  const QString before = chats->renderer().style().name;
  const QString other = before == QStringLiteral("Simple") ? QStringLiteral("Bezier") : QStringLiteral("Simple");
  prefs.showPreferencesWindow(QStringLiteral("Chat"));
  auto* chatPane = dynamic_cast<ChatPrefsPane*>(prefs.pane(QStringLiteral("Chat")));
  ASSERT_TRUE(chatPane);
  // The pane stores the variant and the style; the chat window reloads once, from the event loop.
  QSignalSpy reloaded(chats, &TabbedChatWindowController::styleReloaded);
  chatPane->selectMessageStyle(other);
  ASSERT_TRUE(
      processEventsUntil([&] { return reloaded.count() > 0 && !chats->styleReloadPending(); }, kEffectDeadline));
  EXPECT_EQ(reloaded.count(), 1);
  EXPECT_EQ(chats->renderer().style().name, other);
  prefs.close();
}

TEST_F(ProgramFlows, TheRostersInvitationOpensTheRoomsInviteWindow) {
  ASSERT_NO_FATAL_FAILURE(startAndLogIn());
  ASSERT_TRUE(program->shell().groupChats());
  const QString bob = QString::fromStdString(servers->bob().user) + "@" + session->xmppDomain().value_or(QString());
  const QString room = QStringLiteral("planning@conference.") + session->xmppDomain().value_or(QString());
  EXPECT_TRUE(GroupChatInviteWindowController::openWindows().isEmpty());
  emit mainWindow()->groupChatInviteRequested(room, {bob});
  QCoreApplication::processEvents();
  const QList<GroupChatInviteWindowController*> windows = GroupChatInviteWindowController::openWindows();
  ASSERT_EQ(windows.size(), 1);
  EXPECT_EQ(windows.first()->roomId(), room);
  screenshots::save(windows.first(), kGroup, QStringLiteral("roster-invite"));
}

TEST_F(ProgramFlows, LogOutFromTheAccountMenuAndLogInAgain) {
  ASSERT_NO_FATAL_FAILURE(startAndLogIn());
  const std::size_t logStart = uiLogSize();
  QPointer<MainWindowController> main = mainWindow();
  QAction* logOut = item(MenuCommand::Logout);
  ASSERT_TRUE(logOut);
  ASSERT_TRUE(logOut->isEnabled());
  logOut->trigger();

  // The main window asks first; Yes ends the session.
  processEventsUntil([&] { return (main && main->sheet() && main->sheet()->isVisible()) || session->clientStatus() != velto::ClientStatus::LoggedIn; },
                     kEffectDeadline);
  const bool asked = main && main->sheet() && main->sheet()->isVisible();
  EXPECT_TRUE(asked) << "Log Out ended the session without the main window's question";
  if (asked) {
    EXPECT_EQ(main->sheet()->text(), "Velto5");
    EXPECT_EQ(main->sheet()->informativeText(), "Are you sure you want to logout of your current session?");
    screenshots::save(main, kGroup, QStringLiteral("logout-question"));
    ASSERT_TRUE(main->sheet()->defaultButton());
    main->sheet()->defaultButton()->click();
  }
  ASSERT_TRUE(processEventsUntil([&] { return session->clientStatus() == velto::ClientStatus::Offline && loginWindow().isVisible(); }, kDeadline))
      << "status " << int(session->clientStatus());
  EXPECT_NE(uiLog(logStart).find("**END SESSION**"), std::string::npos);
  // The items of a session are off.
  EXPECT_FALSE(item(MenuCommand::Logout)->isEnabled());
  EXPECT_FALSE(item(MenuCommand::AddContact)->isEnabled());
  screenshots::save(&loginWindow(), kGroup, QStringLiteral("login-after-logout"));

  ASSERT_NO_FATAL_FAILURE(logInAgainAtTheLoginWindow());
  ASSERT_TRUE(mainWindow());
  EXPECT_TRUE(QTest::qWaitForWindowExposed(mainWindow()));
  const std::string log = uiLog(logStart);
  EXPECT_NE(log.find("**BEGIN SESSION**", log.find("**END SESSION**")), std::string::npos);
  EXPECT_TRUE(item(MenuCommand::Logout)->isEnabled());
}

TEST_F(ProgramFlows, TheClosedMainWindowComesBackFromTheTrayAndFromASecondStart) {
  ASSERT_NO_FATAL_FAILURE(startAndLogIn());
  ASSERT_NE(program->controlSocket(), nullptr) << "the control socket does not listen";
  QPointer<MainWindowController> main = mainWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(main));

  // Closing it keeps the session.
  main->close();
  ASSERT_TRUE(processEventsUntil([&] { return !main || !main->isVisible(); }, kEffectDeadline));
  ASSERT_TRUE(main) << "closing the main window deleted it";
  QCoreApplication::processEvents();
  EXPECT_EQ(session->clientStatus(), velto::ClientStatus::LoggedIn) << "closing the main window ended the session";
  EXPECT_TRUE(session->sipClientRegistered() && session->xmppClientRegistered());

  // The tray's Main Window item.
  QAction* trayItem = item(MenuCommand::ShowMainWindow, true);
  ASSERT_TRUE(trayItem) << "the tray menu has no Main Window item";
  EXPECT_TRUE(trayItem->isEnabled()) << "the tray's Main Window item is disabled while logged in";
  trayItem->trigger();
  EXPECT_TRUE(processEventsUntil([&] { return main && main->isVisible(); }, kEffectDeadline))
      << "the tray's Main Window item did not bring the main window back";
  if (main && main->isVisible()) screenshots::save(main, kGroup, QStringLiteral("main-window-from-tray"));

  // A second start.
  main->close();
  ASSERT_TRUE(processEventsUntil([&] { return !main->isVisible(); }, kEffectDeadline));
  const std::optional<QString> reply = sendControl(QStringLiteral("show"));
  ASSERT_TRUE(reply.has_value()) << "no answer on the control socket";
  EXPECT_EQ(*reply, "ok");
  EXPECT_TRUE(processEventsUntil([&] { return main && main->isVisible(); }, kEffectDeadline))
      << "a second start (\"show\") did not bring the main window back";
}

TEST_F(ProgramFlows, QuitFromTheMenuRunsTheWholeQuitSequence) {
  ASSERT_NO_FATAL_FAILURE(startAndLogIn());
  // A window the quit closes before it ends.
  QAction* preferences = item(MenuCommand::Preferences);
  ASSERT_TRUE(preferences && preferences->isEnabled());
  preferences->trigger();
  QPointer<PreferencesWindowController> prefsWindow = &program->shell().preferencesWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(prefsWindow));

  const std::size_t logStart = uiLogSize();
  QAction* quit = item(MenuCommand::Quit);
  ASSERT_TRUE(quit && quit->isEnabled());
  quit->trigger();
  ASSERT_TRUE(processEventsUntil([&] { return finishedStatus.has_value(); }, kDeadline))
      << "the quit never finished; UI log:\n" << uiLog(logStart);
  EXPECT_EQ(*finishedStatus, 0);
  EXPECT_EQ(session->clientStatus(), velto::ClientStatus::Quitting);
  EXPECT_TRUE(processEventsUntil([&] { return prefsWindow.isNull(); }, kDeadline))
      << "the quit left the preferences window " << (prefsWindow->isVisible() ? "open" : "closed but not disposed");

  // The log: the agents asked to shut down, the session's end once SIP slot
  // 0 finished its clean-up, then the shut-down, normally.
  const std::string log = uiLog(logStart);
  const std::size_t agentsDown = log.find("Called Core shutdownSipUserAgent -OK)");
  const std::size_t sipDone = log.find("KORVCET_SIP_ASYNC_CLEANUP_DONE");
  const std::size_t end = log.find("**END SESSION**");
  const std::size_t shuttingDown = log.find("***Shutting down from");
  const std::size_t doShutdown = log.find("DoShutdownApp, shuttingDownNormally = 1");
  EXPECT_NE(agentsDown, std::string::npos) << log;
  EXPECT_NE(sipDone, std::string::npos) << log;
  EXPECT_NE(log.find("XMPP_ASYNC_CLEANUP_DONE"), std::string::npos) << log;
  ASSERT_NE(end, std::string::npos) << log;
  ASSERT_NE(shuttingDown, std::string::npos) << log;
  ASSERT_NE(doShutdown, std::string::npos) << log;
  EXPECT_LT(agentsDown, end) << log;
  EXPECT_LT(sipDone, end) << log;
  EXPECT_LT(end, shuttingDown) << log;
  EXPECT_LT(shuttingDown, doShutdown) << log;
  EXPECT_EQ(log.find("Force quitting"), std::string::npos) << log;
}

TEST_F(ProgramFlows, ASipLinkFromASecondStartPlacesACallKamailioSees) {
  ASSERT_NO_FATAL_FAILURE(startAndLogIn());
  ASSERT_TRUE(processEventsUntil([&] { return mainWindow()->canMakeCalls(); }, kDeadline));
  const QString address = QStringLiteral("sip:echo@") + QString::fromStdString(servers->sipRealm());
  const std::optional<QString> reply = sendControl(QStringLiteral("open ") + address);
  ASSERT_TRUE(reply.has_value()) << "no answer on the control socket";
  EXPECT_TRUE(reply->startsWith("ok")) << reply->toStdString();
  EXPECT_EQ(confirmations, QStringList{QStringLiteral("Call ") + address});

  const std::string invite = "INVITE request line: " + address.toStdString();
  ASSERT_TRUE(processEventsUntil([&] { return kamailioLog().find(invite) != std::string::npos; }, kDeadline))
      << "kamailio saw no call to " << address.toStdString() << "\n" << kamailioLog();
  ASSERT_TRUE(processEventsUntil([&] { return session->isCallActive(); }, kDeadline));

  // With the call up the Call menu's items follow their rules; Hang Up ends it.
  QAction* hangUp = item(MenuCommand::HangUp);
  ASSERT_TRUE(hangUp);
  EXPECT_TRUE(hangUp->isEnabled()) << "Hang Up is disabled during a call";
  const MenuState state = program->menus().currentState();
  for (MenuCommand c : {MenuCommand::HoldCall, MenuCommand::MuteCall, MenuCommand::RecordCall})
    EXPECT_EQ(item(c)->isEnabled(), menuItemState(c, state).enabled) << menuCommandName(c);
  if (hangUp->isEnabled()) {
    hangUp->trigger();
  } else {
    mainWindow()->hangUp();
  }
  EXPECT_TRUE(processEventsUntil([&] { return !session->isCallActive(); }, kDeadline));
}

// A number dialled as a user dials it reaches the gateway's callee (SIPp),
// which takes a hold and a resume by re-INVITE. The call window's own menu
// bar carries the shared Call menu, and its items act on that call.
TEST_F(ProgramFlows, TheCallWindowsMenuBarHoldsMutesAndHangsUpTheCall) {
  if (!testbed::FacadeTestbed::sippInstalled()) GTEST_SKIP() << "SIPp is not installed";
  prefs.setValue("holdMusic", "None");  // a plain hold: the callee checks for an inactive stream
  const std::string trace = dir.path() + "/sipp-hold-messages.log";
  testbed::PeerChild callee;
  ASSERT_NO_FATAL_FAILURE(startCallee(callee, "calls_uas_hold.xml", trace, true, {"-key", "ua", "sipp", "-m", "1"}));
  ASSERT_NO_FATAL_FAILURE(startAndLogIn());
  ASSERT_TRUE(processEventsUntil([&] { return mainWindow()->canMakeCalls(); }, kDeadline));

  dialFromField(QStringLiteral("15550002222"));
  CallSession* calls = program->shell().calls();
  const CurrentCall& call = calls->machine().call();
  ASSERT_TRUE(processEventsUntil([&] { return call.connectedAt.has_value() && calls->callWindow(); }, kDeadline))
      << servers->logs() << readFile(trace);
  CallWindowController* window = calls->callWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));

  // The window's bar holds the program's one Call menu.
  auto* bar = qobject_cast<QMenuBar*>(window->menuWidget());
  ASSERT_TRUE(bar) << "the call window has no menu bar";
  QMenu* callMenu = nullptr;
  for (QAction* a : bar->actions())
    if (a->menu() && a->menu()->actions().contains(program->menus().action(MenuCommand::HoldCall))) callMenu = a->menu();
  ASSERT_TRUE(callMenu) << "no Call menu in the call window's bar";
  auto choose = [&](MenuCommand command) {
    window->activateWindow();
    bar->setActiveAction(callMenu->menuAction());
    EXPECT_TRUE(processEventsUntil([&] { return callMenu->isVisible(); }, kEffectDeadline));
    QAction* action = program->menus().action(command);
    EXPECT_TRUE(action->isEnabled()) << menuCommandName(command) << " is disabled during a call";
    if (command == MenuCommand::HoldCall && !call.onHold)
      screenshots::save(callMenu, kGroup, QStringLiteral("callwindow-call-menu"));
    callMenu->setActiveAction(action);
    QTest::keyClick(callMenu, Qt::Key_Return);
  };

  // The main window's call panel says where the call stands.
  auto* status = mainWindow()->findChild<QLabel*>(QStringLiteral("callStatus"));
  ASSERT_TRUE(status);
  auto statusSays = [&](const char* start) {
    return processEventsUntil([&] { return status->text().startsWith(QString::fromUtf8(start)); }, kEffectDeadline);
  };
  choose(MenuCommand::HoldCall);
  EXPECT_TRUE(processEventsUntil([&] { return call.onHold; }, kDeadline)) << readFile(trace);
  EXPECT_TRUE(statusSays("On Hold\u2026")) << status->text().toStdString();
  screenshots::save(window, kGroup, QStringLiteral("callwindow-held"));
  choose(MenuCommand::HoldCall);
  EXPECT_TRUE(processEventsUntil([&] { return !call.onHold; }, kDeadline)) << readFile(trace);
  EXPECT_TRUE(statusSays("On the Phone\u2026")) << status->text().toStdString();
  choose(MenuCommand::MuteCall);
  EXPECT_TRUE(processEventsUntil([&] { return call.muted; }, kEffectDeadline));
  choose(MenuCommand::HangUp);
  EXPECT_TRUE(processEventsUntil([&] { return !session->isCallActive() && !calls->callWindow(); }, kDeadline));
  // The callee saw the hold (inactive), the resume (sendrecv) and the BYE, in order.
  EXPECT_EQ(callee.finish(20000), std::optional<int>(0)) << readFile(trace);
}

// Two calls to the gateway's callee, which announces a good network on the
// first and a poor one on the second: the call panel and the call window show
// the peer's quality as announced beside the own network's. Our hold is the
// callee's cue to hang up: the call window goes with the call, and the call
// list and balance are fetched again 5 s after the end (not an hour later).
TEST_F(ProgramFlows, BothQualitiesShowAndTheFarEndsHangUpEndsTheCallAndRefreshesTheLists) {
  if (!testbed::FacadeTestbed::sippInstalled()) GTEST_SKIP() << "SIPp is not installed";
  prefs.setValue("holdMusic", "None");
  ASSERT_NO_FATAL_FAILURE(startAndLogIn());
  ASSERT_TRUE(processEventsUntil([&] { return mainWindow()->canMakeCalls(); }, kDeadline));
  CallSession* calls = program->shell().calls();
  const CurrentCall& call = calls->machine().call();
  CallPanel* panel = calls->callPanel();
  ASSERT_TRUE(panel);
  const QStringList ownTexts = {QStringLiteral("Network Quality: Excellent"), QStringLiteral("Network Quality: Good"),
                                QStringLiteral("Network Quality: Poor")};
  const struct {
    const char* cqbm;
    const char* peerToolTip;
    int bars;
    const char* shot;
  } levels[] = {
      {"242", "Peer Network Quality: Good\nTransport: UDP", 3, "good"},
      {"244", "Peer Network Quality: Poor\nTransport: UDP", 2, "poor"},
  };
  const testbed::ServiceSimulator* sim = servers->simulator();
  auto fetches = [&](const char* what) {
    int n = 0;
    for (const testbed::LoggedRequest& r : sim->requests())
      if (std::string(what) == "cdrs" ? r.param("class") == "cdrs" : r.operation == what) ++n;
    return n;
  };
  for (const auto& level : levels) {
    SCOPED_TRACE(level.shot);
    const std::string trace = dir.path() + "/sipp-quality-" + level.shot + ".log";
    testbed::PeerChild callee;
    ASSERT_NO_FATAL_FAILURE(startCallee(callee, "calls_uas_quality_bye.xml", trace, true,
                                        {"-key", "ua", "sipp", "-key", "cqbm", level.cqbm, "-m", "1"}));
    dialFromField(QStringLiteral("15550002222"));
    ASSERT_TRUE(processEventsUntil([&] { return call.connectedAt.has_value() && calls->callWindow(); }, kDeadline))
        << servers->logs() << readFile(trace);
    CallWindowController* window = calls->callWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    const QString peer = QString::fromLatin1(level.peerToolTip);
    // The window's tooltip is the same text, shown as plain text.
    const QStringList lines = peer.split(QLatin1Char('\n'));
    EXPECT_TRUE(processEventsUntil(
        [&] {
          const QString shown = window->peerQualityToolTip();
          return shown.contains(lines[0]) && shown.contains(lines[1]);
        },
        kEffectDeadline))
        << window->peerQualityToolTip().toStdString();
    ASSERT_TRUE(panel->peerQuality().has_value());
    EXPECT_EQ(panel->peerQuality()->toolTip, peer);
    EXPECT_EQ(panel->peerQuality()->bars, level.bars);
    // The own network's reading is the engine's measure, whatever it is now.
    EXPECT_TRUE(processEventsUntil([&] { return ownTexts.contains(panel->ownQuality().toolTip); }, kEffectDeadline))
        << panel->ownQuality().toolTip.toStdString();
    // The callee announced its address: the call map is at hand.
    EXPECT_TRUE(panel->callMapButton()->isVisible());
    screenshots::save(window, kGroup, QStringLiteral("callwindow-peer-quality-%1").arg(QLatin1String(level.shot)));
    screenshots::save(mainWindow(), kGroup, QStringLiteral("callpanel-quality-%1").arg(QLatin1String(level.shot)));

    const int callLists = fetches("cdrs");
    const int balances = fetches("balance/getBalance");
    ASSERT_TRUE(calls->machine().toggleHold());
    // The callee's BYE ends the call here: the window goes with it.
    EXPECT_TRUE(processEventsUntil([&] { return !session->isCallActive() && !calls->callWindow(); }, kDeadline))
        << readFile(trace);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(callee.finish(20000), std::optional<int>(0)) << readFile(trace);
    // The refresh comes 5 s after the end (the first call's while the login's
    // own downloads may still run), not at the hour.
    EXPECT_TRUE(processEventsUntil([&] { return fetches("cdrs") > callLists; }, kDeadline))
        << "the call list was not fetched again after the call; asked: " << [&] {
             std::string all;
             for (const testbed::LoggedRequest& r : sim->requests()) all += r.operation + "(" + r.param("class") + ") ";
             return all;
           }();
    EXPECT_TRUE(processEventsUntil([&] { return fetches("balance/getBalance") > balances; }, kDeadline))
        << "the balance was not fetched again after the call";
  }
}

// A callee that takes encrypted media only refuses our plain offer as one
// without audio codecs; the user is told the other side wants encryption.
TEST_F(ProgramFlows, ACalleeThatRequiresEncryptionIsToldAsTheReason) {
  if (!testbed::FacadeTestbed::sippInstalled()) GTEST_SKIP() << "SIPp is not installed";
  const std::string trace = dir.path() + "/sipp-srtp-only.log";
  testbed::PeerChild callee;
  ASSERT_NO_FATAL_FAILURE(startCallee(callee, "calls_uas_srtp_only.xml", trace, false, {"-m", "1"}));
  ASSERT_NO_FATAL_FAILURE(startAndLogIn());
  ASSERT_TRUE(processEventsUntil([&] { return mainWindow()->canMakeCalls(); }, kDeadline));
  dialFromField(QStringLiteral("15550002222"));
  QMessageBox* alert = nullptr;
  ASSERT_TRUE(processEventsUntil(
      [&] { return (alert = mainWindow()->findChild<QMessageBox*>(QStringLiteral("callFailedAlert"))) != nullptr; },
      kDeadline))
      << servers->logs() << readFile(trace);
  EXPECT_FALSE(session->isCallActive());
  EXPECT_EQ(alert->informativeText(), CallFailureReason::encryptionRequired());
  screenshots::save(alert, kGroup, QStringLiteral("call-failed-encryption-required"));
  alert->accept();
  EXPECT_EQ(callee.finish(20000), std::optional<int>(0)) << readFile(trace);
}

TEST_F(ProgramFlows, AnAddLinkFromASecondStartAddsTheContactAtProsody) {
  ASSERT_NO_FATAL_FAILURE(startAndLogIn());
  const QString jid = QStringLiteral("dave@") + QString::fromStdString(servers->realm());
  ASSERT_EQ(session->findContactByJabberId(jid), nullptr);
  const std::optional<QString> reply = sendControl(QStringLiteral("open velto5:add?id=dave&group=Friends"));
  ASSERT_TRUE(reply.has_value()) << "no answer on the control socket";
  EXPECT_TRUE(reply->startsWith("ok")) << reply->toStdString();
  EXPECT_EQ(confirmations, QStringList{QStringLiteral("Add %1 to the group Friends").arg(jid)});
  // prosody's roster push brings it into the session's list.
  EXPECT_TRUE(processEventsUntil([&] { return session->findContactByJabberId(jid) != nullptr; }, kDeadline))
      << "prosody never pushed " << jid.toStdString() << " into alice's roster";
}

}  // namespace
}  // namespace velto::programtest
