#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testbed {

// A child process on loopback: a facade peer (velto-facade-peer) driven
// over its stdin and stdout, where commands go in as lines and every line
// that comes out is kept (stderr to a log file); or a server (kamailio) whose
// output all goes to the log file. Stopped by pid (closing its input first,
// then SIGTERM, then SIGKILL) at the latest when the object goes away. Owner
// thread only; every wait has a deadline.
class PeerChild {
 public:
  PeerChild() = default;
  ~PeerChild() { stop(); }
  PeerChild(const PeerChild&) = delete;
  PeerChild& operator=(const PeerChild&) = delete;

  // argv[0] is a path or looked up in PATH and the sbin folders.
  // `environment` holds NAME=value settings added to the child's.
  bool start(const std::vector<std::string>& argv, const std::string& logPath, bool piped = true,
             const std::vector<std::string>& environment = {});
  // True once something listens on 127.0.0.1:port, false at the deadline or
  // when the process ended.
  bool waitForPort(int port, bool tcp, int timeoutMs);
  bool running() const { return mPid > 0; }
  // The child's process id; -1 when none runs.
  pid_t pid() const { return mPid; }
  // Called with every line the peer prints, as it is read (for the demo).
  void setEcho(std::function<void(const std::string&)> echo) { mEcho = std::move(echo); }
  // Sends one command and returns its "OK ..." or "ERR ..." line; nullopt at
  // the deadline or when the peer ended.
  std::optional<std::string> command(const std::string& line, int timeoutMs = 30000);
  // True when the command's answer is OK.
  bool ok(const std::string& line, int timeoutMs = 30000);
  // Writes text to a piped child's input as it stands (a password a daemon
  // reads there, never on its command line), then closes the input when asked.
  bool writeInput(const std::string& text, bool thenClose);
  // Sends a signal to the child by its pid (SIGTERM: a program's own quit).
  bool sendSignal(int signal);
  // Every line so far, for failure messages.
  std::string transcript() const;
  // Closes the input and waits for the exit status; nullopt at the deadline
  // (a negative time waits for as long as it takes).
  std::optional<int> finish(int timeoutMs);
  void stop();

 private:
  std::optional<std::string> readLine(int timeoutMs);

  std::function<void(const std::string&)> mEcho;

  pid_t mPid = -1;
  int mIn = -1;   // the peer's stdin
  int mOut = -1;  // the peer's stdout
  std::string mBuffer;
  std::vector<std::string> mLines;
};

// Full path of a program in PATH or the sbin folders; empty when absent.
std::string findProgram(const std::string& name);
// A port free for both UDP and TCP on 127.0.0.1 at the time of the call, below
// the kernel's ephemeral range, with the port above it free too (for RTCP).
int freePort();

}  // namespace testbed
