#pragma once

// alice's program as ShellSession builds it, over the real facade against
// the facade testbed (service simulator, kamailio, prosody), for the window
// tests end to end. A fixture derives, starts the servers with what it seeds,
// makes the shell with its own options and keychain, and adds its peers.
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

#include "app/account/LoginWindowController.h"
#include "app/core/session/LoginSession.h"
#include "app/core/services/SafeOpener.h"
#include "app/core/services/SecretServiceKeychain.h"
#include "app/core/lifecycle/UserAgentManager.h"
#include "app/core/services/Settings.h"
#include "app/shell/ShellSession.h"
#include "app/shell/StartOptions.h"
#include "engine/facade/Korvane.h"
#include "platform/FakePreferences.h"
#include "testbed/facadepeer/FacadeTestbed.h"
#include "tests/app/core/EventLoopWait.h"
#include "tests/app/core/PrivateDataHome.h"
#include "tests/app/engine/TestbedController.h"
#include "tests/app/keychain/PrivateKeyring.h"
#include "tests/platform/TempFolder.h"

namespace velto::shelltestbed {

// One private keyring for the whole program (GIO keeps its connection to the
// bus), stopped after the last test. Register it once in the test's file.
class KeyringEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { keyringtest::PrivateKeyring::destroy(); }
};

class ShellTestbed : public ::testing::Test {
 protected:
  void TearDown() override {
    endShell();
    stopServers();
  }
  void endShell() {
    if (shell) {
      EXPECT_TRUE(shell->cleanup(std::chrono::seconds(30)));
      shell.reset();
    }
  }
  void stopServers() {
    korvane::Korvane::setServiceHost(std::nullopt, std::string(), std::nullopt);
    if (servers) servers->stop();
  }

  // `keychain` on the private keyring, never prompting, without the items of
  // `users` (an earlier test may have stored one).
  void startKeychain(std::initializer_list<const char*> users = {"alice"}) {
    ASSERT_EQ(keyringtest::PrivateKeyring::instance().start(), "");
    SecretServiceKeychain::Options noPrompt;
    noPrompt.unlockPrompt = false;
    noPrompt.timeoutMs = 10000;
    keychain = std::make_shared<SecretServiceKeychain>(noPrompt);
    for (const char* user : users) keychain->removeGenericPasswordForServiceName("Velto5", user);
  }
  // The servers in the test's folder; `seed` (service data, users) before they start.
  void startServers(const std::function<void(testbed::FacadeTestbed&)>& seed = {}) {
    servers = std::make_unique<testbed::FacadeTestbed>(dir.path());
    if (seed) seed(*servers);
    std::string error;
    ASSERT_TRUE(servers->start(error)) << error;
  }

  // The options the program would take against these servers.
  ShellSession::Options shellOptions() const {
    ShellSession::Options options;
    options.reachabilityHost = QString::fromStdString(option("--reachability"));
    options.login.shortVersion = QStringLiteral(VELTO_VERSION);
    options.autostart.userFolder = QString::fromStdString(dir.path()) + QStringLiteral("/autostart");
    options.updateCrashUserName = [](const std::optional<QString>&) {};
    return options;
  }
  // The shell over a real facade on the started servers, with SIP and media
  // ports of its own, for a user who logged in before (the login panel, no
  // auto-login); `settingsMade` runs before the session is made. The
  // service's place goes in through the seam the controller uses at launch.
  void makeShell(std::shared_ptr<Keychain> shellKeychain, ShellSession::Options options,
                 const std::function<void(Settings&)>& settingsMade = {}) {
    auto facade = testbedcontroller::makeFacade(*servers, shellEngineIdentity());
    ASSERT_TRUE(facade);
    testbedcontroller::useOwnPorts(prefs);
    prefs.setValue("hasLoggedIn", "1");
    prefs.setValue("autoLogin", "0");
    settings = std::make_unique<Settings>(prefs);
    if (settingsMade) settingsMade(*settings);
    session = std::make_unique<LoginSession>(*settings);
    shell = std::make_unique<ShellSession>(*settings, *session, std::move(facade), std::move(shellKeychain),
                                           opener, std::move(options));
    QString endpointError;
    ASSERT_TRUE(shell->endpoint().setServiceHost(QString::fromStdString(option("--provisioning")),
                                                 QString::fromStdString(option("--ca")), &endpointError))
        << endpointError.toStdString();
  }

  // The user's part at the login window: alice's name and password, then Return.
  void typeAliceLogin() {
    LoginWindowController& window = shell->loginWindow();
    window.nameField()->setEditText(QString::fromStdString(servers->alice().user));
    window.passwordField()->setText(QString::fromStdString(servers->alice().password));
    // The name's keychain look-up (nothing stored) must not clear what was typed.
    QTest::qWait(150);
    window.passwordField()->setText(QString::fromStdString(servers->alice().password));
    QTest::keyClick(window.passwordField(), Qt::Key_Return);
  }
  // The login window shown, then alice's login typed.
  void startAndTypeAliceLogin() {
    LoginWindowController& window = shell->loginWindow();
    shell->start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    typeAliceLogin();
  }
  // Alice's login typed, until she is logged in with her SIP agent registered.
  void logInAliceWithSip(std::chrono::milliseconds deadline) {
    ASSERT_NO_FATAL_FAILURE(startAndTypeAliceLogin());
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return session->clientStatus() == velto::ClientStatus::LoggedIn && session->sipClientRegistered(); }, deadline))
        << servers->logs();
  }
  bool primaryAgentsRunning() { return session->clientStatus() == velto::ClientStatus::LoggedIn && shell->userAgents().ArePrimaryUserAgentsRunning(); }

  std::string option(const std::string& name) const { return testbedcontroller::peerOption(*servers, name); }

  PrivateDataHome home;
  // Profiles other tests cached must not name this test's rows.
  PrivateXdgFolder cacheHome{"XDG_CACHE_HOME"};
  TempFolder dir;
  std::unique_ptr<testbed::FacadeTestbed> servers;
  std::shared_ptr<SecretServiceKeychain> keychain;
  platform::FakePreferences prefs;
  FakeSafeOpener opener;
  std::unique_ptr<Settings> settings;
  std::unique_ptr<LoginSession> session;
  std::unique_ptr<ShellSession> shell;
};

}  // namespace velto::shelltestbed
