#pragma once

// A PulseAudio server of a test's own on a private socket, with null sinks, and
// the environment variable that points libpulse at it.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mediakit/device/pulse/PulseContext.h"

namespace mediakit::test {

// A PulseAudio server of the test's own on a private socket, started and stopped by
// pid, so that the test can take it away mid-stream.
class PrivatePulseServer {
 public:
  // One null sink per name (the first is the default).
  explicit PrivatePulseServer(const std::string& dir, std::vector<std::string> sinks = {"velto_test_speaker"})
      : mDir(dir), mSocket(dir + "/native"), mSinks(std::move(sinks)) {}
  ~PrivatePulseServer() { kill(); }

  bool start() {
    const std::string socketArg = "module-native-protocol-unix auth-anonymous=1 socket=" + mSocket;
    const std::string logArg = "--log-target=file:" + mDir + "/pulse.log";
    std::vector<std::string> args = {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit=yes",
                                     "--disable-shm=yes", "--realtime=no", "--high-priority=no", "--use-pid-file=no",
                                     "--system=no", logArg, "--load=" + socketArg};
    for (const auto& sink : mSinks) args.push_back("--load=module-null-sink sink_name=" + sink);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Its own home and runtime folder; built before fork, as the child may only exec.
    std::vector<std::string> env = {"HOME=" + mDir, "XDG_RUNTIME_DIR=" + mDir};
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      if (entry.rfind("HOME=", 0) != 0 && entry.rfind("XDG_RUNTIME_DIR=", 0) != 0) env.push_back(entry);
    }
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    mPid = fork();
    if (mPid == 0) {
      execvpe("pulseaudio", argv.data(), envp.data());
      _exit(127);
    }
    if (mPid < 0) return false;
    // Up to 10 s for the socket to answer.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(mPid, &status, WNOHANG) == mPid) {
        mPid = -1;
        return false;
      }
      std::string error;
      if (PulseContext::connect(error, std::chrono::milliseconds(500))) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  void kill() {
    if (mPid <= 0) return;
    ::kill(mPid, SIGKILL);
    waitpid(mPid, nullptr, 0);
    mPid = -1;
    unlink(mSocket.c_str());
  }

  std::string address() const { return "unix:" + mSocket; }

 private:
  std::string mDir;
  std::string mSocket;
  std::vector<std::string> mSinks;
  pid_t mPid = -1;
};

// Points libpulse at the private server for the test's lifetime.
class ScopedPulseServerVariable {
 public:
  explicit ScopedPulseServerVariable(const std::string& value) {
    if (const char* old = getenv("PULSE_SERVER")) mOld = old;
    setenv("PULSE_SERVER", value.c_str(), 1);
  }
  ~ScopedPulseServerVariable() {
    if (mOld) {
      setenv("PULSE_SERVER", mOld->c_str(), 1);
    } else {
      unsetenv("PULSE_SERVER");
    }
  }

 private:
  std::optional<std::string> mOld;
};

}  // namespace mediakit::test
