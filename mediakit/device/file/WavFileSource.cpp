/*
 * Turns a WAV file into an endless run of mono samples at a requested rate. read() takes samples
 * from a buffer, by plain copy or through a speex resampler, and calls refill() when the buffer is
 * used up; refill() rewinds the reader at the end of the file. The resampler is kept across
 * rewinds, so the join passes through the same filter state.
 */
#include "mediakit/device/file/WavFileSource.h"

#include <speex/speex_resampler.h>

#include <algorithm>

namespace mediakit {

namespace {
constexpr int kResampleQuality = 5;  // speexdsp's default: clean for tones and speech
}

std::unique_ptr<WavFileSource> WavFileSource::open(const std::string& path, uint32_t rate, std::error_code& ec) {
  auto reader = WavReader::open(path, ec);
  if (!reader) return nullptr;
  if (reader->frameCount() == 0) {
    ec = WavError::kMissingData;
    return nullptr;
  }
  std::unique_ptr<WavFileSource> source(new WavFileSource(std::move(reader), rate));
  // A null resampler is right when the rates match; with different rates it means
  // speex_resampler_init failed.
  if (rate != source->mReader->format().sampleRate && !source->mResampler) {
    ec = WavError::kUnsupported;
    return nullptr;
  }
  return source;
}

WavFileSource::WavFileSource(std::unique_ptr<WavReader> reader, uint32_t rate) : mReader(std::move(reader)) {
  const uint32_t fileRate = mReader->format().sampleRate;
  if (fileRate != rate) {
    int err = 0;
    mResampler = speex_resampler_init(1, fileRate, rate, kResampleQuality, &err);
    // Drops the filter's leading delay, so the output does not begin with padding zeros.
    if (mResampler) speex_resampler_skip_zeros(mResampler);
  }
}

WavFileSource::~WavFileSource() {
  if (mResampler) speex_resampler_destroy(mResampler);
}

bool WavFileSource::refill() {
  // About 10 ms of the file per read.
  const std::size_t chunk = std::max<std::size_t>(64, mReader->format().sampleRate / 100);
  mInput.resize(chunk);
  mInputPos = 0;
  std::size_t got = mReader->readMono(mInput.data(), chunk);
  if (got == 0) {
    // readMono gives 0 both at the end and on an error, so the error is checked before starting
    // over.
    if (mReader->error() || !mReader->rewind()) return false;
    ++mLoops;
    got = mReader->readMono(mInput.data(), chunk);
    if (got == 0) return false;
  }
  // The size marks the end of the valid samples: 1000 frames at 16000 Hz can come as six chunks of
  // 160 and one of 40.
  mInput.resize(got);
  return true;
}

bool WavFileSource::read(int16_t* out, std::size_t count) {
  std::size_t done = 0;
  // Each pass consumes input or produces output; the bound only guards against a resampler that does neither.
  for (int guard = 0; done < count && guard < 10000; ++guard) {
    if (mInputPos >= mInput.size() && !refill()) return false;
    const std::size_t available = mInput.size() - mInputPos;
    if (!mResampler) {
      const std::size_t n = std::min(available, count - done);
      std::copy_n(mInput.data() + mInputPos, n, out + done);
      mInputPos += n;
      done += n;
      continue;
    }
    spx_uint32_t inLen = static_cast<spx_uint32_t>(available);
    spx_uint32_t outLen = static_cast<spx_uint32_t>(count - done);
    // On return inLen and outLen hold what was consumed and produced, which may be less than was
    // offered.
    speex_resampler_process_int(mResampler, 0, mInput.data() + mInputPos, &inLen, out + done, &outLen);
    mInputPos += inLen;
    done += outLen;
  }
  return done == count;
}

}  // namespace mediakit
