/*
 * Checks the messages Helper builds: a fresh request, a response, a CANCEL, the ACK of a failure,
 * and requests with digest credentials. roundTrip writes a built message as text and parses it
 * back, so header checks on its result cover the written form as well as the object. invite
 * supplies the request that the response, CANCEL and ACK tests start from; the credential test
 * starts from a 401 and rewrites its text for the other challenges.
 */
#include <gtest/gtest.h>

#include "sip/stack/Helper.h"
#include "tests/sip/SipTestMessages.h"

namespace sip {
namespace {

// EXPECT records a failed parse but lets the function go on and return null, so callers need their
// own ASSERT_TRUE before they read a header.
std::unique_ptr<SipMessage> roundTrip(const SipMessage& msg) {
  std::error_code ec;
  std::string detail;
  auto back = SipMessage::parse(msg.toString(), ec, &detail);
  EXPECT_TRUE(back) << ec.message() << ": " << detail << "\n" << msg;
  return back;
}

std::unique_ptr<SipMessage> invite() {
  std::error_code ec;
  return SipMessage::parse(testmsg::inviteWithSdp(), ec);
}

TEST(Helper, MakeRequestFillsTheMandatoryHeaders) {
  NameAddr target("<sip:bob@biloxi.example.com>");
  NameAddr from("\"Alice\" <sip:alice@atlanta.example.com;v_id=x>");
  auto req = Helper::makeRequest(target, from, MethodTypes::INVITE);
  req->header(h_Vias).front().sentHost() = "192.0.2.10";  // the transport's job
  auto msg = roundTrip(*req);
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->header(h_RequestLine).uri(), target.uri());
  EXPECT_EQ(msg->header(h_To).uri(), target.uri());
  // A new request belongs to no dialog yet: To goes out without a tag, while From must already
  // have one.
  EXPECT_FALSE(msg->header(h_To).exists(p_tag));
  EXPECT_EQ(msg->header(h_From).param(p_tag).size(), 8u);
  EXPECT_EQ(msg->header(h_CSeq).sequence(), 1u);
  EXPECT_EQ(msg->header(h_CSeq).method(), MethodTypes::INVITE);
  EXPECT_EQ(msg->header(h_MaxForwards).value(), 70u);
  EXPECT_TRUE(msg->header(h_Vias).front().hasRfc3261Branch());
  EXPECT_FALSE(msg->header(h_CallId).value().empty());
  ASSERT_EQ(msg->header(h_Contacts).size(), 1u);
  // v_id stands inside the angle brackets of From, so it is a parameter of the URI; the Contact
  // must not pass it on.
  EXPECT_FALSE(msg->header(h_Contacts).front().uri().exists("v_id"));

  auto other = Helper::makeRequest(target, from, MethodTypes::INVITE);
  EXPECT_NE(other->header(h_CallId).value(), req->header(h_CallId).value());
  EXPECT_NE(other->getTransactionId(), req->getTransactionId());
}

TEST(Helper, MakeResponseCopiesTheTransactionHeaders) {
  auto req = invite();
  ASSERT_TRUE(req);
  req->header(h_RecordRoutes).push_back(NameAddr("<sip:proxy.example.com;lr>"));
  struct Case {
    int code;
    bool toTag;
    bool recordRoute;
    const char* reason;
  };
  // The INVITE has no To tag, so toTag tells whether makeResponse adds one: not for 100, but for
  // the other codes here. The Record-Route pushed above must come back in 180 and 200 only.
  const Case cases[] = {{100, false, false, "Trying"},
                        {180, true, true, "Ringing"},
                        {200, true, true, "OK"},
                        {486, true, false, "Busy Here"},
                        {606, true, false, "Not Acceptable"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    auto resp = roundTrip(*Helper::makeResponse(*req, c.code));
    ASSERT_TRUE(resp);
    EXPECT_EQ(resp->statusCode(), c.code);
    EXPECT_EQ(resp->header(h_StatusLine).reason(), c.reason);
    EXPECT_EQ(resp->header(h_Vias).front().branch(), req->header(h_Vias).front().branch());
    EXPECT_EQ(resp->header(h_From).param(p_tag), "1928301774");
    EXPECT_EQ(resp->header(h_CallId).value(), req->header(h_CallId).value());
    EXPECT_EQ(resp->header(h_CSeq).sequence(), 314159u);
    EXPECT_EQ(resp->header(h_To).exists(p_tag), c.toTag);
    EXPECT_EQ(resp->exists(h_RecordRoutes), c.recordRoute);
    EXPECT_EQ(resp->getTransactionId(), req->getTransactionId());
  }
  // A To tag already there (in-dialog request) is kept.
  req->header(h_To).param(p_tag) = "known";
  EXPECT_EQ(Helper::makeResponse(*req, 200)->header(h_To).param(p_tag), "known");
  EXPECT_EQ(Helper::makeResponse(*req, 603, "Go away")->header(h_StatusLine).reason(), "Go away");
}

TEST(Helper, CancelMatchesTheInvite) {
  auto req = invite();
  ASSERT_TRUE(req);
  // A second Via behind the first tells copying the top one from copying the list. A CANCEL is
  // answered hop by hop, so it may carry just the top Via, whose branch ties it to the INVITE.
  req->header(h_Vias).push_back(Via());
  req->header(h_Vias).back().sentHost() = "second.example.com";
  req->header(h_Routes).push_back(NameAddr("<sip:proxy.example.com;lr>"));
  auto cancel = roundTrip(*Helper::makeCancel(*req));
  ASSERT_TRUE(cancel);
  EXPECT_EQ(cancel->method(), MethodTypes::CANCEL);
  EXPECT_EQ(cancel->header(h_RequestLine).uri(), req->header(h_RequestLine).uri());
  ASSERT_EQ(cancel->header(h_Vias).size(), 1u);
  EXPECT_EQ(cancel->getTransactionId(), req->getTransactionId());
  EXPECT_EQ(cancel->header(h_CSeq).sequence(), req->header(h_CSeq).sequence());
  EXPECT_EQ(cancel->header(h_CSeq).method(), MethodTypes::CANCEL);
  EXPECT_EQ(cancel->header(h_From).param(p_tag), req->header(h_From).param(p_tag));
  EXPECT_EQ(cancel->header(h_Routes).size(), 1u);
  // The INVITE carries SDP, so these two checks would catch a CANCEL made by copying the whole
  // request.
  EXPECT_FALSE(cancel->exists(h_ContentType));
  EXPECT_TRUE(cancel->getRawBody().empty());
}

TEST(Helper, FailureAckTakesTheResponseToTag) {
  auto req = invite();
  ASSERT_TRUE(req);
  // The To tag is made up by this call, as the INVITE has none. The ACK can therefore get it only
  // from the response, while its transaction and CSeq number come from the INVITE.
  auto busy = Helper::makeResponse(*req, 486);
  auto ack = roundTrip(*Helper::makeFailureAck(*req, *busy));
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->method(), MethodTypes::ACK);
  EXPECT_EQ(ack->header(h_To).param(p_tag), busy->header(h_To).param(p_tag));
  EXPECT_EQ(ack->getTransactionId(), req->getTransactionId());
  EXPECT_EQ(ack->header(h_CSeq).sequence(), 314159u);
}

// The order is user, password, realm, method, URI, nonce, qop, client nonce, nonce count. All are
// strings, so two swapped arguments would compile and show only in the hash.
TEST(Helper, DigestResponseMatchesRfc2617Example) {
  EXPECT_EQ(Helper::makeResponseMD5("Mufasa", "Circle Of Life", "testrealm@host.com", "GET", "/dir/index.html",
                                    "dcd98b7102dd2f0e8b11d0f600bfb0c093", "auth", "0a4f113b", "00000001"),
            "6629fae49393a05397450978507c4ef1");
}

TEST(Helper, AddAuthorizationAnswersTheChallenge) {
  std::error_code ec;
  auto challenge = SipMessage::parse(testmsg::kRegister401, ec);
  ASSERT_TRUE(challenge);
  NameAddr aor("<sip:alice@atlanta.example.com>");
  auto reg = Helper::makeRequest(NameAddr("<sip:atlanta.example.com>"), aor, MethodTypes::REGISTER);
  reg->header(h_Vias).front().sentHost() = "192.0.2.10";
  ASSERT_TRUE(Helper::addAuthorization(*reg, *challenge, "alice", "secret", "0a4f113b", 1));
  ASSERT_TRUE(Helper::addAuthorization(*reg, *challenge, "alice", "secret", "0a4f113b", 2));  // replaces
  auto sent = roundTrip(*reg);
  ASSERT_TRUE(sent);
  ASSERT_EQ(sent->header(h_Authorizations).size(), 1u);
  const Auth& a = sent->header(h_Authorizations).front();
  EXPECT_EQ(a.param("username"), "alice");
  EXPECT_EQ(a.param("realm"), "atlanta.example.com");
  EXPECT_EQ(a.param("uri"), "sip:atlanta.example.com");
  EXPECT_EQ(a.param("nc"), "00000002");
  EXPECT_EQ(a.param("qop"), "auth");
  EXPECT_TRUE(a.exists("opaque"));
  // The expected hash uses the nonce of the 401 and the count 00000002, so it fails if the header
  // shows the new count but the hash was made with the old one.
  EXPECT_EQ(a.param("response"),
            Helper::makeResponseMD5("alice", "secret", "atlanta.example.com", "REGISTER", "sip:atlanta.example.com",
                                    "ea9c8e88df84f1cec4341ae6cbe5a359", "auth", "0a4f113b", "00000002"));

  struct Refused {
    const char* name;
    const char* header;
    int code;
  };
  // Each row must make addAuthorization return false and leave the request without credentials of
  // either kind. The last has a usable challenge, but under the header that belongs to a 401.
  const Refused refused[] = {
      {"unknown algorithm", "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", algorithm=SHA-512-256", 401},
      {"only auth-int", "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", qop=\"auth-int\"", 401},
      {"basic only", "WWW-Authenticate: Basic realm=\"r\"", 401},
      {"401 challenge in a 407", "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\"", 407},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.name);
    std::string text = testmsg::kRegister401;
    size_t start = text.find("WWW-Authenticate");
    text.replace(start, text.find("\r\n", start) - start, r.header);
    // "SIP/2.0 " takes eight characters, so the status code is the three from offset 8.
    text.replace(8, 3, std::to_string(r.code));
    auto c = SipMessage::parse(text, ec);
    ASSERT_TRUE(c) << ec.message();
    auto req = Helper::makeRequest(NameAddr("<sip:r>"), aor, MethodTypes::REGISTER);
    EXPECT_FALSE(Helper::addAuthorization(*req, *c, "u", "p", "c", 1));
    EXPECT_FALSE(req->exists(h_Authorizations));
    EXPECT_FALSE(req->exists(h_ProxyAuthorizations));
  }

  // 407 answers go into Proxy-Authorization.
  std::string proxy = testmsg::kRegister401;
  // Both replaced texts happen to be 16 characters long: "401 Unauthorized" and
  // "WWW-Authenticate". The header is looked up after the status line has grown, so its position
  // is right, and its realm and nonce stay as they were.
  proxy.replace(8, 16, "407 Proxy Authentication Required");
  proxy.replace(proxy.find("WWW-Authenticate"), 16, "Proxy-Authenticate");
  auto p = SipMessage::parse(proxy, ec);
  ASSERT_TRUE(p) << ec.message();
  auto inv = Helper::makeRequest(NameAddr("<sip:bob@b>"), aor, MethodTypes::INVITE);
  ASSERT_TRUE(Helper::addAuthorization(*inv, *p, "alice", "secret", "abc", 1));
  EXPECT_EQ(inv->header(h_ProxyAuthorizations).size(), 1u);
}

}  // namespace
}  // namespace sip
