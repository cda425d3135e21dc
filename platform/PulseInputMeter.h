#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace platform {

// The live level of a PulseAudio source (a microphone, or a sink's monitor):
// the source is recorded at a low rate on a thread of its own and each 50 ms
// block's peak, from 0 (silence) to 1 (full scale), goes to the report
// function on that thread. Nothing is kept: only the peak leaves the thread.
// start and stop from one thread.
class PulseInputMeter {
 public:
  using Report = std::function<void(float peak)>;
  static constexpr int kBlockMs = 50;

  explicit PulseInputMeter(std::string appName, Report report);
  ~PulseInputMeter();  // stops and waits for the thread
  PulseInputMeter(const PulseInputMeter&) = delete;
  PulseInputMeter& operator=(const PulseInputMeter&) = delete;

  // Starts measuring `source` (by name; empty: the server's default),
  // stopping what ran before. False with the reason when the server or the
  // source cannot be opened.
  bool start(const std::string& source, std::string* error = nullptr);
  // Ends the measuring; no report comes after it returns.
  void stop();
  bool running() const { return mThread.joinable(); }
  const std::string& source() const { return mSource; }
  // Blocks measured since the meter was made.
  uint64_t blocks() const { return mBlocks.load(); }

 private:
  void run(void* stream);

  const std::string mAppName;
  const Report mReport;
  std::string mSource;
  std::atomic<bool> mQuit{false};
  std::atomic<uint64_t> mBlocks{0};
  std::thread mThread;
};

}  // namespace platform
