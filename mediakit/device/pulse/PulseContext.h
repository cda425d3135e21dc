#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

struct pa_threaded_mainloop;
struct pa_context;

namespace mediakit {

struct PulseDevice {
  std::string name;
  std::string description;
  bool monitor = false;  // a sink's monitor source
};

// A connection to the PulseAudio server: a threaded main loop and its context.
// Never starts a server of its own. Every call waits at most the given time for the
// server. Owned by the device module; thread-safe (calls take the main loop's lock).
// Streams borrow it and must be closed before it is destroyed.
class PulseContext {
 public:
  using Duration = std::chrono::milliseconds;
  static constexpr Duration kDefaultTimeout{2000};

  // nullptr with a reason in error when no server answers in time.
  static std::unique_ptr<PulseContext> connect(std::string& error, Duration timeout = kDefaultTimeout);
  ~PulseContext();
  PulseContext(const PulseContext&) = delete;
  PulseContext& operator=(const PulseContext&) = delete;

  // False once the server has gone away.
  bool good() const;
  // Devices; false when the server did not answer in time.
  bool sources(std::vector<PulseDevice>& out, Duration timeout = kDefaultTimeout);
  bool sinks(std::vector<PulseDevice>& out, Duration timeout = kDefaultTimeout);
  // The server's default devices; false when it did not answer.
  bool defaults(std::string& source, std::string& sink, Duration timeout = kDefaultTimeout);

  pa_threaded_mainloop* mainloop() const { return mLoop; }
  pa_context* context() const { return mContext; }

 private:
  PulseContext() = default;

  pa_threaded_mainloop* mLoop = nullptr;
  pa_context* mContext = nullptr;
  bool mLoopRunning = false;
};

}  // namespace mediakit
