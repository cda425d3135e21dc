/*
 * Moves a cursor through text by character, delimiter, quoted string or number, and turns a
 * mismatch into an exception that carries the context, the offset and a short excerpt. The methods
 * leave mPos between 0 and the text size, which substr() and the subtraction in uInt64() rely on.
 * Failures go through fail(), which reports mPos as it stands, so the cursor has to be where the
 * error should point before it is called.
 */
#include "sip/stack/ParseBuffer.h"

#include <limits>

namespace sip {

namespace {
std::string describe(std::string_view what, std::string_view context, std::string_view text, size_t pos) {
  std::string msg(what);
  msg += " in ";
  msg += context;
  msg += " at offset ";
  msg += std::to_string(pos);
  // A short, printable excerpt: enough to find the fault, never the whole input.
  std::string_view near = text.substr(pos < text.size() ? pos : text.size(), 32);
  msg += " near \"";
  for (char c : near) msg += (c >= 0x20 && c < 0x7f) ? c : '?';
  msg += '"';
  return msg;
}
}  // namespace

ParseBuffer::Exception::Exception(const std::string& message, std::string_view context)
    : std::runtime_error(message), mContext(context) {}

char ParseBuffer::operator*() const {
  if (eof()) fail("unexpected end");
  return mText[mPos];
}

void ParseBuffer::failMissing(const char* what) const { fail(std::string("expected ") + what); }

void ParseBuffer::failExpected(char expected) const {
  if (eof()) fail(std::string("expected '") + expected + "' but found the end");
  fail(std::string("expected '") + expected + "'");
}

void ParseBuffer::skipChars(std::string_view expected) {
  // Near the end substr() yields fewer characters than expected, so the comparison fails without
  // reading past the text.
  if (mText.substr(mPos, expected.size()) != expected) fail(std::string("expected \"") + std::string(expected) + "\"");
  mPos += expected.size();
}

void ParseBuffer::skipToChar(char c) {
  size_t p = mText.find(c, mPos);
  mPos = p == std::string_view::npos ? mText.size() : p;
}

void ParseBuffer::skipToOneOf(std::string_view chars) {
  size_t p = mText.find_first_of(chars, mPos);
  mPos = p == std::string_view::npos ? mText.size() : p;
}

void ParseBuffer::skipNonWhitespace() {
  while (mPos < mText.size() && mText[mPos] != ' ' && mText[mPos] != '\t' && mText[mPos] != '\r' &&
         mText[mPos] != '\n')
    ++mPos;
}

bool ParseBuffer::skipQuoted() {
  skipChar('"');
  bool escaped = false;
  for (;;) {
    const size_t at = findAny<'"', '\\'>(mText, mPos);
    if (at >= mText.size()) break;
    if (mText[at] == '"') {
      mPos = at + 1;
      return escaped;
    }
    escaped = true;
    // Steps over the backslash and the character it escapes. A backslash that ends the text puts
    // mPos one past the end; findAny() returns that position, the loop breaks, and mPos is set
    // back to the size before failing.
    mPos = at + 2;
  }
  mPos = mText.size();
  fail("unterminated quoted string");
}

uint32_t ParseBuffer::uInt32() {
  uint64_t v = uInt64();
  if (v > std::numeric_limits<uint32_t>::max()) fail("number too large");
  return static_cast<uint32_t>(v);
}

uint64_t ParseBuffer::uInt64() {
  size_t start = mPos;
  uint64_t v = 0;
  // Nineteen digits always fit: no overflow test for them.
  const size_t safeEnd = mText.size() - mPos > 19 ? mPos + 19 : mText.size();
  while (mPos < safeEnd && mText[mPos] >= '0' && mText[mPos] <= '9') {
    v = v * 10 + static_cast<uint64_t>(mText[mPos] - '0');
    ++mPos;
  }
  while (mPos < mText.size() && mText[mPos] >= '0' && mText[mPos] <= '9') {
    const uint64_t digit = static_cast<uint64_t>(mText[mPos] - '0');
    // Tested before multiplying, so v cannot wrap. With v at 1844674407370955161 a digit 5 still
    // fits and gives the largest uint64_t; a digit 6 lowers the limit to 1844674407370955160 and
    // fails.
    if (v > (std::numeric_limits<uint64_t>::max() - digit) / 10) fail("number too large");
    v = v * 10 + digit;
    ++mPos;
  }
  if (mPos == start) fail("expected a number");
  return v;
}

void ParseBuffer::fail(std::string_view what) const {
  throw Exception(describe(what, mContext, mText, mPos), mContext);
}

}  // namespace sip
