// What Wrecksend reads and starts on disk: the crash log's end, and the host
// started again by the bytes of its path.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "crash/wrecksend/CrashedApp.h"
#include "platform/Folders.h"
#include "tests/crash/BytesRead.h"
#include "tests/platform/TempFolder.h"

namespace {

using namespace std::chrono_literals;

// Drives the crash log reader and the program starter against real files in a temporary folder.
// The fixture creates the crash folder and points XDG_STATE_HOME at it, so a log written through
// logPath is the one readCrashLog finds by host name. Expected texts are built with the same "left
// out" line the reader puts above a shortened log. The start test uses a shell script that leaves
// a marker file, and polls for that marker because the script runs on its own.
std::string note(unsigned long long leftOut) {
  return "(the first " + std::to_string(leftOut) + " bytes of this crash log are left out)\n";
}

class CrashLog : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(platform::ensureFolder(mFolder / "state/velto5/crash")); }
  std::string logPath(const std::string& name) const { return mFolder / ("state/velto5/crash/" + name + ".crash.log"); }

  TempFolder mFolder;
  // Declared after mFolder because members are built in declaration order and this one needs the
  // folder's path.
  ScopedEnv mState{"XDG_STATE_HOME", (mFolder / "state").c_str()};
};

struct TailCase {
  const char* label;
  std::string log;
  size_t limit;
  std::string shown;
};

TEST_F(CrashLog, ALogLargerThanTheLimitKeepsItsEndUnderALineSayingHowMuchWasLeftOut) {
  const std::string lines = "aaaa\nbbbb\ncccc\ndddd\neeee\n";
  const std::string longLine = std::string(9000, 'x') + "\nend\n";
  // The five lines are 25 bytes. A limit of 10 cuts at byte 15, where "dddd" starts; a limit of 12
  // cuts at 13, inside "cccc", and moves on to 15. The long line makes 9005 bytes, so 8000 cuts at
  // 1005; the next line start, at 9001, is too far on and the cut stays.
  const TailCase cases[] = {
      {"smaller than the limit", "one\ntwo\n", 16, "one\ntwo\n"},
      {"exactly the limit", "0123456789abcde\n", 16, "0123456789abcde\n"},
      {"cut where a line starts", lines, 10, note(15) + "dddd\neeee\n"},
      {"cut inside a line: from the next line", lines, 12, note(15) + "dddd\neeee\n"},
      {"no line end at all: cut where the limit falls", std::string(40, 'x'), 10, note(30) + std::string(10, 'x')},
      {"no line starts near the cut", longLine, 8000, note(1005) + std::string(7995, 'x') + "\nend\n"},
  };
  for (const TailCase& c : cases) {
    SCOPED_TRACE(c.label);
    // The temporary stream is closed at the end of this statement, so the whole log is on disk
    // before it is read.
    std::ofstream(logPath("host"), std::ios::binary | std::ios::trunc) << c.log;
    EXPECT_EQ(wrecksend::readCrashLog("host", c.limit), c.shown);
  }
  EXPECT_EQ(wrecksend::readCrashLog(""), std::nullopt);
  EXPECT_EQ(wrecksend::readCrashLog("missing"), std::nullopt);
}

// A log of many megabytes (here a sparse file) costs only its end to read.
TEST_F(CrashLog, OnlyTheEndOfAHugeLogIsReadFromDisk) {
  constexpr off_t kSize = 64 * 1024 * 1024;
  const std::string tail = "\n     1\tcrash() (in host) (Main.cpp:3)\n";
  {
    const int fd = ::open(logPath("host").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // Writing at an offset past the end leaves a hole that reads as zero bytes. The tail holds the
    // file's only line ends, so the cut stays exactly at the limit.
    ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), kSize - static_cast<off_t>(tail.size())),
              static_cast<ssize_t>(tail.size()));
    ::close(fd);
  }
  const unsigned long long before = crashtest::bytesRead();
  const auto shown = wrecksend::readCrashLog("host");
  const unsigned long long read = crashtest::bytesRead() - before;
  ASSERT_TRUE(shown);
  EXPECT_LE(read, 2 * wrecksend::kCrashLogLimit);
  EXPECT_EQ(shown->rfind(note(kSize - wrecksend::kCrashLogLimit), 0), 0u);
  EXPECT_EQ(shown->size(), note(kSize - wrecksend::kCrashLogLimit).size() + wrecksend::kCrashLogLimit);
  EXPECT_EQ(shown->substr(shown->size() - tail.size()), tail);
}

bool waitForFile(const std::string& path) {
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (::access(path.c_str(), F_OK) != 0) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The host is started again by the bytes of its path, also when they are not
// UTF-8; a program that cannot be started is reported.
TEST(StartDetached, StartsTheProgramByTheBytesOfItsPathAndReportsAFailedStart) {
  TempFolder folder;
  const std::string host = folder / "host\xff\xfe";
  // $0 carries the path the script was started by, so the marker gets the expected name only if
  // the bytes 0xff 0xfe arrived unchanged.
  std::ofstream(host) << "#!/bin/sh\n: > \"$0.reopened\"\n";
  ASSERT_EQ(::chmod(host.c_str(), 0755), 0);
  EXPECT_TRUE(wrecksend::startDetached(host));
  EXPECT_TRUE(waitForFile(host + ".reopened"));
  EXPECT_FALSE(wrecksend::startDetached(folder / "missing"));
}

}  // namespace
