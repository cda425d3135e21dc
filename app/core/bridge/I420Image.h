#pragma once

#include <QImage>
#include <QSize>

#include <optional>

namespace velto {

// Decoded video frames (planar YUV 4:2:0, I420: the luma plane, then the Cb and
// the Cr plane at half width and height) made into pictures for the screen.
// Pure functions: any thread.

// The picture size of a frame of `bytes` bytes. `width` and `height` are the
// size the engine gave (0 when it gave none): taken when the byte count fits
// them; otherwise the size follows from the byte count alone (176 x 144,
// 352 x 288, 128 x 96). Odd sizes, counts that fit no size and truncated
// frames give nothing.
std::optional<QSize> i420FrameSize(qsizetype bytes, int width = 0, int height = 0);

// Converts one frame (BT.601, studio range) into `image` as Format_RGB32 in a
// single pass. `image` is reused when it already has that size and format and
// is not shared, so a steady stream allocates nothing; otherwise it is made
// anew once. False, leaving `image` as it was, when the size is refused (see
// i420FrameSize).
bool convertI420(const uchar* data, qsizetype bytes, int width, int height, QImage& image);

}  // namespace velto
