// The Advanced pane end to end, over the real facade against the facade
// testbed: a SIP port typed into the pane is the one alice registers from
// at her next login (kamailio's log of the REGISTER's contact), a port
// already taken by the audio is refused; and with the pane's diagnostic
// logging on at the engine's start, the engine's log of a full login holds
// no password.
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/core/bridge/KorvaneEngineFacade.h"
#include "app/core/session/LoginSession.h"
#include "app/core/services/SafeOpener.h"
#include "app/core/services/SecretServiceKeychain.h"
#include "app/core/lifecycle/UserAgentManager.h"
#include "app/core/services/Settings.h"
#include "app/prefs/AdvancedPrefsPane.h"
#include "app/shell/ShellSession.h"
#include "engine/facade/Korvane.h"
#include "platform/FakePreferences.h"
#include "platform/Folders.h"
#include "platform/Preferences.h"
#include "testbed/facadepeer/FacadeTestbed.h"
#include "testbed/facadepeer/PeerChild.h"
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
constexpr auto kPrefsDeadline = std::chrono::seconds(60);

// Fixture for a shell on live servers. The steps depend on each other: SetUp starts the keyring
// and the servers, makeShell() needs both, and logIn() needs the shell. logOut() keeps the shell
// alive, so a test can log in again with changed settings.
class PrefsTestbed : public ::testing::Test {
 protected:
  void SetUp() override {
    VELTO_REQUIRE_WINDOWS();
    // GTEST_SKIP returns from SetUp at once, before the keyring or a server is started. TearDown
    // still runs after a skip, which is why it checks shell and servers for null.
    if (!testbed::FacadeTestbed::kamailioInstalled()) GTEST_SKIP() << "kamailio is not installed";
    if (!testbed::FacadeTestbed::prosodyInstalled()) GTEST_SKIP() << "prosody is not installed";
    if (!testbed::FacadeTestbed::sippInstalled()) GTEST_SKIP() << "sipp is not installed";
    ASSERT_EQ(keyringtest::PrivateKeyring::instance().start(), "");
    SecretServiceKeychain::Options options;
    options.unlockPrompt = false;
    options.timeoutMs = 10000;
    keychain = std::make_shared<SecretServiceKeychain>(options);
    servers = std::make_unique<testbed::FacadeTestbed>(dir.path());
    std::string error;
    ASSERT_TRUE(servers->start(error)) << error;
  }
  void TearDown() override {
    // The shell is wound down while the servers still run. EXPECT rather than ASSERT lets the rest
    // of the teardown happen even if cleanup does not finish in 30 seconds.
    if (shell) {
      EXPECT_TRUE(shell->cleanup(std::chrono::seconds(30)));
      shell.reset();
    }
    // A static call, not tied to the shell just destroyed, so it is undone here rather than left
    // for the next test in the process.
    korvane::Korvane::setServiceHost(std::nullopt, std::string(), std::nullopt);
    if (servers) servers->stop();
    // The engine reads its level from the program's own preferences.
    platform::standardPreferences().remove("debugLevel");
  }

  void makeShell() {
    auto facade = testbedcontroller::makeFacade(*servers, shellEngineIdentity());
    ASSERT_TRUE(facade);
    testbedcontroller::useOwnPorts(prefs);
    prefs.setValue("hasLoggedIn", "1");
    // Without automatic login the session waits for the name and password that logIn() types.
    prefs.setValue("autoLogin", "0");
    settings = std::make_unique<Settings>(prefs);
    settings->registerDefaults();
    session = std::make_unique<LoginSession>(*settings);
    ShellSession::Options options;
    options.reachabilityHost = QString::fromStdString(testbedcontroller::peerOption(*servers, "--reachability"));
    options.autostart.userFolder = QString::fromStdString(dir.path()) + QStringLiteral("/autostart");
    options.updateCrashUserName = [](const std::optional<QString>&) {};
    shell = std::make_unique<ShellSession>(*settings, *session, std::move(facade), keychain, opener, options);
    QString endpointError;
    // The service host is set before logIn() calls start(), so that the login already goes to the
    // testbed.
    ASSERT_TRUE(shell->endpoint().setServiceHost(
        QString::fromStdString(testbedcontroller::peerOption(*servers, "--provisioning")),
        QString::fromStdString(testbedcontroller::peerOption(*servers, "--ca")), &endpointError))
        << endpointError.toStdString();
  }
  void logIn() {
    LoginWindowController& window = shell->loginWindow();
    shell->start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.nameField()->setEditText(QString::fromStdString(servers->alice().user));
    window.passwordField()->setText(QString::fromStdString(servers->alice().password));
    QTest::qWait(150);  // the name's keychain look-up must not clear what was typed
    // Set again after the wait, so Return submits alice's password whatever the look-up did to the
    // field.
    window.passwordField()->setText(QString::fromStdString(servers->alice().password));
    QTest::keyClick(window.passwordField(), Qt::Key_Return);
    // Both conditions are needed: the session's status alone does not say that the user agents are
    // running.
    ASSERT_TRUE(processEventsUntil(
        [&] { return session->clientStatus() == velto::ClientStatus::LoggedIn && shell->userAgents().ArePrimaryUserAgentsRunning(); },
        kPrefsDeadline))
        << servers->logs();
  }
  // Waits for the user agents as well as the status, so that a following logIn() does not begin
  // while the old agents are still closing.
  void logOut() {
    shell->logOut();
    ASSERT_TRUE(processEventsUntil(
        [&] { return session->clientStatus() == velto::ClientStatus::Offline && shell->userAgents().AreAllUserAgentsShutDown(); },
        kPrefsDeadline));
  }
  // The contacts alice registered with, as kamailio logged them.
  std::string registeredContacts() const {
    // The log is read afresh on each call, so a polling caller sees new lines. It is cumulative:
    // after a second login the first login's contacts are still in the result.
    const std::string log = readText(servers->folder() + "/kamailio.log");
    const std::string marker = "REGISTER contact of " + servers->alice().user + ": ";
    std::string contacts;
    for (std::size_t at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) {
      // Takes the rest of the line after the marker. With a five-letter user the marker has 27
      // characters; found at 100 with the line ending at 160, it gives 33 characters from 127. If
      // the last line has no newline yet, npos makes the count huge and substr stops at the end of
      // the text.
      contacts += log.substr(at + marker.size(), log.find('\n', at) - at - marker.size()) + "\n";
    }
    return contacts;
  }
  // A file that cannot be opened reads as empty, so a caller that checks for absent text must
  // first check that there is any.
  static std::string readText(const std::string& path) {
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
  }
  // Uses key presses because setText() would not emit textEdited and would bypass a validator.
  // Return ends the edit.
  static void typePort(QLineEdit* field, int port) {
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, QString::number(port));
    QTest::keyClick(field, Qt::Key_Return);
  }

  PrivateDataHome home;
  TempFolder dir;
  std::unique_ptr<testbed::FacadeTestbed> servers;
  std::shared_ptr<SecretServiceKeychain> keychain;
  // The shell's own store, separate from platform::standardPreferences(), where the engine finds
  // its debug level.
  platform::FakePreferences prefs;
  FakeSafeOpener opener;
  // Members are destroyed in reverse order, so the shell goes before the session and settings it
  // was built on.
  std::unique_ptr<Settings> settings;
  std::unique_ptr<LoginSession> session;
  std::unique_ptr<ShellSession> shell;
};

TEST_F(PrefsTestbed, NewSipPortIsUsedAtNextLoginAndTheDebugLogHoldsNoPassword) {
  // The diagnostic box, ticked in an earlier run's window: the engine takes
  // the level when it starts.
  {
    // Built on the standard preferences, not on prefs, because the engine reads its level there.
    Settings programSettings(platform::standardPreferences());
    PrefsContext context;
    context.settings = &programSettings;
    AdvancedPrefsPane pane(context);
    pane.paneView();
    // A click toggles, so a box already ticked is cleared first. From either state the next click
    // ticks it and stores 8.
    if (pane.debuggingButton()->isChecked()) pane.debuggingButton()->click();
    pane.debuggingButton()->click();
    ASSERT_EQ(platform::standardPreferences().integerValue("debugLevel", 0), 8);
  }
  // A failed ASSERT inside a helper only returns from that helper; this wrapper ends the test too.
  ASSERT_NO_FATAL_FAILURE(makeShell());
  const int firstPort = settings->intValue("sipPort");
  ASSERT_NO_FATAL_FAILURE(logIn());
  ASSERT_TRUE(processEventsUntil(
      [&] { return registeredContacts().find(":" + std::to_string(firstPort)) != std::string::npos; }, kPrefsDeadline))
      << registeredContacts();
  ASSERT_NO_FATAL_FAILURE(logOut());

  // The pane refuses the audio's port, then takes a free one.
  PreferencesWindowController& window = shell->preferencesWindow();
  shell->showPreferences(QStringLiteral("Advanced"));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  auto* advanced = dynamic_cast<AdvancedPrefsPane*>(window.pane(QStringLiteral("Advanced")));
  ASSERT_NE(advanced, nullptr);
  ASSERT_EQ(advanced->transportTypePopUpButton()->currentIndex(), 1);
  // A refusal leaves the stored port as it was and puts a text in the message line.
  typePort(advanced->sipPortTextField(), settings->intValue("audioRTPPort"));
  EXPECT_EQ(settings->intValue("sipPort"), firstPort);
  EXPECT_FALSE(advanced->messageLine()->text().isEmpty());
  int secondPort = testbed::freePort();
  // The second port must differ from the first, or the last check would be met by the first
  // login's line in the log. Ports below 1024 are usually reserved for privileged processes.
  for (int tries = 0; tries < 5 && (secondPort == firstPort || secondPort < 1024); ++tries) {
    secondPort = testbed::freePort();
  }
  typePort(advanced->sipPortTextField(), secondPort);
  ASSERT_EQ(settings->intValue("sipPort"), secondPort);
  screenshots::save(&window, "shell", "prefs-advanced-new-port");
  window.close();

  ASSERT_NO_FATAL_FAILURE(logIn());
  ASSERT_TRUE(processEventsUntil(
      [&] { return registeredContacts().find(":" + std::to_string(secondPort)) != std::string::npos; },
      kPrefsDeadline))
      << registeredContacts();
  ASSERT_NO_FATAL_FAILURE(logOut());

  // The engine's log of both logins, written at the highest level, holds
  // none of the testbed's passwords and keys.
  const std::string log = readText(platform::logsFolder() + "/KorvaneDebug.log");
  // An empty or missing log would pass the searches below without proving anything.
  ASSERT_GT(log.size(), 1000u) << "no engine log at " << platform::logsFolder();
  EXPECT_EQ(log.find(servers->alice().password), std::string::npos);
  for (const std::string& secret : servers->secrets()) {
    // Very short secrets are left out, since a few characters can turn up in a log by chance.
    if (secret.size() >= 6) {
      EXPECT_EQ(log.find(secret), std::string::npos) << "a secret in the engine log";
    }
  }
}

}  // namespace
}  // namespace velto
