/*
 * Capture and render share one callable that gives the handler a zeroed frame and then throws it
 * away, so capture hears silence and whatever render produces goes nowhere.
 */
#include "mediakit/device/null/NullDevice.h"

#include <array>

#include "mediakit/device/AudioDeviceModule.h"
#include "mediakit/device/ClockedStream.h"

namespace mediakit {

namespace {
std::unique_ptr<AudioStream> openNull(FrameHandler handler) {
  auto frame = [handler = std::move(handler)]() {
    std::array<int16_t, kDeviceFrameSamples> buf{};
    handler(buf.data(), buf.size());
    return true;
  };
  return std::make_unique<ClockedStream>(std::move(frame), nullptr);
}
}  // namespace

std::unique_ptr<AudioStream> openNullCapture(FrameHandler handler) { return openNull(std::move(handler)); }
std::unique_ptr<AudioStream> openNullRender(FrameHandler handler) { return openNull(std::move(handler)); }

}  // namespace mediakit
