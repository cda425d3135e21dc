#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mediakit {

// One picture in I420 (planar Y, then U and V at half size each way), tightly packed.
// Width and height are even. A plain value: whoever holds it owns the pixels.
struct VideoFrame {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> data;

  VideoFrame() = default;
  VideoFrame(int w, int h) : width(w), height(h), data(i420Size(w, h)) {}

  static std::size_t i420Size(int w, int h) {
    return static_cast<std::size_t>(w) * h + 2 * (static_cast<std::size_t>(w / 2) * (h / 2));
  }
  bool empty() const { return width <= 0 || height <= 0 || data.size() < i420Size(width, height); }
  uint8_t* y() { return data.data(); }
  uint8_t* u() { return data.data() + static_cast<std::size_t>(width) * height; }
  uint8_t* v() { return u() + static_cast<std::size_t>(width / 2) * (height / 2); }
  const uint8_t* y() const { return data.data(); }
  const uint8_t* u() const { return data.data() + static_cast<std::size_t>(width) * height; }
  const uint8_t* v() const { return u() + static_cast<std::size_t>(width / 2) * (height / 2); }
};

}  // namespace mediakit
