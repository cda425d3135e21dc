#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace testpeer {

// A facade peer process (velto-facade-peer) driven over its stdin and
// stdout: commands go in as lines, every line that comes out is kept. Its
// stderr goes to a log file. Stopped by pid (closing its input first, then
// SIGTERM, then SIGKILL) at the latest when the object goes away. Test
// thread only; every read has a deadline.
class PeerChild {
 public:
  PeerChild() = default;
  ~PeerChild() { stop(); }
  PeerChild(const PeerChild&) = delete;
  PeerChild& operator=(const PeerChild&) = delete;

  bool start(const std::vector<std::string>& argv, const std::string& logPath);
  // Sends one command and returns its "OK ..." or "ERR ..." line; nullopt at
  // the deadline or when the peer ended.
  std::optional<std::string> command(const std::string& line, int timeoutMs = 30000);
  // True when the command's answer is OK.
  bool ok(const std::string& line, int timeoutMs = 30000);
  // Every line so far, for failure messages.
  std::string transcript() const;
  // Closes the input and waits for the exit status; nullopt at the deadline.
  std::optional<int> finish(int timeoutMs);
  void stop();

 private:
  std::optional<std::string> readLine(int timeoutMs);

  pid_t mPid = -1;
  int mIn = -1;   // the peer's stdin
  int mOut = -1;  // the peer's stdout
  std::string mBuffer;
  std::vector<std::string> mLines;
};

}  // namespace testpeer
