#pragma once

#include <cstddef>
#include <string_view>

namespace korvane {

// The engine's error texts: every `char* err` of the engine holds this many bytes.
inline constexpr std::size_t kEngineErrSize = 256;

// Copies text into an error buffer of the engine's convention (kEngineErrSize
// bytes), cut to 255 bytes and terminated. Does nothing when err is null.
void writeErrorText(char* err, std::string_view text);

}  // namespace korvane
