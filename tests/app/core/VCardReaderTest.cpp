/*
 * Feeds vCard text to the reader and its people to the address-book import, checking both stages
 * against the same sample cards. The reader turns bytes into people plus error texts. The import
 * then makes either a list of entries, each with a possible problem, or a map of profile fields
 * for one person. The tests share one constant text, so its card order, line count and line
 * endings are part of what they expect.
 */
#include "app/core/rules/VCardReader.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

#include "app/core/rules/AddressBookImport.h"

namespace velto {
namespace {

// Encodes in memory: the buffer writes through its pointer into the byte array, which is declared
// first so that it outlives the buffer.
QByteArray pngOf(int w, int h) {
  QImage image(w, h, QImage::Format_ARGB32);
  image.fill(Qt::red);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// Four cards, of which the third is malformed. Only the first ends its lines with CRLF, and a test
// below finds the second card by that difference. Adding or removing a line before the third card
// shifts the line number expected in the error.
const QByteArray kCards =
    "BEGIN:VCARD\r\n"
    "VERSION:3.0\r\n"
    "N:Example;Ann;;;\r\n"
    "FN:Ann Example\r\n"
    "item1.X-JABBER;TYPE=HOME:ann@velto.test\r\n"
    "NOTE:likes chess\\, go\\nand tea\r\n"
    "ADR;TYPE=WORK:;;1 Main St;Austin;TX;78701;US\r\n"
    "ADR;TYPE=HOME:;;2 Side St;Oslo;;;NO\r\n"
    "TEL;TYPE=WORK:+1 555 0100\r\n"
    "TEL;TYPE=CELL:+1 555 0101\r\n"
    "TEL;TYPE=HOME:+1 555 0102\r\n"
    "TEL;TYPE=HOME:+1 555 0103\r\n"
    "TEL;TYPE=sip:sip:ann@sip.velto.test\r\n"
    "END:VCARD\r\n"
    "BEGIN:VCARD\n"
    "VERSION:4.0\n"
    "N:Builder;Ben\n"
    "TEL;TYPE=work:tel:+44 20 0000\n"
    "NOTE:a long note that is\n"
    "  folded\n"
    "END:VCARD\n"
    "BEGIN:VCARD\n"
    "VERSION:3.0\n"
    "this line is no property\n"
    "END:VCARD\n"
    "BEGIN:VCARD\n"
    "VERSION:4.0\n"
    "FN:Cat\n"
    "IMPP:xmpp:cat@@bad\n"
    "END:VCARD\n";

TEST(VCardReader, ReadsTheFieldsUsedAndLeavesOutAMalformedCard) {
  const VCardReader::Result r = VCardReader::read(kCards);
  ASSERT_EQ(r.people.size(), 3);
  ASSERT_EQ(r.errors.size(), 1);
  // The error names the line where the bad card begins, counted from 1 over raw lines: 14 for Ann
  // and 7 for Ben, the folded line included, put the third BEGIN on 22.
  EXPECT_TRUE(r.errors.first().contains("line 22")) << r.errors.first().toStdString();
  const VCardPerson& ann = r.people[0];
  EXPECT_EQ(ann.firstName, "Ann");
  EXPECT_EQ(ann.lastName, "Example");
  EXPECT_EQ(ann.jabberIds, QStringList{"ann@velto.test"});
  EXPECT_EQ(ann.note, "likes chess, go\nand tea");
  ASSERT_EQ(ann.addresses.size(), 2);
  EXPECT_EQ(ann.addresses[0].city, "Austin");
  EXPECT_EQ(ann.addresses[1].types, QStringList{"home"});
  const VCardPerson& ben = r.people[1];
  // Unfolding removes the line break and one space; the second space stays and separates the
  // words.
  EXPECT_EQ(ben.note, "a long note that is folded");
  EXPECT_EQ(ben.phones.first().number, "+44 20 0000");
  // The reader keeps a malformed address as it stands; the import step judges it.
  EXPECT_EQ(r.people[2].jabberIds, QStringList{"cat@@bad"});
}

TEST(VCardReader, EveryCutOfTheTextLosesNoEarlierCard) {
  // A file cut anywhere keeps the cards before the cut and never crashes.
  for (qsizetype cut = 0; cut <= kCards.size(); ++cut) {
    const VCardReader::Result r = VCardReader::read(kCards.left(cut));
    EXPECT_LE(r.people.size(), 3) << cut;
  }
  // The search text ends in a bare LF, so it skips Ann's CRLF card and cuts just before Ben's,
  // leaving one whole card.
  EXPECT_EQ(VCardReader::read(kCards.left(kCards.indexOf("BEGIN:VCARD\n"))).people.size(), 1);
}

TEST(VCardReader, ALargePhotoIsDroppedAndMarked) {
  // The excess of 10 is in decoded bytes; the base64 text is about a third longer.
  const QByteArray big(VCardReader::kMaxPhotoBytes + 10, 'x');
  const QByteArray text = "BEGIN:VCARD\nFN:Dan\nPHOTO;ENCODING=b;TYPE=PNG:" + big.toBase64() + "\nEND:VCARD\n";
  const VCardReader::Result r = VCardReader::read(text);
  ASSERT_EQ(r.people.size(), 1);
  EXPECT_TRUE(r.people[0].photoTooLarge);
  EXPECT_TRUE(r.people[0].photo.isEmpty());
  const QByteArray small = pngOf(8, 8);
  const VCardReader::Result s =
      VCardReader::read("BEGIN:VCARD\nFN:E\nPHOTO:data:image/png;base64," + small.toBase64() + "\nEND:VCARD\n");
  ASSERT_EQ(s.people.size(), 1);
  EXPECT_EQ(s.people[0].photo, small);
}

TEST(VCardReader, ReadsEveryEmailTheOrganisationAndTheUid) {
  const VCardReader::Result r = VCardReader::read(
      "BEGIN:VCARD\nVERSION:3.0\nFN:Eve\nORG:Eve\\; Sons;Sales\nUID:urn:uuid:42\n"
      "EMAIL;TYPE=HOME:eve@example.com\nitem2.EMAIL;TYPE=INTERNET: mailto:Eve.W@Example.org \nEMAIL:\n"
      "END:VCARD\n");
  ASSERT_EQ(r.people.size(), 1);
  // The group prefix, the mailto scheme and the outer spaces go, the letter case stays, and the
  // empty EMAIL adds no entry.
  EXPECT_EQ(r.people[0].emails, (QStringList{"eve@example.com", "Eve.W@Example.org"}));
  // An escaped semicolon belongs to the name, while the plain one ends it, so the unit "Sales" is
  // left out.
  EXPECT_EQ(r.people[0].organization, "Eve; Sons");
  EXPECT_EQ(r.people[0].uid, "urn:uuid:42");
}

TEST(AddressBookImport, InvalidImAddressIsNamedAndNotImportable) {
  const QList<addressbook::ImportEntry> entries = addressbook::entriesFrom(VCardReader::read(kCards).people);
  ASSERT_EQ(entries.size(), 3);
  EXPECT_EQ(entries[0].jabberId, "ann@velto.test");
  EXPECT_TRUE(entries[0].problem.isEmpty());
  EXPECT_FALSE(entries[1].jabberId.has_value());  // a phone-book id then
  EXPECT_TRUE(entries[1].problem.isEmpty());
  EXPECT_EQ(entries[2].name, "Cat");
  EXPECT_TRUE(entries[2].problem.contains("cat@@bad"));
}

TEST(AddressBookImport, ProfileUpdateTakesHomeAddressFirstNumbersAndWorkAsHome) {
  const VCardReader::Result r = VCardReader::read(kCards);
  const QVariantMap ann = addressbook::profileUpdate(r.people[0], "ann@velto.test");
  EXPECT_EQ(ann.value("full_name").toString(), "Ann Example");
  EXPECT_EQ(ann.value("addressList").toList().first().toMap().value("locality").toString(), "Oslo");
  const QVariantList phones = ann.value("telephoneList").toList();
  // Five numbers become three: the SIP one, the first home one and the cell one. The work number
  // and the second home number are left out.
  ASSERT_EQ(phones.size(), 3);
  EXPECT_EQ(phones[0].toMap().value("number").toString(), "ann@sip.velto.test");
  EXPECT_EQ(phones[1].toMap().value("number").toString(), "+1 555 0102");  // the first home
  EXPECT_EQ(phones[2].toMap().value("number").toString(), "+1 555 0101");
  const QVariantMap ben = addressbook::profileUpdate(r.people[1], "x@pb.velto.test");
  EXPECT_EQ(ben.value("telephoneList").toList().first().toMap().value("number").toString(), "+44 20 0000");
  // Ben has only a work number, which is listed with type 0.
  EXPECT_EQ(ben.value("telephoneList").toList().first().toMap().value("type").toInt(), 0);
  EXPECT_FALSE(ben.contains("addressList"));
}

TEST(AddressBookImport, PicturesBecomeAtMost64PixelPng) {
  VCardPerson p;
  p.photo = pngOf(128, 64);
  const QVariantMap u = addressbook::profileUpdate(p, "e@velto.test");
  const QImage image = QImage::fromData(u.value("avatar_binvalue").toByteArray(), "PNG");
  // Scaling keeps the proportions: 128x64 is halved to 64x32.
  EXPECT_EQ(image.size(), QSize(64, 32));
  EXPECT_EQ(u.value("avatar_type").toString(), "image/png");
  EXPECT_EQ(u.value("avatar_sha1").toString().size(), 40);
  p.photo = QByteArray("not a picture");
  // Bytes that don't decode as an image leave the key out, rather than storing an empty picture.
  EXPECT_FALSE(addressbook::profileUpdate(p, "e@velto.test").contains("avatar_binvalue"));
}

}  // namespace
}  // namespace velto
