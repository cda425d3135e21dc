/*
 * Runs a child process and, when it is piped, talks to it in lines. start() forks and execs,
 * command() writes a line and reads until the matching answer, and finish() or stop() ends the
 * child and reaps it. All output passes through readLine(), which cuts mBuffer into lines and
 * records them in mLines. A value of -1 in mPid, mIn or mOut means there is no child or no open
 * pipe end, and the methods test for that before using them.
 */
#include "testbed/facadepeer/PeerChild.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "testbed/facadepeer/PortRun.h"

namespace testbed {

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, since poll() would take a negative timeout as no limit at all.
int msLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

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
    if (local.size() >= 5 && local.compare(local.size() - 5, 5, want) == 0 && (!tcp || state == "0A")) return true;
  }
  return false;
}

}  // namespace

std::string findProgram(const std::string& name) {
  // A name with a slash is taken as a path and not searched for.
  if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0 ? name : std::string();
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  path += ":/usr/sbin:/sbin:/usr/local/sbin";
  std::stringstream folders(path);
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    const std::string full = folder + "/" + name;
    if (!folder.empty() && ::access(full.c_str(), X_OK) == 0) return full;
  }
  return {};
}

int freePort() { return freePortWithNeighbour(); }

bool PeerChild::start(const std::vector<std::string>& argv, const std::string& logPath, bool piped,
                      const std::vector<std::string>& environment) {
  const std::string program = findProgram(argv.at(0));
  if (program.empty()) return false;
  int in[2] = {-1, -1}, out[2] = {-1, -1};
  // Close-on-exec keeps the parent's pipe ends out of this child and later ones; a stray copy of a
  // write end would hide the end of input from its reader. The dup2() copies on 0 and 1 do not
  // inherit the flag.
  if (piped && ::pipe2(in, O_CLOEXEC) != 0) return false;
  if (piped && ::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return false;
  }
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (piped) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
    } else {
      const int devnull = ::open("/dev/null", O_RDONLY);
      ::dup2(devnull, 0);
      if (log >= 0) ::dup2(log, 1);
    }
    if (log >= 0) ::dup2(log, 2);
    // putenv() keeps the pointer, which is fine here: the strings live in the child's copy of
    // memory until execv() replaces it.
    for (const auto& setting : environment) ::putenv(const_cast<char*>(setting.c_str()));
    ::execv(program.c_str(), args.data());
    ::_exit(127);
  }
  // The parent must drop its copy of the child's output end, or reading would never reach end of
  // file after the child exits.
  if (piped) {
    ::close(in[0]);
    ::close(out[1]);
  }
  if (log >= 0) ::close(log);
  if (pid < 0) {
    if (piped) {
      ::close(in[1]);
      ::close(out[0]);
    }
    return false;
  }
  ::signal(SIGPIPE, SIG_IGN);
  // With SIGPIPE ignored for the whole process, writing to a child that has ended returns an error
  // instead of killing the caller. Without pipes mIn and mOut stay -1.
  mPid = pid;
  mIn = in[1];
  mOut = out[0];
  return true;
}

std::optional<std::string> PeerChild::readLine(int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // The buffer comes before poll(), as one read may bring several lines; a timeout of 0
    // therefore still returns lines already here.
    const size_t nl = mBuffer.find('\n');
    if (nl != std::string::npos) {
      std::string line = mBuffer.substr(0, nl);
      mBuffer.erase(0, nl + 1);
      mLines.push_back(line);
      if (mEcho) mEcho(line);
      return line;
    }
    if (mOut < 0) return std::nullopt;
    pollfd p{mOut, POLLIN, 0};
    const int n = ::poll(&p, 1, msLeft(deadline));
    if (n <= 0) return std::nullopt;
    char chunk[4096];
    const ssize_t got = ::read(mOut, chunk, sizeof chunk);
    if (got <= 0) {
      ::close(mOut);
      mOut = -1;
      return std::nullopt;
    }
    mBuffer.append(chunk, static_cast<size_t>(got));
  }
}

bool PeerChild::waitForPort(int port, bool tcp, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Clock::now() < deadline) {
    if (listening(port, tcp)) return true;
    // This waitpid() reaps the child and drops its exit status, so mPid must be cleared: the
    // system may reuse the number.
    if (mPid <= 0 || ::waitpid(mPid, nullptr, WNOHANG) == mPid) {
      mPid = -1;
      return false;
    }
    ::usleep(50 * 1000);
  }
  return false;
}

std::optional<std::string> PeerChild::command(const std::string& line, int timeoutMs) {
  if (mIn < 0) return std::nullopt;
  const std::string sent = line + "\n";
  if (::write(mIn, sent.data(), sent.size()) != static_cast<ssize_t>(sent.size())) return std::nullopt;
  mLines.push_back("> " + line);
  // For "dial bob" the answer starts with "OK dial" or "ERR dial". Other lines are skipped but
  // stay in the transcript, and all share one deadline.
  const std::string name = line.substr(0, line.find(' '));
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    auto got = readLine(msLeft(deadline));
    if (!got) return std::nullopt;
    if (got->rfind("OK " + name, 0) == 0 || got->rfind("ERR " + name, 0) == 0) return got;
  }
}

bool PeerChild::ok(const std::string& line, int timeoutMs) {
  auto answer = command(line, timeoutMs);
  return answer && answer->rfind("OK ", 0) == 0;
}

// Repeats after partial writes and adds no newline. The text is kept out of mLines, so it does not
// show in transcript().
bool PeerChild::writeInput(const std::string& text, bool thenClose) {
  if (mIn < 0) return false;
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(mIn, text.data() + done, text.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  if (thenClose) {
    ::close(mIn);
    mIn = -1;
  }
  return true;
}

// The guard matters: kill() with -1 would signal every process the caller may signal.
bool PeerChild::sendSignal(int signal) { return mPid > 0 && ::kill(mPid, signal) == 0; }

std::string PeerChild::transcript() const {
  std::string all;
  for (const auto& l : mLines) all += l + "\n";
  return all;
}

std::optional<int> PeerChild::finish(int timeoutMs) {
  if (mIn >= 0) {
    ::close(mIn);
    mIn = -1;
  }
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (mPid > 0) {
    // Emptying the pipe on each round keeps a talkative child from blocking on a full one and
    // never exiting.
    while (readLine(0)) {
    }
    int status = 0;
    const pid_t r = ::waitpid(mPid, &status, WNOHANG);
    if (r == mPid) {
      mPid = -1;
      while (readLine(100)) {
      }
      // A child ended by a signal reports 128 plus its number, as shells do: SIGTERM, 15, gives
      // 143.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (timeoutMs >= 0 && Clock::now() >= deadline) return std::nullopt;
    // Sleeps until output arrives or 50 ms pass, then checks the child again. With the output
    // closed it polls nothing and just sleeps.
    pollfd p{mOut, POLLIN, 0};
    ::poll(&p, mOut >= 0 ? 1 : 0, 50);
  }
  return std::nullopt;
}

void PeerChild::stop() {
  if (mIn >= 0) {
    ::close(mIn);
    mIn = -1;
  }
  if (mPid > 0) {
    ::kill(mPid, SIGTERM);
    // Up to 50 waits of 100 ms give the child about five seconds to quit before SIGKILL.
    for (int i = 0; i < 50; ++i) {
      if (::waitpid(mPid, nullptr, WNOHANG) == mPid) {
        mPid = -1;
        break;
      }
      ::usleep(100 * 1000);
    }
    if (mPid > 0) {
      ::kill(mPid, SIGKILL);
      ::waitpid(mPid, nullptr, 0);
      mPid = -1;
    }
  }
  if (mOut >= 0) {
    ::close(mOut);
    mOut = -1;
  }
}

}  // namespace testbed
