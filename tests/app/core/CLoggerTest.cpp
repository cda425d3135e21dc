/*
 * Checks the UI log, the assertion line and the values given to the crash controller, all against
 * real files. The CLogger tests each make a logger with its own temporary folder and a function
 * that supplies the level, then read back the text and the file modes. The assertion test has to
 * use the shared logger instead, so it swaps the standard preferences for fake ones first and
 * takes them out again afterwards. The crash handler test reads the user name back from the
 * controller's preferences file.
 */
#include "app/core/services/CLogger.h"

#include <sys/stat.h>

#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include <atomic>
#include <fstream>
#include <latch>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/core/services/CRHandler.h"
#include "crash/wrecklog/KVCrashController.h"
#include "platform/FakePreferences.h"
#include "tests/platform/TempFolder.h"

namespace {

using velto::CLogger;

// A file that can't be opened reads as an empty text, so a missing log shows up as a failed
// expectation.
std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Returns 0 when the path can't be examined, which matches none of the modes expected here. The
// mask drops the file type and keeps the permission bits.
unsigned modeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Cuts off the preamble and returns the lines after it. The 31 steps over the marker itself,
// asterisks and both line breaks, and has to change along with it. Without a marker the whole text
// is split. Skipping empty parts drops the one behind the last line break.
QStringList entriesOf(const std::string& text) {
  const QString all = QString::fromStdString(text);
  const qsizetype end = all.indexOf(QLatin1String("*****************************\n\n"));
  return all.mid(end < 0 ? 0 : end + 31).split(u'\n', Qt::SkipEmptyParts);
}

TEST(CLogger, WritesNothingWhileTheLevelIsZero) {
  TempFolder folder;
  const std::string logs = folder / "logs";
  CLogger logger(logs, [] { return 0; });
  logger.log(QStringLiteral("not written"));
  EXPECT_NE(::access(logs.c_str(), F_OK), 0) << "not even the folder is made";
}

TEST(CLogger, FirstLineReplacesTheOldFileWithThePreambleInAPrivateFile) {
  TempFolder folder;
  const std::string logs = folder / "logs";
  const std::string path = logs + "/Velto5UILog.log";
  ASSERT_EQ(::mkdir(logs.c_str(), 0755), 0);
  {
    std::ofstream old(path);
    old << "a line of an earlier run\n";
  }
  // Gives the old file a mode that others can read, whatever the umask, so that the 0600 expected
  // below can only come from the logger.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);

  CLogger logger(logs, [] { return 1; });
  // Holds the line of the log call, which the entry must carry. The two statements have to stay on
  // adjacent lines.
  const int line = __LINE__ + 1;
  // Holds placeholders of several formatting styles, which must reach the file untouched: the
  // message is not a format string.
  logger.log(QStringLiteral("100% sure: %s %1 %@"));

  const std::string text = readAll(path);
  EXPECT_EQ(text.find("earlier run"), std::string::npos);
  // rfind with position 0 looks at the start only, so this checks that the text begins with the
  // preamble.
  EXPECT_EQ(text.rfind("*************UI Log**************\nOS Version:", 0), 0u) << text;
  EXPECT_NE(text.find("\nCPU:Unknown\n"), std::string::npos);
  const QStringList entries = entriesOf(text);
  ASSERT_EQ(entries.size(), 1) << text;
  // Date, two blanks, then " <file>:<line>: <message>" as it stands.
  const QRegularExpression entry(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d   CLoggerTest\\.cpp:") +
                                 QString::number(line) + QStringLiteral(": 100% sure: %s %1 %@$"));
  EXPECT_TRUE(entry.match(entries[0]).hasMatch()) << entries[0].toStdString();
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(modeOf(logs), 0755u) << "an existing folder is left as it is";
}

TEST(CLogger, MakesItsFolderPrivate) {
  TempFolder folder;
  // None of these folders exists below the temporary one, so the logger has to make the parents as
  // well.
  const std::string logs = folder / "state/velto5/logs";
  CLogger logger(logs, [] { return 2; });
  logger.log(QStringLiteral("hello"));
  EXPECT_EQ(modeOf(logs), 0700u);
  EXPECT_EQ(modeOf(logs + "/Velto5UILog.log"), 0600u);
}

// The first lines of a run come from many threads at once: the preamble is
// written once and every line arrives whole. A race shows only now and then,
// so the start is played over in many rounds.
TEST(CLogger, LinesFromManyThreadsArriveWholeAfterOnePreamble) {
  constexpr int kRounds = 30;
  constexpr int kThreads = 8;
  constexpr int kLines = 20;
  for (int round = 0; round < kRounds; ++round) {
    TempFolder folder;
    // The first level look-up of each thread waits until all threads have made
    // theirs, so all of them enter their first line together.
    std::latch together(kThreads);
    std::atomic<int> lookups{0};
    CLogger logger(folder / "logs", [&] {
      // fetch_add returns the count before adding, so the first eight look-ups wait and later ones
      // pass straight through. Each thread blocks in its first look-up, which makes those eight
      // come from eight different threads. A look-up by the constructor would wait here forever,
      // as no thread has been started yet.
      if (lookups.fetch_add(1) < kThreads) together.arrive_and_wait();
      return 1;
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kLines; ++i) {
          // The run of 64 letters makes each line long, and the pattern below fails if another
          // thread's text cuts into it.
          logger.log(QStringLiteral("thread %1 line %2 ").arg(t).arg(i) + QString(64, u'x'));
        }
      });
    }
    for (auto& t : threads) t.join();

    const std::string text = readAll(folder / "logs/Velto5UILog.log");
    size_t preambles = 0;
    for (size_t at = text.find("UI Log"); at != std::string::npos; at = text.find("UI Log", at + 1)) ++preambles;
    ASSERT_EQ(preambles, 1u) << "round " << round;
    const QStringList entries = entriesOf(text);
    ASSERT_EQ(entries.size(), kThreads * kLines) << "round " << round;
    const QRegularExpression whole(QStringLiteral("^\\S+ \\S+   CLoggerTest\\.cpp:\\d+: thread \\d line \\d+ x{64}$"));
    for (const QString& e : entries) ASSERT_TRUE(whole.match(e).hasMatch()) << e.toStdString();
  }
}

// The assertion line names the function, file and line that asserted.
TEST(AppAssert, NamesItsCaller) {
  // Must come before the first AppAssert, since the shared logger takes its level from these
  // preferences and would otherwise depend on the surroundings.
  platform::setStandardPreferences(std::make_unique<platform::FakePreferences>(
      std::map<std::string, std::string>{{"debugLevel", "1"}}));
  // A condition that holds; the checks below look at the last entry, which has to come from the
  // failing call after it.
  velto::AppAssert(1);
  const int line = __LINE__ + 1;
  velto::AppAssert(0);
  const std::string path = CLogger::sharedInstance().GetLogPath();
  const QStringList entries = entriesOf(readAll(path));
  // Done before the first ASSERT, which would leave the test early and keep the fake preferences
  // in place for later tests.
  platform::setStandardPreferences(nullptr);

  ASSERT_FALSE(entries.isEmpty());
  const QString last = entries.last();
  EXPECT_TRUE(last.contains(QStringLiteral("   CLoggerTest.cpp:%1: ASSERT!! in Method :").arg(line))) << last.toStdString();
  EXPECT_TRUE(last.contains(QLatin1String("Method :TestBody, File :"))) << last.toStdString();
  EXPECT_TRUE(last.endsWith(QStringLiteral("CLoggerTest.cpp, Line:%1").arg(line))) << last.toStdString();
  // The position must be that of the code that asserted, not of the logger's own source. TestBody
  // above is the function into which GoogleTest puts the body of a test.
  EXPECT_FALSE(last.contains(QLatin1String("CLogger.cpp"))) << last.toStdString();
  EXPECT_EQ(modeOf(path), 0600u);
}

TEST(CRHandler, FillsProductVersionMachineAndUserName) {
  TempFolder folder;
  wrecklog::KVCrashController controller(folder / "preferences.ini");
  // No user is known at this point, so the user name is expected to be "Undefined" and not empty.
  velto::CRHandler::InitUserValues(controller);
  const wrecklog::UserInfo& info = controller.userInfo();
  EXPECT_TRUE(QString::fromStdString(info.at("kv_product")).endsWith(QLatin1String(" (Linux)")));
  EXPECT_EQ(info.at("kv_version"), velto::CRHandler::VeltoVersion().toStdString());
  EXPECT_FALSE(info.at("kv_version").empty());
  EXPECT_EQ(info.at("kv_user_name"), "Undefined");
  EXPECT_NE(info.at("extra_data").find("\nOsVersion:"), std::string::npos);

  // The file is read right after each call, so the change has to be written at once. A missing
  // name must replace "alice" by "Undefined", or the former user would remain in the file.
  velto::CRHandler::UpdateUserName(true, QStringLiteral("alice"), controller);
  EXPECT_NE(readAll(folder / "preferences.ini").find("kv_user_name=alice"), std::string::npos);
  velto::CRHandler::UpdateUserName(true, std::nullopt, controller);
  EXPECT_NE(readAll(folder / "preferences.ini").find("kv_user_name=Undefined"), std::string::npos);
}

}  // namespace
