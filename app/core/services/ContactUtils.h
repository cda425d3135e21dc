#pragma once

#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

#include "app/core/services/CJabberID.h"
#include "app/core/session/ContactEntry.h"

namespace velto {

// What the contact rules look up outside themselves: the deployment's domains,
// the profile cache's display profile of an id, the session's contact entry of
// an id and chat domain, and the facade's non-chat-id test. Lookups left empty
// answer nothing.
struct ContactContext {
  ContactDomains domains;
  std::function<std::optional<QVariantMap>(const QString& chatId)> displayProfile;
  std::function<std::optional<ContactEntry>(const QString& chatId)> findContact;
  QString sessionChatDomain;
  std::function<bool(const QString& chatId)> isNonJabberId;

  std::optional<QVariantMap> profileOf(const QString& chatId) const;
  std::optional<ContactEntry> contactOf(const QString& chatId) const;
};

// Which network a contact is on and what it can do, decided from its chat id
// and profile. Class operations without state; any thread (the lookups they
// are given decide their own).
class ContactUtils {
 public:
  // ContactType: -1 no domain, 0 own chat users (and LiveJournal), 3 SIP proxy
  // users, 4 phone-book entries, 5 other, 6 MSN, 7 Yahoo, 8 AIM and Google,
  // 9 MySpace; by prefix tests on the domain that ignore case.
  static int DetermineContactType(const std::optional<QString>& chatId, const ContactDomains& domains);

  static bool IsUnsupportedDomainForIM(const QString& domain, const ContactDomains& domains);
  static bool IsUnsupportedDomainForFileTransfer(const QString& domain);
  static bool SupportsIM(const std::optional<QString>& chatId, const ContactDomains& domains);
  static bool SupportsFileTransfer(const std::optional<QString>& chatId, const ContactDomains& domains);
  static bool SupportsVideo(const std::optional<QString>& chatId, const ContactDomains& domains);
  // True without an id or a profile; else when the profile has a SIP, home or
  // mobile number.
  static bool SupportsCalling(const std::optional<QString>& chatId, const ContactContext& context);
  // True when the session has a contact for the id whose type is known and
  // none of -1, 4 and 5.
  static bool SupportsOfflineMessages(const std::optional<QString>& chatId, const ContactContext& context);

  static std::optional<QString> GetProfileMobileNumber(const std::optional<QVariantMap>& profile);
  static std::optional<QString> GetMobileNumberByJabberID(const std::optional<QString>& chatId,
                                                          const ContactContext& context);
  static bool IsSystemEntry(const std::optional<QVariantMap>& profile);
  // Nothing for an invalid id or one without a display profile; else the
  // profile's full name, else the user part of the id.
  static std::optional<QString> GetContactDisplayName(const std::optional<QString>& chatId,
                                                      const ContactContext& context);
  static std::optional<QString> GetJabberID(const std::optional<QVariantMap>& contact);
};

}  // namespace velto
