/*
 * Checks the receive side of a call from the bytes up: parsing RTP and RTCP, counting loss and
 * jitter, ordering and timing packets in the jitter buffer, and protecting packets with SRTP. Most
 * tests walk a table of named cases, and SCOPED_TRACE puts the case's name into a failure. Parser
 * inputs start from a well-formed packet in which a few bytes are then changed, so that a refusal
 * has one cause. The jitter buffer tests run on a simulated clock in timestamp units (8 per ms at
 * 8 kHz), with no sleeping: put() inserts packets, Player asks for 10 ms frames and writes a
 * trace, and the longer calls come from the shared call simulator.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "mediakit/voice/JitterBuffer.h"
#include "mediakit/voice/ReceiveStatistics.h"
#include "mediakit/voice/RtcpPacket.h"
#include "mediakit/voice/RtpPacket.h"
#include "mediakit/voice/SrtpSession.h"
#include "mediakit/voice/VoiceError.h"
#include "tests/mediakit/JitterCalls.h"
#include "tests/mediakit/VoiceTestSupport.h"

namespace mediakit {
namespace {

using voicetest::rtcpPart;

// The payload is filled with 0xAB, so a test that sets a header flag without adding bytes makes
// the parser read fill bytes as the optional fields.
std::vector<uint8_t> rtpPacket(uint8_t pt, uint16_t seq, uint32_t ts, uint32_t ssrc, std::size_t payload) {
  std::vector<uint8_t> p(kRtpHeaderSize + payload, 0xAB);
  writeRtpHeader(p.data(), false, pt, seq, ts, ssrc);
  return p;
}

// RTCP packets in a compound follow each other with nothing between them, so plain concatenation
// builds one.
std::vector<uint8_t> joined(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

TEST(RtpParseTest, AcceptsWellFormedAndRefusesBrokenHeaders) {
  auto good = rtpPacket(0, 7, 1000, 0x11223344, 160);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool ok;
    std::size_t payload;
  };
  // The low four bits of the first byte count the CSRCs, 4 bytes each. Nothing is inserted, so the
  // payload shrinks from 160 to 152.
  auto withCsrc = good;
  withCsrc[0] |= 0x02;  // two CSRCs eat 8 payload bytes
  // Fifteen CSRCs would need 60 bytes where 4 follow the header.
  auto csrcOverrun = rtpPacket(0, 7, 1000, 1, 4);
  csrcOverrun[0] |= 0x0F;
  auto withExtension = good;
  // The extension starts with two bytes of profile and two of length, the length counted in 32-bit
  // words after those four bytes. Two words make 12 bytes in all and leave 148 of payload.
  withExtension[0] |= 0x10;
  withExtension[12 + 2] = 0;
  withExtension[12 + 3] = 2;  // 4 + 8 bytes of extension
  // Only the high length byte is set; the low one is still the 0xAB fill, so the extension claims
  // 0xFFAB words.
  auto extensionOverrun = good;
  extensionOverrun[0] |= 0x10;
  extensionOverrun[12 + 2] = 0xFF;
  // The last byte of a padded packet counts the padding and includes itself: 10 leaves 150 of 160.
  // For the same reason a count of zero, tried next, cannot be valid.
  auto padded = good;
  padded[0] |= 0x20;
  padded.back() = 10;
  auto zeroPadding = good;
  zeroPadding[0] |= 0x20;
  zeroPadding.back() = 0;
  auto hugePadding = good;
  hugePadding[0] |= 0x20;
  hugePadding.back() = 200;
  // The version is the top two bits, so 0x40 reads as 1 and 0x80 as the valid 2.
  auto version1 = good;
  version1[0] = 0x40;
  // In the last entry every byte is 0x80, which makes a plain version 2 header without flags or
  // CSRCs, so the length is what gets it refused.
  const Case cases[] = {
      {"plain", good, true, 160},
      {"header only", rtpPacket(0, 1, 1, 1, 0), true, 0},
      {"two CSRCs", withCsrc, true, 152},
      {"CSRC list past the end", csrcOverrun, false, 0},
      {"header extension", withExtension, true, 148},
      {"extension past the end", extensionOverrun, false, 0},
      {"padding", padded, true, 150},
      {"zero padding count", zeroPadding, false, 0},
      {"padding longer than the payload", hugePadding, false, 0},
      {"version 1", version1, false, 0},
      {"eleven bytes", std::vector<uint8_t>(good.begin(), good.begin() + 11), false, 0},
      {"empty", {}, false, 0},
      {"larger than a datagram", std::vector<uint8_t>(1600, 0x80), false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RtpView view;
    ASSERT_EQ(parseRtp(c.bytes.data(), c.bytes.size(), view), c.ok);
    if (c.ok) {
      EXPECT_EQ(view.payloadLength, c.payload);
    }
  }
  RtpView view;
  ASSERT_TRUE(parseRtp(good.data(), good.size(), view));
  EXPECT_EQ(view.sequence, 7);
  EXPECT_EQ(view.timestamp, 1000u);
  EXPECT_EQ(view.ssrc, 0x11223344u);
}

TEST(RtcpTest, ReportsSurviveTheRoundTrip) {
  RtcpSenderInfo sender{ntpFromUnixUs(1700000000123456ull), 4000, 250, 40000};
  // The values show up field mix-ups: the cumulative loss has three different bytes for its 24
  // bits on the wire, and the highest sequence, 70000, is one wrap plus 4464, so it does not
  // survive being cut to 16 bits.
  RtcpReportBlock block{0xCAFEBABE, 25, 0x123456, 70000, 33, 0x11112222, 65536};
  struct Case {
    const char* name;
    const RtcpSenderInfo* sender;
    const RtcpReportBlock* block;
    std::string cname;
  };
  // An SDES item holds its length in one byte, so 255 characters is the longest cname that fits.
  const Case cases[] = {
      {"sender report with a block", &sender, &block, "alice@host"},
      {"receiver report without blocks", nullptr, nullptr, "b"},
      {"receiver report, long cname", nullptr, &block, std::string(255, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = buildRtcp(0x01020304, c.sender, c.block, c.cname);
    // RTCP lengths count 32-bit words, so the cname has to be padded out; the three cases have
    // lengths of 10, 1 and 255 characters to exercise that.
    EXPECT_EQ(bytes.size() % 4, 0u);
    RtcpCompound parsed;
    ASSERT_TRUE(parseRtcp(bytes.data(), bytes.size(), parsed));
    EXPECT_EQ(parsed.senderSsrc, 0x01020304u);
    EXPECT_EQ(parsed.cname, c.cname);
    EXPECT_EQ(parsed.sender.has_value(), c.sender != nullptr);
    if (c.sender) {
      EXPECT_EQ(parsed.sender->ntp, sender.ntp);
      EXPECT_EQ(parsed.sender->packets, 250u);
      EXPECT_EQ(parsed.sender->octets, 40000u);
    }
    ASSERT_EQ(parsed.blocks.size(), c.block ? 1u : 0u);
    if (c.block) {
      EXPECT_EQ(parsed.blocks[0].ssrc, block.ssrc);
      EXPECT_EQ(parsed.blocks[0].fractionLost, 25);
      EXPECT_EQ(parsed.blocks[0].cumulativeLost, 0x123456u);
      EXPECT_EQ(parsed.blocks[0].extendedMax, 70000u);
      EXPECT_EQ(parsed.blocks[0].jitter, 33u);
      EXPECT_EQ(parsed.blocks[0].lastSr, 0x11112222u);
      EXPECT_EQ(parsed.blocks[0].delaySinceLastSr, 65536u);
    }
    // Every shorter prefix is refused, but the report alone is a valid compound.
    const std::size_t reportLength = (c.sender ? 28 : 8) + (c.block ? 24 : 0);
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
      if (cut == reportLength) continue;
      ASSERT_FALSE(parseRtcp(bytes.data(), cut, parsed)) << "prefix of " << cut;
    }
  }
}

TEST(RtcpTest, ReadsReducedSizeAndByeFirstPackets) {
  constexpr uint32_t kPeer = 0xA1B2C3D4;
  constexpr uint32_t kUs = 0x01020304;
  // The second word packs the fraction lost into its top byte and the cumulative loss into the
  // other three: 0x10 and 2. The zeros at the end stand for no sender report received yet.
  const std::vector<uint32_t> block = {kUs, 0x10000002, 5000, 77, 0, 0};
  std::vector<uint32_t> rrWords = {kPeer};
  rrWords.insert(rrWords.end(), block.begin(), block.end());
  const auto rr = rtcpPart(201, 1, rrWords);
  std::vector<uint32_t> srWords = {kPeer, 0xE0000000, 0x80000000, 1234, 50, 8000};
  srWords.insert(srWords.end(), block.begin(), block.end());
  const auto sr = rtcpPart(200, 1, srWords);
  // The bytes are item type 1, length 3, the three letters, then zeros that end the item list and
  // fill the last word.
  const auto sdes = rtcpPart(202, 1, {kPeer, 0x0103626F, 0x62000000});  // CNAME "bob"
  const auto bye = rtcpPart(203, 1, {kPeer});
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t senderSsrc;
    bool sender;
    std::size_t blocks;
    const char* cname;
    bool bye;
  };
  // These need not begin with a report, as a full compound would. The sender's SSRC is taken from
  // whichever packet has one and stays 0 for a BYE without sources. The types from 204 up are
  // accepted and contribute nothing but that SSRC.
  const Case cases[] = {
      {"RR, SDES and BYE (a goodbye compound)", joined({rr, sdes, bye}), kPeer, false, 1, "bob", true},
      {"RR alone", rr, kPeer, false, 1, "", false},
      {"SDES alone", sdes, kPeer, false, 0, "bob", false},
      {"BYE alone", bye, kPeer, false, 0, "", true},
      {"BYE without sources", rtcpPart(203, 0, {}), 0, false, 0, "", true},
      {"BYE first, then SDES", joined({bye, sdes}), kPeer, false, 0, "bob", true},
      {"BYE first, then RR", joined({bye, rr}), kPeer, false, 1, "", true},
      {"SDES first, then SR", joined({sdes, sr}), kPeer, true, 1, "bob", false},
      {"generic NACK alone", rtcpPart(205, 1, {kPeer, kUs, 0x00100000}), kPeer, false, 0, "", false},
      {"picture loss indication alone", rtcpPart(206, 1, {kPeer, kUs}), kPeer, false, 0, "", false},
      {"APP alone", rtcpPart(204, 0, {kPeer, 0x74657374}), kPeer, false, 0, "", false},
      {"extended report alone", rtcpPart(207, 0, {kPeer}), kPeer, false, 0, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RtcpCompound parsed;
    ASSERT_TRUE(parseRtcp(c.bytes.data(), c.bytes.size(), parsed));
    EXPECT_EQ(parsed.senderSsrc, c.senderSsrc);
    EXPECT_EQ(parsed.sender.has_value(), c.sender);
    ASSERT_EQ(parsed.blocks.size(), c.blocks);
    if (c.blocks) {
      EXPECT_EQ(parsed.blocks[0].ssrc, kUs);
      EXPECT_EQ(parsed.blocks[0].fractionLost, 0x10);
      EXPECT_EQ(parsed.blocks[0].cumulativeLost, 2u);
      EXPECT_EQ(parsed.blocks[0].extendedMax, 5000u);
      EXPECT_EQ(parsed.blocks[0].jitter, 77u);
    }
    EXPECT_EQ(parsed.cname, c.cname);
    EXPECT_EQ(parsed.bye, c.bye);
  }
}

TEST(RtcpTest, RefusesPacketsThatBreakTheCompoundRules) {
  RtcpReportBlock block{1, 0, 0, 0, 0, 0, 0};
  // The layout that the edits below rely on is a receiver report with one block in bytes 0 to 31,
  // then the SDES packet from byte 32.
  const auto good = buildRtcp(5, nullptr, &block, "x");
  auto rtpFirst = good;
  rtpFirst[1] = 0;  // an RTP header (PCMU) fed to the RTCP road
  auto badVersion = good;
  badVersion[0] = (badVersion[0] & 0x3F) | 0x40;
  auto lengthTooLong = good;
  // The first packet's length goes from 7 words to 8, so the next one would start at byte 36, on
  // the SDES source number instead of a packet header.
  lengthTooLong[3] += 1;
  auto blockCountTooHigh = good;
  // Five blocks would need 8 + 5 * 24 = 128 bytes, and this packet has 32.
  blockCountTooHigh[0] = 0x80 | 5;
  auto paddingNotLast = good;
  // Padding may stand only in the last packet of a compound, and here the SDES packet follows.
  paddingNotLast[0] |= 0x20;
  auto sdesItemOverrun = good;
  // Past the SDES header (4 bytes), the source (4) and the item type (1) lies the item's length
  // byte.
  sdesItemOverrun[32 + 9] = 200;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"first type outside RTCP's range", rtpFirst},
      {"BYE counting more sources than it holds", rtcpPart(203, 2, {7})},
      {"empty", {}},
      {"version 1", badVersion},
      {"length past the end", lengthTooLong},
      {"more blocks than bytes", blockCountTooHigh},
      {"padding in the first of two", paddingNotLast},
      {"SDES item past its packet", sdesItemOverrun},
      {"not a multiple of four", std::vector<uint8_t>(good.begin(), good.end() - 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RtcpCompound parsed;
    EXPECT_FALSE(parseRtcp(c.bytes.data(), c.bytes.size(), parsed));
  }
}

TEST(ReceiveStatisticsTest, CountsLossReorderingWrapAndJumps) {
  using R = ReceiveStatistics::Result;
  struct Step {
    uint16_t seq;
    R result;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    uint32_t extendedMax;
    uint32_t lost;
  };
  // Loss is the span of sequence numbers less the packets received: 10 to 14 spans five, three
  // came, two are lost. A jump is refused and leaves both figures alone, but a second packet that
  // follows on from it moves the whole count there. That is why the restart case ends at 30002
  // with nothing lost instead of some 30000. One step back, as from 12 to 11, is reordering; 501
  // back is a jump.
  const Case cases[] = {
      {"in order", {{10, R::kAccepted}, {11, R::kAccepted}, {12, R::kAccepted}}, 12, 0},
      {"two lost", {{10, R::kAccepted}, {11, R::kAccepted}, {14, R::kAccepted}}, 14, 2},
      {"reordered then filled", {{10, R::kAccepted}, {12, R::kAccepted}, {11, R::kAccepted}}, 12, 0},
      {"wraps around", {{65534, R::kAccepted}, {65535, R::kAccepted}, {0, R::kAccepted}, {1, R::kAccepted}},
       65536 + 1, 0},
      {"single jump refused", {{10, R::kAccepted}, {11, R::kAccepted}, {30000, R::kJump}, {12, R::kAccepted}}, 12, 0},
      {"two in a row after a jump restart counting",
       {{10, R::kAccepted}, {30000, R::kJump}, {30001, R::kResynced}, {30002, R::kAccepted}}, 30002, 0},
      {"far behind is a jump", {{1000, R::kAccepted}, {1001, R::kAccepted}, {500, R::kJump}}, 1001, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReceiveStatistics stats(8000);
    uint64_t now = 1000000;
    uint32_t ts = 0;
    for (const auto& step : c.steps) {
      uint32_t ext = 0;
      EXPECT_EQ(stats.update(step.seq, ts, now, ext), step.result) << "seq " << step.seq;
      // Arrival time and timestamp advance together, 20 ms and 160 units, whatever the sequence
      // number does, so that the sequence is the one thing that varies.
      now += 20000;
      ts += 160;
    }
    EXPECT_EQ(stats.extendedMax(), c.extendedMax);
    EXPECT_EQ(stats.cumulativeLost(), c.lost);
  }
}

TEST(ReceiveStatisticsTest, JitterFollowsArrivalVariationAndFractionCoversOneInterval) {
  ReceiveStatistics steady(8000);
  ReceiveStatistics shaky(8000);
  uint32_t ext = 0;
  for (uint16_t i = 0; i < 200; ++i) {
    const uint64_t at = 1000000 + i * 20000ull;
    steady.update(i, i * 160u, at, ext);
    // Transit time swings by 80 units between neighbours, up and then down. The estimate averages
    // the size of the swing and not its sign, so over 200 packets it settles near 80 instead of
    // cancelling out.
    shaky.update(i, i * 160u, at + (i % 2 ? 10000 : 0), ext);  // every other one 10 ms late
  }
  EXPECT_EQ(steady.jitter(), 0u);
  // 10 ms = 80 timestamp units of alternating transit difference.
  EXPECT_NEAR(static_cast<double>(shaky.jitter()), 80.0, 8.0);

  ReceiveStatistics stats(8000);
  for (uint16_t i = 0; i < 100; ++i) {
    // Numbers 1, 5, ... 97 are left out, 25 of 100. Both 0 and 99 arrive, so the whole span is
    // known to the receiver. The fraction is in 256ths: 25 * 256 / 100 = 64.
    if (i % 4 != 1) stats.update(i, i * 160u, 1000000 + i * 20000ull, ext);  // a quarter lost
  }
  EXPECT_NEAR(stats.takeFractionLost(), 64, 2);
  // Taking the fraction closed the first interval, so its 25 losses must not show up in this one.
  for (uint16_t i = 100; i < 200; ++i) stats.update(i, i * 160u, 3000000 + i * 20000ull, ext);
  EXPECT_EQ(stats.takeFractionLost(), 0) << "the second interval lost nothing";
}

// The static RTP payload type for comfort noise. Player tells such packets from speech by it.
constexpr uint8_t kCnPayloadType = 13;

// A 20 ms packet arriving on time (or `late` timestamp units after).
JitterBuffer::Insert put(JitterBuffer& jb, uint32_t seq, uint32_t ts, uint8_t payloadType = 0, uint32_t late = 0) {
  static const uint8_t payload[160] = {};
  return jb.insert({seq, ts, payloadType, payload, sizeof(payload)}, ts + late);
}

// Plays 10 ms frames of 80 samples; each decoded packet yields 160 samples, so
// a frame that only uses up what the last decode left is traced as "-".
// With `stretches` it stretches and shortens packets by all the buffer lets it.
struct Player {
  JitterBuffer& jb;
  // Samples produced but not yet played. It lasts from one play() call to the next, so a test can
  // insert packets between calls without losing its place within a packet.
  std::size_t carry = 0;
  bool stretches = false;
  // A frame's marks end with a space. Digits are a decoded packet's sequence number, with N added
  // for comfort noise; s is silence, c concealment, u fill-in after running dry, n generated noise
  // and k a skipped packet. A frame may carry several marks: "2Nn" is noise packet 2, which yields
  // no samples, and then the noise that fills the frame.
  std::string play(int frames) {
    std::string trace;
    for (int f = 0; f < frames; ++f) {
      if (carry >= 80) {
        trace += "-";
      }
      while (carry < 80) {
        auto step = jb.next(80 - carry);
        switch (step.kind) {
          case JitterBuffer::Kind::kSilence: trace += "s"; carry += step.samples; break;
          case JitterBuffer::Kind::kConceal: trace += "c"; carry += step.samples; break;
          case JitterBuffer::Kind::kUnderrun: trace += "u"; carry += step.samples; break;
          case JitterBuffer::Kind::kComfortNoise: trace += "n"; carry += step.samples; break;
          case JitterBuffer::Kind::kSkip: trace += "k" + std::to_string(step.packet.extSeq); break;
          case JitterBuffer::Kind::kDecode:
            trace += std::to_string(step.packet.extSeq);
            if (step.packet.payloadType == kCnPayloadType) {
              trace += "N";
              // A noise packet takes up no playout time, so zero samples are reported and the loop
              // asks again for the same frame.
              jb.played(step.packet.timestamp, 0);
              continue;
            }
            if (stretches) {
              jb.played(step.packet.timestamp, 160, step.stretch, step.shorten);
              // The skipped head of the packet was already covered by fill-in, so it adds nothing
              // here: a skip of 80 leaves 80 of 160. played() still gets the full 160, as the
              // buffer itself named the skip.
              carry += 160 - step.skip + step.stretch - step.shorten;
            } else {
              jb.played(step.packet.timestamp, 160);
              carry += 160 - step.skip;
            }
            break;
        }
      }
      carry -= 80;
      trace += " ";
    }
    return trace;
  }
};

TEST(JitterBufferTest, PlaysInOrderConcealsLossAndFillsSenderSilence) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint32_t, uint32_t>> packets;  // seq, timestamp
    int frames;
    std::string expected;
  };
  // What fills a gap in time depends on the sequence numbers. With 3 missing, the 160 samples from
  // 320 to 480 are a loss and give two "c" frames. With 2 and 3 adjacent, the 480 samples from 320
  // to 800 are a pause and give six "n" frames. A gap of more than 8000 units is not filled at
  // all.
  const Case cases[] = {
      {"silence until a packet comes", {}, 2, "s s "},
      {"starts on one packet", {{1, 0}}, 4, "1 - u u "},
      {"in order", {{1, 0}, {2, 160}, {3, 320}}, 6, "1 - 2 - 3 - "},
      {"reordered inside the delay", {{1, 0}, {3, 320}, {2, 160}}, 6, "1 - 2 - 3 - "},
      {"lost packet concealed", {{1, 0}, {2, 160}, {4, 480}}, 8, "1 - 2 - c c 4 - "},
      {"sender paused (DTX): comfort noise", {{1, 0}, {2, 160}, {3, 800}}, 12, "1 - 2 - n n n n n n 3 - "},
      {"runs dry: fill-in, not concealment", {{1, 0}, {2, 160}}, 6, "1 - 2 - u u "},
      {"timeline jump of more than a second", {{1, 0}, {2, 160}, {3, 160000}}, 6, "1 - 2 - 3 - "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JitterBuffer jb(8000);
    for (auto [seq, ts] : c.packets) put(jb, seq, ts);
    Player player{jb};
    EXPECT_EQ(player.play(c.frames), c.expected);
  }
}

TEST(JitterBufferTest, SilenceAnnouncedByComfortNoisePlaysComfortNoise) {
  // Packet 2 is a comfort-noise packet: the sender went silent and sends nothing
  // more until it speaks again (or repeats the noise level). No packet is lost.
  JitterBuffer jb(8000);
  put(jb, 1, 0);
  put(jb, 2, 160, kCnPayloadType);
  Player player{jb};
  EXPECT_EQ(player.play(8), "1 - 2Nn n n n n n ");
  // The eight frames brought the timeline to 640, so two more frames of noise reach this packet at
  // 800. After the next four frames it stands at 960, which puts packet 4, at 900, 60 samples
  // behind.
  put(jb, 3, 800, kCnPayloadType, 20);
  EXPECT_EQ(player.play(4), "n n 3Nn n ");
  put(jb, 4, 900);  // speech again, a little behind the timeline: plays whole
  put(jb, 5, 1060);
  EXPECT_EQ(player.play(4), "4 - 5 - ");
  EXPECT_EQ(player.play(2), "u u ") << "after speech an empty buffer is no comfort noise";
}

TEST(JitterBufferTest, HeldUpPacketsPlayLateAndPartlyPlayedGapsAreSkipped) {
  {
    SCOPED_TRACE("the next packet, held up: plays whole after the fill-in");
    JitterBuffer jb(8000);
    put(jb, 1, 0);
    put(jb, 2, 160);
    Player player{jb};
    EXPECT_EQ(player.play(6), "1 - 2 - u u ");
    put(jb, 3, 320);
    put(jb, 4, 480);
    EXPECT_EQ(player.play(4), "3 - 4 - ");
    // No number is missing between 2 and 3, so the two filled frames replaced nothing that was
    // lost. The timeline goes back from 480 to 320 and the packet plays from its first sample.
    EXPECT_EQ(jb.rewinds(), 1u);
  }
  {
    SCOPED_TRACE("a packet behind a lost one, half filled in: the rest of it plays");
    JitterBuffer jb(8000);
    put(jb, 1, 0);
    put(jb, 2, 160);
    Player player{jb};
    EXPECT_EQ(player.play(6), "1 - 2 - u u ");
    EXPECT_EQ(player.play(1), "u ");
    put(jb, 4, 480);  // 3 never came; 4 is 20 ms behind the timeline
    auto step = jb.next(80);
    ASSERT_EQ(step.kind, JitterBuffer::Kind::kDecode);
    EXPECT_EQ(step.packet.extSeq, 4u);
    // Packet 2 ends at 320 and three filled frames carry the timeline to 560, which is 80 samples
    // into packet 4. With 3 missing there is no going back, so just the remaining 80 samples play.
    EXPECT_EQ(step.skip, 80u);
  }
}

TEST(JitterBufferTest, LateAndDuplicatePacketsAreDropped) {
  JitterBuffer jb(8000);
  EXPECT_EQ(put(jb, 1, 0), JitterBuffer::Insert::kStored);
  EXPECT_EQ(put(jb, 1, 0), JitterBuffer::Insert::kDuplicate);
  put(jb, 2, 160);
  put(jb, 3, 320);
  Player player{jb};
  player.play(4);
  // Four frames played packets 1 and 2 in full, so 2 has had its turn although 3 is still stored.
  // The duplicate above was refused while its twin was waiting, and the late count does not
  // include it.
  EXPECT_EQ(put(jb, 2, 160), JitterBuffer::Insert::kLate);
  EXPECT_EQ(jb.latePackets(), 1u);
}

TEST(JitterBufferTest, StaysBoundedAndDrainsABacklog) {
  JitterBuffer flood(8000);
  for (uint32_t i = 0; i < 1000; ++i) put(flood, i, i * 160);
  EXPECT_EQ(flood.size(), JitterBuffer::kMaxPackets);

  // A burst of 40 packets, then one every 20 ms: the delay comes back down.
  JitterBuffer jb(8000);
  uint32_t seq = 0;
  for (; seq < 40; ++seq) put(jb, seq, seq * 160);
  Player player{jb};
  // Each round adds one packet and plays two frames, exactly one packet's worth. This player does
  // not shorten, so the backlog of 40 would last for ever if the buffer did not drop packets.
  for (int i = 0; i < 100; ++i, ++seq) {
    put(jb, seq, seq * 160);
    player.play(2);
  }
  EXPECT_LE(jb.size(), 2 + JitterBuffer::kCatchUpMargin + 1);
  EXPECT_GT(jb.droppedPackets(), 0u);
}

TEST(JitterBufferTest, StartsOnOnePacketAndBuildsTheDelayByStretching) {
  // Packets on time, one every two 10 ms frames, from the first frame on.
  JitterBuffer jb(8000);
  Player player{jb, 0, true};
  std::string trace;
  uint32_t seq = 1;
  std::size_t builtAtHalfSecond = 0;
  for (int frame = 0; frame < 300; ++frame) {
    if (frame % 2 == 0) {
      put(jb, seq, (seq - 1) * 160);
      ++seq;
    }
    trace += player.play(1);
    if (frame == 50) builtAtHalfSecond = jb.builtDelay();
  }
  EXPECT_EQ(trace.substr(0, 2), "1 ") << "the first frame plays the first packet";
  EXPECT_EQ(trace.find_first_of("uc"), std::string::npos) << trace;
  // For the first second a packet above the least target (two packets), then
  // that margin is taken out again.
  EXPECT_EQ(builtAtHalfSecond, 3u * 160);
  EXPECT_EQ(jb.stretchedSamples(), 2u * 160);
  EXPECT_EQ(jb.shortenedSamples(), 160u);
  EXPECT_EQ(jb.builtDelay(), jb.targetDelay());
  EXPECT_EQ(jb.latePackets(), 0u);
}

TEST(JitterBufferTest, AJitteryStartGrowsTheDelayInsteadOfRunningDryAgainAndAgain) {
  // The first half second every other packet comes `lateMs` late (behind the
  // next one), then all come on time; at every phase of the playout requests.
  using namespace jittercalls;
  struct Case {
    uint32_t lateMs;
    double maxUnderruns;  // stretches of made-up playout in the call
    double maxMadeUpMs;
    double maxLate;  // packets concealed that came after all
  };
  // At 90 ms a buffer that grows only by running dry (a held-up packet plays
  // late, whole) runs dry for every late packet: 12 times, 240 ms, 12 late.
  const Case cases[] = {{30, 0, 0, 0}, {45, 1, 10, 0}, {60, 1, 20, 0}, {90, 3, 50, 2}};
  for (const auto& c : cases) {
    std::vector<Arrival> packets;
    // The stream lasts 5 s. Among the first 25 packets the odd indices 1 to 23 are late, which
    // makes twelve.
    for (uint32_t i = 0; i < 250; ++i) {
      const uint32_t sent = (i + 1) * kPacket;
      packets.push_back({sent + (i < 25 && i % 2 == 1 ? c.lateMs * 8 : 0), i});
    }
    // Stable, so packets arriving at the same moment keep their sending order: at 60 ms, packet 1
    // arrives at 320 + 480 = 800, together with packet 4, and goes in first.
    std::stable_sort(packets.begin(), packets.end(), [](const Arrival& a, const Arrival& b) { return a.at < b.at; });
    for (uint32_t phase = 0; phase < kRequest; phase += 10) {
      SCOPED_TRACE(std::to_string(c.lateMs) + " ms late, phase " + std::to_string(phase));
      const auto f = runArrivals(packets, phase);
      EXPECT_LE(f.underruns, c.maxUnderruns);
      EXPECT_LE(f.underrunMs, c.maxMadeUpMs);
      EXPECT_EQ(f.laterUnderrunMs, 0) << "the delay grew in time for the jitter";
      EXPECT_LE(f.late, c.maxLate);
      // The first packet is complete at 20 ms, and the next request comes less than 10 ms after
      // that.
      EXPECT_LE(f.firstAudioMs, 30);
    }
  }
}

// Playing starts on one packet while the packets come paced, and the delay is
// built by stretching what plays (the first second aiming a packet above the
// least target); jitter seen before the start waits for the whole target. So a
// clean stream starts a packet sooner without paying it back as made-up playout once the
// network holds packets up. Over the simulated calls of the jitter bench (fixed
// seeds): nothing made up without jitter or under typical jitter, little under
// heavy jitter or a jittery start, and no more of a 100 ms hold-up than the
// 60 ms the start's headroom leaves.
TEST(JitterBufferTest, SimulatedCallsMakeUpNoMoreThanTheirJitterForces) {
  using namespace jittercalls;
  struct Case {
    const char* name;
    Network network;
    double maxMadeUpMs;       // in any one call
    double maxMeanMadeUpMs;   // over the calls
    double maxUnderruns;      // in any one call
    double maxFirstAudioMs;   // in any one call
    double maxLate;           // packets that came after their turn, in any one call
  };
  // Hold-ups fall at fixed times and only the playout phase is random, so the mean may be as high
  // as the worst call. Ten of them fit into a 20 s call, yet one underrun is allowed: the delay
  // gained from the first has to carry the rest.
  const Case cases[] = {
      {"no jitter", Network::kNone, 0, 0, 0, 30, 0},
      {"typical jitter, 0-20 ms", Network::kTypical, 0, 0, 0, 100, 0},
      {"heavy jitter, 0-50 ms", Network::kHeavy, 20, 1, 1, 150, 1},
      {"100 ms hold-ups every 2 s", Network::kHoldUps, 60, 60, 1, 30, 0},
      {"a jittery first second, 0-50 ms", Network::kJitteryStart, 20, 1, 1, 150, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Seeded anew for each case, so a case gives the same calls whichever others run before it.
    std::mt19937 random(7);
    constexpr int kCalls = 40;
    // Each figure keeps its own maximum, so the worst values may come from different calls.
    CallFigures worst;
    double madeUp = 0;
    for (int call = 0; call < kCalls; ++call) {
      const auto f = runCall(c.network, random);
      worst.underrunMs = std::max(worst.underrunMs, f.underrunMs);
      worst.underruns = std::max(worst.underruns, f.underruns);
      worst.firstAudioMs = std::max(worst.firstAudioMs, f.firstAudioMs);
      worst.late = std::max(worst.late, f.late);
      madeUp += f.underrunMs;
    }
    EXPECT_LE(worst.underrunMs, c.maxMadeUpMs);
    EXPECT_LE(madeUp / kCalls, c.maxMeanMadeUpMs);
    EXPECT_LE(worst.underruns, c.maxUnderruns);
    EXPECT_LE(worst.firstAudioMs, c.maxFirstAudioMs);
    EXPECT_LE(worst.late, c.maxLate);
  }
}

TEST(SrtpSessionTest, ProtectsAndUnprotectsInEachMode) {
  const std::string key = "abcdefghijklmnopqrstuvwxyz0123456789";
  struct Case {
    const char* name;
    SrtpParams params;
    std::size_t rtpTrailer;
  };
  // The key text has 36 characters while the stated key length is 30; a longer text is accepted.
  // The number before the level is the tag length, which is what each packet grows by.
  const Case cases[] = {
      {"AES-CM, no authentication", {SrtpCipher::kAesCm128, 30, SrtpAuth::kNone, 0, 0, SrtpLevel::kConfidentiality, key}, 0},
      {"AES-CM + HMAC-SHA1-80", {SrtpCipher::kAesCm128, 30, SrtpAuth::kHmacSha1, 20, 10, SrtpLevel::kBoth, key}, 10},
      {"AES-CM + HMAC-SHA1-32", {SrtpCipher::kAesCm128, 30, SrtpAuth::kHmacSha1, 20, 4, SrtpLevel::kBoth, key}, 4},
      {"HMAC-SHA1 only", {SrtpCipher::kNone, 30, SrtpAuth::kHmacSha1, 20, 10, SrtpLevel::kAuthentication, key}, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SrtpSession send, receive;
    // start() returns an error code, so false means success.
    ASSERT_FALSE(send.start(SrtpSession::Direction::kSend, c.params));
    ASSERT_FALSE(receive.start(SrtpSession::Direction::kReceive, c.params));
    for (uint16_t seq = 100; seq < 110; ++seq) {
      auto plain = rtpPacket(0, seq, seq * 160u, 0x55, 160);
      // Packets are protected in place and the tag is written behind them, so the buffer needs
      // spare room that is not part of the length passed in.
      std::vector<uint8_t> buffer(plain.size() + SrtpSession::kMaxTrailer);
      std::copy(plain.begin(), plain.end(), buffer.begin());
      std::size_t length = plain.size();
      ASSERT_TRUE(send.protectRtp(buffer.data(), length));
      EXPECT_EQ(length, plain.size() + c.rtpTrailer);
      if (c.params.level != SrtpLevel::kAuthentication) {
        // Bytes 12 to 171 are the payload. The RTP header stays readable under SRTP, so it is left
        // out of the comparison.
        EXPECT_NE(std::vector<uint8_t>(buffer.begin() + 12, buffer.begin() + 172),
                  std::vector<uint8_t>(plain.begin() + 12, plain.end()));
      }
      ASSERT_TRUE(receive.unprotectRtp(buffer.data(), length));
      ASSERT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + static_cast<long>(length)), plain);
    }
    auto report = buildRtcp(0x55, nullptr, nullptr, "cname");
    std::vector<uint8_t> buffer(report.size() + SrtpSession::kMaxTrailer);
    std::copy(report.begin(), report.end(), buffer.begin());
    // SRTCP adds an index of its own to the trailer, so the growth is not compared with the RTP
    // figure; what counts is that the length returns to the original.
    std::size_t length = report.size();
    ASSERT_TRUE(send.protectRtcp(buffer.data(), length));
    ASSERT_TRUE(receive.unprotectRtcp(buffer.data(), length));
    EXPECT_EQ(length, report.size());
  }
}

TEST(SrtpSessionTest, AuthenticationCatchesWrongKeysTamperingAndReplays) {
  SrtpParams params{SrtpCipher::kAesCm128, 30, SrtpAuth::kHmacSha1, 20, 10, SrtpLevel::kBoth,
                    "abcdefghijklmnop01234567890123"};
  SrtpParams other = params;
  other.key[0] = 'X';
  SrtpSession send, right, wrong;
  ASSERT_FALSE(send.start(SrtpSession::Direction::kSend, params));
  ASSERT_FALSE(right.start(SrtpSession::Direction::kReceive, params));
  ASSERT_FALSE(wrong.start(SrtpSession::Direction::kReceive, other));
  auto plain = rtpPacket(0, 1, 160, 9, 160);
  std::vector<uint8_t> packet(plain.size() + SrtpSession::kMaxTrailer);
  std::copy(plain.begin(), plain.end(), packet.begin());
  std::size_t length = plain.size();
  ASSERT_TRUE(send.protectRtp(packet.data(), length));
  auto tampered = packet;
  // A byte inside the encrypted payload, beyond the 12 header bytes.
  tampered[20] ^= 1;
  std::size_t l = length;
  // Unprotecting works on the buffer and the length it is given, so each attempt gets a fresh copy
  // and a fresh length.
  EXPECT_FALSE(wrong.unprotectRtp(std::vector<uint8_t>(packet).data(), l));
  l = length;
  EXPECT_FALSE(right.unprotectRtp(tampered.data(), l));
  auto copy = packet;
  l = length;
  // The genuine packet has the same sequence number as the tampered one refused just before. It
  // must still pass, so a packet that fails authentication may not be recorded as seen. The second
  // copy then fails because this one was.
  EXPECT_TRUE(right.unprotectRtp(copy.data(), l));
  copy = packet;
  l = length;
  EXPECT_FALSE(right.unprotectRtp(copy.data(), l)) << "replay";
}

TEST(SrtpSessionTest, RefusesParametersItCannotHonour) {
  const std::string key(30, 'k');
  struct Case {
    const char* name;
    SrtpParams params;
    VoiceError error;
  };
  // An algorithm outside the known set gives "mode not supported"; known algorithms with lengths
  // or a level that do not fit together give "invalid argument". Each entry spoils one thing: the
  // 16 comes with a key text of 30 characters, and the tag length 7 stands where 4 and 10 are
  // accepted.
  const Case cases[] = {
      {"unknown cipher", {static_cast<SrtpCipher>(2), 30, SrtpAuth::kNone, 0, 0, SrtpLevel::kConfidentiality, key},
       VoiceError::kSrtpModeNotSupported},
      {"unknown authentication", {SrtpCipher::kAesCm128, 30, static_cast<SrtpAuth>(1), 20, 10, SrtpLevel::kBoth, key},
       VoiceError::kSrtpModeNotSupported},
      {"key shorter than its length", {SrtpCipher::kAesCm128, 30, SrtpAuth::kNone, 0, 0, SrtpLevel::kConfidentiality,
                                       std::string(29, 'k')}, VoiceError::kInvalidArgument},
      {"key length not 30", {SrtpCipher::kAesCm128, 16, SrtpAuth::kNone, 0, 0, SrtpLevel::kConfidentiality, key},
       VoiceError::kInvalidArgument},
      {"odd tag length", {SrtpCipher::kAesCm128, 30, SrtpAuth::kHmacSha1, 20, 7, SrtpLevel::kBoth, key},
       VoiceError::kInvalidArgument},
      {"authentication asked without an algorithm",
       {SrtpCipher::kAesCm128, 30, SrtpAuth::kNone, 0, 0, SrtpLevel::kBoth, key}, VoiceError::kInvalidArgument},
      {"level none", {SrtpCipher::kAesCm128, 30, SrtpAuth::kNone, 0, 0, SrtpLevel::kNone, key},
       VoiceError::kInvalidArgument},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SrtpSession session;
    EXPECT_EQ(session.start(SrtpSession::Direction::kSend, c.params), make_error_code(c.error));
    // A refused start must not leave a half-configured session that counts as active.
    EXPECT_FALSE(session.active());
  }
}

}  // namespace
}  // namespace mediakit
