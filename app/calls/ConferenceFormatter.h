#pragma once

#include <QValidator>

namespace velto {

// The conference number: seven digits, or three digits, "-", four digits.
// Edits that can still become one are Intermediate, a whole number is
// Acceptable, anything else is refused.
class ConferenceFormatter : public QValidator {
  Q_OBJECT

 public:
  using QValidator::QValidator;
  State validate(QString& input, int& pos) const override;
  static bool isComplete(const QString& text);
};

}  // namespace velto
