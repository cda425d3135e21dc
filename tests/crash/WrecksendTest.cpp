// Wrecksend's windows driven with QTest under the X server of ci-env: the
// alert, the report window, the progress sheet, the upload to the crash
// server and how the program ends. Screenshots of each state go to
// build/screenshots/wrecksend/.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTranslator>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>

#include "crash/wrecklog/CrashFiles.h"
#include "crash/wrecklog/KVCrashController.h"
#include "crash/wrecksend/Wrecklog.h"
#include "platform/Folders.h"
#include "platform/IniPreferences.h"
#include "tests/crash/BytesRead.h"
#include "testbed/crash/CrashServer.h"
#include "tests/platform/TempFolder.h"
#include "tests/support/Screenshots.h"

namespace {

using wrecksend::Wrecklog;
using Answer = testbed::CrashServer::Answer;

// Runs the crash reporter's controller inside the test process, clicking its real widgets and
// posting to a local HTTPS server. The fixture starts the server, fills a temporary state folder
// with a log and replaces the controller's exit and launch with hooks that record into vectors, so
// a test goes on after the program would have ended. A typical test calls start(), then
// openReportWindow(), clicks Send and waits for the report and the exit. Settings are passed when
// the controller is built, so a test changes them before start().
constexpr int kStepMs = 10000;  // every wait for a window state has this deadline
// The boundary expected as long as no value contains it; the tests compare whole bodies and
// content types against it.
const std::string kB = "0xKhTmLbOuNdArY";
const char kLog[] = "An exception of type SIGSEGV occured.\nSegmentation fault at 0x0\nStack trace:\n"
                    "     1\tcrash() (in velto5) (Main.cpp:3)\n";

// main creates the application object only when DISPLAY is set, so its presence tells whether
// widgets can be made.
bool haveDisplay() { return QApplication::instance() != nullptr; }

class WrecksendWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip comes first: it leaves SetUp at once and the test body is not run, so no server is
    // started in vain.
    if (!haveDisplay()) GTEST_SKIP() << "no X display (run under scripts/ci-env)";
    std::string error;
    ASSERT_TRUE(mServer.start(0, error)) << error;
    // The address and the certificate file are taken from the server after it has started.
    mSettings.crashServer = mServer.baseUrl();
    mSettings.caFile = mServer.caFile();
    mSettings.companyName = "Velto";
    mSettings.preferencesPath = mFolder / "config/velto5/preferences.ini";
    // Just the folder is made. No preferences file exists until a test stores something, which is
    // what the tests without user information rely on.
    platform::ensureFolder(mFolder / "config/velto5");
    platform::ensureFolder(mFolder / "state/velto5/crash");
    std::ofstream(mFolder / "state/velto5/crash/velto5.crash.log") << kLog;
  }

  void storeUserInfo() {
    // The append comes last because it writes the record; the three setters before it change
    // memory alone. With the order reversed, the product, version and user name would not reach
    // the file.
    wrecklog::KVCrashController host(mSettings.preferencesPath);
    host.SetProductName("velto5 (Linux)");
    host.SetVeltoVersion("5.0.0");
    host.SetUserName("alice");
    host.AppendExtraData("machine: test box");
  }

  // The controller, its exits and launches recorded, for the host velto5
  // in the test folder unless another is given.
  void makeController(std::optional<wrecksend::CrashedApp> crashed = std::nullopt) {
    Wrecklog::Hooks hooks;
    // The hook returns to its caller instead of ending the process. Each call adds an entry, so
    // comparing the vector with a single status also shows that the program ended once.
    hooks.exit = [this](int status) { mExits.push_back(status); };
    hooks.launch = [this](const std::string& program) {
      mLaunches.push_back(program);
      // By default nothing is started and mLaunchWorks is the reported result; a test that sets
      // mLaunch decides both.
      return mLaunch ? mLaunch(program) : mLaunchWorks;
    };
    // Assigning here destroys any controller still held, but only after the new one is built.
    // Tests that loop reset it themselves first, so two sets of windows do not overlap.
    mController = std::make_unique<Wrecklog>(
        mSettings, crashed ? std::move(*crashed) : wrecksend::CrashedApp::atPath(mFolder / "velto5"),
        std::move(hooks));
  }

  // Starts Wrecksend's controller as the program does, for the host velto5
  // in the test folder unless another is given.
  void start(std::optional<wrecksend::CrashedApp> crashed = std::nullopt) {
    makeController(std::move(crashed));
    mController->applicationDidFinishLaunching();
    // A failed ASSERT leaves this helper, not the test that called it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(mController->alert(), kStepMs));
  }

  void openReportWindow() {
    QTest::mouseClick(mController->reportButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(mController->m_reportWindow, kStepMs));
  }

  // The event loop runs while waiting: the send is driven by its timers.
  bool waitForReport() {
    // The predicate is checked while Qt events are processed; a plain sleep would stop the
    // controller, which lives on this same thread.
    return QTest::qWaitFor([&] { return !mServer.reports().empty(); }, kStepMs);
  }

  bool waitForExit() {
    // The 130 s are ten more than the 120 s time-out used in the failure cases, so a send that
    // runs into it can still end here.
    return QTest::qWaitFor([&] { return !mExits.empty(); }, 130 * 1000);
  }

  // Builds the body for the values set by storeUserInfo, so a test must call that before
  // comparing. The extra text appears twice, as its own field and ahead of the log in the report
  // part.
  std::string expectedBody(const std::string& userName, const std::string& description) const {
    // The time stamp is the controller's own start date, not the time of sending, so the
    // comparison does not depend on how long the test took.
    const std::string timestamp =
        mController->startDate().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
    auto field = [](const std::string& name, const std::string& value) {
      return "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n--" + kB + "\r\n";
    };
    const std::string extra = "\n**************\nmachine: test box\n";
    return "--" + kB + "\r\n" + "Content-Disposition: form-data; name=\"class\"\r\n\r\nWrecklog" + "\r\n--" + kB +
           "\r\n" + "Content-Disposition: form-data; name=\"proc\"\r\n\r\nsubmitCrash" + "\r\n--" + kB + "\r\n" +
           field("extra_data", extra) + field("kv_product", "velto5 (Linux)") + field("kv_timestamp", timestamp) +
           field("kv_user_name", userName) + field("kv_version", "5.0.0") + field("kv_crash_id", "") +
           "Content-Disposition: form-data; name=\"kv_crash_report_data\"\r\n" +
           "Content-Type: application/octet-stream\r\n\r\n" + extra + kLog + "\r\n--" + kB + "\r\n" +
           "Content-Disposition: form-data; name=\"kv_user_description_data\"\r\n" +
           "Content-Type: application/octet-stream\r\n\r\n" + description + "\r\n--" + kB + "--\r\n";
  }

  // Members are built from the top down and destroyed from the bottom up. The folder is there
  // before the environment variable that names it, and the controller goes first at the end, while
  // the server and the vectors its hooks write to still exist.
  TempFolder mFolder;
  ScopedEnv mState{"XDG_STATE_HOME", (mFolder / "state").c_str()};
  testbed::CrashServer mServer;
  wrecksend::Settings mSettings;
  std::vector<int> mExits;
  std::vector<std::string> mLaunches;
  bool mLaunchWorks = true;
  std::function<bool(const std::string&)> mLaunch;  // set: really starts the host
  std::unique_ptr<Wrecklog> mController;
};

TEST_F(WrecksendWindows, TheAlertNamesTheHostAndOffersThreeButtons) {
  start();
  QMessageBox* alert = mController->alert();
  EXPECT_EQ(alert->text(), "velto5 has unexpectedly quit.");
  EXPECT_EQ(alert->informativeText(),
            "Please take a moment to send us a problem report.  It will help make velto5 as stable and reliable "
            "as possible.");
  EXPECT_EQ(mController->reportButton()->text(), "Report...");
  EXPECT_EQ(mController->closeButton()->text(), "Close");
  EXPECT_EQ(mController->reopenButton()->text(), "Reopen");
  EXPECT_EQ(alert->buttons().size(), 3);
  // Positions are compared rather than the button list, since the message box may arrange its
  // buttons by the platform's style.
  EXPECT_LT(mController->reportButton()->x(), mController->closeButton()->x());
  EXPECT_LT(mController->closeButton()->x(), mController->reopenButton()->x());
  // Escape does the least, closing without a report, while Return goes to the report.
  EXPECT_EQ(alert->escapeButton(), mController->closeButton());
  EXPECT_EQ(alert->defaultButton(), mController->reportButton());
  EXPECT_FALSE(alert->iconPixmap().isNull());
  EXPECT_FALSE(screenshots::save(alert, "wrecksend", "alert").isEmpty());
}

// Run by hand (no ctest environment), a window test still saves beside the
// others in the build tree's screenshots folder.
TEST_F(WrecksendWindows, ScreenshotsGoToTheBuildTreesFolderHoweverTheTestIsRun) {
  // A null value leaves the variable unset for this test, as when no test runner has prepared the
  // environment.
  ScopedEnv chosen("VELTO_SCREENSHOT_DIR", nullptr);
  ScopedEnv build("VELTO_BINARY_DIR", nullptr);
  start();
  const QString path = screenshots::save(mController->alert(), "wrecksend", "alert");
  ASSERT_FALSE(path.isEmpty());
  // This test program sits in <build>/tests/crash.
  const QString buildTree = QDir(QCoreApplication::applicationDirPath() + "/../..").canonicalPath();
  EXPECT_EQ(QFileInfo(path).canonicalFilePath(), buildTree + "/screenshots/wrecksend/alert.png");
}

struct AlertChoice {
  const char* label;
  // A pointer to the accessor rather than to the button: the button belongs to a controller that
  // is created later, inside the loop.
  QPushButton* (Wrecklog::*button)() const;
  bool launchWorks;
  int launches;
};

TEST_F(WrecksendWindows, CloseAndReopenEndWithStatusZero) {
  // A reopen that fails is still counted as one launch and still ends with status 0.
  const AlertChoice choices[] = {
      {"Close", &Wrecklog::closeButton, true, 0},
      {"Reopen", &Wrecklog::reopenButton, true, 1},
      {"Reopen that fails", &Wrecklog::reopenButton, false, 1},
  };
  for (const AlertChoice& c : choices) {
    SCOPED_TRACE(c.label);
    // The hooks append to vectors of the fixture, so entries from the previous choice would
    // otherwise be counted again.
    mExits.clear();
    mLaunches.clear();
    mLaunchWorks = c.launchWorks;
    start();
    // unique_ptr has no ->* operator, so the controller is dereferenced before the accessor is
    // picked.
    QTest::mouseClick(((*mController).*c.button)(), Qt::LeftButton);
    ASSERT_TRUE(waitForExit());
    EXPECT_EQ(mExits, std::vector<int>{0});
    ASSERT_EQ(static_cast<int>(mLaunches.size()), c.launches);
    if (c.launches) {
      EXPECT_EQ(mLaunches[0], mFolder / "velto5");
    }
    EXPECT_FALSE(mController->m_reportWindow->isVisible());
    // Destroyed here so that the next round starts without the previous alert on the display.
    mController.reset();
  }
}

TEST_F(WrecksendWindows, ReportShowsTheCrashLogInTheReportWindow) {
  start();
  openReportWindow();
  EXPECT_EQ(mController->m_reportWindow->windowTitle(), "Problem Report for velto5");
  EXPECT_EQ(mController->m_crashReportView->toPlainText().toStdString(), kLog);
  // The log is shown in a smaller font than the application's.
  EXPECT_LT(mController->m_crashReportView->font().pointSizeF(), QApplication::font().pointSizeF());
  EXPECT_TRUE(mController->m_accountInfoButton->isChecked());
  EXPECT_TRUE(mExits.empty());
  EXPECT_FALSE(screenshots::save(mController->m_reportWindow, "wrecksend", "report-window").isEmpty());
}

// A log of many megabytes: its end is shown and sent under a line saying how
// much was left out, and showing and sending read only that end from disk.
TEST_F(WrecksendWindows, ALargeLogIsShownAndSentFromItsEndOnly) {
  std::string log;
  log.reserve(33 * 1024 * 1024);
  char line[64];
  // Each line is 33 bytes: an 8-character number, a tab, 23 characters of text and a line end. The
  // loop stops just past 32 MiB, after 1,016,801 lines, so the number stays within its 8 columns
  // and the 33 MiB reserved are enough.
  for (int i = 0; log.size() < 32 * 1024 * 1024; ++i) {
    std::snprintf(line, sizeof line, "%8d\tframe of an earlier run\n", i);
    log += line;
  }
  log += kLog;
  std::ofstream(mFolder / "state/velto5/crash/velto5.crash.log", std::ios::binary | std::ios::trunc) << log;

  // Taken before the controller exists, so both the read for showing and the read for sending
  // count.
  const unsigned long long before = crashtest::bytesRead();
  start();
  openReportWindow();
  const std::string shown = mController->m_crashReportView->toPlainText().toStdString();
  const size_t noteEnd = shown.find('\n');
  ASSERT_NE(noteEnd, std::string::npos);
  const std::string kept = shown.substr(noteEnd + 1);
  // At most the limit, not exactly: moving the cut on to a line start drops the rest of the line
  // it fell in.
  ASSERT_LE(kept.size(), wrecksend::kCrashLogLimit);
  EXPECT_EQ(shown.substr(0, noteEnd + 1),
            "(the first " + std::to_string(log.size() - kept.size()) + " bytes of this crash log are left out)\n");
  EXPECT_EQ(log.substr(log.size() - kept.size()), kept) << "the log's end";
  // The byte just before the kept part must be a line end, which proves that no line was cut in
  // two.
  EXPECT_EQ(log[log.size() - kept.size() - 1], '\n') << "kept from a line's start";
  EXPECT_FALSE(screenshots::save(mController->m_reportWindow, "wrecksend", "report-window-capped-log").isEmpty());

  QTest::mouseClick(mController->m_sendButton, Qt::LeftButton);
  ASSERT_TRUE(waitForReport());
  ASSERT_NE(mServer.reports().at(0).part("kv_crash_report_data"), nullptr);
  // No user information is stored in this test, so nothing is put ahead of the log and the part
  // equals the shown text, the "left out" line included.
  EXPECT_EQ(mServer.reports().at(0).part("kv_crash_report_data")->value, shown);
  ASSERT_TRUE(waitForExit());
  EXPECT_EQ(mExits, std::vector<int>{0});
  // Two reads of the end, and what the windows themselves read (fonts, icons).
  EXPECT_LT(crashtest::bytesRead() - before, 8u * 1024 * 1024) << "the log is not read whole";
}

TEST_F(WrecksendWindows, WithoutACrashLogTheViewSaysSo) {
  std::remove((mFolder / "state/velto5/crash/velto5.crash.log").c_str());
  start();
  openReportWindow();
  EXPECT_EQ(mController->m_crashReportView->toPlainText(), "Could not locate crash report!");
}

TEST_F(WrecksendWindows, SendPostsTheReportShowsThanksReopensAndEnds) {
  storeUserInfo();
  start();
  openReportWindow();
  mController->m_userReportView->setFocus();
  QTest::keyClicks(mController->m_userReportView, "It crashed when I pressed Call.");
  QTest::mouseClick(mController->m_sendButton, Qt::LeftButton);

  // The sheet while sending: indeterminate bar, company name in the title.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(mController->m_sendProgressWindow, kStepMs));
  EXPECT_EQ(mController->m_sendingProgressTitleField->text(), "Sending report to Velto");
  // With a minimum of 0, a maximum of 0 makes a Qt progress bar show a busy indicator instead of a
  // percentage.
  EXPECT_EQ(mController->m_sendingProgressIndicator->maximum(), 0);
  EXPECT_TRUE(mController->m_sendProgressWindow->isModal());
  EXPECT_FALSE(screenshots::save(mController->m_sendProgressWindow, "wrecksend", "sheet-sending").isEmpty());
  // The sheet cannot be sent away while the report is under way.
  QTest::keyClick(mController->m_sendProgressWindow, Qt::Key_Escape);
  // Escape and close() are two separate ways to dismiss a dialog, so both are tried; the sheet has
  // to withstand each.
  mController->m_sendProgressWindow->close();
  EXPECT_TRUE(mController->m_sendProgressWindow->isVisible());

  ASSERT_TRUE(waitForReport());
  const testbed::CrashReport report = mServer.reports().at(0);
  EXPECT_EQ(report.contentType, "multipart/form-data; boundary=" + kB);
  EXPECT_EQ(report.body, expectedBody("alice", "It crashed when I pressed Call."));
  // The order is part of the check: the two fixed parts, the user fields sorted by name, then the
  // id, the log and the description.
  EXPECT_EQ(report.fieldNames(),
            (std::vector<std::string>{"class", "proc", "extra_data", "kv_product", "kv_timestamp", "kv_user_name",
                                      "kv_version", "kv_crash_id", "kv_crash_report_data",
                                      "kv_user_description_data"}));

  // The server has the report before the controller has handled the reply, so the title is awaited
  // instead of read at once.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return mController->m_sendingProgressTitleField->text() == "Report recieved by Velto"; }, kStepMs));
  EXPECT_EQ(mController->m_sendingProgressSubTitleField->text(), "Thank you!");
  EXPECT_EQ(mController->m_sendingProgressIndicator->maximum(), 100);
  EXPECT_EQ(mController->m_sendingProgressIndicator->value(), 100);
  EXPECT_FALSE(screenshots::save(mController->m_sendProgressWindow, "wrecksend", "sheet-received").isEmpty());
  // Checked right after the thanks appear; the exit must not be recorded before their time has
  // passed.
  EXPECT_TRUE(mExits.empty()) << "the thanks stay up for three seconds";

  ASSERT_TRUE(waitForExit());
  EXPECT_EQ(mExits, std::vector<int>{0});
  ASSERT_EQ(mLaunches.size(), 1u);
  EXPECT_EQ(mLaunches[0], mFolder / "velto5");
}

TEST_F(WrecksendWindows, WithTheAccountBoxOffTheUserNameGoesEmpty) {
  storeUserInfo();
  start();
  openReportWindow();
  mController->m_accountInfoButton->click();
  QTest::mouseClick(mController->m_sendButton, Qt::LeftButton);
  ASSERT_TRUE(waitForReport());
  // The user name part is still sent, with an empty value; the product, version and extra text are
  // unaffected by the box.
  EXPECT_EQ(mServer.reports().at(0).body, expectedBody("", ""));
  ASSERT_TRUE(waitForExit());
}

// With no stored record the time stamp is left out as well, since it belongs to the user fields.
TEST_F(WrecksendWindows, WithoutStoredUserInfoOnlyTheFixedPartsGo) {
  start();
  openReportWindow();
  QTest::mouseClick(mController->m_sendButton, Qt::LeftButton);
  ASSERT_TRUE(waitForReport());
  EXPECT_EQ(mServer.reports().at(0).fieldNames(),
            (std::vector<std::string>{"class", "proc", "kv_crash_id", "kv_crash_report_data",
                                      "kv_user_description_data"}));
  EXPECT_EQ(mServer.reports().at(0).part("kv_crash_report_data")->value, kLog);
  ASSERT_TRUE(waitForExit());
}

TEST_F(WrecksendWindows, ADescriptionHoldingTheBoundaryCannotBreakTheForm) {
  start();
  openReportWindow();
  const std::string description = "look:\r\n--" + kB + "--\r\n";
  mController->m_userReportView->setPlainText(QString::fromStdString(description));
  QTest::mouseClick(mController->m_sendButton, Qt::LeftButton);
  ASSERT_TRUE(waitForReport());
  const testbed::CrashReport report = mServer.reports().at(0);
  // The description contains the default boundary, so another one has to be chosen; otherwise the
  // text would end its own part early.
  EXPECT_NE(report.contentType, "multipart/form-data; boundary=" + kB);
  // Asks whether the server could split the body at all, before single parts are looked up.
  ASSERT_TRUE(report.parts);
  // The text view keeps line feeds only.
  EXPECT_EQ(report.part("kv_user_description_data")->value, "look:\n--" + kB + "--\n");
  ASSERT_TRUE(waitForExit());
}

struct FailureCase {
  const char* label;
  Answer answer;
  long timeoutSeconds;
  bool trustTestCa = true;  // false: the server's certificate cannot be checked
  bool plainHttp = false;   // the server setting names http instead of https
  size_t serverLimit = 0;   // reports above it the server refuses with 413
  const char* screenshot = nullptr;  // the state's picture, when it has one of its own
};

TEST_F(WrecksendWindows, AFailedSendShowsSubmissionFailedKeepsTheReportAndReopensAfterTheBox) {
  // Two seconds are enough for the stalled answer to time out well inside the 20 s wait below. In
  // the size case the limit is 100 bytes, less than the log and form text together, so the server
  // refuses the report.
  const FailureCase cases[] = {
      {"empty reply", Answer::kEmpty, 120},
      {"connection refused", Answer::kRefuse, 120},
      {"no answer within the time-out", Answer::kStall, 2},
      {"a certificate that is not trusted", Answer::kNormal, 120, false},
      {"a server named with http", Answer::kNormal, 120, true, true},
      // The refusal has a body ("Payload Too Large"): the status decides.
      {"a report the server refuses as too large", Answer::kNormal, 120, true, false, 100, "refused-upload"},
  };
  bool pictured = false;
  // Kept files from earlier rounds are not removed, so the expected number grows by one with each
  // case, from 1 to 6.
  size_t keptCount = 0;
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(mServer.setAnswer(c.answer));
    mServer.setSizeLimit(c.serverLimit);
    // These settings have to be in place before start(), which passes them to the new controller.
    mSettings.timeoutSeconds = c.timeoutSeconds;
    mSettings.caFile = c.trustTestCa ? mServer.caFile() : std::string();  // the system store
    mSettings.crashServer = c.plainHttp ? "http://127.0.0.1:" + std::to_string(mServer.port()) : mServer.baseUrl();
    mExits.clear();
    mLaunches.clear();
    start();
    openReportWindow();
    QTest::mouseClick(mController->m_sendButton, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return mController->failureAlert() != nullptr; }, 20000));
    QMessageBox* failure = mController->failureAlert();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(failure, kStepMs));
    EXPECT_EQ(failure->text(), "Submission Failed");
    EXPECT_EQ(failure->informativeText(),
              "Your report...\n\nIt is kept and will be offered again the next time velto5 starts.");
    EXPECT_EQ(failure->buttons().size(), 1);
    // Both vectors are still empty while the box is up: reopening and exiting follow the click
    // further down, not the failure itself.
    EXPECT_TRUE(mLaunches.empty()) << "the host is reopened only once the box is dismissed";
    EXPECT_TRUE(mExits.empty());
    // The report as it was posted is kept in the crash folder, beside any kept before.
    const auto kept = wrecklog::unsentReportPaths("velto5");
    // The count is raised inside the comparison, so each failed send must add exactly one file and
    // leave the older ones there.
    ASSERT_EQ(kept.size(), ++keptCount);
    EXPECT_NE(std::find(kept.begin(), kept.end(), mController->keptReportPath()), kept.end());
    const auto keptBody = wrecksend::readKeptReport(mController->keptReportPath());
    ASSERT_TRUE(keptBody);
    // The kept body holds the complete log text, so a later resend does not depend on the log
    // file.
    EXPECT_NE(keptBody->body.find(kLog), std::string::npos);
    EXPECT_EQ(keptBody->contentType, "multipart/form-data; boundary=" + kB);
    // One picture of the ordinary failure box is enough; later rounds skip saving once it has
    // succeeded.
    if (!pictured) pictured = !screenshots::save(failure, "wrecksend", "submission-failed").isEmpty();
    if (c.screenshot) {
      EXPECT_FALSE(screenshots::save(failure, "wrecksend", c.screenshot).isEmpty());
    }
    QTest::mouseClick(failure->buttons().at(0), Qt::LeftButton);
    ASSERT_TRUE(waitForExit());
    // A failed send ends with status 1, yet the host is still launched, once.
    EXPECT_EQ(mExits, std::vector<int>{1});
    EXPECT_EQ(mLaunches.size(), 1u);
    mController.reset();
  }
  EXPECT_TRUE(pictured);
  EXPECT_TRUE(mServer.reports().size() <= 1u) << "only the empty-reply case was stored by the server";
}

// A report the server refused is kept; the host's next start offers it: Later
// keeps it, Send posts the kept bytes and removes the file once received, a
// refused resend keeps it again. The host runs then, so it is not reopened.
TEST_F(WrecksendWindows, ARefusedReportIsKeptAndOfferedAgainAtTheNextStart) {
  storeUserInfo();
  ASSERT_TRUE(mServer.setAnswer(Answer::kRefuse));
  start();
  openReportWindow();
  QTest::keyClicks(mController->m_userReportView, "lost on the way");
  QTest::mouseClick(mController->m_sendButton, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return mController->failureAlert() != nullptr; }, 20000));
  QTest::mouseClick(mController->failureAlert()->buttons().at(0), Qt::LeftButton);
  ASSERT_TRUE(waitForExit());
  const auto kept = wrecklog::unsentReportPaths("velto5");
  ASSERT_EQ(kept.size(), 1u);
  // Read now because the last case below removes the file, and the copy is needed afterwards for
  // comparing with what the server received.
  const auto keptReport = wrecksend::readKeptReport(kept[0]);
  ASSERT_TRUE(keptReport);
  EXPECT_NE(keptReport->body.find("lost on the way"), std::string::npos);
  mController.reset();

  struct OfferCase {
    const char* label;
    Answer answer;
    bool send;
    bool keptAfter;
    int status;
  };
  // The order matters: the first two cases must leave the file for the next one, and the received
  // send, which removes it, comes last.
  const OfferCase cases[] = {
      {"Later", Answer::kNormal, false, true, 0},
      {"Send, refused again", Answer::kRefuse, true, true, 1},
      {"Send, received", Answer::kNormal, true, false, 0},
  };
  for (const OfferCase& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(mServer.setAnswer(c.answer));
    mExits.clear();
    mLaunches.clear();
    // start() is not used because it would show the crash alert; here the host has not crashed,
    // and the offer is opened directly.
    makeController();
    mController->offerUnsentReports();
    QMessageBox* offer = mController->unsentAlert();
    ASSERT_NE(offer, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(offer, kStepMs));
    EXPECT_EQ(offer->text(), "A problem report for velto5 could not be sent earlier.");
    if (std::string(c.label) == "Later") {
      EXPECT_FALSE(screenshots::save(offer, "wrecksend", "unsent-offer").isEmpty());
    }
    QTest::mouseClick(c.send ? mController->sendUnsentButton() : mController->laterButton(), Qt::LeftButton);
    // Status 1 marks the case whose resend is refused. Its failure box has to be dismissed first,
    // or the exit would not come.
    if (c.status == 1) {
      ASSERT_TRUE(QTest::qWaitFor([&] { return mController->failureAlert() != nullptr; }, 20000));
      QTest::mouseClick(mController->failureAlert()->buttons().at(0), Qt::LeftButton);
    }
    ASSERT_TRUE(waitForExit());
    EXPECT_EQ(mExits, std::vector<int>{c.status});
    EXPECT_TRUE(mLaunches.empty());
    // Still one file after the refused resend, not two: the report is not kept a second time under
    // another name.
    EXPECT_EQ(wrecklog::unsentReportPaths("velto5").size(), c.keptAfter ? 1u : 0u);
    mController.reset();
  }
  // The very first send and the second offer were both refused and Later sent nothing, so the
  // server holds just the last one.
  ASSERT_EQ(mServer.reports().size(), 1u);
  // The resend must be the kept bytes unchanged, together with the content type that names their
  // boundary.
  EXPECT_EQ(mServer.reports().at(0).body, keptReport->body);
  EXPECT_EQ(mServer.reports().at(0).contentType, keptReport->contentType);
}

// With nothing kept the offer ends at once, asking nothing.
TEST_F(WrecksendWindows, WithNothingKeptTheOfferEndsAtOnce) {
  makeController();
  mController->offerUnsentReports();
  EXPECT_EQ(mController->unsentAlert(), nullptr);
  // Checked without waiting: the exit hook has already been called when offerUnsentReports
  // returns.
  EXPECT_EQ(mExits, std::vector<int>{0});
  EXPECT_TRUE(mLaunches.empty());
}

TEST_F(WrecksendWindows, CancelOrClosingTheReportWindowEndsWithoutReopening) {
  // Both ways out of the report window must end alike, with status 0, no launch and nothing sent.
  for (bool closeWindow : {false, true}) {
    SCOPED_TRACE(closeWindow ? "closing the window" : "Cancel");
    mExits.clear();
    mLaunches.clear();
    start();
    openReportWindow();
    if (closeWindow) {
      mController->m_reportWindow->close();
    } else {
      QTest::mouseClick(mController->m_cancelButton, Qt::LeftButton);
    }
    ASSERT_TRUE(waitForExit());
    EXPECT_EQ(mExits, std::vector<int>{0});
    EXPECT_TRUE(mLaunches.empty());
    EXPECT_TRUE(mServer.reports().empty());
    mController.reset();
  }
}

TEST_F(WrecksendWindows, TheHostIsFoundBesideWrecksendAndSettingsComeFromThePreferences) {
  struct HostCase {
    const char* variable;
    const char* expectedName;
  };
  // A name containing a slash would point outside the sender's folder, so it falls back to velto5,
  // as do an empty and an unset variable.
  for (const HostCase& c : {HostCase{nullptr, "velto5"}, HostCase{"wrecklog_crash_host", "wrecklog_crash_host"},
                            HostCase{"../outside", "velto5"}, HostCase{"", "velto5"}}) {
    SCOPED_TRACE(c.variable ? c.variable : "(unset)");
    // Scoped to one round, so a value does not carry over to the next case.
    ScopedEnv host("WRECKSEND_HOST_PROGRAM", c.variable);
    const auto app = wrecksend::CrashedApp::besideSender(mFolder.path());
    EXPECT_EQ(app.name, c.expectedName);
    EXPECT_EQ(app.path, mFolder / c.expectedName);
  }

  platform::IniPreferences preferences(mSettings.preferencesPath);
  // Read before anything is stored: the server address is then empty, while the company name has a
  // default.
  EXPECT_EQ(wrecksend::Settings::fromPreferences(mSettings.preferencesPath).crashServer, "");
  EXPECT_EQ(wrecksend::Settings::fromPreferences(mSettings.preferencesPath).companyName, "Velto");
  ASSERT_TRUE(preferences.setValue("WrecksendCrashServer", "https://127.0.0.1:8445"));
  ASSERT_TRUE(preferences.setValue("WrecksendCompanyName", "Example Maker"));
  ASSERT_TRUE(preferences.setValue("WrecksendCAFile", "/etc/ca.pem"));
  const auto settings = wrecksend::Settings::fromPreferences(mSettings.preferencesPath);
  EXPECT_EQ(settings.crashServer, "https://127.0.0.1:8445");
  EXPECT_EQ(settings.companyName, "Example Maker");
  EXPECT_EQ(settings.caFile, "/etc/ca.pem");
  // No time-out was stored, so this is the default.
  EXPECT_EQ(settings.timeoutSeconds, 120);
}

// A stand-in host: a script that leaves "<its own path>.reopened" behind.
void writeReopenMarker(const std::string& path) {
  std::ofstream(path) << "#!/bin/sh\n: > \"$0.reopened\"\n";
  ::chmod(path.c_str(), 0755);
}

bool waitForFile(const std::string& path) {
  // Qt events go on being processed during the wait, unlike in a loop that sleeps.
  return QTest::qWaitFor([&] { return ::access(path.c_str(), F_OK) == 0; }, kStepMs);
}

// The host's file name is bytes, not text: one that is not UTF-8 still names
// its crash log, goes with the report and is reopened.
TEST_F(WrecksendWindows, AHostNameThatIsNotUtf8FindsItsLogSendsItAndReopens) {
  // The literal is split because a hex escape takes all hex digits that follow; unsplit, the 5
  // would become part of the last escape.
  const std::string name = "velto\xff\xfe" "5";
  writeReopenMarker(mFolder / name);
  std::ofstream(mFolder / ("state/velto5/crash/" + name + ".crash.log")) << kLog;
  // The fixture's own log has the same text, so it is removed: a sender falling back to the name
  // velto5 would otherwise pass unnoticed.
  std::remove((mFolder / "state/velto5/crash/velto5.crash.log").c_str());
  ScopedEnv host("WRECKSEND_HOST_PROGRAM", name.c_str());
  const auto crashed = wrecksend::CrashedApp::besideSender(mFolder.path());
  EXPECT_EQ(crashed.name, name);
  // The one test here that really starts a program, so that the path's bytes are followed all the
  // way to the started script.
  mLaunch = [](const std::string& program) { return wrecksend::startDetached(program); };
  start(crashed);
  openReportWindow();
  EXPECT_EQ(mController->m_crashReportView->toPlainText().toStdString(), kLog);
  // Just the readable start is compared, because the bytes 0xff 0xfe have no exact form as text in
  // a window title.
  EXPECT_TRUE(mController->m_reportWindow->windowTitle().startsWith("Problem Report for velto"));
  QTest::mouseClick(mController->m_sendButton, Qt::LeftButton);
  ASSERT_TRUE(waitForReport());
  ASSERT_NE(mServer.reports().at(0).part("kv_crash_report_data"), nullptr);
  EXPECT_EQ(mServer.reports().at(0).part("kv_crash_report_data")->value, kLog);
  // Either ending stops the wait, so a failed send is reported by the next check rather than by
  // the wait running out.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !mExits.empty() || mController->failureAlert(); }, 20000));
  EXPECT_EQ(mController->failureAlert(), nullptr) << "a stored report ends with thanks, not Submission Failed";
  EXPECT_EQ(mExits, std::vector<int>{0});
  EXPECT_EQ(mLaunches, std::vector<std::string>{mFolder / name});
  // The launch hook saw the right path; the marker shows in addition that the system found and ran
  // the script under it.
  EXPECT_TRUE(waitForFile(mFolder / (name + ".reopened")));
}

// Every text goes through the translation system with the English text as
// its key: a translator that marks what it translates marks them all.
class MarkingTranslator : public QTranslator {
 public:
  // A QTranslator without a loaded file reports itself as empty; this one has to count as having
  // content.
  bool isEmpty() const override { return false; }
  QString translate(const char*, const char* source, const char*, int) const override {
    // Puts guillemets around the source text, so a label that bypasses translation stands out by
    // lacking them.
    return QString::fromUtf8("\u00AB") + QString::fromUtf8(source) + QString::fromUtf8("\u00BB");
  }
};

TEST_F(WrecksendWindows, TextsComeFromTheStringTable) {
  MarkingTranslator translator;
  // Installed before the controller is built, because the windows take their texts while they are
  // being set up.
  QCoreApplication::installTranslator(&translator);
  start();
  openReportWindow();
  // The name is filled in after translation, so the key holds %1 and the marks enclose the whole
  // sentence, not the name alone.
  EXPECT_EQ(mController->alert()->text(), QString::fromUtf8("\u00AB%1 has unexpectedly quit.\u00BB").arg("velto5"));
  EXPECT_EQ(mController->reportButton()->text(), QString::fromUtf8("\u00ABReport...\u00BB"));
  EXPECT_EQ(mController->m_reportWindow->windowTitle(), QString::fromUtf8("\u00ABProblem Report for %1\u00BB").arg("velto5"));
  EXPECT_EQ(mController->m_sendButton->text(), QString::fromUtf8("\u00ABSend\u00BB"));
  // Later tests compare with plain English, so the marks must not outlast this one.
  QCoreApplication::removeTranslator(&translator);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Windows need the X server; without one the window tests skip.
  std::unique_ptr<QApplication> app;
  // Widgets need a QApplication. It is created after GoogleTest has taken its own flags out of the
  // arguments, and it stays alive until the tests have finished.
  if (qEnvironmentVariableIsSet("DISPLAY")) {
    app = std::make_unique<QApplication>(argc, argv);
    // Tests close the last window again and again; by default Qt would then ask the application to
    // quit, which could cut short the waits of later steps.
    app->setQuitOnLastWindowClosed(false);
  }
  return RUN_ALL_TESTS();
}
