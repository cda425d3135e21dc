// The program's session under Xvfb with the real facade against the facade
// testbed (service simulator, kamailio, prosody) and gnome-keyring on a bus
// of the test's own: the login window, filled in and accepted with Return,
// logs alice in through ShellSession as the program wires it; a wrong
// password shows the service's text; the logout ends both agents and brings
// the login window back; bob then logs in in the same process. Account
// creation with the service's security image, a secondary account at
// kamailio's second realm, and a password change that the next login uses.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/account/ChangePasswordWindowController.h"
#include "app/account/SecondaryAccountSheet.h"
#include "app/core/bridge/KorvaneEngineFacade.h"
#include "app/core/session/LoginSession.h"
#include "app/core/services/SecretServiceKeychain.h"
#include "app/core/bridge/SIPController.h"
#include "app/core/services/SafeOpener.h"
#include "app/core/lifecycle/UserAgentManager.h"
#include "app/core/lifecycle/VeltoCore.h"
#include "app/core/transfers/FileTransfers.h"
#include "app/core/transfers/FindFriends.h"
#include "app/core/services/Settings.h"
#include "app/desktop/DockController.h"
#include "app/shell/AppMenus.h"
#include "app/mainwindow/MainWindowController.h"
#include "app/shell/ShellSession.h"
#include "app/shell/StartOptions.h"
#include "engine/facade/Korvane.h"
#include "platform/FakePreferences.h"
#include "testbed/facadepeer/FacadeTestbed.h"
#include "testbed/facadepeer/PeerChild.h"
#include "testbed/service/ServiceSimulator.h"
#include "tests/app/core/EventLoopWait.h"
#include "tests/app/core/PrivateDataHome.h"
#include "tests/app/engine/TestbedController.h"
#include "tests/app/keychain/PrivateKeyring.h"
#include "tests/platform/TempFolder.h"
#include "tests/support/Screenshots.h"
#include "tests/support/WindowTests.h"

namespace velto {
namespace {

using test::processEventsUntil;
constexpr auto kDeadline = std::chrono::seconds(60);

SecretServiceKeychain::Options noPrompt() {
  SecretServiceKeychain::Options options;
  options.unlockPrompt = false;
  options.timeoutMs = 10000;
  return options;
}

// One keyring for the whole program (GIO keeps its connection to the bus),
// stopped after the last test.
class KeyringEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { keyringtest::PrivateKeyring::destroy(); }
};
[[maybe_unused]] ::testing::Environment* const kKeyring = ::testing::AddGlobalTestEnvironment(new KeyringEnvironment);

class LoginTestbed : public ::testing::Test {
 protected:
  // The preferences of a user who logged in before (the login panel).
  virtual void preparePreferences() {
    prefs.setValue("hasLoggedIn", "1");
    prefs.setValue("autoLogin", "0");
  }
  void SetUp() override {
    VELTO_REQUIRE_WINDOWS();
    if (!testbed::FacadeTestbed::kamailioInstalled()) GTEST_SKIP() << "kamailio is not installed";
    if (!testbed::FacadeTestbed::prosodyInstalled()) GTEST_SKIP() << "prosody is not installed";
    if (!testbed::FacadeTestbed::sippInstalled()) GTEST_SKIP() << "sipp is not installed";
    ASSERT_EQ(keyringtest::PrivateKeyring::instance().start(), "");
    keychain = std::make_shared<SecretServiceKeychain>(noPrompt());
    // Items an earlier test stored (another testbed's password) go first.
    for (const char* user : {"alice", "bob", "erin"}) keychain->removeGenericPasswordForServiceName("Velto5", user);
    servers = std::make_unique<testbed::FacadeTestbed>(dir.path());
    std::string error;
    ASSERT_TRUE(servers->start(error)) << error;

    auto facade = testbedcontroller::makeFacade(*servers, shellEngineIdentity());
    ASSERT_TRUE(facade);
    testbedcontroller::useOwnPorts(prefs);
    preparePreferences();
    settings = std::make_unique<Settings>(prefs);
    session = std::make_unique<LoginSession>(*settings);

    ShellSession::Options options;
    options.reachabilityHost = QString::fromStdString(option("--reachability"));
    options.login.shortVersion = QStringLiteral(VELTO_VERSION);
    // The service's host and CA reach the login window through the endpoint below, as at launch.
    options.autostart.userFolder = QString::fromStdString(dir.path()) + QStringLiteral("/autostart");
    options.updateCrashUserName = [](const std::optional<QString>&) {};
    shell = std::make_unique<ShellSession>(*settings, *session, std::move(facade),
                                           keychain, opener, options);
    // The service's place through the seam the controller uses at launch.
    QString endpointError;
    ASSERT_TRUE(shell->endpoint().setServiceHost(QString::fromStdString(option("--provisioning")),
                                                 QString::fromStdString(option("--ca")), &endpointError))
        << endpointError.toStdString();
    QObject::connect(&shell->controller().events(), &EngineEvents::clientEvent, &receiver,
                     [this](const ClientEvent& e) { events.push_back({e.event, e.userAgentId}); });
  }
  void TearDown() override {
    if (shell) {
      EXPECT_TRUE(shell->cleanup(std::chrono::seconds(30)));
      shell.reset();
    }
    korvane::Korvane::setServiceHost(std::nullopt, std::string(), std::nullopt);
    if (servers) servers->stop();
  }
  std::string option(const std::string& name) const { return testbedcontroller::peerOption(*servers, name); }
  std::string agentsText() {
    UserAgentManager& agents = shell->userAgents();
    return "status " + std::to_string(int(session->clientStatus())) + "; " +
           agents.GetSipUAById(0)->GetDescriptor().toStdString() + "; " +
           agents.GetSipUAById(1)->GetDescriptor().toStdString() + "; " +
           agents.GetXmppUAById(0)->GetDescriptor().toStdString() + "; events " + eventsText() + "\n";
  }
  std::string eventsText() const {
    std::string text;
    for (const auto& [event, slot] : events) text += std::to_string(event) + "/" + std::to_string(slot) + " ";
    return text;
  }
  bool sawEvent(int event, int slot) const {
    return std::find(events.begin(), events.end(), std::pair<int, int>(event, slot)) != events.end();
  }
  // The user's part: name and password typed, then Return.
  void typeLogin(const std::string& user, const std::string& password) {
    LoginWindowController& window = shell->loginWindow();
    window.nameField()->setEditText(QString::fromStdString(user));
    window.passwordField()->setText(QString::fromStdString(password));
    // The name's keychain look-up (nothing stored) must not clear what was typed.
    QTest::qWait(150);
    window.passwordField()->setText(QString::fromStdString(password));
    QTest::keyClick(window.passwordField(), Qt::Key_Return);
  }
  // Logged in with the main account's agents up.
  bool waitForLogin() {
    return processEventsUntil(
        [&] { return session->clientStatus() == velto::ClientStatus::LoggedIn && shell->userAgents().ArePrimaryUserAgentsRunning(); }, kDeadline);
  }
  bool waitForLogout() {
    return processEventsUntil(
        [&] { return session->clientStatus() == velto::ClientStatus::Offline && shell->userAgents().AreAllUserAgentsShutDown(); }, kDeadline);
  }
  // The password the keychain holds for a login name ("" for none).
  QString storedPassword(const QString& name) {
    const KeychainRead read = keychain->genericPasswordForServiceName(QStringLiteral("Velto5"), name);
    return read.status == KeychainStatus::ok ? read.password : QString();
  }
  // The service's log of logins: name and password of each, in order.
  std::vector<std::pair<std::string, std::string>> serviceLogins() const {
    std::vector<std::pair<std::string, std::string>> logins;
    for (const auto& r : servers->simulator()->requests()) {
      if (r.operation == "DLL/login") logins.emplace_back(r.param("Username"), r.param("Password"));
    }
    return logins;
  }

  PrivateDataHome home;
  TempFolder dir;
  std::unique_ptr<testbed::FacadeTestbed> servers;
  std::shared_ptr<SecretServiceKeychain> keychain;
  platform::FakePreferences prefs;
  FakeSafeOpener opener;
  std::unique_ptr<Settings> settings;
  std::unique_ptr<LoginSession> session;
  std::unique_ptr<ShellSession> shell;
  std::vector<std::pair<int, int>> events;
  QObject receiver;
};

TEST_F(LoginTestbed, WrongPasswordThenAliceLogsInWithReturnAndOutThenBob) {
  LoginWindowController& window = shell->loginWindow();
  shell->start();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  screenshots::save(&window, "shell", "login-window");

  // A wrong password: the service's own text, the fields kept, status 0.
  typeLogin(servers->alice().user, "not-" + servers->alice().password);
  ASSERT_TRUE(processEventsUntil([&] { return window.sheet() != nullptr && window.sheet()->isVisible(); }, kDeadline))
      << servers->logs();
  EXPECT_EQ(window.sheet()->text(), "Account authorization failed");
  EXPECT_EQ(window.sheet()->informativeText(), "Invalid username or password.");
  EXPECT_EQ(session->clientStatus(), velto::ClientStatus::Offline);
  EXPECT_EQ(window.nameField()->currentText().toStdString(), servers->alice().user);
  screenshots::save(&window, "shell", "login-wrong-password");
  screenshots::save(window.sheet(), "shell", "login-wrong-password-sheet");
  window.sheet()->close();
  EXPECT_FALSE(sawEvent(5, 0));

  // alice's credentials and Return: status 1, SIP registered (5), chat connected (4).
  typeLogin(servers->alice().user, servers->alice().password);
  ASSERT_TRUE(processEventsUntil(
      [&] { return session->clientStatus() == velto::ClientStatus::LoggedIn && shell->userAgents().ArePrimaryUserAgentsRunning(); }, kDeadline))
      << servers->logs();
  EXPECT_TRUE(sawEvent(5, 0));
  EXPECT_TRUE(sawEvent(4, 0));
  EXPECT_FALSE(window.isVisible());
  EXPECT_TRUE(shell->core().inSession());
  EXPECT_NE(shell->contactServices(), nullptr);
  EXPECT_EQ(window.loginName().toStdString(), servers->alice().user);
  EXPECT_EQ(session->sipUserName().value_or(QString()).toStdString(), servers->alice().user);

  // Her main window is up, titled with her name.
  QPointer<MainWindowController> mainWindow = shell->mainWindow();
  ASSERT_FALSE(mainWindow.isNull());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(mainWindow.data()));
  EXPECT_EQ(mainWindow->windowTitle().toStdString(), " Velto5 - " + servers->alice().user);
  screenshots::save(mainWindow, "shell", "main-window");

  QPointer<ChangePasswordWindowController> passwordWindow = shell->openChangePasswordWindow();
  ASSERT_FALSE(passwordWindow.isNull());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(passwordWindow.data()));
  screenshots::save(passwordWindow, "shell", "change-password-window");

  // The logout from the main window's sheet ends both agents (3, 11),
  // deletes the login's windows and brings the login window back.
  events.clear();
  mainWindow->logout();
  ASSERT_TRUE(mainWindow->sheet());
  mainWindow->sheet()->defaultButton()->click();
  ASSERT_TRUE(processEventsUntil(
      [&] { return session->clientStatus() == velto::ClientStatus::Offline && shell->userAgents().AreAllUserAgentsShutDown(); }, kDeadline))
      << servers->logs();
  EXPECT_TRUE(sawEvent(3, 0));
  EXPECT_TRUE(processEventsUntil([&] { return sawEvent(11, 0); }, kDeadline));
  EXPECT_TRUE(passwordWindow.isNull());
  EXPECT_TRUE(mainWindow.isNull());
  EXPECT_EQ(shell->mainWindow(), nullptr);
  EXPECT_FALSE(shell->core().inSession());
  EXPECT_EQ(shell->contactServices(), nullptr);
  EXPECT_FALSE(session->password().has_value());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  screenshots::save(&window, "shell", "login-window-after-logout");

  // bob in the same process: his own session, nothing of alice's.
  events.clear();
  typeLogin(servers->bob().user, servers->bob().password);
  ASSERT_TRUE(processEventsUntil(
      [&] { return session->clientStatus() == velto::ClientStatus::LoggedIn && shell->userAgents().ArePrimaryUserAgentsRunning(); }, kDeadline))
      << servers->logs();
  EXPECT_TRUE(sawEvent(5, 0));
  EXPECT_TRUE(sawEvent(4, 0));
  EXPECT_EQ(session->sipUserName().value_or(QString()).toStdString(), servers->bob().user);
  EXPECT_EQ(window.loginName().toStdString(), servers->bob().user);
  // His main window is the one window of his login; hers went with hers.
  EXPECT_EQ(shell->core().sessionWindows()->count(), 1);
  ASSERT_NE(shell->mainWindow(), nullptr);
  EXPECT_EQ(shell->mainWindow()->windowTitle().toStdString(), " Velto5 - " + servers->bob().user);
  shell->logOut();
  ASSERT_TRUE(processEventsUntil(
      [&] { return session->clientStatus() == velto::ClientStatus::Offline && shell->userAgents().AreAllUserAgentsShutDown(); }, kDeadline))
      << servers->logs();
}

// The program's menus over the session: the state the agents report reaches
// the items without a menu being opened, the dual-login items and the tray's
// submenus follow the session, the menu's logout is the session's; the
// login's transfers and find-friends work live as long as the login; the
// unread chats paint the windows' icon.
TEST_F(LoginTestbed, MenusAndDesktopServicesFollowTheSession) {
  AppController::Dependencies deps = shell->dependencies();
  std::optional<int> exitStatus;
  deps.confirm = [](const QString&) { return false; };
  deps.exit = [&exitStatus](int status) { exitStatus = status; };
  AppController controller(std::move(deps), AppController::Options());
  shell->attach(controller);
  AppMenus::Dependencies md;
  md.controller = &controller;
  md.session = session.get();
  md.settings = settings.get();
  md.opener = &opener;
  md.logOut = [this] { shell->logOut(); };
  md.changePassword = [this] { shell->openChangePasswordWindow(); };
  md.trayAvailable = [] { return false; };
  AppMenus menus(std::move(md), AppMenus::Options());
  shell->attachMenus(menus);
  QObject contactsWindow;
  controller.setMenuTarget(MenuCommand::AddContact, &contactsWindow, [] {});
  QAction* addContact = menus.action(MenuCommand::AddContact);
  QAction* logout = menus.action(MenuCommand::Logout);
  EXPECT_FALSE(addContact->isEnabled());
  EXPECT_FALSE(logout->isEnabled());
  EXPECT_EQ(shell->fileTransfers(), nullptr);
  const int fixedItems = menus.accountMenu()->actions().size();

  shell->start();
  typeLogin(servers->alice().user, servers->alice().password);
  ASSERT_TRUE(processEventsUntil(
      [&] { return session->clientStatus() == velto::ClientStatus::LoggedIn && shell->userAgents().ArePrimaryUserAgentsRunning(); }, kDeadline))
      << servers->logs();
  // Chat registered: the item follows from the agents' report alone.
  EXPECT_TRUE(processEventsUntil([&] { return addContact->isEnabled(); }, kDeadline));
  EXPECT_TRUE(logout->isEnabled());
  ASSERT_EQ(menus.accountMenu()->actions().size(), fixedItems + 2);
  EXPECT_EQ(menus.accountMenu()->actions().constLast()->text(), "Set Up Secondary Account…");
  // The main window filled the tray's submenus: no recent numbers yet, the statuses.
  ASSERT_EQ(menus.systemCallsMenu()->actions().size(), 1);
  EXPECT_EQ(menus.systemCallsMenu()->actions()[0]->text(), "No Recent Calls or Favorites");
  EXPECT_GE(menus.systemStatusMenu()->actions().size(), 2);
  ASSERT_NE(shell->fileTransfers(), nullptr);
  ASSERT_NE(shell->findFriends(), nullptr);
  QPointer<FileTransfers> transfers = shell->fileTransfers();

  const qint64 plainIcon = QApplication::windowIcon().cacheKey();
  shell->unreadChats().setDockCount(2);
  EXPECT_NE(QApplication::windowIcon().cacheKey(), plainIcon);
  shell->unreadChats().setDockCount(0);

  // The menu's logout is the session's.
  logout->trigger();
  ASSERT_TRUE(processEventsUntil(
      [&] { return session->clientStatus() == velto::ClientStatus::Offline && shell->userAgents().AreAllUserAgentsShutDown(); }, kDeadline))
      << servers->logs();
  EXPECT_TRUE(transfers.isNull());
  EXPECT_EQ(shell->findFriends(), nullptr);
  EXPECT_EQ(menus.accountMenu()->actions().size(), fixedItems);
  ASSERT_EQ(menus.systemCallsMenu()->actions().size(), 1);
  EXPECT_EQ(menus.systemCallsMenu()->actions()[0]->text(), "Not logged in");
  EXPECT_FALSE(addContact->isEnabled());
  EXPECT_FALSE(logout->isEnabled());
  EXPECT_FALSE(exitStatus.has_value());
}

// A user who never logged in: the window opens on the creation panel.
class LoginTestbedFirstStart : public LoginTestbed {
 protected:
  void preparePreferences() override { prefs.setValue("autoLogin", "0"); }
};

TEST_F(LoginTestbedFirstStart, TheServicesImageATakenNameKeepsTheFieldsThenTheReturnedNameLogsIn) {
  LoginWindowController& window = shell->loginWindow();
  shell->start();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  ASSERT_EQ(window.selectedPanel(), LoginWindowController::CreatePanel);
  // The image over https from the service's host (its port, its CA), for the
  // identifier the engine was handed.
  ASSERT_TRUE(processEventsUntil([&] { return window.hasSecurityImage(); }, kDeadline))
      << window.securityCodeLabel()->text().toStdString() << "\n" << servers->logs();
  const std::string firstSession = window.sessionID().toStdString();
  ASSERT_FALSE(firstSession.empty());
  const auto requests = servers->simulator()->requests();
  EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [&](const testbed::LoggedRequest& r) {
    return r.operation == "captcha" && r.param("session") == firstSession;
  }));
  EXPECT_FALSE(window.securityImageView()->pixmap().isNull());
  screenshots::save(&window, "shell", "create-panel");

  // A taken name: the service's text, its suggestion in the name field, the
  // other fields kept, the used code emptied and a new image fetched.
  const QString password = QStringLiteral("Fresh-pass-4");
  window.createNameField()->setText(QStringLiteral("alice"));
  window.createPasswordField()->setText(password);
  window.createConfirmField()->setText(password);
  window.createEmailField()->setText(QStringLiteral("erin@example.org"));
  window.createCodeField()->setText(QString::fromStdString(servers->simulator()->captchaText(firstSession)));
  window.createAgreedBox()->setChecked(true);
  screenshots::save(&window, "shell", "create-filled");
  QTest::keyClick(window.createCodeField(), Qt::Key_Return);
  ASSERT_TRUE(processEventsUntil([&] { return window.sheet() != nullptr && window.sheet()->isVisible(); }, kDeadline))
      << servers->logs();
  EXPECT_EQ(window.sheet()->text(), "Account creation failed");
  EXPECT_EQ(window.sheet()->informativeText(), "That user name is taken.");
  EXPECT_EQ(window.createNameField()->text(), "alice1");
  EXPECT_EQ(window.createPasswordField()->text(), password);
  EXPECT_EQ(window.createConfirmField()->text(), password);
  EXPECT_EQ(window.createEmailField()->text(), "erin@example.org");
  EXPECT_TRUE(window.createCodeField()->text().isEmpty());
  EXPECT_EQ(session->clientStatus(), velto::ClientStatus::Offline);
  EXPECT_FALSE(servers->simulator()->hasAccount("alice1"));
  screenshots::save(&window, "shell", "create-name-taken");
  screenshots::save(window.sheet(), "shell", "create-name-taken-sheet");
  window.sheet()->close();
  ASSERT_TRUE(processEventsUntil(
      [&] { return window.hasSecurityImage() && window.sessionID().toStdString() != firstSession; }, kDeadline))
      << servers->logs();

  // A free name, typed in capitals: the service answers with its own form of
  // it, and that name with the typed password logs in and is stored.
  const std::string secondSession = window.sessionID().toStdString();
  window.createNameField()->setText(QStringLiteral("Erin"));
  window.createCodeField()->setText(QString::fromStdString(servers->simulator()->captchaText(secondSession)));
  QTest::keyClick(window.createCodeField(), Qt::Key_Return);
  ASSERT_TRUE(processEventsUntil([&] { return session->clientStatus() == velto::ClientStatus::LoggedIn; }, kDeadline)) << servers->logs();
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(servers->simulator()->password("erin"), password.toStdString());
  ASSERT_FALSE(serviceLogins().empty());
  EXPECT_EQ(serviceLogins().back(), std::make_pair(std::string("erin"), password.toStdString()));
  EXPECT_EQ(window.loginName(), "erin");
  EXPECT_EQ(prefs.value("lastLoginName").value_or(""), "erin");
  // The keychain item is written on the keychain's worker.
  EXPECT_TRUE(processEventsUntil([&] { return storedPassword(QStringLiteral("erin")) == password; }, kDeadline));
  EXPECT_EQ(storedPassword(QStringLiteral("Erin")), "");

  // The new account is the service's only: the registrar and the chat server
  // do not know it. The logout still ends the SIP agents and brings the
  // window back (the engine announces no clean-up for the refused chat agent).
  shell->logOut();
  ASSERT_TRUE(processEventsUntil(
      [&] { return session->clientStatus() == velto::ClientStatus::Offline && shell->userAgents().GetSipUAById(0)->IsUserAgentShutDown(); },
      kDeadline))
      << agentsText() << servers->logs();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  screenshots::save(&window, "shell", "login-after-created-account");
}

TEST_F(LoginTestbed, TheSecondaryAccountAtTheSecondRealmRegistersAndAWrongPasswordReachesTheWindow) {
  LoginWindowController& window = shell->loginWindow();
  QSignalSpy failed(&window, &LoginWindowController::secondaryLoginFailed);
  shell->start();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  // Ticking the box opens the sheet; its fields are the second realm's account.
  const auto second = servers->secondAccount();
  window.secondaryBox()->click();
  SecondaryAccountSheet* sheet = window.secondarySheet();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
  sheet->serverField()->setText(QString::fromStdString(servers->secondRealm()));
  sheet->nameField()->setText(QString::fromStdString(second.user));
  sheet->passwordField()->setText(QString::fromStdString(second.password));
  ASSERT_TRUE(sheet->acceptButton()->isEnabled());
  screenshots::save(sheet, "shell", "secondary-sheet");
  sheet->acceptButton()->click();
  ASSERT_TRUE(window.secondaryBox()->isChecked());

  // The main account's registration starts the secondary one, which registers.
  typeLogin(servers->alice().user, servers->alice().password);
  ASSERT_TRUE(waitForLogin()) << servers->logs();
  ASSERT_TRUE(processEventsUntil([&] { return sawEvent(5, 1) || !failed.isEmpty(); }, kDeadline)) << servers->logs();
  EXPECT_TRUE(sawEvent(5, 1));
  EXPECT_TRUE(failed.isEmpty());
  EXPECT_FALSE(session->secondaryLoginFailureString().has_value());
  EXPECT_EQ(session->secondaryUserName().value_or(QString()).toStdString(), second.user);
  EXPECT_EQ(prefs.value("lastSecondaryServer").value_or(""), servers->secondRealm());

  // The logout ends both SIP agents.
  events.clear();
  shell->logOut();
  ASSERT_TRUE(waitForLogout()) << servers->logs();
  EXPECT_TRUE(sawEvent(3, 0));
  EXPECT_TRUE(sawEvent(3, 1));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  screenshots::save(&window, "shell", "login-with-secondary");

  // A wrong secondary password: the registrar refuses it, the main account
  // stays logged in and the failure reaches the window (for the main window).
  events.clear();
  sheet->passwordField()->setText(QStringLiteral("not-") + QString::fromStdString(second.password));
  typeLogin(servers->alice().user, servers->alice().password);
  ASSERT_TRUE(waitForLogin()) << servers->logs();
  ASSERT_TRUE(processEventsUntil([&] { return !failed.isEmpty(); }, kDeadline)) << servers->logs();
  EXPECT_FALSE(sawEvent(5, 1));
  // The registrar's refusal ends the secondary agent's start with the reason.
  const std::string text = failed.takeFirst().at(0).toString().toStdString();
  EXPECT_EQ(text,
            "Sorry, the login to a secondary account failed due to the following error: The secondary account could "
            "not register.  As a result, the secondary account will not be used for this session.");
  EXPECT_EQ(session->secondaryLoginFailureString().value_or(QString()).toStdString(), text);
  EXPECT_EQ(session->clientStatus(), velto::ClientStatus::LoggedIn);
  EXPECT_EQ(session->callOutUserAgent(), 0);
  EXPECT_FALSE(window.isVisible());
  shell->logOut();
  ASSERT_TRUE(waitForLogout()) << servers->logs();
}

TEST_F(LoginTestbed, APasswordChangeReachesTheServiceAndTheKeychainAndTheNextLoginUsesIt) {
  LoginWindowController& window = shell->loginWindow();
  shell->start();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const QString name = QString::fromStdString(servers->alice().user);
  const QString oldPassword = QString::fromStdString(servers->alice().password);
  window.rememberBox()->setChecked(true);
  typeLogin(servers->alice().user, servers->alice().password);
  ASSERT_TRUE(waitForLogin()) << servers->logs();
  ASSERT_TRUE(processEventsUntil([&] { return storedPassword(name) == oldPassword; }, kDeadline));

  QPointer<ChangePasswordWindowController> passwordWindow = shell->openChangePasswordWindow();
  ASSERT_FALSE(passwordWindow.isNull());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(passwordWindow.data()));

  // A wrong old password stays in the window: nothing is sent.
  const QString newPassword = QStringLiteral("Changed-pass-9");
  passwordWindow->oldPasswordField()->setText(QStringLiteral("not-") + oldPassword);
  passwordWindow->newPasswordField()->setText(newPassword);
  passwordWindow->confirmPasswordField()->setText(newPassword);
  passwordWindow->okButton()->click();
  ASSERT_NE(passwordWindow->sheet(), nullptr);
  EXPECT_EQ(passwordWindow->sheet()->text(), "Invalid Password");
  screenshots::save(passwordWindow.data(), "shell", "change-password-wrong-old");
  screenshots::save(passwordWindow->sheet(), "shell", "change-password-wrong-old-sheet");
  passwordWindow->sheet()->close();

  passwordWindow->oldPasswordField()->setText(oldPassword);
  screenshots::save(passwordWindow.data(), "shell", "change-password-filled");
  passwordWindow->okButton()->click();
  ASSERT_TRUE(processEventsUntil(
      [&] { return servers->simulator()->password(servers->alice().user) == newPassword.toStdString(); }, kDeadline))
      << servers->logs();
  ASSERT_TRUE(processEventsUntil([&] { return storedPassword(name) == newPassword; }, kDeadline));
  EXPECT_EQ(session->password().value_or(QString()), newPassword);
  EXPECT_TRUE(passwordWindow.isNull() || !passwordWindow->isVisible());

  shell->logOut();
  ASSERT_TRUE(processEventsUntil([&] { return session->clientStatus() == velto::ClientStatus::Offline; }, kDeadline)) << servers->logs();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  events.clear();

  // The next login: the name chosen, the password the keychain gives, Return.
  window.passwordField()->clear();
  window.nameField()->setEditText(QStringLiteral("bob"));
  window.nameField()->setEditText(name);
  ASSERT_TRUE(processEventsUntil([&] { return window.passwordField()->text() == newPassword; }, kDeadline));
  screenshots::save(&window, "shell", "login-after-password-change");
  QTest::keyClick(window.passwordField(), Qt::Key_Return);
  ASSERT_TRUE(processEventsUntil([&] { return session->clientStatus() == velto::ClientStatus::LoggedIn; }, kDeadline)) << servers->logs();
  ASSERT_FALSE(serviceLogins().empty());
  EXPECT_EQ(serviceLogins().back(), std::make_pair(servers->alice().user, newPassword.toStdString()));
  // The registrar and the chat server keep the testbed's password: the
  // service's login is the one that changed.
  shell->logOut();
  ASSERT_TRUE(processEventsUntil([&] { return session->clientStatus() == velto::ClientStatus::Offline; }, kDeadline))
      << "status " << int(session->clientStatus()) << " events " << eventsText() << "\n" << servers->logs();
}

}  // namespace
}  // namespace velto
