// The login's address book over vCard files, and the invitation address
// rules: a bad file is named and the rest kept; addresses checked and merged
// without letter case.
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/assistants/AddressBookFiles.h"
#include "app/assistants/InviteAddresses.h"

namespace velto {
namespace {

// The QFile closes on return, so the bytes are on disk when the caller gets the path. An existing
// file of that name is overwritten.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
  const QString path = dir.filePath(name);
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
  return path;
}

TEST(AddressBookFiles, EachBadFileIsNamedAndTheOthersKept) {
  QTemporaryDir dir;
  // The first card has a structured name, family before given, and an address whose seventh part
  // is the country. The second has only a formatted name and its own UID.
  const QString good = writeFile(dir, "good.vcf",
                                 "BEGIN:VCARD\nN:Sample;Carol\nEMAIL:carol@example.com\nADR:;;;Leeds;;;GB\nEND:VCARD\n"
                                 "BEGIN:VCARD\nFN:Only Formatted\nUID:u-1\nEND:VCARD\n");
  const QString empty = writeFile(dir, "empty.vcf", "no cards here\n");
  // One byte over the limit, the smallest size that must be refused.
  const QString large = writeFile(dir, "large.vcf", QByteArray(AddressBookFiles::kMaxFileBytes + 1, 'x'));
  AddressBookFiles book;
  const QStringList problems = book.addFiles({good, empty, dir.filePath("missing.vcf"), large, dir.path()});
  // Five paths give four problems, in the order passed: all but good.vcf, the last being the
  // folder itself.
  ASSERT_EQ(problems.size(), 4) << problems.join('\n').toStdString();
  EXPECT_TRUE(problems[0].contains("empty.vcf"));
  EXPECT_TRUE(problems[1].contains("missing.vcf"));
  EXPECT_TRUE(problems[2].contains("large.vcf"));
  ASSERT_EQ(book.personCount(), 2);
  const QVariantList people = book.people();
  const QVariantMap carol = people[0].toMap();
  EXPECT_EQ(carol.value("firstName"), "Carol");
  EXPECT_EQ(carol.value("country"), "GB");
  EXPECT_EQ(carol.value("emailAddresses").toStringList(), QStringList{"carol@example.com"});
  // A card without a UID is identified by its file's path and its position, counted from 1; the
  // second card keeps its own "u-1".
  EXPECT_TRUE(carol.value("uuid").toString().endsWith("good.vcf:1"));
  EXPECT_EQ(people[1].toMap().value("firstName"), "Only Formatted");
  EXPECT_EQ(people[1].toMap().value("uuid"), "u-1");
  // Read again, a file replaces its own people.
  EXPECT_TRUE(book.addFiles({good}).isEmpty());
  // Still 2, not 4.
  EXPECT_EQ(book.personCount(), 2);
}

TEST(InviteAddresses, TheCheckTakesAddressesOnly) {
  // Spaces around an address are accepted, but a space inside it, an empty domain label or a
  // control character is not.
  const struct {
    const char* text;
    bool ok;
  } cases[] = {
      {"ann@example.com", true}, {" ann@example.com ", true}, {"a.b+c@mail.example.org", true},
      {"ab@c", false},           {"@example.com", false},     {"ann@", false},
      {"ann@example", false},    {"ann@@example.com", false}, {"ann example@x.com", false},
      {"ann@example.", false},   {"ann@.example", false},     {"ann@ex..ample", false},
      {"a@b\x01.com", false},
  };
  for (const auto& c : cases) EXPECT_EQ(invite::isEmailAddress(QString::fromLatin1(c.text)), c.ok) << c.text;
}

TEST(InviteAddresses, MergedKeepsTheFirstSpellingOfEachAddress) {
  EXPECT_EQ(invite::merged({"Bob@Example.com", "zed@example.com"}, {"bob@example.COM", " amy@example.com", ""}),
            (QStringList{"amy@example.com", "Bob@Example.com", "zed@example.com"}));
}

}  // namespace
}  // namespace velto
