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

// Each spoiling repeats every 300 ms, as a fault of the audio path would: no
// window of a second escapes it. One hold-up of a loaded machine is forgiven.
TEST(HeardClip, PassesAWholeClipAndCatchesLostRepeatedOrQuietAudio) {
  const auto clip = callClip(1000.0);
  constexpr std::size_t kFirst = (600 + 250) * kMs;
  constexpr std::size_t kEvery = 300 * kMs;
  // Applies f at every 300 ms from inside the stretch on, last place first.
  const auto everywhere = [](std::function<void(std::vector<int16_t>&, std::size_t)> f) {
    return [f](std::vector<int16_t>& h) {
      std::vector<std::size_t> places;
      for (std::size_t at = kFirst; at + 400 * kMs < h.size(); at += kEvery) places.push_back(at);
      for (auto it = places.rbegin(); it != places.rend(); ++it) f(h, *it);
    };
  };
  const auto erase = [](std::size_t ms) {
    return [ms](std::vector<int16_t>& h, std::size_t at) { h.erase(h.begin() + at, h.begin() + at + ms * kMs); };
  };
  const auto twice = [](std::vector<int16_t>& h, std::size_t at) {
    const std::vector<int16_t> frame(h.begin() + at - 10 * kMs, h.begin() + at);
    h.insert(h.begin() + at, frame.begin(), frame.end());
  };
  const auto silence = [](std::vector<int16_t>& h, std::size_t at) {
    std::fill(h.begin() + at, h.begin() + at + 20 * kMs, int16_t{0});
  };
  const std::vector<Spoil> cases = {
      {"whole", [](std::vector<int16_t>&) {}, true},
      {"whole after a ring tone",
       [](std::vector<int16_t>& h) {
         const auto ring = testsupport::makeTone(kRate, 440, 0.3, 580 * kMs);
         std::copy(ring.begin(), ring.end(), h.begin());
       },
       true},
      {"one hold-up: 30 ms of silence, then late",
       [](std::vector<int16_t>& h) { h.insert(h.begin() + kFirst, 30 * kMs, int16_t{0}); }, true},
      {"10 ms frames dropped", everywhere(erase(10)), false},
      {"20 ms packets dropped", everywhere(erase(20)), false},
      {"10 ms frames played twice", everywhere(twice), false},
      {"lost packets played as silence", everywhere(silence), false},
      {"another sound inside",
       everywhere([](std::vector<int16_t>& h, std::size_t at) {
         const auto noise = testsupport::makeTone(kRate, 2500, 0.2, 30 * kMs);
         std::copy(noise.begin(), noise.end(), h.begin() + at);
       }),
       false},
      {"30 dB too quiet",
       [](std::vector<int16_t>& h) {
         for (auto& s : h) s = static_cast<int16_t>(s / 32);
       },
       false},
      {"too short a stretch", [](std::vector<int16_t>& h) { h.resize(600 * kMs + 1200 * kMs); }, false},
      {"another tone", [](std::vector<int16_t>& h) { h = heardCall(callClip(600.0), 2400); }, false},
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
