#pragma once

#include <cstdint>

namespace mediakit::g711 {

// ITU-T G.711 companding, 16-bit linear in and out.
uint8_t linearToUlaw(int16_t sample);
int16_t ulawToLinear(uint8_t code);
uint8_t linearToAlaw(int16_t sample);
int16_t alawToLinear(uint8_t code);

}  // namespace mediakit::g711
