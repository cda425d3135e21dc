#pragma once

#include <memory>
#include <string_view>

#include "sip/stack/Data.h"
#include "sip/stack/MethodTypes.h"
#include "sip/stack/NameAddr.h"
#include "sip/stack/SipMessage.h"

namespace sip {

// Builders for the messages RFC 3261 derives from others, identifiers, and
// digest authentication (RFC 2617, MD5, qop auth). Stateless; thread-safe.
class Helper {
 public:
  // Request line to the target's URI, To = target, From = from with a new tag,
  // new Call-ID, CSeq 1, Max-Forwards 70, a Via with a new branch and no
  // sent-by (the transport fills it), Contact = contact (or from without params).
  static std::unique_ptr<SipMessage> makeRequest(const NameAddr& target, const NameAddr& from, MethodTypes method);
  static std::unique_ptr<SipMessage> makeRequest(const NameAddr& target, const NameAddr& from,
                                                 const NameAddr& contact, MethodTypes method);
  // Response with the request's Vias, From, To, Call-ID, CSeq (and Record-Route
  // for 1xx/2xx to dialog-forming requests); a To tag is added for codes above
  // 100 when the request's To has none. Empty reason: the standard phrase.
  static std::unique_ptr<SipMessage> makeResponse(const SipMessage& request, int code, std::string_view reason = {});
  static void makeResponse(SipMessage& response, const SipMessage& request, int code, std::string_view reason = {});
  // The same with our To tag (a dialog's): none is made only to be replaced.
  static std::unique_ptr<SipMessage> makeResponseWithTag(const SipMessage& request, int code, const Data& toTag);
  // CANCEL of an INVITE (RFC 3261 9.1): same request URI, Call-ID, From, To,
  // CSeq number and Route; only the top Via, with the same branch.
  static std::unique_ptr<SipMessage> makeCancel(const SipMessage& request);
  // ACK for a non-2xx final response (RFC 3261 17.1.1.3).
  static std::unique_ptr<SipMessage> makeFailureAck(const SipMessage& request, const SipMessage& response);

  static Data computeUniqueBranch();  // "z9hG4bK" + random
  static Data computeTag(size_t bytes = 4);
  static Data computeCallId();
  static const Data& getResponseCodeReason(int code);

  // Digest: H(A1)=MD5(user:realm:password), H(A2)=MD5(method:uri), response per
  // qop (auth) or without qop.
  static Data makeResponseMD5(std::string_view user, std::string_view password, std::string_view realm,
                              std::string_view method, std::string_view digestUri, std::string_view nonce,
                              std::string_view qop = {}, std::string_view cnonce = {},
                              std::string_view nonceCount = {});
  // Answers the first Digest challenge of a 401 (WWW-Authenticate ->
  // Authorization) or 407 (Proxy-Authenticate -> Proxy-Authorization) by adding
  // credentials to `request`. False when there is no usable challenge
  // (no Digest, an algorithm other than MD5, qop without "auth").
  static bool addAuthorization(SipMessage& request, const SipMessage& challenge, std::string_view user,
                               std::string_view password, std::string_view cnonce, unsigned nonceCount);
};

}  // namespace sip
