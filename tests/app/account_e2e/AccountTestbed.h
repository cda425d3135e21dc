#pragma once

// alice logged in through ShellSession with the real facade against the
// facade testbed (service simulator, kamailio, prosody), for the account
// windows' tests. Seed the simulator with addServiceData before logIn().

#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/core/FakeKeychain.h"
#include "app/core/LoginSession.h"
#include "app/core/SafeOpener.h"
#include "app/core/UserAgentManager.h"
#include "app/core/VeltoCore.h"
#include "app/desktop/Settings.h"
#include "app/shell/ShellSession.h"
#include "app/shell/StartOptions.h"
#include "engine/facade/Korvane.h"
#include "platform/FakePreferences.h"
#include "testbed/facadepeer/FacadeTestbed.h"
#include "testbed/prosody/ProsodyServer.h"
#include "testbed/service/ServiceSimulator.h"
#include "tests/app/core/EventLoopWait.h"
#include "tests/app/core/PrivateDataHome.h"
#include "tests/app/engine/TestbedController.h"
#include "tests/platform/TempFolder.h"
#include "tests/support/Screenshots.h"
#include "tests/support/WindowTests.h"

namespace velto::accounttest {

using test::processEventsUntil;
constexpr auto kDeadline = std::chrono::seconds(60);

class AccountTestbed : public ::testing::Test {
 protected:
  void SetUp() override {
    VELTO_REQUIRE_WINDOWS();
    if (!testbed::FacadeTestbed::kamailioInstalled()) GTEST_SKIP() << "kamailio is not installed";
    if (!testbed::FacadeTestbed::prosodyInstalled()) GTEST_SKIP() << "prosody is not installed";
    if (!testbed::FacadeTestbed::sippInstalled()) GTEST_SKIP() << "sipp is not installed";
    servers = std::make_unique<testbed::FacadeTestbed>(dir.path());
  }
  void TearDown() override {
    if (shell) {
      EXPECT_TRUE(shell->cleanup(std::chrono::seconds(30)));
      shell.reset();
    }
    korvane::Korvane::setServiceHost(std::nullopt, std::string(), std::nullopt);
    if (servers) servers->stop();
  }

  // Starts the servers and logs alice in at the login window.
  void logIn() {
    std::string error;
    ASSERT_TRUE(servers->start(error)) << error;
    for (const auto& [key, value] : initPairs) sim().setInitPair(key, value);
    auto facade = testbedcontroller::makeFacade(*servers, shellEngineIdentity());
    ASSERT_TRUE(facade);
    testbedcontroller::useOwnPorts(prefs);
    prefs.setValue("hasLoggedIn", "1");
    prefs.setValue("autoLogin", "0");
    settings = std::make_unique<Settings>(prefs);
    session = std::make_unique<LoginSession>(prefs);
    ShellSession::Options options;
    options.reachabilityHost = QString::fromStdString(option("--reachability"));
    options.login.shortVersion = QStringLiteral(VELTO_VERSION);
    options.autostart.userFolder = QString::fromStdString(dir.path()) + QStringLiteral("/autostart");
    options.updateCrashUserName = [](const std::optional<QString>&) {};
    shell = std::make_unique<ShellSession>(*settings, prefs, *session, std::move(facade),
                                           std::make_shared<FakeKeychain>(), opener, options);
    QString endpointError;
    ASSERT_TRUE(shell->endpoint().setServiceHost(QString::fromStdString(option("--provisioning")),
                                                 QString::fromStdString(option("--ca")), &endpointError))
        << endpointError.toStdString();
    LoginWindow& window = shell->loginWindow();
    shell->start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.nameField()->setEditText(QString::fromStdString(servers->alice().user));
    window.passwordField()->setText(QString::fromStdString(servers->alice().password));
    // The name's keychain look-up (nothing stored) must not clear what was typed.
    QTest::qWait(150);
    window.passwordField()->setText(QString::fromStdString(servers->alice().password));
    QTest::keyClick(window.passwordField(), Qt::Key_Return);
    ASSERT_TRUE(processEventsUntil(
        [&] { return session->clientStatus() == 1 && shell->userAgents().ArePrimaryUserAgentsRunning(); }, kDeadline))
        << servers->logs();
    ASSERT_NE(shell->mainWindow(), nullptr);
  }

  std::string option(const std::string& name) const { return testbedcontroller::peerOption(*servers, name); }
  testbed::ServiceSimulator& sim() { return *servers->simulator(); }
  std::string alice() const { return servers->alice().user; }
  QString jid(const char* user) const {
    return QString::fromLatin1(user) + QLatin1Char('@') + QString::fromStdString(servers->realm());
  }
  // Requests of one operation the simulator saw so far.
  std::vector<testbed::LoggedRequest> requestsOf(const std::string& operation) const {
    std::vector<testbed::LoggedRequest> out;
    for (const auto& r : servers->simulator()->requests()) {
      if (r.operation == operation) out.push_back(r);
    }
    return out;
  }

  // Pairs of the simulator's init reply for this login ("fetch::..." switches).
  std::vector<std::pair<std::string, std::string>> initPairs;
  PrivateDataHome home;
  PrivateXdgFolder cacheHome{"XDG_CACHE_HOME"};
  TempFolder dir;
  std::unique_ptr<testbed::FacadeTestbed> servers;
  platform::FakePreferences prefs;
  FakeSafeOpener opener;
  std::unique_ptr<Settings> settings;
  std::unique_ptr<LoginSession> session;
  std::unique_ptr<ShellSession> shell;
};

}  // namespace velto::accounttest
