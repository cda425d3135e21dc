/*
 * Runs the helper programs that the proxy tests talk to, as child processes with their output in
 * log files. The start methods choose a port or socket path, write any configuration into the
 * test's folder, launch through Child, then poll with a deadline until the port accepts or the
 * socket file appears. On failure they return false and put the reason in why, with the program's
 * log where it has one. gnome-keyring-daemon is the exception: Keyring::start returns once it is
 * forked, so the caller must wait for its bus name. Keyring::start must also come before store,
 * which uses the bus address it sets.
 */
#include "tests/engine/proxies/ProxyPeers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace proxypeers {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Returns the first executable match in PATH order, or an empty string. The sbin directories are
// added because daemons are often installed there and an ordinary user's PATH may lack them.
std::string findProgram(const std::string& name) {
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  path += ":/usr/sbin:/sbin:/usr/local/sbin";
  std::stringstream ss(path);
  std::string dir;
  while (std::getline(ss, dir, ':')) {
    const std::string full = dir + "/" + name;
    // Empty entries are skipped: with PATH unset the string starts with ':' and its first entry is
    // empty, which would otherwise look in the root directory.
    if (!dir.empty() && ::access(full.c_str(), X_OK) == 0) return full;
  }
  return {};
}

bool writeFile(const std::string& path, const std::string& text, mode_t mode = 0644) {
  {
    // The inner scope closes the stream, so the text is flushed before the mode is set.
    std::ofstream out(path);
    out << text;
    if (!out) return false;
  }
  return ::chmod(path.c_str(), mode) == 0;
}

}  // namespace

// True means only that the fork succeeded. The program is looked up in the parent, so a missing
// one gives false here, while a failed exec shows later as exit code 127 from wait().
bool Child::start(const std::vector<std::string>& argv, const std::string& logPath,
                  const std::map<std::string, std::string>& env, const std::string& stdinText) {
  const std::string program = findProgram(argv.at(0));
  if (program.empty()) return false;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int in[2];
  // Close-on-exec matters for the write end: if the program kept a copy, it would never see the
  // end of its own input. The dup2 copies on 0, 1 and 2 don't carry the flag and survive the exec.
  if (::pipe2(in, O_CLOEXEC) != 0) return false;
  const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    if (log >= 0) {
      ::dup2(log, 1);
      ::dup2(log, 2);
    }
    // Set after the fork, so the test process keeps its own environment.
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    ::execv(program.c_str(), args.data());
    ::_exit(127);
  }
  ::close(in[0]);
  if (log >= 0) ::close(log);
  if (pid < 0) {
    ::close(in[1]);
    return false;
  }
  // The close that follows gives the program end of input, which one that reads a password to the
  // end waits for. With no text it gets an empty input.
  if (!stdinText.empty()) (void)!::write(in[1], stdinText.data(), stdinText.size());
  ::close(in[1]);
  mPid = pid;
  return true;
}

bool Child::running() {
  if (mPid <= 0) return false;
  int status = 0;
  if (::waitpid(mPid, &status, WNOHANG) == mPid) {
    mPid = -1;
    return false;
  }
  return true;
}

// Polls because waitpid has no timeout of its own. On a timeout the pid is kept, so stop() can
// still end the program.
int Child::wait(int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  while (mPid > 0 && Clock::now() < deadline) {
    if (::waitpid(mPid, &status, WNOHANG) == mPid) {
      // Once reaped, the pid may be given to another process, so it is forgotten here and stop()
      // can't signal a stranger.
      mPid = -1;
      // A death by signal is reported as shells do: SIGKILL, 9, gives 137.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(20ms);
  }
  return -1;
}

// Does nothing when no child was started or it was already reaped, so the destructor can follow an
// explicit stop.
void Child::stop() {
  if (mPid <= 0) return;
  ::kill(mPid, SIGTERM);
  const auto deadline = Clock::now() + 3s;
  int status = 0;
  while (Clock::now() < deadline) {
    if (::waitpid(mPid, &status, WNOHANG) == mPid) {
      mPid = -1;
      return;
    }
    std::this_thread::sleep_for(20ms);
  }
  ::kill(mPid, SIGKILL);
  ::waitpid(mPid, &status, 0);
  mPid = -1;
}

// Binding to port 0 makes the kernel pick a port, which getsockname reads back. Returns 0 if
// either call fails.
uint16_t freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(fd);
  return port;
}

bool waitForListener(const char* address, uint16_t port, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Clock::now() < deadline) {
    // Each try takes a new socket, as one whose connect failed can't be relied on for another
    // attempt.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &a.sin_addr);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

bool waitForFile(const std::string& path, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Clock::now() < deadline) {
    if (::access(path.c_str(), F_OK) == 0) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// A file that can't be opened reads as an empty string, so error messages can include a log that
// was never written.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool Tinyproxy::start(const TempFolder& folder, const std::string& account, const std::string& password,
                      std::string& why) {
  mPort = freePort();
  const std::string conf = folder / "tinyproxy.conf";
  writeFile(conf, "Port " + std::to_string(mPort) +
                      "\nListen 127.0.0.1\nTimeout 10\nMaxClients 20\nLogLevel Info\nBasicAuth " + account + " " +
                      password + "\n");
  // -d keeps tinyproxy in the foreground, so the pid that Child holds is the server itself.
  if (!mChild.start({"tinyproxy", "-d", "-c", conf}, folder / "tinyproxy.log")) {
    why = "tinyproxy is not installed";
    return false;
  }
  if (!waitForListener("127.0.0.1", mPort, 10000)) {
    why = "tinyproxy did not start: " + readFile(folder / "tinyproxy.log");
    return false;
  }
  return true;
}

bool Squid::start(const TempFolder& folder, const std::string& account, const std::string& password,
                  std::string& why) {
  mPort = freePort();
  // squid drops to its own user: it must read and write in the folder.
  ::chmod(folder.path().c_str(), 0777);
  const std::string users = folder / "squid.users";
  writeFile(users, account + ":" + password + "\n");
  const std::string conf = folder / "squid.conf";
  // Squid takes the first http_access rule that matches, so the allow for authenticated users must
  // precede the deny. The pid file and logs go into the folder, apart from any squid of the
  // system, and a zero shutdown lifetime lets it end promptly on TERM.
  writeFile(conf, "http_port 127.0.0.1:" + std::to_string(mPort) +
                      "\nauth_param digest program /usr/lib/squid/digest_file_auth " + users +
                      "\nauth_param digest children 1 startup=1 idle=1\nauth_param digest realm velto-test\n"
                      "acl authed proxy_auth REQUIRED\nhttp_access allow authed\nhttp_access deny all\n"
                      "cache deny all\npid_filename " +
                      (folder / "squid.pid") + "\naccess_log stdio:" + (folder / "squid-access.log") +
                      "\ncache_log " + (folder / "squid-cache.log") + "\ncoredump_dir " + folder.path() +
                      "\ncache_effective_user proxy\nshutdown_lifetime 0 seconds\ndns_nameservers 127.0.0.1\n");
  // The Digest helper is checked apart from squid, since the configuration names it by a fixed
  // path.
  if (::access("/usr/lib/squid/digest_file_auth", X_OK) != 0 ||
      !mChild.start({"squid", "-N", "-f", conf}, folder / "squid.out")) {
    why = "squid is not installed";
    return false;
  }
  if (!waitForListener("127.0.0.1", mPort, 20000)) {
    why = "squid did not start: " + readFile(folder / "squid-cache.log");
    return false;
  }
  return true;
}

bool Keyring::start(const TempFolder& folder, std::string& why) {
  const std::string socket = folder / "bus";
  mBus = "unix:path=" + socket;
  if (!mBusDaemon.start({"dbus-daemon", "--session", "--nofork", "--address=" + mBus}, folder / "dbus.log")) {
    why = "dbus-daemon is not installed";
    return false;
  }
  if (!waitForFile(socket, 10000)) {
    why = "the session bus did not start: " + readFile(folder / "dbus.log");
    return false;
  }
  const std::string data = folder / "keyring-data";
  ::mkdir(data.c_str(), 0700);
  // --unlock reads the keyring password from standard input up to its end. XDG_DATA_HOME keeps the
  // keyring files away from the user's own.
  if (!mKeyringDaemon.start({"gnome-keyring-daemon", "--foreground", "--components=secrets", "--unlock"},
                            folder / "keyring.log",
                            {{"DBUS_SESSION_BUS_ADDRESS", mBus}, {"XDG_DATA_HOME", data}}, "keyring-pass")) {
    why = "gnome-keyring is not installed";
    return false;
  }
  return true;
}

bool Keyring::store(const TempFolder& folder, const std::vector<std::string>& attributes, const std::string& secret,
                    std::string& why) {
  std::vector<std::string> argv = {"secret-tool", "store", "--label=velto test proxy"};
  argv.insert(argv.end(), attributes.begin(), attributes.end());
  Child tool;
  // The secret travels on standard input and not in argv, where a process listing would show it.
  if (!tool.start(argv, folder / "secret-tool.log", {{"DBUS_SESSION_BUS_ADDRESS", mBus}}, secret)) {
    why = "secret-tool is not installed";
    return false;
  }
  const int code = tool.wait(10000);
  if (code != 0) {
    why = "secret-tool store ended with " + std::to_string(code) + ": " + readFile(folder / "secret-tool.log");
    return false;
  }
  return true;
}

}  // namespace proxypeers
