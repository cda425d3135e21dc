/*
 * Works out the size of an I420 frame and converts the frame to RGB32, one 2x2 pixel block at a
 * time. The size check comes first and proves that the buffer holds exactly the three planes,
 * which is what lets the conversion loop read without further bounds tests.
 */
#include "app/core/bridge/I420Image.h"

#include <algorithm>
#include <array>

namespace velto {
namespace {

struct I420FixedSize {
  qsizetype bytes;
  int width;
  int height;
};

// The three sizes a frame without a given size can have.
constexpr std::array<I420FixedSize, 3> kI420SizesByCount{{{38016, 176, 144}, {152064, 352, 288}, {18432, 128, 96}}};

constexpr int kI420MaxSide = 16384;

qsizetype i420Bytes(int width, int height) {
  const qsizetype luma = qsizetype(width) * height;
  // Each chroma plane has a quarter of the luma samples: 176 x 144 gives 25344 + 2 * 6336 = 38016
  // bytes.
  return luma + 2 * (luma / 4);
}

inline uint8_t clampToByte(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

}  // namespace

std::optional<QSize> i420FrameSize(qsizetype bytes, int width, int height) {
  if (width > 0 && height > 0) {
    // Odd sides must be refused, because the conversion steps by two rows and two columns and
    // would run past the edge.
    if (width > kI420MaxSide || height > kI420MaxSide || width % 2 || height % 2) return std::nullopt;
    if (bytes != i420Bytes(width, height)) return std::nullopt;
    return QSize(width, height);
  }
  // Also reached when only one side is given; that side is then ignored.
  for (const I420FixedSize& s : kI420SizesByCount) {
    if (s.bytes == bytes) return QSize(s.width, s.height);
  }
  return std::nullopt;
}

bool convertI420(const uchar* data, qsizetype bytes, int width, int height, QImage& image) {
  const std::optional<QSize> size = i420FrameSize(bytes, width, height);
  if (!size || !data) return false;
  const int w = size->width();
  const int h = size->height();
  if (image.size() != *size || image.format() != QImage::Format_RGB32) {
    image = QImage(*size, QImage::Format_RGB32);
    if (image.isNull()) return false;
  }
  const uchar* yPlane = data;
  const uchar* uPlane = data + qsizetype(w) * h;
  const uchar* vPlane = uPlane + qsizetype(w / 2) * (h / 2);
  const qsizetype stride = image.bytesPerLine();
  uchar* out = image.bits();  // detaches a shared image: the one allocation then
  // BT.601 studio range in 8.8 fixed point: each chroma pair is worked out once
  // and serves the four pixels of its 2x2 block.
  for (int row = 0; row < h; row += 2) {
    const uchar* y0 = yPlane + qsizetype(row) * w;
    const uchar* y1 = y0 + w;
    const uchar* u = uPlane + qsizetype(row / 2) * (w / 2);
    const uchar* v = vPlane + qsizetype(row / 2) * (w / 2);
    auto* o0 = reinterpret_cast<QRgb*>(out + qsizetype(row) * stride);
    auto* o1 = reinterpret_cast<QRgb*>(out + qsizetype(row + 1) * stride);
    for (int col = 0; col < w; col += 2) {
      const int d = int(u[col / 2]) - 128;
      const int e = int(v[col / 2]) - 128;
      // The added 128 is half of 256, so the shift by 8 rounds to nearest. With neutral chroma
      // (128), luma 16 gives 128 >> 8 = 0, and luma 235 gives (298 * 219 + 128) >> 8 = 255.
      const int rAdd = 409 * e + 128;
      const int gAdd = -100 * d - 208 * e + 128;
      const int bAdd = 516 * d + 128;
      auto put = [&](QRgb* o, int luma) {
        const int c = 298 * (luma - 16);
        *o = qRgb(clampToByte((c + rAdd) >> 8), clampToByte((c + gAdd) >> 8), clampToByte((c + bAdd) >> 8));
      };
      put(o0 + col, y0[col]);
      put(o0 + col + 1, y0[col + 1]);
      put(o1 + col, y1[col]);
      put(o1 + col + 1, y1[col + 1]);
    }
  }
  return true;
}

}  // namespace velto
