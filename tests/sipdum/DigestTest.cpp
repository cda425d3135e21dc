// Answering digest challenges: the response value, nonce counts, wrong passwords, stale nonces.
#include <gtest/gtest.h>

#include "sip/dum/ClientAuthManager.h"
#include "sip/dum/Profile.h"
#include "sip/stack/Helper.h"

namespace sip {
namespace {

std::unique_ptr<SipMessage> makeRegister() {
  auto reg = Helper::makeRequest(NameAddr("<sip:alice@velto.test>"), NameAddr("<sip:alice@velto.test>"),
                                 MethodTypes::REGISTER);
  // The registrar is addressed by its domain alone, without a user. The digest is computed over a
  // URI, so the test later reads it from the credentials instead of assuming it.
  reg->header(h_RequestLine).uri() = Uri("sip:velto.test");
  return reg;
}

// Builds the answer to req with one Digest challenge. Code 401 puts it in WWW-Authenticate and any
// other code in Proxy-Authenticate.
std::unique_ptr<SipMessage> challenge(const SipMessage& req, int code, const char* nonce, bool stale = false,
                                      const char* realm = "velto.test") {
  auto resp = Helper::makeResponse(req, code);
  Auth a;
  a.scheme() = "Digest";
  a.set("realm", realm, true);
  a.set("nonce", nonce, true);
  a.set("qop", "auth", true);
  a.set("algorithm", "MD5", false);
  // The parameter is left out when not stale, so that the usual challenge has no stale at all.
  if (stale) a.set("stale", "true", false);
  (code == 401 ? resp->header(h_WWWAuthenticates) : resp->header(h_ProxyAuthenticates)).push_back(a);
  return resp;
}

TEST(Digest, AnswersChallengesOnceUnlessStale) {
  UserProfile profile;
  profile.setDigestCredential("velto.test", "alice", "secret");
  // The count belongs to the nonce: n1 answered twice gives 00000001 and 00000002, while n2 starts
  // again at 00000001. The "" for an unanswered round is a filler and is not compared.
  const struct {
    const char* name;
    int code;
    std::vector<std::pair<const char*, bool>> nonces;  // nonce, stale
    std::vector<bool> answered;
    std::vector<const char*> nc;
  } cases[] = {
      {"401 answered once with nc 1", 401, {{"n1", false}}, {true}, {"00000001"}},
      {"407 answered with Proxy-Authorization", 407, {{"n1", false}}, {true}, {"00000001"}},
      {"same nonce again: wrong password, not answered", 401, {{"n1", false}, {"n1", false}}, {true, false}, {"00000001", ""}},
      {"stale nonce answered again with the next count", 401, {{"n1", false}, {"n1", true}}, {true, true}, {"00000001", "00000002"}},
      {"a fresh nonce is answered", 401, {{"n1", false}, {"n2", false}}, {true, true}, {"00000001", "00000001"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The manager remembers nonces it has answered, so each row needs a fresh one, kept through
    // all rounds of that row.
    ClientAuthManager auth;
    auto req = makeRegister();
    for (size_t i = 0; i < c.nonces.size(); ++i) {
      SCOPED_TRACE(i);
      // handle() rewrites the request in place, so the old sequence number and branch must be
      // saved first.
      const uint32_t cseqBefore = req->header(h_CSeq).sequence();
      const Data branchBefore = req->header(h_Vias).front().branch();
      auto resp = challenge(*req, c.code, c.nonces[i].first, c.nonces[i].second);
      const bool answered = auth.handle(*req, *resp, profile);
      ASSERT_EQ(answered, c.answered[i]);
      if (!answered) continue;
      // The repeated request is a new transaction: it needs the next CSeq and a different branch,
      // or the server would take it for a retransmission.
      EXPECT_EQ(req->header(h_CSeq).sequence(), cseqBefore + 1);
      EXPECT_NE(req->header(h_Vias).front().branch(), branchBefore);
      const auto& creds = c.code == 401 ? req->header(h_Authorizations) : req->header(h_ProxyAuthorizations);
      // The same request goes through every round, so a size of 1 shows that new credentials
      // replace the old ones instead of piling up.
      ASSERT_EQ(creds.size(), 1u);
      const Auth& a = creds.front();
      EXPECT_EQ(a.param("nc"), Data(c.nc[i]));
      EXPECT_EQ(a.param("username"), Data("alice"));
      // The cnonce is chosen by the client, so the expected value is computed from the one found
      // in the request.
      const Data expected = Helper::makeResponseMD5("alice", "secret", "velto.test", "REGISTER", a.param("uri"),
                                                    c.nonces[i].first, "auth", a.param("cnonce"), a.param("nc"));
      EXPECT_EQ(a.param("response"), expected);
      EXPECT_EQ(req->toString().find("secret"), std::string::npos);
    }
  }
}

TEST(Digest, NoCredentialForTheRealm) {
  UserProfile profile;
  profile.setDigestCredential("other.test", "alice", "secret");
  ClientAuthManager auth;
  auto req = makeRegister();
  EXPECT_FALSE(auth.handle(*req, *challenge(*req, 401, "n1"), profile));
  profile.setDigestCredential("", "alice", "secret");  // any realm
  // The same nonce n1 is answered now, so the earlier refusal for lack of a credential did not
  // count as an attempt with it.
  EXPECT_TRUE(auth.handle(*req, *challenge(*req, 401, "n1"), profile));
}

}  // namespace
}  // namespace sip
