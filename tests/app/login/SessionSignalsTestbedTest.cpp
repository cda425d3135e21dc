// The composed program over the real facade against the facade testbed:
// what the session's begin and its data download show in the main window.
// The service advises an upgrade this build must have ("Version Upgrade
// Required", the program quits once it is read); a secondary account whose
// password the registrar refuses ends in the "Secondary Login Failed" sheet.
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "app/account/SecondaryAccountSheet.h"
#include "app/core/lifecycle/LoginDataRetrieval.h"
#include "app/mainwindow/MainWindowController.h"
#include "app/shell/VeltoProgram.h"
#include "testbed/service/ServiceSimulator.h"
#include "tests/app/engine/ShellTestbed.h"
#include "tests/support/Screenshots.h"

namespace velto::sessionsignals {

using velto::test::processEventsUntil;
constexpr auto kDeadline = std::chrono::seconds(60);

class SessionSignalsTestbed : public shelltestbed::ShellTestbed {
 protected:
  void SetUp() override {
    VELTO_REQUIRE_WINDOWS();
    if (const std::string missing = testbedcontroller::missingServers(); !missing.empty()) GTEST_SKIP() << missing;
    ASSERT_NO_FATAL_FAILURE(startKeychain());
  }
  void TearDown() override {
    if (program && !finished) EXPECT_TRUE(program->shell().cleanup(std::chrono::seconds(30)));
    program.reset();
    stopServers();
  }

  // The program as main() builds it, on the started servers: no control
  // socket, no sleep watch, no tray.
  void makeProgram() {
    auto facade = testbedcontroller::makeFacade(*servers, shellEngineIdentity());
    ASSERT_TRUE(facade);
    testbedcontroller::useOwnPorts(prefs);
    prefs.setValue("hasLoggedIn", "1");
    prefs.setValue("autoLogin", "0");
    settings = std::make_unique<Settings>(prefs);
    session = std::make_unique<LoginSession>(*settings);
    VeltoProgram::Options options;
    options.shell = shellOptions();
    options.controller.serviceHost = QString::fromStdString(option("--provisioning"));
    options.controller.caFile = QString::fromStdString(option("--ca"));
    options.controller.reachabilityHost = QString::fromStdString(option("--reachability"));
    options.menus = AppMenus::buildOptions(*settings);
    options.watchSleep = false;
    options.confirm = [](const QString&) { return false; };
    options.trayAvailable = [] { return false; };
    program = std::make_unique<VeltoProgram>(*settings, *session, std::move(facade), keychain, opener,
                                             std::move(options));
    QObject::connect(program.get(), &VeltoProgram::finished, program.get(), [this](int status) {
      finished = true;
      exitStatus = status;
    });
    program->start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&program->shell().loginWindow()));
  }
  void typeLogin() {
    LoginWindowController& window = program->shell().loginWindow();
    window.nameField()->setEditText(QString::fromStdString(servers->alice().user));
    window.passwordField()->setText(QString::fromStdString(servers->alice().password));
    // The name's keychain look-up (nothing stored) must not clear what was typed.
    QTest::qWait(150);
    window.passwordField()->setText(QString::fromStdString(servers->alice().password));
    QTest::keyClick(window.passwordField(), Qt::Key_Return);
  }
  // The main window's sheet with this title, once it shows.
  QMessageBox* waitForSheet(const QString& title) {
    QMessageBox* found = nullptr;
    processEventsUntil(
        [&] {
          MainWindowController* main = program->shell().mainWindow();
          if (main && main->sheet() && main->sheet()->isVisible() && main->sheet()->text() == title)
            found = main->sheet();
          return found != nullptr;
        },
        kDeadline);
    return found;
  }
  std::size_t requestsOf(const std::string& operation) const {
    std::size_t n = 0;
    for (const auto& r : servers->simulator()->requests()) n += r.operation == operation;
    return n;
  }

  std::unique_ptr<VeltoProgram> program;
  bool finished = false;
  int exitStatus = -1;
};

TEST_F(SessionSignalsTestbed, AnUpgradeTheServiceRequiresShowsAfterTheLoginAndEndsTheProgram) {
  // This build's version must go; the login window's own check (its
  // built-in version) is told nothing and logs in.
  ASSERT_NO_FATAL_FAILURE(startServers([](testbed::FacadeTestbed& s) {
    s.addServiceData(std::string("advisory ") + VELTO_VERSION +
                     " 1 9.0.0.1 https://127.0.0.1/download https://127.0.0.1/notes\n");
  }));
  ASSERT_NO_FATAL_FAILURE(makeProgram());
  QStringList statusTexts;
  QObject::connect(&program->controller(), &AppController::willCheckVersion, program.get(),
                   [&](const QString& text) { statusTexts << text; });
  typeLogin();
  ASSERT_TRUE(processEventsUntil([&] { return session->clientStatus() == velto::ClientStatus::LoggedIn; }, kDeadline)) << servers->logs();
  QMessageBox* sheet = waitForSheet(QStringLiteral("Velto5"));
  ASSERT_NE(sheet, nullptr) << servers->logs();
  // One advisory before the login, one at the session's begin.
  EXPECT_EQ(requestsOf("DLL/advisory"), 2u);
  EXPECT_EQ(sheet->informativeText(),
            "Version Upgrade Required.  Please visit our website and download the new version.");
  EXPECT_EQ(statusTexts, QStringList{QStringLiteral("Checking version\u2026")});
  // Once answered the status line is the session's again.
  EXPECT_NE(program->shell().mainWindow()->statusText(), QStringLiteral("Checking version\u2026"));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
  screenshots::save(program->shell().mainWindow(), QStringLiteral("shell"), QStringLiteral("version-upgrade-required"));
  screenshots::save(sheet, QStringLiteral("shell"), QStringLiteral("version-upgrade-required-sheet"));
  EXPECT_FALSE(finished);

  // Read and dismissed: the program quits as from its menu.
  QTest::keyClick(sheet, Qt::Key_Return);
  ASSERT_TRUE(processEventsUntil([&] { return finished; }, kDeadline)) << servers->logs();
  EXPECT_EQ(exitStatus, 0);
}

TEST_F(SessionSignalsTestbed, ASecondaryAccountTheRegistrarRefusesShowsItsSheetInTheMainWindow) {
  ASSERT_NO_FATAL_FAILURE(startServers());
  ASSERT_NO_FATAL_FAILURE(makeProgram());
  LoginWindowController& window = program->shell().loginWindow();
  window.secondaryBox()->click();
  SecondaryAccountSheet* secondary = window.secondarySheet();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(secondary));
  const auto carol = servers->secondAccount();
  secondary->serverField()->setText(QString::fromStdString(servers->secondRealm()));
  secondary->nameField()->setText(QString::fromStdString(carol.user));
  secondary->passwordField()->setText(QStringLiteral("not-") + QString::fromStdString(carol.password));
  secondary->acceptButton()->click();
  typeLogin();
  ASSERT_TRUE(processEventsUntil([&] { return session->clientStatus() == velto::ClientStatus::LoggedIn; }, kDeadline)) << servers->logs();

  QMessageBox* sheet = waitForSheet(QStringLiteral("Secondary Login Failed"));
  ASSERT_NE(sheet, nullptr) << servers->logs();
  EXPECT_EQ(sheet->informativeText(), session->secondaryLoginFailureString().value_or(QString()));
  EXPECT_TRUE(sheet->informativeText().startsWith("Sorry, the login to a secondary account failed"));
  EXPECT_EQ(session->clientStatus(), velto::ClientStatus::LoggedIn);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
  screenshots::save(program->shell().mainWindow(), QStringLiteral("shell"), QStringLiteral("secondary-login-failed"));
  screenshots::save(sheet, QStringLiteral("shell"), QStringLiteral("secondary-login-failed-sheet"));
  QTest::keyClick(sheet, Qt::Key_Return);

  // A later data download (a new registration) does not show it again.
  QSignalSpy done(&program->shell().retrieval(), &LoginDataRetrieval::loginDownloadComplete);
  program->shell().retrieval().startDataRetrieval();
  ASSERT_TRUE(processEventsUntil([&] { return done.count() > 0; }, kDeadline)) << servers->logs();
  MainWindowController* main = program->shell().mainWindow();
  EXPECT_TRUE(!main->sheet() || !main->sheet()->isVisible());
}

}  // namespace velto::sessionsignals
