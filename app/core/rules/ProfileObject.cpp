/*
 * Makes a typed value out of a profile dictionary and derives display names, locations and avatars
 * from it. The picture is decoded once, while the value is built, and the avatar getters scale
 * that decoded image anew on each call. A picture that is missing, over the bounds or unreadable
 * ends up as a null image, which is what switches the getters to the default picture. Changing the
 * raw bytes later does not change the decoded image.
 */
#include "app/core/rules/ProfileObject.h"

#include <QBuffer>
#include <QImageReader>

#include "app/core/lifecycle/VeltoCore.h"

namespace velto {

namespace {

// Keeps "not given" apart from zero: a missing, null or non-numeric value gives nothing, while a
// stored 0 stays 0. A bool converts too, so true, as OwnProfileForm writes for "visibility",
// becomes 1.
std::optional<int> number(const QVariant& value) {
  bool ok = false;
  const int n = value.toInt(&ok);
  return value.isValid() && !value.isNull() && ok ? std::optional<int>(n) : std::nullopt;
}

// Text without an "@" comes back whole.
QString userPart(const QString& text) { return text.section(QLatin1Char('@'), 0, 0); }

// Points become pixels through the ratio: 16 points at 2.0 give 32 pixels, and the ratio set on
// the result makes it draw at 16 points again. A ratio of zero or less counts as 1. The result is
// square, so a picture of another shape is stretched.
QImage scaled(const QImage& image, int points, qreal dpr) {
  const qreal ratio = dpr > 0 ? dpr : 1.0;
  const int pixels = qRound(points * ratio);
  QImage out = image.scaled(pixels, pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  out.setDevicePixelRatio(ratio);
  return out;
}

}  // namespace

QImage ProfileObject::decodeAvatar(const QByteArray& bytes) {
  if (bytes.isEmpty() || bytes.size() > kMaxAvatarBytes) return {};
  // The reader works on this buffer without owning it, so the buffer is declared first and
  // outlives it.
  QBuffer buffer;
  buffer.setData(bytes);
  if (!buffer.open(QIODevice::ReadOnly)) return {};
  QImageReader reader(&buffer);
  // Asks for the size without decoding the pixels. A format that cannot tell its size gives an
  // invalid one and is turned down too. A side of 1024 still passes.
  const QSize size = reader.size();
  // Checked before decoding: a small file may claim a huge picture.
  if (!size.isValid() || size.width() > kMaxAvatarSide || size.height() > kMaxAvatarSide) return {};
  QImage image;
  if (!reader.read(&image)) return {};
  return image;
}

ProfileObject ProfileObject::fromProfile(const QVariantMap& p) {
  ProfileObject o;
  o.addressList = p.value(QStringLiteral("addressList")).toList();
  o.avatarBinValue = p.value(QStringLiteral("avatar_binvalue")).toByteArray();
  o.avatarSHA1 = p.value(QStringLiteral("avatar_sha1")).toString();
  o.avatarType = p.value(QStringLiteral("avatar_type")).toString();
  o.avatarVisibility = number(p.value(QStringLiteral("avatar_visibility")));
  o.birthday = p.value(QStringLiteral("birthday")).toString();
  o.description = p.value(QStringLiteral("description")).toString();
  o.emailList = p.value(QStringLiteral("emailList")).toList();
  o.firstName = p.value(QStringLiteral("first_name")).toString();
  o.fullName = p.value(QStringLiteral("full_name")).toString();
  o.gender = number(p.value(QStringLiteral("gender")));
  o.jabberId = p.value(QStringLiteral("jabber_id")).toString();
  o.language = p.value(QStringLiteral("language")).toString();
  o.lastName = p.value(QStringLiteral("last_name")).toString();
  o.middleName = p.value(QStringLiteral("middle_name")).toString();
  o.nickName = p.value(QStringLiteral("nick_name")).toString();
  o.searchable = number(p.value(QStringLiteral("searchable")));
  o.systemEntry = p.value(QStringLiteral("system_entry")).toBool();
  o.telephoneList = p.value(QStringLiteral("telephoneList")).toList();
  o.url = p.value(QStringLiteral("url")).toString();
  o.utcOffset = p.value(QStringLiteral("utcOffset")).toString();
  o.visibility = number(p.value(QStringLiteral("visibility")));
  // Has to follow the assignment of avatarBinValue, which it decodes.
  o.avatarImage = decodeAvatar(o.avatarBinValue);
  return o;
}

// A last name alone is not used: with only "Lee" and the chat id "ann@host" the result is "ann".
// The stored full name is not consulted.
QString ProfileObject::nameWithBestGuess() const {
  if (!firstName.isEmpty() && !lastName.isEmpty()) return firstName + QLatin1Char(' ') + lastName;
  if (!firstName.isEmpty()) return firstName;
  if (!jabberId.isEmpty()) return userPart(jabberId);
  if (!nickName.isEmpty()) return userPart(nickName);
  return QStringLiteral("Unkown");
}

QString ProfileObject::formattedLocation() const {
  if (addressList.isEmpty()) return {};
  QVariantMap address = addressList.first().toMap();
  // A later preferred entry replaces an earlier one: of A, B (preferred) and C (preferred), C is
  // used. The loop can start at 1 because the first entry is already the choice to beat.
  for (qsizetype i = 1; i < addressList.size(); ++i) {
    const QVariantMap candidate = addressList[i].toMap();
    if (candidate.value(QStringLiteral("preferred")).toBool()) address = candidate;
  }
  // Separators only between parts that are there.
  QString text = address.value(QStringLiteral("locality")).toString();
  const QString region = address.value(QStringLiteral("region")).toString();
  const QString country = address.value(QStringLiteral("country")).toString();
  if (!region.isEmpty()) text += (text.isEmpty() ? QString() : QStringLiteral(", ")) + region;
  if (!country.isEmpty()) text += (text.isEmpty() ? QString() : QStringLiteral(" ")) + country;
  return text;
}

QImage ProfileObject::avatarDefault16(qreal dpr) { return scaled(Avatars::drawDefaultAvatar(false, 64), 16, dpr); }
QImage ProfileObject::avatarDefault48(qreal dpr) { return scaled(Avatars::drawDefaultAvatar(false, 96), 48, dpr); }

// Scales from the full decoded picture, not from an earlier small one, so repeated calls lose no
// quality.
QImage ProfileObject::avatar16(qreal dpr) const {
  return avatarImage.isNull() ? avatarDefault16(dpr) : scaled(avatarImage, 16, dpr);
}

QImage ProfileObject::avatar48(qreal dpr) const {
  return avatarImage.isNull() ? avatarDefault48(dpr) : scaled(avatarImage, 48, dpr);
}

}  // namespace velto
