#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

// One sound device of the session's PulseAudio server: a source (microphone)
// or a sink (speaker). `name` is the server's unique name, the one to select
// and store; `description` is what users read. Two identical units share a
// description but never a name.
struct SoundDevice {
  std::string name;
  std::string description;
};

// The server's sources and sinks, kept current through its subscription, on
// a libpulse thread of its own. Sink monitors are not listed as sources.
// Thread-safe; `Changed` runs on the libpulse thread after each refetch.
class PulseDevices {
 public:
  using Changed = std::function<void()>;

  explicit PulseDevices(std::string appName = "Velto5", Changed changed = {});
  ~PulseDevices();  // disconnects and joins the libpulse thread
  PulseDevices(const PulseDevices&) = delete;
  PulseDevices& operator=(const PulseDevices&) = delete;

  // Connects and fetches both lists; false with the reason when the server
  // cannot be reached (the lists stay empty).
  bool start(std::string* error = nullptr);

  std::vector<SoundDevice> sources() const;
  std::vector<SoundDevice> sinks() const;
  // The server's default source and sink names ("" when unknown).
  std::string defaultSource() const;
  std::string defaultSink() const;

  // Counts completed fetches of both lists (the first one included).
  uint64_t generation() const;
  // True once generation() exceeds `after` (false at the deadline).
  bool waitGeneration(uint64_t after, std::chrono::milliseconds timeout) const;

  struct State;  // shared with libpulse's callbacks

 private:
  std::shared_ptr<State> mState;
};

}  // namespace platform
