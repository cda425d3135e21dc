// The prosody testbed on its own: a small hand-driven XMPP client (plain
// sockets and OpenSSL, no engine code) opens a stream, upgrades it with
// STARTTLS checking the test CA and the realm, and logs in with SASL PLAIN or
// the older iq login. This shows the testbed works before any engine test
// relies on it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "base/Base64.h"
#include "testbed/prosody/ProsodyServer.h"

namespace {

using Steady = std::chrono::steady_clock;

// One client connection; every read waits at most a few seconds.
class Probe {
 public:
  // The SSL object goes before its context and the socket last. SSL_set_fd does not hand over
  // ownership of the descriptor, so it has to be closed here.
  ~Probe() {
    if (mSsl) SSL_free(mSsl);
    if (mCtx) SSL_CTX_free(mCtx);
    if (mFd >= 0) ::close(mFd);
  }

  bool connect(int port) {
    mFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(static_cast<uint16_t>(port));
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return mFd >= 0 && ::connect(mFd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) == 0;
  }

  // Leftovers of the previous stream are dropped first, so that after the handshake readUntil
  // cannot match text that came in before TLS.
  void openStream(const std::string& realm) {
    mBuffer.clear();
    send("<?xml version='1.0'?><stream:stream to='" + realm +
         "' xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' version='1.0'>");
  }

  // Goes through TLS as soon as startTls() has set mSsl, so callers use the same call before and
  // after the upgrade.
  void send(const std::string& text) {
    if (mSsl) {
      SSL_write(mSsl, text.data(), static_cast<int>(text.size()));
    } else {
      (void)::send(mFd, text.data(), text.size(), MSG_NOSIGNAL);
    }
  }

  // Reads until `marker` arrives; returns everything read up to and including
  // it (and drops it from the buffer), or empty at the deadline or on close.
  std::string readUntil(const std::string& marker, int timeoutMs = 5000) {
    // One deadline covers the whole call, however many reads it takes.
    auto deadline = Steady::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      // The buffer is searched before the socket is touched, since an earlier read may have
      // brought in more than its marker. With "<a/><b/>" buffered, the marker "/>" returns "<a/>"
      // and leaves "<b/>" for the next call.
      size_t at = mBuffer.find(marker);
      if (at != std::string::npos) {
        std::string out = mBuffer.substr(0, at + marker.size());
        mBuffer.erase(0, at + marker.size());
        return out;
      }
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count());
      if (left <= 0) return {};
      // Bytes that OpenSSL has already decrypted are invisible to poll, which could wait for the
      // full timeout although data is ready, so poll is skipped while some are pending.
      if (!mSsl || SSL_pending(mSsl) == 0) {
        pollfd p{mFd, POLLIN, 0};
        if (::poll(&p, 1, left) <= 0) return {};
      }
      char chunk[4096];
      int n = mSsl ? SSL_read(mSsl, chunk, sizeof chunk) : static_cast<int>(::recv(mFd, chunk, sizeof chunk, 0));
      if (n <= 0) {
        // The socket can be readable without any application data, for example after part of a
        // record or a TLS 1.3 session ticket. That is no close, so the loop goes on until the
        // deadline.
        if (mSsl && SSL_get_error(mSsl, n) == SSL_ERROR_WANT_READ) continue;
        return {};
      }
      mBuffer.append(chunk, static_cast<size_t>(n));
    }
  }

  // Handshake checking the chain against caFile and the certificate against host.
  bool startTls(const std::string& caFile, const std::string& host) {
    mCtx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(mCtx, TLS1_2_VERSION);
    // With SSL_VERIFY_PEER and no callback, a chain that does not lead to the loaded CA makes
    // SSL_connect fail.
    SSL_CTX_set_verify(mCtx, SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_load_verify_locations(mCtx, caFile.c_str(), nullptr) != 1) return false;
    mSsl = SSL_new(mCtx);
    SSL_set_fd(mSsl, mFd);
    // This sends the name to the server (SNI), while SSL_set1_host makes the verification compare
    // it with the certificate. Without the second call, a certificate for any name from the same
    // CA would pass.
    SSL_set_tlsext_host_name(mSsl, host.c_str());
    SSL_set1_host(mSsl, host.c_str());
    // SSL_connect reads from the blocking socket without a poll before it, so this bounds each
    // wait for the server to 5 seconds.
    timeval tv{5, 0};
    ::setsockopt(mFd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    bool ok = SSL_connect(mSsl) == 1 && SSL_get_verify_result(mSsl) == X509_V_OK;
    // A null mSsl keeps the destructor from freeing the object twice.
    if (!ok) {
      SSL_free(mSsl);
      mSsl = nullptr;
    }
    return ok;
  }

 private:
  int mFd = -1;
  SSL_CTX* mCtx = nullptr;
  SSL* mSsl = nullptr;
  std::string mBuffer;
};

// Stream, STARTTLS, new stream: the features of the secure stream (empty on failure).
std::string secureFeatures(Probe& probe, const testbed::ProsodyServer& server, const std::string& checkedName) {
  if (!probe.connect(server.port())) return {};
  probe.openStream(server.realm());
  std::string features = probe.readUntil("</stream:features>");
  if (features.find("urn:ietf:params:xml:ns:xmpp-tls") == std::string::npos) return {};
  probe.send("<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>");
  if (probe.readUntil("<proceed").empty()) return {};
  // The marker "<proceed" ends inside the tag, so the rest of it is read here. Bytes left in the
  // socket would be taken by OpenSSL as the start of the server's handshake.
  probe.readUntil("/>", 1000);
  if (!probe.startTls(server.caFile(), checkedName)) return {};
  // XMPP starts a new stream after the TLS handshake, and the login mechanisms are read from the
  // features of this one.
  probe.openStream(server.realm());
  return probe.readUntil("</stream:features>");
}

class ProsodySmokeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testbed::ProsodyServer::installed()) GTEST_SKIP() << "prosody is not installed";
  }
};

TEST_F(ProsodySmokeTest, SaslPlainOverTlsChecksTheCaAndTheRealm) {
  testbed::ProsodyServer server;
  ASSERT_TRUE(server.addUser("alice", "alice-secret")) << server.error();
  ASSERT_TRUE(server.start()) << server.error();

  const struct {
    const char* name;
    const char* password;
    const char* expect;
  } cases[] = {
      {"right password", "alice-secret", "<success"},
      {"wrong password", "not-it", "<failure"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Probe probe;
    std::string features = secureFeatures(probe, server, server.realm());
    ASSERT_NE(features.find("<mechanism>PLAIN</mechanism>"), std::string::npos) << features << server.log();
    // A PLAIN message is an empty authorization id, a zero byte, the user, a zero byte and the
    // password: 1 + 5 + 1 + 12 = 19 bytes for alice-secret. The zeros are built as strings because
    // a literal would be cut off at the first one.
    std::string plain = std::string(1, '\0') + "alice" + std::string(1, '\0') + c.password;
    probe.send("<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl' mechanism='PLAIN'>" + base::base64Encode(plain) +
               "</auth>");
    // Waits for the expected tag only, so the opposite outcome shows up as an empty reply.
    std::string reply = probe.readUntil(c.expect);
    EXPECT_FALSE(reply.empty()) << server.log();
  }

  // The certificate names the realm only: a client checking another name refuses it.
  Probe other;
  EXPECT_TRUE(secureFeatures(other, server, "evil.example").empty());
}

TEST_F(ProsodySmokeTest, IqLoginWhenSaslIsOff) {
  testbed::ProsodyOptions options;
  options.sasl = false;
  testbed::ProsodyServer server(options);
  ASSERT_TRUE(server.addUser("bob", "bob-secret")) << server.error();
  ASSERT_TRUE(server.start()) << server.error();

  Probe probe;
  std::string features = secureFeatures(probe, server, server.realm());
  ASSERT_NE(features.find("http://jabber.org/features/iq-auth"), std::string::npos) << features << server.log();
  EXPECT_EQ(features.find("urn:ietf:params:xml:ns:xmpp-sasl"), std::string::npos) << features;
  probe.send("<iq type='get' id='a1'><query xmlns='jabber:iq:auth'><username>bob</username></query></iq>");
  // The first query asks which fields the server wants; a password field in the answer means the
  // plain password may be sent in the second.
  std::string fields = probe.readUntil("</iq>");
  ASSERT_NE(fields.find("<password"), std::string::npos) << fields << server.log();
  probe.send(
      "<iq type='set' id='a2'><query xmlns='jabber:iq:auth'><username>bob</username>"
      "<password>bob-secret</password><resource>smoke</resource></query></iq>");
  // The id may stand before or after the type in the tag, so the second read runs on to the
  // closing bracket and the search covers the whole start tag.
  std::string reply = probe.readUntil("id='a2'");
  reply += probe.readUntil(">");
  EXPECT_NE(reply.find("type='result'"), std::string::npos) << reply << server.log();
}

TEST_F(ProsodySmokeTest, RestartKeepsThePortAndTheAccounts) {
  testbed::ProsodyServer server;
  ASSERT_TRUE(server.addUser("carol", "carol-secret")) << server.error();
  ASSERT_TRUE(server.start()) << server.error();
  int port = server.port();
  server.stop();
  EXPECT_FALSE(server.running());
  ASSERT_TRUE(server.start()) << server.error();
  EXPECT_EQ(server.port(), port);

  // carol was added before the first start only, so this login shows that the account outlived the
  // restart.
  Probe probe;
  std::string features = secureFeatures(probe, server, server.realm());
  ASSERT_FALSE(features.empty()) << server.log();
  std::string plain = std::string(1, '\0') + "carol" + std::string(1, '\0') + "carol-secret";
  probe.send("<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl' mechanism='PLAIN'>" + base::base64Encode(plain) +
             "</auth>");
  EXPECT_FALSE(probe.readUntil("<success").empty()) << server.log();
}

// A port taken between the choice and prosody's bind (parallel tests): the
// first start moves to a free pair instead of failing.
TEST_F(ProsodySmokeTest, FirstStartMovesOffATakenPort) {
  // This listener gets a free port from the kernel and stays open until the end of the test, so
  // the port handed to the server below is certainly taken.
  int busy = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(busy, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sin;
  ASSERT_EQ(::bind(busy, reinterpret_cast<sockaddr*>(&sin), sizeof sin), 0);
  ASSERT_EQ(::listen(busy, 1), 0);
  ::getsockname(busy, reinterpret_cast<sockaddr*>(&sin), &len);
  testbed::ProsodyOptions options;
  options.port = ntohs(sin.sin_port);
  testbed::ProsodyServer server(options);
  ASSERT_TRUE(server.addUser("dave", "dave-secret")) << server.error();
  EXPECT_TRUE(server.start()) << server.error();
  // The start has to succeed on a different port, and the probe then uses server.port(), which
  // must report the new one.
  EXPECT_NE(server.port(), options.port);
  Probe probe;
  EXPECT_FALSE(secureFeatures(probe, server, server.realm()).empty()) << server.log();
  ::close(busy);
}

}  // namespace
