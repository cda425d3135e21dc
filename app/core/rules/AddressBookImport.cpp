/*
 * Prepares vCard people for import and builds the profile update for each one added. entriesFrom
 * comes first: it gives each person a name to show and either a checked chat id, no id, or a
 * problem that bars the import. profileUpdate then takes a person with the id they were added
 * under, picks one address and up to three numbers, and has scaledPng shrink the photo. Parts that
 * are missing or unusable are left out of the update, not sent empty, except for the names.
 */
#include "app/core/rules/AddressBookImport.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QImage>
#include <QImageReader>

#include "app/core/services/CJabberID.h"

namespace velto::addressbook {

namespace {

QString importTr(const char* text) { return QCoreApplication::translate("ImportWindow", text); }

QString stripSip(const QString& number) {
  if (!number.contains(u'@')) return number;
  for (const char* prefix : {"sip://", "sip:"}) {
    if (number.startsWith(QLatin1String(prefix), Qt::CaseInsensitive)) return number.mid(qsizetype(qstrlen(prefix)));
  }
  return number;
}

}  // namespace

QString displayName(const VCardPerson& p) {
  // With both names empty the pattern yields a single blank, which trimmed() turns into an empty
  // string so that the fallbacks apply.
  const QString name = QStringLiteral("%1 %2").arg(p.firstName, p.lastName).trimmed();
  if (!name.isEmpty()) return name;
  if (!p.fullName.isEmpty()) return p.fullName;
  return importTr("(no name, card at line %1)").arg(p.line);
}

QList<ImportEntry> entriesFrom(const QList<VCardPerson>& people) {
  QList<ImportEntry> out;
  for (const VCardPerson& p : people) {
    ImportEntry e;
    e.person = p;
    e.name = displayName(p);
    if (!p.jabberIds.isEmpty()) {
      // The first IM address alone decides; further ones are not looked at. A person without any
      // gets neither jabberId nor problem and stays importable.
      const QString id = p.jabberIds.first().trimmed();
      const CJabberID parsed = CJabberID::Make(id);
      if (parsed.IsValid() && !parsed.GetName().isEmpty() && !parsed.GetDomain().isEmpty() &&
          parsed.GetResource().isEmpty()) {
        e.jabberId = parsed.GetFullName();
      } else {
        e.problem = importTr("\u201C%1\u201D is no valid chat address").arg(id);
      }
    }
    out << e;
  }
  return out;
}

QByteArray scaledPng(const QByteArray& bytes) {
  if (bytes.isEmpty()) return {};
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  // The limit counts megabytes. The setter is static in Qt 6, so the value holds for all image
  // readers of the process.
  reader.setAllocationLimit(64);
  const QSize size = reader.size();
  // The size is asked before decoding. This refuses long thin pictures that fit the memory limit:
  // 10000 x 10 pixels need about 400 KB but exceed the side limit. An unknown size goes on to
  // read().
  if (size.isValid() && (size.width() > 8192 || size.height() > 8192)) return {};
  QImage image = reader.read();
  if (image.isNull()) return {};
  image.setDevicePixelRatio(1);
  // A 128 x 32 picture becomes 64 x 16; smaller pictures are not enlarged.
  if (image.width() > kPictureSide || image.height() > kPictureSide) {
    image = image.scaled(kPictureSide, kPictureSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  QByteArray png;
  QBuffer out(&png);
  out.open(QIODevice::WriteOnly);
  if (!image.save(&out, "PNG") || png.size() > kMaxPictureBytes) return {};
  return png;
}

QVariantMap profileUpdate(const VCardPerson& p, const QString& jabberId) {
  QVariantMap u;
  u.insert(QStringLiteral("jabber_id"), jabberId);
  u.insert(QStringLiteral("first_name"), p.firstName);
  u.insert(QStringLiteral("last_name"), p.lastName);
  u.insert(QStringLiteral("full_name"), QStringLiteral("%1 %2").arg(p.firstName, p.lastName));
  if (!p.note.isEmpty()) u.insert(QStringLiteral("description"), p.note);

  const VCardPerson::Address* address = nullptr;
  // The label loop is the outer one, so a home address wins over a work address listed before it;
  // among equals the first stays.
  for (const char* label : {"home", "work"}) {
    for (const VCardPerson::Address& a : p.addresses) {
      if (!address && a.types.contains(QLatin1String(label))) address = &a;
    }
  }
  if (!address && !p.addresses.isEmpty()) address = &p.addresses.first();
  if (address && (!address->city.isEmpty() || !address->state.isEmpty() || !address->country.isEmpty())) {
    u.insert(QStringLiteral("addressList"),
             QVariantList{QVariantMap{{"locality", address->city}, {"region", address->state},
                                      {"country", address->country}, {"type", 0}, {"visibility", 1},
                                      {"preferred", false}}});
  }

  QString sip, home, mobile, work;
  for (const VCardPerson::Phone& ph : p.phones) {
    // Each number fills at most one slot, and a filled slot lets a later number fall through to
    // its next label: after a "home" number, one marked both "home" and "cell" becomes the mobile
    // number. Numbers with none of these labels are dropped.
    if (sip.isEmpty() && ph.types.contains(QStringLiteral("sip"))) sip = ph.number;
    else if (home.isEmpty() && ph.types.contains(QStringLiteral("home"))) home = ph.number;
    else if (mobile.isEmpty() && (ph.types.contains(QStringLiteral("cell")) || ph.types.contains(QStringLiteral("mobile")))) mobile = ph.number;
    else if (work.isEmpty() && ph.types.contains(QStringLiteral("work"))) work = ph.number;
  }
  if (home.isEmpty()) home = work;
  QVariantList phones;
  if (!sip.isEmpty()) phones << QVariantMap{{"number", stripSip(sip)}, {"type", 8}, {"visibility", 1}, {"preferred", false}};
  if (!home.isEmpty()) phones << QVariantMap{{"number", home}, {"type", 0}, {"visibility", 2}, {"preferred", false}};
  if (!mobile.isEmpty()) phones << QVariantMap{{"number", mobile}, {"type", 2}, {"visibility", 2}, {"preferred", false}};
  if (!phones.isEmpty()) u.insert(QStringLiteral("telephoneList"), phones);

  const QByteArray png = scaledPng(p.photo);
  if (!png.isEmpty()) {
    u.insert(QStringLiteral("avatar_binvalue"), png);
    u.insert(QStringLiteral("avatar_type"), QStringLiteral("image/png"));
    // The hash is taken over the scaled PNG, the same bytes sent as "avatar_binvalue", not over
    // the photo in the card.
    u.insert(QStringLiteral("avatar_sha1"), QString::fromLatin1(QCryptographicHash::hash(png, QCryptographicHash::Sha1).toHex()));
    u.insert(QStringLiteral("avatar_visibility"), 1);
  }
  return u;
}

}  // namespace velto::addressbook
