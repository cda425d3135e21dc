/*
 * Runs a prosody XMPP server for tests, with its config, certificates, accounts and logs in one
 * temporary folder. prepare() builds that folder once; both addUser() and start() go through it,
 * so accounts may be registered before the server first runs. start() calls launch(), which spawns
 * the daemon and decides from its logs and the kernel's socket table whether it is up, and picks
 * other ports if one was taken. Methods that return false leave the reason in mError. stop() ends
 * the daemon but keeps the folder, so a later start() finds the same accounts; the destructor
 * removes it.
 */
#include "testbed/prosody/ProsodyServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "testbed/certs/TestCertificates.h"

namespace testbed {
namespace {

// A prosody storage driver (keyval only) that keeps what it is given.
constexpr const char* kHeldRosterStorage = R"lua(
local stores = {};
local store_mt = { __index = {} };
function store_mt.__index:get(username) return self.data[username or false]; end
function store_mt.__index:set(username, data) self.data[username or false] = data; return true; end
function store_mt.__index:users()
  local names = {};
  for name in pairs(self.data) do if name then names[#names + 1] = name; end end
  local i = 0;
  return function() i = i + 1; return names[i]; end;
end
local driver = {};
function driver:open(store, kind)
  if (kind or "keyval") ~= "keyval" then return nil, "unsupported-store"; end
  local s = stores[store];
  if not s then s = setmetatable({ data = {} }, store_mt); stores[store] = s; end
  return s;
end
function driver:purge(username)
  for _, s in pairs(stores) do s.data[username] = nil; end
  return true;
end
module:provides("storage", driver);
)lua";

using Steady = std::chrono::steady_clock;

// The system folders are added after PATH because the sbin ones are often absent from an ordinary
// user's PATH. Gives an empty string when no folder holds an executable of that name.
std::string findProgram(const std::string& name) {
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  path += ":/usr/bin:/usr/sbin:/bin:/sbin";
  std::stringstream ss(path);
  std::string dir;
  while (std::getline(ss, dir, ':')) {
    std::string full = dir + "/" + name;
    // An empty PATH entry is skipped instead of standing for the current folder.
    if (!dir.empty() && ::access(full.c_str(), X_OK) == 0) return full;
  }
  return {};
}

// Output appended to logPath; the child dies with the test process.
pid_t spawn(const std::vector<std::string>& argv, const std::string& logPath) {
  std::string program = findProgram(argv.at(0));
  if (program.empty()) return -1;
  // The pointers lead into argv's own strings, and the array is built before fork(), so the child
  // allocates nothing before execv().
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Close-on-exec covers this descriptor only: the copies dup2() makes as 1 and 2 lose the flag
  // and stay open in the started program.
  int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died between fork() and prctl(), and then no death signal would ever
    // come; a changed parent pid shows that.
    if (::getppid() != parent) ::_exit(127);
    int devnull = ::open("/dev/null", O_RDONLY);
    ::dup2(devnull, 0);
    if (log >= 0) {
      ::dup2(log, 1);
      ::dup2(log, 2);
    }
    ::execv(program.c_str(), args.data());
    ::_exit(127);
  }
  if (log >= 0) ::close(log);
  return pid;
}

// Exit status, or -1 when the child was still running at the deadline (it is
// then killed and reaped).
int waitBounded(pid_t pid, int timeoutMs) {
  auto deadline = Steady::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    // A child ended by a signal gives 128 plus its number, as shells do: SIGKILL (9) gives 137. So
    // -1 can only mean the deadline passed.
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (Steady::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return -1;
}

// Reads the kernel's IPv4 socket table instead of connecting, so the server never sees a probing
// client.
bool listening(int port) {
  std::ifstream in("/proc/net/tcp");
  char want[16];
  // The table writes ports as four upper-case hex digits after the address: 5222 becomes ":1466",
  // the last five characters of "0100007F:1466".
  std::snprintf(want, sizeof want, ":%04X", port);
  std::string line;
  // The first line holds column titles.
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    // 0A is the kernel's code for the LISTEN state.
    if (state == "0A" && local.size() >= 5 && local.compare(local.size() - 5, 5, want) == 0) return true;
  }
  return false;
}

// Binds to port 0 so the kernel picks a free one, and reads back which. The socket is closed
// before returning, so the port is not reserved: another process may take it before prosody does.
// Gives 0 on failure.
int freeTcpPort() {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return 0;
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sin;
  int port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&sin), sizeof sin) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&sin), &len) == 0) {
    port = ntohs(sin.sin_port);
  }
  ::close(s);
  return port;
}

// A missing file reads as an empty string, which lets launch() measure logs that do not exist yet.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A Lua string literal.
std::string lua(const std::string& text) {
  // Quotes and backslashes get a backslash in front: a"b becomes "a\"b".
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

ProsodyServer::ProsodyServer(ProsodyOptions options) : mOptions(std::move(options)) {}

ProsodyServer::~ProsodyServer() {
  // The daemon has to be gone before its folder is removed, or it could still write there.
  stop();
  if (!mFolder.empty()) {
    // With an error code remove_all() reports a failure instead of throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(mFolder, ec);
  }
}

bool ProsodyServer::installed() { return !findProgram("prosody").empty() && !findProgram("prosodyctl").empty(); }

bool ProsodyServer::prepare() {
  // Later calls keep the first folder, ports and certificates, so clients that already hold the CA
  // still match the server.
  if (mPrepared) return true;
  std::string tmpl = (std::filesystem::temp_directory_path() / "velto-prosody-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) {
    mError = "cannot make a temporary folder";
    return false;
  }
  mFolder = tmpl;
  std::filesystem::create_directories(mFolder + "/data");
  std::filesystem::create_directories(mFolder + "/certs");
  mPort = mOptions.port > 0 ? mOptions.port : freeTcpPort();
  mProxyPort = freeTcpPort();
  while (mProxyPort == mPort) mProxyPort = freeTcpPort();
  if (mPort == 0 || mProxyPort == 0) {
    mError = "no free port";
    return false;
  }

  // The authority lives only for this call: its certificate is kept for clients, and the server
  // gets a key and certificate issued by it.
  TestCertificateAuthority ca;
  std::vector<std::string> names = mOptions.certificateNames;
  if (names.empty()) names.push_back(mOptions.realm);
  KeyAndCertificate server = ca.issueServerCertificate(names);
  mCaPem = ca.certificatePem();
  mCaFile = mFolder + "/ca.pem";
  if (!TestCertificateAuthority::writeFile(mCaFile, mCaPem) ||
      !TestCertificateAuthority::writeFile(mFolder + "/server.crt", server.certificatePem) ||
      !TestCertificateAuthority::writeFile(mFolder + "/server.key", server.privateKeyPem)) {
    mError = "cannot write the certificates";
    return false;
  }
  if (!writeConfig()) return false;
  mPrepared = true;
  return true;
}

bool ProsodyServer::writeConfig() {
  const std::string& f = mFolder;
  std::ostringstream c;
  // Ports are written in as numbers, so this text must be written again whenever mPort or
  // mProxyPort changes. The data path stays the same, so accounts survive such a rewrite. With
  // rosterInMemory, the plugin path is this folder and "heldroster" must match the name of the
  // module file written below.
  c << "-- written by the test; everything stays in this folder and on 127.0.0.1\n"
    << "run_as_root = true\n"
    << "pidfile = " << lua(f + "/prosody.pid") << "\n"
    << "data_path = " << lua(f + "/data") << "\n"
    << "certificates = " << lua(f + "/certs") << "\n"
    << "log = { debug = " << lua(f + "/prosody.log") << " }\n"
    << "interfaces = { \"127.0.0.1\" }\n"
    << "local_interfaces = { \"127.0.0.1\" }\n"
    << "c2s_ports = { " << mPort << " }\n"
    << "c2s_interfaces = { \"127.0.0.1\" }\n"
    << "c2s_direct_tls_ports = { }\n"
    << "s2s_ports = { }\n"
    << "component_ports = { }\n"
    << "http_ports = { }\n"
    << "https_ports = { }\n"
    << "proxy65_ports = { " << mProxyPort << " }\n"
    << "proxy65_interfaces = { \"127.0.0.1\" }\n"
    << "modules_enabled = { \"tls\", " << (mOptions.sasl ? "\"saslauth\", " : "")
    << "\"roster\", \"presence\", \"disco\", \"vcard\", \"offline\", \"legacyauth\", \"version\", "
       "\"ping\", \"posix\", \"private\" }\n"
    << "modules_disabled = { \"s2s\"" << (mOptions.sasl ? "" : ", \"saslauth\"") << " }\n"
    << "authentication = \"internal_hashed\"\n"
    << (mOptions.rosterInMemory ? "plugin_paths = { " + lua(f) + " }\nstorage = { roster = \"heldroster\" }\n"
                                      "default_storage = \"internal\"\n"
                                : std::string("storage = \"internal\"\n"))
    << "c2s_require_encryption = " << (mOptions.requireEncryption ? "true" : "false") << "\n"
    << "allow_unencrypted_plain_auth = false\n"
    << "ssl = { certificate = " << lua(f + "/server.crt") << ", key = " << lua(f + "/server.key") << " }\n"
    << "VirtualHost " << lua(mOptions.realm) << "\n"
    << "Component " << lua(mucDomain()) << " \"muc\"\n"
    << "Component " << lua(proxyDomain()) << " \"proxy65\"\n"
    << "  proxy65_address = \"127.0.0.1\"\n";
  // The stock memory store serialises and compiles a whole roster at every
  // change, so each push of a flood cost more than the one before: the
  // rosters are held as the tables they are instead.
  if (mOptions.rosterInMemory &&
      !TestCertificateAuthority::writeFile(f + "/mod_storage_heldroster.lua", kHeldRosterStorage)) {
    mError = "cannot write the roster store";
    return false;
  }
  mConfig = f + "/prosody.cfg.lua";
  if (!TestCertificateAuthority::writeFile(mConfig, c.str())) {
    mError = "cannot write the config";
    return false;
  }
  return true;
}

// Registers through prosodyctl with the server's own config, so the account lands in the data
// folder the daemon uses; the daemon need not be running.
bool ProsodyServer::addUser(const std::string& user, const std::string& password, int timeoutMs) {
  if (!prepare()) return false;
  pid_t pid = spawn({"prosodyctl", "--config", mConfig, "register", user, mOptions.realm, password},
                    mFolder + "/prosodyctl.log");
  if (pid < 0) {
    mError = "cannot start prosodyctl";
    return false;
  }
  int status = waitBounded(pid, timeoutMs);
  if (status != 0) {
    mError = "prosodyctl register ended with " + std::to_string(status) + ": " + readFile(mFolder + "/prosodyctl.log");
    return false;
  }
  return true;
}

bool ProsodyServer::start(int timeoutMs) {
  if (mPid > 0) return true;
  if (!prepare()) return false;
  // Another test may take a port between our choice and prosody's bind; before
  // the first start (nobody knows the ports yet) a fresh pair is tried.
  const int attempts = mStartedOnce ? 1 : 3;
  // timeoutMs bounds each attempt, not the whole call: with 10000, three attempts may wait 30
  // seconds, plus the time to stop each failed daemon. After a first success the ports stay fixed,
  // since clients may know them.
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    switch (launch(timeoutMs)) {
      case Launch::kListening:
        mStartedOnce = true;
        return true;
      case Launch::kPortTaken:
        if (attempt == attempts) return false;
        mPort = freeTcpPort();
        do {
          mProxyPort = freeTcpPort();
        } while (mProxyPort == mPort);
        // Without this the next daemon would read the old ports while launch() waits for the new
        // ones.
        if (!writeConfig()) return false;
        continue;
      case Launch::kFailed:
        return false;
    }
  }
  return false;
}

ProsodyServer::Launch ProsodyServer::launch(int timeoutMs) {
  const std::string console = mFolder + "/console.log";
  const std::string daemonLog = mFolder + "/prosody.log";
  // Both logs are appended to across launches. Searching only past their present length keeps an
  // "Activated" or "Failed" line of an earlier run from deciding this one.
  const size_t consoleStart = readFile(console).size();
  const size_t daemonStart = readFile(daemonLog).size();
  auto logged = [&](const std::string& text) {
    return readFile(console).find(text, consoleStart) != std::string::npos ||
           readFile(daemonLog).find(text, daemonStart) != std::string::npos;
  };
  auto portTaken = [&] { return logged("Failed to open server port"); };
  // Someone else may listen on a port we chose: only prosody's own word counts.
  auto activated = [&] {
    return logged("Activated service 'c2s' on [127.0.0.1]:" + std::to_string(mPort)) &&
           logged("Activated service 'proxy65' on [127.0.0.1]:" + std::to_string(mProxyPort));
  };
  mPid = spawn({"prosody", "--config", mConfig, "-F"}, console);
  if (mPid < 0) {
    mError = "cannot start prosody";
    return Launch::kFailed;
  }
  auto deadline = Steady::now() + std::chrono::milliseconds(timeoutMs);
  while (Steady::now() < deadline) {
    // Checked before the exit status, so a daemon that logs a taken port and then quits still
    // counts as kPortTaken, which start() retries, not as kFailed, which it does not.
    if (portTaken()) {
      mError = "a port was taken: " + log();
      stop();
      return Launch::kPortTaken;
    }
    int status = 0;
    if (::waitpid(mPid, &status, WNOHANG) == mPid) {
      // The child is reaped here, so its pid may be given to another process; clearing it keeps
      // stop() from signalling that one.
      mPid = -1;
      mError = "prosody ended early: " + log();
      return Launch::kFailed;
    }
    // The log lines show that this prosody opened the ports, and the socket table that they accept
    // connections now; both are required.
    if (activated() && listening(mPort) && listening(mProxyPort)) return Launch::kListening;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  mError = "prosody did not listen in time: " + log();
  stop();
  return Launch::kFailed;
}

void ProsodyServer::stop() {
  if (mPid <= 0) return;
  ::kill(mPid, SIGTERM);
  // Prosody gets five seconds to end by itself before SIGKILL. Either way it is reaped and mPid
  // cleared, so start() can launch again.
  auto deadline = Steady::now() + std::chrono::seconds(5);
  int status = 0;
  while (Steady::now() < deadline) {
    if (::waitpid(mPid, &status, WNOHANG) == mPid) {
      mPid = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(mPid, SIGKILL);
  ::waitpid(mPid, &status, 0);
  mPid = -1;
}

// The console output comes first, then prosody's own log, each with all launches so far; empty
// before prepare() has made the folder.
std::string ProsodyServer::log() const {
  if (mFolder.empty()) return {};
  return readFile(mFolder + "/console.log") + readFile(mFolder + "/prosody.log");
}

}  // namespace testbed
