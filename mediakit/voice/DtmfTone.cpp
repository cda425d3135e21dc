/*
 * Builds the two-sine tone of a telephone event piece by piece. start() turns the event into phase
 * steps, an amplitude and a sample count; render() then uses up that count. The phases carry over
 * between calls, so a tone cut into pieces of uneven size stays continuous.
 */
#include "mediakit/voice/DtmfTone.h"

#include <algorithm>
#include <cmath>

namespace mediakit {

namespace {
constexpr double kRows[] = {697, 770, 852, 941};
constexpr double kColumns[] = {1209, 1336, 1477, 1633};
// Keypad position (row, column) of events 0-15.
constexpr int kKeys[16][2] = {{3, 1}, {0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}, {2, 0},
                              {2, 1}, {2, 2}, {3, 0}, {3, 2}, {0, 3}, {1, 3}, {2, 3}, {3, 3}};
constexpr double kTwoPi = 6.283185307179586;
}  // namespace

bool dtmfFrequencies(int event, double& low, double& high) {
  if (event < 0 || event > 15) return false;
  // Event 5 is row 1, column 1: 770 and 1336 Hz.
  low = kRows[kKeys[event][0]];
  high = kColumns[kKeys[event][1]];
  return true;
}

bool DtmfToneGenerator::start(int event, int attenuationDb, std::size_t samples) {
  double low = 0, high = 0;
  if (!dtmfFrequencies(event, low, high)) {
    mLeft = 0;
    return false;
  }
  mLowStep = kTwoPi * low / mRate;
  mHighStep = kTwoPi * high / mRate;
  mLowPhase = mHighPhase = 0;
  // Attenuation 0 gives about 23197 per sine, so both peaks together can pass 32767 and are
  // clamped in render().
  mAmplitude = 32767.0 * std::pow(10.0, -(attenuationDb + 3) / 20.0);
  mLeft = samples;
  return true;
}

std::size_t DtmfToneGenerator::render(int16_t* out, std::size_t count, bool mix) {
  const std::size_t n = std::min(count, mLeft);
  for (std::size_t i = 0; i < n; ++i) {
    double v = mAmplitude * (std::sin(mLowPhase) + std::sin(mHighPhase));
    if (mix) v += out[i];
    out[i] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
    mLowPhase += mLowStep;
    mHighPhase += mHighStep;
  }
  // Whole turns are dropped, keeping the phase small without changing its sine.
  mLowPhase = std::fmod(mLowPhase, kTwoPi);
  mHighPhase = std::fmod(mHighPhase, kTwoPi);
  mLeft -= n;
  return n;
}

}  // namespace mediakit
