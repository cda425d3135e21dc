#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>

namespace velto {

// The profile editor's fields, and the rules that turn them into the own
// profile record the service stores (and back). Pure; any thread.
struct OwnProfileForm {
  QString firstName;
  QString lastName;
  QString birthday;
  QString sipNumber;  // shown only; the record's SIP entry is the session's SIP id
  QString homePhone;
  QString mobilePhone;
  QString city;
  QString state;
  QString country;
  QString email;
  QString homepage;
  QString language;
  int gender = 0;  // 1 male, 2 female, 0 not given
  QString description;
  bool searchable = false;
  QByteArray avatar;  // the picture's bytes; empty: none
  QString avatarType;

  enum class EmailCheck { Ok, Malformed, OutOfRange };
  // One "@" with text on both sides and a "." after it; 5 to 100 characters.
  static EmailCheck checkEmail(const QString& email);

  // The fields of a stored profile; a field the profile has no value for is
  // empty (never the text of an earlier profile).
  static OwnProfileForm fromProfile(const QVariantMap& profile);
  // The whole record: names, numbers (the SIP entry is `sipId`), address
  // when any of its parts is given, e-mail when given, gender when given,
  // the picture with its SHA-1 when there is one.
  QVariantMap toRecord(const QString& jabberId, const QString& sipId) const;
};

}  // namespace velto
