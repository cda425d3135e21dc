#pragma once

#include <cstddef>
#include <cstdint>

namespace mediakit {

// Level of a block in -dBov (0 loudest, 127 digital silence), as RFC 3389 carries it.
uint8_t noiseLevelDbov(const int16_t* pcm, std::size_t samples);

// Energy-based voice activity detector with an adaptive noise floor and a
// hangover, so word endings are not clipped. Not thread-safe.
class VoiceActivityDetector {
 public:
  // One 10 ms block; true while it (or the hangover) counts as speech.
  bool process(const int16_t* pcm, std::size_t samples);
  uint8_t lastLevel() const { return mLastLevel; }
  void reset();

 private:
  double mFloorDb = 127.0;  // -dBov of the quietest recent blocks
  int mHangover = 0;
  uint8_t mLastLevel = 127;
  bool mStarted = false;
};

// Makes comfort noise at the level a CN payload announced. Not thread-safe.
class ComfortNoiseGenerator {
 public:
  // Reads an RFC 3389 payload (level byte, optional spectrum ignored); false when empty.
  bool update(const uint8_t* payload, std::size_t length);
  void generate(int16_t* out, std::size_t samples);
  uint8_t level() const { return mLevel; }

 private:
  uint8_t mLevel = 127;
  uint32_t mSeed = 0x1234567;
  int32_t mLast = 0;
};

}  // namespace mediakit
