#include "app/desktop/ScreenSaverIdle.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>

#include "tests/app/core/EventLoopWait.h"

namespace velto {
namespace {

// The test's display and xdotool, which moves the pointer through the XTEST
// extension: input the X server counts.
class ScreenSaverIdleInput : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no X display";
    xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    if (xdotool.isEmpty()) GTEST_SKIP() << "xdotool is not installed";
  }
  void move() {
    QProcess p;
    p.start(xdotool, {QStringLiteral("mousemove_relative"), QStringLiteral("--"), QStringLiteral("3"), QStringLiteral("2")});
    ASSERT_TRUE(p.waitForFinished(10000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  }
  // Input, then idle for two seconds at least (bounded: the display is the test's own).
  std::optional<qint64> idleForTwoSeconds(ScreenSaverIdle& idle) {
    move();
    if (HasFatalFailure()) return std::nullopt;
    QElapsedTimer waited;
    waited.start();
    std::optional<qint64> seconds = idle.idleSeconds();
    while ((!seconds || *seconds < 2) && waited.elapsed() < 20000) {
      QThread::msleep(100);
      seconds = idle.idleSeconds();
    }
    return seconds;
  }
  QString xdotool;
};

// The idle time grows while nothing happens and drops when input comes.
TEST_F(ScreenSaverIdleInput, GrowsWithoutInputAndInputResetsIt) {
  ScreenSaverIdle idle;
  ASSERT_TRUE(idle.available()) << "the X server has no MIT-SCREEN-SAVER extension";
  const std::optional<qint64> seconds = idleForTwoSeconds(idle);
  ASSERT_TRUE(seconds.has_value());
  ASSERT_GE(*seconds, 2);
  ASSERT_NO_FATAL_FAILURE(move());
  const std::optional<qint64> after = idle.idleSeconds();
  ASSERT_TRUE(after.has_value());
  EXPECT_LT(*after, *seconds);
}

// The return from idle as an event (the SYNC extension's IDLETIME alarm):
// nothing while the idle time stays above the watched limit, told once input
// brings it below.
TEST_F(ScreenSaverIdleInput, InputBelowTheWatchedIdleTimeIsTold) {
  ScreenSaverIdle idle;
  ASSERT_TRUE(idle.available());
  int told = 0;
  idle.onIdleFellBelow = [&told] { ++told; };
  ASSERT_GE(idleForTwoSeconds(idle).value_or(0), 2);
  ASSERT_TRUE(idle.watchIdleBelow(2)) << "the X server has no IDLETIME counter";
  // A reply after the alarm was set comes after any event the alarm made at once.
  ASSERT_GE(idle.idleSeconds().value_or(0), 2);
  QCoreApplication::processEvents();
  EXPECT_EQ(told, 0) << "told while still idle";
  ASSERT_NO_FATAL_FAILURE(move());
  EXPECT_TRUE(velto::test::processEventsUntil([&told] { return told > 0; }, std::chrono::seconds(20)))
      << "the input was never told";
  EXPECT_EQ(told, 1);
}

TEST(ScreenSaverIdle, NoDisplayAnswersNothing) {
  const char* display = std::getenv("DISPLAY");
  const std::string saved = display ? display : "";
  ::unsetenv("DISPLAY");
  {
    ScreenSaverIdle idle;
    EXPECT_FALSE(idle.available());
    EXPECT_FALSE(idle.idleSeconds().has_value());
  }
  if (display) ::setenv("DISPLAY", saved.c_str(), 1);
}

}  // namespace
}  // namespace velto
