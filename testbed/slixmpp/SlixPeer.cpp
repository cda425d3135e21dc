/*
 * Runs a Python XMPP client as a child process and talks to it in lines over two pipes. start()
 * forks it and waits for its READY line, send() writes one line to its stdin, and waitFor() pulls
 * lines through readLine() and stores the stanzas among them. Bytes not yet split into lines stay
 * in mPending between calls, so login and later waits share one stream. stop() ends and reaps the
 * child, also when login fails.
 */
#include "testbed/slixmpp/SlixPeer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#ifndef VELTO_SLIXPEER_SCRIPT
#error "VELTO_SLIXPEER_SCRIPT must name peer.py"
#endif

namespace testbed {
namespace {

constexpr const char* kPython = "/usr/bin/python3";

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

bool SlixPeer::installed() {
  if (::access(kPython, X_OK) != 0) return false;
  return std::system("/usr/bin/python3 -c 'import slixmpp' >/dev/null 2>&1") == 0;
}

SlixPeer::~SlixPeer() { stop(); }

bool SlixPeer::start(const std::string& jid, const std::string& password, int port, const std::string& caFile,
                     int timeoutMs) {
  int toChild[2], fromChild[2];
  // Close-on-exec keeps the pipe ends out of the Python program; the dup2 copies on 0 and 1 do not
  // inherit the flag and stay open.
  if (::pipe2(toChild, O_CLOEXEC) != 0) return false;
  if (::pipe2(fromChild, O_CLOEXEC) != 0) {
    ::close(toChild[0]);
    ::close(toChild[1]);
    return false;
  }
  // Converted before the fork, because allocating memory in the forked child of a threaded process
  // can deadlock.
  const std::string portText = std::to_string(port);
  mPid = ::fork();
  if (mPid == 0) {
    ::dup2(toChild[0], 0);
    ::dup2(fromChild[1], 1);
    const char* args[] = {kPython, VELTO_SLIXPEER_SCRIPT, jid.c_str(), password.c_str(), portText.c_str(),
                          caFile.c_str(), nullptr};
    ::execv(kPython, const_cast<char* const*>(args));
    ::_exit(127);
  }
  ::close(toChild[0]);
  ::close(fromChild[1]);
  mIn = toChild[1];
  mOut = fromChild[0];
  if (mPid < 0) {
    mError = "fork failed";
    return false;
  }
  const int64_t deadline = nowMs() + timeoutMs;
  std::string line;
  while (nowMs() < deadline) {
    if (!readLine(&line, static_cast<int>(deadline - nowMs()))) break;
    if (line.rfind("READY ", 0) == 0) {
      mFullJid = line.substr(6);
      return true;
    }
    if (line.rfind("FAILED", 0) == 0) break;
  }
  mError = "slixmpp client did not log in: " + line;
  stop();
  return false;
}

bool SlixPeer::readLine(std::string* line, int timeoutMs) {
  const int64_t deadline = nowMs() + timeoutMs;
  for (;;) {
    const size_t nl = mPending.find('\n');
    if (nl != std::string::npos) {
      *line = mPending.substr(0, nl);
      mPending.erase(0, nl + 1);
      return true;
    }
    const int64_t left = deadline - nowMs();
    if (left <= 0 || mOut < 0) return false;
    pollfd p{mOut, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the top, where the time left decides whether
    // to give up.
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[8192];
    const ssize_t n = ::read(mOut, buf, sizeof buf);
    if (n <= 0) return false;
    mPending.append(buf, static_cast<size_t>(n));
  }
}

void SlixPeer::send(const std::string& xml) {
  if (mIn < 0) return;
  std::string line = xml;
  // A newline ends a command for the child, so those inside the XML become blanks.
  for (char& c : line) {
    if (c == '\n') c = ' ';
  }
  line += '\n';
  (void)::write(mIn, line.data(), line.size());
}

std::string SlixPeer::waitFor(const std::vector<std::string>& texts, int timeoutMs) {
  const int64_t deadline = nowMs() + timeoutMs;
  auto matches = [&](const std::string& l) {
    for (const auto& t : texts) {
      if (l.find(t) == std::string::npos) return false;
    }
    return true;
  };
  // Starts at the oldest stored stanza, so one that arrived during a wait for something else is
  // still found; new lines are read only once i passes the end. mTaken grows in step with mLines.
  for (size_t i = 0;; ++i) {
    while (i >= mLines.size()) {
      std::string line;
      const int64_t left = deadline - nowMs();
      if (left <= 0 || !readLine(&line, static_cast<int>(left))) return "";
      if (line.rfind("IN ", 0) != 0) continue;
      mLines.push_back(line.substr(3));
      mTaken.push_back(false);
    }
    if (!mTaken[i] && matches(mLines[i])) {
      mTaken[i] = true;
      return mLines[i];
    }
  }
}

void SlixPeer::stop() {
  if (mPid > 0) {
    send("QUIT");
    const int64_t deadline = nowMs() + 3000;
    int status = 0;
    bool reaped = false;
    while (nowMs() < deadline) {
      if (::waitpid(mPid, &status, WNOHANG) == mPid) {
        reaped = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!reaped) {
      ::kill(mPid, SIGTERM);
      const int64_t killAt = nowMs() + 2000;
      while (nowMs() < killAt && ::waitpid(mPid, &status, WNOHANG) != mPid) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      // Zero means the child still runs. If the loop above reaped it, this returns -1 and no
      // SIGKILL goes to a pid that may already be reused.
      if (::waitpid(mPid, &status, WNOHANG) == 0) {
        ::kill(mPid, SIGKILL);
        ::waitpid(mPid, &status, 0);
      }
    }
    mPid = -1;
  }
  if (mIn >= 0) ::close(mIn);
  if (mOut >= 0) ::close(mOut);
  mIn = mOut = -1;
}

}  // namespace testbed
