#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace mediakit {

// One direction of an open sound device, delivering 10 ms frames at kDeviceSampleRate.
// A capture stream hands each captured frame to its handler (which may change it in
// place); a render stream asks its handler to fill each frame before it is played.
// Handlers run on the stream's audio thread and must not stop the stream.
using FrameHandler = std::function<void(int16_t* samples, std::size_t count)>;

// Owned by the device module; created started, ends on stop() or destruction.
class AudioStream {
 public:
  virtual ~AudioStream() = default;
  // Stops delivering; when it returns the handler is no longer called. False when the
  // stream failed on the way (a write error, a lost server): what it produced is incomplete.
  virtual bool stop() = 0;
  virtual bool failed() const = 0;
};

}  // namespace mediakit
