/*
 * Moves the own profile between the service's nested record and the flat fields of an editor.
 * Reading picks one address, one e-mail and one number of each kind through ContactNames; writing
 * builds a new record from the fields and the two ids passed in. Further addresses, e-mails or
 * numbers of a stored profile have no field here and so are not in the record written back. The
 * e-mail check stands apart: neither direction calls it, so a caller has to run it before writing.
 */
#include "app/core/rules/OwnProfileForm.h"

#include <QCryptographicHash>
#include <QVariantList>

#include "app/core/services/ContactNames.h"

namespace velto {

OwnProfileForm::EmailCheck OwnProfileForm::checkEmail(const QString& email) {
  const QStringList parts = email.split(QLatin1Char('@'));
  // A second "@" makes three parts and fails here, as does no "@" at all.
  if (parts.size() != 2 || parts[0].isEmpty() || parts[1].isEmpty() || parts[1].split(QLatin1Char('.')).size() < 2)
    return EmailCheck::Malformed;
  if (email.size() < 5 || email.size() > 100) return EmailCheck::OutOfRange;
  return EmailCheck::Ok;
}

// A missing key gives an invalid QVariant, which converts to empty text, 0 or false, so no field
// needs a test of its own.
OwnProfileForm OwnProfileForm::fromProfile(const QVariantMap& profile) {
  OwnProfileForm f;
  f.firstName = profile.value(QStringLiteral("first_name")).toString();
  f.lastName = profile.value(QStringLiteral("last_name")).toString();
  f.birthday = profile.value(QStringLiteral("birthday")).toString();
  const ProfilePhoneNumbers numbers = ContactNames::phoneNumbersForProfile(profile);
  f.sipNumber = numbers.sip;
  f.homePhone = numbers.home;
  f.mobilePhone = numbers.mobile;
  const ProfileAddress address = ContactNames::addressForProfile(profile);
  f.city = address.city;
  f.state = address.state;
  f.country = address.country;
  f.email = ContactNames::emailAddressForProfile(profile).value_or(QString());
  f.homepage = profile.value(QStringLiteral("url")).toString();
  f.language = profile.value(QStringLiteral("language")).toString();
  const int gender = profile.value(QStringLiteral("gender")).toInt();
  // Other stored values count as not given, and toRecord then leaves the key out.
  f.gender = gender == 1 || gender == 2 ? gender : 0;
  f.description = profile.value(QStringLiteral("description")).toString();
  f.searchable = profile.value(QStringLiteral("searchable")).toBool();
  f.avatar = profile.value(QStringLiteral("avatar_binvalue")).toByteArray();
  f.avatarType = profile.value(QStringLiteral("avatar_type")).toString();
  // toRecord writes a picture only with both bytes and type, so bytes without a type are dropped
  // on reading already.
  if (f.avatarType.isEmpty()) f.avatar.clear();
  return f;
}

// Plain text fields are written even when empty, while the address, e-mail, gender and picture
// keys are left out when there is nothing to say. A reader of the record must expect both forms.
QVariantMap OwnProfileForm::toRecord(const QString& jabberId, const QString& sipId) const {
  QVariantMap r;
  r[QStringLiteral("jabber_id")] = jabberId;
  r[QStringLiteral("first_name")] = firstName;
  r[QStringLiteral("last_name")] = lastName;
  r[QStringLiteral("full_name")] = QStringLiteral("%1 %2").arg(firstName, lastName);
  r[QStringLiteral("birthday")] = birthday;
  r[QStringLiteral("url")] = homepage;
  r[QStringLiteral("language")] = language;
  r[QStringLiteral("description")] = description;
  r[QStringLiteral("visibility")] = true;
  r[QStringLiteral("searchable")] = searchable;
  // One given part is enough for an address entry; its other parts are then written as empty text.
  if (!city.isEmpty() || !state.isEmpty() || !country.isEmpty()) {
    r[QStringLiteral("addressList")] = QVariantList{QVariantMap{{QStringLiteral("locality"), city},
                                                                {QStringLiteral("region"), state},
                                                                {QStringLiteral("country"), country},
                                                                {QStringLiteral("type"), 0},
                                                                {QStringLiteral("visibility"), 1},
                                                                {QStringLiteral("preferred"), false}}};
  }
  const auto phone = [](const QString& number, int type, int visibility) {
    return QVariantMap{{QStringLiteral("number"), number},
                       {QStringLiteral("type"), type},
                       {QStringLiteral("visibility"), visibility},
                       {QStringLiteral("preferred"), false}};
  };
  // The SIP entry comes first and is there even when sipId is empty, so the telephone list has one
  // to three entries. Home and mobile numbers join it only when given.
  QVariantList phones{phone(sipId, 8, 1)};
  if (!homePhone.isEmpty()) phones.append(phone(homePhone, 0, 2));
  if (!mobilePhone.isEmpty()) phones.append(phone(mobilePhone, 2, 2));
  r[QStringLiteral("telephoneList")] = phones;
  if (!email.isEmpty()) {
    r[QStringLiteral("emailList")] = QVariantList{QVariantMap{{QStringLiteral("userid"), email},
                                                              {QStringLiteral("type"), 0},
                                                              {QStringLiteral("visibility"), 0},
                                                              {QStringLiteral("preferred"), false}}};
  }
  if (gender == 1 || gender == 2) r[QStringLiteral("gender")] = gender;
  if (!avatar.isEmpty() && !avatarType.isEmpty()) {
    r[QStringLiteral("avatar_binvalue")] = avatar;
    r[QStringLiteral("avatar_type")] = avatarType;
    // Hashes the same raw bytes that are stored above, as 40 lowercase hex digits. Any change to
    // the bytes has to happen before this, or the hash no longer matches the picture.
    r[QStringLiteral("avatar_sha1")] =
        QString::fromLatin1(QCryptographicHash::hash(avatar, QCryptographicHash::Sha1).toHex());
    r[QStringLiteral("avatar_visibility")] = 1;
  }
  return r;
}

}  // namespace velto
