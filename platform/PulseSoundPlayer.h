#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace platform {

// The audio of a WAV file as PulseAudio takes it: PCM of 8, 16, 24 or 32 bits
// or 32-bit float, little-endian, 1 to 8 channels.
struct WavSound {
  enum class Sample { U8, S16, S24, S32, F32 };
  Sample sample = Sample::S16;
  uint32_t rate = 0;
  uint8_t channels = 0;
  std::vector<uint8_t> data;  // whole frames
};

// Reads a WAV file whole (at most kMaxWavBytes). Nothing, with the reason in
// error, when it is not one we play.
inline constexpr std::size_t kMaxWavBytes = 64u << 20;
std::optional<WavSound> readWavSound(const std::string& path, std::string& error);

// Plays sounds on the PulseAudio server of the session, one after another in
// the order given, on a thread of its own (started on first use). A server
// that cannot be reached drops the sound and reports it. Thread-safe; the
// report runs on the player's thread.
class PulseSoundPlayer {
 public:
  using Report = std::function<void(const std::string& what)>;

  explicit PulseSoundPlayer(std::string appName = "Velto5", Report report = {});
  ~PulseSoundPlayer();  // stops what plays and waits for the thread
  PulseSoundPlayer(const PulseSoundPlayer&) = delete;
  PulseSoundPlayer& operator=(const PulseSoundPlayer&) = delete;

  // Reads the file at once and queues it; false with the reason when it
  // cannot be read.
  bool play(const std::string& path, std::string* error = nullptr);
  void play(WavSound sound);
  // Drops the queue and ends the sound that plays.
  void stop();
  // True once nothing is queued or playing (false at the deadline).
  bool waitIdle(std::chrono::milliseconds timeout);
  // Sounds played to their end so far.
  uint64_t finished() const;

 private:
  void run();
  void playOne(const WavSound& sound);

  const std::string mAppName;
  const Report mReport;
  mutable std::mutex mMutex;
  std::condition_variable mChanged;
  std::deque<WavSound> mQueue;  // guarded by mMutex
  bool mPlaying = false;        // guarded by mMutex
  bool mQuit = false;           // guarded by mMutex
  uint64_t mStopGeneration = 0; // guarded by mMutex
  uint64_t mFinished = 0;       // guarded by mMutex
  std::thread mThread;          // started under mMutex
};

}  // namespace platform
