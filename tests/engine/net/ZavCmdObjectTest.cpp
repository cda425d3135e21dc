/*
 * Checks the text messages that the ZavCmd classes build and parse: elements such as <command> and
 * <relay_id>, each written as an opening tag, a value and a closing tag. Requests come from static
 * constructRequest() calls, which yield an object that tests false when a value is refused;
 * replies are read by calling parseBuffer() on a fresh object. parseBuffer() returns true on
 * failure, so a good parse is asserted with ASSERT_FALSE. Both report through a caller-owned char
 * array, whose exact text is compared here, so rewording an error breaks these tests. The last
 * tests cover the credential: how the user name is cut from it, how it is masked, and that its
 * password stays out of the log.
 */
#include "engine/net/ZavCmdObject.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "tests/support/LogCapture.h"

namespace korvane {
namespace {

// Shared by the request tests. The expected messages and kAllocReply spell this value out again
// instead of using the constant, so a change here must be repeated in those strings.
constexpr char kCred[] = "alice:s3cret:velto.com";

// ---- requests: built, then parsed back by a fresh object of the class ----

TEST(ZavCmdRequestTest, AllocRequestIsExactlyFourElementsAndALineFeed) {
  // Starts non-empty so that the empty-string check below proves a successful build clears the
  // array, not merely that nothing wrote to it.
  char err[256] = "junk";
  auto alloc = ZavCmdAlloc::constructRequest(kCred, "TCP", "RTP", err);
  ASSERT_TRUE(alloc) << err;
  EXPECT_STREQ(err, "");
  // Element order is fixed by the message, not by the argument order: the call passes TCP before
  // RTP, yet relay_type is written ahead of protocol. The single line feed comes after the last
  // element.
  EXPECT_EQ(alloc->buffer(),
            "<command>AL2</command><userpass>alice:s3cret:velto.com</userpass>"
            "<relay_type>RTP</relay_type><protocol>TCP</protocol>\n");
  EXPECT_EQ(alloc->protocol(), "TCP");
  EXPECT_EQ(alloc->relayType(), "RTP");
  EXPECT_EQ(alloc->userName(), "alice");
  EXPECT_EQ(alloc->credential(), kCred);
  EXPECT_TRUE(alloc->isRequest());
  EXPECT_FALSE(alloc->isResponse());
}

TEST(ZavCmdRequestTest, EveryRequestRoundTrips) {
  char err[256];
  // The two ports differ (40000 and 40001) so that swapping rtp and rtcp, in building or in
  // parsing, would show up below.
  auto sd = ZavCmdSetDest::constructRequest(kCred, "r-17", "10.1.2.3", 40000, 40001, err);
  ASSERT_TRUE(sd) << err;
  EXPECT_EQ(sd->buffer(),
            "<command>SD2</command><userpass>alice:s3cret:velto.com</userpass><relay_id>r-17</relay_id>"
            "<ipaddr>10.1.2.3</ipaddr><rtp>40000</rtp><rtcp>40001</rtcp>\n");
  // A new object holds nothing from the builder, so the values read from it can only have come out
  // of the text.
  ZavCmdSetDest sdBack;
  ASSERT_FALSE(sdBack.parseBuffer(sd->buffer(), err)) << err;
  EXPECT_EQ(sdBack.relayId(), "r-17");
  EXPECT_EQ(sdBack.ipAddr(), "10.1.2.3");
  EXPECT_EQ(sdBack.rtpPort(), 40000);
  EXPECT_EQ(sdBack.rtcpPort(), 40001);

  // Uses both ends of the 16-bit port range: 65535 must not be cut short, and 0 is accepted as a
  // port rather than treated as absent.
  auto rd = ZavCmdRedirect::constructRequest(kCred, "r-17", "10.9.9.9", 65535, 0, err);
  ASSERT_TRUE(rd) << err;
  EXPECT_EQ(zavcmd::commandOf(rd->buffer()), "RD2");
  EXPECT_EQ(rd->ipAddr(), "10.9.9.9");
  EXPECT_EQ(rd->rtpPort(), 65535);
  EXPECT_EQ(rd->rtcpPort(), 0);

  auto td = ZavCmdTearDown::constructRequest(kCred, "r-17", err);
  ASSERT_TRUE(td) << err;
  EXPECT_EQ(td->buffer(),
            "<command>TD2</command><userpass>alice:s3cret:velto.com</userpass><relay_id>r-17</relay_id>\n");
  EXPECT_EQ(td->relayId(), "r-17");

  // Uses UDP and FT, where the first test used TCP and RTP, so neither field can pass by returning
  // a fixed value.
  auto alloc = ZavCmdAlloc::constructRequest(kCred, "UDP", "FT", err);
  ASSERT_TRUE(alloc) << err;
  ZavCmdAlloc allocBack;
  ASSERT_FALSE(allocBack.parseBuffer(alloc->buffer(), err)) << err;
  EXPECT_EQ(allocBack.protocol(), "UDP");
  EXPECT_EQ(allocBack.relayType(), "FT");
}

// A value holding a tag character would change the message: refused, and the
// error names the element, never the value (the credential is secret).
TEST(ZavCmdRequestTest, ValueHoldingATagCharacterIsRefused) {
  struct Case {
    const char* name;
    // The double negation in each lambda turns the returned pointer into a plain bool. The object
    // itself is destroyed before the lambda returns, and only err outlives the call.
    std::function<bool(char*)> build;  // true when an object came back
    const char* error;
  };
  // Each row has one bad value among good ones, so the element named in the error is unambiguous.
  // In the closing-tag row, a:x</userpass>:d would end the element early, and a reader would take
  // a:x as the whole credential.
  const Case cases[] = {
      {"credential <", [](char* e) { return !!ZavCmdAlloc::constructRequest("a:p<w:d", "UDP", "RTP", e); },
       "invalid value for userpass: '<' and '>' are not allowed"},
      {"credential closing tag",
       [](char* e) { return !!ZavCmdTearDown::constructRequest("a:x</userpass>:d", "r", e); },
       "invalid value for userpass: '<' and '>' are not allowed"},
      {"protocol >", [](char* e) { return !!ZavCmdAlloc::constructRequest(kCred, "UDP>", "RTP", e); },
       "invalid value for protocol: '<' and '>' are not allowed"},
      {"relay type", [](char* e) { return !!ZavCmdAlloc::constructRequest(kCred, "UDP", "<b>", e); },
       "invalid value for relay_type: '<' and '>' are not allowed"},
      {"relay id", [](char* e) { return !!ZavCmdSetDest::constructRequest(kCred, "r<1", "1.2.3.4", 1, 2, e); },
       "invalid value for relay_id: '<' and '>' are not allowed"},
      {"address", [](char* e) { return !!ZavCmdRedirect::constructRequest(kCred, "r", "1.2.3.4>", 1, 2, e); },
       "invalid value for ipaddr: '<' and '>' are not allowed"},
      {"teardown relay id", [](char* e) { return !!ZavCmdTearDown::constructRequest(kCred, "</relay_id>", e); },
       "invalid value for relay_id: '<' and '>' are not allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    char err[256] = "";
    EXPECT_FALSE(c.build(err));
    EXPECT_STREQ(err, c.error);
  }
}

// ---- responses ----

const std::string kAllocReply =
    "<command>ALR2</command><userpass>alice:s3cret:velto.com</userpass><status_code>200</status_code>"
    "<status_message>OK</status_message><relay_id>r-17</relay_id><protocol>UDP</protocol>"
    "<relay_type>RTP</relay_type><rtp>40000</rtp><rtcp>40001</rtcp>";

// Cuts an element out with both its tags and its value: without("<a>1</a><b>2</b>", "a") gives
// "<b>2</b>". Both tags must be in the text, because the find() results are used unchecked and
// npos would produce wrong offsets.
std::string without(const std::string& text, const std::string& element) {
  const std::string open = "<" + element + ">", close = "</" + element + ">";
  size_t start = text.find(open);
  size_t end = text.find(close);
  return text.substr(0, start) + text.substr(end + close.size());
}

// Removes only the first occurrence of the tag and leaves the value in place, so "<a>1</a>"
// without "<a>" becomes "1</a>". The tag must be present, as the find() result is not checked.
std::string withoutTag(const std::string& text, const std::string& tag) {
  size_t at = text.find(tag);
  return text.substr(0, at) + text.substr(at + tag.size());
}

TEST(ZavCmdResponseTest, AllocResponseParsesEveryElement) {
  ZavCmdAllocResponse reply;
  char err[256] = "junk";
  // The reply text has no line feed at its end, unlike a built request, so parsing must not depend
  // on one.
  ASSERT_FALSE(reply.parseBuffer(kAllocReply, err)) << err;
  EXPECT_STREQ(err, "");
  EXPECT_EQ(reply.statusCode(), "200");
  EXPECT_TRUE(reply.isSuccess());
  EXPECT_EQ(reply.statusMessage(), "OK");
  EXPECT_EQ(reply.relayId(), "r-17");
  EXPECT_EQ(reply.protocol(), "UDP");
  EXPECT_EQ(reply.relayType(), "RTP");
  EXPECT_EQ(reply.rtpPort(), 40000);
  EXPECT_EQ(reply.rtcpPort(), 40001);
  EXPECT_EQ(reply.buffer(), kAllocReply);
}

TEST(ZavCmdResponseTest, ElementsInAnyOrderWithTextBetweenParseTheSame) {
  // Puts the command last, adds an unknown element named extra, and places loose text before,
  // between and after the elements. None of that may change the parsed values or cause an error.
  const std::string shuffled =
      "junk<rtcp>40001</rtcp> <relay_type>RTP</relay_type>\n<status_message>OK</status_message><extra>1</extra>"
      "<rtp>40000</rtp><protocol>UDP</protocol><relay_id>r-17</relay_id><status_code>200</status_code>"
      "<userpass>alice:s3cret:velto.com</userpass><command>ALR2</command>tail";
  ZavCmdAllocResponse a, b;
  char err[256];
  ASSERT_FALSE(a.parseBuffer(kAllocReply, err));
  ASSERT_FALSE(b.parseBuffer(shuffled, err)) << err;
  EXPECT_EQ(a.relayId(), b.relayId());
  EXPECT_EQ(a.protocol(), b.protocol());
  EXPECT_EQ(a.relayType(), b.relayType());
  EXPECT_EQ(a.rtpPort(), b.rtpPort());
  EXPECT_EQ(a.rtcpPort(), b.rtcpPort());
  EXPECT_EQ(a.statusCode(), b.statusCode());
  EXPECT_EQ(a.statusMessage(), b.statusMessage());
}

// Each element the reply must carry, removed whole, or only its opening or
// only its closing tag: the reply is refused with that element's text.
TEST(ZavCmdResponseTest, AllocResponseMissingAnyRequiredElementIsRefused) {
  // The command element is left out of this table because its absence is reported as a type
  // mismatch, which ReplyToAnotherCommandIsRefused covers with an empty text.
  const std::pair<const char*, const char*> required[] = {
      {"userpass", "invalid command. missing username and password."},
      {"status_code", "invalid command. missing status_code."},
      {"status_message", "invalid command. missing status_message."},
      {"relay_id", "invalid command. missing transport relay_id."},
      {"protocol", "invalid command. missing transport protocol."},
      {"relay_type", "invalid command. missing transport relay_type."},
      {"rtp", "invalid command. missing transport rtp."},
      {"rtcp", "invalid command. missing transport rtcp."},
  };
  for (const auto& [element, error] : required) {
    const std::string name = element;
    // Three damaged texts for each of the eight elements, 24 in all. Each has a single defect, so
    // the expected error does not depend on the order in which elements are checked.
    for (const std::string& text : {without(kAllocReply, name), withoutTag(kAllocReply, "<" + name + ">"),
                                    withoutTag(kAllocReply, "</" + name + ">")}) {
      SCOPED_TRACE(text);
      ZavCmdAllocResponse reply;
      char err[256] = "";
      EXPECT_TRUE(reply.parseBuffer(text, err));
      EXPECT_STREQ(err, error);
    }
  }
}

TEST(ZavCmdResponseTest, RelayIdResponsesNeedTheirElements) {
  struct Kind {
    const char* id;
    // A factory rather than an object, because each parse below needs a new instance, handled
    // through the common base class.
    std::function<std::unique_ptr<ZavCmdRelayIdResponse>()> make;
  };
  const Kind kinds[] = {
      {"SDR2", [] { return std::make_unique<ZavCmdSetDestResponse>(); }},
      {"RDR2", [] { return std::make_unique<ZavCmdRedirectResponse>(); }},
      {"TDR2", [] { return std::make_unique<ZavCmdTearDownResponse>(); }},
  };
  const std::pair<const char*, const char*> required[] = {
      {"userpass", "invalid command. missing username and password."},
      {"status_code", "invalid command. missing status_code."},
      {"status_message", "invalid command. missing status_message."},
      {"relay_id", "invalid command. missing transport relay_id."},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.id);
    const std::string full = std::string("<command>") + kind.id +
                             "</command><userpass>u:p:d</userpass><status_code>404</status_code>"
                             "<status_message>no such relay</status_message><relay_id>r-9</relay_id>";
    char err[256];
    auto ok = kind.make();
    ASSERT_FALSE(ok->parseBuffer(full, err)) << err;
    EXPECT_EQ(ok->relayId(), "r-9");
    EXPECT_EQ(ok->statusCode(), "404");
    // Parsing and success are separate questions: a well-formed reply with status 404 parses
    // without error, and only isSuccess() turns false. Callers have to check both.
    EXPECT_FALSE(ok->isSuccess());
    EXPECT_EQ(ok->statusMessage(), "no such relay");
    EXPECT_EQ(ok->userName(), "u");
    for (const auto& [element, error] : required) {
      SCOPED_TRACE(element);
      // A new object per removed element, so values left by an earlier good parse cannot stand in
      // for the missing one.
      auto reply = kind.make();
      EXPECT_TRUE(reply->parseBuffer(without(full, element), err));
      EXPECT_STREQ(err, error);
    }
  }
}

TEST(ZavCmdResponseTest, ReplyToAnotherCommandIsRefused) {
  struct Case {
    std::string text;
    std::function<std::unique_ptr<ZavCmdObject>()> make;
    const char* error;
  };
  // These texts also lack other required elements, yet the mismatch is what gets reported, so the
  // command is checked first. A request id is no substitute for its reply id: AL2 is refused where
  // ALR2 is expected.
  const Case cases[] = {
      {"<command>SDR2</command><userpass>u</userpass>", [] { return std::make_unique<ZavCmdAllocResponse>(); },
       "buffer does not match command type ALR2"},
      {"<command>ALR2</command><userpass>u</userpass>", [] { return std::make_unique<ZavCmdSetDestResponse>(); },
       "buffer does not match command type SDR2"},
      {"<command>AL2</command><userpass>u</userpass>", [] { return std::make_unique<ZavCmdAllocResponse>(); },
       "buffer does not match command type ALR2"},
      {"<command>TD2</command><userpass>u</userpass>", [] { return std::make_unique<ZavCmdTearDownResponse>(); },
       "buffer does not match command type TDR2"},
      {"", [] { return std::make_unique<ZavCmdRedirectResponse>(); }, "buffer does not match command type RDR2"},
      {"<command>RD2</command>", [] { return std::make_unique<ZavCmdSetDest>(); },
       "buffer does not match command type SD2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    char err[256];
    EXPECT_TRUE(c.make()->parseBuffer(c.text, err));
    EXPECT_STREQ(err, c.error);
  }
}

// A port that is not a decimal number from 0 to 65535 is an error, not 0.
TEST(ZavCmdResponseTest, PortsMustParse) {
  struct Case {
    const char* rtp;
    bool ok;
    uint16_t value;
  };
  // Surrounding spaces are tolerated, signs and trailing letters are not. 65536 and 70000 would
  // wrap to 0 and 4464 in 16 bits, so they must fail instead of being narrowed. 000065535 is
  // refused although its value is in range. The value column is not compared in failing rows.
  const Case cases[] = {
      {"5004", true, 5004}, {" 5004 ", true, 5004}, {"0", true, 0},       {"65535", true, 65535},
      {"65536", false, 0},  {"70000", false, 0},    {"", false, 0},       {"abc", false, 0},
      {"12ab", false, 0},   {"-1", false, 0},       {"+80", false, 0},    {"000065535", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rtp);
    std::string text = kAllocReply;
    // Ten characters are replaced, the five of <rtp> and the five digits, while the closing tag
    // stays. The rtcp element remains valid, so an error can only concern rtp.
    text.replace(text.find("<rtp>40000"), 10, std::string("<rtp>") + c.rtp);
    ZavCmdAllocResponse reply;
    char err[256];
    EXPECT_EQ(reply.parseBuffer(text, err), !c.ok) << err;
    if (c.ok) {
      EXPECT_EQ(reply.rtpPort(), c.value);
    } else {
      // The element is there but unusable, so the text says bad, not missing, and that includes
      // the empty value.
      EXPECT_STREQ(err, "invalid command. bad transport rtp.");
    }
  }
}

TEST(ZavCmdObjectTest, UserNameIsTheCredentialUpToItsFirstColon) {
  // Without a colon the whole credential is the user name, and a leading colon gives an empty one.
  // An empty userpass element still counts as present, so the parse succeeds.
  const std::pair<const char*, const char*> cases[] = {
      {"alice:pw:dom", "alice"}, {"nocolon", "nocolon"}, {":pw:dom", ""}, {"", ""}};
  for (const auto& [cred, user] : cases) {
    ZavCmdTearDownResponse reply;
    char err[256];
    ASSERT_FALSE(reply.parseBuffer(std::string("<command>TDR2</command><userpass>") + cred +
                                       "</userpass><status_code>200</status_code><status_message>ok"
                                       "</status_message><relay_id>1</relay_id>",
                                   err))
        << err;
    EXPECT_EQ(reply.userName(), user);
    EXPECT_EQ(reply.credential(), cred);
  }
}

TEST(ZavCmdObjectTest, MaskUserPassword) {
  // The mask is always eight X characters, even for an empty credential, so it does not reveal the
  // length. Replacement needs both tags; with one missing the text comes back unchanged.
  const std::pair<std::string, std::string> cases[] = {
      {"<userpass>alice:pw:d</userpass><x>1</x>", "<userpass>XXXXXXXX</userpass><x>1</x>"},
      {"<userpass></userpass>", "<userpass>XXXXXXXX</userpass>"},
      {"<userpass>a-very-long-credential:with:parts</userpass>", "<userpass>XXXXXXXX</userpass>"},
      {"<userpass>alice:pw:d", "<userpass>alice:pw:d"},
      {"alice:pw:d</userpass>", "alice:pw:d</userpass>"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ZavCmdObject::maskUserPassword(in), out);
}

TEST(ZavCmdObjectTest, RequestIdOfEveryType) {
  // A reply class returns the id of the request it answers, not its own: ALR2 on the wire, AL2
  // here. The objects are default-constructed, so the id depends on the type alone and not on
  // parsed text.
  EXPECT_EQ(ZavCmdAlloc().requestCmdIdString(), "AL2");
  EXPECT_EQ(ZavCmdAllocResponse().requestCmdIdString(), "AL2");
  EXPECT_EQ(ZavCmdSetDest().requestCmdIdString(), "SD2");
  EXPECT_EQ(ZavCmdSetDestResponse().requestCmdIdString(), "SD2");
  EXPECT_EQ(ZavCmdRedirect().requestCmdIdString(), "RD2");
  EXPECT_EQ(ZavCmdRedirectResponse().requestCmdIdString(), "RD2");
  EXPECT_EQ(ZavCmdTearDown().requestCmdIdString(), "TD2");
  EXPECT_EQ(ZavCmdTearDownResponse().requestCmdIdString(), "TD2");
}

// Building and parsing log at debug level; the credential's text never appears.
TEST(ZavCmdObjectTest, CredentialNeverReachesTheLog) {
  // Created before the calls under test so that their log lines are captured.
  testsupport::LogCapture capture;
  char err[256];
  const std::string cred = "bob:Pa55w0rdZ:velto.com";
  ASSERT_TRUE(ZavCmdAlloc::constructRequest(cred, "UDP", "RTP", err));
  ASSERT_TRUE(ZavCmdSetDest::constructRequest(cred, "r", "1.2.3.4", 1, 2, err));
  // A refused build is included because error paths log too, and the bad value here is the
  // credential itself.
  ASSERT_FALSE(ZavCmdAlloc::constructRequest("bob:Pa55w0rdZ<:velto.com", "UDP", "RTP", err));
  ZavCmdAllocResponse reply;
  // Parsing stops with an error, since everything after userpass is missing. The result is ignored
  // because only the logged lines matter.
  reply.parseBuffer("<command>ALR2</command><userpass>" + cred + "</userpass>", err);
  const auto lines = capture.lines();
  // Without this check the loop below would pass on an empty capture and prove nothing.
  ASSERT_FALSE(lines.empty());
  // Searches for the password part alone, so a line holding just a fragment of the credential
  // around it still fails, while the user name may appear.
  for (const auto& line : lines) EXPECT_EQ(line.text.find("Pa55w0rdZ"), std::string::npos) << line.text;
}

}  // namespace
}  // namespace korvane
