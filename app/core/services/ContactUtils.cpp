/*
 * Decides which network a contact belongs to and what it supports, mostly from the domain of its
 * chat id. The domain tests parse the id through CJabberID and compare prefixes without regard to
 * case. The other questions go through the ContactContext lookups to the contact's profile or
 * roster entry, and leave phone numbers to ContactNames. A missing id, profile or contact gets a
 * fixed answer, which differs from one question to the next.
 */
#include "app/core/services/ContactUtils.h"

#include "app/core/services/ContactNames.h"

namespace velto {

// Calling an empty std::function would throw, so a lookup that was not set answers nothing;
// contactOf does the same.
std::optional<QVariantMap> ContactContext::profileOf(const QString& chatId) const {
  return displayProfile ? displayProfile(chatId) : std::nullopt;
}

std::optional<ContactEntry> ContactContext::contactOf(const QString& chatId) const {
  return findContact ? findContact(chatId) : std::nullopt;
}

// The first match wins, so the configured own, proxy and phone-book domains take precedence over
// the fixed network names. For example, "msn.example.org" gives 6 unless one of the earlier
// prefixes fits it.
int ContactUtils::DetermineContactType(const std::optional<QString>& chatId, const ContactDomains& domains) {
  const CJabberID id = CJabberID::Make(chatId);
  if (!id.HasParts() || id.Error() == ChatIdError::tooLong || id.Error() == ChatIdError::badCharacter) return -1;
  const QString& domain = id.GetDomain();
  // Every text starts with the empty text, so without this test a domain left unset would claim
  // all contacts.
  const auto startsWith = [&domain](const QString& prefix) {
    return !prefix.isEmpty() && domain.startsWith(prefix, Qt::CaseInsensitive);
  };
  if (startsWith(domains.ownChatDomain)) return 0;
  if (startsWith(domains.liveJournalDomain)) return 0;
  if (startsWith(domains.proxyDomain)) return 3;
  if (startsWith(domains.phoneBookDomain)) return 4;
  if (startsWith(QStringLiteral("yahoo"))) return 7;
  if (startsWith(QStringLiteral("msn"))) return 6;
  if (startsWith(QStringLiteral("aim"))) return 8;
  if (startsWith(QStringLiteral("aol"))) return 8;
  if (startsWith(domains.googleMailDomain)) return 8;
  if (startsWith(domains.mySpaceGatewayLabel)) return 9;
  return 5;
}

// The gateway prefixes come from the deployment and are skipped when empty, as an empty prefix
// would match every domain.
bool ContactUtils::IsUnsupportedDomainForIM(const QString& domain, const ContactDomains& domains) {
  return (!domains.msnGatewayPrefix.isEmpty() && domain.startsWith(domains.msnGatewayPrefix, Qt::CaseInsensitive)) ||
         (!domains.yahooGatewayPrefix.isEmpty() &&
          domain.startsWith(domains.yahooGatewayPrefix, Qt::CaseInsensitive)) ||
         domain.startsWith(QLatin1String("sms."), Qt::CaseInsensitive);
}

// The dots on both sides matter: "a.chat.example.org" matches, "chat.example.org" does not.
bool ContactUtils::IsUnsupportedDomainForFileTransfer(const QString& domain) {
  return domain.contains(QLatin1String(".chat."), Qt::CaseInsensitive) ||
         domain.startsWith(QLatin1String("sms."), Qt::CaseInsensitive);
}

bool ContactUtils::SupportsIM(const std::optional<QString>& chatId, const ContactDomains& domains) {
  const CJabberID id = CJabberID::Make(chatId);
  return id.IsValid() && !IsUnsupportedDomainForIM(id.GetDomain(), domains);
}

// Includes the IM test, so an id that supports file transfer also supports IM.
bool ContactUtils::SupportsFileTransfer(const std::optional<QString>& chatId, const ContactDomains& domains) {
  const CJabberID id = CJabberID::Make(chatId);
  return id.IsValid() && !IsUnsupportedDomainForIM(id.GetDomain(), domains) &&
         !IsUnsupportedDomainForFileTransfer(id.GetDomain());
}

bool ContactUtils::SupportsVideo(const std::optional<QString>& chatId, const ContactDomains& domains) {
  const CJabberID id = CJabberID::Make(chatId);
  return id.IsValid() && id.IsVeltoDomain(domains);
}

// Not knowing counts as yes: just a known profile without SIP, home and mobile numbers rules
// calling out. Numbers of other types do not count.
bool ContactUtils::SupportsCalling(const std::optional<QString>& chatId, const ContactContext& context) {
  if (!chatId || chatId->isEmpty()) return true;
  const std::optional<QVariantMap> profile = context.profileOf(*chatId);
  if (!profile) return true;
  return !ContactNames::phoneNumbersForProfile(profile).isEmpty();
}

bool ContactUtils::SupportsOfflineMessages(const std::optional<QString>& chatId, const ContactContext& context) {
  if (!chatId) return false;
  const std::optional<ContactEntry> contact = context.contactOf(*chatId);
  // The type is the one stored in the contact entry; it is not worked out from the id here.
  if (!contact || !contact->contactType) return false;
  const int value = *contact->contactType;
  return value != -1 && value != 4 && value != 5;
}

// An absent and an empty mobile number both become nothing, so a result always holds text.
std::optional<QString> ContactUtils::GetProfileMobileNumber(const std::optional<QVariantMap>& profile) {
  const QString mobile = ContactNames::phoneNumbersForProfile(profile).mobile;
  if (mobile.isEmpty()) return std::nullopt;
  return mobile;
}

std::optional<QString> ContactUtils::GetMobileNumberByJabberID(const std::optional<QString>& chatId,
                                                               const ContactContext& context) {
  if (!chatId) return std::nullopt;
  // An id without a profile needs no test of its own: phoneNumbersForProfile returns empty numbers
  // for it.
  return GetProfileMobileNumber(context.profileOf(*chatId));
}

bool ContactUtils::IsSystemEntry(const std::optional<QVariantMap>& profile) {
  // A missing "system_entry" reads as false.
  return profile && profile->value(QStringLiteral("system_entry")).toBool();
}

std::optional<QString> ContactUtils::GetContactDisplayName(const std::optional<QString>& chatId,
                                                           const ContactContext& context) {
  const CJabberID id = CJabberID::Make(chatId);
  // chatId is dereferenced below, so this relies on CJabberID::Make giving an invalid id when
  // there is no text.
  if (!id.IsValid()) return std::nullopt;
  const std::optional<QVariantMap> profile = context.profileOf(*chatId);
  if (!profile) return std::nullopt;
  // Unlike ContactNames::displayNameForProfile, this takes full_name as it stands, even a single
  // blank, and does not look at first_name or last_name.
  const QString fullName = profile->value(QStringLiteral("full_name")).toString();
  if (!fullName.isEmpty()) return fullName;
  return id.GetName();
}

// An id that is present but empty is returned as empty text, not as nothing.
std::optional<QString> ContactUtils::GetJabberID(const std::optional<QVariantMap>& contact) {
  if (!contact) return std::nullopt;
  const QVariant id = contact->value(QStringLiteral("jabber_id"));
  if (!id.isValid() || id.isNull()) return std::nullopt;
  return id.toString();
}

}  // namespace velto
