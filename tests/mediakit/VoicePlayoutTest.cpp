// What a receiving channel plays for the senders found in the wild: silence
// periods announced by comfort noise, and packets of mixed sizes in bursts.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "mediakit/voice/AudioCodec.h"
#include "mediakit/voice/ComfortNoise.h"
#include "mediakit/voice/RtpPacket.h"
#include "mediakit/voice/SampleOps.h"
#include "mediakit/voice/VoiceEngine.h"
#include "tests/mediakit/PlayoutAnalysis.h"
#include "tests/mediakit/VoiceChecks.h"
#include "tests/mediakit/VoiceTestSupport.h"

namespace mediakit {
namespace {

using voicetest::FakeClock;
using voicetest::makeTone;

constexpr std::size_t kFrame = kDeviceFrameSamples;

// One receiving engine on a fake clock: packets go in at their arrival time,
// the speaker asks every 10 ms.
class Receiver {
 public:
  Receiver() : engine({&clock, false, 5000}) {
    EXPECT_FALSE(engine.init(nullptr));
    EXPECT_FALSE(engine.createChannel(ch));
    EXPECT_FALSE(engine.startPlayout(ch));
  }
  void receive(const std::vector<uint8_t>& packet) {
    EXPECT_FALSE(engine.receivedRtp(ch, packet.data(), packet.size()));
  }
  // Moves the clock on by 1 ms; plays a frame on every 10th.
  void tick() {
    clock.advanceMs(1);
    if (++mMs % 10 != 0) return;
    int16_t out[kFrame];
    engine.needPlayoutData(out, kFrame);
    heard.insert(heard.end(), out, out + kFrame);
  }
  ChannelStatistics stats() { return voicetest::channelStats(engine, ch); }

  FakeClock clock;
  VoiceEngine engine;
  int ch = -1;
  std::vector<int16_t> heard;

 private:
  uint64_t mMs = 0;
};

// A sender that cuts a continuous tone into packets of the sizes in `pattern`
// (cycled) and puts them on the wire in bursts every `burstMs`, each burst
// holding what was captured since the last one, as a sender that packetises
// whole capture blocks does.
class ScriptedSender {
 public:
  ScriptedSender(const CodecInst& codec, std::vector<std::size_t> pattern)
      : mCodec(codec), mPattern(std::move(pattern)), mEncoder(createEncoder(codec)) {}

  std::vector<std::vector<uint8_t>> capturedUpTo(uint64_t ms) {
    std::vector<std::vector<uint8_t>> out;
    const uint64_t captured = ms * static_cast<uint64_t>(mCodec.clockRate) / 1000;
    while (mSamples + mPattern[mNext] <= captured) {
      const std::size_t n = mPattern[mNext];
      const auto pcm = makeTone(mCodec.clockRate, kToneHz, 0.3, n, mSamples);
      std::vector<uint8_t> packet(kRtpHeaderSize + kMaxPacketSize);
      writeRtpHeader(packet.data(), mSequence == 0, static_cast<uint8_t>(mCodec.payloadType), mSequence,
                     static_cast<uint32_t>(mSamples), 0x51D0);
      const int length = mEncoder->encode(pcm.data(), n, packet.data() + kRtpHeaderSize, kMaxPacketSize);
      EXPECT_GT(length, 0);
      packet.resize(kRtpHeaderSize + static_cast<std::size_t>(length));
      out.push_back(std::move(packet));
      ++mSequence;
      mSamples += n;
      mNext = (mNext + 1) % mPattern.size();
    }
    return out;
  }
  static constexpr double kToneHz = 400;

 private:
  CodecInst mCodec;
  std::vector<std::size_t> mPattern;
  std::unique_ptr<AudioEncoder> mEncoder;
  uint16_t mSequence = 0;
  uint64_t mSamples = 0;
  std::size_t mNext = 0;
};

// Low background noise: silence to the detector, a level for comfort noise.
std::vector<int16_t> backgroundNoise(std::mt19937& random, std::size_t count) {
  std::uniform_int_distribution<int> noise(-40, 40);  // about -62 dBov
  std::vector<int16_t> out(count);
  for (auto& s : out) s = static_cast<int16_t>(noise(random));
  return out;
}

TEST(VoicePlayoutTest, SilenceAnnouncedByComfortNoisePlaysComfortNoiseNotConcealment) {
  Receiver rx;
  VoiceEngine sender({&rx.clock, false, 5000});
  ASSERT_FALSE(sender.init(nullptr));
  int tx = -1;
  ASSERT_FALSE(sender.createChannel(tx));
  voicetest::DirectTransport wire(rx.engine, rx.ch);
  ASSERT_FALSE(sender.setTransport(tx, &wire));
  ASSERT_FALSE(sender.setVad(tx, true));
  ASSERT_FALSE(sender.setCnPayloadType(tx, 13, 8000));
  ASSERT_FALSE(sender.startSend(tx));
  std::mt19937 random(5);
  std::size_t phase = 0;
  // Talk, pause, talk, pause: 10 ms at a time, no packet lost.
  const std::pair<bool, int> script[] = {{true, 50}, {false, 150}, {true, 50}, {false, 150}};
  std::vector<std::pair<std::size_t, std::size_t>> pauses;  // heard samples
  for (auto [talk, frames] : script) {
    const std::size_t from = rx.heard.size();
    for (int i = 0; i < frames; ++i) {
      const auto mic = talk ? makeTone(kDeviceSampleRate, 440, 0.3, kFrame, phase) : backgroundNoise(random, kFrame);
      phase += kFrame;
      sender.recordedData(mic.data(), mic.size());
      for (int ms = 0; ms < 10; ++ms) rx.tick();
    }
    if (!talk) pauses.emplace_back(from, rx.heard.size());
  }
  // Each pause, once the talk spurt before it has played out: comfort noise at the
  // background's level, never concealment (which plays silence for PCMU).
  int noiseFrames = 0, otherFrames = 0;
  for (auto [from, to] : pauses) {
    for (std::size_t f = from + 50 * kFrame; f + kFrame <= to; f += kFrame) {
      const int level = noiseLevelDbov(rx.heard.data() + f, kFrame);
      (level >= 52 && level <= 72 ? noiseFrames : otherFrames) += 1;
    }
  }
  EXPECT_EQ(rx.stats().concealedFrames, 0u) << noiseFrames << " comfort-noise frames, " << otherFrames << " others";
  EXPECT_EQ(otherFrames, 0) << noiseFrames << " comfort-noise frames";
  EXPECT_GT(noiseFrames, 150);
}

TEST(VoicePlayoutTest, MixedPacketSizesInBurstsPlayWithoutGaps) {
  struct Case {
    const char* name;
    const char* codec;
    int rate;
    std::vector<std::size_t> pattern;
    uint64_t burstMs;
    uint64_t lateMs;  // each burst leaves up to this much later than due
  };
  const Case cases[] = {
      // A capture block of 1024 samples sent as 320, 320, 320 and 64.
      {"L16 320, 320, 320 and 64, 64 ms bursts", "L16", 16000, {320, 320, 320, 64}, 64, 0},
      {"L16 320, 320, 320 and 64, 64 ms bursts, late", "L16", 16000, {320, 320, 320, 64}, 64, 12},
      {"L16 730 and 294, 64 ms bursts, late", "L16", 16000, {730, 294}, 64, 12},
      {"PCMU 512, 64 ms apart, late", "PCMU", 8000, {512}, 64, 12},
      {"PCMU 160, 160, 160 and 32, 64 ms bursts, late", "PCMU", 8000, {160, 160, 160, 32}, 64, 12},
      {"L16 uniform, 60 ms bursts, late", "L16", 16000, {320}, 60, 12},
      {"PCMU uniform, 20 ms apart, late", "PCMU", 8000, {160}, 20, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Receiver rx;
    ScriptedSender tx(*findCodec(c.codec, c.rate), c.pattern);
    std::mt19937 random(3);
    const uint64_t sendMs = 5000;
    uint64_t nextBurst = c.burstMs;
    uint64_t leaves = nextBurst;
    for (uint64_t ms = 1; ms <= sendMs; ++ms) {
      if (ms == leaves) {
        for (const auto& packet : tx.capturedUpTo(nextBurst)) rx.receive(packet);
        nextBurst += c.burstMs;
        leaves = nextBurst + (c.lateMs ? random() % (c.lateMs + 1) : 0);
      }
      rx.tick();
    }
    const auto gaps = playoutanalysis::findGaps(rx.heard, kDeviceSampleRate, ScriptedSender::kToneHz);
    ASSERT_GT(gaps.tonePlayedMs, 4000u) << "the tone plays";
    EXPECT_EQ(gaps.gapMs, 0u) << gaps.describe();
    EXPECT_EQ(gaps.breaks, 0u) << gaps.describe();
    EXPECT_EQ(rx.stats().concealedFrames, 0u);
  }
}

// A speaker that starts asking only after 1.5 s of a GSM tone has come in (a sound
// server slow to start its stream): the packets that overflow the buffer, and
// those dropped to catch up, still go through the decoder in sequence. GSM carries
// a steady tone in its long-term predictor: a decoder that never decoded the
// tone's start plays it near silent for as long as it lasts.
TEST(VoicePlayoutTest, GsmToneIsHeardWhenTheSpeakerStartsLate) {
  Receiver rx;
  ScriptedSender sender(*findCodec("GSM", 8000), {160});
  uint64_t ms = 0;
  for (; ms < 1500; ++ms) {
    rx.clock.advanceMs(1);
    for (const auto& p : sender.capturedUpTo(ms)) rx.receive(p);
  }
  for (; ms < 4500; ++ms) {
    for (const auto& p : sender.capturedUpTo(ms)) rx.receive(p);
    rx.tick();
  }
  const std::size_t second = kDeviceSampleRate;
  ASSERT_GE(rx.heard.size(), second);
  const int16_t* last = rx.heard.data() + rx.heard.size() - second;
  // The tone goes in at 0.3 of full scale: an rms of about 6950.
  EXPECT_GT(voicetest::rms(last, second), 3500.0) << "the tone plays at about its level";
  EXPECT_NEAR(voicetest::dominantFrequency(last, second, kDeviceSampleRate), ScriptedSender::kToneHz, 5.0);
}

// The statistics count the packets waiting in the jitter buffer until each has played.
TEST(VoicePlayoutTest, BufferedPacketsAreCountedUntilPlayed) {
  Receiver rx;
  ScriptedSender sender(*findCodec("PCMU", 8000), {160});
  rx.clock.advanceMs(100);
  const auto packets = sender.capturedUpTo(100);
  ASSERT_EQ(packets.size(), 5u);
  for (const auto& p : packets) rx.receive(p);
  EXPECT_EQ(rx.stats().packetsBuffered, 5u);
  for (int ms = 0; ms < 1000; ++ms) rx.tick();
  const ChannelStatistics played = rx.stats();
  EXPECT_EQ(played.packetsBuffered, 0u);
  EXPECT_EQ(played.packetsReceived, 5u);
  EXPECT_GT(played.concealedFrames, 0u) << "the buffer ran dry";
}

// The mix and the meters at the 16-bit edges: two full-scale channels clip
// rather than wrap, and -32768 (whose negation does not fit 16 bits) is the
// loudest sample, not the quietest.
TEST(VoicePlayoutTest, MixingSaturatesAndMetersAtTheSixteenBitEdges) {
  const std::vector<int16_t> loud = {32767, -32768, 1000, -1000, 0};
  std::vector<int32_t> mix(loud.size(), 0);
  sampleops::accumulate(mix.data(), loud.data(), loud.size());
  sampleops::accumulate(mix.data(), loud.data(), loud.size());
  std::vector<int16_t> out(loud.size());
  sampleops::saturate(mix.data(), out.data(), mix.size());
  EXPECT_EQ(out, (std::vector<int16_t>{32767, -32768, 2000, -2000, 0}));
  EXPECT_EQ(sampleops::peakMagnitude(loud.data(), loud.size()), 32768);
  EXPECT_EQ(sampleops::peakMagnitude(loud.data() + 2, 3), 1000);

  std::vector<int16_t> scaled = loud;
  sampleops::scale(scaled.data(), scaled.data(), scaled.size(), 2.0f);
  EXPECT_EQ(scaled, (std::vector<int16_t>{32767, -32768, 2000, -2000, 0}));
  sampleops::scale(scaled.data(), scaled.data(), scaled.size(), 0.5f);
  EXPECT_EQ(scaled, (std::vector<int16_t>{16383, -16384, 1000, -1000, 0}));
}

TEST(VoicePlayoutTest, StretchingAndShorteningKeepATonesPitchAndThePiecesEnd) {
  // A 20 ms packet of a 1 kHz tone at 8 kHz (a period of 8 samples).
  const auto tone = voicetest::makeTone(8000, 1000, 0.25, 160);
  // The largest step between neighbours in the tone itself: a splice that
  // breaks the wave shows as a larger one.
  auto largestStep = [](const int16_t* s, std::size_t n) {
    int most = 0;
    for (std::size_t i = 1; i < n; ++i) most = std::max(most, std::abs(s[i] - s[i - 1]));
    return most;
  };
  const int toneStep = largestStep(tone.data(), tone.size());
  struct Case {
    const char* name;
    bool longer;
    std::size_t most;
    std::size_t least, largest;  // samples added or taken out
  };
  const Case cases[] = {
      {"stretch by up to 80", true, 80, 40, 80},
      {"stretch capped at three quarters", true, 400, 60, 120},
      {"shorten by up to 40", false, 40, 20, 40},
      {"shorten capped at half", false, 400, 40, 80},
      {"too little to stretch", true, 3, 0, 0},
      // Lags 3 to 6 hold no whole period of 8: any join there would click.
      {"no whole period within reach: not stretched", true, 6, 0, 0},
      {"no whole period within reach: not shortened", false, 6, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int16_t> out(tone.size() + c.most);
    const std::size_t changed = c.longer ? sampleops::stretch(tone.data(), tone.size(), c.most, out.data())
                                         : sampleops::shorten(tone.data(), tone.size(), c.most, out.data());
    EXPECT_GE(changed, c.least);
    EXPECT_LE(changed, c.largest);
    const std::size_t length = c.longer ? tone.size() + changed : tone.size() - changed;
    if (changed > 0) EXPECT_EQ(changed % 8, 0u) << "whole periods of the tone";
    // The piece ends on its own last samples: the next packet follows on.
    const std::size_t tail = std::min<std::size_t>(length, 20);
    EXPECT_TRUE(std::equal(tone.end() - static_cast<std::ptrdiff_t>(tail), tone.end(),
                           out.begin() + static_cast<std::ptrdiff_t>(length - tail)));
    EXPECT_EQ(out[0], tone[0]);
    EXPECT_LE(largestStep(out.data(), length), toneStep + 2) << "no break in the wave";
    EXPECT_NEAR(voicetest::dominantFrequency(out.data(), length, 8000), 1000.0, 30.0);
  }
}

// The start of a bursty sender on a loaded machine: the first burst's packets
// reach the channel on either side of a playout request (the receiving thread
// lost the processor between them), and the second burst comes late. At every
// phase of the requests the tone plays without a gap or a break.
TEST(VoicePlayoutTest, ABurstySendersStartPlaysWithoutGapsWhenItsFirstBurstsComeSplitOrLate) {
  struct Sender {
    const char* codec;
    int rate;
    std::vector<std::size_t> pattern;  // a 64 ms capture block's packets
  };
  const Sender senders[] = {
      {"L16", 16000, {320, 320, 320, 64}}, {"PCMU", 8000, {160, 160, 160, 32}}, {"L16", 16000, {730, 294}}};
  constexpr uint64_t kBurstMs = 64;
  for (const auto& sender : senders) {
    for (uint64_t splitMs : {0u, 3u, 6u}) {      // the first burst's first packet alone for this long
      for (uint64_t lateMs : {0u, 10u, 20u}) {   // the second burst this late
        for (uint64_t phase = 0; phase < 10; ++phase) {
          SCOPED_TRACE(std::string(sender.codec) + " in " + std::to_string(sender.pattern.size()) +
                       " packets, split " + std::to_string(splitMs) + " ms, second burst " + std::to_string(lateMs) +
                       " ms late, phase " + std::to_string(phase));
          Receiver rx;
          for (uint64_t i = 0; i < phase; ++i) rx.tick();
          ScriptedSender tx(*findCodec(sender.codec, sender.rate), sender.pattern);
          std::vector<std::vector<uint8_t>> rest;
          for (uint64_t ms = 1; ms <= 1500; ++ms) {
            if (ms == kBurstMs) {
              rest = tx.capturedUpTo(kBurstMs);
              rx.receive(rest.front());
              rest.erase(rest.begin());
            }
            if (ms == kBurstMs + splitMs) {
              for (const auto& packet : rest) rx.receive(packet);
              rest.clear();
            }
            if (ms == 2 * kBurstMs + lateMs || (ms > 2 * kBurstMs && ms % kBurstMs == 0)) {
              for (const auto& packet : tx.capturedUpTo(ms - ms % kBurstMs)) rx.receive(packet);
            }
            rx.tick();
          }
          const auto gaps = playoutanalysis::findGaps(rx.heard, kDeviceSampleRate, ScriptedSender::kToneHz);
          ASSERT_GT(gaps.tonePlayedMs, 1000u) << "the tone plays";
          EXPECT_EQ(gaps.gapMs, 0u) << gaps.describe();
          EXPECT_EQ(gaps.breaks, 0u) << gaps.describe();
        }
      }
    }
  }
}

}  // namespace
}  // namespace mediakit
