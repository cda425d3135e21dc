#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace mediakit {

// Signal level 0-9 of the frames passing one point, for level meters. The level is
// the peak over the last 100 ms on a 6 dB-per-step scale: 9 near full scale, 0 below
// about -54 dBFS and for silence. update(): one audio thread; level(): any thread.
class AudioLevel {
 public:
  static constexpr int kMaxLevel = 9;
  static constexpr std::size_t kWindowFrames = 10;

  void update(const int16_t* samples, std::size_t count);
  void reset();
  int level() const { return mLevel.load(std::memory_order_relaxed); }

  // The level of a peak amplitude (0-32768).
  static int levelOfPeak(int peak);

 private:
  std::array<int, kWindowFrames> mPeaks{};
  std::size_t mNext = 0;
  std::atomic<int> mLevel{0};
};

}  // namespace mediakit
