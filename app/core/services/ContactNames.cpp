/*
 * Turns chat ids, profile dictionaries and roster entries into what the interface shows or dials:
 * names, phone numbers, addresses and dial strings. The profile functions work on the dictionary
 * alone. The contact functions first fetch the profile through the ContactContext, then apply the
 * same profile rules and fall back to the roster nickname or the chat id. No state is kept between
 * calls, so the answers depend on the arguments and on what the context's lookups return.
 */
#include "app/core/services/ContactNames.h"

#include <QVariantList>

#include "app/core/services/CLogger.h"
#include "app/core/session/ContactPresence.h"

namespace velto {

namespace {

// The text is not trimmed: one blank counts as no name, but two blanks pass as a name.
std::optional<QString> usable(const QVariant& value) {
  if (!value.isValid() || value.isNull()) return std::nullopt;
  const QString text = value.toString();
  if (text.isEmpty() || text == QLatin1String(" ")) return std::nullopt;
  return text;
}

// Needs both halves, so that a lone first or last name is not given a stray blank;
// fullNameForProfile tries the single names afterwards.
std::optional<QString> joinedNames(const QVariantMap& profile) {
  const QString first = profile.value(QStringLiteral("first_name")).toString();
  const QString last = profile.value(QStringLiteral("last_name")).toString();
  if (first.isEmpty() || last.isEmpty()) return std::nullopt;
  return first + QLatin1Char(' ') + last;
}

// An id without "@" parses to empty parts, and usable() turns that empty user into nothing, so the
// caller goes on to its next source.
std::optional<QString> userPartOf(const QVariant& id) {
  if (!id.isValid() || id.isNull()) return std::nullopt;
  const std::optional<ParsedUserId> parts = ContactNames::parseUserId(id.toString());
  return parts ? usable(parts->user) : std::nullopt;
}

bool present(const QVariant& value) { return value.isValid() && !value.isNull(); }

// The entry of a list chosen as the design chooses addresses and e-mail
// addresses: the last one marked preferred, else the first.
std::optional<QVariantMap> preferredEntry(const QVariantList& list) {
  // Each preferred entry replaces the one before: for A, B (preferred), C (preferred) the result
  // is C, and with none preferred it is A. An empty list gives nothing.
  std::optional<QVariantMap> chosen;
  for (const QVariant& entry : list) {
    const QVariantMap map = entry.toMap();
    if (map.value(QStringLiteral("preferred")).toBool()) chosen = map;
  }
  if (!chosen && !list.isEmpty()) chosen = list.first().toMap();
  return chosen;
}

}  // namespace

// Just these two errors refuse an id; one that has parts and some other error still yields them.
std::optional<ParsedUserId> ContactNames::parseUserId(const std::optional<QString>& text) {
  const CJabberID id = CJabberID::Make(text);
  if (!id.HasParts() || id.Error() == ChatIdError::tooLong || id.Error() == ChatIdError::badCharacter) {
    return std::nullopt;
  }
  return ParsedUserId{id.GetName(), id.GetDomain(), id.GetResource()};
}

QString ContactNames::userIdForUser(const QString& user, const QString& domain) {
  return user + QLatin1Char('@') + domain;
}

// The two ids are a last resort, the chat id before the SIP address. If neither gives a usable
// user part, the result is nothing.
std::optional<QString> ContactNames::displayNameForProfile(const std::optional<QVariantMap>& profile) {
  if (!profile) return std::nullopt;
  if (auto name = fullNameForProfile(profile)) return name;
  if (auto name = userPartOf(profile->value(QStringLiteral("jabber_id")))) return name;
  return userPartOf(profile->value(QStringLiteral("sip_uri")));
}

// Goes from the most complete name to the least. With first_name "Ann" and no last_name,
// joinedNames gives nothing and the result is "Ann".
std::optional<QString> ContactNames::fullNameForProfile(const std::optional<QVariantMap>& profile) {
  if (!profile) return std::nullopt;
  if (auto name = usable(profile->value(QStringLiteral("full_name")))) return name;
  if (auto name = joinedNames(*profile)) return name;
  if (auto name = usable(profile->value(QStringLiteral("first_name")))) return name;
  return usable(profile->value(QStringLiteral("last_name")));
}

ProfilePhoneNumbers ContactNames::phoneNumbersForProfile(const std::optional<QVariantMap>& profile) {
  ProfilePhoneNumbers numbers;
  if (!profile) return numbers;
  // Flags, not empty fields, record that a kind is taken, so an empty first number still claims
  // its kind. Mobile entries "" and then "555" leave mobile empty.
  bool seenSip = false, seenMobile = false, seenHome = false;
  for (const QVariant& entry : profile->value(QStringLiteral("telephoneList")).toList()) {
    const QVariantMap phone = entry.toMap();
    const QVariant number = phone.value(QStringLiteral("number"));
    // An entry without a number is passed over before its type is read, so it does not claim the
    // kind.
    if (!present(number)) continue;
    const QVariant type = phone.value(QStringLiteral("type"));
    // A type text that is no number also converts to 0 and so counts as home.
    const int kind = present(type) ? type.toInt() : 0;
    bool* seen = nullptr;
    QString* field = nullptr;
    if (kind == 8) seen = &seenSip, field = &numbers.sip;
    else if (kind == 2) seen = &seenMobile, field = &numbers.mobile;
    else if (kind == 0) seen = &seenHome, field = &numbers.home;
    // For other types seen stays null and the entry is dropped.
    if (!seen || *seen) continue;
    *seen = true;
    *field = number.toString();
  }
  return numbers;
}

std::optional<QString> ContactNames::sipUriForProfile(const std::optional<QVariantMap>& profile) {
  const QString sip = phoneNumbersForProfile(profile).sip;
  if (sip.isEmpty()) return std::nullopt;
  return sip;
}

ProfileAddress ContactNames::addressForProfile(const std::optional<QVariantMap>& profile) {
  if (!profile) return {};
  const std::optional<QVariantMap> chosen = preferredEntry(profile->value(QStringLiteral("addressList")).toList());
  if (!chosen) return {};
  return ProfileAddress{.city = chosen->value(QStringLiteral("locality")).toString(),
                        .state = chosen->value(QStringLiteral("region")).toString(),
                        .country = chosen->value(QStringLiteral("country")).toString()};
}

// Looks at the chosen entry alone: if the preferred one lacks a userid, no other entry is tried.
// An empty userid that is present comes back as empty text, not as nothing.
std::optional<QString> ContactNames::emailAddressForProfile(const std::optional<QVariantMap>& profile) {
  if (!profile) return std::nullopt;
  const std::optional<QVariantMap> chosen = preferredEntry(profile->value(QStringLiteral("emailList")).toList());
  if (!chosen || !present(chosen->value(QStringLiteral("userid")))) return std::nullopt;
  return chosen->value(QStringLiteral("userid")).toString();
}

// Tries the profile's own name, then the roster nickname, then the user part of an id. A null
// contact is logged, which the other contact functions do not do.
std::optional<QString> ContactNames::displayNameForContact(const ContactEntry* contact, const ContactContext& context) {
  if (!contact) {
    CLogger::Log(QStringLiteral("***DisplayNameForContact: NULL contact passed in,returning NULL!!****"));
    return std::nullopt;
  }
  const QString& chatId = contact->jabberId;
  const QString& nickName = contact->nickName;
  const std::optional<QVariantMap> profile = context.profileOf(chatId);
  // A profile's own name first; one without a name would only give the id's
  // user part, and the roster's nickname says more.
  if (profile) {
    if (std::optional<QString> name = fullNameForProfile(profile)) return name;
    // This ends the search even when it finds nothing, so a profile without a usable name or id
    // gives no name, and the contact's own chat id is not tried.
    if (nickName.isEmpty()) return displayNameForProfile(profile);
  }
  if (!nickName.isEmpty()) return nickName;
  const std::optional<ParsedUserId> parts = parseUserId(chatId);
  // A refused chat id gives an empty name here, not nothing; callers have to test for both.
  return parts ? parts->user : QString();
}

std::optional<QString> ContactNames::fullNameForContact(const ContactEntry* contact, const ContactContext& context) {
  if (!contact) return std::nullopt;
  const std::optional<QVariantMap> profile = context.profileOf(contact->jabberId);
  return profile ? fullNameForProfile(profile) : std::nullopt;
}

// Picks in order of preference, and the order depends on presence and on whether the contact
// belongs to the session's chat domain. For an offline contact "ann" of that domain with SIP and
// home numbers the result is the home number; once online it is "ann".
std::optional<QString> ContactNames::dialStringForContact(const ContactEntry* contact, const ContactContext& context) {
  if (!contact) return std::nullopt;
  const QString& chatId = contact->jabberId;
  const std::optional<ParsedUserId> parts = parseUserId(chatId);
  const ProfilePhoneNumbers numbers = phoneNumbersForProfile(context.profileOf(chatId));
  const QString& sip = numbers.sip;
  const QString& home = numbers.home;
  const QString& mobile = numbers.mobile;
  // An empty std::function throws when called, so it is tested first; without the test every id
  // counts as a chat id.
  const bool nonChatId = context.isNonJabberId && context.isNonJabberId(chatId);

  // Filled just for contacts of the session's own domain; an empty ownUser below therefore means
  // an outside contact or an id that could not be used.
  QString ownUser;
  if (!nonChatId && parts && !context.sessionChatDomain.isEmpty() &&
      parts->domain.compare(context.sessionChatDomain, Qt::CaseInsensitive) == 0) {
    ownUser = parts->user;
  }

  // A contact whose state is not known is treated as offline.
  const bool offline = !contact->state || *contact->state == ContactPresence::Offline;
  if (offline) {
    // A contact of the own domain skips its SIP number here, and without a home or mobile number
    // is dialled by user name below.
    if (ownUser.isEmpty() && !sip.isEmpty()) return sip;
    if (!home.isEmpty()) return home;
    if (!mobile.isEmpty()) return mobile;
  }
  if (!ownUser.isEmpty()) return ownUser;
  // A SIP number gets this far just for online contacts outside the own domain; offline ones have
  // already returned.
  if (!sip.isEmpty()) return sip;
  // An id that is no chat id cannot be dialled as one, so with no number left there is nothing to
  // call.
  if (nonChatId) return std::nullopt;
  return chatId;
}

}  // namespace velto
