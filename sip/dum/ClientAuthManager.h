#pragma once

#include <map>
#include <string>

#include "sip/stack/Data.h"
#include "sip/stack/SipMessage.h"

namespace sip {

class UserProfile;

// Answers digest challenges (401 WWW-Authenticate, 407 Proxy-Authenticate;
// MD5, qop auth with a nonce count) for the requests of one dialog layer,
// INVITE and in-dialog requests included. A challenge to a request that
// already answered the same nonce (not marked stale) is not answered again:
// the password was wrong. Passwords are never logged. Guarded by the dialog layer's lock.
class ClientAuthManager {
 public:
  // On a 401/407 to request: adds credentials, moves to the next CSeq and a
  // new branch, and returns true when the request should be sent again.
  bool handle(SipMessage& request, const SipMessage& response, const UserProfile& profile);
  // Forget the state of a call (its usage ended).
  void clear(const Data& callId) { mStates.erase(callId); }

 private:
  struct State {
    std::map<Data, unsigned> nonceCounts;  // nonce -> last nc used
  };
  std::map<Data, State> mStates;  // by Call-ID
};

}  // namespace sip
