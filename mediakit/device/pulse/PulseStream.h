#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "mediakit/device/AudioStream.h"

struct pa_stream;

namespace mediakit {

class PulseContext;

// A PulseAudio record or playback stream of 16-bit mono at the device rate. The
// server paces it: the handler runs on the context's main-loop thread (with the main
// loop's lock held) once per 10 ms frame. The context must outlive the stream.
class PulseStream : public AudioStream {
 public:
  enum class Direction { kCapture, kRender };

  // device: a source or sink name, empty for the server's default. nullptr with a reason in error.
  static std::unique_ptr<PulseStream> open(PulseContext& context, Direction direction, const std::string& device,
                                           FrameHandler handler, std::string& error);
  ~PulseStream() override;

  bool stop() override;
  bool failed() const override { return mFailed.load(); }

 private:
  PulseStream(PulseContext& context, Direction direction, FrameHandler handler);
  static void onState(pa_stream* s, void* self);
  static void onRead(pa_stream* s, std::size_t bytes, void* self);
  static void onWrite(pa_stream* s, std::size_t bytes, void* self);

  PulseContext& mContext;
  [[maybe_unused]] Direction mDirection;
  FrameHandler mHandler;
  pa_stream* mStream = nullptr;
  std::vector<unsigned char> mPending;  // captured bytes short of a whole frame; main-loop thread
  std::atomic<bool> mFailed{false};
};

}  // namespace mediakit
