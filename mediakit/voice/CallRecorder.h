#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "mediakit/device/AudioDeviceModule.h"

namespace mediakit {

class Resampler;
class WavWriter;

// Records both sides of the engine's calls into one WAV file (16-bit mono at
// 8 or 16 kHz): the microphone frames and the speaker mix, summed. The audio
// threads only copy frames into rings made at start; a writer thread of its
// own pairs them, resamples and writes, so a slow disk never holds up audio.
// The file appears under its name only when the recording stops (written
// beside it and renamed into place).
// Threads: start/pause/stop from callers (serialised by the engine), the two
// push calls from the audio threads; the rings are guarded by mMutex.
class CallRecorder {
 public:
  // nullptr with ec: 8030 the file cannot be created, 8003 a rate other than 8000 or 16000.
  static std::unique_ptr<CallRecorder> start(const std::string& path, int sampleRate, std::error_code& ec);
  ~CallRecorder();  // stops (see stop) if still running
  CallRecorder(const CallRecorder&) = delete;
  CallRecorder& operator=(const CallRecorder&) = delete;

  void pushMicrophone(const int16_t* frame, std::size_t count);
  void pushSpeaker(const int16_t* frame, std::size_t count);
  void setPaused(bool paused);
  bool paused() const;
  // Writes what is queued, completes the file and ends the writer. Always ends
  // the recording; an error (8034) says the file is incomplete or missing.
  std::error_code stop();

 private:
  static constexpr std::size_t kFrames = 256;  // 2.56 s per side
  static constexpr std::size_t kAloneFrames = 6;  // one side runs alone beyond this backlog
  struct Ring {
    std::array<std::array<int16_t, kDeviceFrameSamples>, kFrames> frames{};
    std::size_t head = 0;
    std::size_t count = 0;
  };

  CallRecorder(std::unique_ptr<WavWriter> writer, int sampleRate);
  void push(Ring& ring, const int16_t* frame, std::size_t count);
  void writerLoop();
  // Takes at most one paired frame; false when nothing is ready. mMutex held.
  bool takeFrame(int16_t* out, bool draining);

  std::unique_ptr<WavWriter> mWriter;      // writer thread only, until it ends
  std::unique_ptr<Resampler> mResampler;   // writer thread only
  mutable std::mutex mMutex;
  std::condition_variable mWake;
  Ring mMic;            // guarded by mMutex
  Ring mSpeaker;        // guarded by mMutex
  bool mPaused = false; // guarded by mMutex
  bool mStopping = false;  // guarded by mMutex
  bool mWriteFailed = false;  // writer thread, read after join
  bool mStopped = false;      // stop()'s caller only
  std::thread mThread;
};

}  // namespace mediakit
