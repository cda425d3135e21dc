#include "mediakit/video/TestPattern.h"

#include <algorithm>

namespace mediakit {
namespace {

constexpr int kBits = 16;
constexpr int kBitsPerRow = 8;
constexpr uint8_t kBlack = 16;
constexpr uint8_t kWhite = 235;

// Two rows of eight blocks, each block one 16x16 macroblock where the picture is
// wide enough, so the coders keep them readable.
int blockSize(int width) { return std::min(16, (width / kBitsPerRow) & ~1); }
int blockLeft(int bit, int b) { return (bit % kBitsPerRow) * b; }
int blockTop(int bit, int b) { return (bit / kBitsPerRow) * b; }

}  // namespace

VideoFrame TestPattern::next() {
  VideoFrame f(mWidth, mHeight);
  draw(f, mCount);
  ++mCount;
  return f;
}

void TestPattern::draw(VideoFrame& f, uint32_t number) const {
  const int w = f.width;
  const int h = f.height;
  const int shift = static_cast<int>(number % 256) * 2;
  // Diagonal luma ramp moving right and a box moving down: every frame differs.
  for (int row = 0; row < h; ++row) {
    uint8_t* line = f.y() + static_cast<std::size_t>(row) * w;
    for (int col = 0; col < w; ++col) line[col] = static_cast<uint8_t>(48 + ((col + row + shift) & 127));
  }
  const int box = std::max(8, w / 8);
  const int boxTop = (static_cast<int>(number) * 3) % std::max(1, h - box);
  const int boxLeft = (static_cast<int>(number) * 5) % std::max(1, w - box);
  for (int row = boxTop; row < std::min(h, boxTop + box); ++row) {
    std::fill_n(f.y() + static_cast<std::size_t>(row) * w + boxLeft, std::min(box, w - boxLeft), uint8_t{200});
  }
  const int cw = w / 2;
  const int ch = h / 2;
  for (int row = 0; row < ch; ++row) {
    for (int col = 0; col < cw; ++col) {
      f.u()[static_cast<std::size_t>(row) * cw + col] = static_cast<uint8_t>(96 + ((col + shift) & 63));
      f.v()[static_cast<std::size_t>(row) * cw + col] = static_cast<uint8_t>(96 + ((row + shift) & 63));
    }
  }
  // The counter: most significant bit first, one block per bit, grey chroma under it.
  const int b = blockSize(w);
  const uint16_t value = static_cast<uint16_t>(number);
  if (b < 4 || 2 * b > h) return;
  for (int bit = 0; bit < kBits; ++bit) {
    const bool one = (value >> (kBits - 1 - bit)) & 1;
    const int left = blockLeft(bit, b);
    const int top = blockTop(bit, b);
    for (int row = top; row < top + b; ++row) {
      std::fill_n(f.y() + static_cast<std::size_t>(row) * w + left, b, one ? kWhite : kBlack);
    }
    for (int row = top / 2; row < (top + b) / 2; ++row) {
      std::fill_n(f.u() + static_cast<std::size_t>(row) * cw + left / 2, b / 2, uint8_t{128});
      std::fill_n(f.v() + static_cast<std::size_t>(row) * cw + left / 2, b / 2, uint8_t{128});
    }
  }
}

std::optional<uint16_t> TestPattern::readCounter(const VideoFrame& f) {
  if (f.empty()) return std::nullopt;
  const int b = blockSize(f.width);
  if (b < 4 || 2 * b > f.height) return std::nullopt;
  uint16_t value = 0;
  for (int bit = 0; bit < kBits; ++bit) {
    // Average the middle half of the block: edges blur under coding.
    int sum = 0;
    int n = 0;
    const int left = blockLeft(bit, b);
    const int top = blockTop(bit, b);
    for (int row = top + b / 4; row < top + b - b / 4; ++row) {
      for (int col = left + b / 4; col < left + b - b / 4; ++col) {
        sum += f.y()[static_cast<std::size_t>(row) * f.width + col];
        ++n;
      }
    }
    const int mean = sum / n;
    if (mean > 80 && mean < 170) return std::nullopt;
    value = static_cast<uint16_t>((value << 1) | (mean >= 170 ? 1 : 0));
  }
  return value;
}

}  // namespace mediakit
