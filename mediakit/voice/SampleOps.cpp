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

}  // namespace mediakit::sampleops
