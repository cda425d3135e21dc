#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace velto {

// One person of a vCard file, with the fields the application uses.
struct VCardPerson {
  struct Address {
    QString city, state, country;
    QStringList types;  // lower case: "home", "work", ...
  };
  struct Phone {
    QString number;
    QStringList types;  // lower case: "home", "cell", "work", "sip", ...
  };
  QString firstName, lastName, fullName;
  QString organization;  // ORG's first part
  QString uid;           // UID, as written
  QStringList emails;    // EMAIL values in order, as written (trimmed)
  QStringList jabberIds;  // X-JABBER, and IMPP with the xmpp: scheme, as written
  QString note;
  QList<Address> addresses;
  QList<Phone> phones;
  QByteArray photo;         // the decoded bytes (base64 or data: URI), when small enough
  bool photoTooLarge = false;
  int line = 0;  // the line its BEGIN:VCARD is on (1-based), to name it in messages
};

// Reads the people of vCard 2.1, 3.0 and 4.0 text: lines unfolded (a line
// starting with a blank continues the one before; quoted-printable soft
// breaks), property groups and parameters (TYPE= and bare types, ENCODING,
// CHARSET=UTF-8 only) understood, values unescaped. Only the fields of
// VCardPerson are kept. Bounded: the text (kMaxBytes), a card's lines
// (kMaxLinesPerCard) and a photo (kMaxPhotoBytes after decoding; a larger one
// is dropped and marked). A card that does not parse (no END, a line
// without ":", over the limits) is left out with an error naming its line;
// the other cards are read. Pure; any thread.
class VCardReader {
 public:
  static constexpr qsizetype kMaxBytes = 8 * 1024 * 1024;
  static constexpr int kMaxLinesPerCard = 2000;
  static constexpr qsizetype kMaxPhotoBytes = 512 * 1024;

  struct Result {
    QList<VCardPerson> people;
    QStringList errors;
  };
  static Result read(const QByteArray& text);
};

}  // namespace velto
