// The crash path end to end: a host program that links Wrecklog crashes in
// each way; the crash log, the started sender and the exit status are checked.
#include <gtest/gtest.h>

#include <sstream>

#include "platform/Folders.h"
#include "tests/crash/ChildProcesses.h"
#include "tests/platform/TempFolder.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kRunDeadline = 30s;

struct CrashCase {
  const char* mode;
  const char* name;          // the first header line's exception name
  const char* reasonStart;   // how the second header line begins
  const char* hostFunction;  // the host's own function the first frames must name
};

const CrashCase kCrashCases[] = {
    {"segv", "SIGSEGV", "Segmentation fault at 0x0", "crashByNullDereference()"},
    {"exception", "std::runtime_error", "the host gave up on purpose", "crashByUncaughtException()"},
    {"abort", "SIGABRT", "Aborted", "crashByAbort()"},
    {"divide", "SIGFPE", "Integer division by zero at 0x", "crashByDivisionByZero(int)"},
};

bool writeFile(const std::string& path, const std::string& text) {
  const size_t slash = path.rfind('/');
  if (!platform::ensureFolder(path.substr(0, slash))) return false;
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out);
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class WrecklogCrash : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { crashtest::becomeSubreaper(); }

  std::map<std::string, std::string> hostEnvironment() const {
    return {{"XDG_STATE_HOME", mFolder / "state"},
            {"XDG_CONFIG_HOME", mFolder / "config"},
            {"XDG_DATA_HOME", mFolder / "data"},
            {"WRECKLOG_TEST_SENDER_MARK", markPath()}};
  }
  std::string crashLog() const { return mFolder / "state/velto5/crash/wrecklog_crash_host.crash.log"; }
  std::string markPath() const { return mFolder / "sender-started"; }
  std::string outputPath() const { return mFolder / "host-output"; }

  crashtest::Outcome runHost(const std::vector<std::string>& args, const std::string& host = WRECKLOG_CRASH_HOST) {
    std::vector<std::string> argv{host};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t pid = crashtest::spawn(argv, crashtest::environmentWith(hostEnvironment()), outputPath());
    EXPECT_GT(pid, 0);
    if (pid <= 0) return {};
    return crashtest::waitFor(pid, kRunDeadline);
  }

  void TearDown() override {
    // The helper ends with its host and the sender ends by itself: nothing may linger.
    EXPECT_TRUE(crashtest::reapChildren(10s).empty());
  }

  TempFolder mFolder;
};

TEST_F(WrecklogCrash, EachWayOfCrashingWritesASymbolisedLogStartsTheSenderAndExitsWithOne) {
  for (const CrashCase& c : kCrashCases) {
    SCOPED_TRACE(c.mode);
    std::remove(crashLog().c_str());
    std::remove(markPath().c_str());
    const crashtest::Outcome outcome = runHost({c.mode, WRECKLOG_FAKE_SENDER});
    ASSERT_TRUE(outcome.finished);
    EXPECT_TRUE(outcome.exited) << "ended by signal " << outcome.status;
    EXPECT_EQ(outcome.status, 1);

    const auto log = crashtest::readFile(crashLog());
    ASSERT_TRUE(log) << crashtest::readFile(outputPath()).value_or("");
    const std::vector<std::string> l = lines(*log);
    ASSERT_GE(l.size(), 4u) << *log;
    EXPECT_EQ(l[0], std::string("An exception of type ") + c.name + " occured.");
    EXPECT_EQ(l[1].rfind(c.reasonStart, 0), 0u) << l[1];
    EXPECT_EQ(l[2], "Stack trace:");
    // Numbered from 1 with nothing of the crash path itself; the host's own
    // function and main are named with their source lines.
    bool sawFunction = false;
    bool sawMain = false;
    for (size_t i = 3; i < l.size(); ++i) {
      char number[16];
      std::snprintf(number, sizeof number, "%6zu\t", i - 2);
      EXPECT_EQ(l[i].rfind(number, 0), 0u) << l[i];
      EXPECT_EQ(l[i].find("libWrecklog"), std::string::npos) << l[i];
      if (l[i].find(std::string(c.hostFunction) + " (in wrecklog_crash_host) (CrashHost.cpp:") != std::string::npos) {
        sawFunction = true;
      }
      if (l[i].find("main (in wrecklog_crash_host) (CrashHost.cpp:") != std::string::npos) sawMain = true;
    }
    EXPECT_TRUE(sawFunction) << *log;
    EXPECT_TRUE(sawMain) << *log;
    // Exceptions show the throwing function first, not the runtime's throw machinery.
    if (std::string(c.mode) == "exception" || std::string(c.mode) == "segv" || std::string(c.mode) == "divide") {
      EXPECT_NE(l[3].find(c.hostFunction), std::string::npos) << *log;
    }

    const auto mark = crashtest::waitForFile(markPath(), 10s);
    ASSERT_TRUE(mark) << "the sender was not started";
    EXPECT_EQ(*mark, "argc=1 signals=normal\n");
    EXPECT_TRUE(crashtest::reapChildren(10s).empty());
  }
}

TEST_F(WrecklogCrash, TheLogReplacesAnEarlierOneWhole) {
  ASSERT_TRUE(writeFile(crashLog(), std::string(100000, 'x')));
  const crashtest::Outcome outcome = runHost({"segv", WRECKLOG_FAKE_SENDER});
  ASSERT_TRUE(outcome.finished);
  const auto log = crashtest::readFile(crashLog());
  ASSERT_TRUE(log);
  EXPECT_EQ(log->find('x' + std::string(20, 'x')), std::string::npos);
  EXPECT_EQ(log->rfind("An exception of type SIGSEGV occured.\n", 0), 0u);
}

// Without its helper the crash path still writes the log, with bare addresses.
TEST_F(WrecklogCrash, WithoutTheHelperTheLogHasBareAddresses) {
  const crashtest::Outcome outcome = runHost({"segv-without-helper", WRECKLOG_FAKE_SENDER});
  ASSERT_TRUE(outcome.finished);
  EXPECT_TRUE(outcome.exited) << "ended by signal " << outcome.status;
  EXPECT_EQ(outcome.status, 1);
  const auto log = crashtest::readFile(crashLog());
  ASSERT_TRUE(log);
  const std::vector<std::string> l = lines(*log);
  ASSERT_GE(l.size(), 4u) << *log;
  EXPECT_EQ(l[0], "An exception of type SIGSEGV occured.");
  EXPECT_EQ(l[1], "Segmentation fault at 0x0");
  EXPECT_EQ(l[2], "Stack trace:");
  EXPECT_EQ(l[3].rfind("     1\t0x", 0), 0u) << l[3];
  EXPECT_TRUE(crashtest::waitForFile(markPath(), 10s)) << "the sender was not started";
}

// The separate signal hooks: whatever the signal, the sender starts and the
// process exits with 0 without a log; an earlier log goes to the trash.
TEST_F(WrecklogCrash, SignalHooksStartTheSenderAndExitWithZeroWhateverTheSignal) {
  for (const char* signal : {"SIGSEGV", "SIGILL", "SIGFPE", "SIGBUS", "SIGTRAP", "SIGSYS", "SIGXCPU", "SIGXFSZ",
                             "SIGINT", "SIGTERM"}) {
    SCOPED_TRACE(signal);
    std::remove(markPath().c_str());
    ASSERT_TRUE(writeFile(crashLog(), "an earlier crash\n"));
    const crashtest::Outcome outcome = runHost({std::string("hooks-") + signal, WRECKLOG_FAKE_SENDER});
    ASSERT_TRUE(outcome.finished);
    EXPECT_TRUE(outcome.exited) << "ended by signal " << outcome.status;
    EXPECT_EQ(outcome.status, 0);
    EXPECT_FALSE(crashtest::readFile(crashLog())) << "no log is written and the earlier one is gone";
    const auto mark = crashtest::waitForFile(markPath(), 10s);
    ASSERT_TRUE(mark) << "the sender was not started";
    EXPECT_EQ(*mark, "argc=1 signals=normal\n");
    EXPECT_TRUE(crashtest::reapChildren(10s).empty());
  }
  // Every earlier log went to the trash, each with its trash information.
  const auto first = crashtest::readFile(mFolder / "data/Trash/files/wrecklog_crash_host.crash.log");
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, "an earlier crash\n");
  const auto info = crashtest::readFile(mFolder / "data/Trash/info/wrecklog_crash_host.crash.log.trashinfo");
  ASSERT_TRUE(info);
  EXPECT_NE(info->find("[Trash Info]\nPath=" + crashLog() + "\nDeletionDate="), std::string::npos) << *info;
  EXPECT_TRUE(crashtest::readFile(mFolder / "data/Trash/files/wrecklog_crash_host.crash.log.10"));
}

TEST_F(WrecklogCrash, SignalHooksIgnoreAbort) {
  const crashtest::Outcome outcome = runHost({"hooks-ignored-abort", WRECKLOG_FAKE_SENDER});
  ASSERT_TRUE(outcome.finished);
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.status, 5);
  EXPECT_FALSE(crashtest::readFile(markPath()));
}

#ifdef WRECKLOG_REAL_SENDER
// Without a sender named, the host starts Wrecksend from beside itself.
TEST_F(WrecklogCrash, TheHostStartsWrecksendFromBesideItself) {
  const crashtest::Outcome outcome = runHost({"segv"});
  ASSERT_TRUE(outcome.finished);
  EXPECT_EQ(outcome.status, 1);
  bool started = false;
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (!started && std::chrono::steady_clock::now() < end) {
    for (const auto& [pid, name] : crashtest::children()) {
      if (name == "Wrecksend") {
        started = true;
        ::kill(pid, SIGKILL);
      }
    }
    if (!started) std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(started);
  crashtest::reapChildren(10s);
}
#endif

}  // namespace
