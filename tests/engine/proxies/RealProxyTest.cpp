// Proxy settings and tunnels through real proxies on loopback: tinyproxy asks
// for Basic credentials (and ends the connection with its 407), squid for
// Digest. Destinations listen on 127.0.0.2, so the HTTPS client's rule that
// 127.0.0.1 is never proxied leaves these exchanges to the proxy.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "base/Base64.h"
#include "engine/net/TransportUtils.h"
#include "engine/service/HttpsClient.h"
#include "engine/service/ProxyKeyring.h"
#include "engine/service/SslOpsHelper.h"
#include "engine/service/SystemProxies.h"
#include "testbed/certs/TestCertificates.h"
#include "testbed/service/HttpsServer.h"
#include "tests/engine/proxies/ProxyPeers.h"
#include "tests/platform/TempFolder.h"
#include "tests/support/LogCapture.h"

namespace korvane {
namespace {

using namespace std::chrono_literals;

constexpr const char* kDestination = "127.0.0.2";
// Both values are joined with ':' and also pasted unescaped into proxy URLs, so they must hold no
// ':', '@', '/' or space.
constexpr const char* kAccount = "pxuser";
constexpr const char* kPassword = "Px-pass-7Q";

// GSettings of this process live in memory: the tests never read the desktop's.
const bool kMemorySettings = [] { return setenv("GSETTINGS_BACKEND", "memory", 1) == 0; }();

// A TCP echo server on 127.0.0.2: what an XMPP or relay server is to the tunnel.
class EchoServer {
 public:
  // The socket is listening and mPort is set before the thread starts, so a test can connect as
  // soon as the constructor returns, even if accept hasn't been reached yet.
  EchoServer() {
    mFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, kDestination, &a.sin_addr);
    bind(mFd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(mFd, 8);
    socklen_t len = sizeof a;
    getsockname(mFd, reinterpret_cast<sockaddr*>(&a), &len);
    mPort = ntohs(a.sin_port);
    mThread = std::thread([this] { loop(); });
  }
  ~EchoServer() {
    // The flag is set first, then shutdown wakes the blocked accept, which fails and ends the
    // loop. The socket is closed only after the join, so the thread can't use a descriptor number
    // that has been given out again.
    mStop = true;
    shutdown(mFd, SHUT_RDWR);
    mThread.join();
    close(mFd);
  }
  uint16_t port() const { return mPort; }

 private:
  // Serves one connection at a time with a single read and a single write, then closes it. That is
  // enough for the one short line echoThrough sends.
  void loop() {
    while (!mStop) {
      const int c = accept(mFd, nullptr, nullptr);
      if (c < 0) return;
      // A client that connects but sends nothing holds the loop for at most 5 s, which also bounds
      // the join in the destructor.
      timeval tv{5, 0};
      setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      char buf[512];
      const ssize_t n = read(c, buf, sizeof buf);
      if (n > 0) (void)!write(c, buf, static_cast<size_t>(n));
      close(c);
    }
  }
  int mFd = -1;
  uint16_t mPort = 0;
  std::atomic<bool> mStop{false};
  std::thread mThread;
};

// Writes a line into the tunnel and reads it back from the echo server.
std::string echoThrough(int fd) {
  const std::string line = "<stream:stream to='velto.test'>";
  if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "write failed";
  std::string got;
  char buf[256];
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // TCP may deliver the line in pieces: if 20 of its 31 bytes come first, the loop reads again. On
  // end of stream or timeout the partial text is returned, so the caller's comparison shows what
  // arrived.
  while (got.size() < line.size()) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

enum class ProxyKind { kTinyproxyBasic, kSquidDigest };

// Each test runs once per ProxyKind, with only that proxy started. SetUp also brings up an HTTPS
// server on kDestination with a certificate from the test's own authority. The proxy settings, CA
// file and timeout are set through static functions and outlive a test, so TearDown resets them.
class RealProxyTest : public ::testing::TestWithParam<ProxyKind> {
 protected:
  void SetUp() override {
    std::string why;
    const bool up = GetParam() == ProxyKind::kTinyproxyBasic ? mTinyproxy.start(mFolder, kAccount, kPassword, why)
                                                             : mSquid.start(mFolder, kAccount, kPassword, why);
    // A proxy that isn't installed or doesn't come up skips the test. googletest leaves out the
    // body but still calls TearDown.
    if (!up) GTEST_SKIP() << why;
    mProxy = "127.0.0.1:" + std::to_string(GetParam() == ProxyKind::kTinyproxyBasic ? mTinyproxy.port()
                                                                                     : mSquid.port());
    // The server's certificate comes from an authority made for this test, so the client has to be
    // given that authority's certificate.
    mCaFile = mFolder / "ca.pem";
    ASSERT_TRUE(testbed::TestCertificateAuthority::writeFile(mCaFile, mCa.certificatePem()));
    HttpsClient::setCaFile(mCaFile);
    HttpsClient::setTimeoutSeconds(15);
    // Any request gets the same reply. Its one line is what the tests later look up as the key
    // "Success" in the parsed map.
    mServer = std::make_unique<testbed::HttpsServer>(mCa.issueServerCertificate({kDestination}),
                                                     [](const testbed::HttpRequest&) {
                                                       testbed::HttpReply reply;
                                                       reply.body = "Success=1\n";
                                                       return reply;
                                                     });
    ASSERT_TRUE(mServer->start(0, why, kDestination)) << why;
  }
  void TearDown() override {
    TransportUtils::setPropertyReader(nullptr);
    TransportUtils::setHttpsProxyServerInUse(false);
    TransportUtils::setHttpsProxyServer("");
    TransportUtils::setHttpsProxyServerAuth("");
    SslOpsHelper::setPropertyValue("network::proxy_https::server", "", nullptr);
    SslOpsHelper::setPropertyValue("network::proxy_https::authentication", "", nullptr);
    // The server is missing when SetUp skipped or failed early.
    if (mServer) mServer->stop();
    HttpsClient::setCaFile("");
    HttpsClient::setTimeoutSeconds(0);
  }

  // The engine's properties as the provisioning client's store holds them.
  void useStoreForTunnels() {
    // Links the two halves of the engine: the tunnel code reads its proxy settings through this
    // reader, which answers from the SslOpsHelper store. Tests call checkProxySettings after both
    // this and the store are set, since that call takes the values over.
    TransportUtils::setPropertyReader([](const char* key, char* value, unsigned size, char* err) {
      return SslOpsHelper::getPropertyValue(key, value, size, err);
    });
  }
  void setProxy(const std::string& server, const std::string& credentials) {
    SslOpsHelper::setPropertyValue("network::proxy_https::server", server.c_str(), nullptr);
    SslOpsHelper::setPropertyValue("network::proxy_https::authentication", credentials.c_str(), nullptr);
  }
  // The host must be kDestination, the name the server's certificate was issued for.
  std::string url() const { return "https://" + std::string(kDestination) + ":" + std::to_string(mServer->port()) + "/x"; }

  void expectNoCredentialInLog() {
    // A Basic header carries account:password in Base64, so a logged header would reveal the
    // password without containing its plain text. Both forms are searched for.
    const std::string basic = base::base64Encode(std::string(kAccount) + ":" + kPassword);
    for (const auto& line : mLog.lines()) {
      EXPECT_EQ(line.text.find(kPassword), std::string::npos) << line.text;
      EXPECT_EQ(line.text.find(basic), std::string::npos) << line.text;
    }
  }

  testsupport::LogCapture mLog;
  // Declared before the proxies: members are destroyed in reverse order, so the proxies stop while
  // the folder with their files still exists.
  TempFolder mFolder;
  proxypeers::Tinyproxy mTinyproxy;
  proxypeers::Squid mSquid;
  std::string mProxy;
  testbed::TestCertificateAuthority mCa;
  std::string mCaFile;
  std::unique_ptr<testbed::HttpsServer> mServer;
};

// Checks the tunnel twice, by opening it directly and through openTcpConn, and sends a line to the
// echo server and back each time.
TEST_P(RealProxyTest, TunnelCarriesATcpConnection) {
  useStoreForTunnels();
  setProxy(mProxy, std::string(kAccount) + ":" + kPassword);
  EchoServer echo;
  TransportUtils::checkProxySettings();
  ASSERT_TRUE(TransportUtils::isHttpsProxyServerInUse());

  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  char err[256] = {};
  // These calls return true on failure, hence ASSERT_FALSE. The descriptor goes in by address
  // because the call may change it: after a failure the next test expects -1.
  ASSERT_FALSE(TransportUtils::httpsProxyConnOpen(kDestination, echo.port(), &fd, err, false)) << err;
  EXPECT_EQ(echoThrough(fd), "<stream:stream to='velto.test'>");
  close(fd);

  // openTcpConn, as the XMPP client and the relays connect: through the tunnel.
  sockaddr_in dest{};
  dest.sin_family = AF_INET;
  dest.sin_port = htons(echo.port());
  inet_pton(AF_INET, kDestination, &dest.sin_addr);
  fd = -1;
  ASSERT_FALSE(TransportUtils::openTcpConn(dest, true, 0, 0, false, &fd, err)) << err;
  EXPECT_EQ(echoThrough(fd), "<stream:stream to='velto.test'>");
  close(fd);
  // The echo alone proves nothing about the route, since the echo server can also be reached
  // directly on loopback. The log line shows that the proxy was used.
  bool tunnelled = false;
  for (const auto& line : mLog.lines()) {
    tunnelled = tunnelled || line.text.find("openTcpConn(): proxy connection established") != std::string::npos;
  }
  EXPECT_TRUE(tunnelled);
  expectNoCredentialInLog();
}

// Wrong credentials must end in a quick, definite error on both paths: the tunnel opened by
// TransportUtils and the request made by HttpsClient.
TEST_P(RealProxyTest, WrongPasswordFailsClearly) {
  useStoreForTunnels();
  setProxy(mProxy, std::string(kAccount) + ":not-the-password");
  EchoServer echo;
  TransportUtils::checkProxySettings();
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  char err[256] = {};
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(TransportUtils::httpsProxyConnOpen(kDestination, echo.port(), &fd, err, false));
  // Guards against endless retries when the proxy keeps answering with a new challenge.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_STREQ(err, "too many tries!");
  EXPECT_EQ(fd, -1) << "the socket is closed";
  bool said = false;
  for (const auto& line : mLog.lines()) {
    // The log has to name the cause, yet must not contain the rejected password.
    said = said || line.text.find("the proxy refused the configured credentials") != std::string::npos;
    EXPECT_EQ(line.text.find("not-the-password"), std::string::npos) << line.text;
  }
  EXPECT_TRUE(said);

  const HttpsOutcome out = HttpsClient::get(url(), HttpsProxy{mProxy, std::string(kAccount) + ":wrong"});
  EXPECT_EQ(out.kind, HttpsOutcome::Kind::kFailed);
  // squid says 407 again, tinyproxy 401.
  EXPECT_NE(out.error.find("CONNECT tunnel failed, response 40"), std::string::npos) << out.error;
}

// Sends the request twice: first with the proxy passed in explicitly, then with the proxy taken
// from the environment by way of the store.
TEST_P(RealProxyTest, ProvisioningRequestGoesThroughTheProxy) {
  const HttpsOutcome out = HttpsClient::get(url(), HttpsProxy{mProxy, std::string(kAccount) + ":" + kPassword});
  ASSERT_EQ(out.kind, HttpsOutcome::Kind::kReply) << out.error;
  EXPECT_EQ(out.status, 200);
  EXPECT_EQ(out.body, "Success=1\n");

  // From the environment into the store, then the provisioning client's exchange.
  {
    const std::string env = "http://" + std::string(kAccount) + ":" + kPassword + "@" + mProxy;
    ScopedEnv https("https_proxy", env.c_str());
    ScopedEnv upper("HTTPS_PROXY", nullptr);
    // The environment is read here, inside the block. The request comes after the ScopedEnv
    // objects are gone, so it depends on what was stored.
    SslOpsHelper::initProxySettings();
  }
  // Starts as true, so a call that never sets it makes the test fail.
  bool failed = true;
  const ReplyMap map = SslOpsHelper::getHttpsResponse(failed, url(), false, nullptr, 0);
  ASSERT_FALSE(failed);
  EXPECT_EQ(map.count("Success"), 1u);
  expectNoCredentialInLog();
}

// Runs initProxySettings twice, with a proxy in the environment and then without. The second run
// must clear what the first stored, or a removed proxy would stay in use.
TEST_P(RealProxyTest, ProxyNoLongerConfiguredIsNoLongerUsed) {
  {
    const std::string env = "http://" + std::string(kAccount) + ":" + kPassword + "@" + mProxy;
    ScopedEnv https("https_proxy", env.c_str());
    ScopedEnv upper("HTTPS_PROXY", nullptr);
    SslOpsHelper::initProxySettings();
  }
  char value[512] = {};
  // Shows that the first run did store a proxy, so the empty value later means it was cleared.
  // Only host and port belong here; the credentials from the URL have their own property.
  ASSERT_FALSE(SslOpsHelper::getPropertyValue("network::proxy_https::server", value, sizeof value, nullptr));
  EXPECT_EQ(std::string(value), mProxy);
  {
    ScopedEnv https("https_proxy", nullptr);
    ScopedEnv upper("HTTPS_PROXY", nullptr);
    ScopedEnv http("http_proxy", nullptr);
    ScopedEnv httpUpper("HTTP_PROXY", nullptr);
    // Points the configuration lookup at the test's folder, so a proxy in the user's own desktop
    // files doesn't count.
    ScopedEnv xdg("XDG_CONFIG_HOME", mFolder.path().c_str());
    SslOpsHelper::initProxySettings();
  }
  // Makes sure the buffer isn't empty beforehand, so the empty string checked below must have been
  // written by the call.
  value[0] = 'x';
  SslOpsHelper::getPropertyValue("network::proxy_https::server", value, sizeof value, nullptr);
  EXPECT_STREQ(value, "");
  SslOpsHelper::getPropertyValue("network::proxy_https::authentication", value, sizeof value, nullptr);
  EXPECT_STREQ(value, "");
  useStoreForTunnels();
  TransportUtils::checkProxySettings();
  EXPECT_FALSE(TransportUtils::isHttpsProxyServerInUse());
}

// One private session bus with the keyring for the whole run: GIO keeps its
// session bus connection for the process, so every test must see the same bus.
struct SharedKeyring {
  // Declared before the keyring, so the daemons are stopped before the folder object is destroyed.
  TempFolder folder;
  proxypeers::Keyring keyring;
  bool up = false;
  std::string why;
};
// Built on first use, so a run without the keyring test starts no daemons. A failed start is
// remembered too: up stays false and later calls don't try again.
SharedKeyring& sharedKeyring() {
  static SharedKeyring* shared = [] {
    auto* s = new SharedKeyring;
    s->up = s->keyring.start(s->folder, s->why);
    return s;
  }();
  return *shared;
}
// Stops the daemons and removes the folder when the run ends.
struct SharedKeyringCleanup {
  // Can still call sharedKeyring() while statics are being destroyed, because the static there is
  // a plain pointer with no destructor of its own.
  ~SharedKeyringCleanup() { delete &sharedKeyring(); }
};

// The keyring holds the password; the environment names only the proxy.
TEST_P(RealProxyTest, CredentialsFromTheDesktopKeyring) {
  // Being a static inside the test, it is created only when this test runs and destroyed at
  // process exit, after both parameter runs.
  static SharedKeyringCleanup cleanup;
  SharedKeyring& shared = sharedKeyring();
  if (!shared.up) GTEST_SKIP() << shared.why;
  proxypeers::Keyring& keyring = shared.keyring;
  std::string why;
  // GIO takes the session bus address from this variable when it first connects, so it must be set
  // before the first keyring lookup.
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", keyring.busAddress().c_str());

  // Wait for the Secret Service to own its name on the private bus.
  GError* error = nullptr;
  // A separate connection for the wait only. The message bus flag makes GIO send the Hello call
  // that a bus daemon demands before other calls.
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      keyring.busAddress().c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  ASSERT_TRUE(connection) << (error ? error->message : "");
  bool owned = false;
  // Keyring::start doesn't wait for this daemon, so the test has to. A failed call gives a null
  // reply and is tried again until the 10 s are over.
  for (const auto deadline = std::chrono::steady_clock::now() + 10s;
       !owned && std::chrono::steady_clock::now() < deadline;) {
    GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", "org.freedesktop.secrets"),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
                                                  nullptr);
    if (reply) {
      gboolean has = FALSE;
      g_variant_get(reply, "(b)", &has);
      g_variant_unref(reply);
      owned = has;
    }
    if (!owned) std::this_thread::sleep_for(50ms);
  }
  g_object_unref(connection);
  if (!owned) {
    GTEST_SKIP() << "gnome-keyring did not come up: " << proxypeers::readFile(shared.folder / "keyring.log");
  }

  const uint16_t port = static_cast<uint16_t>(std::stoi(mProxy.substr(mProxy.find(':') + 1)));
  // Both parameter runs share one keyring and the same address, so the port alone tells their
  // entries apart. This lookup also shows that the later hit comes from the entry stored below.
  EXPECT_FALSE(lookupKeyringProxyCredentials("127.0.0.1", port)) << "nothing stored for this proxy yet";
  // Stored as the desktop stores a network password.
  ASSERT_TRUE(keyring.store(shared.folder, {"server", "127.0.0.1", "port", std::to_string(port), "protocol", "http",
                                      "user", kAccount, "xdg:schema", "org.gnome.keyring.NetworkPassword"},
                            kPassword, why))
      << why;

  const std::optional<ProxyCredentials> found = lookupKeyringProxyCredentials("127.0.0.1", port);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->first, kAccount);
  EXPECT_EQ(found->second, kPassword);
  EXPECT_FALSE(lookupKeyringProxyCredentials("127.0.0.1", static_cast<uint16_t>(port + 1)))
      << "another port is another proxy";

  {
    // The URL has no account or password, so the credentials expected in the store below can only
    // come from the keyring.
    const std::string env = "http://" + mProxy;
    ScopedEnv https("https_proxy", env.c_str());
    ScopedEnv upper("HTTPS_PROXY", nullptr);
    SslOpsHelper::initProxySettings();
  }
  char value[512] = {};
  ASSERT_FALSE(SslOpsHelper::getPropertyValue("network::proxy_https::authentication", value, sizeof value, nullptr));
  EXPECT_EQ(std::string(value), std::string(kAccount) + ":" + kPassword);

  bool failed = true;
  const ReplyMap map = SslOpsHelper::getHttpsResponse(failed, url(), false, nullptr, 0);
  EXPECT_FALSE(failed);
  EXPECT_EQ(map.count("Success"), 1u);

  // The same stored credentials must also work for a tunnel, not just for the HTTPS request above.
  useStoreForTunnels();
  EchoServer echo;
  TransportUtils::checkProxySettings();
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  char err[256] = {};
  ASSERT_FALSE(TransportUtils::httpsProxyConnOpen(kDestination, echo.port(), &fd, err, false)) << err;
  EXPECT_EQ(echoThrough(fd), "<stream:stream to='velto.test'>");
  close(fd);
  expectNoCredentialInLog();
}

// The returned names become the end of the test names, as in
// TunnelCarriesATcpConnection/SquidDigest, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Proxies, RealProxyTest,
                         ::testing::Values(ProxyKind::kTinyproxyBasic, ProxyKind::kSquidDigest),
                         [](const auto& info) {
                           return info.param == ProxyKind::kTinyproxyBasic ? "TinyproxyBasic" : "SquidDigest";
                         });

}  // namespace
}  // namespace korvane
