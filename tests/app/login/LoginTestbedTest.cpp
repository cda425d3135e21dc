// The program's session under Xvfb with the real facade against the facade
// testbed (service simulator, kamailio, prosody): the login window, filled in
// and accepted with Return, logs alice in through ShellSession as the
// program wires it; a wrong password shows the service's text; the logout
// ends both agents and brings the login window back; bob then logs in in the
// same process.
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/account/ChangePasswordWindow.h"
#include "app/core/FakeKeychain.h"
#include "app/core/KorvaneEngineFacade.h"
#include "app/core/LoginSession.h"
#include "app/core/SIPController.h"
#include "app/core/SafeOpener.h"
#include "app/core/UserAgentManager.h"
#include "app/core/VeltoCore.h"
#include "app/desktop/Settings.h"
#include "app/mainwindow/MainWindowController.h"
#include "app/shell/ShellSession.h"
#include "app/shell/StartOptions.h"
#include "engine/facade/Korvane.h"
#include "platform/FakePreferences.h"
#include "testbed/facadepeer/FacadeTestbed.h"
#include "testbed/facadepeer/PeerChild.h"
#include "tests/app/core/EventLoopWait.h"
#include "tests/app/core/PrivateDataHome.h"
#include "tests/platform/TempFolder.h"
#include "tests/support/Screenshots.h"
#include "tests/support/WindowTests.h"

namespace velto {
namespace {

using test::processEventsUntil;
constexpr auto kDeadline = std::chrono::seconds(60);

class LoginTestbed : public ::testing::Test {
 protected:
  void SetUp() override {
    VELTO_REQUIRE_WINDOWS();
    if (!testbed::FacadeTestbed::kamailioInstalled()) GTEST_SKIP() << "kamailio is not installed";
    if (!testbed::FacadeTestbed::prosodyInstalled()) GTEST_SKIP() << "prosody is not installed";
    if (!testbed::FacadeTestbed::sippInstalled()) GTEST_SKIP() << "sipp is not installed";
    servers = std::make_unique<testbed::FacadeTestbed>(dir.path());
    std::string error;
    ASSERT_TRUE(servers->start(error)) << error;

    auto facade = KorvaneEngineFacade::create(shellEngineIdentity());
    ASSERT_TRUE(facade->hasEngine());
    for (const auto& [key, value] : servers->peerProperties()) {
      ASSERT_TRUE(facade->setPropertyValue(QString::fromStdString(key), QString::fromStdString(value)).success);
    }
    // Ports of our own: another engine may run on this machine's loopback.
    const int sipPort = testbed::freePort();
    const int audio = 20000 + 4 * (sipPort % 2000);
    prefs.setValue("enableCustomTransport", "1");
    prefs.setValue("sipPort", std::to_string(sipPort));
    prefs.setValue("audioRTPPort", std::to_string(audio));
    prefs.setValue("videoRTPPort", std::to_string(audio + 10));
    prefs.setValue("hasLoggedIn", "1");  // the login panel, not the creation panel
    prefs.setValue("autoLogin", "0");
    settings = std::make_unique<Settings>(prefs);
    session = std::make_unique<LoginSession>(prefs);

    ShellSession::Options options;
    options.reachabilityHost = QString::fromStdString(option("--reachability"));
    options.login.shortVersion = QStringLiteral(VELTO_VERSION);
    options.login.serviceHost = QString::fromStdString(option("--provisioning")).section(':', 0, 0);
    options.autostart.userFolder = QString::fromStdString(dir.path()) + QStringLiteral("/autostart");
    options.updateCrashUserName = [](const std::optional<QString>&) {};
    shell = std::make_unique<ShellSession>(*settings, prefs, *session, std::move(facade),
                                           std::make_shared<FakeKeychain>(), opener, options);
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
  std::string option(const std::string& name) const {
    const auto options = servers->peerOptions();
    for (size_t i = 0; i + 1 < options.size(); ++i) {
      if (options[i] == name) return options[i + 1];
    }
    return "";
  }
  bool sawEvent(int event, int slot) const {
    return std::find(events.begin(), events.end(), std::pair<int, int>(event, slot)) != events.end();
  }
  // The user's part: name and password typed, then Return.
  void typeLogin(const std::string& user, const std::string& password) {
    LoginWindow& window = shell->loginWindow();
    window.nameField()->setEditText(QString::fromStdString(user));
    window.passwordField()->setText(QString::fromStdString(password));
    // The name's keychain look-up (nothing stored) must not clear what was typed.
    QTest::qWait(150);
    window.passwordField()->setText(QString::fromStdString(password));
    QTest::keyClick(window.passwordField(), Qt::Key_Return);
  }

  PrivateDataHome home;
  TempFolder dir;
  std::unique_ptr<testbed::FacadeTestbed> servers;
  platform::FakePreferences prefs;
  FakeSafeOpener opener;
  std::unique_ptr<Settings> settings;
  std::unique_ptr<LoginSession> session;
  std::unique_ptr<ShellSession> shell;
  std::vector<std::pair<int, int>> events;
  QObject receiver;
};

TEST_F(LoginTestbed, WrongPasswordThenAliceLogsInWithReturnAndOutThenBob) {
  LoginWindow& window = shell->loginWindow();
  shell->start();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  screenshots::save(&window, "shell", "login-window");

  // A wrong password: the service's own text, the fields kept, status 0.
  typeLogin(servers->alice().user, "not-" + servers->alice().password);
  ASSERT_TRUE(processEventsUntil([&] { return window.sheet() != nullptr && window.sheet()->isVisible(); }, kDeadline))
      << servers->logs();
  EXPECT_EQ(window.sheet()->text(), "Account authorization failed");
  EXPECT_EQ(window.sheet()->informativeText(), "Invalid username or password.");
  EXPECT_EQ(session->clientStatus(), 0);
  EXPECT_EQ(window.nameField()->currentText().toStdString(), servers->alice().user);
  screenshots::save(&window, "shell", "login-wrong-password");
  screenshots::save(window.sheet(), "shell", "login-wrong-password-sheet");
  window.sheet()->close();
  EXPECT_FALSE(sawEvent(5, 0));

  // alice's credentials and Return: status 1, SIP registered (5), chat connected (4).
  typeLogin(servers->alice().user, servers->alice().password);
  ASSERT_TRUE(processEventsUntil(
      [&] { return session->clientStatus() == 1 && shell->userAgents().ArePrimaryUserAgentsRunning(); }, kDeadline))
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

  QPointer<ChangePasswordWindow> passwordWindow = shell->openChangePasswordWindow();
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
      [&] { return session->clientStatus() == 0 && shell->userAgents().AreAllUserAgentsShutDown(); }, kDeadline))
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
      [&] { return session->clientStatus() == 1 && shell->userAgents().ArePrimaryUserAgentsRunning(); }, kDeadline))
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
      [&] { return session->clientStatus() == 0 && shell->userAgents().AreAllUserAgentsShutDown(); }, kDeadline))
      << servers->logs();
}

}  // namespace
}  // namespace velto
