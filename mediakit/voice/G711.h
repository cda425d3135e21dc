#pragma once

#include <cstddef>
#include <cstdint>

namespace mediakit::g711 {

// ITU-T G.711 companding, 16-bit linear in and out.
uint8_t linearToUlaw(int16_t sample);
int16_t ulawToLinear(uint8_t code);
uint8_t linearToAlaw(int16_t sample);
int16_t alawToLinear(uint8_t code);

// The same over whole buffers, as the codecs use them: one call a packet, its
// per-sample loop without the fuzzer build's coverage tracing (see SampleOps.h).
void linearToUlaw(const int16_t* samples, std::size_t count, uint8_t* out);
void ulawToLinear(const uint8_t* codes, std::size_t count, int16_t* out);
void linearToAlaw(const int16_t* samples, std::size_t count, uint8_t* out);
void alawToLinear(const uint8_t* codes, std::size_t count, int16_t* out);

}  // namespace mediakit::g711
