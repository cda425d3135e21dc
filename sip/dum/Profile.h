#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sip/stack/Data.h"
#include "sip/stack/MethodTypes.h"
#include "sip/stack/NameAddr.h"
#include "sip/stack/Uri.h"

namespace sip {

// Settings of the dialog layer, layered: a profile answers from what it sets
// itself, else from its base profile, else from the default. Built and
// filled by the owner before use; later changes are read under no lock, so
// change a profile only while the dialog layer is idle (the engine does so
// from its registration handler, on the dialog thread).
class Profile {
 public:
  explicit Profile(std::shared_ptr<Profile> baseProfile = nullptr) : mBase(std::move(baseProfile)) {}
  virtual ~Profile() = default;

  void setBaseProfile(std::shared_ptr<Profile> base) { mBase = std::move(base); }
  const std::shared_ptr<Profile>& getBaseProfile() const { return mBase; }

  // Seconds asked for in REGISTER; seconds to wait before retrying a failed one.
  virtual void setDefaultRegistrationTime(uint32_t secs) { mRegistrationTime = secs; }
  virtual uint32_t getDefaultRegistrationTime() const { return get(&Profile::mRegistrationTime, uint32_t{3600}); }
  virtual void setDefaultRegistrationRetryTime(int secs) { mRetryTime = secs; }
  virtual int getDefaultRegistrationRetryTime() const { return get(&Profile::mRetryTime, 0); }

  virtual void setUserAgent(const Data& ua) { mUserAgent = ua; }
  virtual bool hasUserAgent() const { return has(&Profile::mUserAgent); }
  virtual Data getUserAgent() const { return get(&Profile::mUserAgent, Data()); }

  // Every initial request gets a Route to this proxy (loose routing).
  virtual void setOutboundProxy(const Uri& proxy) { mOutboundProxy = proxy; }
  virtual bool hasOutboundProxy() const { return has(&Profile::mOutboundProxy); }
  virtual Uri getOutboundProxy() const { return get(&Profile::mOutboundProxy, Uri()); }
  virtual void unsetOutboundProxy() { mOutboundProxy.reset(); }

  // The contact host and port (and URI parameters) of every request.
  virtual void setOverrideHostAndPort(const Uri& hostPort) { mOverrideHostAndPort = hostPort; }
  virtual bool hasOverrideHostAndPort() const { return has(&Profile::mOverrideHostAndPort); }
  virtual Uri getOverrideHostAndPort() const { return get(&Profile::mOverrideHostAndPort, Uri()); }
  virtual void unsetOverrideHostAndPort() { mOverrideHostAndPort.reset(); }
  // The Contact of REGISTER and the contact user of the other requests.
  virtual void setOverrideRegisterHostAndPort(const Uri& hostPort);
  virtual bool hasOverrideRegisterHostAndPort() const { return has(&Profile::mOverrideRegisterHostAndPort); }
  virtual Uri getOverrideRegisterHostAndPort() const { return get(&Profile::mOverrideRegisterHostAndPort, Uri()); }
  virtual void setOverrideRegisterUser(const Data& user) { mOverrideRegisterUser = user; }
  virtual bool hasOverrideRegisterUser() const { return has(&Profile::mOverrideRegisterUser); }
  virtual Data getOverrideRegisterUser() const { return get(&Profile::mOverrideRegisterUser, Data()); }
  virtual void setOverrideUser(const Data& user) { mOverrideUser = user; }
  virtual bool hasOverrideUser() const { return has(&Profile::mOverrideUser); }
  virtual Data getOverrideUser() const { return get(&Profile::mOverrideUser, Data()); }

  // Seconds an INVITE of ours may go without a final response before it is cancelled.
  virtual void setDefaultStaleCallTime(int secs) { mStaleCallTime = secs; }
  virtual int getDefaultStaleCallTime() const { return get(&Profile::mStaleCallTime, 180); }

  // Seconds between CRLF keep-alives on stream links (0: none).
  virtual void setKeepAliveTime(int secs) { mKeepAliveStream = secs; }
  virtual void setKeepAliveTimeForStream(int secs) { mKeepAliveStream = secs; }
  virtual int getKeepAliveTimeForStream() const { return get(&Profile::mKeepAliveStream, 25); }

 private:
  template <class T, class D>
  T get(std::optional<T> Profile::*member, D dflt) const {
    for (const Profile* p = this; p; p = p->mBase.get()) {
      if (p->*member) return *(p->*member);
    }
    return T(dflt);
  }
  template <class T>
  bool has(std::optional<T> Profile::*member) const {
    for (const Profile* p = this; p; p = p->mBase.get()) {
      if (p->*member) return true;
    }
    return false;
  }

  std::shared_ptr<Profile> mBase;  // shared: one master profile under many user profiles
  std::optional<uint32_t> mRegistrationTime;
  std::optional<int> mRetryTime;
  std::optional<Data> mUserAgent;
  std::optional<Uri> mOutboundProxy;
  std::optional<Uri> mOverrideHostAndPort;
  std::optional<Uri> mOverrideRegisterHostAndPort;
  std::optional<Data> mOverrideRegisterUser;
  std::optional<Data> mOverrideUser;
  std::optional<int> mKeepAliveStream;
  std::optional<int> mStaleCallTime;
};

// Who we are: the default From, digest credentials, instance id, GRUUs.
class UserProfile : public Profile {
 public:
  using Profile::Profile;

  void setDefaultFrom(const NameAddr& from) { mDefaultFrom = from; }
  NameAddr& getDefaultFrom() { return mDefaultFrom; }
  const NameAddr& getDefaultFrom() const { return mDefaultFrom; }

  struct DigestCredential {
    Data realm;  // empty: any realm
    Data user;
    Data password;
  };
  void setDigestCredential(const Data& realm, const Data& user, const Data& password);
  void clearDigestCredentials() { mCredentials.clear(); }
  // The credential for realm (or the one without realm); nullptr when none.
  const DigestCredential* getDigestCredential(const Data& realm) const;

  void setInstanceId(const Data& id) { mInstanceId = id; }
  const Data& getInstanceId() const { return mInstanceId; }

  void addGruu(const Data& aor, const NameAddr& contact) { mGruus[aor] = contact; }
  bool hasGruu(const Data& aor) const { return mGruus.count(aor) != 0; }
  const NameAddr& getGruu(const Data& aor) const { return mGruus.at(aor); }

 private:
  NameAddr mDefaultFrom;
  std::vector<DigestCredential> mCredentials;
  Data mInstanceId;
  std::map<Data, NameAddr> mGruus;
};

// The dialog layer's own profile: what it supports and what it checks.
class MasterProfile : public UserProfile {
 public:
  MasterProfile();

  void addSupportedMethod(MethodTypes m) { mMethods.insert(m); }
  void removeSupportedMethod(MethodTypes m) { mMethods.erase(m); }
  bool isMethodSupported(MethodTypes m) const { return mMethods.count(m) != 0; }
  Data getAllowedMethodsText() const;

  void addSupportedMimeType(const Data& typeSlashSubtype) { mMimeTypes.insert(typeSlashSubtype.lowercase()); }
  bool isMimeTypeSupported(const Data& typeSlashSubtype) const {
    return mMimeTypes.count(typeSlashSubtype.lowercase()) != 0;
  }
  void clearSupportedMimeTypes() { mMimeTypes.clear(); }

  // Refuse requests whose body type we do not support (415) or whose Accept
  // leaves out every type we answer with (406).
  bool& validateContentEnabled() { return mValidateContent; }
  bool& validateAcceptEnabled() { return mValidateAccept; }

 private:
  std::set<MethodTypes> mMethods;
  std::set<Data> mMimeTypes;
  bool mValidateContent = true;
  bool mValidateAccept = false;
};

}  // namespace sip
