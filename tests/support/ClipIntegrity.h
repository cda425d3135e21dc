#pragma once

// A tone clip with a pattern of short pauses cut into it, and the check that a
// recording of a call played it whole. A lost packet shows as a pause where the
// clip has tone (or, concealed, as tone in one of its pauses); a dropped or
// repeated frame moves every later pause off its place. The pattern repeats only
// with the clip, so each stretch of it lines up with the clip in one way only.
// Codecs keep a tone's envelope even where they change its waveform, so the
// check holds for every codec.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ToneAnalysis.h"

namespace testsupport {

// One second (rate samples) of a tone at hz with amplitude 0..1, paused 15 to
// 25 ms every 40 to 100 ms at places fixed by seed. Edges fall on whole
// milliseconds; with an hz of whole hertz the clip loops without a click.
inline std::vector<int16_t> makeMarkedTone(int rate, double hz, double amplitude, unsigned seed = 1) {
  const std::size_t ms = static_cast<std::size_t>(rate) / 1000;
  std::vector<int16_t> out = makeTone(rate, hz, amplitude, static_cast<std::size_t>(rate));
  uint32_t state = seed * 2654435761u + 12345u;
  const auto draw = [&](unsigned lo, unsigned hi) {
    state = state * 1664525u + 1013904223u;
    return lo + (state >> 8) % (hi - lo + 1);
  };
  for (std::size_t at = draw(40, 100) * ms; at < out.size();) {
    const std::size_t pause = draw(15, 25) * ms;
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(at),
              out.begin() + static_cast<std::ptrdiff_t>(std::min(out.size(), at + pause)), int16_t{0});
    at += pause + draw(40, 100) * ms;
  }
  return out;
}

struct ClipCheck {
  bool whole = false;
  std::string detail;  // what was found, for the failure message
};

// Whether `heard` (a call's speaker recording at the clip's rate) played the
// looping `clip` whole: in the longest stretch of the clip's tone (a ring tone
// before it does not count), less its first and last edgeMs, some window of
// minMs must line up with the clip at one offset, have tone and pause where
// the clip has them (edges may smear by 3 ms), no other sound where it has
// tone, its waveform (correlation 0.7 or more) and its level within -20 to
// +3 dB (noise suppression takes a steady tone down by up to about 12 dB).
inline ClipCheck checkClipHeard(const std::vector<int16_t>& heard, const std::vector<int16_t>& clip, int rate,
                                int minMs = 1000, int edgeMs = 200) {
  ClipCheck result;
  const std::size_t ms = static_cast<std::size_t>(rate) / 1000;
  if (ms == 0 || clip.size() < ms * 100) {
    result.detail = "clip too short";
    return result;
  }
  // Per millisecond: the level (RMS) of the samples of that millisecond.
  const auto envelope = [ms](const std::vector<int16_t>& s) {
    std::vector<double> e(s.size() / ms);
    for (std::size_t i = 0; i < e.size(); ++i) e[i] = rms(s.data() + i * ms, ms);
    return e;
  };
  const std::vector<double> want = envelope(clip);
  const std::vector<double> got = envelope(heard);
  // The heard sound per 10 ms: the clip's tone, or something else (a ring
  // tone, noise) when the tone carries less than a third of its energy (or a
  // pause's edge, told apart below). Below -40 dBFS it is silence or comfort noise.
  const double hz = dominantFrequency(clip.data(), clip.size(), rate);
  const std::size_t block = 10;
  std::vector<bool> foreign(got.size() / block + 1, false);
  for (std::size_t b = 0; (b + 1) * block <= got.size(); ++b) {
    const int16_t* s = heard.data() + b * block * ms;
    const std::size_t n = block * ms;
    const double level = rms(s, n);
    if (level < 300) continue;
    const double energy = level * level * static_cast<double>(n);
    foreign[b] = goertzelPower(s, n, rate, hz) / (energy * static_cast<double>(n) / 2) < 0.33;
  }
  // 50 ms of it is other sound before or after the clip.
  std::vector<bool> other(foreign.size(), false);
  for (std::size_t b = 0; b < foreign.size();) {
    std::size_t e = b;
    while (e < foreign.size() && foreign[e]) ++e;
    if (e - b >= 5) {
      std::fill(other.begin() + static_cast<std::ptrdiff_t>(b), other.begin() + static_cast<std::ptrdiff_t>(e), true);
    }
    b = e > b ? e : b + 1;
  }
  // Tone or not, on either side: above a third (-10 dB) of its typical tone
  // level (noise suppression takes a steady tone down).
  const auto typical = [](std::vector<double> levels) {
    if (levels.empty()) return 1.0;
    std::nth_element(levels.begin(), levels.begin() + static_cast<std::ptrdiff_t>(levels.size() / 2), levels.end());
    return levels[levels.size() / 2];
  };
  std::vector<double> clipLevels, heardLevels;
  for (double v : want) {
    if (v > 1) clipLevels.push_back(v);
  }
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (got[i] >= 300 && !other[i / block]) heardLevels.push_back(got[i]);
  }
  const double clipLevel = typical(clipLevels);
  const double wantOn = clipLevel / 3, on = typical(heardLevels) / 3;

  // The longest stretch of the clip's tone: it ends at other sound or at
  // 200 ms of quiet (a hold, the call's end); shorter quiet or other sound
  // inside it is judged below.
  std::size_t bestFrom = 0, bestLen = 0;
  for (std::size_t i = 0; i < got.size();) {
    if (got[i] < on || other[i / block]) {
      ++i;
      continue;
    }
    std::size_t end = i, quiet = 0;
    for (std::size_t j = i; j < got.size() && quiet <= 200 && !other[j / block]; ++j) {
      quiet = got[j] < on ? quiet + 1 : 0;
      if (quiet == 0) end = j + 1;
    }
    if (end - i > bestLen) bestFrom = i, bestLen = end - i;
    i = end;
  }
  const std::size_t edge = static_cast<std::size_t>(edgeMs);
  if (bestLen < static_cast<std::size_t>(minMs) + 2 * edge) {
    result.detail = "longest stretch of the clip's tone " + std::to_string(bestLen) + " ms, wanted " +
                    std::to_string(minMs + 2 * edgeMs) + " ms";
    return result;
  }
  const auto isOn = [&](double v) { return v >= on; };
  const auto wantIsOn = [&](std::size_t k) { return want[k] >= wantOn; };
  const std::size_t loop = want.size();
  // Within 3 ms of one of the clip's edges: codecs smear them.
  const auto nearEdge = [&](std::size_t k) {
    for (std::size_t d = 0; d <= 3; ++d) {
      const std::size_t a = (k + loop - d) % loop, b = (k + d) % loop;
      if (wantIsOn(a) != wantIsOn(k) || wantIsOn(b) != wantIsOn(k)) return true;
    }
    return false;
  };

  // One window of count ms from `from` against the clip.
  struct Window {
    bool whole = false;
    std::size_t from = 0, offset = 0, wrong = 0, longest = 0, longestAt = 0, foreignMs = 0;
    double db = -99, correlation = -1;
  };
  const auto judge = [&](std::size_t from, std::size_t count) {
    Window w;
    w.from = from;
    // The clip's offset: where its tone/pause pattern matches best.
    std::size_t bestAgree = 0;
    for (std::size_t o = 0; o < loop; ++o) {
      std::size_t agree = 0;
      for (std::size_t i = 0; i < count; ++i) agree += isOn(got[from + i]) == wantIsOn((i + o) % loop);
      if (agree > bestAgree) bestAgree = agree, w.offset = o;
    }
    // Milliseconds that disagree with the clip, away from its edges; the longest run.
    std::size_t run = 0;
    double levelSum = 0;
    std::size_t levelCount = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t k = (i + w.offset) % loop;
      if (!nearEdge(k) && isOn(got[from + i]) != wantIsOn(k)) {
        ++w.wrong;
        if (++run > w.longest) w.longest = run, w.longestAt = from + i + 1 - run;
      } else {
        run = 0;
      }
      if (wantIsOn(k) && !nearEdge(k)) levelSum += got[from + i], ++levelCount;
    }
    const double level = levelCount ? levelSum / static_cast<double>(levelCount) : 0;
    w.db = level > 0 && clipLevel > 0 ? 20 * std::log10(level / clipLevel) : -99;
    // Other sound inside the clip, where it has tone throughout.
    for (std::size_t b = (from + block - 1) / block; (b + 1) * block <= from + count; ++b) {
      bool tone = true;
      for (std::size_t i = b * block - from; i < (b + 1) * block - from; ++i) {
        const std::size_t k = (i + w.offset) % loop;
        tone = tone && wantIsOn(k) && !nearEdge(k);
      }
      if (tone && foreign[b]) w.foreignMs += block;
    }
    // The waveform against the clip's, at the offset to the sample (codecs
    // delay by parts of a millisecond).
    for (std::size_t lag = 0; lag < 2 * ms; ++lag) {
      const std::size_t start = ((w.offset + loop - 1) * ms + lag) % clip.size();
      double xy = 0, xx = 0, yy = 0;
      for (std::size_t i = 0; i < count * ms; ++i) {
        const double x = heard[from * ms + i], y = clip[(start + i) % clip.size()];
        xy += x * y, xx += x * x, yy += y * y;
      }
      if (xx > 0 && yy > 0) w.correlation = std::max(w.correlation, xy / std::sqrt(xx * yy));
    }
    // A run of 4 ms is a frame lost, repeated or dropped (a 10 ms frame moves
    // each pause edge by 10 ms; 3 ms of each are forgiven as smear).
    w.whole = w.longest < 4 && w.foreignMs == 0 && w.db >= -20 && w.db <= 3 && w.correlation >= 0.7;
    return w;
  };

  // Windows of minMs, 100 ms apart, over the stretch less its edges: one
  // whole window passes. A fault of the audio path spoils every window; a
  // one-off hold-up of a loaded machine (the jitter buffer then plays late
  // and the delay grows) spoils only the windows around it.
  const std::size_t count = static_cast<std::size_t>(minMs);
  const std::size_t last = bestFrom + bestLen - edge - count;
  std::optional<Window> best;
  std::size_t windows = 0, wholeWindows = 0;
  for (std::size_t from = bestFrom + edge; from <= last; from += 100) {
    const Window w = judge(from, count);
    ++windows;
    wholeWindows += w.whole;
    if (!best || (w.whole && !best->whole) || (w.whole == best->whole && w.longest < best->longest)) best = w;
  }
  const Window& w = *best;
  result.whole = w.whole;
  result.detail = std::to_string(wholeWindows) + " of " + std::to_string(windows) + " windows of " +
                  std::to_string(count) + " ms whole; the best from " + std::to_string(w.from) +
                  " ms: clip offset " + std::to_string(w.offset) + " ms, " + std::to_string(w.wrong) +
                  " ms off the clip's pattern (longest run " + std::to_string(w.longest) + " ms at " +
                  std::to_string(w.longestAt) + " ms), " + std::to_string(w.foreignMs) +
                  " ms of other sound, level " + std::to_string(w.db) + " dB, correlation " +
                  std::to_string(w.correlation);
  return result;
}

}  // namespace testsupport
