#pragma once

#include <QMap>
#include <QString>
#include <QStringView>

namespace velto {

// The one display rule for text a peer chose: names, notes, subjects, file
// names, room nicks and room subjects, and every title, row, prompt and
// notice built from them. Pure; any thread.
//
// Explicit direction controls (embeddings, overrides, isolates and their
// ends) are removed, not balanced: they have no use in a name, the implicit
// bidi rules lay out Arabic and Hebrew without them, and a rule with no state
// cannot be left unbalanced by a crafted string. Each peer string set inside a
// sentence of ours then goes into an isolate of its own (`isolated`), so its
// direction cannot reorder the words around it.
class PeerText {
 public:
  // Characters of one line kept before the text is cut (at a character
  // boundary, with "…").
  static constexpr qsizetype kMaxOneLine = 256;

  // Text for one line: line breaks (CR, LF, CRLF, NEL, VT, FF, U+2028,
  // U+2029), tabs and other spaces folded to one space, runs of them to one,
  // ends trimmed; direction controls, other controls and invisible format
  // characters (zero-width space and joiners, soft hyphen, word joiner, BOM,
  // tags, variation selectors after a letter) removed. A zero-width joiner or
  // variation selector between pictographs stays, so emoji sequences still
  // draw as one picture. Plain text comes back unchanged.
  static QString oneLine(QStringView text, qsizetype maxChars = kMaxOneLine);
  // oneLine(text) between FSI and PDI, for a peer's text inside a sentence.
  static QString isolated(QStringView text, qsizetype maxChars = kMaxOneLine);
  // A message body: direction controls removed, everything else (line breaks,
  // joiners of scripts and emoji) kept; the transcript isolates each body.
  static QString body(QStringView text);
  // The key by which two shown names look the same: oneLine without any
  // joiner or selector, NFKC; other scripts' letters and digits mapped to
  // the Latin ones they draw as (ICU's confusable skeleton: "B\u043Eb" with a
  // Cyrillic o, "\u0412\u041E\u0412" in Cyrillic capitals, "0" for "O"); then
  // case-folded, and the whole mapped again ("rn" for "m").
  static QString lookalikeKey(QStringView name);

  static bool isDirectionControl(char32_t c);
  static bool isLineBreak(char32_t c);
  // Invisible characters that draw nothing (Unicode's default-ignorable code
  // points and the other format characters).
  static bool isInvisible(char32_t c);
};

// Shown names of several people at once (the contact list, the open tabs):
// when two ids would show the same name after PeerText's rule, each of them
// shows its id beside the name. Owned by the view's model; its thread only.
class LookalikeNames {
 public:
  void clear() { mCounts.clear(), mIds.clear(); }
  // Records that `id` is shown as `name` (again: the last name counts).
  void add(const QString& id, QStringView name);
  void remove(const QString& id);
  // PeerText::oneLine(name), with " (id)" when another id looks the same.
  QString shown(const QString& id, QStringView name) const;
  bool ambiguous(const QString& id, QStringView name) const;
  // PeerText::oneLine(name) with " (id)".
  static QString withId(const QString& id, QStringView name);

 private:
  // Trees, not hash tables: a roster push of thousands adds one contact at
  // a time, and a doubling table rehashed them all at once.
  QMap<QString, int> mCounts;    // lookalike key -> ids shown with it
  QMap<QString, QString> mIds;  // id (lower case) -> its key
};

}  // namespace velto
