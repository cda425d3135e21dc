#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// avahi-daemon on a system bus of the test's own, for a test that runs in a
// network namespace it made, with a multicast link (a veth pair) in it. The
// daemon runs in a mount namespace of its own so that its /run files stay out
// of the machine's. DBUS_SYSTEM_BUS_ADDRESS points at the bus while it runs,
// so the dns_sd library of this process and its children reach the daemon.
// Both processes are stopped by pid. Test thread only.
class PrivateAvahi {
 public:
  PrivateAvahi() = default;
  ~PrivateAvahi() { stop(); }
  PrivateAvahi(const PrivateAvahi&) = delete;
  PrivateAvahi& operator=(const PrivateAvahi&) = delete;

  // folder: where the configs, the bus socket and the logs go; interfaces:
  // the daemon's allow-interfaces list. False with why set when the bus or
  // the daemon does not come up within 15 s.
  bool start(const std::string& folder, const std::string& interfaces, std::string& why) {
    mFolder = folder;
    const std::string socket = folder + "/system_bus";
    std::ofstream(folder + "/bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n<busconfig><type>system</type>"
           "<listen>unix:path=" << socket << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
           "<allow user=\"*\"/><allow own=\"*\"/><allow send_type=\"method_call\"/><allow send_type=\"signal\"/>"
           "<allow send_type=\"method_return\"/><allow send_type=\"error\"/><allow receive_type=\"method_call\"/>"
           "<allow receive_type=\"signal\"/><allow receive_type=\"method_return\"/>"
           "<allow receive_type=\"error\"/></policy></busconfig>\n";
    std::ofstream(folder + "/avahi.conf")
        << "[server]\nhost-name=veltotest\ndomain-name=local\nuse-ipv4=yes\nuse-ipv6=no\n"
           "allow-interfaces=" << interfaces << "\nenable-dbus=yes\nratelimit-interval-usec=0\n[wide-area]\n"
           "enable-wide-area=no\n[publish]\npublish-hinfo=no\npublish-workstation=no\n";
    mBus = spawn({"dbus-daemon", "--config-file=" + folder + "/bus.conf", "--nofork"}, folder + "/dbus.log");
    if (mBus < 0 || !waitUntil([&] { return ::access(socket.c_str(), F_OK) == 0 || !alive(mBus); })) {
      why = "no private system bus: " + read(folder + "/dbus.log");
      stop();
      return false;
    }
    mAddress = "unix:path=" + socket;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", mAddress.c_str(), 1);
    ::setenv("AVAHI_COMPAT_NOWARN", "1", 1);
    const std::string daemon = "mount -t tmpfs tmpfs /run && exec avahi-daemon -f " + folder +
                               "/avahi.conf --no-drop-root --no-chroot --no-rlimits";
    mDaemon = spawn({"unshare", "--mount", "--propagation", "private", "sh", "-c", daemon}, folder + "/avahi.log");
    if (mDaemon < 0 || !waitUntil([&] { return log().find("Server startup complete") != std::string::npos ||
                                               !alive(mDaemon); }) ||
        !alive(mDaemon)) {
      why = "avahi-daemon did not start: " + log();
      stop();
      return false;
    }
    return true;
  }

  void stop() {
    end(mDaemon);
    end(mBus);
    if (!mAddress.empty()) ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    mAddress.clear();
  }

  const std::string& busAddress() const { return mAddress; }
  std::string log() const { return read(mFolder + "/avahi.log"); }

  // Runs a program to its end (at most 15 s) with its standard output in the
  // result, standard error dropped; for avahi-browse and avahi-publish -t.
  static std::string output(const std::vector<std::string>& argv) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(pipeFds[1], 1);
      const int null = ::open("/dev/null", O_WRONLY);
      if (null >= 0) ::dup2(null, 2);
      std::vector<char*> raw;
      for (const auto& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
      raw.push_back(nullptr);
      ::execvp(raw[0], raw.data());
      ::_exit(127);
    }
    ::close(pipeFds[1]);
    std::string out;
    if (pid > 0) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
      char buffer[4096];
      while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{pipeFds[0], POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        out.append(buffer, static_cast<size_t>(n));
      }
      pid_t p = pid;
      end(p);
    }
    ::close(pipeFds[0]);
    return out;
  }

 private:
  template <class Done>
  static bool waitUntil(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  static pid_t spawn(const std::vector<std::string>& argv, const std::string& logPath) {
    const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (log >= 0) {
        ::dup2(log, 1);
        ::dup2(log, 2);
      }
      std::vector<char*> raw;
      for (const auto& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
      raw.push_back(nullptr);
      ::execvp(raw[0], raw.data());
      ::_exit(127);
    }
    if (log >= 0) ::close(log);
    return pid;
  }

  bool alive(pid_t pid) {
    if (pid <= 0) return false;
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == 0) return true;
    if (pid == mBus) mBus = -1;
    if (pid == mDaemon) mDaemon = -1;
    return false;
  }

  // TERM, then KILL after 3 s; reaped.
  static void end(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 150; ++i) {
      if (::waitpid(pid, nullptr, WNOHANG) != 0) {
        pid = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }

  static std::string read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string mFolder;
  std::string mAddress;
  pid_t mBus = -1;
  pid_t mDaemon = -1;
};

}  // namespace testsupport
