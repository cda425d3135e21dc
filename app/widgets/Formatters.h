#pragma once

#include <QValidator>

// Validators that keep what the user types into a field within fixed limits.
// A refused edit leaves the field as it was before the keystroke or paste (a
// paste that is too long is refused whole, not cut) and beeps, except where a
// class says otherwise. A window makes one, gives it to its QLineEdit with
// setValidator() and lets the field own it. Main thread only.
namespace widgets {

// The shared part: the beep of a refused edit.
class Formatter : public QValidator {
  Q_OBJECT
 public:
  using QValidator::QValidator;

 signals:
  // A refused edit sounded the beep.
  void beeped();

 protected:
  void beep() const;
};

// A new login name: at most 30 characters, an ASCII letter first, then ASCII
// letters, digits and underscores; shown in lower case while typed. An
// over-long name is refused without a beep.
class LoginNameFormatter : public Formatter {
  Q_OBJECT
 public:
  static constexpr int kMaxLength = 30;
  explicit LoginNameFormatter(QObject* parent = nullptr) : Formatter(parent) {}
  State validate(QString& input, int& pos) const override;
};

// At most `maxLength` UTF-16 units (a character outside the basic plane
// counts as two).
class StringLengthFormatter : public Formatter {
  Q_OBJECT
 public:
  explicit StringLengthFormatter(quint32 maxLength, QObject* parent = nullptr)
      : Formatter(parent), mMaxLength(maxLength) {}
  quint32 maxLength() const { return mMaxLength; }
  State validate(QString& input, int& pos) const override;

 private:
  quint32 mMaxLength;
};

// At most `maxLength` bytes of UTF-8, counted as Qt encodes the text: a lone
// surrogate (half of a pair) counts as the one byte written for it, so a
// string of them cannot slip past the limit as a string of no bytes.
class UTF8LengthFormatter : public Formatter {
  Q_OBJECT
 public:
  explicit UTF8LengthFormatter(quint32 maxLength, QObject* parent = nullptr)
      : Formatter(parent), mMaxLength(maxLength) {}
  quint32 maxLength() const { return mMaxLength; }
  State validate(QString& input, int& pos) const override;

 private:
  quint32 mMaxLength;
};

// A chat address: at most 128 units with full addresses allowed, else 64;
// none of ( ) \ / ' " < > , or space, and no "@" unless full addresses are
// allowed.
class JabberIdFormatter : public Formatter {
  Q_OBJECT
 public:
  explicit JabberIdFormatter(bool allowFullAddress, QObject* parent = nullptr)
      : Formatter(parent), mAllowFullAddress(allowFullAddress) {}
  bool allowFullAddress() const { return mAllowFullAddress; }
  State validate(QString& input, int& pos) const override;

 private:
  bool mAllowFullAddress;
};

}  // namespace widgets
