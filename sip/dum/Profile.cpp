/*
 * Holds the profile code that is more than a plain accessor: the credential list, with one entry
 * per realm, and the methods and body types a master profile starts with.
 */
#include "sip/dum/Profile.h"

#define VELTO_SUBSYSTEM "DUM"
#include "base/Log.h"

namespace sip {

void Profile::setOverrideRegisterHostAndPort(const Uri& hostPort) {
  DebugLog(<< "setOverrideRegisterHostAndPort: " << hostPort);
  mOverrideRegisterHostAndPort = hostPort;
}

void UserProfile::setDigestCredential(const Data& realm, const Data& user, const Data& password) {
  // A known realm is overwritten in place, so setting it twice leaves one entry with the newer
  // password.
  for (auto& c : mCredentials) {
    if (c.realm == realm) {
      c.user = user;
      c.password = password;
      return;
    }
  }
  mCredentials.push_back({realm, user, password});
}

const UserProfile::DigestCredential* UserProfile::getDigestCredential(const Data& realm) const {
  const DigestCredential* any = nullptr;
  for (const auto& c : mCredentials) {
    if (c.realm == realm) return &c;
    // Only remembered, not returned, because an exact match may still follow later in the list.
    if (c.realm.empty()) any = &c;
  }
  return any;
}

MasterProfile::MasterProfile() {
  for (MethodTypes m : {MethodTypes::INVITE, MethodTypes::ACK, MethodTypes::CANCEL, MethodTypes::BYE,
                        MethodTypes::OPTIONS, MethodTypes::INFO, MethodTypes::REFER, MethodTypes::NOTIFY}) {
    mMethods.insert(m);
  }
  // Stored in lower case, as isMimeTypeSupported lowercases what it looks up.
  mMimeTypes.insert("application/sdp");
  mMimeTypes.insert("text/plain");
  mMimeTypes.insert("message/sipfrag");
}

Data MasterProfile::getAllowedMethodsText() const {
  Data out;
  // The set yields the methods in enum order, whatever order they were added in.
  for (MethodTypes m : mMethods) {
    if (!out.empty()) out += ", ";
    out += getMethodName(m);
  }
  return out;
}

}  // namespace sip
