/*
 * Parses SIP messages from text, checks their headers and bodies through typed accessors, and
 * follows them through editing, copying, moving and writing. The well-formed cases pair a text
 * with a check that runs on the parsed message and again on the message parsed from its output;
 * the same texts, cut short, feed the truncation test. Malformed cases pair a text with the exact
 * ParseError it has to give. The remaining tests build messages of their own, change values in
 * place, and use toString() to see what reached the output and what stayed untouched.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "sip/stack/ParseBuffer.h"
#include "sip/stack/SdpContents.h"
#include "sip/stack/SipMessage.h"
#include "tests/sip/SipTestMessages.h"

namespace sip {
namespace {

// Returns null after a non-fatal failure, so callers ASSERT before using the result. Many pass a
// temporary string and read the message after it is gone, which means that a parsed message has to
// own its bytes.
std::unique_ptr<SipMessage> parseOk(const std::string& text) {
  std::error_code ec;
  std::string detail;
  auto msg = SipMessage::parse(text, ec, &detail);
  EXPECT_TRUE(msg) << ec.message() << ": " << detail;
  return msg;
}

// Expects header lines that each end in CRLF, without the blank line, and adds the length, the
// blank line and the body. The headers must not hold a Content-Length already, since a second one
// is refused as a duplicate. Without a body the length written is 0.
std::string withLength(std::string headers, const std::string& body = {}) {
  return headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The mandatory headers apart from CSeq, which each case adds itself because it has to name the
// request's own method. Via has to stay first: some malformed cases replace it by taking the text
// from "From" onwards.
const std::string kBaseHeaders =
    "Via: SIP/2.0/UDP h.example.com:5060;branch=z9hG4bK1\r\n"
    "From: <sip:a@example.com>;tag=f1\r\n"
    "To: <sip:b@example.com>\r\n"
    "Call-ID: c1@example.com\r\n";

// The check runs on the first parse and on the parse of the written output, so it can test only
// what survives writing. It gets a const message, and const access to an absent header gives an
// empty value.
struct GoodCase {
  const char* name;
  std::string text;
  std::function<void(const SipMessage&)> check;
};

// A case added here also enters the truncation test. Its text therefore has to end exactly where
// Content-Length says, unless its name contains the words that test looks for.
std::vector<GoodCase> goodCases() {
  return {
      {"typical INVITE with SDP", testmsg::inviteWithSdp(),
       [](const SipMessage& m) {
         EXPECT_TRUE(m.isRequest());
         EXPECT_EQ(m.method(), MethodTypes::INVITE);
         EXPECT_EQ(m.header(h_RequestLine).uri().user(), "bob");
         EXPECT_EQ(m.header(h_Vias).front().sentHost(), "192.0.2.10");
         EXPECT_EQ(m.header(h_Vias).front().sentPort(), 5060);
         EXPECT_TRUE(m.header(h_Vias).front().exists(p_rport));
         EXPECT_EQ(m.header(h_From).displayName(), "Alice A.");
         EXPECT_EQ(m.header(h_From).param(p_tag), "1928301774");
         EXPECT_EQ(m.header(h_To).displayName(), "Bob");
         EXPECT_FALSE(m.header(h_To).exists(p_tag));
         EXPECT_EQ(m.header(h_CSeq).sequence(), 314159u);
         EXPECT_EQ(m.header(h_Allows).size(), 8u);
         EXPECT_EQ(m.header(h_Supporteds).back().value(), "timer");
         EXPECT_EQ(m.header(h_Contacts).front().uri().param(p_transport), "udp");
         // The lookup ignores case for unknown headers too, so the spelling used here need not be
         // the one in the message.
         EXPECT_EQ(m.header(ExtensionHeader("cqbm")).front().value(), "244");
         EXPECT_EQ(m.header(h_Subject).value(), "Lunch");
         EXPECT_EQ(m.getRawBody(), testmsg::kSdpOffer);
         auto* sdp = dynamic_cast<const SdpContents*>(m.getContents());
         // The cast gives null both for absent contents and for contents of another type. ASSERT
         // leaves just this lambda, so the test still goes on to write and parse the message
         // again.
         ASSERT_NE(sdp, nullptr);
         EXPECT_EQ(sdp->session().media().size(), 2u);
       }},
      {"REGISTER 401 with digest challenge", testmsg::kRegister401,
       [](const SipMessage& m) {
         EXPECT_TRUE(m.isResponse());
         EXPECT_EQ(m.statusCode(), 401);
         EXPECT_EQ(m.header(h_StatusLine).reason(), "Unauthorized");
         // A status line carries no method, so this value has to come from CSeq.
         EXPECT_EQ(m.method(), MethodTypes::REGISTER);
         ASSERT_EQ(m.header(h_WWWAuthenticates).size(), 1u);
         const Auth& a = m.header(h_WWWAuthenticates).front();
         EXPECT_EQ(a.scheme(), "Digest");
         EXPECT_EQ(a.param("realm"), "atlanta.example.com");
         EXPECT_EQ(a.param("qop"), "auth");
         EXPECT_EQ(a.param("algorithm"), "MD5");
         EXPECT_TRUE(a.exists("opaque"));
         EXPECT_EQ(m.header(h_Vias).front().param(p_received), "198.51.100.4");
         EXPECT_EQ(m.header(h_Vias).front().param(p_rport), "5062");
         EXPECT_EQ(m.getContents(), nullptr);
       }},
      {"compact forms",
       "MESSAGE sip:b@example.com SIP/2.0\r\n"
       "v: SIP/2.0/TCP h.example.com;branch=z9hG4bK2\r\n"
       "f: <sip:a@example.com>;tag=9\r\n"
       "t: sip:b@example.com\r\n"
       "i: compact@h\r\n"
       "CSeq: 2 MESSAGE\r\n"
       "m: <sip:a@10.0.0.1>\r\n"
       "k: path\r\n"
       "s: hi there\r\n"
       "c: text/plain\r\n"
       "l: 5\r\n\r\nhello",
       [](const SipMessage& m) {
         // The one-letter names v, f, t, i, m, k, s, c and l have to end up in the same typed
         // headers as the long ones. Later code asks for h_Vias or h_CallId without knowing which
         // form was received.
         EXPECT_EQ(m.header(h_Vias).front().transport(), "TCP");
         EXPECT_EQ(m.header(h_CallId).value(), "compact@h");
         // This To has no angle brackets, so the bare URI has to be recognised as the address.
         EXPECT_EQ(m.header(h_To).uri().host(), "example.com");
         EXPECT_EQ(m.header(h_Supporteds).front().value(), "path");
         EXPECT_EQ(m.header(h_Subject).value(), "hi there");
         // The compact "c" header has to be recognised before the body can be given as
         // PlainContents, so this also tests how the contents type is chosen.
         auto* text = dynamic_cast<const PlainContents*>(m.getContents());
         ASSERT_NE(text, nullptr);
         EXPECT_EQ(text->text(), "hello");
       }},
      {"odd case and spacing in header names",
       withLength("OPTIONS sip:b@example.com SIP/2.0\r\n"
                  "vIA  :   SIP/2.0/UDP h.example.com;branch=z9hG4bK3\r\n"
                  "FROM:<sip:a@example.com>;TAG=x\r\n"
                  "to:\t<sip:b@example.com>\r\n"
                  "call-id: lower@h\r\n"
                  "cseq: 7 OPTIONS\r\n"),
       [](const SipMessage& m) {
         // The name is followed by blanks before its colon and has mixed case; neither may turn it
         // into an unknown header.
         EXPECT_EQ(m.header(h_Vias).size(), 1u);
         // The parameter was sent as TAG, so parameter names are matched without regard to case as
         // well.
         EXPECT_EQ(m.header(h_From).param(p_tag), "x");
         EXPECT_EQ(m.header(h_CallId).value(), "lower@h");
       }},
      {"folded headers unfold to one value",
       withLength("OPTIONS sip:b@example.com SIP/2.0\r\n" + kBaseHeaders +
                  "Subject: first part\r\n"
                  "   second part\r\n"
                  "CSeq: 8\r\n"
                  "\tOPTIONS\r\n"),
       [](const SipMessage& m) {
         // The line break and the three blanks that follow it become a single space.
         EXPECT_EQ(m.header(h_Subject).value(), "first part second part");
         // Here the fold falls between the number and the method, so unfolding has to come before
         // the value is split.
         EXPECT_EQ(m.header(h_CSeq).sequence(), 8u);
       }},
      {"unknown headers keep order and first spelling",
       withLength("OPTIONS sip:b@example.com SIP/2.0\r\n" + kBaseHeaders +
                  "CSeq: 1 OPTIONS\r\n"
                  "X-First: one\r\n"
                  "P-SessionType: Toll\r\n"
                  "x-first: two, three\r\n"),
       [](const SipMessage& m) {
         // X-First and x-first are one header with two values, kept in the order in which they
         // arrived.
         const auto& xs = m.header(ExtensionHeader("X-FIRST"));
         ASSERT_EQ(xs.size(), 2u);
         EXPECT_EQ(xs[0].value(), "one");
         // An unknown header is not split at commas, because nothing says that its grammar is a
         // list.
         EXPECT_EQ(xs[1].value(), "two, three");
         EXPECT_EQ(m.header(ExtensionHeader("p-sessiontype")).front().value(), "Toll");
         EXPECT_EQ(*m.headerText("P-SESSIONTYPE"), "Toll");
       }},
      {"more extension headers, text lines and parameters than are kept in place",
       withLength("OPTIONS sip:b@example.com;transport=tcp;lr;maddr=h.example.com SIP/2.0\r\n" + kBaseHeaders +
                  "CSeq: 1 OPTIONS\r\n"
                  "X-A: 1\r\nX-B: 2\r\nX-C: 3\r\nX-D: 4\r\nX-E: 5\r\nx-b: 22\r\nX-F: 6\r\n"
                  "User-Agent: first agent\r\n"
                  "User-Agent: second agent\r\n"
                  "Contact: <sip:a@h.example.com;ob>;expires=60;q=0.5;+sip.instance=\"<urn:x>\";reg-id=1\r\n"),
       [](const SipMessage& m) {
         const char* names[] = {"X-A", "X-B", "X-C", "X-D", "X-E", "X-F"};
         const char* values[] = {"1", "2", "3", "4", "5", "6"};
         // headerText gives the first value of a repeated header: X-B gives 2, although x-b: 22
         // follows later.
         for (size_t i = 0; i < 6; ++i) EXPECT_EQ(*m.headerText(names[i]), values[i]) << names[i];
         ASSERT_EQ(m.header(ExtensionHeader("X-B")).size(), 2u);
         EXPECT_EQ(m.header(ExtensionHeader("X-B")).back().value(), "22");
         // User-Agent is read as a single value and the first line wins, but the second one is
         // kept and has to appear in the output below.
         EXPECT_EQ(m.header(h_UserAgent).value(), "first agent");
         EXPECT_NE(m.toString().find("User-Agent: second agent\r\n"), std::string::npos);
         const auto& uri = m.header(h_RequestLine).uri();
         EXPECT_EQ(uri.param(p_transport), "tcp");
         EXPECT_TRUE(uri.exists(p_lr));
         EXPECT_EQ(uri.param(p_maddr), "h.example.com");
         const NameAddr& contact = m.header(h_Contacts).front();
         // Parameters inside the angle brackets belong to the URI, and those after them to the
         // Contact itself.
         EXPECT_TRUE(contact.uri().exists("ob"));
         EXPECT_EQ(contact.param(p_expires), "60");
         EXPECT_EQ(contact.param(p_q), "0.5");
         EXPECT_EQ(contact.param(p_instance), "<urn:x>");
         EXPECT_EQ(contact.param("reg-id"), "1");
       }},
      {"quoted strings with and without escapes",
       withLength("OPTIONS sip:b@example.com SIP/2.0\r\nVia: SIP/2.0/UDP h.example.com:5060;branch=z9hG4bK1\r\n"
                  "From: \"Al \\\"the\\\" \\\\ Pal of a rather long display name\" <sip:a@example.com>;tag=f1\r\n"
                  "To: \"Plain\" <sip:b@example.com>\r\nCall-ID: c1@example.com\r\nCSeq: 1 OPTIONS\r\n"
                  "Contact: <sip:a@h.example.com>;+sip.instance=\"<urn:\\\"x\\\">\";note=\"a;b,c\"\r\n"
                  "Authorization: Digest username=\"a\\\"b\", realm=\"r\", "
                  "response=\"0123456789abcdef0123456789abcdef\"\r\n"),
       [](const SipMessage& m) {
         // The escapes are resolved on reading and have to be put back on writing, or the second
         // parse would end the name at its first inner quote.
         EXPECT_EQ(m.header(h_From).displayName(), "Al \"the\" \\ Pal of a rather long display name");
         EXPECT_EQ(m.header(h_To).displayName(), "Plain");
         const NameAddr& contact = m.header(h_Contacts).front();
         EXPECT_EQ(contact.param(p_instance), "<urn:\"x\">");
         // Semicolons and commas inside quotes separate nothing; otherwise this value would end at
         // "a" and the rest would become another parameter and another Contact.
         EXPECT_EQ(contact.param("note"), "a;b,c");
         ASSERT_EQ(m.header(h_Authorizations).size(), 1u);
         const Auth& auth = m.header(h_Authorizations).front();
         EXPECT_EQ(auth.param("username"), "a\"b");
         EXPECT_EQ(auth.param("realm"), "r");
         EXPECT_EQ(auth.param("response"), "0123456789abcdef0123456789abcdef");
       }},
      {"Vias in one line and several lines keep order",
       withLength("BYE sip:b@example.com SIP/2.0\r\n"
                  "Via: SIP/2.0/UDP first.example.com;branch=z9hG4bKa, SIP/2.0/UDP second.example.com\r\n"
                  "Via: SIP/2.0/TLS [2001:db8::9]:5061;branch=z9hG4bKc;received=[2001:db8::1]\r\n"
                  "From: <sip:a@example.com>;tag=f\r\n"
                  "To: <sip:b@example.com>;tag=t\r\n"
                  "Call-ID: v@h\r\n"
                  "CSeq: 3 BYE\r\n"),
       [](const SipMessage& m) {
         const auto& vias = m.header(h_Vias);
         // Two entries from the first line and one from the second. Their order matters because it
         // is the path that a response travels back.
         ASSERT_EQ(vias.size(), 3u);
         EXPECT_EQ(vias[0].sentHost(), "first.example.com");
         EXPECT_EQ(vias[1].sentHost(), "second.example.com");
         // The brackets are taken off the sent-by host but stay in the received parameter below,
         // whose value is kept as it was written.
         EXPECT_EQ(vias[2].sentHost(), "2001:db8::9");
         EXPECT_EQ(vias[2].sentPort(), 5061);
         EXPECT_EQ(vias[2].param(p_received), "[2001:db8::1]");
         // The transaction is named by the branch of the first Via; the second has no branch and
         // plays no part.
         EXPECT_EQ(m.getTransactionId(), "z9hG4bKa");
       }},
      {"REGISTER with star Contact and leading CRLFs",
       "\r\n\r\n" + withLength("REGISTER sip:example.com SIP/2.0\r\n" + kBaseHeaders +
                               "CSeq: 4 REGISTER\r\n"
                               "Contact: *\r\n"
                               "Expires: 0\r\n"),
       [](const SipMessage& m) {
         // The empty lines in front of the start line are skipped and don't count as the end of
         // the headers.
         ASSERT_EQ(m.header(h_Contacts).size(), 1u);
         // "*" is not a URI, so it gets a flag of its own instead of an address.
         EXPECT_TRUE(m.header(h_Contacts).front().isAllContacts());
         EXPECT_EQ(m.header(h_Expires).value(), 0u);
       }},
      {"several Contacts with unquoted display names",
       withLength("REGISTER sip:example.com SIP/2.0\r\n" + kBaseHeaders +
                  "CSeq: 5 REGISTER\r\n"
                  "Contact: Work Phone <sip:a@10.0.0.1>;q=0.7;expires=60, \"x,y\" <sip:a@10.0.0.2;lr>\r\n"
                  "Contact: sip:a@10.0.0.3;expires=30\r\n"),
       [](const SipMessage& m) {
         const auto& c = m.header(h_Contacts);
         // Two from the first line and one from the second. The comma in "x,y" is quoted and so
         // doesn't start another entry.
         ASSERT_EQ(c.size(), 3u);
         EXPECT_EQ(c[0].displayName(), "Work Phone");
         EXPECT_EQ(c[0].param(p_q), "0.7");
         EXPECT_EQ(c[1].displayName(), "x,y");
         EXPECT_TRUE(c[1].uri().exists(p_lr));
         // Outside <> the parameter belongs to the header, not the URI.
         EXPECT_EQ(c[2].param(p_expires), "30");
         EXPECT_FALSE(c[2].uri().exists(p_expires));
       }},
      {"user part with semicolon and escapes",
       withLength("OPTIONS sip:alice;day=tuesday@example.com SIP/2.0\r\n" + kBaseHeaders +
                  "CSeq: 1 OPTIONS\r\n"),
       [](const SipMessage& m) { EXPECT_EQ(m.header(h_RequestLine).uri().user(), "alice;day=tuesday"); }},
      {"unknown method with matching CSeq",
       withLength("FOO sip:b@example.com SIP/2.0\r\n" + kBaseHeaders + "CSeq: 1 FOO\r\n"),
       [](const SipMessage& m) {
         EXPECT_EQ(m.method(), MethodTypes::UNKNOWN);
         // The enum value alone would lose the name, so the text is kept for writing the start
         // line and for comparing with CSeq.
         EXPECT_EQ(m.header(h_RequestLine).unknownMethodName(), "FOO");
       }},
      {"fixed probe INVITE with unspaced Allow list and SDP name with a slash",
       [] {
         // The body is built first, in a lambda called on the spot, so that its length can be
         // computed. withLength doesn't fit because this message has a header after
         // Content-Length.
         const std::string body =
             "v=0\r\no=VeltoProject 1 395326261 IN IP4 10.0.0.5\r\ns=Korvane Velto\r\nc=IN IP4 10.0.0.5\r\n"
             "t=0 0\r\nm=audio 5004 RTP/AVP 0 106 13\r\na=rtpmap:0 PCMU/8000\r\n"
             "a=rtpmap:106 audio/telephone-event/8000\r\na=rtpmap:13 CN/8000\r\n";
         return "INVITE sip:probe@tester.example.com:5060 SIP/2.0\r\n"
                "To: <sip:probe@tester.example.com:5060>\r\n"
                "From: <sip:alice@example.com>;tag=c95f8627\r\n"
                "Via: SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK-d87543-86451c4e0c56766a-1--d87543-;rport\r\n"
                "Call-ID: fixed-probe-call\r\n"
                "CSeq: 1 INVITE\r\n"
                "Contact: <sip:alice@10.0.0.5:30025>\r\n"
                "Max-Forwards: 70\r\n"
                "Allow: INVITE, ACK, CANCEL, OPTIONS, BYE, REFER, NOTIFY, SUBSCRIBE,PUBLISH, MESSAGE\r\n"
                "Content-Type: application/sdp\r\n"
                "User-Agent: MacVelto (Velto-s2n1)\r\n"
                "Content-Length: " +
                std::to_string(body.size()) + "\r\nCQBM: 242\r\n\r\n" + body;
       }(),
       [](const SipMessage& m) {
         EXPECT_EQ(m.header(h_Allows).size(), 10u);
         // "SUBSCRIBE,PUBLISH" has no blank after the comma and still gives two entries, which
         // puts PUBLISH at index 8 of 10.
         EXPECT_EQ(m.header(h_Allows)[8].value(), "PUBLISH");
         EXPECT_TRUE(m.header(h_Vias).front().hasRfc3261Branch());
         EXPECT_NE(m.header(h_UserAgent).value().find("(Velto-s2n1)"), std::string::npos);
         EXPECT_EQ(m.header(ExtensionHeader("CQBM")).front().value(), "242");
         auto* sdp = dynamic_cast<const SdpContents*>(m.getContents());
         ASSERT_NE(sdp, nullptr);
         // Payload type 106 maps to a name that contains a slash, here reached through the whole
         // message instead of a bare SDP body.
         EXPECT_EQ(sdp->session().media().front().findCodec(106)->getName(), "audio/telephone-event");
       }},
      {"SDP under a Content-Type in odd case with a parameter",
       withLength("INVITE sip:b@example.com SIP/2.0\r\n" + kBaseHeaders +
                      "CSeq: 1 INVITE\r\nContent-Type: Application/SDP;charset=UTF-8\r\n",
                  "v=0\r\no=- 1 1 IN IP4 192.0.2.1\r\ns=-\r\nc=IN IP4 192.0.2.1\r\nt=0 0\r\n"
                  "m=audio 4000 RTP/AVP 0\r\n"),
       [](const SipMessage& m) {
         auto* sdp = dynamic_cast<const SdpContents*>(m.getContents());
         ASSERT_NE(sdp, nullptr);
         // The type is compared without regard to case when the contents class is chosen, but kept
         // as received, so the odd spelling is still there.
         EXPECT_EQ(sdp->getType().type(), "Application");
         EXPECT_EQ(sdp->getType().subType(), "SDP");
         EXPECT_EQ(sdp->getType().param("charset"), "UTF-8");
         // The body has no rtpmap line, so the name comes from the static meaning of payload type
         // 0.
         EXPECT_EQ(sdp->session().media().front().findCodec(0)->getName(), "PCMU");
       }},
      {"lower-case version, leading zeros in Content-Length, URI escapes",
       "OPTIONS sip:%61lice@example.com sip/2.0\r\n" + kBaseHeaders +
           "CSeq: 1 OPTIONS\r\nContent-Type: text/plain\r\nContent-Length: 0003\r\n\r\nabc",
       [](const SipMessage& m) {
         // %61 is the letter a, so the escaped URI has to compare equal to the plain one.
         EXPECT_EQ(m.header(h_RequestLine).uri(), Uri("sip:alice@example.com"));
         // A Content-Length of 0003 is read as decimal 3; the leading zeros don't change it.
         EXPECT_EQ(m.getRawBody(), "abc");
       }},
      {"method made of every token character",
       withLength("!interesting-Method0123456789_*+`.%indeed'~ sip:b@example.com SIP/2.0\r\n" + kBaseHeaders +
                  "CSeq: 139122385 !interesting-Method0123456789_*+`.%indeed'~\r\n"),
       [](const SipMessage& m) {
         // None of these characters may end the name early, in the start line or in CSeq, as the
         // two have to match for the message to be accepted.
         EXPECT_EQ(m.header(h_RequestLine).unknownMethodName(), "!interesting-Method0123456789_*+`.%indeed'~");
       }},
      {"display name without space, unusual transports, status without reason",
       withLength("SIP/2.0 100\r\n"
                  "Via: SIP/2.0/SCTP a.example.com;branch=z9hG4bK1, SIP/2.0/TLS-SCTP b.example.com\r\n"
                  "From: caller<sip:caller@example.com>;tag=323\r\n"
                  "To: sip:user@example.com\r\n"
                  "Call-ID: lwsdisp@example.com\r\n"
                  "CSeq: 1 OPTIONS\r\n"),
       [](const SipMessage& m) {
         EXPECT_EQ(m.statusCode(), 100);
         // The start line ends right after the code, without even a blank, and gives an empty
         // reason instead of an error.
         EXPECT_TRUE(m.header(h_StatusLine).reason().empty());
         // The name runs straight into the opening bracket, so the bracket has to end it without a
         // blank in between.
         EXPECT_EQ(m.header(h_From).displayName(), "caller");
         EXPECT_EQ(m.header(h_Vias)[1].transport(), "TLS-SCTP");
       }},
      {"empty list entries, compact extension, extra body bytes cut at Content-Length",
       "OPTIONS sip:b@example.com SIP/2.0\r\n" + kBaseHeaders +
           "CSeq: 1 OPTIONS\r\nSupported:\r\nAllow: INVITE, , BYE,\r\nx: 1800\r\n"
           "Content-Type: text/plain\r\nContent-Length: 3\r\n\r\nabcdef",
       [](const SipMessage& m) {
         // A Supported header without a value gives no entries, not one empty entry.
         EXPECT_TRUE(m.header(h_Supporteds).empty());
         // "INVITE, , BYE," has two empty places, which are skipped.
         ASSERT_EQ(m.header(h_Allows).size(), 2u);
         EXPECT_EQ(m.header(h_Allows).back().value(), "BYE");
         // The compact name x is translated although Session-Expires is reached here as an
         // extension header.
         EXPECT_EQ(m.header(ExtensionHeader("Session-Expires")).front().value(), "1800");
         // The text has six body bytes, but the declared length is 3 and the rest is ignored.
         EXPECT_EQ(m.getRawBody(), "abc");
       }},
      // Refer-To and Referred-By are kept apart from the message; token
      // parameters apart from the token; a Via's many parameters in one go.
      {"REFER with token parameters and a Via of many parameters",
       withLength("REFER sip:b@example.com SIP/2.0\r\n"
                  "Via: SIP/2.0/TCP h.example.com:5060;branch=z9hG4bKr1;received=198.51.100.4;rport=5062;"
                  "maddr=203.0.113.1;ttl=16\r\n"
                  "From: <sip:a@example.com>;tag=f1\r\nTo: <sip:b@example.com>\r\nCall-ID: r1@example.com\r\n"
                  "CSeq: 7 REFER\r\n"
                  "Refer-To: <sip:c@example.com;transport=tcp;lr;maddr=203.0.113.2?Replaces=abc>;method=INVITE\r\n"
                  "Referred-By: \"Ann\" <sip:a@example.com>\r\n"
                  "Event: refer;id=7\r\n"
                  "Supported: replaces , timer;refresher=uac, 100rel\r\n"
                  "Subscription-State: active;expires=60\r\n"),
       [](const SipMessage& m) {
         const Via& via = m.header(h_Vias).front();
         // branch, received, rport, maddr and ttl.
         ASSERT_EQ(via.params().size(), 5u);
         EXPECT_EQ(via.param(p_received), "198.51.100.4");
         EXPECT_EQ(via.param(p_ttl), "16");
         ASSERT_TRUE(m.exists(h_ReferTo));
         EXPECT_EQ(m.header(h_ReferTo).uri().user(), "c");
         // transport, lr and maddr. The method parameter stands outside the brackets and is read
         // from the header below.
         EXPECT_EQ(m.header(h_ReferTo).uri().params().size(), 3u);
         EXPECT_EQ(m.header(h_ReferTo).uri().param(p_maddr), "203.0.113.2");
         // What follows the question mark is kept as one text and doesn't run into the value of
         // maddr before it.
         EXPECT_EQ(m.header(h_ReferTo).uri().embeddedHeaders(), "Replaces=abc");
         EXPECT_EQ(m.header(h_ReferTo).param(p_method), "INVITE");
         EXPECT_EQ(m.header(h_ReferredBy).displayName(), "Ann");
         EXPECT_EQ(m.header(h_Event).value(), "refer");
         EXPECT_EQ(m.header(h_Event).param("id"), "7");
         EXPECT_EQ(m.header(h_SubscriptionState).param(p_expires), "60");
         const auto& supported = m.header(h_Supporteds);
         ASSERT_EQ(supported.size(), 3u);
         EXPECT_EQ(supported[0].value(), "replaces");
         // refresher belongs to the second entry; this makes sure that parameters held apart from
         // their tokens don't show up on a neighbour.
         EXPECT_FALSE(supported[0].exists("refresher"));
         EXPECT_EQ(supported[1].value(), "timer");
         EXPECT_EQ(supported[1].param("refresher"), "uac");
         EXPECT_EQ(supported[2].value(), "100rel");
         EXPECT_TRUE(supported[2].params().empty());
       }},
  };
}

// ASSERT_TRUE ends the whole test on a case that fails to parse, while a failed check inside a
// case lets the others run.
TEST(SipMessageParse, WellFormedMessages) {
  for (const auto& c : goodCases()) {
    SCOPED_TRACE(c.name);
    auto msg = parseOk(c.text);
    ASSERT_TRUE(msg);
    c.check(*msg);
    // Output parses back to the same values and is stable from then on.
    const Data once = msg->toString();
    auto again = parseOk(once);
    ASSERT_TRUE(again);
    c.check(*again);
    // Output is compared with output and not with the case's text, since folded lines, compact
    // names or surplus body bytes need not be reproduced.
    EXPECT_EQ(again->toString(), once);
  }
}

// Every strict prefix of a complete message is refused, from an exactly sized
// buffer so that a read past the end shows under AddressSanitizer.
TEST(SipMessageParse, EveryTruncationIsRefused) {
  for (const auto& c : goodCases()) {
    SCOPED_TRACE(c.name);
    // That case has three body bytes too many, so its three longest prefixes are complete messages
    // and would parse. The skip depends on the wording of the case's name, so renaming the case
    // brings these prefixes back into the test.
    if (std::string(c.name).find("cut at Content-Length") != std::string::npos) continue;  // has bytes beyond Content-Length
    // Stops before the full length, which would parse. Unlike SDP, a SIP message states its body
    // length, so a cut in the headers or in the body can be recognised.
    for (size_t n = 0; n < c.text.size(); ++n) {
      // The empty prefix still gets one byte, so the view has a valid pointer.
      auto buffer = std::make_unique<char[]>(n ? n : 1);
      std::copy_n(c.text.data(), n, buffer.get());
      std::error_code ec;
      auto msg = SipMessage::parse(std::string_view(buffer.get(), n), ec);
      // Fatal, so that one broken rule gives one report and not one for each remaining prefix.
      ASSERT_FALSE(msg) << "prefix of " << n << " bytes parsed";
      ASSERT_TRUE(ec);
    }
  }
}

// The expected error is exact, so the text needs to be sound apart from the fault it is named
// after; another fault that the parser meets first would give a different error.
struct BadCase {
  const char* name;
  std::string text;
  ParseError expected;
};

TEST(SipMessageParse, MalformedMessagesGiveTheirError) {
  // A valid start line that goes with the CSeq below. Most cases add their fault to this pair and
  // kBaseHeaders.
  const std::string req = "OPTIONS sip:b@example.com SIP/2.0\r\n";
  const std::string cseq = "CSeq: 1 OPTIONS\r\n";
  std::string manyHeaders = req + kBaseHeaders + cseq;
  // 300 short and distinct extension headers, each valid alone, so their number is what gets the
  // message refused.
  for (int i = 0; i < 300; ++i) manyHeaders += "X-H" + std::to_string(i) + ": v\r\n";
  // The case with a NUL gives its length of 14 explicitly, because a string built from the bare
  // literal would end before the zero byte. Cases with a wrong or missing length write
  // Content-Length themselves instead of using withLength.
  const std::vector<BadCase> cases = {
      {"empty", "", ParseError::Empty},
      {"only CRLFs", "\r\n\r\n", ParseError::Empty},
      {"garbage start line", withLength("HELLO\r\n" + kBaseHeaders + cseq), ParseError::BadStartLine},
      {"request URI with spaces", withLength("OPTIONS sip:b@x y SIP/2.0\r\n" + kBaseHeaders + cseq),
       ParseError::BadStartLine},
      {"request URI in angle brackets",
       withLength("OPTIONS <sip:b@example.com> SIP/2.0\r\n" + kBaseHeaders + cseq), ParseError::BadStartLine},
      {"trailing space after the version",
       withLength("OPTIONS sip:b@example.com SIP/2.0 \r\n" + kBaseHeaders + cseq), ParseError::BadStartLine},
      {"two spaces before the URI",
       withLength("OPTIONS  sip:b@example.com SIP/2.0\r\n" + kBaseHeaders + cseq), ParseError::BadStartLine},
      {"unterminated display name",
       withLength(req + "Via: SIP/2.0/UDP h;branch=z9hG4bK1\r\nFrom: \"Al <sip:a@e>;tag=1\r\nTo: <sip:b@e>\r\n"
                  "Call-ID: x\r\n" + cseq),
       ParseError::BadHeader},
      {"escape at the end of a quoted parameter",
       withLength(req + kBaseHeaders + cseq + "Contact: <sip:a@e>;note=\"abc\\\r\n"), ParseError::BadHeader},
      {"escaped quote does not end an authentication value",
       withLength(req + kBaseHeaders + cseq + "Authorization: Digest realm=\"r\\\", nonce=n\r\n"),
       ParseError::BadHeader},
      {"negative Max-Forwards", withLength(req + kBaseHeaders + cseq + "Max-Forwards: -1\r\n"),
       ParseError::BadHeader},
      {"bad request URI", withLength("OPTIONS sip:@ SIP/2.0\r\n" + kBaseHeaders + cseq), ParseError::BadStartLine},
      {"request version 1.0", withLength("OPTIONS sip:b@example.com SIP/1.0\r\n" + kBaseHeaders + cseq),
       ParseError::BadVersion},
      {"response version 3.0", withLength("SIP/3.0 200 OK\r\n" + kBaseHeaders + cseq), ParseError::BadVersion},
      {"four digit status", withLength("SIP/2.0 2000 OK\r\n" + kBaseHeaders + cseq), ParseError::BadStartLine},
      {"status with letter", withLength("SIP/2.0 20x OK\r\n" + kBaseHeaders + cseq), ParseError::BadStartLine},
      {"missing Via",
       withLength(req + "From: <sip:a@e>;tag=1\r\nTo: <sip:b@e>\r\nCall-ID: x\r\n" + cseq), ParseError::MissingHeader},
      {"missing From",
       withLength(req + "Via: SIP/2.0/UDP h;branch=z9hG4bK1\r\nTo: <sip:b@e>\r\nCall-ID: x\r\n" + cseq),
       ParseError::MissingHeader},
      {"missing Call-ID",
       withLength(req + "Via: SIP/2.0/UDP h;branch=z9hG4bK1\r\nFrom: <sip:a@e>\r\nTo: <sip:b@e>\r\n" + cseq),
       ParseError::MissingHeader},
      {"missing CSeq", withLength(req + kBaseHeaders), ParseError::MissingHeader},
      {"CSeq method mismatch", withLength(req + kBaseHeaders + "CSeq: 1 INVITE\r\n"), ParseError::MethodMismatch},
      {"Content-Length beyond the end", req + kBaseHeaders + cseq + "Content-Length: 10\r\n\r\nshort",
       ParseError::BodyTruncated},
      {"negative Content-Length", req + kBaseHeaders + cseq + "Content-Length: -1\r\n\r\n",
       ParseError::BadContentLength},
      {"Content-Length not a number", req + kBaseHeaders + cseq + "Content-Length: ten\r\n\r\n",
       ParseError::BadContentLength},
      {"Content-Length overflow", req + kBaseHeaders + cseq + "Content-Length: 99999999999999999999\r\n\r\n",
       ParseError::BadContentLength},
      {"two Content-Lengths", req + kBaseHeaders + cseq + "Content-Length: 0\r\nl: 4\r\n\r\nbody",
       ParseError::DuplicateHeader},
      {"two From headers", withLength(req + kBaseHeaders + cseq + "From: <sip:c@e>;tag=2\r\n"),
       ParseError::DuplicateHeader},
      {"NUL in a header", withLength(req + kBaseHeaders + cseq + std::string("Subject: a\0b\r\n", 14)),
       ParseError::NulByte},
      {"header without colon", withLength(req + kBaseHeaders + cseq + "NoColonHere\r\n"), ParseError::BadHeader},
      {"space inside a header name", withLength(req + kBaseHeaders + cseq + "Max Forwards: 70\r\n"),
       ParseError::BadHeader},
      {"non-token character in an extension name", withLength(req + kBaseHeaders + cseq + "X[1]: v\r\n"),
       ParseError::BadHeader},
      {"CR where a typed name has '-'", withLength(req + kBaseHeaders + cseq + "Max\rForwards: 70\r\n"),
       ParseError::BadHeader},
      {"continuation before any header", withLength(req + " folded\r\n" + kBaseHeaders + cseq),
       ParseError::BadHeader},
      {"unterminated display name",
       withLength(req + "Via: SIP/2.0/UDP h;branch=z9hG4bK1\r\nFrom: \"Alice <sip:a@e>\r\nTo: <sip:b@e>\r\n"
                        "Call-ID: x\r\n" + cseq),
       ParseError::BadHeader},
      {"From URI without closing bracket",
       withLength(req + "Via: SIP/2.0/UDP h;branch=z9hG4bK1\r\nFrom: <sip:a@e\r\nTo: <sip:b@e>\r\n"
                        "Call-ID: x\r\n" + cseq),
       ParseError::BadHeader},
      {"Via without host", withLength(req + "Via: SIP/2.0/UDP ;branch=z9hG4bK1\r\n" +
                                      kBaseHeaders.substr(kBaseHeaders.find("From")) + cseq),
       ParseError::BadHeader},
      {"port out of range", withLength(req + "Via: SIP/2.0/UDP h:70000\r\n" +
                                       kBaseHeaders.substr(kBaseHeaders.find("From")) + cseq),
       ParseError::BadHeader},
      {"CSeq without method", withLength(req + kBaseHeaders + "CSeq: 1\r\n"), ParseError::BadHeader},
      {"headers not terminated", req + kBaseHeaders + cseq + "Content-Length: 0\r\n",
       ParseError::IncompleteHeaders},
      {"too many headers", withLength(manyHeaders), ParseError::TooManyHeaders},
      {"too many list entries", withLength(req + kBaseHeaders + cseq + [] {
         // One header with 1101 entries in about 2,200 bytes: the entries of a list are limited as
         // well as the header lines, and both give TooManyHeaders.
         std::string allow = "Allow: A";
         for (int i = 0; i < 1100; ++i) allow += ",B";
         return allow + "\r\n";
       }()),
       ParseError::TooManyHeaders},
      {"huge header value", withLength(req + kBaseHeaders + cseq + "Subject: " + std::string(20000, 'x') + "\r\n"),
       ParseError::HeaderTooLong},
      {"huge folded header", withLength(req + kBaseHeaders + cseq + "Subject: a\r\n" +
                                        std::string(3000, ' ') + "b\r\n" + std::string(15000, ' ') + "c\r\n"),
       ParseError::HeaderTooLong},
      {"message over the size limit", withLength(req + kBaseHeaders + cseq, std::string(300 * 1024, 'b')),
       ParseError::TooLarge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    std::string detail;
    auto msg = SipMessage::parse(c.text, ec, &detail);
    EXPECT_FALSE(msg);
    // Compares the whole error code, category included, so an equal number from another category
    // would not pass.
    EXPECT_EQ(ec, make_error_code(c.expected)) << ec.message() << " / " << detail;
    // The detail goes beside the code into failure reports, so a refusal has to fill it in.
    EXPECT_FALSE(detail.empty());
    // The datagram entry point refuses the same input without throwing.
    EXPECT_EQ(SipMessage::make(Data(c.text)), nullptr);
  }
}

// A body that cannot be read doesn't make the message unreadable. The headers are still usable,
// for example to answer the request, and the body stays available as raw text.
TEST(SipMessageParse, MalformedSdpBodyGivesNoContents) {
  auto msg = parseOk(withLength("INVITE sip:b@example.com SIP/2.0\r\n" + kBaseHeaders +
                                    "CSeq: 1 INVITE\r\nContent-Type: application/sdp\r\n",
                                "m=audio x RTP/AVP 0\r\n"));
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->getContents(), nullptr);
  EXPECT_EQ(msg->getRawBody(), "m=audio x RTP/AVP 0\r\n");
}

TEST(SipMessageParse, HeaderBlockOnlyThenBody) {
  std::error_code ec;
  const std::string head = "MESSAGE sip:b@example.com SIP/2.0\r\n" + kBaseHeaders +
                           "CSeq: 9 MESSAGE\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\n";
  // The text declares two body bytes and has none. parse would refuse it as truncated, whereas
  // parseHeaders accepts it so that the body can be supplied later.
  auto msg = SipMessage::parseHeaders(head, ec);
  ASSERT_TRUE(msg) << ec.message();
  // This is the number of bytes that a reader of a stream still has to fetch before it calls
  // setBody.
  EXPECT_EQ(msg->header(h_ContentLength).value(), 2u);
  msg->setBody("hi");
  EXPECT_EQ(msg->getRawBody(), "hi");
  EXPECT_NE(msg->toString().find("Content-Length: 2\r\n\r\nhi"), std::string::npos);
}

TEST(SipMessage, EncodeRecomputesLengthAndKeepsExtensionNames) {
  auto msg = parseOk(testmsg::kRegister401);
  ASSERT_TRUE(msg);
  // Non-const access creates the absent header as an empty list, ready for push_back; the const
  // form tested further down gives an empty list without adding one.
  msg->header(ExtensionHeader("RemoteIP")).push_back(StringCategory("203.0.113.5"));
  msg->setContents(PlainContents("MUTE:bob"));
  const Data out = msg->toString();
  EXPECT_NE(out.find("\r\nRemoteIP: 203.0.113.5\r\n"), std::string::npos);
  EXPECT_NE(out.find("\r\nContent-Type: text/plain\r\n"), std::string::npos);
  // "MUTE:bob" has eight bytes. The length is computed from the new body, so the caller doesn't
  // set it.
  EXPECT_NE(out.find("\r\nContent-Length: 8\r\n\r\nMUTE:bob"), std::string::npos);
  // A length left over from before the edit would stand beside the new one, and two lengths make a
  // message unreadable.
  EXPECT_EQ(out.find("Content-Length: 0"), std::string::npos);
  EXPECT_EQ(out.substr(0, out.find("\r\n")), "SIP/2.0 401 Unauthorized");
}

TEST(SipMessage, EditedContentsAreWrittenOut) {
  auto msg = parseOk(testmsg::inviteWithSdp());
  ASSERT_TRUE(msg);
  // The non-const call gives an object that the message still owns. Editing it in place is enough;
  // there is no setContents afterwards.
  auto* sdp = dynamic_cast<SdpContents*>(msg->getContents());
  ASSERT_NE(sdp, nullptr);
  sdp->session().connection().setAddress("0.0.0.0");
  // Writing has to use the edited object. If the body text received earlier were written instead,
  // the new address would be lost without any error.
  auto reparsed = parseOk(msg->toString());
  ASSERT_TRUE(reparsed);
  auto* sdp2 = dynamic_cast<const SdpContents*>(reparsed->getContents());
  ASSERT_NE(sdp2, nullptr);
  EXPECT_EQ(sdp2->session().connection().getAddress(), "0.0.0.0");
}

TEST(SipMessage, CopiesAreIndependent) {
  auto original = parseOk(testmsg::inviteWithSdp());
  ASSERT_TRUE(original);
  // Asks for the contents before cloning, so that the copy is made from a message whose SDP object
  // is already in use. The two must not share that object.
  original->getContents();
  auto copy = original->clone();
  // The three edits touch a parameter, a whole list and the body, which the checks below look for
  // in the original one by one.
  copy->header(h_From).param(p_tag) = "changed";
  copy->header(h_Vias).clear();
  dynamic_cast<SdpContents*>(copy->getContents())->session().name() = "other";
  EXPECT_EQ(original->header(h_From).param(p_tag), "1928301774");
  EXPECT_EQ(original->header(h_Vias).size(), 1u);
  // as_const selects the read-only overload, so looking at the original cannot itself change it.
  EXPECT_EQ(dynamic_cast<const SdpContents*>(std::as_const(*original).getContents())->session().name(),
            "VeltoAudioSession");
  SipMessage assigned;
  assigned = *original;
  // Assignment onto an empty message is compared by its full text, which covers headers that are
  // not checked by name.
  EXPECT_EQ(assigned.toString(), original->toString());
}

// Values kept apart from the message (Refer-To) or from their header value
// (token parameters) are copied, not shared.
TEST(SipMessage, CopiesOfValuesKeptApartAreIndependent) {
  auto original = parseOk(withLength("REFER sip:b@example.com SIP/2.0\r\n" + kBaseHeaders +
                                     "CSeq: 2 REFER\r\nRefer-To: <sip:c@example.com>\r\nEvent: refer;id=2\r\n"
                                     "Supported: timer;refresher=uas\r\n"));
  ASSERT_TRUE(original);
  // Taken before the copy is edited. Comparing the full text later shows a leak through any of the
  // values and not just the ones named here.
  const Data text = original->toString();
  SipMessage copy(*original);
  copy.header(h_ReferTo).uri().user() = "d";
  copy.header(h_Event).param("id") = "3";
  copy.header(h_Supporteds).front().param("refresher") = "uac";
  // The argument is an element of the list being grown. push_back has to take its value before the
  // storage moves, or it would read freed memory.
  copy.header(h_Supporteds).push_back(copy.header(h_Supporteds).front());
  EXPECT_EQ(original->toString(), text);
  EXPECT_EQ(copy.header(h_Supporteds).back().param("refresher"), "uac");
  SipMessage assigned;
  assigned = copy;
  // Removing the header from the source comes after the assignment, so a Refer-To shared by the
  // two messages would vanish from both or be left dangling.
  copy.remove(h_ReferTo);
  EXPECT_FALSE(copy.exists(h_ReferTo));
  ASSERT_TRUE(assigned.exists(h_ReferTo));
  EXPECT_EQ(assigned.header(h_ReferTo).uri().user(), "d");
  // A token given parameters after the parse writes them out.
  Token fresh("precondition");
  // Asking for a parameter on a token that has none has to work without any having been set up.
  EXPECT_FALSE(fresh.exists("x"));
  // Non-const access creates the parameter, which can then be assigned.
  fresh.param("x") = "1";
  EXPECT_EQ(fresh.toString(), "precondition;x=1");
}

// A challenge's parameters are views into one copy of their text: a repeated
// name, an escaped value, copies, and values set from the same Auth (whose
// text then grows and moves) all read and write as before.
TEST(SipMessage, AuthParametersSurviveCopiesAndEdits) {
  auto msg = parseOk(withLength("SIP/2.0 407 Proxy Authentication Required\r\n" + kBaseHeaders +
                                "CSeq: 1 INVITE\r\n"
                                "Proxy-Authenticate: Digest realm=\"a\\\"b\", nonce=\"n1\", algorithm=MD5, "
                                "REALM=\"r2\"\r\n"));
  ASSERT_TRUE(msg);
  ASSERT_EQ(msg->header(h_ProxyAuthenticates).size(), 1u);
  Auth a = msg->header(h_ProxyAuthenticates).front();
  // Destroys the message that the copy was taken from. If the copy's parameters still pointed into
  // that message, the reads below would touch freed memory.
  msg.reset();
  // realm, nonce and algorithm. The later REALM counts as the same name.
  EXPECT_EQ(a.paramCount(), 3u);
  EXPECT_EQ(a.param("realm"), "r2");
  // The repeated name takes the later value but keeps the place and spelling of the first one.
  EXPECT_EQ(a.toString(), "Digest realm=\"r2\", nonce=\"n1\", algorithm=MD5");
  // The value passed in is read from the Auth being changed, so set has to cope with its argument
  // lying in text that it is about to move. The last argument says whether the value is written in
  // quotes.
  a.set("opaque", a.param("nonce"), true);
  a.set("nonce", a.param("algorithm"), false);
  // Setting one name forty times keeps forcing new text into the object. The output below still
  // has a single cnonce, so each round replaces the one before.
  for (int i = 0; i < 40; ++i) a.set("cnonce", a.param("opaque"), true);
  a.set("stale", "a \"quoted\" value", true);
  EXPECT_EQ(a.param("opaque"), "n1");
  EXPECT_EQ(a.param("cnonce"), "n1");
  const Data written = a.toString();
  // nonce was set from algorithm without quotes and is written bare as MD5, still in its old
  // place. The quotes inside stale are escaped on writing and resolved again by the parse that
  // follows.
  EXPECT_EQ(written, "Digest realm=\"r2\", nonce=MD5, algorithm=MD5, opaque=\"n1\", cnonce=\"n1\", "
                     "stale=\"a \\\"quoted\\\" value\"");
  ParseBuffer pb(written, "auth");
  Auth again;
  again.parse(pb);
  EXPECT_EQ(again.toString(), written);
  EXPECT_EQ(again.param("stale"), "a \"quoted\" value");
  EXPECT_FALSE(again.exists("response"));
  // Reading an absent parameter gives an empty value, so exists() is what tells absent from empty.
  EXPECT_EQ(again.param("response"), "");
  // Names are kept in 16 bits: longer ones are refused, not cut.
  const std::string longName(70000, 'n');
  const std::string longText = "Digest " + longName + "=1";
  ParseBuffer longPb(longText, "auth");
  Auth refused;
  // The same limit shows as a parse error for received text and as length_error for a name passed
  // in by code, so the two callers have to catch different types.
  EXPECT_THROW(refused.parse(longPb), ParseBuffer::Exception);
  EXPECT_THROW(again.set(longName, "1", false), std::length_error);
  // Neither the lookup of an absent parameter nor the refused set left a trace: a failed set has
  // to leave the object as it was.
  EXPECT_EQ(again.toString(), written);
}

// The first Via and the first Contact are held inside the message: copies,
// moves and lists grown past that entry (from the entry itself) keep them all.
TEST(SipMessage, ListsHeldInPlaceSurviveCopiesMovesAndGrowth) {
  auto original = parseOk(testmsg::inviteWithSdp());
  ASSERT_TRUE(original);
  const Data text = original->toString();
  SipMessage copy(*original);
  // Adds a second entry from a reference to the first. The first has to be copied before the list
  // leaves its place inside the message, as the reference points there.
  copy.header(h_Vias).push_back(copy.header(h_Vias).front());
  copy.header(h_Vias).back().param(p_branch) = "z9hG4bKsecond";
  copy.header(h_Contacts).push_back(copy.header(h_Contacts).front());
  copy.header(h_Contacts).back().uri().host() = "contact.second.example.com";
  // The grown lists are moved together with the values still held inside the message. The source
  // is not read again, since nothing here relies on what a move leaves behind.
  SipMessage moved(std::move(copy));
  ASSERT_EQ(moved.header(h_Vias).size(), 2u);
  // The branch was changed on the second Via after it was copied from the first, so the first has
  // to keep its old one.
  EXPECT_EQ(moved.header(h_Vias).front().param(p_branch), "z9hG4bK776asdhds");
  EXPECT_EQ(moved.header(h_Vias).back().param(p_branch), "z9hG4bKsecond");
  ASSERT_EQ(moved.header(h_Contacts).size(), 2u);
  EXPECT_EQ(moved.header(h_Contacts).front().uri().host(), "192.0.2.10");
  SipMessage assigned;
  assigned = std::move(*original);
  // Destroys the source of the move. An entry held in place can't be taken over by its address, so
  // a pointer kept into the old message would fail in the next line.
  original.reset();
  EXPECT_EQ(assigned.toString(), text);
  // Writes and parses the two-entry lists again, to show that the added entries are written out
  // and not just present in memory.
  auto reparsed = parseOk(moved.toString());
  ASSERT_TRUE(reparsed);
  ASSERT_EQ(reparsed->header(h_Vias).size(), 2u);
  EXPECT_EQ(reparsed->header(h_Vias).back().param(p_branch), "z9hG4bKsecond");
  ASSERT_EQ(reparsed->header(h_Contacts).size(), 2u);
  EXPECT_EQ(reparsed->header(h_Contacts).back().uri().host(), "contact.second.example.com");
}

TEST(SipMessage, TransactionIdFromBranchOrOldStyleFields) {
  // The branch 1234 lacks the z9hG4bK prefix that marks a branch as unique, so the id has to be
  // derived from other fields of the message.
  const std::string oldStyle = "OPTIONS sip:b@example.com SIP/2.0\r\n"
                               "Via: SIP/2.0/UDP h.example.com:5060;branch=1234\r\n"
                               "From: <sip:a@example.com>;tag=f1\r\nTo: <sip:b@example.com>\r\n"
                               "Call-ID: c1@example.com\r\n";
  auto a = parseOk(withLength(oldStyle + "CSeq: 1 OPTIONS\r\n"));
  // Differs from the first message by a Subject, which is not part of the derived id, so the two
  // have to match.
  auto b = parseOk(withLength(oldStyle + "CSeq: 1 OPTIONS\r\nSubject: differs\r\n"));
  // Differs in the CSeq number alone, which is enough to make it another transaction.
  auto c = parseOk(withLength(oldStyle + "CSeq: 2 OPTIONS\r\n"));
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->getTransactionId(), b->getTransactionId());
  EXPECT_NE(a->getTransactionId(), c->getTransactionId());
  // The derived id has a fixed length of 32 characters, whereas a branch with the prefix is used
  // as it stands, as below.
  EXPECT_EQ(a->getTransactionId().size(), 32u);
  auto modern = parseOk(testmsg::inviteWithSdp());
  EXPECT_EQ(modern->getTransactionId(), "z9hG4bK776asdhds");
  // Pins the whole one-line summary, including its two blanks after the colon, so a change to the
  // format shows up here.
  EXPECT_EQ(modern->brief(), "SipReq:  INVITE sip:bob@biloxi.example.com tid=z9hG4bK776asdhds cseq=314159 INVITE");
}

// A const message cannot create what is missing, so reading gives an empty value instead of
// failing. Code that has to tell absent from empty uses exists() or the optional from headerText.
TEST(SipMessage, ConstAccessToAbsentHeaderIsEmpty) {
  const SipMessage empty;
  EXPECT_FALSE(empty.exists(h_From));
  EXPECT_TRUE(empty.header(h_From).uri().host().empty());
  EXPECT_TRUE(empty.header(ExtensionHeader("CQBM")).empty());
  EXPECT_FALSE(empty.headerText("Call-ID").has_value());
  EXPECT_EQ(empty.getContents(), nullptr);
}

TEST(SipMessage, HeaderNamesAreFoundInAnyCaseAndNothingElse) {
  // Walks the enum by number, which needs its values to run from 0 without gaps and Count to come
  // last.
  for (size_t i = 0; i < static_cast<size_t>(HeaderType::Count); ++i) {
    const auto type = static_cast<HeaderType>(i);
    const std::string name(headerInfo(type).name);
    SCOPED_TRACE(name);
    std::string upper = name;
    std::string lower = name;
    // The cast matters because toupper and tolower are undefined for negative values, which a
    // plain char can hold.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& variant : {name, upper, lower}) EXPECT_EQ(headerTypeByName(variant), type);
    // A zero here means that the header has no compact form.
    if (headerInfo(type).compact) {
      EXPECT_EQ(headerTypeByName(std::string(1, headerInfo(type).compact)), type);
    }
    // One byte changed, including CR for '-' and a case change outside letters.
    for (size_t j = 0; j < name.size(); ++j) {
      for (char other : {'x', '\r', '_', '\0'}) {
        std::string changed = name;
        // Skips replacements that would leave the name the same or change just its case. Putting x
        // for the X of a name, for example, still names the same header and would fail the check
        // for no reason.
        if (changed[j] == other || std::tolower(static_cast<unsigned char>(changed[j])) == other) continue;
        // '-' is 0x2D and CR is 0x0D, which differ in the very bit that separates upper from lower
        // case. A lookup that folds case by ignoring this bit in all bytes would take one for the
        // other.
        changed[j] = changed[j] == '-' ? '\r' : other;
        // Checks that the changed name doesn't give this type; it doesn't require that no header
        // at all is found.
        EXPECT_NE(headerTypeByName(changed), type) << j;
      }
    }
    // One byte more at the end and one less at the front, so a match on a prefix or on the tail
    // alone is caught.
    EXPECT_NE(headerTypeByName(name + "x"), type);
    EXPECT_NE(headerTypeByName(name.substr(1)), type);
  }
  // An extension header is no error but has no type, and the empty name has to give the same
  // answer without reading a first character.
  EXPECT_FALSE(headerTypeByName("P-SessionType"));
  EXPECT_FALSE(headerTypeByName(""));
}

TEST(SipMessage, MakeMarksExternalMessages) {
  // The second argument marks the message as external, and the flag has to be on the message that
  // make returns.
  auto msg = SipMessage::make(Data(testmsg::kRegister401), true);
  ASSERT_TRUE(msg);
  EXPECT_TRUE(msg->isExternal());
}

}  // namespace
}  // namespace sip
