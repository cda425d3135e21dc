#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

#include "app/core/services/ContactUtils.h"
#include "app/core/session/ContactEntry.h"

namespace velto {

// The parts of a user id.
struct ParsedUserId {
  QString user;
  QString domain;
  QString resource;
};

// A profile's first number of each kind ("telephoneList" type 8 SIP,
// 2 mobile, 0 or none home); empty: none of that kind.
struct ProfilePhoneNumbers {
  QString sip;
  QString mobile;
  QString home;
  bool isEmpty() const { return sip.isEmpty() && mobile.isEmpty() && home.isEmpty(); }
  bool operator==(const ProfilePhoneNumbers&) const = default;
};

// The parts of a profile's chosen address; empty: not given.
struct ProfileAddress {
  QString city;
  QString state;
  QString country;
  bool isEmpty() const { return city.isEmpty() && state.isEmpty() && country.isEmpty(); }
  bool operator==(const ProfileAddress&) const = default;
};

// The session's rules on ids, names and profile fields (the class operations
// of LoginSession): profiles are dictionaries with "full_name", "first_name",
// "last_name", "jabber_id", "sip_uri", "telephoneList" ({"type", "number"}:
// 8 SIP, 2 mobile, 0 or none home), "addressList" and "emailList". Pure; any
// thread.
class ContactNames {
 public:
  // The parts, lower-cased where CJabberID lower-cases them; all empty without
  // "@". Nothing for none and for a text refused as a chat id (over-long, or
  // holding a character a chat id cannot hold).
  static std::optional<ParsedUserId> parseUserId(const std::optional<QString>& text);
  static QString userIdForUser(const QString& user, const QString& domain);

  // A usable name is present, not empty and not a single blank.
  static std::optional<QString> displayNameForProfile(const std::optional<QVariantMap>& profile);
  static std::optional<QString> fullNameForProfile(const std::optional<QVariantMap>& profile);
  static std::optional<QString> sipUriForProfile(const std::optional<QVariantMap>& profile);
  // The first number of each kind, when not empty.
  static ProfilePhoneNumbers phoneNumbersForProfile(const std::optional<QVariantMap>& profile);
  // The last preferred address, else the first.
  static ProfileAddress addressForProfile(const std::optional<QVariantMap>& profile);
  static std::optional<QString> emailAddressForProfile(const std::optional<QVariantMap>& profile);

  // A null contact has no name and no dial string.
  static std::optional<QString> displayNameForContact(const ContactEntry* contact, const ContactContext& context);
  static std::optional<QString> fullNameForContact(const ContactEntry* contact, const ContactContext& context);
  // The number or name to call the contact by (offline: its SIP, home or
  // mobile number first; online: its own user name first).
  static std::optional<QString> dialStringForContact(const ContactEntry* contact, const ContactContext& context);
};

}  // namespace velto
