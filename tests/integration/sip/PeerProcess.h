#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace testpeer {

// A peer program (kamailio, sipp) started by a test on loopback: its output
// goes to a log file, waits have deadlines, and it is stopped by its pid
// (SIGTERM, then SIGKILL) at the latest when the object goes away. Test thread only.
class PeerProcess {
 public:
  PeerProcess() = default;
  ~PeerProcess() { stop(); }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // argv[0] is looked up in PATH. False when the program cannot be started.
  // workDir: where it runs (SIPp writes some of its traces there), else ours.
  bool start(const std::vector<std::string>& argv, const std::string& logPath, const std::string& workDir = {});
  // True once something listens on 127.0.0.1:port (UDP or TCP), false at the
  // deadline or when the process has ended.
  bool waitForPort(int port, bool tcp, int timeoutMs);
  // The exit status once the process ends; nullopt at the deadline.
  std::optional<int> waitExit(int timeoutMs);
  void stop();
  bool running() const { return mPid > 0; }
  // The process id while it runs (to read its memory in /proc), else -1.
  pid_t pid() const { return mPid; }

 private:
  pid_t mPid = -1;
};

// A port free for both UDP and TCP on 127.0.0.1 at the time of the call, below
// the kernel's ephemeral range, with the port above it free too (for RTCP).
int freePort();
// The first of `count` consecutive UDP ports free on 127.0.0.1, for a peer
// that binds a run from one base (SIPp's -mp takes four: voice and video, RTP
// and RTCP).
int freePortRun(int count);
// Whole file, empty when unreadable (logs for failure messages).
std::string readFile(const std::string& path);
// Full path of a program in PATH (or the standard sbin folders), empty when absent.
std::string findProgram(const std::string& name);
// The project's source folder (configs of the peers live under testbed/).
std::string sourceDir();

// A private temporary folder for one test's configs and logs, removed with the object.
struct TempDir {
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string path;
};

}  // namespace testpeer
