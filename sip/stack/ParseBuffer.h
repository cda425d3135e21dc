#pragma once

#include <cstdint>
#include <stdexcept>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <string>
#include <string_view>

#include "sip/stack/Data.h"

namespace sip {

namespace detail {
struct TokenTable {
  bool set[256] = {};
  constexpr TokenTable() {
    for (int c = 'a'; c <= 'z'; ++c) set[c] = true;
    for (int c = 'A'; c <= 'Z'; ++c) set[c] = true;
    for (int c = '0'; c <= '9'; ++c) set[c] = true;
    for (char c : {'-', '.', '!', '%', '*', '_', '+', '`', '\'', '~'}) set[static_cast<unsigned char>(c)] = true;
  }
};
inline constexpr TokenTable kTokenTable{};
}  // namespace detail

// RFC 3261 token characters.
inline bool isTokenChar(char c) { return detail::kTokenTable.set[static_cast<unsigned char>(c)]; }

// The first `c` at or after `from`, or npos. Header and SDP lines are short:
// scanned in place, 16 bytes a step, rather than through a call to memchr.
inline size_t findChar(std::string_view text, size_t from, char c) {
  const char* p = text.data();
  const size_t n = text.size();
  size_t i = from;
#if defined(__SSE2__)
  const __m128i needle = _mm_set1_epi8(c);
  for (; i + 16 <= n; i += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const int hits = _mm_movemask_epi8(_mm_cmpeq_epi8(chunk, needle));
    if (hits != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(hits)));
  }
#endif
  for (; i < n; ++i) {
    if (p[i] == c) return i;
  }
  return std::string_view::npos;
}

// The last `c` in `text`, or npos: the '@' that ends a URI's user part,
// scanned from the end 16 bytes a step.
inline size_t findLastChar(std::string_view text, char c) {
  const char* p = text.data();
  size_t i = text.size();
#if defined(__SSE2__)
  const __m128i needle = _mm_set1_epi8(c);
  for (; i >= 16; i -= 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i - 16));
    const int hits = _mm_movemask_epi8(_mm_cmpeq_epi8(chunk, needle));
    if (hits != 0) return i - 16 + static_cast<size_t>(31 - __builtin_clz(static_cast<unsigned>(hits)));
  }
#endif
  while (i > 0) {
    if (p[--i] == c) return i;
  }
  return std::string_view::npos;
}

// The first position at or after `from` that holds one of `Chars`, or the
// end of the text: the end of a name or a value, 16 bytes a step.
template <char... Chars>
inline size_t findAny(std::string_view text, size_t from) {
  const char* p = text.data();
  const size_t n = text.size();
  size_t i = from;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    __m128i hit = _mm_setzero_si128();
    ((hit = _mm_or_si128(hit, _mm_cmpeq_epi8(chunk, _mm_set1_epi8(Chars)))), ...);
    const int hits = _mm_movemask_epi8(hit);
    if (hits != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(hits)));
  }
#endif
  for (; i < n; ++i) {
    if (((p[i] == Chars) || ...)) return i;
  }
  return n < from ? from : n;
}

// The first byte at or after `from` that is a control character, a space or
// DEL (where a Call-ID ends), or the end of the text; 16 bytes a step.
inline size_t findSpaceOrControl(std::string_view text, size_t from) {
  const char* p = text.data();
  const size_t n = text.size();
  size_t i = from;
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i del = _mm_set1_epi8(0x7f);
  for (; i + 16 <= n; i += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // Unsigned: a byte is at most 0x20 when min(byte, 0x20) is the byte.
    const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(chunk, space), chunk);
    const int hits = _mm_movemask_epi8(_mm_or_si128(low, _mm_cmpeq_epi8(chunk, del)));
    if (hits != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(hits)));
  }
#endif
  for (; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(p[i]);
    if (c <= 0x20 || c == 0x7f) return i;
  }
  return n < from ? from : n;
}

// How often `c` occurs in `text` (to size a list before reading it).
inline size_t countChar(std::string_view text, char c) {
  const char* p = text.data();
  const size_t n = text.size();
  size_t count = 0;
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i needle = _mm_set1_epi8(c);
  for (; i + 16 <= n; i += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // Hits are few: clearing them one by one beats a popcount, which is a
    // library call without -mpopcnt.
    for (unsigned hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, needle))); hits != 0;
         hits &= hits - 1)
      ++count;
  }
  if (i < n && n >= 16) {
    // The tail: the last 16 bytes, less those already counted.
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16));
    unsigned hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, needle)));
    for (hits >>= (i - (n - 16)); hits != 0; hits &= hits - 1) ++count;
    return count;
  }
#endif
  for (; i < n; ++i) count += p[i] == c ? 1 : 0;
  return count;
}

// A read cursor over text being parsed; never reads outside its view. Failures
// throw ParseBuffer::Exception, which the message parser turns into an error
// result; the public text parsers (Uri, NameAddr) let it through to the caller.
// Not thread-safe; the viewed text must outlive the buffer.
class ParseBuffer {
 public:
  class Exception : public std::runtime_error {
   public:
    Exception(const std::string& message, std::string_view context);
    const Data& getContext() const { return mContext; }
    std::string getMessage() const { return what(); }

   private:
    Data mContext;
  };

  // Inline: the SDP reader makes one a line.
  explicit ParseBuffer(std::string_view text, std::string_view context = "text") : mText(text), mContext(context) {}

  bool eof() const { return mPos >= mText.size(); }
  bool bof() const { return mPos == 0; }
  size_t position() const { return mPos; }
  void reset(size_t pos) { mPos = pos < mText.size() ? pos : mText.size(); }
  // The current character; throws at the end.
  char operator*() const;
  char peek() const { return eof() ? '\0' : mText[mPos]; }
  void skipChar() {
    if (eof()) fail("unexpected end");
    ++mPos;
  }
  void skipChar(char expected) {
    if (eof() || mText[mPos] != expected) failExpected(expected);
    ++mPos;
  }
  void skipChars(std::string_view expected);
  // spaces and tabs
  void skipWhitespace() {
    while (mPos < mText.size() && (mText[mPos] == ' ' || mText[mPos] == '\t')) ++mPos;
  }
  // spaces, tabs, CR and LF
  void skipLWS() {
    while (mPos < mText.size() &&
           (mText[mPos] == ' ' || mText[mPos] == '\t' || mText[mPos] == '\r' || mText[mPos] == '\n'))
      ++mPos;
  }
  void skipToChar(char c);      // stops at c or the end
  void skipToOneOf(std::string_view chars);
  void skipNonWhitespace();
  void skipToEnd() { mPos = mText.size(); }
  // Skips a quoted string starting at the current '"', escapes included;
  // true when it holds an escape.
  bool skipQuoted();
  std::string_view data(size_t start) const { return mText.substr(start, mPos - start); }
  std::string_view rest() const { return mText.substr(mPos); }
  std::string_view text() const { return mText; }
  // A run of token characters; fails when there is none.
  std::string_view token(const char* what) {
    size_t start = mPos;
    while (mPos < mText.size() && isTokenChar(mText[mPos])) ++mPos;
    if (mPos == start) failMissing(what);
    return std::string_view(mText.data() + start, mPos - start);
  }
  uint32_t uInt32();
  uint64_t uInt64();
  [[noreturn]] void fail(std::string_view what) const;
  [[noreturn]] void failExpected(char expected) const;
  // "expected <what>", kept out of line so that callers stay small.
  [[noreturn]] void failMissing(const char* what) const;

 private:
  std::string_view mText;
  std::string_view mContext;
  size_t mPos = 0;
};

}  // namespace sip
