#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

namespace velto {

// One user's profile as a typed value: the fields of a profile dictionary
// and what the lists show of it (a best-guess name, a one-line location,
// avatars at 16 and 48 points with the default picture as fallback). Made
// by the profile cache from a display profile; a plain value, copied freely.
struct ProfileObject {
  QVariantList addressList;
  QByteArray avatarBinValue;
  QString avatarSHA1;
  QString avatarType;
  std::optional<int> avatarVisibility;
  QString birthday;
  QString description;
  QVariantList emailList;
  QString firstName;
  QString fullName;
  std::optional<int> gender;
  QString jabberId;
  QString language;
  QString lastName;
  QString middleName;
  QString nickName;
  std::optional<int> searchable;
  bool systemEntry = false;
  QVariantList telephoneList;
  QString url;
  QString utcOffset;
  std::optional<int> visibility;
  // Decoded from avatarBinValue (bounded); null when there are no usable bytes.
  QImage avatarImage;

  // Pictures above these bounds are not decoded (the default shows).
  static constexpr qsizetype kMaxAvatarBytes = 256 * 1024;
  static constexpr int kMaxAvatarSide = 1024;

  static ProfileObject fromProfile(const QVariantMap& profile);

  // "first last", else the first name, else the chat id's user part, else
  // the nickname's part before "@", else "Unkown" (the service's spelling).
  QString nameWithBestGuess() const;
  // The last preferred address (else the first): its non-empty locality,
  // region and country as "locality, region country"; empty without one.
  QString formattedLocation() const;
  // The avatar at 16 or 48 points (device pixel ratio given), else the
  // default picture at that size.
  QImage avatar16(qreal devicePixelRatio = 1.0) const;
  QImage avatar48(qreal devicePixelRatio = 1.0) const;
  static QImage avatarDefault16(qreal devicePixelRatio = 1.0);
  static QImage avatarDefault48(qreal devicePixelRatio = 1.0);

  // Decodes avatar bytes under the bounds above; null otherwise.
  static QImage decodeAvatar(const QByteArray& bytes);
};

}  // namespace velto
