#pragma once

// The engine's ring-back and ringing sounds, made here from their frequencies:
// ringback.wav and ring.wav are written by velto_make_tone_sounds and checked
// against these in the tests.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velto::sounds {

inline constexpr int kToneSoundRate = 8000;

// Adds a sine at `freq` and `amplitude` (of full scale) over [from, to) samples,
// with 10 ms ramps at both ends so the loop never clicks.
inline void addTone(std::vector<int16_t>& out, std::size_t from, std::size_t to, double freq, double amplitude) {
  const std::size_t ramp = kToneSoundRate / 100;
  for (std::size_t i = from; i < to && i < out.size(); ++i) {
    const std::size_t edge = std::min(i - from, to - 1 - i);
    const double gain = edge < ramp ? static_cast<double>(edge) / ramp : 1.0;
    const double v = out[i] + gain * amplitude * 32767.0 * std::sin(2 * M_PI * freq * static_cast<double>(i - from) / kToneSoundRate);
    out[i] = static_cast<int16_t>(std::lround(std::clamp(v, -32768.0, 32767.0)));
  }
}

// One cadence of the ring-back: a 440 Hz + 480 Hz tone for a second, two of silence.
inline std::vector<int16_t> ringBackSound() {
  std::vector<int16_t> out(static_cast<std::size_t>(kToneSoundRate) * 3, 0);
  addTone(out, 0, kToneSoundRate, 440, 0.15);
  addTone(out, 0, kToneSoundRate, 480, 0.15);
  return out;
}

// One cadence of the ringing: two bursts of a warble (1000 and 1250 Hz swapped
// every 50 ms) of 400 ms, 200 ms apart, then 1.4 s of silence.
inline std::vector<int16_t> ringSound() {
  std::vector<int16_t> out(static_cast<std::size_t>(kToneSoundRate) * 2, 0);
  const std::size_t step = kToneSoundRate / 20;
  for (std::size_t burst : {std::size_t{0}, static_cast<std::size_t>(kToneSoundRate) * 6 / 10}) {
    for (std::size_t k = 0; k < 8; ++k) {
      addTone(out, burst + k * step, burst + (k + 1) * step, k % 2 ? 1250 : 1000, 0.3);
    }
  }
  return out;
}

}  // namespace velto::sounds
