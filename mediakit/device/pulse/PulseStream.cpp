/*
 * Carries audio between a PulseAudio stream and a frame handler, one fixed-size frame at a time.
 * open() connects the stream and waits until it is ready; the server then drives it through
 * onRead() or onWrite(), which cut captured bytes into whole frames or ask the handler for frames
 * to play. onState() wakes the wait in open() and records a stream that ended on its own. The
 * callbacks hold a plain pointer to the object, so they are detached, under the loop's lock,
 * before it goes away.
 */
#include "mediakit/device/pulse/PulseStream.h"

#include <pulse/pulseaudio.h>

#include <array>
#include <cstring>

#include "mediakit/device/AudioDeviceModule.h"
#include "mediakit/device/pulse/PulseContext.h"
#include "mediakit/device/pulse/PulseWait.h"

#define VELTO_SUBSYSTEM "MEDIAKIT"
#include "base/Log.h"

namespace mediakit {

namespace {
constexpr std::size_t kFrameBytes = kDeviceFrameSamples * sizeof(int16_t);
constexpr uint32_t kPlayoutFrames = 4;  // 40 ms queued at the server: low delay, no underruns on a loaded box
const std::chrono::milliseconds kConnectTimeout{2000};
}  // namespace

PulseStream::PulseStream(PulseContext& context, Direction direction, FrameHandler handler)
    : mContext(context), mDirection(direction), mHandler(std::move(handler)) {}

std::unique_ptr<PulseStream> PulseStream::open(PulseContext& context, Direction direction, const std::string& device,
                                               FrameHandler handler, std::string& error) {
  std::unique_ptr<PulseStream> ps(new PulseStream(context, direction, std::move(handler)));
  pa_threaded_mainloop* loop = context.mainloop();
  // Held until the return, so no callback runs while the stream is half set up, except during the
  // wait, which gives the lock up.
  PulseLock lock(loop);
  const pa_sample_spec spec{PA_SAMPLE_S16LE, static_cast<uint32_t>(kDeviceSampleRate), 1};
  const bool capture = direction == Direction::kCapture;
  ps->mStream = pa_stream_new(context.context(), capture ? "Velto5 microphone" : "Velto5 speaker", &spec, nullptr);
  if (!ps->mStream) {
    error = std::string("PulseAudio: ") + pa_strerror(pa_context_errno(context.context()));
    return nullptr;
  }
  pa_stream_set_state_callback(ps->mStream, onState, ps.get());
  pa_buffer_attr attr;
  std::memset(&attr, 0xff, sizeof attr);  // (uint32_t)-1: the server's choice
  const char* dev = device.empty() ? nullptr : device.c_str();
  // Asks the server to set the device's own latency so that the whole delay comes near the sizes
  // requested in attr.
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY);
  int rc;
  if (capture) {
    pa_stream_set_read_callback(ps->mStream, onRead, ps.get());
    attr.fragsize = kFrameBytes;
    rc = pa_stream_connect_record(ps->mStream, dev, &attr, flags);
  } else {
    pa_stream_set_write_callback(ps->mStream, onWrite, ps.get());
    attr.tlength = kFrameBytes * kPlayoutFrames;
    attr.minreq = kFrameBytes;
    rc = pa_stream_connect_playback(ps->mStream, dev, &attr, flags, nullptr, nullptr);
  }
  if (rc == 0) {
    waitLocked(loop, kConnectTimeout, [&] {
      const pa_stream_state_t s = pa_stream_get_state(ps->mStream);
      return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
    });
  }
  if (rc != 0 || pa_stream_get_state(ps->mStream) != PA_STREAM_READY) {
    error = std::string("PulseAudio: cannot open ") + (device.empty() ? "the default device" : device) + ": " +
            pa_strerror(pa_context_errno(context.context()));
    // ps is destroyed on return, so nothing may call back into it; clearing mStream then keeps
    // stop() from releasing the stream twice.
    pa_stream_set_state_callback(ps->mStream, nullptr, nullptr);
    pa_stream_set_read_callback(ps->mStream, nullptr, nullptr);
    pa_stream_set_write_callback(ps->mStream, nullptr, nullptr);
    pa_stream_disconnect(ps->mStream);
    pa_stream_unref(ps->mStream);
    ps->mStream = nullptr;
    return nullptr;
  }
  return ps;
}

PulseStream::~PulseStream() { stop(); }

bool PulseStream::stop() {
  if (mStream) {
    PulseLock lock(mContext.mainloop());
    // With the lock held no callback is running. Detaching onState before the disconnect keeps a
    // normal stop from being recorded as a failure.
    pa_stream_set_state_callback(mStream, nullptr, nullptr);
    pa_stream_set_read_callback(mStream, nullptr, nullptr);
    pa_stream_set_write_callback(mStream, nullptr, nullptr);
    pa_stream_disconnect(mStream);
    pa_stream_unref(mStream);
    mStream = nullptr;
  }
  return !mFailed.load();
}

void PulseStream::onState(pa_stream* s, void* self) {
  auto* ps = static_cast<PulseStream*>(self);
  const pa_stream_state_t state = pa_stream_get_state(s);
  if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
    if (!ps->mFailed.exchange(true)) WarningLog(<< "PulseAudio stream ended by the server");
  }
  pa_threaded_mainloop_signal(ps->mContext.mainloop(), 0);
}

void PulseStream::onRead(pa_stream* s, std::size_t, void* self) {
  auto* ps = static_cast<PulseStream*>(self);
  while (pa_stream_readable_size(s) > 0) {
    const void* data = nullptr;
    std::size_t bytes = 0;
    if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) break;
    const auto* p = static_cast<const unsigned char*>(data);
    if (p) {
      ps->mPending.insert(ps->mPending.end(), p, p + bytes);
    } else {
      ps->mPending.insert(ps->mPending.end(), bytes, 0);  // a hole in the record buffer: silence
    }
    // Moves past the fragment; without it the next peek would return the same bytes.
    pa_stream_drop(s);
  }
  std::size_t used = 0;
  std::array<int16_t, kDeviceFrameSamples> frame;
  // With two and a half frames pending, the handler runs twice and half a frame waits for the next
  // call.
  while (ps->mPending.size() - used >= kFrameBytes) {
    std::memcpy(frame.data(), ps->mPending.data() + used, kFrameBytes);
    used += kFrameBytes;
    ps->mHandler(frame.data(), frame.size());
  }
  ps->mPending.erase(ps->mPending.begin(), ps->mPending.begin() + static_cast<std::ptrdiff_t>(used));
}

void PulseStream::onWrite(pa_stream* s, std::size_t bytes, void* self) {
  auto* ps = static_cast<PulseStream*>(self);
  // Whole frames only; a request for part of a frame gets the whole one.
  const std::size_t frames = (bytes + kFrameBytes - 1) / kFrameBytes;
  std::array<int16_t, kDeviceFrameSamples> frame;
  // A request of kFrameBytes + 2 bytes makes frames 2, and one of 0 bytes writes nothing.
  for (std::size_t i = 0; i < frames; ++i) {
    // The buffer is reused, so without this a handler that writes nothing would repeat the last
    // frame.
    frame.fill(0);
    ps->mHandler(frame.data(), frame.size());
    // A null free callback makes the library copy the data, so the stack buffer can be reused at
    // once.
    if (pa_stream_write(s, frame.data(), kFrameBytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
      if (!ps->mFailed.exchange(true)) ErrLog(<< "PulseAudio write failed");
      return;
    }
  }
}

}  // namespace mediakit
