#pragma once

#include <cstdint>
#include <optional>

#include "mediakit/video/VideoFrame.h"

namespace mediakit {

// A capture source of our own: a moving picture with the frame number drawn into the
// top rows as 16 black or white blocks, so a receiver can read it back after lossy
// coding and check order and loss. Owner thread only.
class TestPattern {
 public:
  TestPattern(int width, int height) : mWidth(width), mHeight(height) {}

  // The next frame; its number is the count of frames made before it (mod 65536).
  VideoFrame next();
  void draw(VideoFrame& frame, uint32_t number) const;
  uint32_t produced() const { return mCount; }
  int width() const { return mWidth; }
  int height() const { return mHeight; }

  // The number drawn into a frame, read from the block centres; none when the blocks
  // are not clearly black or white (not a test-pattern frame).
  static std::optional<uint16_t> readCounter(const VideoFrame& frame);

 private:
  int mWidth;
  int mHeight;
  uint32_t mCount = 0;
};

}  // namespace mediakit
