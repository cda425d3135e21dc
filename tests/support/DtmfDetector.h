#pragma once

// Finds DTMF digits in audio by Goertzel power at the eight keypad frequencies.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/ToneAnalysis.h"

namespace testsupport {

// The digits heard, in order, as "0"-"9", "*", "#", "A"-"D". Blocks of 20 ms: a
// block holds a digit when its strongest row and column tones stand well above
// the other keypad tones and carry most of the block's energy; a digit counts
// once per run of at least two such blocks.
inline std::string detectDtmf(const std::vector<int16_t>& pcm, int rate) {
  static constexpr double kRows[] = {697, 770, 852, 941};
  static constexpr double kColumns[] = {1209, 1336, 1477, 1633};
  static constexpr const char* kKeys[] = {"123A", "456B", "789C", "*0#D"};
  const std::size_t block = static_cast<std::size_t>(rate / 50);
  std::string digits;
  char run = 0;
  int runLength = 0;
  for (std::size_t at = 0; at + block <= pcm.size(); at += block) {
    const int16_t* s = pcm.data() + at;
    double energy = 0;
    for (std::size_t i = 0; i < block; ++i) energy += static_cast<double>(s[i]) * s[i];
    auto strongest = [&](const double* freqs, int& best, double& bestPower, double& second) {
      best = -1;
      bestPower = second = 0;
      for (int i = 0; i < 4; ++i) {
        const double p = goertzelPower(s, block, rate, freqs[i]);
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
    const double share = energy > 0 ? (rowPower + columnPower) * 2 / (energy * static_cast<double>(block)) : 0;
    const bool digit = energy > static_cast<double>(block) * 100.0 * 100.0 && share > 0.6 &&
                       rowPower > 10 * rowSecond && columnPower > 10 * columnSecond;
    const char c = digit ? kKeys[row][column] : 0;
    if (c == run) {
      ++runLength;
    } else {
      run = c;
      runLength = 1;
    }
    if (run != 0 && runLength == 2) digits += run;
  }
  return digits;
}

}  // namespace testsupport
