#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace velto::editcontact {

// What the edit-contact window shows and the user may change.
struct Fields {
  QString firstName, lastName, sip, home, mobile, city, state, country, description;
  QByteArray picture;  // PNG (or the profile's bytes)
  QString pictureType;
  bool operator==(const Fields&) const = default;
};

// The fields of a profile (missing values empty).
Fields fieldsFrom(const std::optional<QVariantMap>& profile);
// The update sent for the contact `jabberId`: what differs from its own
// downloaded profile (none: everything that is set). A number cleared in
// the window while the profile has one is sent as an entry of its kind with
// an empty number: the notes then say "no such number" and the merged
// profile shows none. The SIP text loses "sip://" or "sip:" when it holds
// "@". Always carries "jabber_id". Pure.
QVariantMap buildUpdate(const QString& jabberId, const Fields& edited, const std::optional<QVariantMap>& profile);

}  // namespace velto::editcontact
