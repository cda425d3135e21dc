/*
 * Fills the engine's fixed-size error buffers.
 */
#include "engine/core/KorvaneErrors.h"

#include <algorithm>
#include <cstring>

namespace korvane {

void writeErrorText(char* err, std::string_view text) {
  if (!err) return;
  // Leaves room for the terminator: a 300-byte text copies 255 bytes and ends at index 255.
  const std::size_t n = std::min(text.size(), kEngineErrSize - 1);
  std::memcpy(err, text.data(), n);
  err[n] = '\0';
}

}  // namespace korvane
