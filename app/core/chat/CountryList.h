#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace velto {

// One country of the SMS country list.
struct Country {
  QString code;        // "US"
  QString dialPrefix;  // digits, no "+": "1"
  QMap<QString, QString> names;  // by language key; "us" is the one shown
  int minLength = 0;   // digits of a national number after the prefix; 0: not checked
  int maxLength = 0;

  bool isValid() const { return !code.isEmpty() && !dialPrefix.isEmpty(); }
  QString currentName() const { return names.value(QStringLiteral("us")); }
  QString formattedDialPrefix() const { return QStringLiteral("+") + dialPrefix; }
  // "(+44)    United Kingdom": the prefix padded so names line up for
  // prefixes of up to five digits; empty without a name.
  QString formattedWithPrefix() const;
};

// The SMS country list, read from the resource ":/Country.xml": the root's
// children are countries, each with "Code", "DialPrefix", "Name", "Names"
// (one child per language) and our "MinLength"/"MaxLength" (element names
// ignoring case; a later one replaces an earlier). Countries without a code
// or prefix are skipped. Plain value; the shared one is read once.
class CountryList {
 public:
  static const CountryList& shared();
  // A document that does not parse keeps the countries read so far and says why.
  static CountryList fromXml(const QByteArray& xml, QString* error = nullptr);

  const QList<Country>& countries() const { return mCountries; }
  const Country* findByCode(const QString& code) const;
  const Country* findByPrefix(const QString& prefix) const;
  // The country a number starts with: spaces, "-", "+" and "." dropped, the
  // longest dial prefix of 4 down to 1 digits wins, the first in the list
  // among equal prefixes. Nothing without a match.
  const Country* findByNumber(const QString& number) const;

 private:
  QList<Country> mCountries;
};

// A number typed for an SMS recipient, checked against its country.
namespace smsnumber {

struct Recipient {
  QString number;  // "+<prefix><as typed>", what the service is given
  QString chatId;  // "<prefix><digits>@sms.<domain>": digits only
  bool operator==(const Recipient&) const = default;
};

enum class Problem { None, Empty, NotDigits, TooShort, TooLong };
QString problemText(Problem problem);

// The typed national number may hold digits with spaces, "-", "." and
// parentheses between them; anything else (letters, "+", "@", "/") is
// refused, never dropped, so no other id can be made from it.
std::optional<Recipient> recipientFor(const Country& country, const QString& typed, const QString& xmppDomain,
                                      Problem* problem = nullptr);

}  // namespace smsnumber
}  // namespace velto
