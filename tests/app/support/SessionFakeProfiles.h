#pragma once

#include <QString>
#include <QVariantMap>

#include <map>
#include <optional>

#include "app/core/session/ContactDirectory.h"
#include "app/core/session/ContactListModel.h"
#include "app/core/services/PeerText.h"
#include "app/core/session/LoginSession.h"

namespace velto {

// A directory for window tests whose contacts are in a real session: the
// contacts, domains and chat domain are the session's, the profiles the
// test's own (by id, case as given; none for an id not set, the user's own
// included). The rules are the directory's own. The session must outlive it.
struct SessionFakeProfiles : ContactDirectory {
  explicit SessionFakeProfiles(const LoginSession& session) : session(session) {}

  const LoginSession& session;
  std::map<QString, QVariantMap> profiles;

  std::optional<QVariantMap> displayProfile(const QString& id) const override {
    const auto found = profiles.find(id);
    if (found == profiles.end()) return std::nullopt;
    return found->second;
  }
  // The test's profiles stand for the downloaded ones; no notes.
  std::optional<QVariantMap> downloadedProfile(const QString& id) const override { return displayProfile(id); }
  std::optional<QVariantMap> shadowProfile(const QString&) const override { return std::nullopt; }
  const ContactEntry* findContact(const QString& id) const override { return session.findContactByJabberId(id); }
  QList<ContactEntry> contactList() const override { return session.contactModel().contacts(); }
  ContactDomains domains() const override { return session.contactDomains(); }
  QString chatDomain() const override { return session.xmppDomain().value_or(QString()); }
  // Among the profiles set.
  bool nameLooksLikeAnother(const QString& id, QStringView name) const override {
    LookalikeNames names;
    for (const auto& [other, profile] : profiles) names.add(other, displayName(other));
    return names.ambiguous(id, name);
  }
};

}  // namespace velto
