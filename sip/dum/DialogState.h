#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sip/stack/NameAddr.h"
#include "sip/stack/SipMessage.h"

namespace sip {

// The state of one dialog (RFC 3261 12): ids, the peer's target, the route
// set and both CSeq numbers. Owned by its usage; guarded by the dialog layer's lock.
struct DialogState {
  Data callId;
  Data localTag;
  Data remoteTag;
  NameAddr localNameAddr;   // without tag
  NameAddr remoteNameAddr;  // without tag
  Uri remoteTarget;
  std::vector<NameAddr> routeSet;
  uint32_t localCSeq = 0;
  uint32_t remoteCSeq = 0;
  NameAddr localContact;

  // As the client of request, from its dialog-forming response.
  void initAsUac(const SipMessage& request, const SipMessage& response);
  // As the server of request, with our new tag.
  void initAsUas(const SipMessage& request, const Data& ourTag);
  // A request inside the dialog with the next CSeq (ACK and CANCEL take the caller's).
  std::unique_ptr<SipMessage> makeRequest(MethodTypes method);
  // The peer's refreshed target (a 2xx or a target-refresh request).
  void updateTarget(const SipMessage& msg);
  Data key() const { return makeKey(callId, localTag, remoteTag); }
  static Data makeKey(const Data& callId, const Data& localTag, const Data& remoteTag) {
    return callId + "|" + localTag + "|" + remoteTag;
  }
};

}  // namespace sip
