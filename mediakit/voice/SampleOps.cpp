#include "mediakit/voice/SampleOps.h"

// Plain expressions rather than std::clamp and std::max: at the sanitizer
// build's -O1 those stay calls of their own, traced again.
namespace mediakit::sampleops {

MEDIAKIT_NO_COVERAGE int peakMagnitude(const int16_t* samples, std::size_t count) {
  int peak = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const int value = samples[i];
    const int magnitude = value < 0 ? -value : value;
    peak = magnitude > peak ? magnitude : peak;
  }
  return peak;
}

MEDIAKIT_NO_COVERAGE void saturate(const int32_t* mix, int16_t* out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const int32_t value = mix[i];
    out[i] = static_cast<int16_t>(value > 32767 ? 32767 : value < -32768 ? -32768 : value);
  }
}

MEDIAKIT_NO_COVERAGE void accumulate(int32_t* mix, const int16_t* samples, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) mix[i] += samples[i];
}

MEDIAKIT_NO_COVERAGE void scale(const int16_t* in, int16_t* out, std::size_t count, float gain) {
  for (std::size_t i = 0; i < count; ++i) {
    const float value = static_cast<float>(in[i]) * gain;
    out[i] = static_cast<int16_t>(value > 32767.0f ? 32767.0f : value < -32768.0f ? -32768.0f : value);
  }
}

MEDIAKIT_NO_COVERAGE bool isSilent(const int16_t* samples, std::size_t count) {
  int any = 0;
  for (std::size_t i = 0; i < count; ++i) any |= samples[i];
  return any == 0;
}

MEDIAKIT_NO_COVERAGE void toBigEndian(const int16_t* samples, std::size_t count, uint8_t* out) {
  for (std::size_t i = 0; i < count; ++i) {
    const auto v = static_cast<uint16_t>(samples[i]);
    out[2 * i] = static_cast<uint8_t>(v >> 8);
    out[2 * i + 1] = static_cast<uint8_t>(v & 0xFF);
  }
}

MEDIAKIT_NO_COVERAGE void fromBigEndian(const uint8_t* bytes, std::size_t count, int16_t* out) {
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = static_cast<int16_t>(static_cast<uint16_t>((bytes[2 * i] << 8) | bytes[2 * i + 1]));
  }
}

namespace {

// A splice joins the end to itself a lag before: when the two differ in phase
// by more than about 16 degrees (a correlation under 0.96) the join is a jump
// a listener hears as a click, so it is not made. Near silence joins anywhere.
constexpr double kMinSpliceMatch = 0.96;
constexpr double kQuietMeanSquare = 64.0;  // an amplitude of about 8 in 32768

struct Lag {
  std::size_t lag = 0;
  bool joins = false;  // the end matches itself at that lag well enough
};

// The lag in [hi / 2, hi] at which the last `window` samples best match those
// a lag before them (normalised by the lagged energy: the end's own energy is
// the same for every lag). window + hi <= count.
MEDIAKIT_NO_COVERAGE Lag bestLag(const int16_t* in, std::size_t count, std::size_t hi, std::size_t window) {
  Lag best{hi, false};
  double bestScore = -1e300, bestCross = 0, bestEnergy = 0;
  for (std::size_t t = hi / 2; t <= hi; ++t) {
    double cross = 0, energy = 0;
    for (std::size_t i = count - window; i < count; ++i) {
      const double lagged = in[i - t];
      cross += lagged * in[i];
      energy += lagged * lagged;
    }
    const double score = energy > 0 ? cross / __builtin_sqrt(energy) : 0;
    if (score > bestScore) {
      bestScore = score;
      bestCross = cross;
      bestEnergy = energy;
      best.lag = t;
    }
  }
  double own = 0;
  for (std::size_t i = count - window; i < count; ++i) own += static_cast<double>(in[i]) * in[i];
  const bool quiet = own <= kQuietMeanSquare * static_cast<double>(window) &&
                     bestEnergy <= kQuietMeanSquare * static_cast<double>(window);
  best.joins = quiet || (own > 0 && bestEnergy > 0 && bestCross / __builtin_sqrt(own * bestEnergy) >= kMinSpliceMatch);
  return best;
}

MEDIAKIT_NO_COVERAGE int16_t blend(int16_t from, int16_t to, std::size_t k, std::size_t fade) {
  const double w = static_cast<double>(k + 1) / static_cast<double>(fade + 1);
  const double value = from * (1.0 - w) + to * w;
  return static_cast<int16_t>(value > 32767 ? 32767 : value < -32768 ? -32768 : value);
}

}  // namespace

MEDIAKIT_NO_COVERAGE std::size_t stretch(const int16_t* in, std::size_t count, std::size_t most, int16_t* out) {
  const std::size_t hi = most < count * 3 / 4 ? most : count * 3 / 4;
  if (hi < 4) {
    for (std::size_t i = 0; i < count; ++i) out[i] = in[i];
    return 0;
  }
  const Lag found = bestLag(in, count, hi, count - hi);
  if (!found.joins) {
    for (std::size_t i = 0; i < count; ++i) out[i] = in[i];
    return 0;
  }
  const std::size_t lag = found.lag;
  // out: in[0, start), then in[start, count) fading out over in[start - lag,
  // count - lag) fading in, then in[count - lag, count) again.
  const std::size_t fade = lag < count - lag ? lag : count - lag;
  const std::size_t start = count - fade;
  for (std::size_t i = 0; i < start; ++i) out[i] = in[i];
  for (std::size_t k = 0; k < fade; ++k) out[start + k] = blend(in[start + k], in[start + k - lag], k, fade);
  for (std::size_t j = 0; j < lag; ++j) out[count + j] = in[count - lag + j];
  return lag;
}

MEDIAKIT_NO_COVERAGE std::size_t shorten(const int16_t* in, std::size_t count, std::size_t most, int16_t* out) {
  const std::size_t hi = most < count / 2 ? most : count / 2;
  if (hi < 4) {
    for (std::size_t i = 0; i < count; ++i) out[i] = in[i];
    return 0;
  }
  const Lag found = bestLag(in, count, hi, count - hi);
  if (!found.joins) {
    for (std::size_t i = 0; i < count; ++i) out[i] = in[i];
    return 0;
  }
  const std::size_t lag = found.lag;
  // out: in[0, start), then in[start, start + lag) fading out over
  // in[start + lag, start + 2 lag) fading in, then in[start + 2 lag, count).
  const std::size_t start = count - 2 * lag;
  for (std::size_t i = 0; i < start; ++i) out[i] = in[i];
  for (std::size_t k = 0; k < lag; ++k) out[start + k] = blend(in[start + k], in[start + lag + k], k, lag);
  for (std::size_t j = start + 2 * lag; j < count; ++j) out[j - lag] = in[j];
  return lag;
}

}  // namespace mediakit::sampleops
