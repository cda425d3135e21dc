#pragma once

#include <QValidator>

// Validators that keep what the user types into a field within fixed limits.
// A refused edit leaves the field as it was before the keystroke, paste or
// drop (a paste that is too long is refused whole, not cut) and beeps, except
// where a class says otherwise. A window makes one with the field as its
// parent and gives it to that QLineEdit (or an editable combo box's) with
// setValidator(); the field owns it. The field keeps Qt's default maxLength:
// a smaller one cuts a paste before the formatter sees it. Main thread only.
namespace widgets {

// The shared part: which texts are judged, and the beep of a refused edit.
// Only the user's edits are judged. A text the program puts in (setText(), a
// combo box item) is shown as given, not even lower-cased, and answers as
// acceptable, so the field can always be left with Return or Tab; Qt reverts
// an edit only when the text before it was not refused, and this keeps that
// true. Never answers Intermediate and changes nothing in fixup(): nothing
// reaches the field unjudged.
class Formatter : public QValidator {
  Q_OBJECT
 public:
  using QValidator::QValidator;

  State validate(QString& input, int& pos) const final;

 signals:
  // A refused edit sounded the beep.
  void beeped();

 protected:
  enum class Verdict { Accept, Refuse, RefuseSilently };
  // The rules of one formatter; may rewrite `input` it accepts.
  virtual Verdict judge(QString& input) const = 0;
};

// A new login name: at most 30 characters, an ASCII letter first, then ASCII
// letters, digits and underscores; shown in lower case while typed. An
// over-long name is refused without a beep.
class LoginNameFormatter : public Formatter {
  Q_OBJECT
 public:
  static constexpr int kMaxLength = 30;
  explicit LoginNameFormatter(QObject* parent = nullptr) : Formatter(parent) {}

 protected:
  Verdict judge(QString& input) const override;
};

// At most `maxLength` UTF-16 units (a character outside the basic plane
// counts as two).
class StringLengthFormatter : public Formatter {
  Q_OBJECT
 public:
  explicit StringLengthFormatter(quint32 maxLength, QObject* parent = nullptr)
      : Formatter(parent), mMaxLength(maxLength) {}
  quint32 maxLength() const { return mMaxLength; }

 protected:
  Verdict judge(QString& input) const override;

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

 protected:
  Verdict judge(QString& input) const override;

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

 protected:
  Verdict judge(QString& input) const override;

 private:
  bool mAllowFullAddress;
};

}  // namespace widgets
