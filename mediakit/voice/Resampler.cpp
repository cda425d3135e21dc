#include "mediakit/voice/Resampler.h"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <cstring>

namespace mediakit {

namespace {
constexpr int kQuality = 4;  // speexdsp's VoIP setting
}

Resampler::Resampler(int inRate, int outRate) : mInRate(inRate), mOutRate(outRate) {
  if (inRate != outRate) {
    int error = 0;
    mState = speex_resampler_init(1, static_cast<spx_uint32_t>(inRate), static_cast<spx_uint32_t>(outRate), kQuality,
                                  &error);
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
  spx_uint32_t inLength = static_cast<spx_uint32_t>(inSamples);
  spx_uint32_t outLength = static_cast<spx_uint32_t>(outCapacity);
  speex_resampler_process_int(mState, 0, in, &inLength, out, &outLength);
  return outLength;
}

}  // namespace mediakit
