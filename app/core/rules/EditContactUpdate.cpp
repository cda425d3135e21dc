/*
 * Compares the edited contact fields with those read from the stored profile and builds a map of
 * the differences. Both sides go through the same Fields form, so a value missing from the profile
 * equals an empty field and is not sent. Names and address parts travel as whole groups, phone
 * numbers as one list holding just the changed lines.
 */
#include "app/core/rules/EditContactUpdate.h"

#include <QCryptographicHash>
#include <QVariantList>

#include "app/core/services/ContactNames.h"

namespace velto::editcontact {

namespace {

QString editSipNumber(const QString& text) {
  const QString t = text.trimmed();
  if (!t.contains(u'@')) return t;
  for (const char* prefix : {"sip://", "sip:"}) {
    if (t.startsWith(QLatin1String(prefix), Qt::CaseInsensitive)) return t.mid(qsizetype(qstrlen(prefix)));
  }
  return t;
}

}  // namespace

Fields fieldsFrom(const std::optional<QVariantMap>& profile) {
  Fields f;
  // Without a profile every field stays empty, so buildUpdate then sees each filled field as a
  // change.
  if (!profile) return f;
  f.firstName = profile->value(QStringLiteral("first_name")).toString();
  f.lastName = profile->value(QStringLiteral("last_name")).toString();
  f.description = profile->value(QStringLiteral("description")).toString();
  const ProfilePhoneNumbers numbers = ContactNames::phoneNumbersForProfile(profile);
  f.sip = numbers.sip;
  f.home = numbers.home;
  f.mobile = numbers.mobile;
  const ProfileAddress address = ContactNames::addressForProfile(profile);
  f.city = address.city;
  f.state = address.state;
  f.country = address.country;
  f.picture = profile->value(QStringLiteral("avatar_binvalue")).toByteArray();
  f.pictureType = profile->value(QStringLiteral("avatar_type")).toString();
  return f;
}

QVariantMap buildUpdate(const QString& jabberId, const Fields& e, const std::optional<QVariantMap>& profile) {
  const Fields own = fieldsFrom(profile);
  QVariantMap u;
  u.insert(QStringLiteral("jabber_id"), jabberId);
  const bool first = e.firstName != own.firstName;
  const bool last = e.lastName != own.lastName;
  // The names go together: the notes' names replace all of the profile's,
  // so a first name sent alone would clear the last one.
  if (first || last) {
    u.insert(QStringLiteral("first_name"), e.firstName);
    u.insert(QStringLiteral("last_name"), e.lastName);
    // Both names are filled in by one call, so a "%2" typed into the first name is not taken for a
    // placeholder.
    u.insert(QStringLiteral("full_name"), QStringLiteral("%1 %2").arg(e.firstName, e.lastName));
  }
  if (e.description != own.description) u.insert(QStringLiteral("description"), e.description);
  // A change to one part sends all three, so the unchanged ones are repeated from the window.
  if (e.city != own.city || e.state != own.state || e.country != own.country) {
    u.insert(QStringLiteral("addressList"),
             QVariantList{QVariantMap{{"locality", e.city}, {"region", e.state}, {"country", e.country},
                                      {"type", 0}, {"visibility", 1}, {"preferred", false}}});
  }
  QVariantList phones;
  const struct {
    QString edited;
    QString own;
    int type;
    // Each line pairs the edited text with the profile's number and the type and visibility sent
    // with it. Edited text is trimmed first, so added blanks alone are no change.
    int visibility;
  } lines[] = {{editSipNumber(e.sip), own.sip, 8, 1}, {e.home.trimmed(), own.home, 0, 2}, {e.mobile.trimmed(), own.mobile, 2, 2}};
  for (const auto& l : lines) {
    if (l.edited == l.own) continue;
    // Empty with a number in the profile: the removal.
    if (l.edited.isEmpty() && l.own.isEmpty()) continue;
    // With "555" as the home number in the profile and an emptied field, this adds type 0 with an
    // empty number.
    phones << QVariantMap{{"number", l.edited}, {"type", l.type}, {"visibility", l.visibility}, {"preferred", false}};
  }
  if (!phones.isEmpty()) u.insert(QStringLiteral("telephoneList"), phones);
  // An emptied picture sends nothing, so this update cannot remove one. A picture without a type
  // is not sent either.
  if (!e.picture.isEmpty() && !e.pictureType.isEmpty() && e.picture != own.picture) {
    u.insert(QStringLiteral("avatar_binvalue"), e.picture);
    u.insert(QStringLiteral("avatar_type"), e.pictureType);
    u.insert(QStringLiteral("avatar_sha1"),
             QString::fromLatin1(QCryptographicHash::hash(e.picture, QCryptographicHash::Sha1).toHex()));
    u.insert(QStringLiteral("avatar_visibility"), 1);
  }
  // When nothing differs, the map holds "jabber_id" alone.
  return u;
}

}  // namespace velto::editcontact
