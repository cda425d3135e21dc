#pragma once

#include <cstddef>
#include <cstdint>

struct SpeexResamplerState_;

namespace mediakit {

// Mono 16-bit sample-rate conversion between fixed rates (speexdsp). A resampler
// with equal rates copies. Not thread-safe.
class Resampler {
 public:
  Resampler(int inRate, int outRate);
  ~Resampler();
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  // Converts `inSamples` samples; returns the samples written (at most outCapacity).
  std::size_t process(const int16_t* in, std::size_t inSamples, int16_t* out, std::size_t outCapacity);
  // Forgets the audio it has seen: from here on it works as a new one with the
  // same rates would, without making its filter again.
  void reset();
  int inRate() const { return mInRate; }
  int outRate() const { return mOutRate; }

 private:
  int mInRate;
  int mOutRate;
  SpeexResamplerState_* mState = nullptr;
  // Silent input samples in a row, and how many fill the filter's memory: past
  // that, silence in gives silence out, and input that makes a whole number of
  // output samples leaves the filter where it was.
  std::size_t mSilentRun = 0;
  std::size_t mFilterSamples = 0;
};

}  // namespace mediakit
