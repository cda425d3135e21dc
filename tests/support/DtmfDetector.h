#pragma once

// Finds DTMF digits in audio by Goertzel power at the eight keypad frequencies.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/ToneAnalysis.h"

namespace testsupport {

// The digits heard, in order, as "0"-"9", "*", "#", "A"-"D". Windows of 20 ms
// every 10 ms: a window holds a digit when its strongest row and column tones
// stand well above the other keypad tones and carry most of its energy. A digit
// counts once it held three windows in a row, and ends after four windows
// without it. A 20 ms dropout (a lost or late packet) spoils the window it
// fills and the two half over it, so it does not split a digit; a 40 ms pause
// between digits spoils five.
inline std::string detectDtmf(const std::vector<int16_t>& pcm, int rate) {
  static constexpr double kRows[] = {697, 770, 852, 941};
  static constexpr double kColumns[] = {1209, 1336, 1477, 1633};
  static constexpr const char* kKeys[] = {"123A", "456B", "789C", "*0#D"};
  const std::size_t window = static_cast<std::size_t>(rate / 50);
  const std::size_t hop = window / 2;
  std::string digits;
  char current = 0, candidate = 0;
  int candidateRun = 0, gap = 0;
  for (std::size_t at = 0; at + window <= pcm.size(); at += hop) {
    const int16_t* s = pcm.data() + at;
    double energy = 0;
    for (std::size_t i = 0; i < window; ++i) energy += static_cast<double>(s[i]) * s[i];
    auto strongest = [&](const double* freqs, int& best, double& bestPower, double& second) {
      best = -1;
      bestPower = second = 0;
      for (int i = 0; i < 4; ++i) {
        const double p = goertzelPower(s, window, rate, freqs[i]);
        if (p > bestPower) {
          second = bestPower;
          bestPower = p;
          best = i;
        } else if (p > second) {
          second = p;
        }
      }
    };
    int row = -1, column = -1;
    double rowPower = 0, rowSecond = 0, columnPower = 0, columnSecond = 0;
    strongest(kRows, row, rowPower, rowSecond);
    strongest(kColumns, column, columnPower, columnSecond);
    // A pure tone of power P over n samples gives a Goertzel power of about P*n^2/4.
    const double share = energy > 0 ? (rowPower + columnPower) * 2 / (energy * static_cast<double>(window)) : 0;
    const bool isDigit = energy > static_cast<double>(window) * 100.0 * 100.0 && share > 0.6 &&
                         rowPower > 10 * rowSecond && columnPower > 10 * columnSecond;
    const char c = isDigit ? kKeys[row][column] : 0;
    candidateRun = (c != 0 && c == candidate) ? candidateRun + 1 : (c != 0 ? 1 : 0);
    candidate = c;
    if (c == current && c != 0) {
      gap = 0;
      continue;
    }
    if (++gap >= 4) current = 0;
    if (candidate != 0 && candidateRun >= 3 && candidate != current) {
      digits += candidate;
      current = candidate;
      gap = 0;
    }
  }
  return digits;
}

}  // namespace testsupport
