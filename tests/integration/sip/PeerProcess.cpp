/*
 * Runs a program as a child process and follows it by pid until its exit status is collected.
 * Starting forks and records the pid; the waits then poll, either /proc for an open port or
 * waitpid for the end. Whichever call reaps the child sets mPid back to -1, so that a later stop
 * cannot signal a pid the system has given to another process.
 */
#include "tests/integration/sip/PeerProcess.h"
#include "testbed/facadepeer/PortRun.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace testpeer {

using Clock = std::chrono::steady_clock;

std::string findProgram(const std::string& name) {
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  // The sbin folders come last, so a program found through PATH itself wins.
  path += ":/usr/sbin:/sbin:/usr/local/sbin";
  std::stringstream ss(path);
  std::string dir;
  while (std::getline(ss, dir, ':')) {
    std::string full = dir + "/" + name;
    if (!dir.empty() && ::access(full.c_str(), X_OK) == 0) return full;
  }
  return {};
}

// True means only that the fork worked: a failed chdir or exec shows up later as exit status 127.
bool PeerProcess::start(const std::vector<std::string>& argv, const std::string& logPath, const std::string& workDir) {
  std::string program = findProgram(argv.at(0));
  if (program.empty()) return false;
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Close-on-exec does not carry over to the dup2 copies, so the program keeps the log only as its
  // stdout and stderr.
  int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  pid_t pid = ::fork();
  if (pid < 0) {
    if (log >= 0) ::close(log);
    return false;
  }
  if (pid == 0) {
    int devnull = ::open("/dev/null", O_RDONLY);
    ::dup2(devnull, 0);
    if (log >= 0) {
      ::dup2(log, 1);
      ::dup2(log, 2);
    }
    // _exit leaves out the exit handlers and stdio buffers the child copied from the test process.
    if (!workDir.empty() && ::chdir(workDir.c_str()) != 0) ::_exit(127);
    ::execv(program.c_str(), args.data());
    ::_exit(127);
  }
  if (log >= 0) ::close(log);
  mPid = pid;
  return true;
}

namespace {
// Looks for the port as hex at the end of the local address, such as ":13C4" for 5060. TCP also
// needs state 0A (listening); UDP has no such state, so a bound socket is enough.
bool listening(int port, bool tcp) {
  std::ifstream in(tcp ? "/proc/net/tcp" : "/proc/net/udp");
  char want[16];
  std::snprintf(want, sizeof want, ":%04X", port);
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (local.size() >= 5 && local.compare(local.size() - 5, 5, want) == 0 && (!tcp || state == "0A")) {
      return true;
    }
  }
  return false;
}
}  // namespace

bool PeerProcess::waitForPort(int port, bool tcp, int timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Clock::now() < deadline) {
    if (listening(port, tcp)) return true;
    int status;
    // A child that ended early is reaped here and its status dropped, so a waitExit after this
    // gives nullopt.
    if (mPid > 0 && ::waitpid(mPid, &status, WNOHANG) == mPid) {
      mPid = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::optional<int> PeerProcess::waitExit(int timeoutMs) {
  if (mPid <= 0) return std::nullopt;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Clock::now() < deadline) {
    int status;
    if (::waitpid(mPid, &status, WNOHANG) == mPid) {
      mPid = -1;
      // A death by signal is reported as the shell does it: SIGTERM (15) gives 143.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

void PeerProcess::stop() {
  if (mPid <= 0) return;
  ::kill(mPid, SIGTERM);
  // Tests whether a status came, not its value, so an exit with 0 counts as ended.
  if (!waitExit(3000)) {
    ::kill(mPid, SIGKILL);
    int status;
    ::waitpid(mPid, &status, 0);
    mPid = -1;
  }
}

int freePort() { return testbed::freePortWithNeighbour(); }

int freePortRun(int count) { return testbed::freePortRun(count); }

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string sourceDir() {
  const char* d = std::getenv("VELTO_SOURCE_DIR");
  return d ? d : ".";
}

TempDir::TempDir() {
  // mkdtemp fills in the X's in place and returns a pointer into tmpl, hence the copy into path.
  std::string tmpl = (std::filesystem::temp_directory_path() / "velto-peers-XXXXXX").string();
  const char* made = ::mkdtemp(tmpl.data());
  path = made ? made : "";
}

TempDir::~TempDir() {
  if (!path.empty()) {
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
}

}  // namespace testpeer
