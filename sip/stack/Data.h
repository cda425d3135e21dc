#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

namespace sip {

// The stack's byte string: a std::string with the conversions SIP code keeps
// needing (Base64, hex, case folding, numbers). Value type; no locking.
class Data : public std::string {
 public:
  using std::string::string;
  Data() = default;
  Data(const std::string& s) : std::string(s) {}
  Data(std::string&& s) noexcept : std::string(std::move(s)) {}
  Data(std::string_view s) : std::string(s) {}
  // Assigning text (a view, a literal, a std::string) writes into this
  // string. Without these, the implicit Data::operator= hid them: the text
  // became a temporary Data first and was then moved in, whose 16-byte
  // reload of the just-written temporary stalled the store buffer.
  using std::string::operator=;

  static Data from(uint64_t value);
  static Data from(int64_t value);

  Data base64encode() const;
  // Empty when the text is not valid Base64.
  Data base64decode() const;
  Data hex() const;  // lower case
  Data lowercase() const;
  Data uppercase() const;
  bool caseInsensitiveEquals(std::string_view other) const;
  bool prefix(std::string_view start) const { return std::string_view(*this).substr(0, start.size()) == start; }
  bool postfix(std::string_view end) const;
  // Leading decimal number; 0 when there is none, saturates instead of overflowing.
  int convertInt() const;
  uint64_t convertUInt64() const;
  Data md5() const;  // 32 lower-case hex digits

  std::string_view view() const { return std::string_view(*this); }

  static const Data Empty;
};

// Appends `value` in quotes, '"' and '\\' escaped.
void appendQuoted(std::string& out, std::string_view value);
// The text between a pair of quotes with its backslash escapes undone;
// `escaped` says whether it holds any (else it is taken as it is).
void assignUnquoted(Data& out, std::string_view raw, bool escaped);
// Appends the decimal digits of `value`, without a temporary string.
void appendDecimal(std::string& out, uint64_t value);

inline char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

inline bool caseInsensitiveEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] && asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

}  // namespace sip

template <>
struct std::hash<sip::Data> {
  size_t operator()(const sip::Data& d) const noexcept { return std::hash<std::string_view>()(d.view()); }
};
