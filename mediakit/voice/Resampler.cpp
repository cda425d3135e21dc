/*
 * Converts audio through a speexdsp state, or copies it when there is none, as with equal rates.
 * process() tracks how much silence the filter has taken in and, once its memory holds nothing
 * else, writes zeros without running it. reset() clears the filter and that count together, since
 * the shortcut relies on the two agreeing.
 */
#include "mediakit/voice/Resampler.h"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <cstring>

#include "mediakit/voice/SampleOps.h"

namespace mediakit {

namespace {
constexpr int kQuality = 4;  // speexdsp's VoIP setting
}

Resampler::Resampler(int inRate, int outRate) : mInRate(inRate), mOutRate(outRate) {
  if (inRate != outRate) {
    int error = 0;
    mState = speex_resampler_init(1, static_cast<spx_uint32_t>(inRate), static_cast<spx_uint32_t>(outRate), kQuality,
                                  &error);
    // The input latency is half the filter's length.
    if (mState) mFilterSamples = 2 * static_cast<std::size_t>(speex_resampler_get_input_latency(mState));
  }
}

Resampler::~Resampler() {
  if (mState) speex_resampler_destroy(mState);
}

std::size_t Resampler::process(const int16_t* in, std::size_t inSamples, int16_t* out, std::size_t outCapacity) {
  if (!mState) {
    const std::size_t n = std::min(inSamples, outCapacity);
    std::memcpy(out, in, n * sizeof(int16_t));
    return n;
  }
  // Silence after enough silence is silence: no filtering to pay (a call's
  // pauses, a playout with nothing received).
  const bool silent = sampleops::isSilent(in, inSamples);
  const auto inRate = static_cast<std::size_t>(mInRate);
  const auto outRate = static_cast<std::size_t>(mOutRate);
  const std::size_t outSamples = inSamples * outRate / inRate;
  // Skipping the filter must not lose a fraction of an output sample: 160 samples from 8000 to
  // 48000 Hz make exactly 960, while 100 from 44100 to 8000 Hz do not come out even.
  const bool whole = outSamples * inRate == inSamples * outRate;
  if (silent && whole && mSilentRun >= mFilterSamples && outSamples <= outCapacity) {
    std::memset(out, 0, outSamples * sizeof(int16_t));
    return outSamples;
  }
  spx_uint32_t inLength = static_cast<spx_uint32_t>(inSamples);
  spx_uint32_t outLength = static_cast<spx_uint32_t>(outCapacity);
  // Both lengths go in as limits and come back as the samples consumed and written.
  speex_resampler_process_int(mState, 0, in, &inLength, out, &outLength);
  // Sound or partly consumed input starts the count again; the cap is all the shortcut's test
  // needs.
  mSilentRun = silent && inLength == inSamples ? std::min(mSilentRun + inSamples, mFilterSamples) : 0;
  return outLength;
}

void Resampler::reset() {
  if (mState) speex_resampler_reset_mem(mState);
  mSilentRun = 0;
}

}  // namespace mediakit
