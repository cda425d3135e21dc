// Runs the logging macros against a file in a temporary folder and reads the file back to see what
// was written. VELTO_SUBSYSTEM supplies the TEST field expected in the formatted line. The logger
// is process-wide state: each test points it at mPath through Log::initialize, and TearDown
// switches it off before the folder member is destroyed.
#define VELTO_SUBSYSTEM "TEST"
#include "base/Log.h"
#include "tests/platform/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class LogTest : public testing::Test {
 protected:
  void SetUp() override {
    mPath = mFolder / "velto-log-test.log";
  }
  void TearDown() override { base::Log::initialize(base::Log::Type::None, 0, ""); }
  TempFolder mFolder;
  std::string mPath;
};

TEST_F(LogTest, FiltersByLevelAndFormatsLine) {
  struct Case {
    int level;
    bool err, warning, info, debug;
  };
  // Each row after the first opens one more kind than the row above: errors at 3, warnings at 4,
  // info at 6, debug at 7.
  const Case cases[] = {
      {0, false, false, false, false},
      {3, true, false, false, false},
      {4, true, true, false, false},
      {6, true, true, true, false},
      {7, true, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    // Initialising appends to an existing file, so without this a row would also find the lines of
    // earlier rows.
    std::remove(mPath.c_str());
    base::Log::initialize(base::Log::Type::File, c.level, "KORVAPI", mPath);
    ErrLog(<< "err line");
    WarningLog(<< "warning line");
    InfoLog(<< "info line");
    DebugLog(<< "debug line");
    // The logger isn't shut down first, so each line must have reached the file by the time its
    // macro returns.
    const std::string text = readFile(mPath);
    EXPECT_EQ(text.find("err line") != std::string::npos, c.err);
    EXPECT_EQ(text.find("warning line") != std::string::npos, c.warning);
    EXPECT_EQ(text.find("info line") != std::string::npos, c.info);
    EXPECT_EQ(text.find("debug line") != std::string::npos, c.debug);
  }
  const std::string text = readFile(mPath);
  EXPECT_NE(text.find("| KORVAPI | DEBUG | TEST |"), std::string::npos) << text;
  EXPECT_NE(text.find("tests/base/LogTest.cpp:"), std::string::npos) << "source path not project-relative: " << text;
}

TEST_F(LogTest, DisabledLevelDoesNotFormat) {
  base::Log::initialize(base::Log::Type::File, 3, "KORVAPI", mPath);
  int evaluated = 0;
  auto expensive = [&] {
    ++evaluated;
    return "x";
  };
  // The macro must skip its whole stream expression when the level is off, so the lambda isn't
  // called: debug needs 7, the level is 3.
  DebugLog(<< expensive());
  EXPECT_EQ(evaluated, 0);
  ErrLog(<< expensive());
  EXPECT_EQ(evaluated, 1);
}

TEST_F(LogTest, FileIsPrivateAndAppendedAcrossInitialisations) {
  base::Log::initialize(base::Log::Type::File, 7, "KORVAPI", mPath);
  DebugLog(<< "first");
  base::Log::initialize(base::Log::Type::File, 7, "KORVAPI", mPath);
  DebugLog(<< "second");
  const std::string text = readFile(mPath);
  EXPECT_NE(text.find("first"), std::string::npos);
  EXPECT_NE(text.find("second"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(mPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LogTest, ConcurrentWritersKeepLinesWhole) {
  base::Log::initialize(base::Log::Type::File, 7, "KORVAPI", mPath);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 100; ++i) DebugLog(<< "writer " << t << " line " << i << " end");
    });
  for (auto& th : threads) th.join();
  std::istringstream lines(readFile(mPath));
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    // A line cut by another thread would lose its ending; one under four characters makes substr
    // throw, which also fails the test.
    EXPECT_EQ(line.substr(line.size() - 4), " end") << line;
  }
  EXPECT_EQ(count, 400);
}

}  // namespace
