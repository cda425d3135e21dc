#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvane {

class CBlowFish;

// The relay control line: a message zero-padded to a multiple of 8 bytes,
// enciphered with Blowfish in ECB mode, written as uppercase hexadecimal digits
// and one line feed. No I/O; the same codec serves the client and the testbed's
// relay server. Error texts go to a 256-byte buffer; true means failure.
namespace zavline {

// A line holds at most this many characters with its line feed (2047, so that
// a terminator fits a 2048-byte buffer); a message may be up to 1016 bytes.
inline constexpr size_t kMaxLineChars = 2047;
inline constexpr size_t kMaxMessageBytes = (kMaxLineChars - 1) / 2 / 8 * 8;

// The hexadecimal line for a message, line feed included. Fails with "error
// while encrypting data" for an empty message, "request too long" beyond
// kMaxMessageBytes.
bool encode(CBlowFish& cipher, std::string_view message, std::string& line, char* err);
// The message of one line (its line feed may be there or not), cut at its first
// zero byte. Fails with "error while deccrypting data" when the line's bytes are
// none or not whole blocks, "reply too long" beyond kMaxLineChars.
bool decode(CBlowFish& cipher, std::string_view line, std::string& message, char* err);

}  // namespace zavline

}  // namespace korvane
