#pragma once

#include <QImage>
#include <QString>
#include <QVariantMap>

#include <optional>

#include "app/core/services/ContactUtils.h"

namespace velto {

class LoginSession;
class ProfileCache;
struct ContactEntry;

// What the windows ask about the people they show: a person's profile, name,
// picture and numbers, whether the person is a contact, and what the contact
// rules allow with the person. Windows take one reference instead of a
// callback per question. Only the facts are virtual, so a fake gives facts
// and the rules stay the real ones. Main thread.
class ContactDirectory {
 public:
  virtual ~ContactDirectory() = default;

  // The profile shown for an id: the user's own for the own id, else the
  // cached one (asking for an unknown id starts its download); nothing while
  // unknown.
  virtual std::optional<QVariantMap> displayProfile(const QString& id) const = 0;
  // Another person's profile as downloaded, and the user's own notes on the
  // person merged over it (the shadow profile); nothing while unknown (as
  // above, asking starts the download).
  virtual std::optional<QVariantMap> downloadedProfile(const QString& id) const = 0;
  virtual std::optional<QVariantMap> shadowProfile(const QString& id) const = 0;
  // The contact list's entry of an id; null when the id is no contact. Valid
  // until the list changes.
  virtual const ContactEntry* findContact(const QString& id) const = 0;
  // Every entry of the contact list, in the list's order.
  virtual QList<ContactEntry> contactList() const = 0;
  virtual ContactDomains domains() const = 0;
  // The chat service's domain of this login.
  virtual QString chatDomain() const = 0;
  // Whether another person known here (a contact, or anyone whose profile is
  // at hand) shows a name that looks like `name` (LookalikeNames' key).
  virtual bool nameLooksLikeAnother(const QString& id, QStringView name) const = 0;

  bool isContact(const QString& id) const { return findContact(id) != nullptr; }
  // The profile's name; empty when it has none.
  QString displayName(const QString& id) const;
  // The profile's picture; null when it has none.
  QImage avatarImage(const QString& id) const;
  // "sip", "home" or "mobile" of the profile; empty when absent.
  QString phoneNumber(const QString& id, const QString& kind) const;
  // An id on the phone book's domain: an entry with numbers and no chat.
  bool isNonJabberId(const QString& id) const;
  bool supportsIM(const QString& id) const;
  bool supportsFileTransfer(const QString& id) const;
  bool supportsVideo(const QString& id) const;
  bool supportsCalling(const QString& id) const;
  // A profile that stands for the service itself, never listed as a person.
  bool isSystemEntry(const QString& id) const;
  // The lookups the contact rules take, over this directory.
  ContactContext context() const;

 protected:
  ContactDirectory() = default;
  ContactDirectory(const ContactDirectory&) = default;
  ContactDirectory& operator=(const ContactDirectory&) = default;
};

// The directory of one login: the session's contact list and own profile,
// and the profile cache. Both must outlive it.
class SessionContactDirectory final : public ContactDirectory {
 public:
  SessionContactDirectory(LoginSession& session, ProfileCache& profiles) : mSession(session), mProfiles(profiles) {}

  std::optional<QVariantMap> displayProfile(const QString& id) const override;
  std::optional<QVariantMap> downloadedProfile(const QString& id) const override;
  std::optional<QVariantMap> shadowProfile(const QString& id) const override;
  const ContactEntry* findContact(const QString& id) const override;
  QList<ContactEntry> contactList() const override;
  ContactDomains domains() const override;
  QString chatDomain() const override;
  bool nameLooksLikeAnother(const QString& id, QStringView name) const override;

 private:
  LoginSession& mSession;
  ProfileCache& mProfiles;
};

}  // namespace velto
