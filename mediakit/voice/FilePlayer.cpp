/*
 * Loads an entire sound file into memory as device-rate samples and then deals it out frame by
 * frame. open() checks the scale, picks a reader by format, applies the scale once to the samples
 * and hands them to the player. read() walks a position through them, wrapping or finishing at the
 * end; the finished flag is atomic because other threads may ask for it.
 */
#include "mediakit/voice/FilePlayer.h"

#include <algorithm>
#include <cstdio>

#include "mediakit/device/AudioDeviceModule.h"
#include "mediakit/device/WavFile.h"
#include "mediakit/voice/Resampler.h"
#include "mediakit/voice/VoiceError.h"

namespace mediakit {

namespace {

constexpr std::size_t kMaxSamples = FilePlayer::kMaxSeconds * kDeviceSampleRate;

std::error_code readRaw(const std::string& path, std::vector<int16_t>& out) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return VoiceError::kFileOpenFailed;
  int16_t block[4096];
  std::size_t n;
  while ((n = std::fread(block, sizeof(int16_t), std::size(block), file.get())) > 0) {
    // Tested before appending, so an oversized file stops here instead of filling memory. fread
    // counts whole samples, so an odd last byte is dropped.
    if (out.size() + n > kMaxSamples) return VoiceError::kFileFormat;
    out.insert(out.end(), block, block + n);
  }
  // fread returns 0 both at the end and on a failure; only ferror tells them apart.
  if (std::ferror(file.get())) return VoiceError::kFileOpenFailed;
  return {};
}

std::error_code readWav(const std::string& path, std::vector<int16_t>& out) {
  std::error_code wavError;
  auto reader = WavReader::open(path, wavError);
  if (!reader) {
    return wavError == WavError::kOpenFailed ? VoiceError::kFileOpenFailed : VoiceError::kFileFormat;
  }
  const auto rate = static_cast<int>(reader->format().sampleRate);
  // The length is judged after conversion and before decoding: 48000 frames at 48 kHz count as
  // 16000 samples.
  if (reader->frameCount() * kDeviceSampleRate / static_cast<uint64_t>(rate) > kMaxSamples) {
    return VoiceError::kFileFormat;
  }
  Resampler resampler(rate, kDeviceSampleRate);
  int16_t in[2048];
  // Room for a full input block at rates down to 1000 Hz, where each sample becomes 16, plus 64
  // spare.
  int16_t converted[2048 * (kDeviceSampleRate / 1000) + 64];
  std::size_t n;
  while ((n = reader->readMono(in, std::size(in))) > 0) {
    const std::size_t m = resampler.process(in, n, converted, std::size(converted));
    out.insert(out.end(), converted, converted + m);
  }
  if (reader->error()) return VoiceError::kFileOpenFailed;
  return {};
}

}  // namespace

std::unique_ptr<FilePlayer> FilePlayer::open(const std::string& path, FileFormat format, float scale, bool loop,
                                             std::error_code& ec) {
  ec.clear();
  // Written as a negated range so that NaN, which fails both comparisons, is refused too.
  if (!(scale >= 0.0f && scale <= 1.0f)) {
    ec = VoiceError::kInvalidArgument;
    return nullptr;
  }
  std::vector<int16_t> samples;
  switch (format) {
    case FileFormat::kPcm16:
      ec = readRaw(path, samples);
      break;
    case FileFormat::kWav:
      ec = readWav(path, samples);
      break;
    case FileFormat::kIlbc:
      ec = VoiceError::kCodecNotAvailable;
      break;
    default:
      ec = VoiceError::kInvalidArgument;
      break;
  }
  if (ec) return nullptr;
  if (scale != 1.0f) {
    // With a scale of at most 1 the product stays within 16 bits; the cast cuts toward zero, so -3
    // at 0.5 becomes -1.
    for (auto& s : samples) s = static_cast<int16_t>(static_cast<float>(s) * scale);
  }
  return std::unique_ptr<FilePlayer>(new FilePlayer(std::move(samples), scale, loop));
}

FilePlayer::FilePlayer(std::vector<int16_t> samples, float, bool loop) : mSamples(std::move(samples)), mLoop(loop) {
  // An empty looping file must start finished: read() would otherwise wrap to 0 forever without
  // copying a sample.
  if (mSamples.empty()) mFinished = true;
}

void FilePlayer::read(int16_t* frame, std::size_t count, bool mix) {
  std::size_t done = 0;
  while (done < count && !mFinished.load(std::memory_order_relaxed)) {
    // The end is noticed only when more is wanted: 320 samples read 160 at a time finish on the
    // third read, not the second.
    if (mPosition >= mSamples.size()) {
      if (!mLoop) {
        mFinished.store(true, std::memory_order_release);
        break;
      }
      mPosition = 0;
    }
    const std::size_t n = std::min(count - done, mSamples.size() - mPosition);
    const int16_t* from = mSamples.data() + mPosition;
    if (mix) {
      for (std::size_t i = 0; i < n; ++i) {
        frame[done + i] = static_cast<int16_t>(std::clamp(frame[done + i] + from[i], -32768, 32767));
      }
    } else {
      std::copy(from, from + n, frame + done);
    }
    done += n;
    mPosition += n;
  }
  if (!mix && done < count) std::fill(frame + done, frame + count, 0);
}

}  // namespace mediakit
