/*
 * Turns country XML into a searchable list of dial prefixes, and checks a typed phone number
 * against one of its countries to make an SMS recipient. Parsing fills one Country per element,
 * and an entry lacking a code or prefix is dropped before it enters the list. The shared list is
 * built on first use and stays const, so the pointers its lookups return remain good; a pointer
 * from another list lasts only as long as that list does. A refused number comes back as a
 * Problem, which problemText() puts into words.
 */
#include "app/core/chat/CountryList.h"

#include <QCoreApplication>
#include <QFile>
#include <QXmlStreamReader>

#include "app/core/services/CLogger.h"

namespace velto {

QString Country::formattedWithPrefix() const {
  const QString name = currentName();
  if (name.isEmpty()) return {};
  // Prefix "1" gets five spaces and "44" four. From six digits on, max() holds the count at 0, and
  // the name follows the bracket directly.
  const int pad = std::max<int>(0, 6 - int(dialPrefix.size()));
  return QStringLiteral("(+%1)").arg(dialPrefix) + QString(pad, QLatin1Char(' ')) + name;
}

namespace {

bool countryTagIs(QStringView name, const char* want) {
  return name.compare(QLatin1String(want), Qt::CaseInsensitive) == 0;
}

// Starts on the country's start tag and returns once its end tag is read. Each child must be
// consumed whole, or the loop would take a grandchild for a field of the country.
Country readCountryElement(QXmlStreamReader& xml) {
  Country c;
  while (xml.readNextStartElement()) {
    const QStringView tag = xml.name();
    if (countryTagIs(tag, "Names")) {
      while (xml.readNextStartElement()) {
        const QString key = xml.name().toString();
        c.names.insert(key, xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed());
      }
      continue;
    }
    const QString text = xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
    if (countryTagIs(tag, "Code")) c.code = text;
    else if (countryTagIs(tag, "DialPrefix")) c.dialPrefix = text;
    else if (countryTagIs(tag, "Name")) c.names.insert(QStringLiteral("us"), text);
    else if (countryTagIs(tag, "MinLength")) c.minLength = text.toInt();
    else if (countryTagIs(tag, "MaxLength")) c.maxLength = text.toInt();
  }
  return c;
}

}  // namespace

CountryList CountryList::fromXml(const QByteArray& data, QString* error) {
  CountryList list;
  QXmlStreamReader xml(data);
  if (xml.readNextStartElement()) {
    while (xml.readNextStartElement()) {
      Country c = readCountryElement(xml);
      if (c.isValid()) list.mCountries.append(std::move(c));
    }
  }
  if (xml.hasError() && error) *error = xml.errorString();
  return list;
}

const CountryList& CountryList::shared() {
  // Runs once per process. After a failed read the list stays empty, and the lookups find nothing
  // until a restart.
  static const CountryList list = [] {
    QFile file(QStringLiteral(":/Country.xml"));
    if (!file.open(QIODevice::ReadOnly)) {
      CLogger::Log(QStringLiteral("Country list: the resource cannot be read"));
      return CountryList();
    }
    QString error;
    CountryList read = fromXml(file.readAll(), &error);
    if (!error.isEmpty()) CLogger::Log(QStringLiteral("Country list: ") + error);
    return read;
  }();
  return list;
}

const Country* CountryList::findByCode(const QString& code) const {
  if (code.isEmpty()) return nullptr;
  for (const Country& c : mCountries) {
    if (c.code.compare(code, Qt::CaseInsensitive) == 0) return &c;
  }
  return nullptr;
}

const Country* CountryList::findByPrefix(const QString& prefix) const {
  for (const Country& c : mCountries) {
    if (c.dialPrefix.compare(prefix, Qt::CaseInsensitive) == 0) return &c;
  }
  return nullptr;
}

const Country* CountryList::findByNumber(const QString& number) const {
  QString digits = number;
  digits.remove(QLatin1Char(' ')).remove(QLatin1Char('-')).remove(QLatin1Char('+')).remove(QLatin1Char('.'));
  // "+1 264 555" becomes "1264555" and is tried as "1264", "126", "12" and "1", so a listed 1264
  // is found before the shorter 1. An empty number skips the loop.
  for (int n = std::min<int>(4, int(digits.size())); n >= 1; --n) {
    if (const Country* c = findByPrefix(digits.left(n))) return c;
  }
  return nullptr;
}

namespace smsnumber {

QString problemText(Problem problem) {
  switch (problem) {
    case Problem::None: return {};
    case Problem::Empty: return QCoreApplication::translate("SMSInviteWindow", "Type a telephone number.");
    case Problem::NotDigits: return QCoreApplication::translate("SMSInviteWindow", "A telephone number may hold only digits, spaces, dashes, dots and parentheses.");
    case Problem::TooShort: return QCoreApplication::translate("SMSInviteWindow", "The number is too short for this country.");
    case Problem::TooLong: return QCoreApplication::translate("SMSInviteWindow", "The number is too long for this country.");
  }
  return {};
}

std::optional<Recipient> recipientFor(const Country& country, const QString& typed, const QString& xmppDomain,
                                      Problem* problem) {
  const auto fail = [problem](Problem p) -> std::optional<Recipient> {
    if (problem) *problem = p;
    return std::nullopt;
  };
  const QString text = typed.trimmed();
  QString digits;
  for (const QChar ch : text) {
    // Compared with '0' to '9' because QChar::isDigit() would also take the digits of other
    // scripts.
    if (ch >= QLatin1Char('0') && ch <= QLatin1Char('9')) digits += ch;
    else if (ch == QLatin1Char(' ') || ch == QLatin1Char('-') || ch == QLatin1Char('.') || ch == QLatin1Char('(') ||
             ch == QLatin1Char(')'))
      continue;
    else
      return fail(Problem::NotDigits);
  }
  // A blank field is Empty, while punctuation alone, such as "--", is NotDigits.
  if (digits.isEmpty()) return fail(text.isEmpty() ? Problem::Empty : Problem::NotDigits);
  // Lengths count digits only: "555-0100" has seven.
  if (country.minLength > 0 && digits.size() < country.minLength) return fail(Problem::TooShort);
  if (country.maxLength > 0 && digits.size() > country.maxLength) return fail(Problem::TooLong);
  if (problem) *problem = Problem::None;
  // Prefix "1" and "555 01-00" give the number "+1555 01-00" and an id starting "15550100@sms.".
  return Recipient{country.formattedDialPrefix() + text, country.dialPrefix + digits + QStringLiteral("@sms.") + xmppDomain};
}

}  // namespace smsnumber
}  // namespace velto
