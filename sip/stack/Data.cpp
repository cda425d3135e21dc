/*
 * Turns byte strings into numbers, digests, encodings and quoted text. Conversions that give text
 * return a new Data and leave the source as it is, while the append functions add to the end of
 * the caller's string. Case changes touch ASCII letters only.
 */
#include "sip/stack/Data.h"

#include <charconv>
#include <limits>

#include "base/Base64.h"
#include "base/Digest.h"

namespace sip {

const Data Data::Empty;

Data Data::from(uint64_t value) {
  // 24 bytes hold any 64-bit value: the longest texts, 18446744073709551615 and
  // -9223372036854775808, take 20, so to_chars cannot run out of room.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof(buf), value);
  return Data(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
}

Data Data::from(int64_t value) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof(buf), value);
  return Data(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
}

void appendQuoted(std::string& out, std::string_view value) {
  out += '"';
  // Runs without escapes go in whole.
  size_t start = 0;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '"' || value[i] == '\\') {
      out.append(value.data() + start, i - start);
      out += '\\';
      // The escaped character itself opens the next run, so a"b goes out as a, then a backslash,
      // then "b.
      start = i;
    }
  }
  out.append(value.data() + start, value.size() - start);
  out += '"';
}

void assignUnquoted(Data& out, std::string_view raw, bool escaped) {
  if (!escaped) {
    out.assign(raw);
    return;
  }
  // raw must not point into out, which is emptied before raw is read.
  out.clear();
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    // The character after a backslash is taken as it is; a lone backslash at the end has nothing
    // to escape and stays.
    if (raw[i] == '\\' && i + 1 < raw.size()) ++i;
    out += raw[i];
  }
}

void appendDecimal(std::string& out, uint64_t value) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof(buf), value);
  out.append(buf, static_cast<size_t>(r.ptr - buf));
}

Data Data::base64encode() const { return base::base64Encode(*this); }

Data Data::base64decode() const {
  auto decoded = base::base64Decode(*this);
  return decoded ? Data(std::move(*decoded)) : Data();
}

Data Data::hex() const { return base::toHex(*this); }

Data Data::lowercase() const {
  Data out(*this);
  for (auto& c : out) c = asciiLower(c);
  return out;
}

Data Data::uppercase() const {
  Data out(*this);
  for (auto& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
  }
  return out;
}

bool Data::caseInsensitiveEquals(std::string_view other) const { return caseInsensitiveEqual(*this, other); }

bool Data::postfix(std::string_view end) const {
  // The size test comes first because the subtraction would wrap around for a longer end.
  return size() >= end.size() && std::string_view(*this).substr(size() - end.size()) == end;
}

uint64_t Data::convertUInt64() const {
  uint64_t v = 0;
  size_t i = 0;
  while (i < size() && ((*this)[i] == ' ' || (*this)[i] == '\t')) ++i;
  for (; i < size() && (*this)[i] >= '0' && (*this)[i] <= '9'; ++i) {
    const uint64_t digit = static_cast<uint64_t>((*this)[i] - '0');
    // Tested before multiplying, so v cannot wrap: after 1844674407370955161 a 5 still fits, while
    // a 6 returns the maximum.
    if (v > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::numeric_limits<uint64_t>::max();
    v = v * 10 + digit;
  }
  return v;
}

int Data::convertInt() const {
  size_t i = 0;
  while (i < size() && ((*this)[i] == ' ' || (*this)[i] == '\t')) ++i;
  bool negative = false;
  if (i < size() && ((*this)[i] == '-' || (*this)[i] == '+')) {
    negative = (*this)[i] == '-';
    ++i;
  }
  int64_t v = 0;
  for (; i < size() && (*this)[i] >= '0' && (*this)[i] <= '9'; ++i) {
    v = v * 10 + ((*this)[i] - '0');
    if (v > std::numeric_limits<int>::max()) {
      // A negative number may go one further, to -2147483648; int64_t holds that magnitude until
      // the sign is applied.
      v = int64_t{std::numeric_limits<int>::max()} + (negative ? 1 : 0);
      break;
    }
  }
  return static_cast<int>(negative ? -v : v);
}

Data Data::md5() const { return base::md5Hex(*this); }

}  // namespace sip
