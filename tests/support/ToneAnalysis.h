/*
 * Synthesises 16-bit sine samples and measures the level and pitch of such buffers, read as one
 * channel. The pitch search calls goertzelPower once per candidate frequency and keeps the
 * strongest. No state is shared, so a result depends on the arguments alone.
 */
#pragma once

// Tones and pitch measurement for the audio tests.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace testsupport {

// phaseStart is a sample index: a second block made with phaseStart 160 continues a first block of
// 160 samples without a jump. Amplitude 1.0 peaks at 32767, and more would not fit the cast.
inline std::vector<int16_t> makeTone(int rate, double freq, double amplitude, std::size_t count,
                                     std::size_t phaseStart = 0) {
  std::vector<int16_t> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = static_cast<int16_t>(std::lrint(amplitude * 32767.0 *
                                             std::sin(2 * M_PI * freq * static_cast<double>(i + phaseStart) / rate)));
  }
  return out;
}

inline double rms(const int16_t* s, std::size_t n) {
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += static_cast<double>(s[i]) * s[i];
  return n ? std::sqrt(sum / static_cast<double>(n)) : 0;
}

inline double goertzelPower(const int16_t* s, std::size_t n, int rate, double freq) {
  const double w = 2 * M_PI * freq / rate;
  const double c = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double s0 = s[i] + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - c * s1 * s2;
}

// The strongest frequency between 100 Hz and just under Nyquist, to 2 Hz:
// a coarse scan and a fine one around its peak.
inline double dominantFrequency(const int16_t* s, std::size_t n, int rate) {
  // Starting below zero lets the first candidate win even on silence, which therefore returns 100.
  double best = 0, bestPower = -1;
  for (double f = 100; f < rate / 2.0 - 100; f += 20) {
    const double p = goertzelPower(s, n, rate, f);
    if (p > bestPower) bestPower = p, best = f;
  }
  const double centre = best;
  for (double f = centre - 20; f <= centre + 20; f += 2) {
    const double p = goertzelPower(s, n, rate, f);
    if (p > bestPower) bestPower = p, best = f;
  }
  return best;
}

}  // namespace testsupport
