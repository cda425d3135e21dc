/*
 * Builds SIP requests, responses and digest credentials, copying from a related message whatever
 * ties the two together. The response builders all go through fillResponse, so the rules for To
 * tags and Record-Route sit in one place. makeCancel and makeFailureAck work from the request as
 * it was sent: its top Via must already carry the final branch, because that branch links the new
 * message to the request's transaction. Helper keeps no state between calls beyond constant
 * tables; new branches, tags and Call-IDs come from base::Random.
 */
#include "sip/stack/Helper.h"

#include <map>

#include "base/Digest.h"
#include "base/Random.h"

namespace sip {

namespace {
// Decides whether a response may carry Record-Route. NOTIFY belongs here because it can reach a
// subscriber before the 2xx to its SUBSCRIBE and set up the dialog itself.
bool isDialogForming(MethodTypes m) {
  return m == MethodTypes::INVITE || m == MethodTypes::SUBSCRIBE || m == MethodTypes::REFER ||
         m == MethodTypes::NOTIFY;
}
}  // namespace

// The fixed prefix is RFC 3261's magic cookie: it tells the peer that the branch is unique and can
// be used alone to match transactions.
Data Helper::computeUniqueBranch() { return Data("z9hG4bK") + base::Random::getRandomHex(8); }

// A size of 0 falls back to 4, so a caller can't end up with an empty tag.
Data Helper::computeTag(size_t bytes) { return base::Random::getRandomHex(bytes == 0 ? 4 : bytes); }

Data Helper::computeCallId() { return base::Random::getRandomHex(16); }

std::unique_ptr<SipMessage> Helper::makeRequest(const NameAddr& target, const NameAddr& from, MethodTypes method) {
  // Built from the URI alone, so from's display name and tag don't reach Contact. A from of
  // <sip:a@h;transport=tcp>;tag=1 gives the Contact <sip:a@h>.
  NameAddr contact(from.uri());
  contact.uri().params().clear();
  return makeRequest(target, from, contact, method);
}

std::unique_ptr<SipMessage> Helper::makeRequest(const NameAddr& target, const NameAddr& from,
                                                const NameAddr& contact, MethodTypes method) {
  auto msg = std::make_unique<SipMessage>();
  msg->makeRequest(method, target.uri());
  msg->header(h_To) = target;
  // A To tag would place the request inside an existing dialog; a target taken from an earlier
  // message may still have one.
  msg->header(h_To).remove(p_tag);
  msg->header(h_From) = from;
  // A tag the caller already put in from is kept; one is made only when it is missing.
  if (!from.exists(p_tag)) msg->header(h_From).param(p_tag) = computeTag();
  msg->header(h_CallId).value() = computeCallId();
  auto& cseq = msg->header(h_CSeq);
  cseq.sequence() = 1;
  cseq.setMethod(method);
  msg->header(h_MaxForwards).value() = 70;
  // ACK and CANCEL go without a Contact, so the contact argument is ignored for them.
  if (method != MethodTypes::ACK && method != MethodTypes::CANCEL) msg->header(h_Contacts).push_back(contact);
  Via via;
  via.param(p_branch) = computeUniqueBranch();
  msg->header(h_Vias).push_back(std::move(via));
  return msg;
}

namespace {
// toTag: ours, or null to make one when the request's To has none.
void fillResponse(SipMessage& response, const SipMessage& request, int code, std::string_view reason,
                  const Data* toTag) {
  // The standard phrase is a reference into a static table, so the view of it stays valid for the
  // whole call.
  response.makeResponse(code, reason.empty() ? std::string_view(Helper::getResponseCodeReason(code)) : reason);
  response.header(h_Vias) = request.header(h_Vias);
  response.header(h_From) = request.header(h_From);
  response.header(h_To) = request.header(h_To);
  // A given tag replaces whatever tag the request's To had, and is set for code 100 too. Without
  // one, each call makes a fresh random tag, so a 180 and a 200 built separately for the same
  // untagged request would differ; makeResponseWithTag keeps them equal.
  if (toTag) {
    response.header(h_To).param(p_tag) = *toTag;
  } else if (code > 100 && !response.header(h_To).exists(p_tag)) {
    response.header(h_To).param(p_tag) = Helper::computeTag();
  }
  response.header(h_CallId) = request.header(h_CallId);
  response.header(h_CSeq) = request.header(h_CSeq);
  // The route set is learned only from responses that can set up a dialog: 180 or 200 to an INVITE
  // copies it, while 100, 404, or 200 to a BYE does not.
  if (code > 100 && code < 300 && isDialogForming(request.method()) && request.exists(h_RecordRoutes)) {
    response.header(h_RecordRoutes) = request.header(h_RecordRoutes);
  }
}
}  // namespace

void Helper::makeResponse(SipMessage& response, const SipMessage& request, int code, std::string_view reason) {
  fillResponse(response, request, code, reason, nullptr);
}

std::unique_ptr<SipMessage> Helper::makeResponse(const SipMessage& request, int code, std::string_view reason) {
  auto response = std::make_unique<SipMessage>();
  fillResponse(*response, request, code, reason, nullptr);
  return response;
}

std::unique_ptr<SipMessage> Helper::makeResponseWithTag(const SipMessage& request, int code, const Data& toTag) {
  auto response = std::make_unique<SipMessage>();
  // The empty reason makes fillResponse look up the standard phrase for the code.
  fillResponse(*response, request, code, {}, &toTag);
  return response;
}

std::unique_ptr<SipMessage> Helper::makeCancel(const SipMessage& request) {
  auto cancel = std::make_unique<SipMessage>();
  cancel->makeRequest(MethodTypes::CANCEL, request.header(h_RequestLine).uri());
  // Only the top Via is copied, as CANCEL goes hop by hop. Its branch must equal the request's, or
  // the next hop can't find the transaction to cancel.
  if (!request.header(h_Vias).empty()) cancel->header(h_Vias).push_back(request.header(h_Vias).front());
  cancel->header(h_From) = request.header(h_From);
  cancel->header(h_To) = request.header(h_To);
  cancel->header(h_CallId) = request.header(h_CallId);
  cancel->header(h_CSeq).sequence() = request.header(h_CSeq).sequence();
  // The number stays and only the method changes: an INVITE with CSeq 7 is cancelled by "7
  // CANCEL".
  cancel->header(h_CSeq).setMethod(MethodTypes::CANCEL);
  if (request.exists(h_Routes)) cancel->header(h_Routes) = request.header(h_Routes);
  cancel->header(h_MaxForwards).value() = 70;
  return cancel;
}

std::unique_ptr<SipMessage> Helper::makeFailureAck(const SipMessage& request, const SipMessage& response) {
  auto ack = std::make_unique<SipMessage>();
  ack->makeRequest(MethodTypes::ACK, request.header(h_RequestLine).uri());
  if (!request.header(h_Vias).empty()) ack->header(h_Vias).push_back(request.header(h_Vias).front());
  ack->header(h_From) = request.header(h_From);
  // To comes from the response, unlike the other headers, because the tag added by the answering
  // side is found only there.
  ack->header(h_To) = response.header(h_To);
  ack->header(h_CallId) = request.header(h_CallId);
  ack->header(h_CSeq).sequence() = request.header(h_CSeq).sequence();
  ack->header(h_CSeq).setMethod(MethodTypes::ACK);
  if (request.exists(h_Routes)) ack->header(h_Routes) = request.header(h_Routes);
  ack->header(h_MaxForwards).value() = 70;
  return ack;
}

const Data& Helper::getResponseCodeReason(int code) {
  // Built once on first use and never changed, so the returned references stay valid; a code not
  // listed gives "Unknown".
  static const std::map<int, Data> kReasons = {
      {100, "Trying"},
      {180, "Ringing"},
      {181, "Call Is Being Forwarded"},
      {182, "Queued"},
      {183, "Session Progress"},
      {200, "OK"},
      {202, "Accepted"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Moved Temporarily"},
      {305, "Use Proxy"},
      {380, "Alternative Service"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {410, "Gone"},
      {413, "Request Entity Too Large"},
      {414, "Request-URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Unsupported URI Scheme"},
      {420, "Bad Extension"},
      {421, "Extension Required"},
      {422, "Session Interval Too Small"},
      {423, "Interval Too Brief"},
      {480, "Temporarily Unavailable"},
      {481, "Call/Transaction Does Not Exist"},
      {482, "Loop Detected"},
      {483, "Too Many Hops"},
      {484, "Address Incomplete"},
      {485, "Ambiguous"},
      {486, "Busy Here"},
      {487, "Request Terminated"},
      {488, "Not Acceptable Here"},
      {489, "Bad Event"},
      {491, "Request Pending"},
      {493, "Undecipherable"},
      {500, "Server Internal Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Server Time-out"},
      {505, "Version Not Supported"},
      {513, "Message Too Large"},
      {600, "Busy Everywhere"},
      {603, "Decline"},
      {604, "Does Not Exist Anywhere"},
      {606, "Not Acceptable"},
  };
  static const Data kUnknown("Unknown");
  auto it = kReasons.find(code);
  return it == kReasons.end() ? kUnknown : it->second;
}

Data Helper::makeResponseMD5(std::string_view user, std::string_view password, std::string_view realm,
                             std::string_view method, std::string_view digestUri, std::string_view nonce,
                             std::string_view qop, std::string_view cnonce, std::string_view nonceCount) {
  auto join = [](std::initializer_list<std::string_view> parts) {
    std::string s;
    // A flag rather than a test for an empty string, so empty parts keep their colon: "", "x"
    // gives ":x". A dropped colon would change the hash.
    bool first = true;
    for (auto p : parts) {
      if (!first) s += ':';
      first = false;
      s += p;
    }
    return s;
  };
  const std::string ha1 = base::md5Hex(join({user, realm, password}));
  const std::string ha2 = base::md5Hex(join({method, digestUri}));
  // Without qop, cnonce and nonceCount are ignored. Both forms hash the hex text of ha1 and ha2,
  // not their raw bytes.
  if (qop.empty()) return base::md5Hex(join({ha1, nonce, ha2}));
  return base::md5Hex(join({ha1, nonce, nonceCount, cnonce, qop, ha2}));
}

bool Helper::addAuthorization(SipMessage& request, const SipMessage& challenge, std::string_view user,
                              std::string_view password, std::string_view cnonce, unsigned nonceCount) {
  // Any status but 407 is read like a 401. The same flag later picks the credentials header, so
  // challenge and answer stay paired.
  const bool proxy = challenge.statusCode() == 407;
  const auto& challenges = proxy ? challenge.header(h_ProxyAuthenticates) : challenge.header(h_WWWAuthenticates);
  for (const Auth& c : challenges) {
    if (!caseInsensitiveEqual(c.scheme(), "Digest")) continue;
    // A challenge that names no algorithm counts as MD5.
    if (c.exists("algorithm") && !caseInsensitiveEqual(c.param("algorithm"), "MD5")) continue;
    Data qop;
    if (c.exists("qop")) {
      // A list such as "auth,auth-int": only auth is answered.
      std::string_view list = c.param("qop");
      bool hasAuth = false;
      while (!list.empty()) {
        size_t comma = list.find(',');
        std::string_view item = list.substr(0, comma);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
        if (caseInsensitiveEqual(item, "auth")) hasAuth = true;
        // Needed to end the loop: npos + 1 wraps to 0, so the remove_prefix below would drop
        // nothing. For "auth-int, auth" the comma is at 8, the rest is " auth", and the second
        // round trims it, matches and stops here.
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
      }
      if (!hasAuth) continue;
      qop = "auth";
    }
    // One string serves both the hash and the uri parameter; the server recomputes the hash from
    // what is sent, so the two must not differ.
    const Data uri = request.header(h_RequestLine).uri().toString();
    char nc[9];
    // The count is hashed and sent as exactly eight hex digits, 1 as "00000001"; the ninth byte
    // holds the terminator.
    snprintf(nc, sizeof(nc), "%08x", nonceCount);
    Auth a;
    a.scheme() = "Digest";
    a.set("username", user, true);
    a.set("realm", c.param("realm"), true);
    a.set("nonce", c.param("nonce"), true);
    a.set("uri", uri, true);
    a.set("response",
          makeResponseMD5(user, password, c.param("realm"), request.header(h_RequestLine).methodName(), uri,
                          c.param("nonce"), qop, cnonce, nc),
          true);
    a.set("algorithm", "MD5", false);
    if (!qop.empty()) {
      a.set("cnonce", cnonce, true);
      a.set("nc", nc, false);
      a.set("qop", qop, false);
    }
    if (c.exists("opaque")) a.set("opaque", c.param("opaque"), true);
    auto& creds = proxy ? request.header(h_ProxyAuthorizations) : request.header(h_Authorizations);
    // Replace earlier credentials for the same realm.
    std::erase_if(creds, [&](const Auth& old) { return old.param("realm") == c.param("realm"); });
    creds.push_back(std::move(a));
    return true;
  }
  // Reached only when every challenge was skipped; request has not been changed then.
  return false;
}

}  // namespace sip
