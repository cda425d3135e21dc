/*
 * Builds each file stream from a callable that moves one frame and, for render, a second one that
 * closes the file, and leaves the pacing to a ClockedStream. Capture reads a frame from the
 * looping WAV source and passes it to the handler; render lets the handler fill a frame and then
 * appends it to the WAV writer. The source or writer lives as long as the callables that captured
 * it.
 */
#include "mediakit/device/file/FileDevice.h"

#include <array>

#include "mediakit/device/AudioDeviceModule.h"
#include "mediakit/device/ClockedStream.h"
#include "mediakit/device/WavFile.h"
#include "mediakit/device/file/WavFileSource.h"

#define VELTO_SUBSYSTEM "MEDIAKIT"
#include "base/Log.h"

namespace mediakit {

std::unique_ptr<AudioStream> openFileCapture(const std::string& path, FrameHandler handler, std::error_code& ec) {
  std::shared_ptr<WavFileSource> source = WavFileSource::open(path, kDeviceSampleRate, ec);
  if (!source) return nullptr;
  // shared_ptr only because std::function needs a copyable callable.
  auto frame = [source, handler = std::move(handler)]() {
    std::array<int16_t, kDeviceFrameSamples> buf{};
    if (!source->read(buf.data(), buf.size())) return false;
    handler(buf.data(), buf.size());
    return true;
  };
  return std::make_unique<ClockedStream>(std::move(frame), nullptr);
}

std::unique_ptr<AudioStream> openFileRender(const std::string& path, FrameHandler handler, std::error_code& ec) {
  auto out = openAtomicFileOutput(path, ec);
  if (!out) return nullptr;
  auto writer = std::make_shared<WavWriter>(std::move(out), kDeviceSampleRate);
  // A constructor cannot return a failure, so it is read from error() before a stream is built on
  // the writer.
  if (writer->error()) {
    ec = writer->error();
    return nullptr;
  }
  auto frame = [writer, handler = std::move(handler)]() {
    // Starts as zeros, so a handler that writes nothing records silence.
    std::array<int16_t, kDeviceFrameSamples> buf{};
    handler(buf.data(), buf.size());
    return writer->write(buf.data(), buf.size());
  };
  auto finish = [writer, path]() {
    const bool ok = writer->finish();
    if (!ok) ErrLog(<< "writing " << path << " failed: " << writer->error().message());
    return ok;
  };
  return std::make_unique<ClockedStream>(std::move(frame), std::move(finish));
}

bool fileCaptureUsable(const std::string& path, std::error_code& ec) {
  // A full open, so a rate the resampler refuses also counts as unusable.
  return WavFileSource::open(path, kDeviceSampleRate, ec) != nullptr;
}

bool fileRenderUsable(const std::string& path, std::error_code& ec) {
  // Creating and dropping the temporary output proves the folder takes new files.
  return openAtomicFileOutput(path, ec) != nullptr;
}

}  // namespace mediakit
