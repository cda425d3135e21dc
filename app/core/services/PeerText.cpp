#include "app/core/services/PeerText.h"

#include <QChar>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cstdint>

#include <unicode/uspoof.h>

namespace velto {
namespace {

constexpr char32_t kFsi = 0x2068;
constexpr char32_t kPdi = 0x2069;
constexpr char32_t kZwj = 0x200D;

// Visits the code points of `text`; an unpaired surrogate is dropped, never
// passed on half.
template <typename F>
void forEachCodePoint(QStringView text, F&& f) {
  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t u = text[i].unicode();
    if (QChar::isHighSurrogate(u)) {
      if (i + 1 < n && QChar::isLowSurrogate(text[i + 1].unicode())) {
        f(QChar::surrogateToUcs4(u, text[i + 1].unicode()));
        ++i;
      }
      continue;
    }
    if (QChar::isLowSurrogate(u)) continue;
    f(char32_t(u));
  }
}

void append(QString& out, char32_t c) {
  if (QChar::requiresSurrogates(c)) {
    out += QChar(QChar::highSurrogate(c));
    out += QChar(QChar::lowSurrogate(c));
  } else {
    out += QChar(char16_t(c));
  }
}

// The last code point of `out`, or 0.
char32_t lastOf(const QString& out) {
  if (out.isEmpty()) return 0;
  const qsizetype n = out.size();
  if (n >= 2 && out[n - 1].isLowSurrogate() && out[n - 2].isHighSurrogate())
    return QChar::surrogateToUcs4(out[n - 2], out[n - 1]);
  return out[n - 1].unicode();
}

bool isPictograph(char32_t c) { return c > 0x7F && QChar::category(c) == QChar::Symbol_Other; }
bool isEmojiModifier(char32_t c) { return c >= 0x1F3FB && c <= 0x1F3FF; }
bool isVariationSelector(char32_t c) { return c >= 0xFE00 && c <= 0xFE0F; }

// Controls that are neither a line break nor a tab.
bool isOtherControl(char32_t c) {
  return (c < 0x20 && c != u'\t' && !PeerText::isLineBreak(c)) || (c >= 0x7F && c <= 0x9F && c != 0x85);
}

// Visible format characters: the prepended number signs a script draws.
bool isVisibleFormat(char32_t c) {
  return (c >= 0x0600 && c <= 0x0605) || c == 0x06DD || c == 0x070F || c == 0x0890 || c == 0x0891 ||
         c == 0x08E2 || c == 0x110BD || c == 0x110CD;
}

QString cut(QString text, qsizetype maxChars) {
  if (maxChars <= 0 || text.size() <= maxChars) return text;
  // At a character boundary, so no letter loses its marks or an emoji half.
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  finder.setPosition(maxChars - 1);
  if (!finder.isAtBoundary()) finder.toPreviousBoundary();
  // A first character longer than the bound is cut inside, never between the
  // halves of a pair.
  qsizetype at = finder.position() > 0 ? finder.position() : maxChars - 1;
  if (at > 0 && text.at(at - 1).isHighSurrogate()) --at;
  text.truncate(at);
  while (text.endsWith(u' ')) text.chop(1);
  text += QChar(0x2026);
  return text;
}

// ICU's spoof checker, opened once; null when ICU has no confusable data.
// Only its skeletons are asked for, which is safe from any thread.
const USpoofChecker* spoofChecker() {
  static const USpoofChecker* const checker = [] {
    UErrorCode status = U_ZERO_ERROR;
    USpoofChecker* opened = uspoof_open(&status);
    if (U_FAILURE(status)) {
      if (opened) uspoof_close(opened);
      return static_cast<USpoofChecker*>(nullptr);
    }
    return opened;
  }();
  return checker;
}

// The confusable skeleton (Unicode's security mechanisms): letters of other
// scripts that draw like Latin ones ("B\u043Eb" with a Cyrillic o) map to the
// same string. Without ICU's data the text stands for itself.
QString skeleton(const QString& text) {
  const USpoofChecker* checker = spoofChecker();
  if (!checker || text.isEmpty()) return text;
  static_assert(sizeof(UChar) == sizeof(char16_t));
  const auto* in = reinterpret_cast<const UChar*>(text.utf16());
  const auto length = static_cast<int32_t>(std::min<qsizetype>(text.size(), INT32_MAX));
  QString out(text.size() * 2 + 8, Qt::Uninitialized);
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t needed = uspoof_getSkeleton(checker, 0, in, length, reinterpret_cast<UChar*>(out.data()),
                                              static_cast<int32_t>(out.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(needed);
      continue;
    }
    if (U_FAILURE(status)) return text;
    out.resize(needed);
    return out;
  }
  return text;
}

}  // namespace

bool PeerText::isDirectionControl(char32_t c) {
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool PeerText::isLineBreak(char32_t c) {
  return c == u'\n' || c == u'\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool PeerText::isInvisible(char32_t c) {
  if (c == 0x00AD || c == 0x034F || c == 0x061C || c == 0x115F || c == 0x1160 || c == 0x17B4 || c == 0x17B5 ||
      (c >= 0x180B && c <= 0x180F) || (c >= 0x200B && c <= 0x200F) || isDirectionControl(c) ||
      (c >= 0x2060 && c <= 0x206F) || c == 0x3164 || isVariationSelector(c) || c == 0xFEFF || c == 0xFFA0 ||
      (c >= 0xFFF0 && c <= 0xFFF8) || (c >= 0x1BCA0 && c <= 0x1BCA3) || (c >= 0x1D173 && c <= 0x1D17A) ||
      (c >= 0xE0000 && c <= 0xE0FFF))
    return true;
  return QChar::category(c) == QChar::Other_Format && !isVisibleFormat(c);
}

QString PeerText::oneLine(QStringView text, qsizetype maxChars) {
  QString out;
  out.reserve(text.size());
  bool pendingSpace = false;
  // A joiner is held until the next character shows whether it joins two
  // pictographs.
  bool heldJoiner = false;
  forEachCodePoint(text, [&](char32_t c) {
    if (isLineBreak(c) || QChar::isSpace(c)) {
      heldJoiner = false;
      pendingSpace = !out.isEmpty();
      return;
    }
    if (isOtherControl(c)) return;
    if (c == kZwj) {
      const char32_t before = lastOf(out);
      heldJoiner = !pendingSpace && (isPictograph(before) || isEmojiModifier(before) || before == 0xFE0F);
      return;
    }
    if (isVariationSelector(c)) {
      if (!pendingSpace && !heldJoiner && isPictograph(lastOf(out))) append(out, c);
      return;
    }
    if (isInvisible(c)) return;
    if (pendingSpace) {
      out += u' ';
      pendingSpace = false;
    } else if (heldJoiner && isPictograph(c)) {
      append(out, kZwj);
    }
    heldJoiner = false;
    append(out, c);
  });
  return cut(std::move(out), maxChars);
}

QString PeerText::isolated(QStringView text, qsizetype maxChars) {
  QString line = oneLine(text, maxChars);
  if (line.isEmpty()) return line;
  QString out;
  out.reserve(line.size() + 2);
  append(out, kFsi);
  out += line;
  append(out, kPdi);
  return out;
}

QString PeerText::body(QStringView text) {
  QString out;
  out.reserve(text.size());
  forEachCodePoint(text, [&](char32_t c) {
    if (isDirectionControl(c) || isOtherControl(c)) return;
    append(out, c);
  });
  return out;
}

QString PeerText::lookalikeKey(QStringView name) {
  QString plain;
  forEachCodePoint(oneLine(name, 0), [&](char32_t c) {
    if (!isInvisible(c)) append(plain, c);
  });
  plain = plain.normalized(QString::NormalizationForm_KC);
  // Letters of other scripts (and digits) take the Latin shapes they draw
  // as, capitals too: a Cyrillic "\u0412\u041E\u0412" is "BOB". Latin letters
  // keep theirs, so case folds as before: the skeleton of a Latin "I" is an
  // "l", and "ALICE" would no longer look like "alice".
  QString latin;
  latin.reserve(plain.size());
  QString run;
  const auto flush = [&] {
    latin += skeleton(run);
    run.clear();
  };
  forEachCodePoint(plain, [&](char32_t c) {
    if (QChar::script(c) == QChar::Script_Latin) {
      flush();
      append(latin, c);
    } else {
      append(run, c);
    }
  });
  flush();
  // Then the whole, case folded (the skeleton keeps case, and may give a
  // capital, as "O" for "0"): "rn" and "m", Latin letters that look alike.
  return skeleton(latin.toCaseFolded()).toCaseFolded();
}

void LookalikeNames::add(const QString& id, QStringView name) {
  remove(id);
  const QString key = PeerText::lookalikeKey(name);
  mIds.insert(id.toLower(), key);
  ++mCounts[key];
}

void LookalikeNames::remove(const QString& id) {
  const auto it = mIds.constFind(id.toLower());
  if (it == mIds.cend()) return;
  if (--mCounts[*it] <= 0) mCounts.remove(*it);
  mIds.erase(it);
}

bool LookalikeNames::ambiguous(const QString& id, QStringView name) const {
  const QString key = PeerText::lookalikeKey(name);
  const auto own = mIds.constFind(id.toLower());
  const int others = mCounts.value(key) - (own != mIds.cend() && *own == key ? 1 : 0);
  return others > 0;
}

QString LookalikeNames::shown(const QString& id, QStringView name) const {
  if (!ambiguous(id, name) || id.isEmpty()) return PeerText::oneLine(name);
  return withId(id, name);
}

QString LookalikeNames::withId(const QString& id, QStringView name) {
  return PeerText::oneLine(name) + QStringLiteral(" (") + PeerText::oneLine(id) + QLatin1Char(')');
}

}  // namespace velto
