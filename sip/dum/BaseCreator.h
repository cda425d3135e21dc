#pragma once

#include <memory>

#include "sip/stack/MethodTypes.h"
#include "sip/stack/NameAddr.h"
#include "sip/stack/SipMessage.h"

namespace sip {

class MasterProfile;
class UserProfile;

// Builds the first request of a dialog or a registration from a user profile:
// request line, To, From with a new tag, Call-ID, CSeq 1, Max-Forwards, a Via
// for the transport to complete, the Contact by the profile's overrides, the
// outbound proxy as a Route, User-Agent and the advertised capabilities.
// Stateless; any thread.
class BaseCreator {
 public:
  static std::unique_ptr<SipMessage> makeInitialRequest(const NameAddr& target, const NameAddr& from,
                                                        MethodTypes method, const UserProfile& profile,
                                                        const MasterProfile* master = nullptr);
  // The Contact alone (exposed for the tests of its rules).
  static NameAddr makeContact(const NameAddr& target, const NameAddr& from, MethodTypes method,
                              const UserProfile& profile);
};

}  // namespace sip
