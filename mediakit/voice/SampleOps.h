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
// Lengthens `count` samples by at most `most`, and by at most three quarters
// of `count`: a stretch of `added` samples near the end is played twice, the
// first time cross-faded in, so the piece still ends on its own last samples
// (the next packet follows on). `added` is the lag in [most / 2, most] at which
// the end matches itself best, so a voiced sound or a tone repeats whole
// periods. `out` holds count + most; `in` and `out` do not overlap. Returns the
// samples added: 0 (a plain copy) for a piece too short to stretch, or one
// whose end matches itself at no allowed lag (the join would click).
std::size_t stretch(const int16_t* in, std::size_t count, std::size_t most, int16_t* out);
// The other way: shortens `count` samples by at most `most`, and by at most
// half of `count`, taking out a stretch of `removed` samples near the end (the
// lag in [most / 2, most] that matches best), cross-faded over, so the piece
// still ends on its own last samples. `out` holds count; `in` and `out` do not
// overlap. Returns the samples taken out: 0 (a plain copy) for a piece too
// short, or one whose end matches itself at no allowed lag.
std::size_t shorten(const int16_t* in, std::size_t count, std::size_t most, int16_t* out);
// Samples to and from network byte order (L16), 2 * count bytes.
void toBigEndian(const int16_t* samples, std::size_t count, uint8_t* out);
void fromBigEndian(const uint8_t* bytes, std::size_t count, int16_t* out);

}  // namespace mediakit::sampleops
