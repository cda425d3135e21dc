#pragma once

#include <map>
#include <string>
#include <string_view>

namespace korvane {

// A provisioning reply: key to value, keys unique, ordered byte-wise.
using ReplyMap = std::map<std::string, std::string>;

// The provisioning reply format, with no I/O: lines "key=value", parsed one byte
// at a time. Leading blanks of the text are skipped once; "[...]" inside a key
// (section lines) vanishes; CR and double quotes are dropped from values; a pair
// counts only once its line feed has arrived; the first occurrence of a key wins;
// the value of "memory:password:Password" is percent-decoded. The text ends at its
// first zero byte. Pure functions, thread-safe. When memory runs out, the pairs
// completed so far are returned and *outOfMemory (when given) is set.
ReplyMap parseReplyText(std::string_view text, bool* outOfMemory = nullptr);

// Percent-escapes a value for a request URL: letters, digits and -_.!~*'()/?:@+$,
// stay; every other byte (also bytes outside ASCII) becomes %XX, so a value can
// never add or end a parameter.
std::string escapeReplyValue(std::string_view text);

// Turns each "%" with two hex digits (either case) into its byte; everything else,
// "+" included, is copied as it is.
std::string unescapeReplyValue(std::string_view text);

// The text up to its first zero byte.
std::string_view textUpToZero(std::string_view bytes);

bool isValidUtf8(std::string_view bytes);

// A reply that is not UTF-8 is read as Latin-1 and converted; UTF-8 stays as it is.
std::string replyBytesToUtf8(std::string_view bytes);

}  // namespace korvane
