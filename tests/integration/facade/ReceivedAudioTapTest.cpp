// The received-audio tap's decoding: what a test judges a tone by must be the
// packets in sequence order, whatever order and repeats they came in.
#include <gtest/gtest.h>

#include <vector>

#include "mediakit/voice/AudioCodec.h"
#include "testbed/facadepeer/ReceivedAudioTap.h"

namespace testbed {
namespace {

using mediakit::ReceivedAudioPacket;

// An L16 packet of four samples, each the given value.
ReceivedAudioPacket l16(uint16_t sequence, int16_t value) {
  ReceivedAudioPacket p{*mediakit::findCodec("L16", 16000), 7u, sequence, 0u, {}};
  for (int i = 0; i < 4; ++i) {
    p.payload.push_back(static_cast<uint8_t>(static_cast<uint16_t>(value) >> 8));
    p.payload.push_back(static_cast<uint8_t>(value & 0xff));
  }
  return p;
}

std::vector<int16_t> fours(std::initializer_list<int16_t> values) {
  std::vector<int16_t> out;
  for (int16_t v : values) out.insert(out.end(), 4, v);
  return out;
}

TEST(ReceivedAudioTap, DecodesInSequenceOrderAcrossTheWrapWithGapsAsSilence) {
  struct Case {
    const char* name;
    std::vector<ReceivedAudioPacket> arrived;
    std::vector<int16_t> heard;
  };
  ReceivedAudioPacket pcmu{*mediakit::findCodec("PCMU", 8000), 7u, 3, 0u, std::vector<uint8_t>(160, 0xff)};
  const Case cases[] = {
      {"in order over the wrap", {l16(65534, 1), l16(65535, 2), l16(0, 3), l16(1, 4)}, fours({1, 2, 3, 4})},
      {"late and repeated", {l16(65535, 2), l16(1, 4), l16(0, 3), l16(1, 9), l16(2, 5)}, fours({2, 3, 4, 5})},
      {"a lost packet", {l16(10, 1), l16(12, 3)}, fours({1, 0, 3})},
      {"another clock rate left out", {l16(1, 1), pcmu, l16(2, 2)}, fours({1, 2})},
  };
  for (const Case& c : cases) {
    int rate = 0;
    EXPECT_EQ(ReceivedAudioTap::decode(c.arrived, rate, 1000), c.heard) << c.name;
    EXPECT_EQ(rate, 16000) << c.name;
  }
  int rate = 0;
  EXPECT_TRUE(ReceivedAudioTap::decode({}, rate, 1000).empty());
  // Packets before the mark are decoded but not kept, a gap up to it neither.
  EXPECT_EQ(ReceivedAudioTap::decode({l16(1, 1), l16(3, 3), l16(4, 4), l16(6, 6)}, rate, 1000, 2), fours({4, 0, 6}));
  EXPECT_EQ(ReceivedAudioTap::decode({l16(1, 1), l16(900, 2), l16(901, 3)}, rate, 1000, 1), fours({2, 3}));
  // A jump in sequence numbers fills no more than the bound.
  EXPECT_EQ(ReceivedAudioTap::decode({l16(0, 1), l16(30000, 2)}, rate, 100).size(), 100u);
}

}  // namespace
}  // namespace testbed
