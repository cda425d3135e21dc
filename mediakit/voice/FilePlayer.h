#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace mediakit {

// The sound file formats the kit plays. iLBC files are named so that callers
// can ask for them, but the kit has no iLBC codec and refuses them.
enum class FileFormat : int { kPcm16 = 0, kWav = 1, kIlbc = 2 };

// One sound file, decoded whole when it is opened (the audio threads never
// read a disk) and handed out in device-rate frames. Raw PCM16 files hold
// 16 kHz samples; WAV files of any rate the reader takes are resampled.
// Threads: opened on a caller's thread, then read by one audio thread at a
// time; finished() may be asked from any thread.
class FilePlayer {
 public:
  static constexpr std::size_t kMaxSeconds = 30 * 60;

  // nullptr with ec set: 8030 the file cannot be opened or read, 8031 it is not
  // a file of that format (or longer than kMaxSeconds), 9002 iLBC, 8003 a scale
  // outside 0.0 to 1.0.
  static std::unique_ptr<FilePlayer> open(const std::string& path, FileFormat format, float scale, bool loop,
                                          std::error_code& ec);

  // Writes the next count samples into frame (replacing it, or added to it with
  // saturation when mix is set). After the end of a file that does not loop it
  // writes silence (or leaves a mixed frame alone) and finished() turns true.
  void read(int16_t* frame, std::size_t count, bool mix);
  bool finished() const { return mFinished.load(std::memory_order_acquire); }
  std::size_t samples() const { return mSamples.size(); }

 private:
  FilePlayer(std::vector<int16_t> samples, float scale, bool loop);

  const std::vector<int16_t> mSamples;  // device rate, scaled
  const bool mLoop;
  std::size_t mPosition = 0;  // the reading audio thread only
  std::atomic<bool> mFinished{false};
};

}  // namespace mediakit
