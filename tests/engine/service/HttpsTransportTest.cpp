// The HTTPS exchange: certificate checks, time-out, POST form, reply decoding, proxies.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "base/Base64.h"
#include "engine/service/HttpsClient.h"
#include "engine/service/KorvaneSslOpsAPI.h"
#include "engine/service/SslOpsHelper.h"
#include "engine/service/SystemProxies.h"
#include "testbed/certs/TestCertificates.h"
#include "testbed/service/HttpsServer.h"
#include "tests/platform/TempFolder.h"

namespace korvane {
namespace {

using namespace std::chrono_literals;

// GSettings of this process live in memory: the tests never touch the user's settings.
const bool kMemorySettings = [] { return setenv("GSETTINGS_BACKEND", "memory", 1) == 0; }();

// An HTTPS server on 127.0.0.1 with a certificate for `names`, trusted through a
// CA file; it records the last request and answers with a settable reply.
class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mCaFile = mFolder / "transport-ca.pem";
    ASSERT_TRUE(testbed::TestCertificateAuthority::writeFile(mCaFile, mCa.certificatePem()));
    HttpsClient::setCaFile(mCaFile);
    HttpsClient::setTimeoutSeconds(10);
  }
  void TearDown() override {
    if (mServer) mServer->stop();
    HttpsClient::setCaFile("");
    HttpsClient::setTimeoutSeconds(0);
  }

  void startServer(const std::vector<std::string>& names) {
    mServer = std::make_unique<testbed::HttpsServer>(
        mCa.issueServerCertificate(names), [this](const testbed::HttpRequest& req) {
          std::lock_guard<std::mutex> lock(mMutex);
          mLast = req;
          return mReply;
        });
    std::string error;
    ASSERT_TRUE(mServer->start(0, error)) << error;
  }
  std::string url(const std::string& path = "/x") const {
    return "https://127.0.0.1:" + std::to_string(mServer->port()) + path;
  }
  void setReply(const std::string& body) {
    std::lock_guard<std::mutex> lock(mMutex);
    mReply.body = body;
  }
  testbed::HttpRequest last() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mLast;
  }

  testbed::TestCertificateAuthority mCa;
  TempFolder mFolder;
  std::string mCaFile;
  std::unique_ptr<testbed::HttpsServer> mServer;
  std::mutex mMutex;
  testbed::HttpRequest mLast;     // guarded by mMutex
  testbed::HttpReply mReply;      // guarded by mMutex
};

TEST_F(TransportTest, GetParsesReplyAndRawKeepsText) {
  startServer({"127.0.0.1"});
  setReply("Success=1\nA=x\n");
  bool failed = true;
  EXPECT_EQ(SslOpsHelper::getHttpsResponse(failed, url("/p?a=1;b=2"), false, nullptr, 0),
            (ReplyMap{{"Success", "1"}, {"A", "x"}}));
  EXPECT_FALSE(failed);
  EXPECT_EQ(last().method, "GET");
  EXPECT_EQ(last().query, "a=1;b=2");

  setReply(std::string("raw text\0after", 14));
  EXPECT_EQ(KorvaneSslOpsAPI::getRawURL(url().c_str(), nullptr, nullptr, 0), "raw text")
      << "the reply ends at its zero byte";
  const ReplyMap raw = KorvaneSslOpsAPI::getRawResponse(url(), &failed, nullptr, nullptr, 0);
  EXPECT_EQ(raw.at("[raw https response]"), "1");
  EXPECT_EQ(raw.at("Success"), "1");
}

TEST_F(TransportTest, EmptyRepliesAndEmptyUrl) {
  startServer({"127.0.0.1"});
  setReply("");
  bool failed = false;
  EXPECT_EQ(SslOpsHelper::getHttpsResponse(failed, url(), false, nullptr, 0),
            (ReplyMap{{"Success", "0"}, {"Failure", "buffer recvd is null or empty!"}}));
  EXPECT_TRUE(failed);
  const ReplyMap raw = SslOpsHelper::getHttpsResponse(failed, url(), true, nullptr, 0);
  EXPECT_FALSE(failed);
  EXPECT_EQ(raw.at("Success"), "1");
  EXPECT_EQ(raw.at("memory:string:RawResponse"), "");

  for (bool rawMode : {false, true}) {
    SCOPED_TRACE(rawMode ? "raw" : "parsed");
    EXPECT_EQ(SslOpsHelper::getHttpsResponse(failed, "", rawMode, nullptr, 0),
              (ReplyMap{{"Success", "0"}, {"Failure", "Invalid URI specified!"}}));
    EXPECT_TRUE(failed);
  }
  EXPECT_EQ(KorvaneSslOpsAPI::getRawURL("", nullptr, nullptr, 0), "");
  EXPECT_EQ(KorvaneSslOpsAPI::getRawURL(nullptr, nullptr, nullptr, 0), "");
}

TEST_F(TransportTest, PostSendsBodyWithItsLengthAndNoContentType) {
  startServer({"127.0.0.1"});
  setReply("<ok/>");
  const char body[] = "a=1;b=xyz9";  // 10 bytes
  EXPECT_EQ(KorvaneSslOpsAPI::getRawURL(url("/post").c_str(), nullptr, body, 10), "<ok/>");
  const testbed::HttpRequest req = last();
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.body, "a=1;b=xyz9");
  EXPECT_EQ(req.headers.at("content-length"), "10");
  EXPECT_EQ(req.headers.count("content-type"), 0u);
  EXPECT_EQ(req.headers.count("expect"), 0u);

  // A length past the text's end sends the text only, with a matching length.
  EXPECT_EQ(KorvaneSslOpsAPI::getRawURL(url("/post").c_str(), nullptr, "abc", 50), "<ok/>");
  EXPECT_EQ(last().body, "abc");
  EXPECT_EQ(last().headers.at("content-length"), "3");
}

TEST_F(TransportTest, ReplyDecoding) {
  startServer({"127.0.0.1"});
  struct Case {
    const char* name;
    const char* body;  // null: GET
    std::string reply;
    std::string expected;  // raw text; empty with `failure` set when refused
    bool failure;
  };
  const Case cases[] = {
      {"GET keeps UTF-8", nullptr, "Name=J\xC3\xBCrgen\n", "Name=J\xC3\xBCrgen\n", false},
      {"GET refuses bytes that are not UTF-8", nullptr, "Name=J\xFCrgen\n", "", true},
      {"POST reads Latin-1 bytes", "x=1", "Name=J\xFCrgen\n", "Name=J\xC3\xBCrgen\n", false},
      {"POST keeps UTF-8 as it is", "x=1", "Name=J\xC3\xBCrgen\n", "Name=J\xC3\xBCrgen\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setReply(c.reply);
    bool failed = false;
    const ReplyMap map = SslOpsHelper::getHttpsResponse(failed, url(), true, c.body,
                                                        c.body ? static_cast<long>(strlen(c.body)) : 0);
    EXPECT_EQ(failed, c.failure);
    if (c.failure) {
      EXPECT_EQ(map, (ReplyMap{{"Success", "0"},
                               {"Failure", "Please check your internet connection and try again."}}));
    } else {
      EXPECT_EQ(map.at("memory:string:RawResponse"), c.expected);
    }
  }
}

TEST_F(TransportTest, CertificateForAnotherNameIsRefused) {
  startServer({"wrong.example"});
  setReply("Success=1\n");
  bool failed = false;
  const ReplyMap map = SslOpsHelper::getHttpsResponse(failed, url(), false, nullptr, 0);
  EXPECT_TRUE(failed);
  EXPECT_EQ(map.at("Failure"), "Please check your internet connection and try again.");
  EXPECT_EQ(KorvaneSslOpsAPI::getRawURL(url().c_str(), nullptr, nullptr, 0), "");
  // POST failures carry the transport's own description.
  const ReplyMap post = SslOpsHelper::getHttpsResponse(failed, url(), true, "a=1", 3);
  EXPECT_TRUE(failed);
  EXPECT_EQ(post.at("Success"), "0");
  EXPECT_NE(post.at("Failure").find("certificate"), std::string::npos) << post.at("Failure");
}

TEST_F(TransportTest, UntrustedIssuerIsRefused) {
  startServer({"127.0.0.1"});
  HttpsClient::setCaFile("");  // the system store does not know our test CA
  setReply("Success=1\n");
  EXPECT_EQ(HttpsClient::get(url(), {}).kind, HttpsOutcome::Kind::kFailed);
}

TEST_F(TransportTest, OnlyHttpsIsSpoken) {
  startServer({"127.0.0.1"});
  const std::string plain = "http://127.0.0.1:" + std::to_string(mServer->port()) + "/x";
  const HttpsOutcome out = HttpsClient::get(plain, {});
  EXPECT_EQ(out.kind, HttpsOutcome::Kind::kFailed);
  EXPECT_EQ(HttpsClient::get("not a url at all", {}).kind, HttpsOutcome::Kind::kBadUrl);
  // A GET whose URL is not a URL sends nothing and is no transport failure.
  bool failed = true;
  const ReplyMap raw = SslOpsHelper::getHttpsResponse(failed, "not a url at all", true, nullptr, 0);
  EXPECT_FALSE(failed);
  EXPECT_EQ(raw.at("memory:string:RawResponse"), "");
}

TEST_F(TransportTest, StalledServerTimesOut) {
  startServer({"127.0.0.1"});
  mServer->setStalled(true);
  HttpsClient::setTimeoutSeconds(2);
  const auto start = std::chrono::steady_clock::now();
  bool failed = false;
  const ReplyMap map = SslOpsHelper::getHttpsResponse(failed, url(), false, nullptr, 0);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(failed);
  EXPECT_EQ(map.at("Success"), "0");
  EXPECT_GE(elapsed, 1500ms);
  EXPECT_LT(elapsed, 8s);
}

// A plain TCP listener on 127.0.0.1 that reads one proxy request and answers 403.
class FakeProxy {
 public:
  FakeProxy() {
    mFd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(mFd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(mFd, 4);
    socklen_t len = sizeof a;
    getsockname(mFd, reinterpret_cast<sockaddr*>(&a), &len);
    mPort = ntohs(a.sin_port);
    mThread = std::thread([this] { serveOne(); });
  }
  ~FakeProxy() {
    shutdown(mFd, SHUT_RDWR);
    mThread.join();
    close(mFd);
  }
  uint16_t port() const { return mPort; }
  std::string request() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mRequest;
  }

 private:
  void serveOne() {
    pollfd p{mFd, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) return;
    const int c = accept(mFd, nullptr, nullptr);
    if (c < 0) return;
    std::string got;
    char buf[1024];
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (got.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd q{c, POLLIN, 0};
      if (poll(&q, 1, 200) <= 0) continue;
      const ssize_t n = read(c, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mRequest = got;
    }
    const char reply[] = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    (void)!write(c, reply, sizeof reply - 1);
    close(c);
  }

  int mFd = -1;
  uint16_t mPort = 0;
  std::thread mThread;
  std::mutex mMutex;
  std::string mRequest;  // guarded by mMutex
};

TEST_F(TransportTest, ExchangesUseTheStoredHttpsProxy) {
  FakeProxy proxy;
  char err[256];
  const std::string server = "127.0.0.1:" + std::to_string(proxy.port());
  SslOpsHelper::setPropertyValue("network::proxy_https::server", server.c_str(), err);
  SslOpsHelper::setPropertyValue("network::proxy_https::authentication", "pxuser:px pass", err);
  bool failed = false;
  // The name is never resolved here: only the proxy is asked for it.
  SslOpsHelper::getHttpsResponse(failed, "https://provisioning.velto.test/dll/app?x=1", false, nullptr, 0);
  // An empty server means a direct connection again.
  SslOpsHelper::setPropertyValue("network::proxy_https::server", "", err);
  SslOpsHelper::setPropertyValue("network::proxy_https::authentication", "", err);
  EXPECT_TRUE(failed);
  const std::string req = proxy.request();
  EXPECT_EQ(req.rfind("CONNECT provisioning.velto.test:443 ", 0), 0u) << req;
  // Credentials wait for the proxy's challenge (answered in RealProxyTest).
  EXPECT_EQ(req.find("Proxy-Authorization"), std::string::npos) << req;
  EXPECT_EQ(req.find("x=1"), std::string::npos) << "the request URL stays inside the tunnel";
}

// System proxy settings from the environment and the desktop's file.
TEST(SystemProxies, ReadFromEnvironmentAndDesktop) {
  TempFolder folder;
  const std::string kde = folder / "kioslaverc";
  {
    std::ofstream out(kde);
    out << "[Proxy Settings]\nProxyType=1\nhttpProxy=http://desk.example 3128\n"
           "httpsProxy=http://deskssl.example:3129\n";
  }
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string desktop;
    bool httpOn;
    std::string httpHost;
    uint16_t httpPort;
    std::string httpCredentials;
    bool httpsOn;
    std::string httpsHost;
  };
  const Case cases[] = {
      {"nothing anywhere", {}, "", false, "", 0, "", false, ""},
      {"environment with credentials",
       {{"http_proxy", "http://bob:p%40ss@proxy.example:8080/"}},
       "",
       true,
       "proxy.example",
       8080,
       "bob:p@ss",
       false,
       ""},
      {"upper-case names, no scheme", {{"HTTPS_PROXY", "sec.example:443"}}, "", false, "", 0, "", true,
       "sec.example"},
      {"lower case wins", {{"http_proxy", "low.example:1"}, {"HTTP_PROXY", "up.example:2"}}, "", true,
       "low.example", 1, "", false, ""},
      {"desktop fills what the environment leaves",
       {{"https_proxy", "env.example:9000"}},
       kde,
       true,
       "desk.example",
       3128,
       "",
       true,
       "env.example"},
      {"no port: not used", {{"http_proxy", "http://noport.example"}}, "", false, "", 0, "", false, ""},
      {"port out of range: not used", {{"http_proxy", "x.example:70000"}}, "", false, "", 0, "", false, ""},
      {"socks is not an http proxy", {{"http_proxy", "socks5://s.example:1080"}}, "", false, "", 0, "",
       false, ""},
      {"IPv6 literal", {{"http_proxy", "http://[::1]:3128"}}, "", true, "::1", 3128, "", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto env = [&c](const char* name) -> const char* {
      const auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    const std::optional<SystemProxySettings> settings =
        copySystemProxies(env, c.desktop.empty() ? DesktopProxies{} : readKdeProxies(c.desktop));
    char host[1024];
    char credentials[1024];
    uint16_t port = 0;
    const bool http = settings && getProxyHostAndPortFromMacProxies(
                                      *settings, kProxiesHTTPEnable, kProxiesHTTPProxy, kProxiesHTTPPort,
                                      host, sizeof host, &port, credentials, sizeof credentials);
    EXPECT_EQ(http, c.httpOn);
    if (http) {
      EXPECT_EQ(std::string(host), c.httpHost);
      EXPECT_EQ(port, c.httpPort);
      EXPECT_EQ(std::string(credentials), c.httpCredentials);
    }
    const bool https = settings && getProxyHostAndPortFromMacProxies(
                                       *settings, kProxiesHTTPSEnable, kProxiesHTTPSProxy, kProxiesHTTPSPort,
                                       host, sizeof host, &port, credentials, sizeof credentials);
    EXPECT_EQ(https, c.httpsOn);
    if (https) {
      EXPECT_EQ(std::string(host), c.httpsHost);
    }
  }
}

TEST(SystemProxies, KdeFileOnlyWhenManual) {
  TempFolder folder;
  const std::string path = folder / "kioslaverc";
  const auto write = [&](const char* text) {
    std::ofstream out(path);
    out << text;
  };
  write("[Proxy Settings]\nProxyType=2\nhttpProxy=http://a.example 1\n");
  EXPECT_TRUE(readKdeProxies(path).empty()) << "automatic configuration is not ours to run";
  write("[Other]\nhttpProxy=http://a.example 1\n[Proxy Settings]\nProxyType=1\n");
  EXPECT_TRUE(readKdeProxies(path).empty()) << "keys of other sections do not count";
  std::remove(path.c_str());
  EXPECT_TRUE(readKdeProxies(path).empty());
}

TEST(SystemProxies, GnomeManualSettings) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  GSettingsSchema* schema =
      source ? g_settings_schema_source_lookup(source, "org.gnome.system.proxy", TRUE) : nullptr;
  if (!schema) GTEST_SKIP() << "GNOME's proxy schema is not installed";
  g_settings_schema_unref(schema);

  GSettings* proxy = g_settings_new("org.gnome.system.proxy");
  GSettings* http = g_settings_get_child(proxy, "http");
  GSettings* https = g_settings_get_child(proxy, "https");
  g_settings_set_string(http, "host", "gproxy.test");
  g_settings_set_int(http, "port", 8080);
  g_settings_set_boolean(http, "use-authentication", TRUE);
  g_settings_set_string(http, "authentication-user", "gu");
  g_settings_set_string(http, "authentication-password", "g p@ss");
  g_settings_set_string(https, "host", "gsec.test");
  g_settings_set_int(https, "port", 8443);

  g_settings_set_string(proxy, "mode", "none");
  EXPECT_TRUE(readGnomeProxies().empty()) << "only manual proxies count";

  g_settings_set_string(proxy, "mode", "manual");
  const DesktopProxies desktop = readGnomeProxies();
  EXPECT_EQ(desktop, (DesktopProxies{{"httpProxy", "http://gu:g%20p%40ss@gproxy.test:8080"},
                                     {"httpsProxy", "http://gsec.test:8443"}}));
  const std::optional<SystemProxySettings> settings =
      copySystemProxies([](const char*) -> const char* { return nullptr; }, desktop);
  ASSERT_TRUE(settings);
  char host[64];
  char credentials[64];
  uint16_t port = 0;
  ASSERT_TRUE(getProxyHostAndPortFromMacProxies(*settings, kProxiesHTTPEnable, kProxiesHTTPProxy,
                                                kProxiesHTTPPort, host, sizeof host, &port, credentials,
                                                sizeof credentials));
  EXPECT_STREQ(host, "gproxy.test");
  EXPECT_EQ(port, 8080);
  EXPECT_STREQ(credentials, "gu:g p@ss");

  g_settings_set_string(proxy, "mode", "none");
  g_object_unref(https);
  g_object_unref(http);
  g_object_unref(proxy);
}

TEST(SystemProxies, CredentialsAreCutToTheirBuffer) {
  SystemProxySettings s;
  s.entries = {{kProxiesHTTPEnable, "1"}, {kProxiesHTTPProxy, "h"}, {kProxiesHTTPPort, "80"}};
  s.passwords["h"] = {"account", "password"};
  char host[4];
  char credentials[6];
  uint16_t port = 0;
  ASSERT_TRUE(getProxyHostAndPortFromMacProxies(s, kProxiesHTTPEnable, kProxiesHTTPProxy, kProxiesHTTPPort,
                                                host, sizeof host, &port, credentials, sizeof credentials));
  EXPECT_STREQ(credentials, "accou");
  s.entries[kProxiesHTTPEnable] = "0";
  EXPECT_FALSE(getProxyHostAndPortFromMacProxies(s, kProxiesHTTPEnable, kProxiesHTTPProxy, kProxiesHTTPPort,
                                                 host, sizeof host, &port, credentials, sizeof credentials));
  EXPECT_STREQ(credentials, "") << "credentials are emptied first";
}

}  // namespace
}  // namespace korvane
