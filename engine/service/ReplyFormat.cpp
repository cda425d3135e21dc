/*
 * Reads the "key=value" reply text and converts its values and encoding, byte by byte and without
 * shared state. parseReplyText cuts the text at its first zero byte, runs a three-state machine
 * over the rest and calls unescapeReplyValue for the one key that needs it. The escape pair
 * handles percent codes, and replyBytesToUtf8 relies on isValidUtf8 to decide whether a reply
 * needs converting at all.
 */
#include "engine/service/ReplyFormat.h"

#include <cstdint>
#include <new>

namespace korvane {

namespace {

constexpr std::string_view kPasswordKey = "memory:password:Password";
constexpr size_t kBufferStep = 4096;

bool staysUnescaped(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // "%" is absent from this list and becomes %25, so unescaping an escaped value gives back the
  // original bytes.
  switch (c) {
    case '-': case '_': case '.': case '!': case '~': case '*': case '\'': case '(': case ')':
    case '/': case '?': case ':': case '@': case '+': case '$': case ',':
      return true;
    default:
      return false;
  }
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Grows in fixed steps so long values cost no quadratic copying.
void appendByte(std::string& s, char c) {
  if (s.size() == s.capacity()) s.reserve(s.capacity() + kBufferStep);
  s.push_back(c);
}

}  // namespace

std::string_view textUpToZero(std::string_view bytes) {
  const size_t zero = bytes.find('\0');
  return zero == std::string_view::npos ? bytes : bytes.substr(0, zero);
}

// "[net]\nhost=a\r\nhost=b\n" gives one pair, host to "a": the bracket part vanishes, the CR is
// dropped, and emplace leaves the existing key alone at the second line.
ReplyMap parseReplyText(std::string_view raw, bool* outOfMemory) {
  enum class State { kKey, kBracket, kValue };
  const std::string_view text = textUpToZero(raw);
  ReplyMap map;
  if (outOfMemory) *outOfMemory = false;
  try {
    std::string key;
    std::string value;
    // Reserved inside the try so that a failure here is also reported through outOfMemory.
    key.reserve(kBufferStep);
    value.reserve(kBufferStep);
    State state = State::kKey;

    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    for (; i < text.size(); ++i) {
      const char c = text[i];
      switch (state) {
        case State::kKey:
          if (c == '[') {
            state = State::kBracket;
          } else if (c == '=') {
            // The first "=" ends the key; later ones belong to the value, so "a=b=c\n" gives a to
            // "b=c".
            state = State::kValue;
          } else if (c != '\n' && c != '\r') {
            appendByte(key, c);
          }
          break;
        case State::kBracket:
          // A line feed does not end this state, so a bracket runs on until its "]".
          if (c == ']') state = State::kKey;
          break;
        case State::kValue:
          if (c == '\n') {
            if (key == kPasswordKey) value = unescapeReplyValue(value);
            map.emplace(key, value);
            key.clear();
            value.clear();
            state = State::kKey;
          } else if (c != '\r' && c != '"') {
            appendByte(value, c);
          }
          break;
      }
    }
  } catch (const std::bad_alloc&) {
    // The pairs completed so far stand.
    if (outOfMemory) *outOfMemory = true;
  }
  return map;
}

std::string escapeReplyValue(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // Without the cast a byte above 0x7F could be negative and index outside kHex. ";" is 0x3B and
    // gives "%3B".
    const auto c = static_cast<unsigned char>(ch);
    if (staysUnescaped(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

std::string unescapeReplyValue(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie within the text, so a trailing "%4" is copied as it is. Decoding is a
    // single pass: "%2541" becomes "%41", not "A".
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hexValue(text[i + 1]);
      const int lo = hexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>((hi << 4) | lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

bool isValidUtf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    size_t extra = 0;
    uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      cp = c & 0x07;
    } else {
      // Continuation bytes without a lead, C0 and C1 (which could start only overlong forms) and
      // F5 upwards end here.
      return false;
    }
    if (i + extra >= bytes.size()) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const auto cc = static_cast<unsigned char>(bytes[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: C3 A9 gives (3 << 6) | 0x29 = 0xE9.
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
    if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

std::string replyBytesToUtf8(std::string_view bytes) {
  // The decision covers the whole text: one invalid sequence makes every byte from 0x80 up count
  // as Latin-1. E9 then becomes C3 A9, so the output is at most twice as long.
  if (isValidUtf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out.push_back(ch);
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

}  // namespace korvane
