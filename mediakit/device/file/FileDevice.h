#pragma once

#include <memory>
#include <string>
#include <system_error>

#include "mediakit/device/AudioStream.h"

namespace mediakit {

// The file: back end. Capture reads a WAV file in a loop at the device rate; render
// writes a 16-bit mono WAV file at the device rate, complete and under its final
// name only once the stream stops. Both run on their own audio clock.
std::unique_ptr<AudioStream> openFileCapture(const std::string& path, FrameHandler handler, std::error_code& ec);
std::unique_ptr<AudioStream> openFileRender(const std::string& path, FrameHandler handler, std::error_code& ec);
// Whether openFileCapture would succeed (a readable WAV file with audio).
bool fileCaptureUsable(const std::string& path, std::error_code& ec);
// Whether the folder of path exists and a file can be created there.
bool fileRenderUsable(const std::string& path, std::error_code& ec);

}  // namespace mediakit
