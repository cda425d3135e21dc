#pragma once

// The contact and profile model: plain values that own what they hold and copy
// deeply. Built by the XMPP client from roster items and vCards, read by the
// facade. Not shared between threads; each value belongs to its maker.

#include <cstdint>
#include <ostream>
#include <string>

#include "engine/service/KorvaneXML.h"

namespace korvane {

// Presence subscription state of a contact; 1 for a contact made from ids alone.
enum KV_SubscriptionState : int32_t {};

// Common base of the plain (status-less) lists.
class ValueListRoot {
 public:
  virtual ~ValueListRoot() = default;
};

template <typename T>
using ValueList = ListOf<T, ValueListRoot>;

class KorvaneXML::Contact {
 public:
  using GroupList = ValueList<std::string>;

  // Visibility codes of a profile and of each of its entries.
  enum Visibility : int32_t { kPrivate = 0, kPublic = 1, kConfidential = 2 };

  class Profile {
   public:
    struct Name {
      std::string nick_name;
      std::string full_name;
      std::string middle_name;
      std::string first_name;
      std::string last_name;
      int32_t visibility = kPublic;
    };
    struct Timezone {
      std::string zone;
    };
    struct Gender {
      enum : int32_t { kNotGiven = 0, kMale = 1, kFemale = 2 };
      int32_t code = kNotGiven;
    };
    struct Avatar {
      std::string type;   // MIME type
      std::string data;   // Base64
      std::string hash;   // SHA-1 of the decoded picture, 40 lower-case hex digits
      int32_t visibility = kPublic;
    };
    struct Address {
      enum : int32_t { kHome = 0, kWork = 1 };
      std::string street;
      std::string extAddress;
      std::string locality;
      std::string region;
      std::string postalCode;
      std::string country;
      int32_t type = kHome;
      int32_t visibility = kPublic;
      bool preferred = false;
    };
    struct Telephone {
      enum : int32_t { kHome, kWork, kCell, kMain, kHomeFax, kWorkFax, kPager, kMessageService, kSipAddress };
      bool preferred = false;
      int32_t type = kHome;
      std::string number;
      int32_t visibility = kPublic;
    };
    struct Email {
      bool preferred = false;
      int32_t type = 0;
      std::string address;
      int32_t visibility = kPublic;
    };
    using AddressList = ValueList<Address>;
    using TelephoneList = ValueList<Telephone>;
    using EmailList = ValueList<Email>;

    Profile() = default;
    Profile(const Profile&) = default;
    Profile& operator=(const Profile&) = default;
    virtual ~Profile() = default;
    void print_err() const;

    Name name;
    Timezone timezone;
    Avatar avatar;
    AddressList addresses;
    TelephoneList telephones;
    EmailList emails;
    std::string birthday;
    std::string jabber_id;
    std::string description;
    std::string url;
    std::string language;
    Gender gender;
    int32_t visibility = kPublic;
    bool searchable = false;
    bool system_entry = false;
    int32_t contact_type = 0;
  };

  // A profile and the contact's second ("shadow") card; neither owned, either may be absent.
  class ProfilePair {
   public:
    ProfilePair(Profile* profile, Profile* shadowProfile) : mProfile(profile), mShadowProfile(shadowProfile) {}
    bool profileAvailable() const { return mProfile != nullptr; }
    bool shadowProfileAvailable() const { return mShadowProfile != nullptr; }
    Profile* getProfile() const { return mProfile; }
    Profile* getShadowProfile() const { return mShadowProfile; }

   private:
    Profile* mProfile;
    Profile* mShadowProfile;
  };

  // Receives a downloaded profile on the XMPP client's thread; the pair's
  // profiles live only for the call, so a receiver copies what it keeps.
  // It must not call back into the XMPP client from here.
  class KorvaneProfilePairReceiver {
   public:
    virtual void profileReceived(bool failed, const std::string& error, const ProfilePair& pair) = 0;
    virtual ~KorvaneProfilePairReceiver() = default;
  };

  Contact(KorvaneXML* client, const std::string& id, const std::string& sipUri, const std::string& jabberId);
  Contact(KorvaneXML* client, const std::string& id, const std::string& sipUri, const std::string& jabberId,
          KV_SubscriptionState state, const std::string& nickName, const GroupList& groups);

  const std::string& getId() const { return mId; }
  const std::string& getSipUri() const { return mSipUri; }
  const std::string& getJabberId() const { return mJabberId; }
  const std::string& getNickName() const { return mNickName; }
  const GroupList& getGroups() const { return mGroups; }
  KV_SubscriptionState getSubscriptionState() const { return mState; }
  bool isSipProtocolSupported() const { return !mSipUri.empty(); }
  bool isJabberProtocolSupported() const { return !mJabberId.empty(); }

  // Whether the application lists the contact; set directly by its builder.
  bool displayInRoster = true;

 private:
  std::string mId;
  std::string mSipUri;
  std::string mJabberId;
  GroupList mGroups;
  std::string mNickName;
  KV_SubscriptionState mState = KV_SubscriptionState(1);
  [[maybe_unused]] KorvaneXML* mClient = nullptr;  // not owned, never read
};

class KorvaneXML::ContactList : public ValueList<KorvaneXML::Contact> {
 public:
  void print_err() const;
};

std::ostream& operator<<(std::ostream& out, const KorvaneXML::Contact& c);
std::ostream& operator<<(std::ostream& out, const KorvaneXML::Contact* c);

}  // namespace korvane
