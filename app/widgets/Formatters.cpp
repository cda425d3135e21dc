#include "app/widgets/Formatters.h"

#include <QApplication>
#include <QLineEdit>

namespace widgets {

namespace {

bool asciiLetter(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool asciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }

}  // namespace

QValidator::State Formatter::validate(QString& input, int&) const {
  // The undo history counts the user's edits only: an unmodified field shows
  // a text the program put in, or Qt asks about the one shown.
  const auto* field = qobject_cast<const QLineEdit*>(parent());
  if (field && !field->isModified()) return Acceptable;
  const Verdict verdict = judge(input);
  if (verdict == Verdict::Accept) return Acceptable;
  if (verdict == Verdict::Refuse) {
    // validate() is const in Qt; the signal only reports the refusal.
    emit const_cast<Formatter*>(this)->beeped();
    QApplication::beep();
  }
  return Invalid;
}

Formatter::Verdict LoginNameFormatter::judge(QString& input) const {
  if (input.size() > kMaxLength) return Verdict::RefuseSilently;
  for (qsizetype i = 0; i < input.size(); ++i) {
    const QChar c = input.at(i);
    const bool fits = i == 0 ? asciiLetter(c) : asciiLetter(c) || asciiDigit(c) || c == u'_';
    if (!fits) return Verdict::Refuse;
  }
  input = input.toLower();  // ASCII only by now, so the length and cursor stay
  return Verdict::Accept;
}

Formatter::Verdict StringLengthFormatter::judge(QString& input) const {
  return static_cast<quint64>(input.size()) <= mMaxLength ? Verdict::Accept : Verdict::Refuse;
}

Formatter::Verdict UTF8LengthFormatter::judge(QString& input) const {
  return static_cast<quint64>(input.toUtf8().size()) <= mMaxLength ? Verdict::Accept : Verdict::Refuse;
}

Formatter::Verdict JabberIdFormatter::judge(QString& input) const {
  const qsizetype limit = mAllowFullAddress ? 128 : 64;
  if (input.size() > limit) return Verdict::Refuse;
  for (const QChar c : input) {
    switch (c.unicode()) {
      case u'(': case u')': case u'\\': case u'/': case u'\'': case u'"': case u'<': case u'>': case u',': case u' ':
        return Verdict::Refuse;
      case u'@':
        if (!mAllowFullAddress) return Verdict::Refuse;
        break;
      default:
        break;
    }
  }
  return Verdict::Accept;
}

}  // namespace widgets
