#pragma once

#include <QString>
#include <QVariantMap>

#include <map>
#include <optional>

#include "app/core/session/ContactDirectory.h"
#include "app/core/services/PeerText.h"
#include "app/core/session/ContactEntry.h"

namespace velto {

// People the window tests set by hand: profiles and contacts by id (case as
// given), the domains and the chat domain. The rules are the directory's own.
struct FakeContactDirectory : ContactDirectory {
  std::map<QString, QVariantMap> profiles;
  std::map<QString, QVariantMap> downloaded;  // the profiles as downloaded
  std::map<QString, QVariantMap> shadows;     // the user's notes merged over them
  std::map<QString, ContactEntry> contacts;
  ContactDomains contactDomains;
  QString domain;

  // Adds a contact with a profile holding its name.
  void addContact(const QString& id, const QString& fullName = {}) {
    ContactEntry e;
    e.jabberId = id;
    contacts[id] = e;
    if (!fullName.isEmpty()) profiles[id] = QVariantMap{{"jabber_id", id}, {"full_name", fullName}};
  }

  std::optional<QVariantMap> displayProfile(const QString& id) const override {
    const auto found = profiles.find(id);
    if (found == profiles.end()) return std::nullopt;
    return found->second;
  }
  std::optional<QVariantMap> downloadedProfile(const QString& id) const override { return lookUp(downloaded, id); }
  std::optional<QVariantMap> shadowProfile(const QString& id) const override { return lookUp(shadows, id); }
  const ContactEntry* findContact(const QString& id) const override {
    const auto found = contacts.find(id);
    return found == contacts.end() ? nullptr : &found->second;
  }
  QList<ContactEntry> contactList() const override {
    QList<ContactEntry> list;
    for (const auto& [id, entry] : contacts) list.append(entry);
    return list;
  }
  ContactDomains domains() const override { return contactDomains; }
  QString chatDomain() const override { return domain; }
  static std::optional<QVariantMap> lookUp(const std::map<QString, QVariantMap>& map, const QString& id) {
    const auto found = map.find(id);
    if (found == map.end()) return std::nullopt;
    return found->second;
  }
  // Among the profiles set.
  bool nameLooksLikeAnother(const QString& id, QStringView name) const override {
    LookalikeNames names;
    for (const auto& [other, profile] : profiles) names.add(other, displayName(other));
    return names.ambiguous(id, name);
  }
};

}  // namespace velto
