// The crash path end to end: a host program that links Wrecklog crashes in
// each way; the crash log, the started sender and the exit status are checked.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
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
  bool reachesMain;          // the stack is short enough to show main
};

const CrashCase kCrashCases[] = {
    {"segv", "SIGSEGV", "Segmentation fault at 0x0", "crashByNullDereference()", true},
    {"exception", "std::runtime_error", "the host gave up on purpose", "crashByUncaughtException()", true},
    {"throw-int", "int", "", "crashByThrowingAnInteger()", true},
    {"terminate", "std::terminate", "terminate called without an active exception", "crashByTerminate()", true},
    {"abort", "SIGABRT", "Aborted", "crashByAbort()", true},
    {"divide", "SIGFPE", "Integer division by zero at 0x", "crashByDivisionByZero(int)", true},
    // The handler runs on its own stack when the thread's stack is used up.
    {"overflow", "SIGSEGV", "Segmentation fault at 0x", "crashByStackOverflow(int)", false},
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
    EXPECT_TRUE(crashtest::reapChildren(60s).empty());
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
      char number[32];
      std::snprintf(number, sizeof number, "%6zu\t", i - 2);
      EXPECT_EQ(l[i].rfind(number, 0), 0u) << l[i];
      EXPECT_EQ(l[i].find("libWrecklog"), std::string::npos) << l[i];
      if (l[i].find(std::string(c.hostFunction) + " (in wrecklog_crash_host) (CrashHost.cpp:") != std::string::npos) {
        sawFunction = true;
      }
      if (l[i].find("main (in wrecklog_crash_host) (CrashHost.cpp:") != std::string::npos) sawMain = true;
    }
    EXPECT_TRUE(sawFunction) << *log;
    EXPECT_EQ(sawMain, c.reachesMain) << *log;
    // Exceptions show the throwing function first, not the runtime's throw machinery.
    if (std::string(c.mode) != "abort") {
      EXPECT_NE(l[3].find(c.hostFunction), std::string::npos) << *log;
    }

    const auto mark = crashtest::waitForFile(markPath(), 10s);
    ASSERT_TRUE(mark) << "the sender was not started";
    EXPECT_EQ(*mark, "argc=1 signals=normal\n");
    EXPECT_TRUE(crashtest::reapChildren(60s).empty());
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

// A SIGSEGV another process sent carries that process's id, not a fault
// address: the log names the sender, with and without the helper.
TEST_F(WrecklogCrash, ASignalSentByAnotherProcessNamesTheSender) {
  for (const char* mode : {"segv-by-kill", "segv-by-queue", "segv-by-kill-without-helper"}) {
    SCOPED_TRACE(mode);
    std::remove(crashLog().c_str());
    const crashtest::Outcome outcome = runHost({mode, WRECKLOG_FAKE_SENDER});
    ASSERT_TRUE(outcome.finished);
    EXPECT_TRUE(outcome.exited) << "ended by signal " << outcome.status;
    EXPECT_EQ(outcome.status, 1);
    const std::string output = crashtest::readFile(outputPath()).value_or("");
    const size_t at = output.find("sender ");
    ASSERT_NE(at, std::string::npos) << output;
    const std::string sender = output.substr(at + 7, output.find('\n', at) - at - 7);
    const auto log = crashtest::readFile(crashLog());
    ASSERT_TRUE(log) << output;
    const std::vector<std::string> l = lines(*log);
    ASSERT_GE(l.size(), 3u) << *log;
    EXPECT_EQ(l[0], "An exception of type SIGSEGV occured.");
    EXPECT_EQ(l[1], "Segmentation fault sent by process " + sender);
    EXPECT_TRUE(crashtest::waitForFile(markPath(), 10s)) << "the sender was not started";
    EXPECT_TRUE(crashtest::reapChildren(60s).empty());
  }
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
    EXPECT_TRUE(crashtest::reapChildren(60s).empty());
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

long long realtimeNs() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// From the fault (the host's own clock reading just before it) to the crash log
// moved into place (seen by inotify), for a host of more than 10 MB; the
// median of ten crashes is printed.
TEST_F(WrecklogCrash, FaultToCrashLogTime) {
  struct stat st {};
  ASSERT_EQ(::stat(WRECKLOG_CRASH_HOST_BIG, &st), 0);
  EXPECT_GE(st.st_size, 10 * 1000 * 1000) << "the timing needs a host of 10 MB or more";
  const std::string folder = mFolder / "state/velto5/crash";
  ASSERT_TRUE(platform::ensureFolder(folder));
  const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, folder.c_str(), IN_MOVED_TO), 0);

  const std::string logName = "wrecklog_crash_host_big.crash.log";
  std::vector<double> milliseconds;
  for (int run = 0; run < 10; ++run) {
    const pid_t pid = crashtest::spawn({WRECKLOG_CRASH_HOST_BIG, "segv", WRECKLOG_FAKE_SENDER},
                                       crashtest::environmentWith(hostEnvironment()), outputPath());
    ASSERT_GT(pid, 0);
    // Stamp the moment the log is moved into place, while the host runs.
    long long writtenNs = 0;
    int status = 0;
    bool ended = false;
    const auto end = std::chrono::steady_clock::now() + kRunDeadline;
    while (!ended && std::chrono::steady_clock::now() < end) {
      pollfd p{watch, POLLIN, 0};
      if (::poll(&p, 1, 2) == 1) {
        const long long now = realtimeNs();
        alignas(inotify_event) char buffer[4096];
        const ssize_t n = ::read(watch, buffer, sizeof buffer);
        for (ssize_t i = 0; i < n;) {
          const auto* event = reinterpret_cast<const inotify_event*>(buffer + i);
          if (event->len && logName == event->name && writtenNs == 0) writtenNs = now;
          i += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
      }
      ended = ::waitpid(pid, &status, WNOHANG) == pid;
    }
    if (!ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    ASSERT_TRUE(ended);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    ASSERT_NE(writtenNs, 0) << "no crash log was moved into place";
    const auto output = crashtest::readFile(outputPath()).value_or("");
    const size_t at = output.find("fault-at ");
    ASSERT_NE(at, std::string::npos) << output;
    const long long faultNs = std::atoll(output.c_str() + at + 9);
    milliseconds.push_back(static_cast<double>(writtenNs - faultNs) / 1e6);
    if (run == 0) {
      // Code without line information gets none (not a neighbour's line).
      const std::string log = crashtest::readFile(folder + "/" + logName).value_or("");
      const size_t start = log.find("_start (in wrecklog_crash_host_big)");
      ASSERT_NE(start, std::string::npos) << log;
      EXPECT_EQ(log.substr(start, log.find('\n', start) - start).find(':'), std::string::npos) << log;
    }
    EXPECT_TRUE(crashtest::reapChildren(60s).empty());
  }
  ::close(watch);
  std::sort(milliseconds.begin(), milliseconds.end());
  const double median = (milliseconds[4] + milliseconds[5]) / 2;
  std::printf("fault to crash log, host of %lld bytes: median %.1f ms, range %.1f..%.1f ms\n",
              static_cast<long long>(st.st_size), median, milliseconds.front(), milliseconds.back());
  // A loose bound (the figure itself is the measurement, and the test build
  // under a loaded machine is slow): it catches a path that waits out the
  // helper's 10 s.
  EXPECT_LT(median, 8000.0);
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
  crashtest::reapChildren(60s);
}
#endif

}  // namespace
