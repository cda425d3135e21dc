#pragma once

#include <cstddef>
#include <cstdint>

// The per-sample loops of mixing, metering and L16 byte order, kept out of
// line in their own file. Under the fuzzer's coverage build every loop compare
// is traced, and tracing each sample's compare was most of what a
// voice-channel input cost; these loops hold no branch worth exploring, so
// they carry no tracing (G711.cpp does the same for its companding).
#if defined(__clang__)
#define MEDIAKIT_NO_COVERAGE __attribute__((no_sanitize("coverage"), noinline))
#else
#define MEDIAKIT_NO_COVERAGE
#endif

namespace mediakit::sampleops {

// The largest magnitude among the samples (32768 for -32768).
int peakMagnitude(const int16_t* samples, std::size_t count);
// out[i] = mix[i] saturated to 16 bits.
void saturate(const int32_t* mix, int16_t* out, std::size_t count);
// mix[i] += samples[i].
void accumulate(int32_t* mix, const int16_t* samples, std::size_t count);
// out[i] = in[i] * gain, saturated to 16 bits; in place allowed.
void scale(const int16_t* in, int16_t* out, std::size_t count, float gain);
// True when every sample is zero.
bool isSilent(const int16_t* samples, std::size_t count);
// Samples to and from network byte order (L16), 2 * count bytes.
void toBigEndian(const int16_t* samples, std::size_t count, uint8_t* out);
void fromBigEndian(const uint8_t* bytes, std::size_t count, int16_t* out);

}  // namespace mediakit::sampleops
