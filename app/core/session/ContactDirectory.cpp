/*
 * Answers questions about people in two layers. The base class derives names, pictures, numbers
 * and permissions from a few virtual facts, and SessionContactDirectory supplies those facts from
 * the login session and the profile cache. Most derived answers start at displayProfile or
 * domains, so a change there reaches nearly all of them. The contact rules get the same facts
 * through context, which wraps the directory's lookups as callbacks.
 */
#include "app/core/session/ContactDirectory.h"

#include "app/core/chat/ChatObject.h"
#include "app/core/session/ContactEntry.h"
#include "app/core/session/ContactListModel.h"
#include "app/core/services/ContactNames.h"
#include "app/core/session/LoginSession.h"
#include "app/core/session/ProfileCache.h"
#include "app/core/rules/ProfileObject.h"

namespace velto {

QString ContactDirectory::displayName(const QString& id) const {
  return ContactNames::displayNameForProfile(displayProfile(id)).value_or(QString());
}

// Unlike displayName, which hands a missing profile on to ContactNames, this has to test for one
// first, because fromProfile takes the map itself.
QImage ContactDirectory::avatarImage(const QString& id) const {
  const std::optional<QVariantMap> profile = displayProfile(id);
  return profile ? ProfileObject::fromProfile(*profile).avatarImage : QImage();
}

// The kind is matched exactly and in lower case; any other word, such as "Home" or "work", gives
// an empty text.
QString ContactDirectory::phoneNumber(const QString& id, const QString& kind) const {
  const ProfilePhoneNumbers numbers = ContactNames::phoneNumbersForProfile(displayProfile(id));
  if (kind == QLatin1String("sip")) return numbers.sip;
  if (kind == QLatin1String("mobile")) return numbers.mobile;
  if (kind == QLatin1String("home")) return numbers.home;
  return {};
}

bool ContactDirectory::isNonJabberId(const QString& id) const {
  // section from field 1 takes everything after the first '@', so "x@y" is judged by "y". A
  // resource would stay attached: "x@y/z" gives "y/z" and does not match.
  return id.section(QLatin1Char('@'), 1).compare(domains().phoneBookDomain, Qt::CaseInsensitive) == 0;
}

bool ContactDirectory::supportsIM(const QString& id) const { return ContactUtils::SupportsIM(id, domains()); }

bool ContactDirectory::supportsFileTransfer(const QString& id) const {
  return ContactUtils::SupportsFileTransfer(id, domains());
}

bool ContactDirectory::supportsVideo(const QString& id) const { return ContactUtils::SupportsVideo(id, domains()); }

// The calling rule takes the whole context with its lookups, where the three rules above need only
// the domains.
bool ContactDirectory::supportsCalling(const QString& id) const { return ContactUtils::SupportsCalling(id, context()); }

bool ContactDirectory::isSystemEntry(const QString& id) const { return ContactUtils::IsSystemEntry(displayProfile(id)); }

// The domains are copied at this moment, while the callbacks ask the directory anew each time.
// They capture a bare pointer to it, so a context must not be kept longer than the directory
// lives.
ContactContext ContactDirectory::context() const {
  ContactContext context;
  context.domains = domains();
  context.sessionChatDomain = chatDomain();
  const ContactDirectory* self = this;
  context.displayProfile = [self](const QString& id) { return self->displayProfile(id); };
  context.findContact = [self](const QString& id) -> std::optional<ContactEntry> {
    const ContactEntry* entry = self->findContact(id);
    if (!entry) return std::nullopt;
    // Hands out a copy, because the pointer from findContact is valid only until the list changes.
    return *entry;
  };
  context.isNonJabberId = [self](const QString& id) { return self->isNonJabberId(id); };
  return context;
}

std::optional<QVariantMap> SessionContactDirectory::displayProfile(const QString& id) const {
  // Must come before the own-id test: a session without an id puts an empty text into that
  // comparison, and an empty id should not be taken for the user.
  if (id.isEmpty()) return std::nullopt;
  // The user's own entry shows the user's own picture and name.
  if (ChatObject::sameId(id, mSession.jabberId().value_or(QString()))) return mSession.profile();
  return mProfiles.displayProfileForUserId(id);
}

// Has no case for the user's own id, unlike displayProfile: every id goes to the cache.
std::optional<QVariantMap> SessionContactDirectory::downloadedProfile(const QString& id) const {
  return mProfiles.profileForUserId(id);
}

std::optional<QVariantMap> SessionContactDirectory::shadowProfile(const QString& id) const {
  return mProfiles.shadowProfileForUserId(id);
}

const ContactEntry* SessionContactDirectory::findContact(const QString& id) const {
  return mSession.findContactByJabberId(id);
}

QList<ContactEntry> SessionContactDirectory::contactList() const { return mSession.contactModel().contacts(); }

ContactDomains SessionContactDirectory::domains() const { return mSession.contactDomains(); }

QString SessionContactDirectory::chatDomain() const { return mSession.xmppDomain().value_or(QString()); }

bool SessionContactDirectory::nameLooksLikeAnother(const QString& id, QStringView name) const {
  return mProfiles.nameLooksLikeAnother(id, name);
}

}  // namespace velto
