// The provisioning reply format: the line reader, the value escaping and the
// character set conversion. Nothing may crash, and each reads back what it
// wrote: pairs written out as lines parse to the same pairs, escaped values
// unescape to themselves, converted replies are UTF-8.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/service/ReplyFormat.h"

namespace {

using korvane::ReplyMap;

[[noreturn]] void failWith(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

constexpr std::string_view kPasswordKey = "memory:password:Password";

// The pairs as lines; the password value escaped, since the reader unescapes it.
std::string writeLines(const ReplyMap& map) {
  std::string out = "\n";  // the first key then keeps a leading blank
  for (const auto& [key, value] : map) {
    out += key + "=" + (key == kPasswordKey ? korvane::escapeReplyValue(value) : value) + "\n";
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);

  const std::string_view text = korvane::textUpToZero(in);
  if (text.find('\0') != std::string_view::npos) failWith("zero byte kept", in);

  const ReplyMap map = korvane::parseReplyText(in);
  if (korvane::parseReplyText(text) != map) failWith("bytes after the zero byte counted", in);
  for (const auto& [key, value] : map) {
    if (key.find_first_of("\n\r[=") != std::string::npos) failWith("key holds a separator", key);
    if (key != kPasswordKey && value.find_first_of("\n\r\"") != std::string::npos) {
      failWith("value holds a dropped byte", value);
    }
  }
  if (korvane::parseReplyText(writeLines(map)) != map) failWith("written pairs read back differently", in);

  const std::string escaped = korvane::escapeReplyValue(in);
  if (escaped.find_first_of(";=&# \n") != std::string::npos) failWith("escaped value holds a separator", escaped);
  if (korvane::unescapeReplyValue(escaped) != in) failWith("escaping does not read back", in);
  korvane::unescapeReplyValue(in);

  const std::string utf8 = korvane::replyBytesToUtf8(in);
  if (!korvane::isValidUtf8(utf8)) failWith("conversion gives no UTF-8", in);
  if (korvane::isValidUtf8(in) && utf8 != in) failWith("UTF-8 reply changed", in);
  return 0;
}
