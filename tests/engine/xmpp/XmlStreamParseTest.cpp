// The stream's parse step and its socket handling against a socket pair: node
// types, attribute unescaping, limits, stream restarts, DIGEST-MD5 answers,
// receive time-outs and closes, send deadlines.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <map>
#include <thread>

#include "base/Base64.h"
#include "engine/xmpp/SaslDigestMd5.h"
#include "engine/xmpp/StreamWrapper.h"
#include "engine/xmpp/XmlStream.h"
#include "tests/engine/xmpp/StreamRecorder.h"

namespace korvane {
namespace {

using testing::Seen;
using testing::SocketPair;
using testing::StreamRecorder;

// The stream element is left open, so tests can append stanzas as its children. It can also be fed
// a second time, as the new stream a server opens after a successful login.
constexpr const char* kHeader =
    "<?xml version='1.0'?><stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' "
    "id='s1' from='example.net' version='1.0'>";

// A short but complete session: features, a message, a stream error and the closing tag. The line
// break and spaces around the message are there to show that they produce no node of their own.
const std::string kSession = std::string(kHeader) +
                             "<stream:features><starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/></stream:features>"
                             "\n  <message from='a@b/c' to='me'><body>hi &amp; bye</body></message> "
                             "<stream:error><conflict xmlns='urn:ietf:params:xml:ns:xmpp-streams'/></stream:error>"
                             "</stream:stream>";

// The start node has no children because it is delivered as soon as its opening tag is read. The
// stop node carries no element, which the recorder writes as an empty string. The ampersand
// appears escaped again because the recorder serializes the node.
std::vector<Seen> expectedSession() {
  return {
      {KVX_NODE_START,
       "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' id='s1' "
       "from='example.net' version='1.0'/>"},
      {KVX_NODE_NORMAL,
       "<stream:features><starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/></stream:features>"},
      {KVX_NODE_NORMAL, "<message from='a@b/c' to='me'><body>hi &amp; bye</body></message>"},
      {KVX_NODE_ERROR,
       "<stream:error><conflict xmlns='urn:ietf:params:xml:ns:xmpp-streams'/></stream:error>"},
      {KVX_NODE_STOP, ""},
  };
}

TEST(XmlStreamParse, GivesEachNodeItsTypeWholeAndSplitAtEveryOffset) {
  {
    StreamRecorder s;
    ASSERT_EQ(kvx_feed(s.prs, kSession.data(), kSession.size()), KVX_OK);
    EXPECT_EQ(s.seen, expectedSession());
  }
  // Runs from 1 to size - 1, so neither half is empty. The cut falls inside tags, attribute
  // values, entities and the XML declaration in turn, and the parser has to carry its state over
  // to the second call.
  for (size_t cut = 1; cut < kSession.size(); ++cut) {
    StreamRecorder s;
    ASSERT_EQ(kvx_feed(s.prs, kSession.data(), cut), KVX_OK) << cut;
    ASSERT_EQ(kvx_feed(s.prs, kSession.data() + cut, kSession.size() - cut), KVX_OK) << cut;
    ASSERT_EQ(s.seen, expectedSession()) << "split at " << cut;
  }
}

TEST(XmlStreamParse, UnescapesAttributeValuesOnce) {
  // Reads the attribute values straight from the node. The recorder's serialized text would escape
  // them again and make the stored value harder to see. The hook owns the node, so the values are
  // copied into the map before it is deleted.
  struct Attributes {
    std::map<std::string, std::string> values;
    static int hook(void* user, int type, iks* node) {
      auto* self = static_cast<Attributes*>(user);
      if (type == KVX_NODE_NORMAL) {
        for (iks* a = iks_attrib(node); a; a = iks_next(a)) self->values[iks_name(a)] = iks_cdata(a);
      }
      if (node) iks_delete(node);
      return 0;
    }
  } got;
  iksparser* prs = kvx_stream_new("jabber:client", &got, Attributes::hook);
  // No stream header comes first, and the element still has to arrive as a normal node. Without
  // that the map stays empty and the comparisons below fail.
  const std::string xml = "<m a='a &amp;lt; b' n='&#65;' q='&amp;&quot;' t='&lt;&gt;&apos;'/>";
  ASSERT_EQ(kvx_feed(prs, xml.data(), xml.size()), KVX_OK);
  kvx_stream_delete(prs);
  EXPECT_EQ(got.values["a"], "a &lt; b");
  EXPECT_EQ(got.values["n"], "A");
  EXPECT_EQ(got.values["q"], "&\"");
  EXPECT_EQ(got.values["t"], "<>'");
}

TEST(XmlStreamParse, RefusesMalformedAndOversizedInput) {
  struct Case {
    const char* name;
    std::string xml;
  };
  std::string deep = kHeader;
  // The loop includes its upper bound, so it opens kMaxStanzaDepth + 2 elements.
  for (int i = 0; i <= kMaxStanzaDepth + 1; ++i) deep += "<a>";
  std::string big = std::string(kHeader) + "<message><body>";
  // The text alone is one byte over the limit and the body is never closed, so the refusal has to
  // come while the stanza is still being collected.
  big += std::string(kMaxStanzaBytes + 1, 'x');
  // 4294967361 is 2^32 + 65, which would pass as the letter A if the number wrapped at 32 bits.
  // 65534 is 0xFFFE in decimal. An unknown entity in body text is an error here, whereas the
  // attribute unescaper leaves one in place.
  const Case cases[] = {
      {"broken tag", std::string(kHeader) + "<message><</message>"},
      {"bad attribute", std::string(kHeader) + "<message to=x/>"},
      {"too deep", deep},
      {"too big", big},
      {"end tag of another element", std::string(kHeader) + "<message><body></message><iq type='get' id='p'/>"},
      {"end tag of a parent", std::string(kHeader) + "<message><body><b></body></b></message>"},
      {"end tag with nothing open", std::string(kHeader) + "</message>"},
      {"reference to zero", std::string(kHeader) + "<message><body>&#0;</body></message>"},
      {"reference to a control", std::string(kHeader) + "<message><body>&#x1B;</body></message>"},
      {"reference to a surrogate", std::string(kHeader) + "<message><body>&#xD800;</body></message>"},
      {"reference to U+FFFE", std::string(kHeader) + "<message><body>&#65534;</body></message>"},
      {"reference past U+10FFFF", std::string(kHeader) + "<message><body>&#x110000;</body></message>"},
      {"reference past 32 bits", std::string(kHeader) + "<message><body>&#4294967361;</body></message>"},
      {"reference without digits", std::string(kHeader) + "<message><body>&#x;</body></message>"},
      {"unknown entity", std::string(kHeader) + "<message><body>&nbsp;</body></message>"},
      {"surrogate in an attribute", std::string(kHeader) + "<item name='a&#xDFFF;'/>"},
      {"zero in an attribute", std::string(kHeader) + "<item name='&#x0;'/>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamRecorder s;
    EXPECT_EQ(kvx_feed(s.prs, c.xml.data(), c.xml.size()), KVX_BADXML);
    // In the first end tag row a well-formed iq follows the broken message. A count of one shows
    // that it is not delivered either.
    ASSERT_EQ(s.seen.size(), 1u);  // only the stream start
  }
}

// Character references become UTF-8 in text and attributes, also when a read
// ends inside one.
TEST(XmlStreamParse, DecodesCharacterReferencesAtEveryOffset) {
  // The input is plain ASCII, so a cut never splits a UTF-8 sequence, but it can fall between the
  // digits of a reference. The leading zeros in &#x00041; must not change its value, 0x41 or A.
  const std::string xml = std::string(kHeader) +
                          "<message from='a@b/c'><body>caf&#233; &#x263A; &#x1F600;&#65;&#10;&#x00041;&lt;</body>"
                          "<file name='r&#xe9;sum&#233; &#x263a;.txt'/></message>";
  // The decoded characters appear as UTF-8, while the less-than sign is escaped again by the
  // recorder's serializer.
  const Seen expected{KVX_NODE_NORMAL,
                      "<message from='a@b/c'><body>caf\u00e9 \u263a \U0001F600A\nA&lt;</body>"
                      "<file name='r\u00e9sum\u00e9 \u263a.txt'/></message>"};
  for (size_t cut = 1; cut < xml.size(); ++cut) {
    StreamRecorder s;
    ASSERT_EQ(kvx_feed(s.prs, xml.data(), cut), KVX_OK) << cut;
    ASSERT_EQ(kvx_feed(s.prs, xml.data() + cut, xml.size() - cut), KVX_OK) << cut;
    ASSERT_EQ(s.seen.size(), 2u) << cut;
    ASSERT_EQ(s.seen[1], expected) << "split at " << cut;
  }
}

TEST(XmlStreamParse, ProceedWithoutStartTlsIsAnOrdinaryElement) {
  StreamRecorder s;
  // TLS was never requested on this stream, so the element must not start a handshake.
  const std::string xml = std::string(kHeader) + "<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>";
  ASSERT_EQ(kvx_feed(s.prs, xml.data(), xml.size()), KVX_OK);
  ASSERT_EQ(s.seen.size(), 2u);
  EXPECT_EQ(s.seen[1], (Seen{KVX_NODE_NORMAL, "<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>"}));
}

TEST(XmlStreamParse, TextOutsideElementsIsDropped) {
  StreamRecorder s;
  // The text holds real characters besides spaces, so it is not just white space that gets
  // dropped.
  const std::string xml = std::string(kHeader) + "    stray <iq type='result' id='x'/>    ";
  ASSERT_EQ(kvx_feed(s.prs, xml.data(), xml.size()), KVX_OK);
  ASSERT_EQ(s.seen.size(), 2u);
  EXPECT_EQ(s.seen[1].xml, "<iq type='result' id='x'/>");
}

// A stream bound to one end of a socket pair, the test playing the server.
struct Connected {
  // Members are destroyed in reverse order, so the stream goes first and the peer end is closed
  // after it. SocketPair closes just the peer end, because the stream takes over the other one.
  SocketPair pair;
  StreamRecorder s;
  Connected() {
    // The name has to be set before a login starts: it is the fallback realm and the host part of
    // the digest URI.
    kvx_set_server(s.prs, "example.net");
    EXPECT_EQ(kvx_connect_fd(s.prs, pair.stream), KVX_OK);
  }
  int feed(const std::string& text) { return kvx_feed(s.prs, text.data(), text.size()); }
};

std::string challengeElement(const std::string& decoded) {
  return "<challenge xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>" + base::base64Encode(decoded) + "</challenge>";
}

// The decoded text of the response element the client sent.
std::string responseText(const std::string& sent) {
  // The pattern ends with the closing bracket of a start tag, so an empty response element does
  // not match and gives an empty string. Text that is not valid Base64 gives the same result, and
  // callers take an empty string as no answer.
  const size_t open = sent.find("<response xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>");
  if (open == std::string::npos) return "";
  const size_t start = sent.find('>', open) + 1;
  const size_t end = sent.find("</response>", start);
  return base::base64Decode(sent.substr(start, end - start)).value_or("");
}

TEST(XmlStreamDigestMd5, AnswersTheChallengeChecksTheProofAndRestartsTheStream) {
  Connected c;
  // The credentials are handed over here but used later, when the challenge arrives. The opening
  // auth element carries no data.
  ASSERT_EQ(kvx_start_sasl(c.s.prs, KVX_SASL_DIGEST_MD5, "alice", "wonder"), KVX_OK);
  EXPECT_EQ(c.pair.drain(), "<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl' mechanism='DIGEST-MD5'/>");
  ASSERT_EQ(c.feed(std::string(kHeader) +
                   challengeElement("realm=\"example.net\",nonce=\"n0nce\",qop=\"auth\",charset=utf-8,"
                                    "algorithm=md5-sess")),
            KVX_OK);
  const std::string response = responseText(c.pair.drain());
  ASSERT_FALSE(response.empty());
  // The client makes a new nonce for each login, so the test has to read it back from the response
  // before it can compute the same digest.
  const auto cnonce = sasl::digestDirective(response, "cnonce");
  ASSERT_TRUE(cnonce);
  sasl::DigestInput in{"alice", "example.net", "wonder", "n0nce", *cnonce, "xmpp/example.net"};
  EXPECT_EQ(response, sasl::digestResponseText(in));

  // The server's proof is computed from the same values as the client's response. The client
  // confirms it with an empty response element.
  ASSERT_EQ(c.feed(challengeElement("rspauth=" + sasl::digestResponseAuth(in))), KVX_OK);
  EXPECT_EQ(c.pair.drain(), "<response xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>");
  // The server's new stream follows at once in the same read.
  ASSERT_EQ(c.feed(std::string("<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>") + kHeader +
                   "<stream:features/>"),
            KVX_OK);
  // The nodes are the stream start, the success, the second stream start and its features. Both
  // challenges were handled inside the stream. The second header begins with an XML declaration,
  // which is allowed at the start of a document alone, so the parser has to start afresh in the
  // middle of this buffer.
  ASSERT_EQ(c.s.seen.size(), 4u);
  EXPECT_EQ(c.s.seen[1].xml, "<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>");
  EXPECT_EQ(c.s.seen[2].type, KVX_NODE_START);
  EXPECT_EQ(c.s.seen[3].xml, "<stream:features/>");
}

TEST(XmlStreamDigestMd5, ChallengeWithoutRealmUsesTheServerName) {
  Connected c;
  ASSERT_EQ(kvx_start_sasl(c.s.prs, KVX_SASL_DIGEST_MD5, "bob", "pw"), KVX_OK);
  c.pair.drain();
  // With no realm in the challenge, the client has to fill in the server name set by Connected.
  ASSERT_EQ(c.feed(std::string(kHeader) + challengeElement("nonce=\"abc\",qop=\"auth\"")), KVX_OK);
  const std::string response = responseText(c.pair.drain());
  EXPECT_EQ(sasl::digestDirective(response, "realm"), "example.net");
  EXPECT_EQ(sasl::digestDirective(response, "digest-uri"), "xmpp/example.net");
}

TEST(XmlStreamDigestMd5, ChallengesThatGetNoAnswer) {
  // The three rows lack a nonce, valid Base64 and any content at all. Feeding them still returns
  // KVX_OK, so neither the return code nor the hook reports that the login has stalled.
  const char* cases[] = {
      ("<challenge xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>" /* no nonce */ "cmVhbG09ImEiLHFvcD0iYXV0aCI=</challenge>"),
      "<challenge xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>!!not base64!!</challenge>",
      "<challenge xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>",
  };
  for (const char* challenge : cases) {
    SCOPED_TRACE(challenge);
    Connected c;
    ASSERT_EQ(kvx_start_sasl(c.s.prs, KVX_SASL_DIGEST_MD5, "bob", "pw"), KVX_OK);
    c.pair.drain();
    ASSERT_EQ(c.feed(std::string(kHeader) + challenge), KVX_OK);
    EXPECT_EQ(c.pair.drain(), "");
    EXPECT_EQ(c.s.seen.size(), 1u);  // the challenge never reaches the hook
  }
}

TEST(XmlStreamDigestMd5, AServerWithoutTheProofIsTakenAsAFailure) {
  struct Case {
    const char* name;
    std::string afterResponse;
  };
  // The proof can arrive in a challenge or inside the success element, so both places are tried
  // with a wrong value, and success is also tried with none.
  const Case cases[] = {
      {"wrong rspauth", challengeElement("rspauth=00000000000000000000000000000000")},
      {"success without rspauth", "<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>"},
      {"success with a wrong rspauth",
       "<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>" +
           base::base64Encode("rspauth=11111111111111111111111111111111") + "</success>"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Connected c;
    ASSERT_EQ(kvx_start_sasl(c.s.prs, KVX_SASL_DIGEST_MD5, "alice", "wonder"), KVX_OK);
    ASSERT_EQ(c.feed(std::string(kHeader) + challengeElement("nonce=\"n\",qop=\"auth\"")), KVX_OK);
    c.pair.drain();
    // The feed itself succeeds. The failed login is reported as a node, not as a return code.
    ASSERT_EQ(c.feed(k.afterResponse), KVX_OK);
    EXPECT_EQ(c.pair.drain(), "");  // no empty response: the proof was not accepted
    // The stream start and one failure element. The server's own success is not passed on, so the
    // hook cannot take the login as done.
    ASSERT_EQ(c.s.seen.size(), 2u);
    EXPECT_EQ(c.s.seen[1].type, KVX_NODE_NORMAL);
    // rfind with position 0 matches at the very beginning or not at all, so this is a prefix test.
    // What follows the opening tag is left open.
    EXPECT_EQ(c.s.seen[1].xml.rfind("<failure xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>", 0), 0u) << c.s.seen[1].xml;
  }
}

TEST(XmlStreamDigestMd5, SuccessWithTheProofInsideIsAccepted) {
  Connected c;
  ASSERT_EQ(kvx_start_sasl(c.s.prs, KVX_SASL_DIGEST_MD5, "alice", "wonder"), KVX_OK);
  ASSERT_EQ(c.feed(std::string(kHeader) + challengeElement("nonce=\"n\",qop=\"auth\"")), KVX_OK);
  // Nothing was drained after the login started, so this text holds the auth element followed by
  // the response. responseText skips the first part.
  const std::string response = responseText(c.pair.drain().substr(0));
  sasl::DigestInput in{"alice", "example.net", "wonder", "n", *sasl::digestDirective(response, "cnonce"),
                       "xmpp/example.net"};
  // Here the proof comes with the success itself, without a second challenge. The success must
  // then reach the hook unchanged.
  const std::string success = "<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>" +
                              base::base64Encode("rspauth=" + sasl::digestResponseAuth(in)) + "</success>";
  ASSERT_EQ(c.feed(success), KVX_OK);
  ASSERT_EQ(c.s.seen.size(), 2u);
  EXPECT_EQ(c.s.seen[1].xml.rfind("<success", 0), 0u);
}

TEST(XmlStreamSasl, PlainIsRefusedWithoutTls) {
  Connected c;
  EXPECT_EQ(kvx_start_sasl(c.s.prs, KVX_SASL_PLAIN, "alice", "wonder"), KVX_NET_NOTSUPP);
  // The refusal has to come before anything is written, because PLAIN would send the password
  // readable on this unencrypted socket.
  EXPECT_EQ(c.pair.drain(), "");
  // A mechanism number outside the handled ones gets the same code as a refused one.
  EXPECT_EQ(kvx_start_sasl(c.s.prs, static_cast<kvx_sasltype>(5), "alice", "wonder"), KVX_NET_NOTSUPP);
}

TEST(XmlStreamSocket, SendsTheHeaderAndLogsWhatItSends) {
  Connected c;
  ASSERT_EQ(kvx_send_header(c.s.prs, "example.net"), KVX_OK);
  const std::string header =
      "<?xml version='1.0'?><stream:stream xmlns:stream='http://etherx.jabber.org/streams' xmlns='jabber:client' "
      "to='example.net' version='1.0'>";
  EXPECT_EQ(c.pair.drain(), header);
  // The header must be logged as one entry holding the same bytes as were sent. The log is read
  // without its mutex because no other thread sends in this test.
  ASSERT_EQ(c.s.sentLog.size(), 1u);
  EXPECT_EQ(c.s.sentLog[0], header);
}

TEST(XmlStreamSocket, ReceiveTimesOutQuietly) {
  Connected c;
  const auto start = std::chrono::steady_clock::now();
  // The second argument is the wait in seconds and the third the wake descriptor, with 0 meaning
  // none. A time-out is a normal result, so the code is KVX_OK.
  EXPECT_EQ(kvx_recv(c.s.prs, 1, 0), KVX_OK);
  const auto took = std::chrono::steady_clock::now() - start;
  // The lower bound sits a little under the full second to allow for timer rounding. The upper one
  // leaves room for a slow machine.
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_TRUE(c.s.seen.empty());
}

TEST(XmlStreamSocket, WakeDescriptorEndsTheWait) {
  Connected c;
  int wake[2];
  ASSERT_EQ(::pipe(wake), 0);
  // The bytes are in the pipe before the receive starts, so the wait has to end at once instead of
  // lasting 30 seconds.
  ASSERT_EQ(::write(wake[1], "xy", 2), 2);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(kvx_recv(c.s.prs, 30, wake[0]), KVX_OK);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  pollfd p{wake[0], POLLIN, 0};
  // Two bytes were written, so reading just one would leave the pipe readable and make the next
  // receive return early.
  EXPECT_EQ(::poll(&p, 1, 0), 0);  // the wake bytes were read
  ::close(wake[0]);
  ::close(wake[1]);
}

TEST(XmlStreamSocket, StreamCutMidStanzaDeliversNothingAndReportsTheClose) {
  Connected c;
  ASSERT_TRUE(c.pair.write(std::string(kHeader) + "<message><body>hel"));
  // The first call parses the stream start and keeps the half message, which is no error yet.
  EXPECT_EQ(kvx_recv(c.s.prs, 5, 0), KVX_OK);
  ::shutdown(c.pair.peer, SHUT_WR);
  // The peer has shut down its sending side, so the stream reads an end of file. That is reported
  // as a read error, not as a quiet time-out.
  EXPECT_EQ(kvx_recv(c.s.prs, 5, 0), KVX_NET_RWERR);
  // The unfinished message must not be delivered when the connection ends.
  ASSERT_EQ(c.s.seen.size(), 1u);
  EXPECT_EQ(c.s.seen[0].type, KVX_NODE_START);
}

TEST(XmlStreamSocket, ReadsABurstInOneReceive) {
  Connected c;
  std::string burst = kHeader;
  for (int i = 0; i < 500; ++i) burst += "<message id='m" + std::to_string(i) + "'><body>x</body></message>";
  // The write is blocking, so it runs on its own thread. If the roughly 21 KB did not fit in the
  // socket buffer, writing and reading on one thread would wait for each other forever.
  std::thread writer([&] { c.pair.write(burst); });
  // The burst is larger than one read; everything readable is parsed before the call returns.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // 501 is the stream start plus 500 messages. One receive may run before the writer has sent
  // everything, so the loop goes on until the count is reached or the deadline passes.
  while (c.s.seen.size() < 501 && std::chrono::steady_clock::now() < deadline) {
    ASSERT_EQ(kvx_recv(c.s.prs, 1, 0), KVX_OK);
  }
  writer.join();
  ASSERT_EQ(c.s.seen.size(), 501u);
  EXPECT_EQ(c.s.seen.back().xml, "<message id='m499'><body>x</body></message>");
}

TEST(XmlStreamSocket, AfterTheResetSendAndReceiveReportNoConnection) {
  Connected c;
  kvx_disconnect(c.s.prs);
  EXPECT_EQ(kvx_send_raw(c.s.prs, "<x/>"), KVX_NET_NOCONN);
  EXPECT_EQ(kvx_recv(c.s.prs, 0, 0), KVX_NET_NOCONN);
  char b;
  // A result of 0 is an end of file, which the peer sees once the other end is closed.
  EXPECT_EQ(::recv(c.pair.peer, &b, 1, 0), 0);  // the stream closed its socket
  // The server name outlives the reset, so it does not have to be set again afterwards.
  EXPECT_STREQ(kvx_server(c.s.prs), "example.net");
  kvx_disconnect(c.s.prs);  // a second reset is harmless
}

TEST(XmlStreamSocket, ASendThatCannotFinishFailsAtItsDeadline) {
  Connected c;
  StreamTlsSettings settings;
  // The send time-out is part of the TLS settings but must hold on a plain socket as well.
  settings.sendTimeoutMs = 300;
  kvx_set_tls_settings(c.s.prs, settings);
  const std::string chunk(1 << 20, 'x');
  const auto start = std::chrono::steady_clock::now();
  int rc = KVX_OK;
  // The peer never reads, so the socket buffer fills up and a send gets stuck. Each chunk is 1
  // MiB, and the cap of 64 rounds stops the loop even if the sends kept succeeding.
  for (int i = 0; i < 64 && rc == KVX_OK; ++i) rc = kvx_send_raw(c.s.prs, chunk.c_str());
  EXPECT_EQ(rc, KVX_NET_RWERR);
  // Far above the 300 ms limit, so a slow machine passes, but low enough to catch a send that
  // ignores its deadline.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(XmlStreamWrapper, HeaderKeepsTheFirstRealmAsServer) {
  // Passes the default namespace to the base class and overrides nothing, since this test looks at
  // the sent text and the stored name.
  struct Recording : Iksemel::Stream {
    Recording() : Iksemel::Stream("jabber:client") {}
  } stream;
  SocketPair pair;
  ASSERT_EQ(stream.connect(pair.stream), 0);
  ASSERT_EQ(stream.header("10.0.0.1", "first.example"), 0);
  // The second call sends its own realm in the to attribute but leaves the stored server name
  // alone. The address in the first argument does not become the server name.
  ASSERT_EQ(stream.header("10.0.0.1", "second.example"), 0);
  EXPECT_STREQ(kvx_server(stream.handle()), "first.example");
  const std::string sent = pair.drain();
  // The drained text holds both headers, so the test searches for the second realm instead of
  // comparing the whole.
  EXPECT_NE(sent.find("to='second.example'"), std::string::npos);
  EXPECT_FALSE(stream.is_secure());
}

}  // namespace
}  // namespace korvane
