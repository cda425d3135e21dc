/*
 * Converts between 16-bit linear samples and 8-bit u-law or A-law codes by arithmetic, without
 * tables. Encoding splits a magnitude into a sign, a segment (its power of two) and four bits
 * below the leading one; decoding rebuilds the middle of that step. The single-sample and buffer
 * functions share the same inlined forms, so they give equal results.
 */
#include "mediakit/voice/G711.h"

#include "mediakit/voice/SampleOps.h"

namespace mediakit::g711 {

namespace {
constexpr int kUlawBias = 0x84;
// 32635 plus the bias of 132 is 32767, so the biased magnitude still fits 15 bits.
constexpr int kUlawClip = 32635;

// The per-sample forms, always inlined into the untraced functions below.
#if defined(__clang__)
#define G711_SAMPLE __attribute__((no_sanitize("coverage"), always_inline)) inline
#else
#define G711_SAMPLE inline
#endif

// Position of the highest set bit of a 15-bit magnitude above bit 7, 0-7.
G711_SAMPLE int segmentOf(int magnitude) {
  int segment = 0;
  for (int v = magnitude >> 8; v != 0 && segment < 7; v >>= 1) {
    ++segment;
  }
  return segment;
}

G711_SAMPLE uint8_t toUlaw(int16_t sample) {
  int value = sample;
  int sign = 0;
  if (value < 0) {
    // Negated as an int, so -32768 becomes 32768 without overflow and is then clipped.
    value = -value;
    sign = 0x80;
  }
  if (value > kUlawClip) value = kUlawClip;
  value += kUlawBias;
  const int exponent = segmentOf(value);
  // For 1000 the biased value is 1132, segment 3, mantissa 1; inverted, the code is 0xCE.
  const int mantissa = (value >> (exponent + 3)) & 0x0F;
  return static_cast<uint8_t>(~(sign | (exponent << 4) | mantissa));
}

G711_SAMPLE int16_t fromUlaw(uint8_t code) {
  const int u = ~code & 0xFF;
  const int exponent = (u >> 4) & 0x07;
  const int mantissa = u & 0x0F;
  // The bias puts back the leading bit (128) and half a step (4): 0xCE gives 140 << 3, less 132,
  // which is 988.
  int value = ((mantissa << 3) + kUlawBias) << exponent;
  value -= kUlawBias;
  return static_cast<int16_t>((u & 0x80) ? -value : value);
}

G711_SAMPLE uint8_t toAlaw(int16_t sample) {
  int value = sample;
  int mask;
  if (value >= 0) {
    mask = 0xD5;  // sign bit set for positive, even bits inverted
  } else {
    mask = 0x55;
    // Folds -1 to 0 and -32768 to 32767, so both signs cover 0 to 32767.
    value = -value - 1;
  }
  if (value > 32767) value = 32767;
  int code;
  // Below 256 the steps are an even 16 wide and the segment is 0.
  if (value < 256) {
    code = value >> 4;
  } else {
    const int segment = segmentOf(value);
    // 1000 falls in segment 2 with mantissa 15: 0x2F, sent as 0xFA.
    code = (segment << 4) | ((value >> (segment + 3)) & 0x0F);
  }
  return static_cast<uint8_t>(code ^ mask);
}

G711_SAMPLE int16_t fromAlaw(uint8_t code) {
  const int a = code ^ 0x55;
  const int segment = (a >> 4) & 0x07;
  int value = (a & 0x0F) << 4;
  if (segment == 0) {
    value += 8;
  } else {
    // 0x108 is the leading bit (256) plus half a step (8): 0xFA gives (240 + 264) << 1, which is
    // 1008.
    value = (value + 0x108) << (segment - 1);
  }
  return static_cast<int16_t>((a & 0x80) ? value : -value);
}

}  // namespace

MEDIAKIT_NO_COVERAGE uint8_t linearToUlaw(int16_t sample) { return toUlaw(sample); }
MEDIAKIT_NO_COVERAGE int16_t ulawToLinear(uint8_t code) { return fromUlaw(code); }
MEDIAKIT_NO_COVERAGE uint8_t linearToAlaw(int16_t sample) { return toAlaw(sample); }
MEDIAKIT_NO_COVERAGE int16_t alawToLinear(uint8_t code) { return fromAlaw(code); }

MEDIAKIT_NO_COVERAGE void linearToUlaw(const int16_t* samples, std::size_t count, uint8_t* out) {
  for (std::size_t i = 0; i < count; ++i) out[i] = toUlaw(samples[i]);
}

MEDIAKIT_NO_COVERAGE void ulawToLinear(const uint8_t* codes, std::size_t count, int16_t* out) {
  for (std::size_t i = 0; i < count; ++i) out[i] = fromUlaw(codes[i]);
}

MEDIAKIT_NO_COVERAGE void linearToAlaw(const int16_t* samples, std::size_t count, uint8_t* out) {
  for (std::size_t i = 0; i < count; ++i) out[i] = toAlaw(samples[i]);
}

MEDIAKIT_NO_COVERAGE void alawToLinear(const uint8_t* codes, std::size_t count, int16_t* out) {
  for (std::size_t i = 0; i < count; ++i) out[i] = fromAlaw(codes[i]);
}

}  // namespace mediakit::g711
