// The program Velto5 as a user starts it: --version, a start that opens the UI
// log and fills the crash information, and a clean quit on SIGTERM.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/platform/TempFolder.h"

namespace {

using namespace std::chrono_literals;

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs velto5 with extra environment, its output in a file; stopped by pid.
class Program {
 public:
  Program(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
          const std::string& outputPath) {
    std::vector<std::string> argv = {VELTO5_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    mPid = ::fork();
    if (mPid == 0) {
      const int out = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(out, 1);
      ::dup2(out, 2);
      for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
      std::vector<char*> raw;
      for (auto& a : argv) raw.push_back(a.data());
      raw.push_back(nullptr);
      ::execv(raw[0], raw.data());
      ::_exit(127);
    }
  }
  ~Program() {
    if (mPid > 0) {
      ::kill(mPid, SIGKILL);
      ::waitpid(mPid, nullptr, 0);
    }
  }
  // The exit status, -1 when it has not ended in time.
  int wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(mPid, &status, WNOHANG) == mPid) {
        mPid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }
  void signal(int number) { ::kill(mPid, number); }

 private:
  pid_t mPid = -1;
};

TEST(Velto5, PrintsNameAndVersion) {
  TempFolder folder;
  Program program({"--version"}, {}, folder / "out");
  ASSERT_EQ(program.wait(30s), 0);
  EXPECT_EQ(readAll(folder / "out"), std::string("Velto5 ") + VELTO_VERSION + "\n");
}

// Settings found damaged at start: kept aside with its bytes, and the user
// told (the UI log has what the box says).
TEST(Velto5, DamagedSettingsAreKeptAndTold) {
  TempFolder folder;
  ::mkdir((folder / "config").c_str(), 0700);
  ::mkdir((folder / "config/velto5").c_str(), 0700);
  // Cut short mid-line; the logging level before the cut still reads.
  const std::string damaged = "[General]\ndebugLevel=1\nautoLogin=1\nlastLoginNa";
  std::ofstream(folder / "config/velto5/preferences.ini", std::ios::binary) << damaged;
  Program program({}, {{"XDG_CONFIG_HOME", folder / "config"}, {"XDG_STATE_HOME", folder / "state"},
                       {"XDG_RUNTIME_DIR", folder.path()}, {"QT_QPA_PLATFORM", "offscreen"}},
                  folder / "out");
  const std::string log = folder / "state/velto5/logs/Velto5UILog.log";
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (readAll(log).find("Damaged file ") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  const std::string text = readAll(log);
  const std::string line = "Damaged file " + (folder / "config/velto5/preferences.ini") + " (";
  const size_t at = text.find(line);
  ASSERT_NE(at, std::string::npos) << text << readAll(folder / "out");
  const size_t keptAt = text.find("kept as ", at);
  ASSERT_NE(keptAt, std::string::npos);
  const std::string kept = text.substr(keptAt + 8, text.find('\n', keptAt) - keptAt - 8);
  EXPECT_EQ(kept.rfind(folder / "config/velto5/preferences.ini.damaged-", 0), 0u) << kept;
  std::ifstream keptFile(kept, std::ios::binary);
  std::stringstream keptBytes;
  keptBytes << keptFile.rdbuf();
  EXPECT_EQ(keptBytes.str(), damaged);
  // What was read before the cut still holds, written back whole.
  const std::string rewritten = readAll(folder / "config/velto5/preferences.ini");
  EXPECT_NE(rewritten.find("\nautoLogin=1\n"), std::string::npos) << rewritten;
  EXPECT_EQ(rewritten.find("lastLoginNa"), std::string::npos) << rewritten;
  // The clean quit is the next test's; this one only ends the program.
  program.signal(SIGTERM);
  EXPECT_GE(program.wait(60s), 0);
}

TEST(Velto5, StartsWithItsLogAndCrashInformationAndQuitsCleanly) {
  TempFolder folder;
  ::mkdir((folder / "config").c_str(), 0700);
  ::mkdir((folder / "config/velto5").c_str(), 0700);
  {
    std::ofstream prefs(folder / "config/velto5/preferences.ini");
    prefs << "[General]\ndebugLevel=1\n";
  }
  Program program({}, {{"XDG_CONFIG_HOME", folder / "config"}, {"XDG_STATE_HOME", folder / "state"},
                       {"XDG_RUNTIME_DIR", folder.path()}, {"QT_QPA_PLATFORM", "offscreen"}},
                  folder / "out");
  const std::string log = folder / "state/velto5/logs/Velto5UILog.log";
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (readAll(log).find(" started\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_NE(readAll(log).find("main.cpp:"), std::string::npos) << readAll(folder / "out");
  const std::string prefs = readAll(folder / "config/velto5/preferences.ini");
  EXPECT_NE(prefs.find("kv_product=Velto5 (Linux)"), std::string::npos) << prefs;
  EXPECT_NE(prefs.find(std::string("kv_version=") + VELTO_VERSION), std::string::npos) << prefs;
  EXPECT_NE(prefs.find("kv_user_name=Undefined"), std::string::npos) << prefs;

  program.signal(SIGTERM);
  EXPECT_EQ(program.wait(60s), 0) << readAll(folder / "out");
  EXPECT_NE(readAll(log).find(": Velto5 quit\n"), std::string::npos) << readAll(log);
  // One signal, one request: the signal's byte is taken, not seen again and
  // again while the quit runs.
  size_t requests = 0;
  for (size_t at = 0; (at = readAll(log).find(": Quit requested\n", at)) != std::string::npos; ++at) ++requests;
  EXPECT_EQ(requests, 1u) << readAll(log);
  struct stat st {};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A second start hands its command to the running one through the control
// socket (mode 0600 in $XDG_RUNTIME_DIR) and ends with the answer.
TEST(Velto5, SecondStartHandsItsCommandToTheFirst) {
  TempFolder folder;
  ::mkdir((folder / "runtime").c_str(), 0700);
  const std::map<std::string, std::string> env = {
      {"XDG_CONFIG_HOME", folder / "config"}, {"XDG_STATE_HOME", folder / "state"},
      {"XDG_RUNTIME_DIR", folder / "runtime"}, {"QT_QPA_PLATFORM", "offscreen"}};
  Program first({}, env, folder / "first");
  const std::string socket = folder / "runtime/velto5-control";
  struct stat st {};
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (::stat(socket.c_str(), &st) != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(::stat(socket.c_str(), &st), 0) << readAll(folder / "first");
  EXPECT_TRUE(S_ISSOCK(st.st_mode));

  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string output;
  };
  const Case cases[] = {
      {"ping", {"--script", "PING"}, 0, "velto5: ok PONG\n"},
      {"a dial while logged out", {"--script", "DIAL 555"}, 1, "velto5: refused not logged in\n"},
      {"a call link while logged out", {"velto5://call?id=555"}, 1, "velto5: refused not logged in\n"},
      {"a malformed link", {"velto5:call?subject=x"}, 1, "velto5: refused a call link needs an id\n"},
      {"nothing: show the window", {}, 0, "velto5: ok\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Program second(c.args, env, folder / "second");
    EXPECT_EQ(second.wait(60s), c.status);
    EXPECT_EQ(readAll(folder / "second"), c.output);
  }
  // Read once the first start has answered: the file appears at bind, owner-only,
  // and takes its 0600 as listening completes, which a loaded machine can catch
  // in between.
  ASSERT_EQ(::stat(socket.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  first.signal(SIGTERM);
  EXPECT_EQ(first.wait(60s), 0) << readAll(folder / "first");
}

}  // namespace
