/*
 * Splits each text block into words, asks the checker about them and underlines those it rejects.
 * highlightBlock() calls misspeltWords(), which filters what checkedWords() found; both are static
 * and work on plain text without a document. Spans count from the start of the text passed in, as
 * setFormat() expects.
 */
#include "app/desktop/SpellHighlighter.h"

#include <QColor>

#include "app/desktop/SpellChecker.h"

namespace velto {

namespace {

bool isApostrophe(QChar c) { return c == QLatin1Char('\'') || c == QChar(0x2019); }

// Tokens that are ours rather than words: links, chat ids and e-mail
// addresses, numbers and names with digits in them.
bool isOwnToken(QStringView token) {
  if (token.contains(u"://") || token.startsWith(u"www.", Qt::CaseInsensitive)) return true;
  for (const QChar c : token) {
    if (c == QLatin1Char('@') || c.isDigit()) return true;
  }
  return false;
}

bool isAllCapitals(QStringView word) {
  for (const QChar c : word) {
    // Characters other than letters don't count, so "DON'T" is all capitals too.
    if (c.isLetter() && !c.isUpper()) return false;
  }
  return true;
}

}  // namespace

SpellHighlighter::SpellHighlighter(QTextDocument* document, SpellChecker& checker)
    : QSyntaxHighlighter(document), mChecker(checker) {}

void SpellHighlighter::setChecking(bool on) {
  if (on == mChecking) return;
  mChecking = on;
  // Also needed when switching off: the blocks run again without setFormat(), which clears their
  // old underlines.
  rehighlight();
}

QTextCharFormat SpellHighlighter::misspeltFormat() {
  QTextCharFormat format;
  format.setUnderlineStyle(QTextCharFormat::WaveUnderline);
  format.setUnderlineColor(QColor(0xd0, 0x10, 0x10));
  return format;
}

std::vector<TextSpan> SpellHighlighter::checkedWords(const QString& text) {
  std::vector<TextSpan> out;
  const int n = static_cast<int>(text.size());
  int i = 0;
  while (i < n) {
    while (i < n && text.at(i).isSpace()) ++i;
    const int tokenStart = i;
    while (i < n && !text.at(i).isSpace()) ++i;
    const QStringView token = QStringView(text).mid(tokenStart, i - tokenStart);
    if (token.isEmpty() || isOwnToken(token)) continue;
    // Letters, joined by single apostrophes inside a word ("don't").
    int j = 0;
    const int m = static_cast<int>(token.size());
    while (j < m) {
      while (j < m && !token.at(j).isLetter()) ++j;
      const int wordStart = j;
      // An apostrophe needs a letter on both sides, so quotes around a word stay outside it. Marks
      // are taken in so that a letter with a combining accent isn't cut in two.
      while (j < m && (token.at(j).isLetter() || token.at(j).isMark() ||
                       (isApostrophe(token.at(j)) && j + 1 < m && token.at(j + 1).isLetter() && j > wordStart))) {
        ++j;
      }
      const int length = j - wordStart;
      const QStringView word = token.mid(wordStart, length);
      // Single letters are skipped. The span is moved from the token to the text: in "see (don't)"
      // the token starts at 4 and the word at 1 within it, giving start 5, length 5.
      if (length > 1 && !isAllCapitals(word)) out.push_back({tokenStart + wordStart, length});
    }
  }
  return out;
}

std::vector<TextSpan> SpellHighlighter::misspeltWords(const QString& text, const SpellChecker& checker) {
  std::vector<TextSpan> out;
  if (!checker.isAvailable()) return out;
  for (const TextSpan& span : checkedWords(text)) {
    if (!checker.isCorrect(text.mid(span.start, span.length))) out.push_back(span);
  }
  return out;
}

void SpellHighlighter::highlightBlock(const QString& text) {
  if (!mChecking) return;
  const QTextCharFormat format = misspeltFormat();
  for (const TextSpan& span : misspeltWords(text, mChecker)) setFormat(span.start, span.length, format);
}

}  // namespace velto
