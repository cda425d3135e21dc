#pragma once

#include <QCborMap>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

#include "app/core/session/ContactPresence.h"

namespace velto {

// One contact of the roster with what the session adds to it: its display
// name ("nameSort"), contact type and presence. A plain value; the contact
// list model owns the live ones. Keys on disk are the roster's and the
// session's dictionary keys, so a stored list reads like the roster.
struct ContactEntry {
  // From the roster.
  QString jabberId;           // "jabber_id", the key of the contact list
  QString sipUri;             // "sip_uri"
  QString subscriptionState;  // "subscription_state"
  bool displayInRoster = true;
  QString nickName;           // "nick_name"
  QStringList groups;         // only the first one is used for display

  // Added by the session.
  QString nameSort;                // the display name
  std::optional<int> contactType;  // a ContactType; absent until added to the list
  // Presence and its sort key; absent until synchronised.
  std::optional<ContactPresence> state;
  std::optional<ContactPresence> statusSort;
  QString statusNote;
  QDateTime statusOnlineTime;
  QDateTime statusOfflineTime;
  QDateTime statusIdleTime;
  bool sipVoiceSupport = false;
  QString clientVersion;
  QString avatarSha1Hash;

  // The first group name when it is non-empty, else an empty text (the
  // default group).
  QString firstGroup() const;

  QCborMap toCbor() const;
  // Nothing when the value is not a map or has no text "jabber_id".
  static std::optional<ContactEntry> fromCbor(const QCborValue& value);
  // A roster entry as the engine bridge hands it over.
  static ContactEntry fromRoster(const QVariantMap& roster);

  bool operator==(const ContactEntry&) const = default;
};

}  // namespace velto
