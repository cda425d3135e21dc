/*
 * Runs the URI and name-addr parsers over tables of literal strings. A good row is parsed,
 * compared part by part with the expected values, then printed and parsed again, so that reading
 * and printing must agree. Other tests change a parsed URI through its accessors and look at the
 * printed text, which shows what was stored and in what order. Bad rows must make the constructor
 * throw ParseBuffer::Exception. The loops name their row with SCOPED_TRACE, since a failure in a
 * shared check would not show which text caused it.
 */
#include <gtest/gtest.h>

#include "sip/stack/NameAddr.h"
#include "sip/stack/ParseBuffer.h"
#include "sip/stack/Uri.h"
#include "tests/sip/SipTestMessages.h"

namespace sip {
namespace {

// An absent text part is written as "" and an absent port as 0, so a row cannot tell a missing
// part from an empty one.
struct UriCase {
  const char* text;
  const char* scheme;
  const char* user;
  const char* password;
  const char* host;
  int port;
};

TEST(Uri, ParsesItsParts) {
  const UriCase cases[] = {
      {"sip:alice@atlanta.example.com", "sip", "alice", "", "atlanta.example.com", 0},
      {"sips:bob:secret@biloxi.example.com:5061", "sips", "bob", "secret", "biloxi.example.com", 5061},
      {"sip:192.0.2.4", "sip", "", "", "192.0.2.4", 0},
      {"sip:+1-212-555-1212@gateway.example.com;user=phone", "sip", "+1-212-555-1212", "", "gateway.example.com", 0},
      {"sip:user@[2001:db8::10]:5070", "sip", "user", "", "2001:db8::10", 5070},
      {"SIP:Upper@Example.COM", "SIP", "Upper", "", "Example.COM", 0},
      {"tel:+358-555-1234567", "tel", "+358-555-1234567", "", "", 0},
      // Longer than one 16-byte step of the host scan, every kind of host character.
      {"sip:a@Under_score-0.9Z.azAZ09.example.com:5060;transport=tcp", "sip", "a", "",
       "Under_score-0.9Z.azAZ09.example.com", 5060},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Uri u(c.text);
    // Scheme and host must come back as written ("SIP", "Example.COM"). Folding the case belongs
    // to the comparison, not to the parser.
    EXPECT_EQ(u.scheme(), c.scheme);
    EXPECT_EQ(u.user(), c.user);
    EXPECT_EQ(u.password(), c.password);
    EXPECT_EQ(u.host(), c.host);
    EXPECT_EQ(u.port(), c.port);
    // The round trip also covers the IPv6 row: the host is held as 2001:db8::10 without brackets,
    // so printing has to put them back before the port 5070.
    EXPECT_EQ(Uri(u.toString()), u);
  }
}

TEST(Uri, ParametersKeepInsertionOrder) {
  Uri u("sip:alice@example.com;transport=tcp");
  // On a non-const URI, param() adds a missing parameter at the end and returns a reference to its
  // value, so the assignment both creates and fills it.
  u.param("v_id") = "primary";
  u.param("v_dom") = "example.net";
  // A flag has no value and prints as ";lr", without an equals sign.
  u.params().setFlag(p_lr);
  EXPECT_EQ(u.toString(), "sip:alice@example.com;transport=tcp;v_id=primary;v_dom=example.net;lr");
  EXPECT_EQ(u.getAor(), "alice@example.com");
  u.remove("v_id");
  EXPECT_FALSE(u.exists("v_id"));
  EXPECT_EQ(u.param("v_dom"), "example.net");
}

// The password and embedded headers are kept apart from the URI: copies
// and assignments carry their own.
TEST(Uri, CopiesCarryPasswordAndHeaders) {
  Uri original("sip:bob:secret@biloxi.example.com;transport=tcp?Subject=lunch");
  ASSERT_EQ(original.embeddedHeaders(), "Subject=lunch");
  Uri copy(original);
  // Both writes go through references into the copy. If the copy shared this storage with the
  // original, the next two checks would see "other" and "urgent".
  copy.password() = "other";
  copy.embeddedHeaders() = "Priority=urgent";
  EXPECT_EQ(original.password(), "secret");
  EXPECT_EQ(original.toString(), "sip:bob:secret@biloxi.example.com;transport=tcp?Subject=lunch");
  EXPECT_NE(copy, original);
  Uri assigned;
  assigned = copy;
  // The assignment was made before this clear, so assigned must still print the password "other".
  copy.password().clear();
  EXPECT_EQ(assigned.toString(), "sip:bob:other@biloxi.example.com;transport=tcp?Priority=urgent");
  // Reading absent parts of a const URI must give empty values. A const object cannot create them
  // on demand as a writable one may.
  const Uri plain("sip:alice@atlanta.example.com");
  EXPECT_TRUE(plain.password().empty());
  EXPECT_TRUE(plain.embeddedHeaders().empty());
  EXPECT_EQ(Uri(plain), plain);
}

TEST(Uri, EqualityFollowsRfc3261) {
  struct Pair {
    const char* a;
    const char* b;
    bool equal;
  };
  // %61 is the letter a, so the first pair names the same user. A parameter found on one side is
  // ignored for newparam and security but counts for transport and user; found on both sides with
  // different values, it makes the URIs unequal. Defaults are not filled in: no port differs from
  // 5060, and no transport differs from udp.
  const Pair pairs[] = {
      {"sip:%61lice@atlanta.com;transport=TCP", "sip:alice@AtLanTa.CoM;Transport=tcp", true},
      {"sip:carol@chicago.com", "sip:carol@chicago.com;newparam=5", true},
      {"sip:carol@chicago.com;security=on", "sip:carol@chicago.com;newparam=5", true},
      {"sip:biloxi.com;transport=tcp;method=REGISTER?to=sip:bob%40biloxi.com",
       "sip:biloxi.com;method=REGISTER;transport=tcp?to=sip:bob%40biloxi.com", true},
      {"SIP:ALICE@AtLanTa.CoM;Transport=udp", "sip:alice@AtLanTa.CoM;Transport=UDP", false},
      {"sip:bob@biloxi.com", "sip:bob@biloxi.com:5060", false},
      {"sip:bob@biloxi.com", "sip:bob@biloxi.com;transport=udp", false},
      {"sip:bob@biloxi.com", "sips:bob@biloxi.com", false},
      {"sip:carol@chicago.com", "sip:carol@chicago.com;user=phone", false},
      {"sip:carol@chicago.com;newparam=5", "sip:carol@chicago.com;newparam=6", false},
      {"sip:alice@example.com;v_id=a", "sip:alice@example.com;v_id=b", false},
  };
  for (const auto& p : pairs) {
    SCOPED_TRACE(std::string(p.a) + " vs " + p.b);
    EXPECT_EQ(Uri(p.a) == Uri(p.b), p.equal);
    EXPECT_EQ(Uri(p.b) == Uri(p.a), p.equal);
  }
}

TEST(Uri, MalformedTextThrows) {
  // The long hosts begin with 16 valid letters followed by ".example.com", so the odd byte is at
  // index 28, in the second 16-byte step. With the colon it is the port that fails, as x is no
  // digit.
  const char* bad[] = {"", "alice@example.com", "sip:", "sip:alice@", "sip:@host", "sip:a@host:0",
                       "sip:a@host:99999", "sip:a@[::1", "sip:a@host;", "sip:a@host;=x", "1sip:a@host",
                       "sip:a b@host", "sip:a@host junk",
                       // found by fuzzing: a repeated parameter made equality depend on order
                       "tel:p.11:5060;branch=a;branch=b", "sip:a@host;x=1;X=2",
                       // a byte just outside each range of host characters, past the first 16
                       "sip:a@abcdefghijklmnop.example.com`x", "sip:a@abcdefghijklmnop.example.com{x",
                       "sip:a@abcdefghijklmnop.example.com:x", "sip:a@abcdefghijklmnop.example.com[x",
                       "sip:a@abcdefghijklmnop.example.com/x", "sip:a@abcdefghijklmnop.example.com\x80x",
                       "sip:a@abcdefghijklmnop.example.com\xc3\xa9"};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    // The braces matter: Uri(text); as a statement would declare a new default-constructed
    // variable named text, and nothing would be parsed.
    EXPECT_THROW(Uri{text}, ParseBuffer::Exception);
  }
}

struct NameAddrCase {
  const char* text;
  const char* display;
  const char* uri;
  const char* tag;
  const char* encoded;
};

TEST(NameAddr, ParsesEveryForm) {
  // Without angle brackets the parameters belong to the header, so tag=88 leaves the URI. Inside
  // them they stay with the URI, as transport=tcp does. Printing puts the brackets in and quotes a
  // display name even if it came unquoted.
  const NameAddrCase cases[] = {
      {"sip:alice@example.com", "", "sip:alice@example.com", "", "<sip:alice@example.com>"},
      {"sip:alice@example.com;tag=88", "", "sip:alice@example.com", "88", "<sip:alice@example.com>;tag=88"},
      {"<sip:alice@example.com;transport=tcp>;tag=1", "", "sip:alice@example.com;transport=tcp", "1",
       "<sip:alice@example.com;transport=tcp>;tag=1"},
      {"\"Alice \\\"Al\\\" Smith\" <sip:alice@example.com>", "Alice \"Al\" Smith", "sip:alice@example.com", "",
       "\"Alice \\\"Al\\\" Smith\" <sip:alice@example.com>"},
      {"Bob Jones   <sip:bob@example.com>;tag=x;foo", "Bob Jones", "sip:bob@example.com", "x",
       "\"Bob Jones\" <sip:bob@example.com>;tag=x;foo"},
      {"  <tel:+15551234>  ", "", "tel:+15551234", "", "<tel:+15551234>"},
      {"J\xc3\xbcrgen M <sip:j@example.com>", "J\xc3\xbcrgen M", "sip:j@example.com", "",
       "\"J\xc3\xbcrgen M\" <sip:j@example.com>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const NameAddr na(c.text);
    EXPECT_EQ(na.displayName(), c.display);
    EXPECT_EQ(na.uri().toString(), c.uri);
    // A missing tag reads as empty from the const object, which is why rows without one expect "".
    EXPECT_EQ(na.param(p_tag), c.tag);
    EXPECT_EQ(na.toString(), c.encoded);
    NameAddr again(na.toString());
    EXPECT_EQ(again.toString(), na.toString());
  }
}

TEST(NameAddr, MalformedTextThrowsWithAMessage) {
  const char* bad[] = {"", "\"unterminated <sip:a@b>", "<sip:a@b", "Bob <>", "Bob@x <sip:a@b>",
                       "<sip:a@b> trailing", "\"x\" sip:a@b"};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    // A plain try block is used instead of EXPECT_THROW because the text of the exception is
    // checked too: it has to mention the offset.
    try {
      NameAddr na(text);
      ADD_FAILURE() << "parsed: " << na;
    } catch (const ParseBuffer::Exception& e) {
      EXPECT_NE(std::string(e.what()).find("offset"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace sip
