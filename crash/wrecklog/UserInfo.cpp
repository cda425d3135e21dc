/*
 * Turns a map of text keys and values into key=value lines and back. Encoding escapes the bytes
 * that give the lines their structure, so decoding can split at the raw separators first and
 * unescape the pieces afterwards. One malformed line rejects the whole text.
 */
#include "crash/wrecklog/UserInfo.h"

#include "platform/Folders.h"

namespace wrecklog {

namespace {

// "%" is escaped too, or a literal "%41" would come back as "A".
bool needsEscape(char c) { return c == '%' || c == '=' || c == '\n' || c == '\r' || c == '\0'; }

void appendEscaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : text) {
    if (needsEscape(c)) {
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<std::string> unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must lie inside the text: "%4" fails as 0 + 2 >= 2, while "%41" gives 4 * 16 + 1
    // = 65, "A".
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hexValue(text[i + 1]);
    const int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

}  // namespace

std::string encodeUserInfo(const UserInfo& info) {
  std::string out;
  for (const auto& [key, value] : info) {
    appendEscaped(out, key);
    out += '=';
    appendEscaped(out, value);
    out += '\n';
  }
  return out;
}

std::optional<UserInfo> decodeUserInfo(std::string_view text) {
  // Empty text yields an empty map, not nullopt.
  UserInfo info;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;  // every entry ends with a line break
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    // Unescaping before the split would break keys that hold "=": "a%3Db=c" must give "a=b" and
    // "c".
    auto key = unescape(line.substr(0, equals));
    auto value = unescape(line.substr(equals + 1));
    if (!key || !value) return std::nullopt;
    // A repeated key keeps its last value.
    info[std::move(*key)] = std::move(*value);
  }
  return info;
}

std::string hostPreferencesPath() { return platform::configFolder() + "/preferences.ini"; }

}  // namespace wrecklog
