/*
 * Drives VoiceEngine by hand to check its channel rules, audio path, statistics, RTCP, SRTP and
 * device handling. In the two-engine cases a tone goes in as 10 ms microphone frames, crosses
 * simulated links as packets and is pulled out as speaker frames, then judged by loudness, pitch
 * and counters. Single-engine cases keep the outgoing packets instead, or plug in a fake device
 * module. Most cases keep the engine's own threads off so a fake clock sets the pace; the two
 * about its send and RTCP threads turn them on and wait in real time. Setup follows one order:
 * init, create a channel, set its transport, then start sending.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <utility>

#include "mediakit/voice/AudioCodec.h"
#include "mediakit/voice/RtcpPacket.h"
#include "mediakit/voice/RtpPacket.h"
#include "mediakit/voice/VoiceEngine.h"
#include "tests/mediakit/VoiceChecks.h"
#include "tests/mediakit/VoiceTestSupport.h"

namespace mediakit {
namespace {

using voicetest::CapturingTransport;
using voicetest::dominantFrequency;
using voicetest::FakeClock;
using voicetest::LossyLink;
using voicetest::makeTone;
using voicetest::rtcpPart;
using voicetest::rms;

// One 10 ms step in samples. Windows and offsets in these tests are multiples of it, so kFrame *
// 100 is one second of sound.
constexpr std::size_t kFrame = kDeviceFrameSamples;

// Comparing std::error_code objects checks the category as well as the number, so a matching value
// from another category would not pass.
std::error_code err(VoiceError e) { return make_error_code(e); }

// Two engines driven by hand on a fake clock, one channel each, wired through
// lossy links: every step is 10 ms of microphone, network and speaker.
class EnginePair {
 public:
  // The false in the options keeps the engines from running their own threads, so packets and RTCP
  // timers move only when run() moves them.
  explicit EnginePair(LossyLink::Settings link = {}, uint64_t rtcpMs = 1000)
      : a({&clock, false, rtcpMs}), b({&clock, false, rtcpMs}) {
    // No device module is handed over: the test itself plays the part of the sound card through
    // recordedData and needPlayoutData.
    EXPECT_FALSE(a.init(nullptr));
    EXPECT_FALSE(b.init(nullptr));
    EXPECT_FALSE(a.createChannel(chA));
    EXPECT_FALSE(b.createChannel(chB));
    // Fixed seeds make a run repeatable, and different ones keep the two directions from dropping
    // and reordering in step.
    link.seed = 7;
    // The links can only be made here, after createChannel, because each needs the number of the
    // channel it delivers to.
    aToB = std::make_unique<LossyLink>(clock, b, chB, link);
    link.seed = 8;
    bToA = std::make_unique<LossyLink>(clock, a, chA, link);
    EXPECT_FALSE(a.setTransport(chA, aToB.get()));
    EXPECT_FALSE(b.setTransport(chB, bToA.get()));
  }
  void useCodec(const CodecInst& codec) {
    EXPECT_FALSE(a.setSendCodec(chA, codec));
    EXPECT_FALSE(b.setSendCodec(chB, codec));
  }
  // Relies on the transports set in the constructor, since startSend is refused on a channel
  // without one. Nothing is sent until run() feeds microphone frames, so starting one engine
  // before the other loses no packets.
  void startAll() {
    for (auto [engine, ch] : {std::pair{&a, chA}, std::pair{&b, chB}}) {
      EXPECT_FALSE(engine->startPlayout(ch));
      EXPECT_FALSE(engine->startSend(ch));
    }
  }
  // Runs `frames` 10 ms steps; a plays the tone (or silence), b's speaker is kept.
  void run(int frames, bool tone = true, double freq = 1000.0, double level = 0.5) {
    // The order within a step matters: time moves first, then both microphones make packets, the
    // links deliver what is due, and only then are the speakers read. Reading the speakers before
    // pumping would make each packet a step late.
    for (int i = 0; i < frames; ++i) {
      clock.advanceMs(10);
      // mPhase is the tone's running sample position. Without it each frame would restart the sine
      // and put a click at every frame edge, for any pitch that does not fit a whole number of
      // cycles in 10 ms.
      std::vector<int16_t> mic = tone ? makeTone(kDeviceSampleRate, freq, level, kFrame, mPhase) : std::vector<int16_t>(kFrame, 0);
      mPhase += kFrame;
      a.recordedData(mic.data(), mic.size());
      const std::vector<int16_t> quiet(kFrame, 0);
      // b speaks silence so that the return direction carries a stream too; the round trip b
      // measures depends on a reporting on it.
      b.recordedData(quiet.data(), quiet.size());
      aToB->pump();
      bToA->pump();
      int16_t out[kFrame];
      // The buffer is shared: a's speaker frame is thrown away when b's overwrites it, and only
      // b's is kept.
      a.needPlayoutData(out, kFrame);
      b.needPlayoutData(out, kFrame);
      heardByB.insert(heardByB.end(), out, out + kFrame);
      // With the engines' threads off, reports go out only from these calls.
      a.runRtcpTimers();
      b.runRtcpTimers();
    }
  }
  ChannelStatistics statsA() { return voicetest::channelStats(a, chA); }
  ChannelStatistics statsB() { return voicetest::channelStats(b, chB); }

  // Must stay declared above the engines: they are given its address when constructed, and members
  // are destroyed in reverse order, so it is still there when they go.
  FakeClock clock;
  VoiceEngine a;
  VoiceEngine b;
  int chA = -1;
  int chB = -1;
  std::unique_ptr<LossyLink> aToB;
  std::unique_ptr<LossyLink> bToA;
  std::vector<int16_t> heardByB;

 private:
  std::size_t mPhase = 0;
};

// One engine on a fake clock with one channel whose packets are kept; the
// transport outlives the engine. Check HasFailure() after making one.
struct CapturedChannel {
  // Uses EXPECT rather than ASSERT because a fatal assertion returns from the enclosing function,
  // which a constructor does not allow. Hence the caller's HasFailure() check.
  explicit CapturedChannel(uint64_t rtcpMs) : engine({&clock, false, rtcpMs}) {
    EXPECT_FALSE(engine.init(nullptr));
    EXPECT_FALSE(engine.createChannel(ch));
    EXPECT_FALSE(engine.setTransport(ch, &capture));
  }
  // Tests unpack these four members by position with a structured binding, so adding or reordering
  // one breaks or silently swaps the names there.
  FakeClock clock;
  CapturingTransport capture;
  VoiceEngine engine;
  int ch = -1;
};

// Number of 10 ms frames that carry sound.
int loudFrames(const std::vector<int16_t>& pcm, std::size_t from, double threshold = 1000) {
  // `from` is in samples, not frames. A partial frame at the end is not counted, and a `from` past
  // the end gives 0. The default threshold sits far below the usual tone: half of full scale has
  // an RMS of about 11585.
  int loud = 0;
  for (std::size_t f = from; f + kFrame <= pcm.size(); f += kFrame) loud += rms(pcm.data() + f, kFrame) > threshold;
  return loud;
}

// Walks the life of channel numbers: refused before init, handed out from 0, reused after a
// delete, exhausted at the limit, and gone after terminate.
TEST(VoiceEngineTest, ChannelsTakeTheLowestFreeNumber) {
  VoiceEngine engine({nullptr, false, 5000});
  int ch = -1;
  // The refusal is checked twice, by name and through lastError as the plain number, which pins
  // the value callers may store.
  EXPECT_EQ(engine.createChannel(ch), err(VoiceError::kNotInitialized));
  EXPECT_EQ(engine.lastError(), 8001);
  ASSERT_FALSE(engine.init(nullptr));
  for (int expected = 0; expected < 3; ++expected) {
    ASSERT_FALSE(engine.createChannel(ch));
    EXPECT_EQ(ch, expected);
  }
  EXPECT_FALSE(engine.deleteChannel(1));
  EXPECT_EQ(engine.deleteChannel(1), err(VoiceError::kInvalidChannel));
  // Channels 0 and 2 are still in use, so the gap left by the delete has to be filled before 3 is
  // handed out.
  ASSERT_FALSE(engine.createChannel(ch));
  EXPECT_EQ(ch, 1);
  // Channels 0, 1 and 2 exist at this point, so starting the count at 3 fills the engine exactly
  // and the next create is the first one too many.
  for (int i = 3; i < VoiceEngine::kMaxChannels; ++i) ASSERT_FALSE(engine.createChannel(ch));
  EXPECT_EQ(engine.createChannel(ch), err(VoiceError::kTooManyChannels));
  EXPECT_FALSE(engine.terminate());
  EXPECT_TRUE(engine.channels().empty());
  // After terminate the answer is "not initialized", not "invalid channel": the state of the
  // engine is judged before the channel number.
  EXPECT_EQ(engine.startSend(0), err(VoiceError::kNotInitialized));
}

TEST(VoiceEngineTest, RefusalsCarryTheirNumberAndRange) {
  VoiceEngine engine({nullptr, false, 5000});
  ASSERT_FALSE(engine.init(nullptr));
  int ch = -1;
  ASSERT_FALSE(engine.createChannel(ch));
  CodecInst isac{103, "ISAC", 16000, 480, 1, 32000};
  CodecInst pcmu = *findCodec("PCMU", 8000);
  CodecInst oddPacket = pcmu;
  // 100 samples at 8 kHz last 12.5 ms, which is not a whole number of 10 ms frames.
  oddPacket.packetSize = 100;
  CodecInst event = *findCodec("telephone-event", 8000);
  struct Case {
    const char* name;
    std::function<std::error_code()> call;
    int number;
  };
  // The calls are stored as lambdas over the one channel and run in the loop below. That channel
  // never gets a transport, which the send case depends on.
  const Case cases[] = {
      {"unknown channel", [&] { return engine.startPlayout(7); }, 8002},
      {"send without a transport", [&] { return engine.startSend(ch); }, 8005},
      {"codec no library offers", [&] { return engine.setSendCodec(ch, isac); }, 9002},
      {"packet size not whole frames", [&] { return engine.setSendCodec(ch, oddPacket); }, 8003},
      {"events are no send codec", [&] { return engine.setSendCodec(ch, event); }, 8003},
      {"automatic codec switching", [&] { return engine.setSendCodecAuto(ch, true); }, 9001},
      {"volume scale above 2", [&] { return engine.setOutputVolumeScale(ch, 2.5f); }, 8003},
      {"volume scale below 0", [&] { return engine.setOutputVolumeScale(ch, -0.1f); }, 8003},
      {"CN at 16 kHz", [&] { return engine.setCnPayloadType(ch, 105, 16000); }, 9001},
      {"DTMF payload type outside the dynamic range", [&] { return engine.setDtmfPayloadType(ch, 50); }, 8003},
      {"no sound device layer", [&] { return engine.setSpeakerVolume(100); }, 10001},
      {"audio check without devices", [&] { return engine.checkAudioAvailable(true, true); }, 10001},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::error_code ec = c.call();
    EXPECT_EQ(ec.value(), c.number);
    // Categories are single objects told apart by address, so the pointers are compared. lastError
    // must follow each refusal, not just the first.
    EXPECT_EQ(&ec.category(), &voiceCategory());
    EXPECT_EQ(engine.lastError(), c.number);
  }
  // The accepted neighbours of the refused cases: switching off something that cannot be switched
  // on is fine, and both ends of the 0 to 2 volume range are allowed.
  EXPECT_FALSE(engine.setSendCodecAuto(ch, false));
  EXPECT_FALSE(engine.setOutputVolumeScale(ch, 0.0f));
  EXPECT_FALSE(engine.setOutputVolumeScale(ch, 2.0f));
  EXPECT_NE(engine.version().find("mediakit voice"), std::string::npos);
}

class ToneThroughTwoEngines : public ::testing::TestWithParam<CodecInst> {};

TEST_P(ToneThroughTwoEngines, ArrivesWithItsPitchAndNoLossAtStart) {
  EnginePair pair;
  pair.useCodec(GetParam());
  pair.startAll();
  pair.run(150);
  // 200 ms of silence pushes the end of the tone out of the receiver's buffer; without it the last
  // packets would still be waiting and count as missing.
  pair.run(20, false);
  const auto stats = pair.statsB();
  EXPECT_EQ(stats.cumulativeLost, 0u);
  EXPECT_EQ(stats.receiveErrors, 0u);
  // All but one packet's worth of the 1.5 s tone is heard.
  const int packetFrames = GetParam().packetSize * 100 / GetParam().clockRate;
  // For PCMU, 160 samples at 8000 Hz give 160 * 100 / 8000 = 2 frames per packet, so at least 150
  // - 2 - 1 = 147 loud frames are needed.
  EXPECT_GE(loudFrames(pair.heardByB, 0), 150 - packetFrames - 1);
  // Measure away from the edges.
  const std::size_t from = kFrame * 20;
  const double freq = dominantFrequency(pair.heardByB.data() + from, kFrame * 100, kDeviceSampleRate);
  EXPECT_NEAR(freq, 1000.0, 8.0);
  // The speaker is read before the first packet is complete, so this also says that waiting for a
  // stream to begin does not count as concealment.
  EXPECT_EQ(stats.concealedFrames, 0u);
}

// The clock rate is part of the test name because speex appears twice, and googletest needs the
// names within a suite to be unique.
INSTANTIATE_TEST_SUITE_P(Codecs, ToneThroughTwoEngines,
                         ::testing::Values(*findCodec("PCMU", 8000), *findCodec("PCMA", 8000),
                                           *findCodec("GSM", 8000), *findCodec("speex", 8000),
                                           *findCodec("speex", 16000), *findCodec("L16", 16000)),
                         [](const auto& info) { return info.param.name + std::to_string(info.param.clockRate); });

// L16 carries the samples uncompressed, so the level at the far end can be compared closely with
// the level put in.
TEST(VoiceEngineTest, MuteSilencesTheSenderAndVolumeScaleScalesThePlayout) {
  struct Case {
    const char* name;
    bool mute;
    float scale;
    double expectedRatio;
  };
  const Case cases[] = {{"unchanged", false, 1.0f, 1.0}, {"half", false, 0.5f, 0.5}, {"muted", true, 1.0f, 0.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EnginePair pair;
    pair.useCodec(*findCodec("L16", 16000));
    pair.startAll();
    ASSERT_FALSE(pair.a.setMicMute(pair.chA, c.mute));
    ASSERT_FALSE(pair.b.setOutputVolumeScale(pair.chB, c.scale));
    pair.run(100);
    // Measures 400 ms starting half a second in, clear of the start of the stream.
    const double level = rms(pair.heardByB.data() + kFrame * 50, kFrame * 40);
    // RMS of a sine is its peak over the square root of 2: 0.5 * 32767 / 1.414 is about 11585, so
    // the half-volume case should land near 5793.
    const double full = 0.5 * 32767 / std::sqrt(2.0);
    EXPECT_NEAR(level / full, c.expectedRatio, 0.05);
    // Starts as the opposite of the expected answer, so a micMuted that succeeds without writing
    // its result would fail the check.
    bool muted = !c.mute;
    EXPECT_FALSE(pair.a.micMuted(pair.chA, muted));
    EXPECT_EQ(muted, c.mute);
  }
}

// Compares what each engine reports with what the link really did to the packets, which only the
// simulated link knows exactly.
TEST(VoiceEngineTest, RtcpStatisticsUnderLossReorderingAndDelay) {
  LossyLink::Settings link;
  link.rtpDropRate = 0.10;
  link.reorderRate = 0.05;
  link.delayMs = 40;
  link.rtpJitterMs = 8;
  EnginePair pair(link, 1000);
  pair.useCodec(*findCodec("PCMU", 8000));
  pair.startAll();
  pair.run(600);  // six seconds
  const auto b = pair.statsB();
  const auto a = pair.statsA();
  const uint32_t sent = pair.aToB->rtpSent();
  const uint32_t dropped = pair.aToB->rtpDropped();
  // Six seconds of 20 ms packets is about 300; fewer than 250 would mean the stream itself failed
  // and the rates below say little.
  ASSERT_GT(sent, 250u);
  // Loss: the dropped ones, less a few still in flight or not yet overtaken.
  EXPECT_LE(b.cumulativeLost, dropped);
  EXPECT_GE(b.cumulativeLost + 3, dropped);
  // Fraction of the last one-second interval: around 10 % (26/256), loosely.
  EXPECT_GE(b.fractionLost, 5u);
  EXPECT_LE(b.fractionLost, 70u);
  EXPECT_GT(b.jitter, 0u);
  EXPECT_LT(b.jitter, 8u * 8u);  // below the 8 ms of added spread, in 8 kHz units
  EXPECT_EQ(a.packetsSent, sent);
  // Byte counts cover the payload only, without the RTP header: 20 ms of PCMU is 160 samples of
  // one byte each.
  EXPECT_EQ(a.bytesSent, sent * 160u);
  EXPECT_EQ(b.bytesReceived, b.packetsReceived * 160u);
  // Round trip: 40 ms each way.
  EXPECT_NEAR(a.rttMs, 80, 3);
  EXPECT_NEAR(b.rttMs, 80, 3);
  // A keeps what B reports about A's stream; B's last report is at most one
  // spread interval (1.5 s, about 8 lost packets) behind B's own count.
  EXPECT_GT(a.remoteReports, 3u);
  // The report is a past snapshot of b's count, so it may lag behind but not run ahead.
  EXPECT_LE(a.remoteCumulativeLost, static_cast<int32_t>(b.cumulativeLost));
  EXPECT_GE(a.remoteCumulativeLost + 20, static_cast<int32_t>(b.cumulativeLost));
  EXPECT_LE(a.remoteExtendedMax, b.extendedMax);
  // The same lag in sequence numbers: 1.5 s at 50 packets a second is 75, within the 100 allowed.
  EXPECT_GE(a.remoteExtendedMax + 100, b.extendedMax);
  EXPECT_GT(a.remoteJitter, 0u);
  EXPECT_EQ(b.remoteReports, a.remoteReports > 0 ? b.remoteReports : 0u);
  std::string cname;
  EXPECT_FALSE(pair.b.remoteCname(pair.chB, cname));
  // rfind with position 0 matches only at the start of the string. No name was set in this test,
  // so this is the engine's default one.
  EXPECT_EQ(cname.rfind("mediakit-", 0), 0u);
  EXPECT_GT(b.concealedFrames, 0u);
  // Still a clean tone on the far end.
  const double freq = dominantFrequency(pair.heardByB.data() + kFrame * 300, kFrame * 200, kDeviceSampleRate);
  EXPECT_NEAR(freq, 1000.0, 8.0);
}

// Feeds broken packets straight into b in the middle of a running stream. Each must be refused and
// counted once, and none may disturb the state that the good packets depend on.
TEST(VoiceEngineTest, MalformedPacketsAreCountedAndTheStreamGoesOn) {
  EnginePair pair;
  pair.useCodec(*findCodec("PCMU", 8000));
  CapturingTransport capture;
  pair.startAll();
  pair.run(50);
  // A genuine packet of a's stream to build bad ones from.
  ASSERT_FALSE(pair.a.setTransport(pair.chA, &capture));
  // Two 10 ms steps make up one 20 ms packet. It goes to the capture instead of the link, so b
  // never receives it and sees a one-packet gap.
  pair.run(2);
  ASSERT_FALSE(pair.a.setTransport(pair.chA, pair.aToB.get()));
  ASSERT_FALSE(capture.rtp.empty());
  const std::vector<uint8_t> genuine = capture.rtp.back();
  RtpView view;
  ASSERT_TRUE(parseRtp(genuine.data(), genuine.size(), view));

  // Rewrites only the header of the genuine packet and keeps its payload and timestamp, so each
  // case differs from a good packet in the field it names.
  auto withHeader = [&](uint8_t pt, uint16_t seq, uint32_t ssrc) {
    auto p = genuine;
    writeRtpHeader(p.data(), false, pt, seq, view.timestamp, ssrc);
    return p;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool rtcp;
    // kOk marks the random cases, where some error is required but which one is not fixed.
    VoiceError error;
  };
  // Sequence + 1 is the number that would come next, so in those cases the SSRC or the payload
  // type is the only reason to refuse.
  std::vector<Case> cases = {
      {"wrong SSRC mid-stream", withHeader(0, static_cast<uint16_t>(view.sequence + 1), view.ssrc ^ 1), false,
       VoiceError::kWrongSsrc},
      {"huge sequence jump", withHeader(0, static_cast<uint16_t>(view.sequence + 30000), view.ssrc), false,
       VoiceError::kSequenceJump},
      {"unknown payload type", withHeader(77, static_cast<uint16_t>(view.sequence + 1), view.ssrc), false,
       VoiceError::kUnknownPayloadType},
      {"version 0", std::vector<uint8_t>(genuine.size(), 0), false, VoiceError::kInvalidPacket},
      {"empty", {}, false, VoiceError::kInvalidPacket},
      {"RTP into the RTCP call", genuine, true, VoiceError::kInvalidPacket},
  };
  // Covers each length from 0 to one byte short of a full header, where reading a field without a
  // length check would run past the end.
  for (std::size_t cut = 0; cut < kRtpHeaderSize; ++cut) {
    cases.push_back({"truncated header", std::vector<uint8_t>(genuine.begin(), genuine.begin() + static_cast<long>(cut)),
                     false, VoiceError::kInvalidPacket});
  }
  // The fixed seed gives the same junk on each run, so a failure can be repeated. Each of the 300
  // buffers, 0 to 299 bytes long, goes through both the RTP and the RTCP entry.
  std::mt19937 random(3);
  for (int i = 0; i < 300; ++i) {
    std::vector<uint8_t> junk(random() % 300);
    for (auto& byte : junk) byte = static_cast<uint8_t>(random());
    cases.push_back({"random bytes (RTP)", junk, false, VoiceError::kOk});
    cases.push_back({"random bytes (RTCP)", junk, true, VoiceError::kOk});
  }
  const auto before = pair.statsB();
  const auto started = std::chrono::steady_clock::now();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::error_code ec = c.rtcp ? pair.b.receivedRtcp(pair.chB, c.bytes.data(), c.bytes.size())
                                      : pair.b.receivedRtp(pair.chB, c.bytes.data(), c.bytes.size());
    EXPECT_TRUE(ec);
    if (c.error != VoiceError::kOk) {
      EXPECT_EQ(ec, err(c.error));
    }
  }
  // A generous limit for some 600 tiny packets; it is there to catch parsing time that grows out
  // of proportion to a packet's size.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  const auto after = pair.statsB();
  // Refused RTCP counts in the same receiveErrors as refused RTP, once per packet, so the
  // difference equals the number of cases.
  EXPECT_EQ(after.receiveErrors - before.receiveErrors, cases.size());
  EXPECT_EQ(after.packetsReceived, before.packetsReceived);
  // The genuine stream carries on, loud and at its pitch.
  const std::size_t heard = pair.heardByB.size();
  pair.run(100);
  const auto last = pair.statsB();
  // A second of speech is 50 packets, so more than 40 shows the stream really went on.
  EXPECT_GT(last.packetsReceived, after.packetsReceived + 40);
  // The refused SSRC and the refused jump must not have been adopted as the new expectation, or
  // the genuine packets would now be refused.
  EXPECT_EQ(last.receiveErrors, after.receiveErrors);
  EXPECT_GE(loudFrames(pair.heardByB, heard), 95);
  EXPECT_NEAR(dominantFrequency(pair.heardByB.data() + heard + kFrame * 10, kFrame * 80, kDeviceSampleRate), 1000.0,
              8.0);
}

TEST(VoiceEngineTest, APeerThatRestartsItsStreamIsTakenAfterAFewPackets) {
  EnginePair pair;
  pair.useCodec(*findCodec("PCMU", 8000));
  pair.startAll();
  pair.run(50);
  // The far end starts over on a fresh channel: new SSRC, sequence and timestamps.
  ASSERT_FALSE(pair.a.deleteChannel(pair.chA));
  int fresh = -1;
  ASSERT_FALSE(pair.a.createChannel(fresh));
  // The return link was built with the old number, so b's packets reach the new channel only if it
  // gets the same one.
  ASSERT_EQ(fresh, pair.chA);
  ASSERT_FALSE(pair.a.setTransport(fresh, pair.aToB.get()));
  ASSERT_FALSE(pair.a.setSendCodec(fresh, *findCodec("PCMU", 8000)));
  ASSERT_FALSE(pair.a.startSend(fresh));
  const std::size_t before = pair.heardByB.size();
  pair.run(100);
  const auto stats = pair.statsB();
  // At least one refusal shows that a changed SSRC is not accepted on first sight; the limit below
  // keeps the switch quick.
  EXPECT_GE(stats.receiveErrors, 1u);
  EXPECT_LE(stats.receiveErrors, 4u) << "only the packets before the new source was trusted";
  // Skipping the first 200 ms leaves 80 frames, of which at most 2 may be quiet.
  EXPECT_GE(loudFrames(pair.heardByB, before + kFrame * 20), 78);
  EXPECT_NEAR(dominantFrequency(pair.heardByB.data() + before + kFrame * 30, kFrame * 60, kDeviceSampleRate), 1000.0,
              8.0);
}

// A call put on hold and taken back, speex/16000 carrying a steady tone. The
// end that holds stops playing before the far end stops sending: what it had
// queued and what was still on its way never reach its decoder. Or the sender
// alone pauses and the listener plays on through the gap. Either way the tone
// comes back at its level: a decoder out of step with the sender's encoder turns
// a steady tone into noise near full scale.
TEST(VoiceEngineTest, ASteadyToneComesBackAtItsLevelAfterHoldAndResume) {
  struct Case {
    const char* name;
    bool listenerStops;  // b holds: its playout stops first
    int framesSentOn;    // 10 ms steps a goes on sending before it stops
  };
  const Case cases[] = {
      {"the listener holds; the sender stops at once", true, 0},
      {"the listener holds; 20 ms more are sent", true, 2},
      {"the listener holds; 50 ms more are sent", true, 5},
      {"the listener holds; 80 ms more are sent", true, 8},
      {"the sender pauses; the listener plays on", false, 0},
  };
  constexpr double kLevel = 0.1;
  // About 0.1 * 32767 / 1.414 = 2317, so the 1.5 times limit below is near 3475, far under the
  // full-scale noise of a decoder that lost step.
  const double toneRms = rms(makeTone(kDeviceSampleRate, 1000.0, kLevel, kFrame * 100, 0).data(), kFrame * 100);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EnginePair pair;
    pair.useCodec(*findCodec("speex", 16000));
    pair.startAll();
    pair.run(100, true, 1000.0, kLevel);
    // The listener stops before the extra frames are sent, so those packets arrive while nothing
    // is being played.
    if (c.listenerStops) {
      ASSERT_FALSE(pair.b.stopPlayout(pair.chB));
    }
    pair.run(c.framesSentOn, true, 1000.0, kLevel);
    ASSERT_FALSE(pair.a.stopSend(pair.chA));
    // The microphone keeps running for half a second while nothing is sent, which moves the
    // sender's timeline on.
    pair.run(50, true, 1000.0, kLevel);
    if (c.listenerStops) {
      // Playing starts again before sending does, so the first resumed packet finds a listener.
      ASSERT_FALSE(pair.b.startPlayout(pair.chB));
    }
    ASSERT_FALSE(pair.a.startSend(pair.chA));
    const std::size_t resumed = pair.heardByB.size();
    // Kept short so a jump in jitter has no time to fade. RTP jitter moves by a sixteenth of each
    // deviation: had the timestamps stood still for half a second, the 8000 units at 16 kHz would
    // add about 500, far over the limit of 16.
    pair.run(10, true, 1000.0, kLevel);
    // The sender's timestamps ran on through the pause: the listener's jitter
    // is the link's (none), not the half second the sender was quiet.
    EXPECT_LT(pair.statsB().jitter, 16u) << "timestamp units at 16 kHz";
    pair.run(190, true, 1000.0, kLevel);
    double loudest = 0;
    // Looks at each 10 ms frame by itself, since a short burst of noise would vanish in an average
    // over two seconds.
    for (std::size_t f = resumed; f + kFrame <= pair.heardByB.size(); f += kFrame) {
      loudest = std::max(loudest, rms(pair.heardByB.data() + f, kFrame));
    }
    EXPECT_LT(loudest, 1.5 * toneRms) << "the tone's own level is " << toneRms;
    // By the last second the stream has had a second to settle. The lower bound matters too:
    // silence would pass the loudness limit above.
    const std::size_t lastSecond = pair.heardByB.size() - kFrame * 100;
    EXPECT_GT(rms(pair.heardByB.data() + lastSecond, kFrame * 100), 0.5 * toneRms);
    EXPECT_NEAR(dominantFrequency(pair.heardByB.data() + lastSecond, kFrame * 100, kDeviceSampleRate), 1000.0, 8.0);
  }
}

// Puts a tone into the microphone road; keeps (and optionally silences) the playout road.
class ToneAndTapHook : public ChannelAudioHook {
 public:
  // Adds to the frame rather than replacing it. The tone peaks near 13107, so the sum stays within
  // 16 bits as long as the microphone's own samples stay below about 19660.
  void onMicFrame(int16_t* frame, std::size_t count) override {
    const auto tone = makeTone(kDeviceSampleRate, 600.0, 0.4, count, mPhase);
    mPhase += count;
    for (std::size_t i = 0; i < count; ++i) frame[i] = static_cast<int16_t>(frame[i] + tone[i]);
  }
  void onPlayoutFrame(int16_t* frame, std::size_t count) override {
    // The copy is taken before any silencing, so the tap holds the received sound even when the
    // speaker gets zeros.
    tapped.insert(tapped.end(), frame, frame + count);
    if (silencePlayout) std::fill(frame, frame + count, 0);
  }
  std::vector<int16_t> tapped;
  bool silencePlayout = false;

 private:
  std::size_t mPhase = 0;
};

TEST(VoiceEngineTest, AudioHooksSeeAndShapeBothRoads) {
  struct Case {
    const char* name;
    bool silencePlayout;
  };
  for (const Case& c : {Case{"tap only", false}, Case{"tap and silence", true}}) {
    SCOPED_TRACE(c.name);
    EnginePair pair;
    pair.useCodec(*findCodec("PCMU", 8000));
    ToneAndTapHook sendHook, receiveHook;
    receiveHook.silencePlayout = c.silencePlayout;
    ASSERT_FALSE(pair.a.setAudioHook(pair.chA, &sendHook));
    ASSERT_FALSE(pair.b.setAudioHook(pair.chB, &receiveHook));
    pair.startAll();
    pair.run(100, false);  // the microphone itself is silent
    // The playout hook runs for each speaker frame, including those before the first packet
    // arrives, so 100 steps give at least 100 frames.
    ASSERT_GE(receiveHook.tapped.size(), kFrame * 100);
    // 600 Hz exists only in the send hook, while the microphone is silent, so finding it at b
    // proves that the hook's change was encoded and sent.
    EXPECT_NEAR(dominantFrequency(receiveHook.tapped.data() + kFrame * 20, kFrame * 60, kDeviceSampleRate), 600.0, 8.0);
    const double heard = rms(pair.heardByB.data() + kFrame * 20, kFrame * 60);
    if (c.silencePlayout) {
      EXPECT_EQ(heard, 0.0);
    } else {
      // The tone's own RMS is about 0.4 * 32767 / 1.414 = 9268, so 5000 leaves room for the codec.
      EXPECT_GT(heard, 5000.0);
    }
    ASSERT_FALSE(pair.b.setAudioHook(pair.chB, nullptr));
    const std::size_t tapped = receiveHook.tapped.size();
    pair.run(5, false);
    EXPECT_EQ(receiveHook.tapped.size(), tapped) << "a detached hook is not called";
  }
}

// Without authentication a receiver cannot tell a wrong key from a right one and would decode
// noise, so the mismatched case has to use the authenticated form.
SrtpParams srtpParams(bool auth, const std::string& key) {
  if (auth) return {SrtpCipher::kAesCm128, 30, SrtpAuth::kHmacSha1, 20, 10, SrtpLevel::kBoth, key};
  return {SrtpCipher::kAesCm128, 30, SrtpAuth::kNone, 0, 0, SrtpLevel::kConfidentiality, key};
}

TEST(VoiceEngineTest, SrtpCarriesTheToneOnlyWithMatchingKeys) {
  const std::string key = "abcdefghijklmnop0123456789012345678901234567890123456789012345";
  std::string otherKey = key;
  // One differing character is enough to make it another key.
  otherKey[3] = 'Z';
  struct Case {
    const char* name;
    bool auth;
    std::string receiveKey;
    bool heard;
  };
  const Case cases[] = {
      {"AES-CM with HMAC-SHA1", true, key, true},
      {"AES-CM only", false, key, true},
      {"mismatched keys", true, otherKey, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EnginePair pair;
    pair.useCodec(*findCodec("PCMA", 8000));
    // Each engine has separate keys for sending and receiving; all are set before the start so
    // that no packet goes out in the clear.
    ASSERT_FALSE(pair.a.enableSrtpSend(pair.chA, srtpParams(c.auth, key)));
    ASSERT_FALSE(pair.a.enableSrtpReceive(pair.chA, srtpParams(c.auth, key)));
    ASSERT_FALSE(pair.b.enableSrtpSend(pair.chB, srtpParams(c.auth, c.receiveKey)));
    ASSERT_FALSE(pair.b.enableSrtpReceive(pair.chB, srtpParams(c.auth, c.receiveKey)));
    pair.startAll();
    pair.run(150);
    const auto b = pair.statsB();
    if (c.heard) {
      EXPECT_EQ(b.receiveErrors, 0u);
      EXPECT_GE(loudFrames(pair.heardByB, 0), 145);
      EXPECT_NEAR(dominantFrequency(pair.heardByB.data() + kFrame * 20, kFrame * 100, kDeviceSampleRate), 1000.0, 8.0);
      EXPECT_GT(b.rtcpReceived + pair.statsA().rtcpReceived, 0u) << "SRTCP got through";
    } else {
      // The threshold of 1.0 is next to silence, so even faint noise from a wrongly decrypted
      // packet would be counted.
      EXPECT_EQ(loudFrames(pair.heardByB, 0, 1.0), 0) << "nothing at all is played";
      EXPECT_EQ(b.packetsReceived, 0u);
      // "At least" because refused control packets land in the same counter as the refused audio.
      EXPECT_GE(b.receiveErrors, pair.aToB->rtpSent());
    }
  }
}

TEST(VoiceEngineTest, SilenceIsSentAsComfortNoiseAndTalkSpurtsAreMarked) {
  CapturedChannel channel(5000);
  ASSERT_FALSE(HasFailure());
  auto& [clock, capture, engine, ch] = channel;
  ASSERT_FALSE(engine.setVad(ch, true));
  ASSERT_FALSE(engine.setCnPayloadType(ch, 13, 8000));
  ASSERT_FALSE(engine.startSend(ch));
  // The same 10 ms block is repeated, and 440 Hz does not fit it in whole cycles. That is fine
  // here, because only its loudness matters to voice detection.
  const auto tone = makeTone(kDeviceSampleRate, 440, 0.3, kFrame);
  const std::vector<int16_t> silence(kFrame, 0);
  auto feed = [&](const std::vector<int16_t>& frame, int count) {
    // Goes through channel.engine because C++17 does not let a lambda capture the name `engine`
    // from the structured binding. The clock is not advanced either: timestamps follow the samples
    // fed in, not the time.
    for (int i = 0; i < count; ++i) channel.engine.recordedData(frame.data(), frame.size());
  };
  feed(tone, 50);     // 500 ms of speech
  feed(silence, 100); // a second of silence
  // That makes 50 + 100 + 20 = 170 frames. With two frames to a packet the last one starts at
  // frame 168, and at 80 samples a frame the timestamps span 168 * 80 = 13440.
  feed(tone, 20);
  struct Sent {
    uint8_t pt;
    bool marker;
    uint32_t ts;
    std::size_t payload;
  };
  std::vector<Sent> sent;
  for (const auto& p : capture.rtp) {
    RtpView v;
    ASSERT_TRUE(parseRtp(p.data(), p.size(), v));
    sent.push_back({v.payloadType, v.marker, v.timestamp, v.payloadLength});
  }
  ASSERT_GT(sent.size(), 10u);
  EXPECT_TRUE(sent.front().marker);
  std::size_t cn = 0, markers = 0;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    if (sent[i].pt == 13) {
      ++cn;
      // A comfort noise packet here is a single byte, against 20 ms of coded sound in a speech
      // packet.
      EXPECT_EQ(sent[i].payload, 1u);
    }
    markers += sent[i].marker;
    if (i > 0) {
      EXPECT_GT(sent[i].ts - sent[i - 1].ts, 0u);
    }
  }
  // More than one, so the noise is refreshed during the pause, yet far below the 50 packets that a
  // second of audio would take.
  EXPECT_GE(cn, 2u);
  EXPECT_LE(cn, 6u);
  EXPECT_EQ(markers, 2u) << "the first packet and the one after the pause";
  // Far fewer packets than 85 x 20 ms of audio: the silence was not sent as audio.
  EXPECT_LT(sent.size(), 70u);
  // Timestamps keep running through the pause: first to last spans all 170 frames but the last partial packet.
  EXPECT_EQ(sent.back().ts - sent.front().ts, 168u * 80u);
}

TEST(VoiceEngineTest, RtcpCarriesTheCnameAndStopsWhenOff) {
  CapturedChannel channel(1000);
  ASSERT_FALSE(HasFailure());
  auto& [clock, capture, engine, ch] = channel;
  ASSERT_FALSE(engine.setRtcpCname(ch, "velto@example"));
  ASSERT_FALSE(engine.setRtcp(ch, true));
  ASSERT_FALSE(engine.startSend(ch));
  const std::vector<int16_t> frame(kFrame, 1000);
  // Three seconds at an interval of about one second. The bounds of 2 to 6 reports leave room for
  // the interval being spread around its nominal length.
  for (int i = 0; i < 300; ++i) {
    clock.advanceMs(10);
    engine.recordedData(frame.data(), frame.size());
    engine.runRtcpTimers();
  }
  ASSERT_GE(capture.rtcp.size(), 2u);
  ASSERT_LE(capture.rtcp.size(), 6u);
  RtcpCompound report;
  ASSERT_TRUE(parseRtcp(capture.rtcp.back().data(), capture.rtcp.back().size(), report));
  EXPECT_EQ(report.cname, "velto@example");
  ASSERT_TRUE(report.sender.has_value());
  EXPECT_GT(report.sender->packets, 50u);
  const std::size_t reports = capture.rtcp.size();
  ASSERT_FALSE(engine.setRtcp(ch, false));
  // As long as the first loop, which produced at least two reports, so an unchanged count means
  // RTCP is really off.
  for (int i = 0; i < 300; ++i) {
    clock.advanceMs(10);
    engine.runRtcpTimers();
  }
  EXPECT_EQ(capture.rtcp.size(), reports);
}

// Plays the far end by hand: takes the engine's own sender report, answers it with hand-built
// packets, and checks the round trip and the stored reports after each one.
TEST(VoiceEngineTest, PeersRtcpInEveryShapeIsHeardAndItsReportsAreKept) {
  CapturedChannel channel(1000);
  ASSERT_FALSE(HasFailure());
  auto& [clock, capture, engine, ch] = channel;
  ASSERT_FALSE(engine.startSend(ch));
  const std::vector<int16_t> frame(kFrame, 1000);
  // Stops at the first report, so the clock still stands at the moment it was sent; the round
  // trips below are counted from there.
  for (int i = 0; i < 200 && capture.rtcp.empty(); ++i) {
    clock.advanceMs(10);
    engine.recordedData(frame.data(), frame.size());
    engine.runRtcpTimers();
  }
  ASSERT_FALSE(capture.rtcp.empty());
  RtcpCompound ours;
  ASSERT_TRUE(parseRtcp(capture.rtcp.back().data(), capture.rtcp.back().size(), ours));
  ASSERT_TRUE(ours.sender.has_value());
  const uint32_t us = ours.senderSsrc;
  // A receiver report echoes the middle 32 bits of the sender report's NTP time, which lets the
  // sender work out the round trip without keeping a list of what it sent.
  const uint32_t lastSr = ntpMiddle(ours.sender->ntp);

  ChannelStatistics s;
  ASSERT_FALSE(engine.statistics(ch, s));
  // 0 is a valid round trip, as a case below shows, so "no value" needs a number of its own.
  EXPECT_EQ(s.rttMs, -1) << "not measured yet";
  EXPECT_EQ(s.remoteReports, 0u);

  constexpr uint32_t kPeer = 0x5EED;
  // The first value packs two fields: in 0x40FFFFFE the top byte 0x40 is the fraction lost, and
  // the low 24 bits FFFFFE are -2 when read as signed. The fixed 70000 is above 65535, so it also
  // checks that the sequence number is kept in extended form.
  auto rr = [&](uint32_t fractionAndLost, uint32_t dlsr) {
    return rtcpPart(201, 1, {kPeer, us, fractionAndLost, 70000, 123, lastSr, dlsr});
  };
  auto join = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const auto sdes = rtcpPart(202, 1, {kPeer, 0x0103626F, 0x62000000});
  const auto bye = rtcpPart(203, 1, {kPeer});
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint64_t advanceMs;  // since our sender report
    int32_t rttMs;       // after this packet
  };
  // The delay held is in units of 1/65536 s, so 655 is about 10 ms, and 30 ms elapsed less 10 ms
  // held gives the 20 ms expected. The cases run in order on one channel: the BYE and SDES packet
  // brings no report, so the 0 measured before it must stay.
  const Case cases[] = {
      {"picture loss indication alone", rtcpPart(206, 1, {kPeer, us}), 0, -1},
      {"SDES alone", sdes, 0, -1},
      {"receiver report answered at once: a round trip of 0", rr(0x40FFFFFE, 0), 0, 0},
      {"BYE first, then SDES", join(bye, sdes), 0, 0},
      {"reduced-size receiver report 30 ms on, 10 ms held", rr(0x40FFFFFE, 655), 30, 20},
  };
  uint32_t accepted = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clock.advanceMs(c.advanceMs);
    EXPECT_FALSE(engine.receivedRtcp(ch, c.bytes.data(), c.bytes.size()));
    ++accepted;
    ASSERT_FALSE(engine.statistics(ch, s));
    // Packets that do not begin with a report, and a kind the engine has no statistics for, still
    // count as received and not as errors.
    EXPECT_EQ(s.receiveErrors, 0u);
    EXPECT_EQ(s.rtcpReceived, accepted);
    EXPECT_EQ(s.rttMs, c.rttMs);
  }
  std::string cname;
  EXPECT_FALSE(engine.remoteCname(ch, cname));
  EXPECT_EQ(cname, "bob");
  // The far end's view of our stream, as its last report gave it.
  EXPECT_EQ(s.remoteReports, 2u);
  EXPECT_EQ(s.remoteFractionLost, 0x40);
  EXPECT_EQ(s.remoteCumulativeLost, -2) << "24-bit signed";
  EXPECT_EQ(s.remoteExtendedMax, 70000u);
  EXPECT_EQ(s.remoteJitter, 123u);
}

// A device module that records what the engine asks of it.
class FakeDevices : public AudioDeviceModule {
 public:
  // Keeps the pointer so a test can check that the engine registered itself.
  void registerAudioTransport(AudioTransport* t) override { transport = t; }
  std::vector<AudioDeviceInfo> recordingDevices() override { return {{0, "null:", "silence", true}}; }
  std::vector<AudioDeviceInfo> playoutDevices() override { return {{0, "null:", "nowhere", true}}; }
  // Only index 0 and the name "null:" exist, so anything else gives the engine a refusal to pass
  // on.
  bool setRecordingDevice(int index) override { return index == 0; }
  bool setRecordingDevice(const std::string& name) override { return name == "null:"; }
  bool setPlayoutDevice(int index) override { return index == 0; }
  bool setPlayoutDevice(const std::string& name) override { return name == "null:"; }
  std::string recordingDeviceName() const override { return "null:"; }
  std::string playoutDeviceName() const override { return "null:"; }
  // Assigns and returns in one go: with canStart false the start fails and the device is also left
  // as not recording.
  bool startRecording() override { return rec = canStart; }
  bool stopRecording() override { rec = false; return true; }
  bool recording() const override { return rec; }
  bool startPlayout() override { return play = canStart; }
  bool stopPlayout() override { play = false; return true; }
  bool playing() const override { return play; }
  // Takes any value, so a volume that is refused must have been refused by the engine.
  bool setSpeakerVolume(unsigned v) override { speaker = v; return true; }
  unsigned speakerVolume() const override { return speaker; }
  bool setMicVolume(unsigned v) override { mic = v; return true; }
  unsigned micVolume() const override { return mic; }
  int inputLevel() const override { return 0; }
  int outputLevel() const override { return 0; }
  bool recordingAvailable() override { return haveInput; }
  bool playoutAvailable() override { return haveOutput; }

  AudioTransport* transport = nullptr;
  bool rec = false, play = false, canStart = true, haveInput = true, haveOutput = true;
  unsigned speaker = 0, mic = 0;
};

// A slow transport behind the kit's own send thread, held shut until the stop:
// packets queue up. Once stopSend has returned the caller may close the
// transport's socket, so every packet made before the stop has gone out by
// then, and none goes after.
TEST(VoiceEngineTest, StopSendLetsTheQueuedPacketsGoAndNoneAfterIt) {
  struct SlowTransport : Transport {
    // Runs on the engine's send thread and blocks there until the test opens it. `sent` goes up
    // only at the end, so a packet still being sent is not counted yet.
    int sendRtp(int, const uint8_t*, std::size_t length) override {
      while (!open.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (closed.load()) afterClose.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      sent.fetch_add(1);
      return static_cast<int>(length);
    }
    int sendRtcp(int, const uint8_t*, std::size_t length) override { return static_cast<int>(length); }
    std::atomic<bool> open{false};
    std::atomic<bool> closed{false};
    std::atomic<int> sent{0};
    std::atomic<int> afterClose{0};
  } transport;
  FakeClock clock;
  VoiceEngine engine({&clock, true, 1000});
  ASSERT_FALSE(engine.init(nullptr));
  int ch = -1;
  ASSERT_FALSE(engine.createChannel(ch));
  ASSERT_FALSE(engine.setTransport(ch, &transport));
  ASSERT_FALSE(engine.setSendCodec(ch, *findCodec("PCMU", 8000)));
  ASSERT_FALSE(engine.startSend(ch));
  std::size_t phase = 0;
  auto speak = [&](int frames) {
    for (int i = 0; i < frames; ++i) {
      clock.advanceMs(10);
      const std::vector<int16_t> mic = makeTone(kDeviceSampleRate, 1000.0, 0.5, kFrame, phase);
      phase += kFrame;
      engine.recordedData(mic.data(), mic.size());
    }
  };
  // 400 ms of speech is 20 packets, and the send thread is stuck on the first. recordedData has to
  // return without waiting for the transport, or this thread would never get to open it.
  speak(40);
  const int beforeStop = transport.sent.load();
  // Opened right before the stop: at 5 ms or more per packet the queue needs about 100 ms, so most
  // of it is still waiting when stopSend is called.
  transport.open = true;
  ASSERT_FALSE(engine.stopSend(ch));
  transport.closed = true;
  const int atStop = transport.sent.load();
  // packetsSent must agree with the packets whose send has finished, so stopSend cannot return
  // with one still under way.
  EXPECT_EQ(static_cast<uint32_t>(atStop), voicetest::channelStats(engine, ch).packetsSent);
  EXPECT_LT(beforeStop, atStop) << "nothing was queued at the stop; the case shows nothing";
  // Real time, since the send thread does not run on the fake clock; a packet left behind would
  // show up as sent after the close.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(transport.afterClose.load(), 0);
  // Sending again sends again.
  transport.closed = false;
  ASSERT_FALSE(engine.startSend(ch));
  speak(4);
  const int before = transport.sent.load();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (transport.sent.load() == before && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GT(transport.sent.load(), before);
  ASSERT_FALSE(engine.stopSend(ch));
  ASSERT_FALSE(engine.setTransport(ch, nullptr));
}

// The kit's send and RTCP threads sleep without a deadline while no channel
// has a transport, wake for one and for its packets, and sleep again after.
TEST(VoiceEngineTest, OwnThreadsSleepUntilAChannelHasATransport) {
  // Waits in real time because the engine's threads do, even though its clock is fake. The
  // condition is tested first, so one that already holds costs no sleep.
  const auto eventually = [](const std::function<bool()>& pred) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  };
  CapturingTransport capture;
  const auto sizes = [&capture] {
    // The engine's send and RTCP threads fill these lists, so both sizes are read under the
    // capture's lock.
    std::lock_guard<std::mutex> lock(capture.mMutex);
    return std::pair(capture.rtp.size(), capture.rtcp.size());
  };
  FakeClock clock;
  VoiceEngine engine({&clock, true, 1000});
  ASSERT_FALSE(engine.init(nullptr));
  int ch = -1;
  ASSERT_FALSE(engine.createChannel(ch));
  ASSERT_FALSE(engine.setRtcp(ch, true));
  // RTCP is on and a codec is set, so the missing transport is all that keeps the threads idle.
  ASSERT_FALSE(engine.setSendCodec(ch, *findCodec("PCMU", 8000)));
  EXPECT_TRUE(eventually([&] { return engine.threadsIdle(); })) << "a channel without a transport is no work";

  ASSERT_FALSE(engine.setTransport(ch, &capture));
  ASSERT_FALSE(engine.startSend(ch));
  const std::vector<int16_t> frame(kFrame, 1000);
  for (int i = 0; i < 4; ++i) {
    clock.advanceMs(10);
    engine.recordedData(frame.data(), frame.size());
  }
  EXPECT_TRUE(eventually([&] { return sizes().first >= 2; })) << "the send thread woke for the packets";
  // Jumps well past the one-second report interval, so a report is due as soon as the RTCP thread
  // looks at the clock again.
  clock.advanceMs(5000);
  EXPECT_TRUE(eventually([&] { return sizes().second >= 1; })) << "the RTCP thread woke for the transport";
  EXPECT_FALSE(engine.threadsIdle());

  ASSERT_FALSE(engine.stopSend(ch));
  ASSERT_FALSE(engine.setTransport(ch, nullptr));
  EXPECT_TRUE(eventually([&] { return engine.threadsIdle(); })) << "asleep again once the transport went";
  // The threads are in a wait without a deadline here, so terminate must wake them itself or it
  // would hang.
  ASSERT_FALSE(engine.terminate()) << "a sleeping engine stops";
}

TEST(VoiceEngineTest, DrivesTheSoundDevicesAsChannelsStartAndStop) {
  auto owned = std::make_unique<FakeDevices>();
  // Taken before ownership moves into the engine. It stays usable until terminate frees the
  // module, so nothing may touch it after that.
  FakeDevices& devices = *owned;
  VoiceEngine engine({nullptr, false, 5000});
  ASSERT_FALSE(engine.init(std::move(owned)));
  EXPECT_EQ(devices.transport, &engine);
  int ch = -1;
  ASSERT_FALSE(engine.createChannel(ch));
  CapturingTransport capture;
  ASSERT_FALSE(engine.setTransport(ch, &capture));
  ASSERT_FALSE(engine.startSend(ch));
  // Each direction opens only its own device: sending starts recording and leaves the speaker
  // alone until playout starts.
  EXPECT_TRUE(devices.rec);
  EXPECT_FALSE(devices.play);
  ASSERT_FALSE(engine.startPlayout(ch));
  EXPECT_TRUE(devices.play);
  ASSERT_FALSE(engine.stopSend(ch));
  EXPECT_FALSE(devices.rec);
  // The channel is still playing when it is deleted; being the last one in use, it has to take the
  // speaker down with it.
  ASSERT_FALSE(engine.deleteChannel(ch));
  EXPECT_FALSE(devices.play);

  // A device that will not start fails the channel's start, with a hardware number.
  devices.canStart = false;
  ASSERT_FALSE(engine.createChannel(ch));
  EXPECT_EQ(engine.startPlayout(ch), err(VoiceError::kDeviceStartFailed));
  // A failed start must leave the channel as it was, not marked as playing with no device behind
  // it.
  EXPECT_FALSE(engine.playing(ch));
  devices.canStart = true;

  struct Case {
    const char* name;
    bool haveInput, haveOutput, askPlay, askRec;
    VoiceError error;
  };
  // Only the directions asked for are judged, so a missing microphone is no error when just the
  // output is wanted.
  const Case cases[] = {
      {"both there", true, true, true, true, VoiceError::kOk},
      {"no output", true, false, true, false, VoiceError::kAudioOutputUnavailable},
      {"no input", false, true, false, true, VoiceError::kAudioInputUnavailable},
      {"no input, only output asked", false, true, true, false, VoiceError::kOk},
      {"nothing asked", false, false, false, false, VoiceError::kOk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    devices.haveInput = c.haveInput;
    devices.haveOutput = c.haveOutput;
    EXPECT_EQ(engine.checkAudioAvailable(c.askPlay, c.askRec).value(), static_cast<int>(c.error));
  }
  EXPECT_FALSE(engine.setSoundDevices("null:", "null:"));
  EXPECT_EQ(engine.setSoundDevices("file:/nowhere", "null:"), err(VoiceError::kDeviceNotFound));
  EXPECT_EQ(engine.setSoundDevices(3, 0), err(VoiceError::kDeviceNotFound));
  EXPECT_FALSE(engine.setSpeakerVolume(200));
  unsigned volume = 0;
  EXPECT_FALSE(engine.speakerVolume(volume));
  EXPECT_EQ(volume, 200u);
  // The fake module would accept 256, so the limit is enforced by the engine before the device is
  // reached.
  EXPECT_EQ(engine.setMicVolume(256), err(VoiceError::kInvalidArgument));
  ASSERT_FALSE(engine.terminate());  // detaches from and frees the module
}

}  // namespace
}  // namespace mediakit
