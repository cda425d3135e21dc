#include "mediakit/device/AudioLevel.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace mediakit {

int AudioLevel::levelOfPeak(int peak) {
  if (peak <= 0) return 0;
  const double dbfs = 20.0 * std::log10(std::min(peak, 32768) / 32768.0);
  // 0 dBFS and the step below it share level 9; each further 6 dB is one level less.
  return std::clamp(static_cast<int>(std::floor((dbfs + 57.0) / 6.0)), 0, kMaxLevel);
}

void AudioLevel::update(const int16_t* samples, std::size_t count) {
  int peak = 0;
  for (std::size_t i = 0; i < count; ++i) peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
  mPeaks[mNext] = peak;
  mNext = (mNext + 1) % kWindowFrames;
  mLevel.store(levelOfPeak(*std::max_element(mPeaks.begin(), mPeaks.end())), std::memory_order_relaxed);
}

void AudioLevel::reset() {
  mPeaks.fill(0);
  mNext = 0;
  mLevel.store(0, std::memory_order_relaxed);
}

}  // namespace mediakit
