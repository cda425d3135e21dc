#pragma once

// The program as bin/velto5 composes it (VeltoProgram: the shell, the
// controller, the menus with the tray, the control socket), over the real
// facade against the facade testbed (service simulator, kamailio, prosody),
// alice logging in at its login window. Only the stores, the places, the
// question before a command from outside and the tray's presence are the
// test's.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/account/LoginWindowController.h"
#include "app/core/services/CLogger.h"
#include "app/core/services/FakeKeychain.h"
#include "app/core/session/LoginSession.h"
#include "app/core/services/SafeOpener.h"
#include "app/core/lifecycle/UserAgentManager.h"
#include "app/core/lifecycle/VeltoCore.h"
#include "app/desktop/ControlSocket.h"
#include "app/core/services/Settings.h"
#include "app/shell/ShellSession.h"
#include "app/shell/StartOptions.h"
#include "app/shell/VeltoProgram.h"
#include "engine/facade/Korvane.h"
#include "platform/FakePreferences.h"
#include "platform/Preferences.h"
#include "testbed/facadepeer/FacadeTestbed.h"
#include "testbed/facadepeer/PeerChild.h"
#include "testbed/facadepeer/PortRun.h"
#include "tests/app/core/EventLoopWait.h"
#include "tests/app/core/PrivateDataHome.h"
#include "tests/app/engine/TestbedController.h"
#include "tests/platform/TempFolder.h"
#include "tests/support/Screenshots.h"
#include "tests/support/WindowTests.h"

namespace velto::programtest {

using test::processEventsUntil;
constexpr auto kDeadline = std::chrono::seconds(60);
// How long an action has to show its effect (windows open on the main
// thread; requests come back from the servers).
constexpr auto kEffectDeadline = std::chrono::seconds(8);
const QString kGroup = QStringLiteral("program-e2e");
// The Help menu's links, set as the settings "HomepageURL" and "SupportURL".
constexpr const char* kHomepage = "https://www.velto.test/";
constexpr const char* kSupport = "https://support.velto.test/";

inline std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class ProgramTestbed : public ::testing::Test {
 protected:
  void SetUp() override {
    VELTO_REQUIRE_WINDOWS();
    if (const std::string missing = testbedcontroller::missingServers(); !missing.empty()) GTEST_SKIP() << missing;
    // The UI log is written only above level 0; the quit's lines are read from it.
    platform::standardPreferences().setValue("debugLevel", "7");
    servers = std::make_unique<testbed::FacadeTestbed>(dir.path());
    if (const std::string data = serviceData(); !data.empty()) servers->addServiceData(data);
    prepareServers(*servers);
    std::string error;
    ASSERT_TRUE(servers->start(error)) << error;
    ASSERT_NO_FATAL_FAILURE(makeProgram());
  }
  void TearDown() override {
    if (program && !finishedStatus) EXPECT_TRUE(program->shell().cleanup(std::chrono::seconds(30)));
    program.reset();
    korvane::Korvane::setServiceHost(std::nullopt, std::string(), std::nullopt);
    if (servers) servers->stop();
  }

  std::string option(const std::string& name) const { return testbedcontroller::peerOption(*servers, name); }

  // As main() builds it, with the testbed's places: alice logged in before
  // (the login panel, no auto-login), the links of the Help menu set.
  void makeProgram() {
    auto facade = testbedcontroller::makeFacade(*servers, shellEngineIdentity());
    ASSERT_TRUE(facade);
    testbedcontroller::useOwnPorts(prefs);
    prefs.setValue("hasLoggedIn", "1");
    prefs.setValue("autoLogin", "0");
    prefs.setValue("HomepageURL", kHomepage);
    prefs.setValue("SupportURL", kSupport);
    settings = std::make_unique<Settings>(prefs);
    session = std::make_unique<LoginSession>(*settings);

    VeltoProgram::Options options;
    options.shell.reachabilityHost = QString::fromStdString(option("--reachability"));
    options.shell.login.shortVersion = QStringLiteral(VELTO_VERSION);
    options.shell.autostart.userFolder = QString::fromStdString(dir.path()) + QStringLiteral("/autostart");
    options.shell.updateCrashUserName = [](const std::optional<QString>&) {};
    options.shell.assistantsAtLogin = true;
    options.controller.serviceHost = QString::fromStdString(option("--provisioning"));
    options.controller.caFile = QString::fromStdString(option("--ca"));
    options.controller.reachabilityHost = QString::fromStdString(option("--reachability"));
    options.menus = AppMenus::buildOptions(*settings);
    options.controlPath = controlPath();
    options.watchSleep = false;
    options.confirm = [this](const QString& text) {
      confirmations.append(text);
      return confirmAnswer;
    };
    options.trayAvailable = [] { return true; };
    configure(options);
    program = std::make_unique<VeltoProgram>(*settings, *session, std::move(facade), programKeychain(), opener,
                                             std::move(options));
    QObject::connect(program.get(), &VeltoProgram::finished, program.get(), [this](int status) {
      finishedStatus = status;
      agentsDownAtExit = program->shell().userAgents().AreAllUserAgentsShutDown();
      sessionOpenAtExit = program->shell().core().inSession();
    });
  }
  // A fixture's own account data for the service simulator (SimulatorSeed.h lines).
  virtual std::string serviceData() const { return {}; }
  // A fixture's own settings of the servers, before they start.
  virtual void prepareServers(testbed::FacadeTestbed&) {}
  // A fixture's own changes to the options above.
  virtual void configure(VeltoProgram::Options&) {}
  // The program's keychain: the test's fake one unless a fixture has its own.
  virtual std::shared_ptr<Keychain> programKeychain() { return keychain; }

  QString controlPath() const { return QString::fromStdString(dir.path()) + QStringLiteral("/velto5-control"); }

  // A second start's line over the control socket; the answer, or nothing.
  // The program answers on this thread, so the client waits on another.
  std::optional<QString> sendControl(const QString& line) {
    const QString path = controlPath();
    std::future<std::optional<QString>> reply =
        std::async(std::launch::async, [path, line] { return ControlSocket::send(path, line, 10000); });
    processEventsUntil([&] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                       std::chrono::seconds(15));
    return reply.get();
  }

  LoginWindowController& loginWindow() { return program->shell().loginWindow(); }
  MainWindowController* mainWindow() { return program->shell().mainWindow(); }

  bool loggedInAndRegistered() const {
    return session->clientStatus() == velto::ClientStatus::LoggedIn && session->sipClientRegistered() && session->xmppClientRegistered();
  }

  // The user's part at the login window, typed as a user types: the name
  // where the window put the keys, Tab, the password, Return.
  void typeLogin(const QString& name, const QString& password) {
    LoginWindowController& window = loginWindow();
    // The user's click on the window, where a sheet closed before took the keys.
    if (!window.isActiveWindow()) window.activateWindow();
    ASSERT_TRUE(processEventsUntil([&] { return window.isActiveWindow(); }, kDeadline));
    QWidget* keys = QApplication::focusWidget();
    ASSERT_TRUE(keys == window.nameField() || window.nameField()->isAncestorOf(keys))
        << "the first keys go to " << (keys ? keys->metaObject()->className() : "nothing");
    QTest::keyClick(keys, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(keys, name);
    QTest::keyClick(keys, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), window.passwordField());
    QTest::keyClick(window.passwordField(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(window.passwordField(), password);
    EXPECT_EQ(window.nameField()->currentText(), name);
    EXPECT_EQ(window.passwordField()->echoMode(), QLineEdit::Password);
    QTest::keyClick(window.passwordField(), Qt::Key_Return);
  }
  void typeAliceLogin() {
    typeLogin(QString::fromStdString(servers->alice().user), QString::fromStdString(servers->alice().password));
  }
  // Started as a first start does, the login typed, until SIP and XMPP are registered.
  void startAndLogIn() {
    program->start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&loginWindow()));
    ASSERT_NO_FATAL_FAILURE(logInAgainAtTheLoginWindow());
  }
  void logInAgainAtTheLoginWindow() {
    ASSERT_TRUE(processEventsUntil([&] { return loginWindow().isVisible() && !loginWindow().isBusy(); }, kDeadline));
    typeAliceLogin();
    // The server's roster too: it replaces the list, contacts a test adds
    // before it included.
    ASSERT_TRUE(processEventsUntil([&] { return loggedInAndRegistered() && mainWindow() && session->rosterReceived(); },
                                   kDeadline))
        << servers->logs();
  }

  // A SIPp callee on the gateway's port playing testbed/sipp/`scenario`,
  // its messages traced to `trace`; with `media` it has RTP ports of its own.
  void startCallee(testbed::PeerChild& callee, const std::string& scenario, const std::string& trace, bool media,
                   const std::vector<std::string>& extra = {}) {
    const int port = servers->gatewayPort();
    std::vector<std::string> args{"sipp", "-sf", testbed::sourceDir() + "/testbed/sipp/" + scenario, "-i", "127.0.0.1",
                                  "-p", std::to_string(port)};
    if (media) args.insert(args.end(), {"-mi", "127.0.0.1", "-mp", std::to_string(testbed::freePortRun(4))});
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"-nostdin", "-t", "u1", "-trace_msg", "-message_file", trace});
    ASSERT_TRUE(callee.start(args, trace + ".out", false));
    ASSERT_TRUE(callee.waitForPort(port, false, 10000)) << readFile(trace + ".out");
  }
  // The number typed into the main window's dial field, and Return.
  void dialFromField(const QString& number) {
    QLineEdit* dial = mainWindow()->dialField();
    dial->setFocus();
    dial->clear();
    QTest::keyClicks(dial, number);
    QTest::keyClick(dial, Qt::Key_Return);
  }

  // The UI log from `from` bytes on.
  std::string uiLog(std::size_t from = 0) const {
    const std::string text = readFile(CLogger::sharedInstance().GetLogPath());
    return from < text.size() ? text.substr(from) : std::string();
  }
  std::size_t uiLogSize() const { return readFile(CLogger::sharedInstance().GetLogPath()).size(); }

  PrivateDataHome home;
  PrivateXdgFolder cacheHome{"XDG_CACHE_HOME"};
  TempFolder dir;
  std::unique_ptr<testbed::FacadeTestbed> servers;
  std::shared_ptr<FakeKeychain> keychain = std::make_shared<FakeKeychain>();
  platform::FakePreferences prefs;
  FakeSafeOpener opener;
  std::unique_ptr<Settings> settings;
  std::unique_ptr<LoginSession> session;
  std::unique_ptr<VeltoProgram> program;
  QStringList confirmations;
  bool confirmAnswer = true;
  std::optional<int> finishedStatus;
  // At finished(): the user agents down, the session still open.
  bool agentsDownAtExit = false;
  bool sessionOpenAtExit = true;
};

}  // namespace velto::programtest
