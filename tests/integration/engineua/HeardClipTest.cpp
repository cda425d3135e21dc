// The clip check the call tests rely on: a clip that went through a codec
// whole passes; each way a call can spoil it fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "mediakit/voice/G711.h"
#include "tests/integration/engineua/HeardClip.h"
#include "tests/support/ClipIntegrity.h"
#include "tests/support/ToneAnalysis.h"

namespace korvane::enginetest {
namespace {

constexpr int kRate = 16000;
constexpr std::size_t kMs = kRate / 1000;

// What a speaker file holds after a call: 600 ms of silence, the looping clip
// from an odd place for `ms`, through mu-law at 8 kHz (every other sample
// kept, each repeated), then silence.
std::vector<int16_t> heardCall(const std::vector<int16_t>& clip, std::size_t ms) {
  std::vector<int16_t> out(600 * kMs, 0);
  for (std::size_t i = 0; i < ms * kMs; i += 2) {
    const int16_t s = mediakit::g711::ulawToLinear(mediakit::g711::linearToUlaw(clip[(i + 4321) % clip.size()]));
    out.push_back(s);
    out.push_back(s);
  }
  out.resize(out.size() + 500 * kMs, 0);
  return out;
}

struct Spoil {
  const char* name;
  std::function<void(std::vector<int16_t>&)> apply;
  bool whole;
};

TEST(HeardClip, PassesAWholeClipAndCatchesLostRepeatedOrQuietAudio) {
  const auto clip = callClip(1000.0);
  const std::size_t at = (600 + 900) * kMs;  // inside the checked middle
  const auto erase = [&](std::size_t ms) {
    return [=](std::vector<int16_t>& h) { h.erase(h.begin() + at, h.begin() + at + ms * kMs); };
  };
  const std::vector<Spoil> cases = {
      {"whole", [](std::vector<int16_t>&) {}, true},
      {"whole after a ring tone",
       [](std::vector<int16_t>& h) {
         const auto ring = testsupport::makeTone(kRate, 440, 0.3, 580 * kMs);
         std::copy(ring.begin(), ring.end(), h.begin());
       },
       true},
      {"another sound inside",
       [&](std::vector<int16_t>& h) {
         const auto noise = testsupport::makeTone(kRate, 2500, 0.2, 30 * kMs);
         for (std::size_t i = 0; i < noise.size(); ++i) h[at + i] = noise[i];
       },
       false},
      {"a 10 ms frame dropped", erase(10), false},
      {"a 20 ms packet dropped", erase(20), false},
      {"a 10 ms frame played twice",
       [&](std::vector<int16_t>& h) {
         const std::vector<int16_t> frame(h.begin() + at - 10 * kMs, h.begin() + at);
         h.insert(h.begin() + at, frame.begin(), frame.end());
       },
       false},
      {"a lost packet played as silence",
       [&](std::vector<int16_t>& h) { std::fill(h.begin() + at, h.begin() + at + 20 * kMs, int16_t{0}); }, false},
      {"30 dB too quiet",
       [](std::vector<int16_t>& h) {
         for (auto& s : h) s = static_cast<int16_t>(s / 32);
       },
       false},
      {"too short a stretch", [&](std::vector<int16_t>& h) { h.resize(600 * kMs + 1200 * kMs); }, false},
      {"another tone", [&](std::vector<int16_t>& h) { h = heardCall(callClip(600.0), 2400); }, false},
  };
  for (const Spoil& c : cases) {
    SCOPED_TRACE(c.name);
    auto heard = heardCall(clip, 2400);
    c.apply(heard);
    const auto check = testsupport::checkClipHeard(heard, clip, kRate);
    EXPECT_EQ(check.whole, c.whole) << check.detail;
  }
}

}  // namespace
}  // namespace korvane::enginetest
