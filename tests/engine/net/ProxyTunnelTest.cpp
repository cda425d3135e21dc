/*
 * Checks how TransportUtils opens a TCP connection through an HTTPS proxy, against a scripted
 * proxy that runs on a thread of the test. A test puts the server and credentials into a property
 * map, checkProxySettings() reads them through the installed reader, and the connection call then
 * sends CONNECT requests that the proxy records before it replies. The proxy settings are static
 * and outlive a test, so the fixture puts them back. Close the client side before the proxy object
 * goes, or its destructor waits out a deadline.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/Digest.h"
#include "base/Log.h"
#include "engine/api/KorvaneAPI.h"
#include "engine/net/TransportUtils.h"
#include "tests/engine/net/NetTestUtil.h"
#include "tests/platform/TempFolder.h"

using korvane::TransportUtils;
using nettest::Fd;

namespace {

// Longer than the 3 s the client waits for a reply, so in the silent case the client gives up
// first and not the proxy.
constexpr auto kDeadline = std::chrono::seconds(5);

// A scripted HTTPS proxy on 127.0.0.1: takes one connection, answers the n-th
// request header with the n-th reply (an empty reply answers nothing; a reply
// ending in kHangUp is sent and the connection closed), and after a 200 echoes
// one line so the test can see the tunnel carry data.
const std::string kHangUp = "<hang up>";

class TinyProxy {
 public:
  // The listener is open and mPort is set before the thread starts, so a client may connect as
  // soon as the constructor returns; the backlog holds it until serve() accepts.
  explicit TinyProxy(std::vector<std::string> replies) : mReplies(std::move(replies)) {
    mListener = nettest::listenLoopback(mPort);
    mThread = std::thread([this] { serve(); });
  }
  ~TinyProxy() { mThread.join(); }
  unsigned short port() const { return mPort; }
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> g(mLock);
    return mRequests;
  }

 private:
  // Both requests of a 407 exchange have to arrive on the one connection accepted here; a client
  // that reconnects gets no second answer.
  void serve() {
    Fd conn = nettest::acceptWithin(mListener.get(), kDeadline);
    if (conn.get() < 0) return;
    for (const auto& reply : mReplies) {
      std::string req = nettest::readUntil(conn.get(), "\r\n\r\n", kDeadline);
      if (req.empty()) return;
      {
        // Recorded before the reply goes out, so a test that has seen the reply finds the request
        // in requests(). The lock covers a test that reads while this thread appends.
        std::lock_guard<std::mutex> g(mLock);
        mRequests.push_back(req);
      }
      if (reply.empty()) break;
      // Looked at before the 200 test, so a cut-off 200 header closes the connection and starts no
      // echo. The size check keeps the subtraction from wrapping on short replies.
      if (reply.size() > kHangUp.size() && reply.compare(reply.size() - kHangUp.size(), kHangUp.size(), kHangUp) == 0) {
        nettest::writeAll(conn.get(), reply.substr(0, reply.size() - kHangUp.size()));
        return;
      }
      nettest::writeAll(conn.get(), reply);
      if (reply.rfind("HTTP/1.1 200", 0) == 0) {
        std::string line = nettest::readUntil(conn.get(), "\n", kDeadline);
        nettest::writeAll(conn.get(), "echo:" + line);
        break;
      }
    }
    // The byte 0x01 is not in what the tests send, so this read ends at the close or the deadline.
    // It holds the connection open, so that an unanswered request looks like silence and not like
    // a hang-up.
    nettest::readUntil(conn.get(), "\x01", kDeadline);  // until the client closes
  }

  std::vector<std::string> mReplies;
  unsigned short mPort = 0;
  Fd mListener;
  std::mutex mLock;
  std::vector<std::string> mRequests;
  std::thread mThread;
};

const std::string k200 = "HTTP/1.1 200 Connection established\r\n\r\n";
// The five body bytes belong to this reply: a client that left them unread would take the next
// status line as deny!HTTP/1.1 200.
const std::string k407Basic =
    "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"Corp Proxy\"\r\n"
    "Content-Length: 5\r\n\r\ndeny!";
const std::string k407NoRealm = "HTTP/1.0 407 Auth\r\nProxy-Authenticate: Basic\r\n\r\n";
const std::string k407DigestNoNonce = "HTTP/1.1 407 Auth\r\nProxy-Authenticate: Digest realm=\"r\"\r\n\r\n";
const std::string k407DigestSha = "HTTP/1.1 407 Auth\r\nProxy-Authenticate: Digest realm=\"r\", nonce=\"n\", "
                                  "algorithm=SHA-256\r\n\r\n";
const std::string k407Ntlm = "HTTP/1.1 407 Auth\r\nProxy-Authenticate: NTLM\r\n\r\n";
// The 200 inside a header must not count; the status line alone decides.
const std::string k403 = "HTTP/1.1 403 Forbidden\r\nX-Note: HTTP/1.1 200 is not here\r\n\r\n";

// Properties as the engine would hold them.
class ProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TransportUtils::setPropertyReader([this](const char* key, char* value, unsigned size, char* err) {
      std::lock_guard<std::mutex> g(mLock);
      auto it = mProps.find(key);
      value[0] = '\0';
      if (it == mProps.end()) {
        snprintf(err, 256, "property not found");
        return true;
      }
      snprintf(value, size, "%s", it->second.c_str());
      return false;
    });
  }
  // The reader captures this fixture, so it has to go before the fixture does. The in-use flags
  // and credentials are static and would otherwise reach the next test.
  void TearDown() override {
    TransportUtils::setPropertyReader(nullptr);
    TransportUtils::setHttpsProxyServerInUse(false);
    TransportUtils::setHttpProxyServerInUse(false);
    TransportUtils::setHttpsProxyServerAuth("");
  }
  void useProxy(const std::string& server, const std::string& auth) {
    {
      std::lock_guard<std::mutex> g(mLock);
      mProps["network::proxy_https::server"] = server;
      if (auth.empty())
        mProps.erase("network::proxy_https::authentication");
      else
        mProps["network::proxy_https::authentication"] = auth;
    }
    // Called outside the locked block, because the reader takes the same non-recursive mutex;
    // calling it with the lock held would deadlock.
    TransportUtils::checkProxySettings();
  }
  std::mutex mLock;
  std::map<std::string, std::string> mProps;
};

// The part shared by the expected requests, without the blank line that ends a header, so a test
// can append credentials or just the final line break.
std::string connectLine(unsigned short port) {
  std::string t = "127.0.0.1:" + std::to_string(port);
  return "CONNECT " + t + " HTTP/1.1\r\nHost: " + t + "\r\n";
}

TEST_F(ProxyTest, TunnelExchanges) {
  struct Case {
    const char* name;
    std::vector<std::string> replies;
    std::string auth;
    bool failed;
    std::string errorText;
    std::vector<std::string> expectRequests;  // after the CONNECT and Host lines
  };
  const std::string authLine = "Proxy-Authorization: Basic dXNlcjpwYSBzcw==\r\n";  // user:pa ss
  const Case cases[] = {
      {"no credentials: request ends after Host", {k200}, "", false, "", {"\r\n"}},
      {"credentials wait for a challenge", {k200}, "user:pa ss", false, "", {"\r\n"}},
      {"Basic 407 then 200: second request answers the challenge",
       {k407Basic, k200}, "user:pa ss", false, "",
       {"\r\n", "Proxy-Authenticate: Basic Realm=\"Corp Proxy\"\r\n" + authLine + "\r\n"}},
      {"Basic 407 without realm still answers", {k407NoRealm, k200}, "user:pa ss", false, "",
       {"\r\n", "Proxy-Authenticate: Basic Realm=\"\"\r\n" + authLine + "\r\n"}},
      {"407 twice is too many tries", {k407Basic, k407Basic}, "user:pa ss", true, "too many tries!",
       {"\r\n", "Proxy-Authenticate: Basic Realm=\"Corp Proxy\"\r\n" + authLine + "\r\n"}},
      {"403 first", {k403}, "", true, "FAILED! connection to https proxy failed", {"\r\n"}},
      {"403 after authenticating is a failure, not success", {k407Basic, k403}, "user:pa ss", true,
       "FAILED! connection to https proxy failed",
       {"\r\n", "Proxy-Authenticate: Basic Realm=\"Corp Proxy\"\r\n" + authLine + "\r\n"}},
      {"Digest challenge without a nonce", {k407DigestNoNonce}, "user:pa ss", true,
       "FAILED! no nonce value in resposne", {"\r\n"}},
      {"Digest with another algorithm", {k407DigestSha}, "user:pa ss", true,
       "FAILED! digest algorithm not supported", {"\r\n"}},
      {"a scheme we cannot answer", {k407Ntlm}, "user:pa ss", true,
       "FAILED! proxy asks for an authentication scheme other than Basic or Digest", {"\r\n"}},
      {"header cut short by the proxy", {"HTTP/1.1 200 OK\r\n" + kHangUp}, "", true,
       "TransportUtils::readChar(): failed on recv() ", {"\r\n"}},
      {"no reply within 3 s", {""}, "", true, "no reponse from proxy!", {"\r\n"}},
      {"bare line feeds end the header too", {"HTTP/1.1 200 OK\n\n"}, "", false, "", {"\r\n"}},
  };
  // The proxy only echoes, so nothing has to listen on this port; it matters just as text in the
  // request.
  unsigned short dest = 4567;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto proxy = std::make_unique<TinyProxy>(c.replies);
    useProxy("127.0.0.1:" + std::to_string(proxy->port()), c.auth);
    ASSERT_TRUE(TransportUtils::isHttpsProxyServerInUse());

    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    char err[256] = "stale";
    bool failed = TransportUtils::httpsProxyConnOpen("127.0.0.1", dest, &fd, err, false);
    EXPECT_EQ(failed, c.failed);
    EXPECT_EQ(std::string(err), c.errorText);
    if (failed) {
      EXPECT_EQ(fd, -1) << "a failed tunnel closes its socket";
    } else {
      nettest::writeAll(fd, "ping\n");
      if (c.replies.back().rfind("HTTP/1.1 200", 0) == 0) {
        EXPECT_EQ(nettest::readUntil(fd, "\n", kDeadline), "echo:ping\n");
      }
      ::close(fd);
    }
    // Copied while the proxy lives, since reset() below destroys the list. The client socket is
    // closed by now, so the join does not wait for the deadline.
    std::vector<std::string> sent = proxy->requests();
    ASSERT_EQ(sent.size(), c.expectRequests.size());
    for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i], connectLine(dest) + c.expectRequests[i]);
    proxy.reset();  // joins
  }
}

TEST_F(ProxyTest, RequestsOnTheWire) {
  const std::string authLine = "Proxy-Authorization: Basic dXNlcjpwYSBzcw==\r\n";
  TinyProxy proxy({k407Basic, k200});
  useProxy("127.0.0.1:" + std::to_string(proxy.port()), "user:pa ss");
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  char err[256];
  ASSERT_FALSE(TransportUtils::httpsProxyConnOpen("127.0.0.1", 4567, &fd, err, false)) << err;
  nettest::writeAll(fd, "ping\n");
  EXPECT_EQ(nettest::readUntil(fd, "\n", kDeadline), "echo:ping\n");
  ::close(fd);
  auto reqs = proxy.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0], connectLine(4567) + "\r\n");
  EXPECT_EQ(reqs[1], connectLine(4567) + "Proxy-Authenticate: Basic Realm=\"Corp Proxy\"\r\n" + authLine + "\r\n");
}

// The proxy answers 403, and openTcpConn() must then succeed by connecting to the destination
// itself. One recorded request shows that the tunnel was tried first. The kernel completes the
// connection from the backlog, so the test can accept it afterwards on the same thread.
TEST_F(ProxyTest, FailedTunnelFallsBackToADirectConnection) {
  unsigned short destPort = 0;
  Fd dest = nettest::listenLoopback(destPort);
  TinyProxy proxy({k403});
  useProxy("127.0.0.1:" + std::to_string(proxy.port()), "");
  int fd = -1;
  char err[256];
  ASSERT_FALSE(TransportUtils::openTcpConn(nettest::loopback(destPort), false, -1, -1, false, &fd, err)) << err;
  Fd client(fd);
  Fd accepted = nettest::acceptWithin(dest.get(), kDeadline);
  EXPECT_GE(accepted.get(), 0) << "the direct connection reached the destination";
  EXPECT_EQ(proxy.requests().size(), 1u);
}

// No listener of this test is on port 4567, so the echo has to have come through the proxy.
TEST_F(ProxyTest, OpenTcpConnGoesThroughTheTunnel) {
  TinyProxy proxy({k200});
  useProxy("127.0.0.1:" + std::to_string(proxy.port()), "");
  int fd = -1;
  char err[256];
  ASSERT_FALSE(TransportUtils::openTcpConn(nettest::loopback(4567), false, -1, -1, false, &fd, err)) << err;
  Fd client(fd);
  nettest::writeAll(fd, "ping\n");
  EXPECT_EQ(nettest::readUntil(fd, "\n", kDeadline), "echo:ping\n");
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0], connectLine(4567) + "\r\n");
}

TEST_F(ProxyTest, ClearedServerPropertyMeansDirect) {
  useProxy("127.0.0.1:1", "");
  EXPECT_TRUE(TransportUtils::isHttpsProxyServerInUse());
  useProxy("", "");
  EXPECT_FALSE(TransportUtils::isHttpsProxyServerInUse());
  // A failed property read behaves like an empty one.
  {
    std::lock_guard<std::mutex> g(mLock);
    mProps.clear();
  }
  // The flag is already false from the step before, so it is set by hand; otherwise the check
  // would pass without the failed read clearing it.
  TransportUtils::setHttpsProxyServerInUse(true);
  TransportUtils::checkProxySettings();
  EXPECT_FALSE(TransportUtils::isHttpsProxyServerInUse());

  unsigned short destPort = 0;
  Fd dest = nettest::listenLoopback(destPort);
  int fd = -1;
  char err[256];
  ASSERT_FALSE(TransportUtils::openTcpConn(nettest::loopback(destPort), false, -1, -1, false, &fd, err)) << err;
  Fd client(fd);
  EXPECT_GE(nettest::acceptWithin(dest.get(), kDeadline).get(), 0);
}

// RFC 2617 answer, checked with a digest computed here from the request's cnonce.
TEST_F(ProxyTest, DigestChallengeIsAnswered) {
  struct Case {
    const char* name;
    std::string challenge;
    bool qop;
  };
  // NoNcE1 and OpQ mix upper and lower case to show up a parser that folds it, and the second row
  // puts nonce before realm so that the order cannot matter.
  const Case cases[] = {
      {"qop auth with opaque",
       "Digest realm=\"Corp\", nonce=\"NoNcE1\", qop=\"auth,auth-int\", opaque=\"OpQ\", algorithm=MD5", true},
      {"no qop", "Digest nonce=\"n2\", realm=\"Corp\"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TinyProxy proxy({"HTTP/1.1 407 Auth\r\nProxy-Authenticate: " + c.challenge + "\r\nContent-Length: 0\r\n\r\n",
                     k200});
    useProxy("127.0.0.1:" + std::to_string(proxy.port()), "alice:wonder land");
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    char err[256];
    ASSERT_FALSE(TransportUtils::httpsProxyConnOpen("127.0.0.1", 4567, &fd, err, false)) << err;
    ::close(fd);
    auto reqs = proxy.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0], connectLine(4567) + "\r\n");
    const std::string& r = reqs[1];
    // Finds the name with its equals sign and opening quote and takes the text up to the next
    // quote, or nothing if it is absent: for realm="Corp" the value starts 7 characters on. It
    // stops at the first match, so a name that ends another, as nonce ends cnonce, can hit the
    // wrong one.
    auto param = [&](const std::string& name) {
      auto p = r.find(name + "=\"");
      if (p == std::string::npos) return std::string();
      p += name.size() + 2;
      return r.substr(p, r.find('"', p) - p);
    };
    std::string nonce = c.qop ? "NoNcE1" : "n2";
    std::string ha1 = base::md5Hex("alice:Corp:wonder land");
    std::string ha2 = base::md5Hex("CONNECT:127.0.0.1:4567");
    // With qop the hash also covers the nonce count, the cnonce and the qop value; without it just
    // ha1, nonce and ha2. The cnonce is the client's own choice, so it is read back from the
    // request.
    std::string expected = c.qop ? base::md5Hex(ha1 + ":" + nonce + ":00000001:" + param("cnonce") + ":auth:" + ha2)
                                 : base::md5Hex(ha1 + ":" + nonce + ":" + ha2);
    EXPECT_EQ(r.rfind(connectLine(4567) + "Proxy-Authorization: Digest username=\"alice\"", 0), 0u) << r;
    EXPECT_EQ(param("response"), expected);
    EXPECT_EQ(param("uri"), "127.0.0.1:4567");
    EXPECT_EQ(param("realm"), "Corp");
    EXPECT_EQ(r.find("qop=auth, nc=00000001") != std::string::npos, c.qop);
    EXPECT_EQ(param("opaque"), c.qop ? "OpQ" : "");
    EXPECT_EQ(r.substr(r.size() - 4), "\r\n\r\n");
  }
}

// The engine's own property table feeds the settings once the engine is known.
TEST(ProxyEngineTest, ReadsTheEnginePropertiesBeforeEachConnection) {
  korvane::CKorvaneAPI api;
  TransportUtils::setSipApiCallBack(&api);
  TinyProxy proxy({k200});
  char err[256];
  ASSERT_FALSE(korvane::CKorvaneAPI::setPropertyValue(
      "network::proxy_https::server", ("127.0.0.1:" + std::to_string(proxy.port())).c_str(), err))
      << err;
  int fd = -1;
  // No checkProxySettings() comes first: the connection has to read the property set above by
  // itself.
  EXPECT_FALSE(TransportUtils::openTcpConn(nettest::loopback(4567), false, -1, -1, false, &fd, err)) << err;
  Fd client(fd);
  nettest::writeAll(fd, "ping\n");
  EXPECT_EQ(nettest::readUntil(fd, "\n", kDeadline), "echo:ping\n");
  EXPECT_EQ(proxy.requests().size(), 1u);
  EXPECT_TRUE(TransportUtils::isHttpsProxyServerInUse());

  korvane::CKorvaneAPI::setPropertyValue("network::proxy_https::server", "", err);
  TransportUtils::checkProxySettings();
  EXPECT_FALSE(TransportUtils::isHttpsProxyServerInUse());
  // api is a local object, so the static pointer to it is cleared before it is destroyed.
  TransportUtils::setSipApiCallBack(nullptr);
}

// Credentials removed from the configuration are not sent on to the proxy.
TEST_F(ProxyTest, RemovedCredentialsAreForgotten) {
  useProxy("127.0.0.1:1", "user:pa ss");
  EXPECT_EQ(TransportUtils::getHttpsProxyAuthentication(), "user:pa ss");
  TinyProxy proxy({k200});
  // An empty auth erases the property, and the credentials stored by the first call must go with
  // it rather than stay in use.
  useProxy("127.0.0.1:" + std::to_string(proxy.port()), "");
  EXPECT_EQ(TransportUtils::getHttpsProxyAuthentication(), "");
  int fd = -1;
  char err[256];
  ASSERT_FALSE(TransportUtils::openTcpConn(nettest::loopback(4567), false, -1, -1, false, &fd, err)) << err;
  Fd client(fd);
  nettest::writeAll(fd, "ping\n");
  EXPECT_EQ(nettest::readUntil(fd, "\n", kDeadline), "echo:ping\n");
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0], connectLine(4567) + "\r\n");
}

TEST_F(ProxyTest, CredentialsNeverReachTheLog) {
  TempFolder folder;
  const std::string path = folder / "net.log";
  base::Log::initialize(base::Log::Type::File, base::kLogDebug, "test", path);
  {
    // The block joins the proxy thread and closes the socket before the log is switched off and
    // read.
    TinyProxy proxy({k407Basic, k200});
    useProxy("127.0.0.1:" + std::to_string(proxy.port()), "user:s3cretPass");
    int fd = -1;
    char err[256];
    EXPECT_FALSE(TransportUtils::openTcpConn(nettest::loopback(4567), false, -1, -1, false, &fd, err)) << err;
    nettest::writeAll(fd, "x\n");
    nettest::readUntil(fd, "\n", kDeadline);
    ::close(fd);
  }
  base::Log::initialize(base::Log::Type::None, base::kLogNone, "test");
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  // An empty log would satisfy the two searches below, so the exchange itself has to be found
  // first.
  EXPECT_NE(s.str().find("CONNECT"), std::string::npos) << "the exchange was logged";
  EXPECT_EQ(s.str().find("s3cretPass"), std::string::npos);
  // The credentials are 15 bytes, a multiple of three, so their Base64 is 20 characters without
  // padding and can be searched for whole.
  EXPECT_EQ(s.str().find("dXNlcjpzM2NyZXRQYXNz"), std::string::npos);  // its Base64
}

}  // namespace
