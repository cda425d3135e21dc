#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace base {

// Standard Base64 (RFC 4648, with padding) and hex.
std::string base64Encode(std::string_view bytes);
// Ignores whitespace; nullopt on any other character outside the alphabet or bad padding.
std::optional<std::string> base64Decode(std::string_view text);

std::string toHex(std::string_view bytes);  // lower case
// nullopt on odd length or a non-hex digit.
std::optional<std::string> fromHex(std::string_view hex);

}  // namespace base
