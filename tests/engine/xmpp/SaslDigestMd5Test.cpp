/*
 * Checks the client side of DIGEST-MD5: the two digests, the response text built around them, the
 * challenge parser and the client nonce generator. One fixed input feeds the digest and response
 * text tests, so changing it also invalidates the expected hashes. The parser tests need no input
 * struct, since they work on challenge text alone.
 */
#include "engine/xmpp/SaslDigestMd5.h"

#include <gtest/gtest.h>

namespace korvane::sasl {
namespace {

// RFC 2831, section 4: the worked example.
DigestInput rfcExample() {
  DigestInput in;
  in.username = "chris";
  in.realm = "elwood.innosoft.com";
  in.password = "secret";
  in.nonce = "OA6MG9tEQGm2hh";
  in.cnonce = "OA6MHXh6VqTrRk";
  in.digestUri = "imap/elwood.innosoft.com";
  return in;
}

TEST(SaslDigestMd5, Rfc2831WorkedExample) {
  // Both hashes come from the same input. The first is what the client sends, the second is what
  // the server has to send back as rspauth.
  EXPECT_EQ(digestResponse(rfcExample()), "d388dad90d4bbd760a152321f2143af7");
  EXPECT_EQ(digestResponseAuth(rfcExample()), "ea40f60335c427b5527b84dbabcdfffd");
}

TEST(SaslDigestMd5, ResponseTextCarriesTheDirectives) {
  const std::string text = digestResponseText(rfcExample());
  EXPECT_EQ(text,
            "username=\"chris\",realm=\"elwood.innosoft.com\",nonce=\"OA6MG9tEQGm2hh\",cnonce=\"OA6MHXh6VqTrRk\","
            "nc=00000001,qop=auth,digest-uri=\"imap/elwood.innosoft.com\","
            "response=d388dad90d4bbd760a152321f2143af7,charset=utf-8");
}

TEST(SaslDigestMd5, QuotesInValuesAreEscapedAndTheDigestUsesTheRawValue) {
  DigestInput in = rfcExample();
  in.username = "a\"b";
  const std::string text = digestResponseText(in);
  EXPECT_NE(text.find("username=\"a\\\"b\""), std::string::npos);
  // The text must carry the digest of the unescaped name, so the backslash belongs to the quoted
  // form alone.
  EXPECT_NE(text.find("response=" + digestResponse(in)), std::string::npos);
  EXPECT_EQ(parseDigestChallenge(text).rspauth, std::nullopt);
}

TEST(SaslDigestMd5, ParsesChallenges) {
  struct Case {
    const char* name;
    const char* text;
    std::optional<std::string> realm, nonce, rspauth;
  };
  // nullopt means the directive is absent. In the nested name row a plain search for nonce= would
  // find x inside the qop value instead of real.
  const Case cases[] = {
      {"rfc", "realm=\"elwood.innosoft.com\",nonce=\"OA6MG9tEQGm2hh\",qop=\"auth\",algorithm=md5-sess,charset=utf-8",
       "elwood.innosoft.com", "OA6MG9tEQGm2hh", std::nullopt},
      {"no realm", "nonce=\"abc\",qop=\"auth\"", std::nullopt, "abc", std::nullopt},
      {"no nonce", "realm=\"r\",qop=\"auth\"", "r", std::nullopt, std::nullopt},
      {"escaped quote in realm", "realm=\"ex\\\"ample\",nonce=\"n\"", "ex\"ample", "n", std::nullopt},
      {"unquoted nonce", "nonce=abc,realm=\"x\"", "x", "abc", std::nullopt},
      {"rspauth", "rspauth=ea40f60335c427b5527b84dbabcdfffd", std::nullopt, std::nullopt,
       "ea40f60335c427b5527b84dbabcdfffd"},
      {"name inside a value is not a directive", "qop=\"nonce=\\\"x\\\"\",nonce=\"real\"", std::nullopt, "real",
       std::nullopt},
      {"unterminated quote", "nonce=\"abc", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DigestChallenge got = parseDigestChallenge(c.text);
    EXPECT_EQ(got.realm, c.realm);
    EXPECT_EQ(got.nonce, c.nonce);
    EXPECT_EQ(got.rspauth, c.rspauth);
  }
}

TEST(SaslDigestMd5, ClientNoncesAre32HexDigitsAndDiffer) {
  const std::string a = makeClientNonce(), b = makeClientNonce();
  // Thirty-two hex digits hold 128 bits, so two random nonces will not realistically collide.
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace korvane::sasl
