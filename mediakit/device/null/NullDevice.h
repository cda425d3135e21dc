#pragma once

#include <memory>

#include "mediakit/device/AudioStream.h"

namespace mediakit {

// The null: back end: capture delivers silence, render drops what it is given,
// both at real-time pace on their own audio clock.
std::unique_ptr<AudioStream> openNullCapture(FrameHandler handler);
std::unique_ptr<AudioStream> openNullRender(FrameHandler handler);

}  // namespace mediakit
