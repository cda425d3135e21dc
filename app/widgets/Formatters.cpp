#include "app/widgets/Formatters.h"

#include <QApplication>

namespace widgets {

namespace {

bool asciiLetter(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool asciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }

}  // namespace

void Formatter::beep() const {
  // validate() is const in Qt; the signal only reports the refusal.
  emit const_cast<Formatter*>(this)->beeped();
  QApplication::beep();
}

QValidator::State LoginNameFormatter::validate(QString& input, int&) const {
  if (input.size() > kMaxLength) return Invalid;
  for (qsizetype i = 0; i < input.size(); ++i) {
    const QChar c = input.at(i);
    const bool fits = i == 0 ? asciiLetter(c) : asciiLetter(c) || asciiDigit(c) || c == u'_';
    if (!fits) {
      beep();
      return Invalid;
    }
  }
  input = input.toLower();  // ASCII only by now, so the length and cursor stay
  return Acceptable;
}

QValidator::State StringLengthFormatter::validate(QString& input, int&) const {
  if (static_cast<quint64>(input.size()) <= mMaxLength) return Acceptable;
  beep();
  return Invalid;
}

QValidator::State UTF8LengthFormatter::validate(QString& input, int&) const {
  if (static_cast<quint64>(input.toUtf8().size()) <= mMaxLength) return Acceptable;
  beep();
  return Invalid;
}

QValidator::State JabberIdFormatter::validate(QString& input, int&) const {
  const qsizetype limit = mAllowFullAddress ? 128 : 64;
  if (input.size() > limit) {
    beep();
    return Invalid;
  }
  for (const QChar c : input) {
    switch (c.unicode()) {
      case u'(': case u')': case u'\\': case u'/': case u'\'': case u'"': case u'<': case u'>': case u',': case u' ':
        beep();
        return Invalid;
      case u'@':
        if (!mAllowFullAddress) {
          beep();
          return Invalid;
        }
        break;
      default:
        break;
    }
  }
  return Acceptable;
}

}  // namespace widgets
