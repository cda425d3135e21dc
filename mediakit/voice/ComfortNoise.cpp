/*
 * Measures loudness as a positive number of dB below full scale, so 0 is loudest and 127 is
 * silence. The detector compares each block's level with a floor it tracks across calls, while the
 * generator turns a level byte into noise of that loudness.
 */
#include "mediakit/voice/ComfortNoise.h"

#include <algorithm>
#include <cmath>

namespace mediakit {

namespace {
constexpr int kHangoverBlocks = 20;        // 200 ms
constexpr double kSpeechAboveFloorDb = 9;  // this far above the floor is speech
constexpr double kAbsoluteSpeechDbov = 40; // anything louder than -40 dBov is speech
}  // namespace

uint8_t noiseLevelDbov(const int16_t* pcm, std::size_t samples) {
  if (samples == 0) return 127;
  double energy = 0;
  for (std::size_t i = 0; i < samples; ++i) energy += static_cast<double>(pcm[i]) * pcm[i];
  energy /= static_cast<double>(samples);
  // Also keeps log10 away from zero. Above this, fractions are cut off: an RMS of 1000 is -30.3
  // dBov and returns 30.
  if (energy < 1.0) return 127;
  const double dbov = 10.0 * std::log10(energy / (32768.0 * 32768.0));
  return static_cast<uint8_t>(std::clamp(-dbov, 0.0, 127.0));
}

void VoiceActivityDetector::reset() {
  mFloorDb = 127.0;
  mHangover = 0;
  mStarted = false;
}

bool VoiceActivityDetector::process(const int16_t* pcm, std::size_t samples) {
  mLastLevel = noiseLevelDbov(pcm, samples);
  const double level = mLastLevel;  // -dBov: smaller is louder
  if (!mStarted) {
    mFloorDb = level;
    mStarted = true;
  }
  // The floor follows quiet blocks at once and loud ones slowly.
  if (level > mFloorDb) {
    mFloorDb = level;
  } else {
    mFloorDb = std::max(0.0, mFloorDb - 0.05);
  }
  // With the floor at 59.95, level 50 is speech and 51 is not.
  const bool speech = level < kAbsoluteSpeechDbov || level < mFloorDb - kSpeechAboveFloorDb;
  if (speech) {
    mHangover = kHangoverBlocks;
    return true;
  }
  // The 20 blocks after the last speech block still count as speech, so word endings are not cut.
  if (mHangover > 0) {
    --mHangover;
    return true;
  }
  return false;
}

bool ComfortNoiseGenerator::update(const uint8_t* payload, std::size_t length) {
  if (length == 0) return false;
  mLevel = payload[0] & 0x7F;
  return true;
}

void ComfortNoiseGenerator::generate(int16_t* out, std::size_t samples) {
  if (mLevel >= 127) {
    std::fill(out, out + samples, 0);
    return;
  }
  // Uniform noise has an RMS of amplitude/sqrt(3).
  const double rms = 32768.0 * std::pow(10.0, -static_cast<double>(mLevel) / 20.0);
  // Level 30 gives an RMS near 1036 and an amplitude near 1795. Levels 0 to 4 hit the cap.
  const double amplitude = std::min(32767.0, rms * std::sqrt(3.0));
  for (std::size_t i = 0; i < samples; ++i) {
    mSeed = mSeed * 1664525u + 1013904223u;
    // Drops the low eight bits, the least random in such a generator, and scales the rest to -1 up
    // to just below 1.
    const double r = (static_cast<double>(mSeed >> 8) / static_cast<double>(1u << 24)) * 2.0 - 1.0;
    mLast = static_cast<int32_t>(r * amplitude);
    out[i] = static_cast<int16_t>(mLast);
  }
}

}  // namespace mediakit
