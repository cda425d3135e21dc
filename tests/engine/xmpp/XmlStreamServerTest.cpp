// The stream against a scripted server on 127.0.0.1: STARTTLS with the test
// CA's certificates (good, wrong name, unknown issuer, wildcards), refused
// STARTTLS, bytes injected before the handshake, stalls, SASL over TLS.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "base/Base64.h"
#include "engine/xmpp/SaslDigestMd5.h"
#include "engine/xmpp/XmlStream.h"
#include "testbed/certs/TestCertificates.h"
#include "testbed/xmppscript/ScriptedXmppServer.h"
#include "tests/engine/xmpp/StreamRecorder.h"
#include "tests/platform/TempFolder.h"

namespace korvane {
namespace {

using testbed::ScriptedXmppServer;
using testing::StreamRecorder;
using Step = ScriptedXmppServer::Step;

// Checks how the client stream handles encryption, login and broken servers by playing a list of
// steps at the other end of a real socket. A test writes its steps and gives them to a Fixture,
// which starts the server and tells the client which CA to trust; it then calls open() and pumps
// receives, usually through receiveUntil(). The client takes in data only inside kvx_recv(),
// called on the test's own thread, so nothing new is recorded between those calls. Recorded
// elements pile up across stream restarts, so tests count stream headers to know which stream they
// are in. The server's verdict, failure(), is compared only after waitDone().
const std::string kServerHeader =
    "<?xml version='1.0'?><stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' "
    "id='s1' from='example.net' version='1.0'>";
// Offers no login mechanism at all, so the client has to get through STARTTLS before it sees PLAIN
// in kPlainFeatures.
const std::string kTlsFeatures =
    "<stream:features><starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'><required/></starttls></stream:features>";
const std::string kPlainFeatures =
    "<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><mechanism>PLAIN</mechanism>"
    "</mechanisms></stream:features>";
const std::string kProceed = "<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>";

// The steps up to the server's proceed.
std::vector<Step> untilProceed() {
  // Stops once the client has asked for TLS, so that each test can append its own answer: a
  // proceed, a failure, or a proceed with something wrong after it.
  return {ScriptedXmppServer::expect("<stream:stream"), ScriptedXmppServer::send(kServerHeader + kTlsFeatures),
          ScriptedXmppServer::expect("<starttls")};
}

// Member order matters: caFile is built from dir, so dir must come first, and the client is
// declared after the server so that it is destroyed before it.
struct Fixture {
  testbed::TestCertificateAuthority ca;
  TempFolder dir;
  std::string caFile = dir / "ca.pem";
  std::unique_ptr<ScriptedXmppServer> server;
  StreamRecorder client;

  explicit Fixture(std::vector<Step> script, std::vector<std::string> certNames = {"example.net"},
                   const testbed::TestCertificateAuthority* issuer = nullptr) {
    // Only the server's certificate comes from the issuer; the CA file below holds the fixture's
    // own authority in either case. Passing an issuer therefore gives a chain the client has no
    // root for.
    const testbed::TestCertificateAuthority& signer = issuer ? *issuer : ca;
    server = std::make_unique<ScriptedXmppServer>(std::move(script), signer.issueServerCertificate(certNames));
    std::string error;
    // EXPECT and not ASSERT, because ASSERT returns from the function and does not compile in a
    // constructor. A failed start is recorded and the test runs on.
    EXPECT_TRUE(server->start(error)) << error;
    EXPECT_TRUE(testbed::TestCertificateAuthority::writeFile(caFile, ca.certificatePem()));
    StreamTlsSettings settings;
    settings.caFile = caFile;
    settings.handshakeTimeoutMs = 3000;
    kvx_set_tls_settings(client.prs, settings);
  }

  // Replaces the constructor's settings as a whole, starting from the defaults, so the CA file has
  // to be named again. Call it before open(), as the settings are meant for the coming handshake.
  void setHandshakeTimeout(int ms) {
    StreamTlsSettings settings;
    settings.caFile = caFile;
    settings.handshakeTimeoutMs = ms;
    kvx_set_tls_settings(client.prs, settings);
  }

  // Connects and sends the header to `domain`.
  void open(const std::string& domain = "example.net") {
    // The ASSERTs in this method leave open() only; the calling test carries on after a failed
    // connect and fails at its next check.
    const int fd = server->connectClient();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(kvx_connect_fd(client.prs, fd), KVX_OK);
    // The same domain goes to the stream and into the header. It is the name the server's
    // certificate has to match later, whatever the server's header says in its from attribute.
    kvx_set_server(client.prs, domain.c_str());
    ASSERT_EQ(kvx_send_header(client.prs, domain.c_str()), KVX_OK);
  }

  // Receives until `done` holds, a receive fails, or 10 s pass; the last result.
  int receiveUntil(const std::function<bool()>& done) {
    // The condition is tested before the first receive, so one that already holds reads nothing. A
    // condition that is never true turns the call into "receive until the stream fails".
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      // Waits about one second at most. A receive that times out also returns KVX_OK, so silence
      // keeps the loop going and the deadline can be overrun by one such wait.
      const int rc = kvx_recv(client.prs, 1, 0);
      if (rc != KVX_OK) return rc;
    }
    // Looks once more, since the last receive may have brought the awaited element just as the
    // time ran out; -1 means neither success nor a stream error.
    return done() ? KVX_OK : -1;
  }

  // Each stream header from the server is recorded as one start node: 1 on the plain stream, 2
  // after TLS, 3 after the restart that follows SASL.
  size_t starts() const {
    size_t n = 0;
    for (const auto& s : client.seen) n += s.type == KVX_NODE_START;
    return n;
  }
  // Matches only at the beginning of an element's text, and searches everything recorded so far.
  // After a restart, "<stream:features" is still found from the earlier stream, so it cannot tell
  // that the new features have arrived.
  bool sawElement(const std::string& prefix) const {
    for (const auto& s : client.seen) {
      if (s.xml.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }
};

// Takes one connection through its three streams: plain, encrypted, and logged in.
TEST(XmlStreamTls, StartTlsThenPlainOverTheSecureStream) {
  auto script = untilProceed();
  script.push_back(ScriptedXmppServer::send(kProceed));
  script.push_back(ScriptedXmppServer::startTls());
  script.push_back(ScriptedXmppServer::expect("<stream:stream"));
  script.push_back(ScriptedXmppServer::send(kServerHeader + kPlainFeatures));
  script.push_back(ScriptedXmppServer::expect("</auth>"));
  script.push_back(ScriptedXmppServer::send("<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>"));
  script.push_back(ScriptedXmppServer::expect("<stream:stream"));
  script.push_back(ScriptedXmppServer::send(kServerHeader + "<stream:features><bind/></stream:features>"));
  Fixture f(script);
  f.open();
  ASSERT_EQ(f.receiveUntil([&] { return f.sawElement("<stream:features"); }), KVX_OK);
  EXPECT_FALSE(kvx_is_secure(f.client.prs));
  // This only asks for TLS. The pending flag stays set until later receives have read the proceed
  // and finished the handshake.
  ASSERT_EQ(kvx_start_tls(f.client.prs), KVX_OK);
  EXPECT_EQ(kvx_flags(f.client.prs) & kStreamTlsPending, kStreamTlsPending);
  // Two headers and a normal node last means the features of the second stream are in. The test
  // sends no header of its own here, yet the script expects one after the handshake; after SASL,
  // further down, the test has to send it.
  ASSERT_EQ(f.receiveUntil([&] { return f.starts() == 2 && f.client.seen.back().type == KVX_NODE_NORMAL; }), KVX_OK)
      << f.server->failure();
  EXPECT_TRUE(kvx_is_secure(f.client.prs));
  EXPECT_EQ(kvx_flags(f.client.prs) & kStreamTlsPending, 0u);
  const std::string version = kvx_tls_version(f.client.prs);
  EXPECT_TRUE(version == "TLSv1.3" || version == "TLSv1.2") << version;

  ASSERT_EQ(kvx_start_sasl(f.client.prs, KVX_SASL_PLAIN, "alice", "wonder"), KVX_OK);
  ASSERT_EQ(f.receiveUntil([&] { return f.sawElement("<success"); }), KVX_OK) << f.server->failure();
  ASSERT_EQ(kvx_send_header(f.client.prs, "example.net"), KVX_OK);
  ASSERT_EQ(f.receiveUntil([&] { return f.starts() == 3 && f.sawElement("<stream:features><bind"); }), KVX_OK)
      << f.server->failure();
  // Closing first lets the script run out, so that failure() and received() are final when they
  // are read below.
  kvx_disconnect(f.client.prs);
  ASSERT_TRUE(f.server->waitDone(10000));
  EXPECT_EQ(f.server->failure(), "");
  // The length is given because the text starts with a null byte, and the plain constructor would
  // stop there with an empty string. It counts 1 + 5 (alice) + 1 + 6 (wonder) = 13. The server's
  // record holds the decrypted text, so the login can be looked up in it.
  EXPECT_NE(f.server->received().find(base::base64Encode(std::string("\0alice\0wonder", 13))), std::string::npos);
}

TEST(XmlStreamTls, ProceedWrittenWithAnEndTagAlsoStartsTls) {
  auto script = untilProceed();
  // The newline and the end tag still belong to the proceed. TLS may start only after them: read
  // as part of the handshake they would break it, and treated as stray data they would get the
  // server refused.
  script.push_back(ScriptedXmppServer::send("<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'>\n</proceed>"));
  script.push_back(ScriptedXmppServer::startTls());
  script.push_back(ScriptedXmppServer::expect("<stream:stream"));
  script.push_back(ScriptedXmppServer::send(kServerHeader + kPlainFeatures));
  Fixture f(script);
  f.open();
  ASSERT_EQ(f.receiveUntil([&] { return f.sawElement("<stream:features"); }), KVX_OK);
  ASSERT_EQ(kvx_start_tls(f.client.prs), KVX_OK);
  ASSERT_EQ(f.receiveUntil([&] { return f.starts() == 2 && f.client.seen.back().type == KVX_NODE_NORMAL; }), KVX_OK);
  EXPECT_TRUE(kvx_is_secure(f.client.prs));
  // The stream uses up the proceed itself and does not deliver it as an element.
  EXPECT_FALSE(f.sawElement("<proceed"));
}

TEST(XmlStreamTls, CertificatesThatAreRefused) {
  testbed::TestCertificateAuthority stranger("Stranger CA");
  struct Case {
    const char* name;
    std::vector<std::string> certNames;
    std::string domain;
    // Null means the fixture's own authority, the one the client trusts.
    const testbed::TestCertificateAuthority* issuer;
    bool accepted;
  };
  // Each refused row differs from an acceptable certificate in one respect. "xample.net" is the
  // tail of "example.net", so a comparison of endings alone would let it pass. For "*.example.net"
  // the star stands for exactly one label: "chat" fits, "a.chat" is two, and the bare domain has
  // none.
  const Case cases[] = {
      {"right name", {"example.net"}, "example.net", nullptr, true},
      {"other name", {"other.example"}, "example.net", nullptr, false},
      {"name only as a suffix", {"xample.net"}, "example.net", nullptr, false},
      {"unknown issuer", {"example.net"}, "example.net", &stranger, false},
      {"wildcard covers one label", {"*.example.net"}, "chat.example.net", nullptr, true},
      {"wildcard does not cover two labels", {"*.example.net"}, "a.chat.example.net", nullptr, false},
      {"wildcard does not cover the bare domain", {"*.example.net"}, "example.net", nullptr, false},
      {"second alternative name", {"example.org", "example.net"}, "example.net", nullptr, true},
      {"address literal with that IP name", {"127.0.0.1"}, "127.0.0.1", nullptr, true},
      {"address literal with another IP name", {"127.0.0.2"}, "127.0.0.1", nullptr, false},
      {"address literal against a DNS name only", {"example.net"}, "127.0.0.1", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto script = untilProceed();
    script.push_back(ScriptedXmppServer::send(kProceed));
    script.push_back(ScriptedXmppServer::startTls());
    script.push_back(ScriptedXmppServer::expect("<stream:stream"));
    script.push_back(ScriptedXmppServer::send(kServerHeader + kPlainFeatures));
    Fixture f(script, c.certNames, c.issuer);
    f.open(c.domain);
    ASSERT_EQ(f.receiveUntil([&] { return f.sawElement("<stream:features"); }), KVX_OK);
    ASSERT_EQ(kvx_start_tls(f.client.prs), KVX_OK);
    // Waits for the second header, which can only come over TLS. With a refused certificate the
    // receive fails first and its error code is returned.
    const int rc = f.receiveUntil([&] { return f.starts() == 2; });
    if (c.accepted) {
      EXPECT_EQ(rc, KVX_OK);
      EXPECT_TRUE(kvx_is_secure(f.client.prs));
      // The name goes in the hello; an address literal never does (RFC 6066).
      const bool literal = c.domain.find_first_not_of("0123456789.") == std::string::npos;
      EXPECT_EQ(f.server->tlsServerName(), literal ? "" : c.domain);
    } else {
      EXPECT_EQ(rc, KVX_NET_TLSFAIL);
      EXPECT_FALSE(kvx_is_secure(f.client.prs));
      // Only the plain stream's header was recorded: nothing from the server was taken in after
      // the refusal.
      EXPECT_EQ(f.starts(), 1u);
    }
  }
}

TEST(XmlStreamTls, ServerThatRefusesOrMisbehavesAtStartTls) {
  struct Case {
    const char* name;
    // What the server does once it has read the client's starttls.
    std::vector<Step> tail;
  };
  // In the second row the message travels in the same write as the proceed, ahead of the
  // handshake. Delivered later, it would look as if it had come over the encrypted stream.
  const Case cases[] = {
      {"failure instead of proceed",
       {ScriptedXmppServer::send("<failure xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>")}},
      {"plain text injected after proceed",
       {ScriptedXmppServer::send(kProceed + "<message><body>injected</body></message>"), ScriptedXmppServer::startTls(),
        ScriptedXmppServer::stall(3000)}},
      {"proceed then silence", {ScriptedXmppServer::send(kProceed), ScriptedXmppServer::stall(5000)}},
      {"proceed then close", {ScriptedXmppServer::send(kProceed), ScriptedXmppServer::close()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto script = untilProceed();
    script.insert(script.end(), c.tail.begin(), c.tail.end());
    Fixture f(script);
    f.setHandshakeTimeout(500);
    f.open();
    ASSERT_EQ(f.receiveUntil([&] { return f.sawElement("<stream:features"); }), KVX_OK);
    ASSERT_EQ(kvx_start_tls(f.client.prs), KVX_OK);
    const auto start = std::chrono::steady_clock::now();
    // Any result other than a TLS failure is wrong here, including -1, which would mean the client
    // hung for the full 10 s.
    EXPECT_EQ(f.receiveUntil([] { return false; }), KVX_NET_TLSFAIL);
    // The handshake limit is 500 ms and the silent server stalls for 5 s, so ending within 4 s
    // shows that the client's own limit ended the wait and not the server.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    EXPECT_FALSE(kvx_is_secure(f.client.prs));
    EXPECT_FALSE(f.sawElement("<message"));
  }
}

TEST(XmlStreamTls, SecureStreamTimesOutQuietlyAndSaslFailureIsAnElement) {
  auto script = untilProceed();
  script.push_back(ScriptedXmppServer::send(kProceed));
  script.push_back(ScriptedXmppServer::startTls());
  script.push_back(ScriptedXmppServer::expect("<stream:stream"));
  script.push_back(ScriptedXmppServer::send(kServerHeader + kPlainFeatures));
  script.push_back(ScriptedXmppServer::expect("</auth>"));
  // Longer than one receive and shorter than two: the first receive runs out after about 1 s, and
  // the failure arrives about half a second into the next one.
  script.push_back(ScriptedXmppServer::stall(1500));
  script.push_back(ScriptedXmppServer::send(
      "<failure xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><not-authorized/></failure>"));
  Fixture f(script);
  f.open();
  ASSERT_EQ(f.receiveUntil([&] { return f.sawElement("<stream:features"); }), KVX_OK);
  ASSERT_EQ(kvx_start_tls(f.client.prs), KVX_OK);
  ASSERT_EQ(f.receiveUntil([&] { return f.starts() == 2 && f.client.seen.back().type == KVX_NODE_NORMAL; }), KVX_OK);
  ASSERT_EQ(kvx_start_sasl(f.client.prs, KVX_SASL_PLAIN, "alice", "bad"), KVX_OK);
  const size_t before = f.client.seen.size();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(kvx_recv(f.client.prs, 1, 0), KVX_OK);  // the server stalls
  const auto took = std::chrono::steady_clock::now() - start;
  // The lower bound leaves 100 ms for timer slack and the upper one allows for a busy machine.
  // Together they show that the receive really waited and then gave up.
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_LT(took, std::chrono::seconds(3));
  EXPECT_EQ(f.client.seen.size(), before);
  ASSERT_EQ(f.receiveUntil([&] { return f.sawElement("<failure"); }), KVX_OK);
  // A refused login is not a receive error: the element is delivered with KVX_OK and it is up to
  // the caller to act on it.
  EXPECT_EQ(f.client.seen.back().type, KVX_NODE_NORMAL);
}

// The server's half of DIGEST-MD5: checks the client's response against the
// password it knows and proves itself with rspauth (or with a wrong one).
struct DigestServer {
  std::string password;
  // False makes answer() send a proof that cannot match, as a server that does not know the
  // password would.
  bool honest = true;
  // Fixed, so that answer() can check that the client returned the same value.
  std::string nonce = "OA6MG9tEQGm2hh";
  std::string rspauth;

  std::string challenge() const {
    return "<challenge xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>" +
           base::base64Encode("realm=\"example.net\",nonce=\"" + nonce + "\",qop=\"auth\",charset=utf-8,algorithm=md5-sess") +
           "</challenge>";
  }
  // Cuts the base64 text out of the client's response element, recomputes the hash from the
  // client's own directives and the password held here, and compares. A mismatch gives a failure
  // element, a match gives a second challenge carrying rspauth.
  std::string answer(const std::string& received) {
    const size_t open = received.find("<response xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>");
    // The opening tag has no other '>' in it, so the first one after its start ends the tag and
    // the payload begins right behind it.
    const size_t start = received.find('>', open) + 1;
    const auto text = base::base64Decode(received.substr(start, received.find("</response>", start) - start));
    // A missing directive, or text that is not base64, reads as an empty string, which then fails
    // the comparisons below.
    const auto get = [&](const char* key) { return sasl::digestDirective(text.value_or(""), key).value_or(""); };
    sasl::DigestInput in{get("username"), get("realm"), password, get("nonce"), get("cnonce"), get("digest-uri")};
    if (!text || in.nonce != nonce || in.digestUri != "xmpp/example.net" || get("response") != sasl::digestResponse(in)) {
      return "<failure xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><not-authorized/></failure>";
    }
    // An MD5 hash is 32 hex digits, so the false proof has the right length and only its value is
    // wrong.
    rspauth = honest ? sasl::digestResponseAuth(in) : std::string(32, '0');
    return "<challenge xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>" + base::base64Encode("rspauth=" + rspauth) +
           "</challenge>";
  }
};

TEST(XmlStreamServer, DigestMd5AgainstAServerThatChecksTheResponse) {
  struct Case {
    const char* name;
    const char* clientPassword;
    bool honestServer;
    const char* outcome;  // the element that ends the exchange
  };
  // In the last row the password is right, so the script sends no failure element at all. The one
  // the test sees is made on the client's side when rspauth does not match.
  const Case cases[] = {
      {"right password", "wonder", true, "<success"},
      {"wrong password", "blunder", true, "<failure xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><not-authorized/>"},
      {"server without the password", "wonder", false,
       "<failure xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><not-authorized/>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The reply step keeps a reference to this object, so it has to be declared before the Fixture
    // and outlive its server.
    DigestServer digest;
    digest.password = "wonder";
    digest.honest = c.honestServer;
    std::vector<Step> script = {
        ScriptedXmppServer::expect("<stream:stream"),
        ScriptedXmppServer::send(kServerHeader +
                                 "<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
                                 "<mechanism>DIGEST-MD5</mechanism></mechanisms></stream:features>"),
        ScriptedXmppServer::expect("mechanism='DIGEST-MD5'/>"),
        ScriptedXmppServer::send(digest.challenge()),
        ScriptedXmppServer::reply("</response>", [&](const std::string& got) { return digest.answer(got); }),
        ScriptedXmppServer::expect("<response xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>", 2000),
        ScriptedXmppServer::send("<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>"),
    };
    Fixture f(script);
    f.open();
    ASSERT_EQ(f.receiveUntil([&] { return f.sawElement("<stream:features"); }), KVX_OK);
    ASSERT_EQ(kvx_start_sasl(f.client.prs, KVX_SASL_DIGEST_MD5, "alice", c.clientPassword), KVX_OK);
    ASSERT_EQ(f.receiveUntil([&] { return f.sawElement("<success") || f.sawElement("<failure"); }), KVX_OK)
        << f.server->failure();
    EXPECT_EQ(f.client.seen.back().xml.rfind(c.outcome, 0), 0u) << f.client.seen.back().xml;
    kvx_disconnect(f.client.prs);
    ASSERT_TRUE(f.server->waitDone(10000));
    // Only the successful exchange plays the script to its end. The other two close before the
    // empty response the script still expects, so failure() is not compared for them.
    if (std::string(c.outcome) == "<success") {
      EXPECT_EQ(f.server->failure(), "");
    }
  }
}

TEST(XmlStreamServer, OddServersEndTheReceiveWithTheRightResult) {
  struct Case {
    const char* name;
    std::vector<Step> tail;
    int result;
    const char* lastElement;  // the last element delivered before the end
  };
  // Every row sends something complete before the trouble, which must still be delivered, while
  // the half-received message of the second row must not be. In the last row the closing stream
  // tag is recorded as an entry with empty text, and the error comes from the close that follows
  // it.
  const Case cases[] = {
      {"malformed XML", {ScriptedXmppServer::send("<message><body>a</body></message><iq><</iq>")}, KVX_BADXML,
       "<message><body>a</body></message>"},
      {"stream cut mid-stanza",
       {ScriptedXmppServer::send("<message><body>a</body></message><message><body>cut here"),
        ScriptedXmppServer::close()},
       KVX_NET_RWERR, "<message><body>a</body></message>"},
      {"half-closed after a stanza",
       {ScriptedXmppServer::send("<presence/>"), ScriptedXmppServer::shutdown(), ScriptedXmppServer::stall(3000)},
       KVX_NET_RWERR, "<presence/>"},
      {"closing stream tag then close",
       {ScriptedXmppServer::send("<presence/></stream:stream>"), ScriptedXmppServer::close()}, KVX_NET_RWERR, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Step> script = {ScriptedXmppServer::expect("<stream:stream"),
                                ScriptedXmppServer::send(kServerHeader)};
    script.insert(script.end(), c.tail.begin(), c.tail.end());
    Fixture f(script);
    f.open();
    EXPECT_EQ(f.receiveUntil([] { return false; }), c.result);
    // back() on an empty vector is undefined, so the test has to stop here if nothing was
    // recorded.
    ASSERT_FALSE(f.client.seen.empty());
    EXPECT_EQ(f.client.seen.back().xml, c.lastElement);
  }
}

TEST(XmlStreamServer, StalledServerLeavesEachReceiveAtItsTimeOut) {
  Fixture f({ScriptedXmppServer::expect("<stream:stream"), ScriptedXmppServer::send(kServerHeader),
             ScriptedXmppServer::stall(4000)});
  f.open();
  // Takes the header in first; otherwise the first timed receive would return early with it.
  ASSERT_EQ(f.receiveUntil([&] { return f.starts() == 1; }), KVX_OK);
  // The second round shows that a time-out leaves the stream usable and that the next receive
  // waits its full second again.
  for (int i = 0; i < 2; ++i) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(kvx_recv(f.client.prs, 1, 0), KVX_OK);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_LT(took, std::chrono::seconds(3));
  }
}

// Senders on several threads while the reader receives, over TLS: every text
// arrives whole, none interleaved with another.
TEST(XmlStreamTls, SendsFromManyThreadsNeverInterleave) {
  // The script below waits for "t3-99", the last message of the last thread, so a change to either
  // number has to be made there too.
  constexpr int kThreads = 4, kEach = 100;
  auto script = untilProceed();
  script.push_back(ScriptedXmppServer::send(kProceed));
  script.push_back(ScriptedXmppServer::startTls());
  script.push_back(ScriptedXmppServer::expect("<stream:stream"));
  script.push_back(ScriptedXmppServer::send(kServerHeader + kPlainFeatures));
  script.push_back(ScriptedXmppServer::expect("<message id='t3-99'", 15000));
  for (int i = 0; i < 20; ++i) script.push_back(ScriptedXmppServer::send("<presence from='x@y/" + std::to_string(i) + "'/>"));
  Fixture f(script);
  f.open();
  ASSERT_EQ(f.receiveUntil([&] { return f.sawElement("<stream:features"); }), KVX_OK);
  ASSERT_EQ(kvx_start_tls(f.client.prs), KVX_OK);
  ASSERT_EQ(f.receiveUntil([&] { return f.starts() == 2 && f.client.seen.back().type == KVX_NODE_NORMAL; }), KVX_OK);
  std::atomic<bool> sending{true};
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value, because the loop changes it while the threads run.
    senders.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Each thread has its own letter and length: 200 times 'a' for thread 0, up to 350 times
        // 'd' for thread 3. A foreign byte inside a message would spoil the exact match made at
        // the end.
        const std::string text = "<message id='t" + std::to_string(t) + "-" + std::to_string(i) + "'><body>" +
                                 std::string(200 + 50 * t, static_cast<char>('a' + t)) + "</body></message>";
        EXPECT_EQ(kvx_send_raw(f.client.prs, text.c_str()), KVX_OK);
      }
    });
  }
  // The join at the end waits for all 400 sends to finish before the test goes on.
  std::thread([&] {
    for (auto& s : senders) s.join();
    sending = false;
  }).join();
  // The 4 are the two stream headers and the two feature elements; the 20 are the presences the
  // script sends after it has seen "t3-99".
  ASSERT_EQ(f.receiveUntil([&] { return f.client.seen.size() >= 4 + 20; }), KVX_OK);
  kvx_disconnect(f.client.prs);
  ASSERT_TRUE(f.server->waitDone(10000));
  EXPECT_EQ(f.server->failure(), "");
  const std::string got = f.server->received();
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kEach; ++i) {
      const std::string text = "<message id='t" + std::to_string(t) + "-" + std::to_string(i) + "'><body>" +
                               std::string(200 + 50 * t, static_cast<char>('a' + t)) + "</body></message>";
      // Finding the whole text in one piece proves that nothing was written into the middle of it.
      // The order of messages from different threads is left open.
      ASSERT_NE(got.find(text), std::string::npos) << text.substr(0, 30);
    }
  }
}

}  // namespace
}  // namespace korvane
