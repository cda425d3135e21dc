#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "mediakit/device/WavFile.h"

struct SpeexResamplerState_;

namespace mediakit {

// The microphone of a file: device. Reads a WAV file as mono at its own rate,
// resamples to the wanted rate and starts over at the end, so a short file plays as
// an endless loop. One thread at a time.
class WavFileSource {
 public:
  // nullptr with ec when the file cannot be read or holds no audio.
  static std::unique_ptr<WavFileSource> open(const std::string& path, uint32_t rate, std::error_code& ec);
  ~WavFileSource();
  WavFileSource(const WavFileSource&) = delete;
  WavFileSource& operator=(const WavFileSource&) = delete;

  // Fills count samples; false on a read error.
  bool read(int16_t* out, std::size_t count);
  const WavFormat& fileFormat() const { return mReader->format(); }
  uint64_t loops() const { return mLoops; }

 private:
  WavFileSource(std::unique_ptr<WavReader> reader, uint32_t rate);
  bool refill();

  std::unique_ptr<WavReader> mReader;
  SpeexResamplerState_* mResampler = nullptr;  // null when the file has the wanted rate
  std::vector<int16_t> mInput;                 // samples at the file's rate not yet resampled
  std::size_t mInputPos = 0;
  uint64_t mLoops = 0;
};

}  // namespace mediakit
