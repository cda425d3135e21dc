/*
 * Tests the conversion of I420 video frames to images, and the rule that finds a frame's width and
 * height from its byte count and an optional given size. The colour tests build frames with
 * floating-point BT.601 equations and compare the converted pixels with the colours they started
 * from, allowing a small rounding error. A last test sends frames through one image, to check that
 * its memory is reused and that a refused frame leaves it alone.
 */
#include "app/core/bridge/I420Image.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <cmath>
#include <cstdlib>
#include <vector>

using velto::convertI420;
using velto::i420FrameSize;

namespace {

struct BarColour {
  const char* name;
  int r, g, b;
};

// The eight full-intensity colour bars.
const std::vector<BarColour> kBars = {{"white", 255, 255, 255}, {"yellow", 255, 255, 0}, {"cyan", 0, 255, 255},
                                      {"green", 0, 255, 0},     {"magenta", 255, 0, 255}, {"red", 255, 0, 0},
                                      {"blue", 0, 0, 255},      {"black", 0, 0, 0}};

// Clamps before rounding, since a value outside 0 to 255 would wrap in the cast.
uint8_t toByte(double v) { return static_cast<uint8_t>(std::lround(std::fmin(255.0, std::fmax(0.0, v)))); }

// An I420 frame of vertical bars, made with the BT.601 studio-range forward
// equations in floating point (the converter's inverse is fixed point).
QByteArray colourBars(int width, int height) {
  // One byte of luma per pixel, then two chroma planes of a quarter that size. For 176x144 that is
  // 25344 + 6336 + 6336 = 38016 bytes. Both sides have to be even.
  QByteArray frame(width * height * 3 / 2, 0);
  auto* y = reinterpret_cast<uint8_t*>(frame.data());
  uint8_t* u = y + width * height;
  uint8_t* v = u + (width / 2) * (height / 2);
  const int barWidth = width / int(kBars.size());
  // The min gives the columns left over by the division to the last bar, instead of reading past
  // the end of kBars.
  auto barAt = [&](int col) { return kBars[std::min<size_t>(col / barWidth, kBars.size() - 1)]; };
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col) {
      const BarColour c = barAt(col);
      // Studio range puts black at 16 and white at 235: 16 + 0.859 * 255 = 235.
      y[row * width + col] = toByte(16 + 0.257 * c.r + 0.504 * c.g + 0.098 * c.b);
      // Chroma is taken from the top left pixel of each 2x2 block. The bars in these tests are an
      // even number of pixels wide, so no block spans two colours.
      if (row % 2 == 0 && col % 2 == 0) {
        u[(row / 2) * (width / 2) + col / 2] = toByte(128 - 0.148 * c.r - 0.291 * c.g + 0.439 * c.b);
        v[(row / 2) * (width / 2) + col / 2] = toByte(128 + 0.439 * c.r - 0.368 * c.g - 0.071 * c.b);
      }
    }
  }
  return frame;
}

}  // namespace

TEST(I420Image, FrameSizesByCountAndByTheEnginesSize) {
  struct Case {
    const char* name;
    qsizetype bytes;
    int width, height;
    std::optional<QSize> expected;
  };
  // A width and height of 0 mean that the size is not known, and only certain byte counts are then
  // recognised; VGA's is not one of them. A given size has to match the count exactly: 38016 bytes
  // are refused as 352x288, which needs 152064. Odd sides are refused even where the count allows
  // for chroma rounded up, as with 3 * 4 + 2 * 2 * 2 = 20.
  const std::vector<Case> cases = {
      {"QCIF by count", 38016, 0, 0, QSize(176, 144)},
      {"CIF by count", 152064, 0, 0, QSize(352, 288)},
      {"SQCIF by count", 18432, 0, 0, QSize(128, 96)},
      {"VGA given", 460800, 640, 480, QSize(640, 480)},
      {"QVGA given", 115200, 320, 240, QSize(320, 240)},
      {"QCIF given agrees with the table", 38016, 176, 144, QSize(176, 144)},
      {"VGA without its size", 460800, 0, 0, std::nullopt},
      {"odd width", 3 * 4 + 2 * 2 * 2, 3, 4, std::nullopt},
      {"odd height", 4 * 3 + 2 * 2 * 1, 4, 3, std::nullopt},
      {"truncated frame", 460799, 640, 480, std::nullopt},
      {"frame longer than its size", 460801, 640, 480, std::nullopt},
      {"a given size wins over the table", 38016, 352, 288, std::nullopt},
      {"nine bytes", 9, 0, 0, std::nullopt},
      {"one byte", 1, 0, 0, std::nullopt},
      {"a side beyond any picture", 6, 2, 1 << 20, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(i420FrameSize(c.bytes, c.width, c.height), c.expected);
  }
}

TEST(I420Image, ColourBarsComeOutWithinTwoLevels) {
  const std::vector<QSize> sizes = {{176, 144}, {352, 288}, {128, 96}, {640, 480}, {320, 240}};
  for (const QSize& size : sizes) {
    SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
    const QByteArray frame = colourBars(size.width(), size.height());
    QImage image;
    ASSERT_TRUE(convertI420(reinterpret_cast<const uchar*>(frame.constData()), frame.size(), size.width(),
                            size.height(), image));
    ASSERT_EQ(image.size(), size);
    const int barWidth = size.width() / int(kBars.size());
    int worst = 0;
    for (int row = 0; row < size.height(); ++row) {
      for (int col = 0; col < barWidth * int(kBars.size()); ++col) {
        const BarColour& c = kBars[col / barWidth];
        const QRgb p = image.pixel(col, row);
        const int diff = std::max({std::abs(qRed(p) - c.r), std::abs(qGreen(p) - c.g), std::abs(qBlue(p) - c.b)});
        worst = std::max(worst, diff);
        // The test stops at the first bad pixel, as a wrong conversion would otherwise report
        // thousands.
        if (diff > 2) {
          ADD_FAILURE() << c.name << " at (" << col << ", " << row << "): " << qRed(p) << " " << qGreen(p) << " "
                        << qBlue(p);
          return;
        }
      }
    }
    EXPECT_LE(worst, 2);
  }
}

TEST(I420Image, EachChromaSampleServesItsTwoByTwoBlock) {
  // 4x2: two chroma samples; the left block is red, the right block blue, and
  // the luma differs per pixel, so a chroma pointer that slips shows.
  QByteArray frame(4 * 2 + 2 * 2, 0);
  auto* y = reinterpret_cast<uint8_t*>(frame.data());
  // Two rows of four. Luma near 81 goes with the red chroma pair 90 and 240, and luma near 41 with
  // the blue pair 240 and 110. The Cb plane starts at byte 8 and the Cr plane at byte 10.
  const uint8_t luma[8] = {81, 82, 41, 42, 83, 84, 43, 44};
  std::copy(luma, luma + 8, y);
  y[8] = 90;    // Cb left (red)
  y[9] = 240;   // Cb right (blue)
  y[10] = 240;  // Cr left
  y[11] = 110;  // Cr right
  QImage image;
  ASSERT_TRUE(convertI420(y, frame.size(), 4, 2, image));
  for (int row = 0; row < 2; ++row) {
    EXPECT_GT(qRed(image.pixel(0, row)), 200) << row;
    EXPECT_GT(qRed(image.pixel(1, row)), 200) << row;
    EXPECT_GT(qBlue(image.pixel(2, row)), 200) << row;
    EXPECT_GT(qBlue(image.pixel(3, row)), 200) << row;
  }
  // The two pixels share their chroma and differ only in luma, 81 against 83.
  EXPECT_NE(image.pixel(0, 0), image.pixel(0, 1)) << "row 1 keeps its own luma";
}

TEST(I420Image, ASteadyStreamReusesTheImageAndARefusedFrameLeavesIt) {
  const QByteArray first = colourBars(352, 288);
  QImage image;
  ASSERT_TRUE(convertI420(reinterpret_cast<const uchar*>(first.constData()), first.size(), 0, 0, image));
  // constBits does not detach the image, so this address can be compared after the next frame.
  const uchar* bits = image.constBits();
  const QRgb before = image.pixel(0, 0);
  // Luma 16 is black only with neutral chroma, so the next line sets both chroma planes, the last
  // 50688 bytes, to 128.
  QByteArray second(first.size(), char(16));  // all black
  second.replace(352 * 288, 2 * 176 * 144, QByteArray(2 * 176 * 144, char(128)));
  ASSERT_TRUE(convertI420(reinterpret_cast<const uchar*>(second.constData()), second.size(), 0, 0, image));
  EXPECT_EQ(image.constBits(), bits) << "the same picture memory";
  EXPECT_EQ(image.pixel(0, 0), qRgb(0, 0, 0));

  // The frame offered is the colour bars, whose first pixel is white, so even a partial conversion
  // would show at (0, 0).
  EXPECT_FALSE(convertI420(reinterpret_cast<const uchar*>(first.constData()), first.size() - 1, 352, 288, image));
  EXPECT_EQ(image.pixel(0, 0), qRgb(0, 0, 0)) << "a truncated frame changes nothing";
  EXPECT_NE(before, image.pixel(0, 0));
}
