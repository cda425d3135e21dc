// The DTMF detector the voice and engine tests rely on: digits with the pauses
// senders use come out once each, in order; a short dropout inside a digit
// (a lost or late packet) does not split it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/DtmfDetector.h"

namespace {

constexpr int kRate = 16000;
constexpr int kMs = kRate / 1000;

struct Tone {
  char digit;  // 0: silence
  int ms;
};

std::vector<int16_t> play(const std::vector<Tone>& tones) {
  static const std::string kKeys = "123A456B789C*0#D";
  static constexpr double kRows[] = {697, 770, 852, 941};
  static constexpr double kColumns[] = {1209, 1336, 1477, 1633};
  std::vector<int16_t> out;
  for (const Tone& t : tones) {
    const auto at = t.digit ? kKeys.find(t.digit) : std::string::npos;
    for (int i = 0; i < t.ms * kMs; ++i) {
      double v = 0;
      if (at != std::string::npos) {
        const double s = static_cast<double>(out.size()) / kRate;
        v = 6000 * (std::sin(2 * M_PI * kRows[at / 4] * s) + std::sin(2 * M_PI * kColumns[at % 4] * s));
      }
      out.push_back(static_cast<int16_t>(v));
    }
  }
  return out;
}

TEST(DtmfDetector, DigitsComeOutOnceEachInOrder) {
  const struct {
    const char* name;
    std::vector<Tone> tones;
    std::string digits;
  } cases[] = {
      {"160 ms digits, 50 ms pauses", {{0, 100}, {'1', 160}, {0, 50}, {'#', 160}, {0, 50}, {'D', 160}, {0, 100}}, "1#D"},
      {"a repeated digit after a 40 ms pause", {{0, 100}, {'5', 160}, {0, 40}, {'5', 160}, {0, 100}}, "55"},
      {"a 10 ms dropout inside a digit", {{0, 100}, {'#', 80}, {0, 10}, {'#', 80}, {0, 100}}, "#"},
      {"a 20 ms dropout inside a digit", {{0, 100}, {'#', 75}, {0, 20}, {'#', 75}, {0, 100}}, "#"},
      {"a digit too short to count", {{0, 100}, {'7', 20}, {0, 100}}, ""},
      {"silence", {{0, 500}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(testsupport::detectDtmf(play(c.tones), kRate), c.digits);
  }
}

}  // namespace
