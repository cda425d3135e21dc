#pragma once

#include <QByteArray>

#include <cmath>
#include <cstdint>

// I420 test frames for the video window tests.
namespace videoframes {

inline uint8_t clampByte(double v) { return static_cast<uint8_t>(std::lround(std::fmin(255.0, std::fmax(0.0, v)))); }

// A frame of one colour (BT.601 studio range).
inline QByteArray solid(int width, int height, int r, int g, int b) {
  QByteArray frame(width * height * 3 / 2, 0);
  auto* y = reinterpret_cast<uint8_t*>(frame.data());
  const int luma = width * height;
  std::fill(y, y + luma, clampByte(16 + 0.257 * r + 0.504 * g + 0.098 * b));
  std::fill(y + luma, y + luma + luma / 4, clampByte(128 - 0.148 * r - 0.291 * g + 0.439 * b));
  std::fill(y + luma + luma / 4, y + luma + luma / 2, clampByte(128 + 0.439 * r - 0.368 * g - 0.071 * b));
  return frame;
}

}  // namespace videoframes
