#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <system_error>

#include "base/Mutex.h"
#include "mediakit/device/AudioDeviceModule.h"

struct SpeexEchoState_;
struct SpeexPreprocessState_;

namespace mediakit {

// The engine-wide processing of the microphone road (speexdsp): acoustic echo
// cancellation against what the speaker played, automatic gain control and noise
// suppression. Works on 10 ms frames at kDeviceSampleRate; owned by VoiceEngine.
//
// Echo modes: 0 off, 1 on (a 256 ms echo tail), 2 on with a 512 ms tail for
// sound devices with long buffers. The canceller's residual echo is suppressed by
// the preprocessor, which runs whenever any of the three is on. Noise levels 0-3
// are how far noise is pushed down (10, 15, 20 and 30 dB); a level set while
// suppression is off applies when it is switched on.
//
// Threads: settings from any thread; farEnd from the playout thread; nearEnd
// from the capture thread. Settings build the speex states, so the audio
// threads allocate nothing. Lock order: mMutex, then mFarMutex.
class AudioProcessing {
 public:
  static constexpr std::size_t kFrame = kDeviceFrameSamples;

  AudioProcessing();
  ~AudioProcessing();
  AudioProcessing(const AudioProcessing&) = delete;
  AudioProcessing& operator=(const AudioProcessing&) = delete;

  std::error_code setEchoMode(int mode);  // 0-2
  int echoMode() const;
  void setGainControl(bool on);
  bool gainControl() const;
  void setNoiseSuppression(bool on);
  bool noiseSuppression() const;
  std::error_code setNoiseLevel(int level);  // 0-3
  int noiseLevel() const;

  // Playout thread: the speaker frames as they leave (the echo's source).
  void farEnd(const int16_t* samples, std::size_t count);
  // Capture thread: processes the microphone frames in place; whole 10 ms
  // frames only (a shorter tail passes as it is).
  void nearEnd(int16_t* samples, std::size_t count);
  // A sound device started (again): microphone and speaker frames are paired
  // afresh from the speaker's next frame on, and the canceller starts over.
  void restartPairing();

 private:
  // The speaker frames kept for pairing, by number.
  static constexpr std::size_t kFarFrames = 32;
  // A microphone frame pairs with the speaker frame a fixed count behind it, set
  // when the pairing starts so that this many newer speaker frames are already
  // in: the two device threads may run a little apart without the pairing (the
  // echo path the canceller learnt) moving. The echo must come at least this
  // late, which any sound device's buffering gives.
  static constexpr int64_t kFarMargin = 2;
  // The pairing starts over when the speaker runs this far ahead (a stall) or
  // keeps missing frames (it stopped or fell behind), and when a device starts.
  // Unpaired, the canceller does not run; paired again after a stop, it starts over.
  static constexpr int64_t kMaxFarLead = 8;
  static constexpr int kMaxFarMisses = 4;

  void rebuildLocked();
  void configurePreprocessLocked();
  // The speaker frame paired with the next microphone frame (silence when the
  // speaker is late): kNone while there is no pairing (the speaker stopped),
  // kRepaired for the first frame of a pairing made after a stop.
  enum class FarFrame { kNone, kPaired, kRepaired };
  FarFrame takeFarFrame(int16_t* out);

  mutable base::Mutex mMutex;
  int mEchoMode = 0;                          // guarded by mMutex
  bool mAgc = false;                          // guarded by mMutex
  bool mNoise = false;                        // guarded by mMutex
  int mNoiseLevel = 0;                        // guarded by mMutex
  SpeexEchoState_* mEcho = nullptr;           // guarded by mMutex
  SpeexPreprocessState_* mPreprocess = nullptr;  // guarded by mMutex
  std::atomic<bool> mActive{false};           // anything on: the audio threads skip work otherwise
  std::atomic<bool> mEchoOn{false};           // the playout thread keeps far-end frames

  base::Mutex mFarMutex;
  std::array<std::array<int16_t, kFrame>, kFarFrames> mFar{};  // guarded by mFarMutex
  int64_t mFarWritten = 0;   // speaker frames kept so far; guarded by mFarMutex
  int64_t mNearRead = 0;     // microphone frames paired so far; guarded by mFarMutex
  int64_t mFarOffset = 0;    // pair of microphone frame n: speaker frame n + offset; guarded by mFarMutex
  bool mFarSynced = false;   // guarded by mFarMutex
  int mFarMisses = 0;        // guarded by mFarMutex
  int64_t mFarUnpairedAt = -1;  // the newest speaker frame when the pairing was lost; guarded by mFarMutex
  bool mFarStopped = false;     // unpaired because the speaker stopped or a device started; guarded by mFarMutex
};

}  // namespace mediakit
