#pragma once

// Finds the gaps and breaks in a played-out tone: what a listener hears as
// drop-outs (quiet stretches) and clicks (the waveform jumping, as when a
// packet is played again or skipped).

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/ToneAnalysis.h"

namespace mediakit::playoutanalysis {

struct Gaps {
  std::size_t tonePlayedMs = 0;  // from the first loud period to the last
  std::size_t gapMs = 0;         // quiet inside that stretch
  std::size_t longestGapMs = 0;
  std::size_t breaks = 0;        // jumps of the waveform outside the quiet stretches
  std::vector<std::pair<std::size_t, std::size_t>> gapList;  // start ms, length ms
  std::vector<std::size_t> breakList;                         // ms

  std::string describe() const {
    std::string out = "gaps (at ms: length):";
    for (std::size_t i = 0; i < gapList.size() && i < 20; ++i) {
      out += " " + std::to_string(gapList[i].first) + ":" + std::to_string(gapList[i].second);
    }
    out += "; breaks at ms:";
    for (std::size_t i = 0; i < breakList.size() && i < 20; ++i) out += " " + std::to_string(breakList[i]);
    return out;
  }
};

// `pcm` holds a tone of `toneHz` at `rate`, with silence before and after it.
inline Gaps findGaps(const std::vector<int16_t>& pcm, int rate, double toneHz) {
  Gaps g;
  const auto period = static_cast<std::size_t>(std::lround(rate / toneHz));
  const std::size_t blocks = pcm.size() / period;
  if (blocks < 3) return g;
  std::vector<double> level(blocks);
  for (std::size_t b = 0; b < blocks; ++b) level[b] = testsupport::rms(pcm.data() + b * period, period);
  const double loudest = *std::max_element(level.begin(), level.end());
  const double quiet = loudest * 0.5;
  std::size_t first = blocks, last = 0;
  for (std::size_t b = 0; b < blocks; ++b) {
    if (level[b] > quiet) {
      first = std::min(first, b);
      last = b;
    }
  }
  if (first >= last) return g;
  auto ms = [&](std::size_t sample) { return sample * 1000 / static_cast<std::size_t>(rate); };
  g.tonePlayedMs = ms((last - first + 1) * period);
  std::vector<bool> inGap(blocks, false);
  for (std::size_t b = first; b <= last;) {
    if (level[b] > quiet) {
      ++b;
      continue;
    }
    std::size_t end = b;
    while (end <= last && level[end] <= quiet) inGap[end++] = true;
    const std::size_t length = std::max<std::size_t>(1, ms((end - b) * period));
    g.gapList.emplace_back(ms(b * period), length);
    g.gapMs += length;
    g.longestGapMs = std::max(g.longestGapMs, length);
    b = end;
  }
  // A clean sine follows x[n] = 2cos(w) x[n-1] - x[n-2]; a jump breaks it.
  const double c = 2 * std::cos(2 * M_PI * toneHz / rate);
  const double amplitude = loudest * std::sqrt(2.0);
  std::size_t lastBreak = 0;
  for (std::size_t n = (first + 1) * period; n < last * period; ++n) {
    const std::size_t b = n / period;
    if (inGap[b] || (b > 0 && inGap[b - 1]) || (b + 1 < blocks && inGap[b + 1])) continue;
    const double residual = pcm[n] - c * pcm[n - 1] + pcm[n - 2];
    if (std::abs(residual) > 0.3 * amplitude && (g.breaks == 0 || n > lastBreak + period)) {
      ++g.breaks;
      g.breakList.push_back(ms(n));
      lastBreak = n;
    }
  }
  return g;
}

}  // namespace mediakit::playoutanalysis
