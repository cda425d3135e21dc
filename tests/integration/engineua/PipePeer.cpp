/*
 * Runs a child process over two pipes: send() writes to its input, while a reader thread splits
 * its output into lines that the waits search under mMutex. A successful start() comes first;
 * stop() ends the child, then the thread, and may be called again.
 */
#include "tests/integration/engineua/PipePeer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace testpeer {

using Clock = std::chrono::steady_clock;

bool PipePeer::start(const std::string& program, const std::vector<std::string>& args, const std::string& logPath) {
  int in[2], out[2];
  // Close-on-exec keeps the parent's pipe ends out of the child; dup2 clears the flag on
  // descriptors 0 to 2. A leaked write end would hold back end of file.
  if (::pipe2(in, O_CLOEXEC) != 0) return false;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return false;
  }
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  // These pointers reach into argv's strings, so argv must stay unchanged until the exec.
  // Everything is built before the fork, leaving the child only system calls.
  for (auto& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
  raw.push_back(nullptr);
  const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    if (log >= 0) ::dup2(log, 2);
    ::execv(program.c_str(), raw.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  if (log >= 0) ::close(log);
  if (pid < 0) {
    ::close(in[1]);
    ::close(out[0]);
    return false;
  }
  mPid = pid;
  mIn = in[1];
  mOut = out[0];
  mReader = std::thread([this] { read(); });
  return true;
}

void PipePeer::read() {
  std::string partial;
  char buffer[4096];
  while (true) {
    const ssize_t n = ::read(mOut, buffer, sizeof buffer);
    if (n <= 0) break;
    partial.append(buffer, static_cast<std::size_t>(n));
    std::size_t eol;
    while ((eol = partial.find('\n')) != std::string::npos) {
      std::lock_guard<std::mutex> lock(mMutex);
      mLines.push_back(partial.substr(0, eol));
      partial.erase(0, eol + 1);
      mChanged.notify_all();
    }
  }
  std::lock_guard<std::mutex> lock(mMutex);
  // Wakes waiters that would otherwise sit out their deadline; text after the last newline is not
  // kept.
  mEof = true;
  mChanged.notify_all();
}

void PipePeer::send(const std::string& line) {
  if (mIn < 0) return;
  const std::string text = line + "\n";
  ssize_t ignored = ::write(mIn, text.data(), text.size());
  (void)ignored;
}

std::optional<std::string> PipePeer::waitLine(const std::function<bool(const std::string&)>& match, int timeoutMs,
                                              std::size_t from, std::size_t* index) {
  std::unique_lock<std::mutex> lock(mMutex);
  std::size_t next = from;
  std::optional<std::string> found;
  mChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    // Indexes count forgotten lines too: with 100 forgotten and 20 kept, from = 90 starts at 100,
    // which is mLines[0]. next survives wakeups, so no line is tested twice. match runs with
    // mMutex held and must not call lines() or count().
    for (next = std::max(next, mForgotten); next < mForgotten + mLines.size(); ++next) {
      if (match(mLines[next - mForgotten])) {
        found = mLines[next - mForgotten];
        if (index) *index = next;
        return true;
      }
    }
    return mEof;
  });
  return found;
}

std::optional<std::string> PipePeer::waitPrefix(const std::string& prefix, int timeoutMs, std::size_t from,
                                                std::size_t* index) {
  return waitLine([&](const std::string& l) { return l.rfind(prefix, 0) == 0; }, timeoutMs, from, index);
}

std::vector<std::string> PipePeer::lines() {
  std::lock_guard<std::mutex> lock(mMutex);
  return mLines;
}

std::size_t PipePeer::count() {
  std::lock_guard<std::mutex> lock(mMutex);
  return mForgotten + mLines.size();
}

void PipePeer::forget() {
  std::lock_guard<std::mutex> lock(mMutex);
  mForgotten += mLines.size();
  // Swapping with an empty vector also releases the storage, which clear() would keep.
  std::vector<std::string>().swap(mLines);
}

std::string PipePeer::transcript() {
  std::string out;
  for (const auto& l : lines()) out += l + "\n";
  return out;
}

std::optional<int> PipePeer::waitExit(int timeoutMs) {
  if (mPid <= 0) return std::nullopt;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    int status = 0;
    const pid_t r = ::waitpid(mPid, &status, WNOHANG);
    if (r == mPid) {
      mPid = -1;
      // Exit code 3 gives 3, death by SIGTERM (15) gives 143. The pid is cleared first, since a
      // reaped pid may be reused and must not be signalled.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (Clock::now() >= deadline) return std::nullopt;
    ::poll(nullptr, 0, 20);
  }
}

void PipePeer::stop() {
  if (mIn >= 0) {
    ::close(mIn);
    mIn = -1;
  }
  if (mPid > 0) {
    ::kill(mPid, SIGTERM);
    if (!waitExit(3000)) {
      ::kill(mPid, SIGKILL);
      waitExit(3000);
    }
  }
  // The reader still uses mOut until it sees end of file, so it is joined before the descriptor is
  // closed.
  if (mReader.joinable()) mReader.join();
  if (mOut >= 0) {
    ::close(mOut);
    mOut = -1;
  }
}

}  // namespace testpeer
