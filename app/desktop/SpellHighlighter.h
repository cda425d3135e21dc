#pragma once

#include <QSyntaxHighlighter>
#include <QTextCharFormat>

#include <vector>

namespace velto {

class SpellChecker;

// A word of a text: where it starts and how many characters it has.
struct TextSpan {
  int start = 0;
  int length = 0;
  bool operator==(const TextSpan&) const = default;
};

// Underlines the misspelt words of a text document with a red wavy line
// while checking is on. Works per block, so a keystroke costs the checks of
// its own paragraph (answered from the checker's cache mostly). Addresses,
// chat ids, words with digits and all-capital words are never marked. The
// checker outlives the highlighter; main thread.
class SpellHighlighter : public QSyntaxHighlighter {
  Q_OBJECT

 public:
  SpellHighlighter(QTextDocument* document, SpellChecker& checker);

  // Redraws the whole document when the state changes.
  void setChecking(bool on);
  bool isChecking() const { return mChecking; }
  SpellChecker& checker() const { return mChecker; }

  static QTextCharFormat misspeltFormat();
  // The words of `text` that a checker looks at, in order.
  static std::vector<TextSpan> checkedWords(const QString& text);
  // Those of them the checker calls misspelt.
  static std::vector<TextSpan> misspeltWords(const QString& text, const SpellChecker& checker);

 protected:
  void highlightBlock(const QString& text) override;

 private:
  SpellChecker& mChecker;
  bool mChecking = false;
};

}  // namespace velto
