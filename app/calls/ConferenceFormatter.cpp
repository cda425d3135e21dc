/*
 * Judges conference numbers, both as a whole and while they are being typed.
 */
#include "app/calls/ConferenceFormatter.h"

namespace velto {

namespace {

// Accepts ASCII digits only, not the digits of other scripts. An empty text passes, which lets an
// empty field or "555-" count as unfinished.
bool conferenceDigits(const QString& text) {
  for (QChar c : text)
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
  return true;
}

}  // namespace

bool ConferenceFormatter::isComplete(const QString& text) {
  if (text.size() == 7) return conferenceDigits(text);
  if (text.size() == 8 && text[3] == QLatin1Char('-')) return conferenceDigits(text.left(3)) && conferenceDigits(text.mid(4));
  return false;
}

QValidator::State ConferenceFormatter::validate(QString& input, int&) const {
  if (isComplete(input)) return Acceptable;
  const int dash = input.indexOf(QLatin1Char('-'));
  // "555" is Intermediate; "55512345" is too long and Invalid.
  if (dash < 0) return conferenceDigits(input) && input.size() < 7 ? Intermediate : Invalid;
  if (dash != 3) return Invalid;
  // "555-12" leaves "12" and is Intermediate; a second dash fails the digit check.
  const QString rest = input.mid(4);
  return conferenceDigits(input.left(3)) && conferenceDigits(rest) && rest.size() < 4 ? Intermediate : Invalid;
}

}  // namespace velto
