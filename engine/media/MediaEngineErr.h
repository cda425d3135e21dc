#pragma once

// The media engine's error buffers (MediaEngine::kErrSize characters), for the
// operation files of MediaEngine.

#include <cstring>

#include "engine/media/MediaEngine.h"

namespace korvane::mediaerr {

inline void clear(char* err) {
  if (err) std::memset(err, 0, MediaEngine::kErrSize);
}

inline void set(char* err, const char* text) {
  if (!err) return;
  std::strncpy(err, text, MediaEngine::kErrSize - 1);
  err[MediaEngine::kErrSize - 1] = '\0';
}

}  // namespace korvane::mediaerr
