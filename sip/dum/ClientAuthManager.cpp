/*
 * Turns a 401 or 407 into a retry by editing the refused request in place, leaving the sending to
 * the caller. Nonce counts are kept by Call-ID from one call to the next until clear drops them.
 */
#include "sip/dum/ClientAuthManager.h"

#define VELTO_SUBSYSTEM "DUM"
#include "base/Log.h"
#include "base/Random.h"
#include "sip/dum/Profile.h"
#include "sip/stack/Helper.h"

namespace sip {

bool ClientAuthManager::handle(SipMessage& request, const SipMessage& response, const UserProfile& profile) {
  const int code = response.statusCode();
  if (code != 401 && code != 407) return false;
  const auto& challenges = code == 401 ? response.header(h_WWWAuthenticates) : response.header(h_ProxyAuthenticates);
  if (challenges.empty()) {
    WarningLog(<< code << " without a challenge: " << response.brief());
    return false;
  }
  const Auth& challenge = challenges.front();
  const Data realm = challenge.param("realm");
  const Data nonce = challenge.param("nonce");
  const bool stale = caseInsensitiveEqual(challenge.param("stale"), "true");
  State& state = mStates[request.header(h_CallId).value()];
  // Challenged again for the very nonce this request answered: the password is wrong.
  bool answeredThisNonce = false;
  for (const auto* creds : {&request.header(h_Authorizations), &request.header(h_ProxyAuthorizations)}) {
    for (const Auth& a : *creds) {
      if (a.param("nonce") == nonce) answeredThisNonce = true;
    }
  }
  // A stale challenge rejects only the nonce, not the password, so it may be answered again.
  if (answeredThisNonce && !stale) {
    InfoLog(<< "credentials refused for realm " << realm << ": " << response.brief());
    return false;
  }
  const UserProfile::DigestCredential* cred = profile.getDigestCredential(realm);
  if (!cred) {
    InfoLog(<< "no credentials for realm " << realm);
    return false;
  }
  // Only the credentials of the challenged kind go; those for a proxy survive a 401 from the
  // server behind it.
  request.remove(code == 401 ? h_Authorizations : h_ProxyAuthorizations);
  unsigned& nc = state.nonceCounts[nonce];
  // A new nonce starts from zero in the map, so its first answer carries 1 and a reuse carries 2.
  ++nc;
  const Data cnonce = base::Random::getRandomHex(8);
  if (!Helper::addAuthorization(request, response, cred->user, cred->password, cnonce, nc)) {
    WarningLog(<< "cannot answer the challenge of " << response.brief());
    return false;
  }
  // The retry is a new transaction: with the old CSeq and branch it would be taken for a
  // retransmission.
  request.header(h_CSeq).sequence() += 1;
  if (request.exists(h_Vias)) {
    Via& via = request.header(h_Vias).front();
    via = Via();
    via.params().set(p_branch, Helper::computeUniqueBranch());
  }
  DebugLog(<< "answering the challenge of realm " << realm << " for " << request.brief());
  return true;
}

}  // namespace sip
