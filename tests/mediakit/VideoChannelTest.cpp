#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/Clock.h"
#include "mediakit/video/FrameAssembler.h"
#include "mediakit/video/TestPattern.h"
#include "mediakit/video/VideoChannel.h"
#include "mediakit/video/VideoError.h"
#include "mediakit/video/VideoPayload.h"
#include "mediakit/voice/RtpPacket.h"

namespace mediakit {
namespace {

// Packets wait in a queue until the test hands them over, so no channel lock is
// ever held across the other channel's calls.
class QueueTransport : public Transport {
 public:
  struct Packet {
    bool rtcp;
    std::vector<uint8_t> data;
  };
  int sendRtp(int, const uint8_t* data, std::size_t length) override {
    packets.push_back({false, {data, data + length}});
    return static_cast<int>(length);
  }
  int sendRtcp(int, const uint8_t* data, std::size_t length) override {
    packets.push_back({true, {data, data + length}});
    return static_cast<int>(length);
  }
  // Hands every queued packet to `to`, except those `drop` refuses.
  void deliver(VideoChannel& to, const std::function<bool(const Packet&)>& drop = {}) {
    auto batch = std::move(packets);
    packets.clear();
    for (const auto& p : batch) {
      if (drop && drop(p)) continue;
      if (p.rtcp) {
        to.receivedRtcp(p.data.data(), p.data.size());
      } else {
        to.receivedRtp(p.data.data(), p.data.size());
      }
    }
  }
  std::vector<Packet> packets;
};

struct Rendered {
  int channel;
  int width;
  int height;
  int counter;  // -1: unreadable
};

class RecordingRenderer : public VideoRenderer {
 public:
  void renderFrame(int channel, const VideoFrame& frame) override {
    const auto c = TestPattern::readCounter(frame);
    frames.push_back({channel, frame.width, frame.height, c ? *c : -1});
  }
  std::vector<Rendered> frames;
};

SrtpParams srtpParams() {
  SrtpParams p;
  p.key = "0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnop";
  return p;
}

// Two channels facing each other over queues, one sending and one rendering.
struct Link {
  explicit Link(VideoCodecType type, bool srtp = true, int width = 352, int height = 288)
      : sender(1, clock, 0x1111), receiver(2, clock, 0x2222), pattern(352, 288) {
    const auto* info = findVideoCodec(type);
    VideoSendCodec codec;
    codec.type = type;
    codec.payloadType = info->payloadType;
    codec.width = width;
    codec.height = height;
    codec.frameRate = 30;
    EXPECT_FALSE(sender.setSendCodec(codec));
    EXPECT_FALSE(receiver.setReceiveCodec(info->payloadType, type));
    sender.setTransport(&forward);
    receiver.setTransport(&back);
    receiver.setRenderer(&renderer);
    if (srtp) {
      EXPECT_FALSE(sender.enableSrtpSend(srtpParams()));
      EXPECT_FALSE(sender.enableSrtpReceive(srtpParams()));
      EXPECT_FALSE(receiver.enableSrtpSend(srtpParams()));
      EXPECT_FALSE(receiver.enableSrtpReceive(srtpParams()));
    }
    EXPECT_FALSE(sender.startSend());
    EXPECT_FALSE(receiver.startRender());
  }
  // One frame period: capture, send, deliver both ways, run the timers.
  void step(const std::function<bool(const QueueTransport::Packet&)>& drop = {}) {
    sender.sendFrame(pattern.next());
    forward.deliver(receiver, drop);
    receiver.runRtcp();
    sender.runRtcp();
    back.deliver(sender);
    forward.deliver(receiver);
    clock.advanceUs(33'333);
  }

  base::ManualClock clock{1'000'000};
  QueueTransport forward;
  QueueTransport back;
  VideoChannel sender;
  VideoChannel receiver;
  RecordingRenderer renderer;
  TestPattern pattern;
};

class VideoChannelPerCodec : public ::testing::TestWithParam<VideoCodecType> {};

TEST_P(VideoChannelPerCodec, FramesArriveInOrderWithSizeAndChannelOverSrtp) {
  Link link(GetParam());
  for (int i = 0; i < 30; ++i) link.step();
  ASSERT_EQ(link.renderer.frames.size(), 30u);
  for (int i = 0; i < 30; ++i) {
    const auto& f = link.renderer.frames[i];
    EXPECT_EQ(f.channel, 2);
    EXPECT_EQ(f.width, 352);
    EXPECT_EQ(f.height, 288);
    EXPECT_EQ(f.counter, i);
  }
  const auto sent = link.sender.statistics();
  const auto got = link.receiver.statistics();
  EXPECT_GT(sent.packetsSent, 30u);
  EXPECT_EQ(got.packetsReceived, sent.packetsSent);
  EXPECT_EQ(got.cumulativeLost, 0u);
  EXPECT_EQ(got.receiveErrors, 0u);
  EXPECT_GE(link.sender.statistics().rtcpReceived, 1u);  // the receiver's reports came back
  EXPECT_EQ(link.receiver.receiveWidth(), 352);
}

INSTANTIATE_TEST_SUITE_P(Codecs, VideoChannelPerCodec,
                         ::testing::Values(VideoCodecType::kH263, VideoCodecType::kMp4v, VideoCodecType::kH264,
                                           VideoCodecType::kI420),
                         [](const auto& info) {
                           const std::string name = findVideoCodec(info.param)->name;
                           return name == "MP4V-ES" ? std::string("MP4V") : name;
                         });

// Losing the opening key frame: the receiver shows nothing broken, asks by PLI, and
// the sender's next frame is a key frame that starts the picture again.
TEST(VideoChannel, LostKeyFrameIsRecoveredThroughPli) {
  for (VideoCodecType type : {VideoCodecType::kH264, VideoCodecType::kMp4v, VideoCodecType::kH263}) {
    Link link(type);
    const uint64_t lossAt = link.clock.nowUs();
    link.step([](const QueueTransport::Packet& p) { return !p.rtcp; });  // the whole key frame
    for (int i = 0; i < 40 && link.renderer.frames.empty(); ++i) link.step();
    ASSERT_FALSE(link.renderer.frames.empty()) << findVideoCodec(type)->name;
    EXPECT_LT(link.clock.nowUs() - lossAt, 1'000'000u) << findVideoCodec(type)->name;
    EXPECT_GE(link.receiver.counters().keyRequestsSent, 1u);
    EXPECT_GE(link.sender.counters().keyRequestsReceived, 1u);
    EXPECT_GE(link.sender.counters().keyFramesSent, 2u);
    // From the recovered key frame on, every frame in order.
    const int first = link.renderer.frames.front().counter;
    EXPECT_GE(first, 1);
    for (std::size_t i = 0; i < link.renderer.frames.size(); ++i) {
      EXPECT_EQ(link.renderer.frames[i].counter, first + static_cast<int>(i));
    }
  }
}

// A lost packet in the middle of the stream: the damaged frame is never rendered.
// A sender whose H.264 never carries its parameter sets in band (its SDP gave
// them): no picture until the receiver is handed them, every picture after.
TEST(VideoChannel, H264ParameterSetsGivenOutOfBandAreDecodedFirst) {
  auto encoder = VideoEncoder::create(VideoCodecType::kH264, VideoEncoderSettings{});
  ASSERT_TRUE(encoder);
  TestPattern pattern(352, 288);
  std::vector<std::vector<uint8_t>> sets;
  std::vector<std::vector<uint8_t>> units;  // the access units without them
  for (int i = 0; i < 10; ++i) {
    std::vector<uint8_t> unit;
    bool key = false;
    ASSERT_TRUE(encoder->encode(pattern.next(), i == 0, unit, key));
    std::vector<uint8_t> kept;
    std::size_t at = 0;
    while (at + 3 <= unit.size()) {  // Annex B: 00 00 01 before each NAL unit
      if (unit[at] != 0 || unit[at + 1] != 0 || unit[at + 2] != 1) {
        ++at;
        continue;
      }
      const std::size_t begin = at + 3;
      std::size_t end = begin;
      while (end + 3 <= unit.size() && !(unit[end] == 0 && unit[end + 1] == 0 && unit[end + 2] == 1)) ++end;
      if (end + 3 > unit.size()) end = unit.size();
      std::size_t last = end;
      while (last > begin && unit[last - 1] == 0) --last;
      const int type = begin < last ? unit[begin] & 0x1f : 0;
      if (type == 7 || type == 8) {
        if (i == 0) sets.emplace_back(unit.begin() + static_cast<std::ptrdiff_t>(begin),
                                      unit.begin() + static_cast<std::ptrdiff_t>(last));
      } else {
        kept.insert(kept.end(), {0, 0, 0, 1});
        kept.insert(kept.end(), unit.begin() + static_cast<std::ptrdiff_t>(begin),
                    unit.begin() + static_cast<std::ptrdiff_t>(last));
      }
      at = end;
    }
    units.push_back(std::move(kept));
  }
  ASSERT_EQ(sets.size(), 2u);
  for (const bool given : {false, true}) {
    SCOPED_TRACE(given ? "given" : "not given");
    base::ManualClock clock{1'000'000};
    VideoChannel receiver(2, clock, 0x2222);
    RecordingRenderer renderer;
    ASSERT_FALSE(receiver.setReceiveCodec(96, VideoCodecType::kH264));
    receiver.setReceiveParameterSets(96, given ? sets : std::vector<std::vector<uint8_t>>{});
    receiver.setRenderer(&renderer);
    ASSERT_FALSE(receiver.startRender());
    uint16_t sequence = 0;
    for (std::size_t f = 0; f < units.size(); ++f) {
      const auto payloads = packetizeVideo(VideoCodecType::kH264, units[f].data(), units[f].size(), 1200);
      for (std::size_t p = 0; p < payloads.size(); ++p) {
        std::vector<uint8_t> packet(kRtpHeaderSize);
        writeRtpHeader(packet.data(), p + 1 == payloads.size(), 96, sequence++, static_cast<uint32_t>(f * 6000),
                       0x1111);
        packet.insert(packet.end(), payloads[p].begin(), payloads[p].end());
        receiver.receivedRtp(packet.data(), packet.size());
      }
      clock.advanceUs(66'666);
    }
    ASSERT_EQ(renderer.frames.size(), given ? units.size() : 0u);
    for (std::size_t f = 0; f < renderer.frames.size(); ++f) EXPECT_EQ(renderer.frames[f].counter, static_cast<int>(f));
  }
}

TEST(VideoChannel, LossMidStreamRendersNoDamagedPicture) {
  Link link(VideoCodecType::kH264);
  for (int i = 0; i < 5; ++i) link.step();
  int seen = 0;
  link.step([&](const QueueTransport::Packet& p) { return !p.rtcp && seen++ == 0; });
  for (int i = 0; i < 20; ++i) link.step();
  for (const auto& f : link.renderer.frames) EXPECT_GE(f.counter, 0);
  std::vector<int> counters;
  for (const auto& f : link.renderer.frames) counters.push_back(f.counter);
  EXPECT_TRUE(std::find(counters.begin(), counters.end(), 5) == counters.end());
  EXPECT_TRUE(std::is_sorted(counters.begin(), counters.end()));
  EXPECT_GE(link.receiver.counters().framesLost, 1u);
  EXPECT_GE(link.receiver.counters().keyRequestsSent, 1u);
  EXPECT_EQ(counters.back(), 25);
}

TEST(VideoChannel, SendSizeFollowsTheCodec) {
  Link link(VideoCodecType::kH264, true, 128, 96);  // capture stays CIF: scaled down
  link.step();
  ASSERT_EQ(link.renderer.frames.size(), 1u);
  EXPECT_EQ(link.renderer.frames[0].width, 128);
  EXPECT_EQ(link.renderer.frames[0].height, 96);
}

// Raw frames start with their size in clear: on the wire it is ciphered when SRTP is on.
TEST(VideoChannel, SrtpCiphersThePayloadOnTheWire) {
  for (bool srtp : {false, true}) {
    Link link(VideoCodecType::kI420, srtp);
    link.sender.sendFrame(link.pattern.next());
    ASSERT_FALSE(link.forward.packets.empty());
    const auto& wire = link.forward.packets.front().data;
    ASSERT_GT(wire.size(), 16u);
    const std::vector<uint8_t> head(wire.begin() + 12, wire.begin() + 16);
    EXPECT_EQ(head == (std::vector<uint8_t>{0x01, 0x60, 0x01, 0x20}), !srtp) << "srtp " << srtp;
    link.forward.deliver(link.receiver);
    ASSERT_EQ(link.renderer.frames.size(), 1u);
    EXPECT_EQ(link.renderer.frames[0].counter, 0);
  }
}

// The engine routes RTCP to video by its sender: the source the channel receives from.
TEST(VideoChannel, RtcpFromTheRemoteSourceIsRecognised) {
  Link link(VideoCodecType::kI420, false);
  const std::vector<uint8_t> fromSender = {0x80, 201, 0, 1, 0, 0, 0x11, 0x11};
  const std::vector<uint8_t> fromOther = {0x80, 201, 0, 1, 0, 0, 0x22, 0x22};
  EXPECT_FALSE(link.receiver.isFromRemote(fromSender.data(), fromSender.size())) << "nothing received yet";
  link.step();
  EXPECT_TRUE(link.receiver.isFromRemote(fromSender.data(), fromSender.size()));
  EXPECT_FALSE(link.receiver.isFromRemote(fromOther.data(), fromOther.size()));
  EXPECT_FALSE(link.receiver.isFromRemote(fromSender.data(), 7));
}

// The round trip is taken when the far end's report arrives, not when statistics are read.
TEST(VideoChannel, RoundTripIsTakenWhenTheReportArrives) {
  Link link(VideoCodecType::kI420, false);
  link.sender.sendFrame(link.pattern.next());
  link.forward.deliver(link.receiver);
  link.sender.runRtcp();  // a sender report
  link.clock.advanceMs(10);
  link.forward.deliver(link.receiver);
  link.clock.advanceMs(5);  // held at the far end: its DLSR
  link.receiver.runRtcp();
  link.clock.advanceMs(10);
  link.back.deliver(link.sender);
  EXPECT_NEAR(link.sender.statistics().rttMs, 20, 1);
  link.clock.advanceMs(3000);
  EXPECT_NEAR(link.sender.statistics().rttMs, 20, 1) << "read three seconds after the report";
}

TEST(VideoChannel, SettingsOutsideTheCodecAreRefused) {
  base::ManualClock clock;
  VideoChannel c(0, clock, 1);
  VideoSendCodec h263;
  h263.type = VideoCodecType::kH263;
  h263.payloadType = 34;
  h263.width = 320;
  h263.height = 240;
  EXPECT_EQ(c.setSendCodec(h263), VideoError::kInvalidArgument);
  EXPECT_EQ(c.setReceiveCodec(128, VideoCodecType::kH264), VideoError::kInvalidArgument);
  EXPECT_EQ(c.stopSend(), VideoError::kNotSending);
  EXPECT_FALSE(c.startRender());
  EXPECT_EQ(c.startRender(), VideoError::kAlreadyRendering);
  const uint8_t junk[20] = {0x80, 99};
  EXPECT_EQ(c.receivedRtp(junk, sizeof junk), VideoError::kUnknownPayloadType);
}

TEST(RtcpFeedback, PliAndFirAreFoundInACompoundOthersNot) {
  std::vector<uint8_t> rr = {0x80, 201, 0, 1, 0, 0, 0, 1};
  auto withPli = rr;
  const auto pli = buildPli(1, 2);
  withPli.insert(withPli.end(), pli.begin(), pli.end());
  auto withFir = rr;
  const auto fir = buildFir(1, 2, 7);
  withFir.insert(withFir.end(), fir.begin(), fir.end());
  auto nack = pli;
  nack[0] = 0x81;
  nack[1] = 205;  // transport feedback, generic NACK: not a key request
  auto truncated = withPli;
  truncated.pop_back();
  EXPECT_TRUE(rtcpAsksKeyFrame(withPli.data(), withPli.size()));
  EXPECT_TRUE(rtcpAsksKeyFrame(withFir.data(), withFir.size()));
  EXPECT_FALSE(rtcpAsksKeyFrame(rr.data(), rr.size()));
  EXPECT_FALSE(rtcpAsksKeyFrame(nack.data(), nack.size()));
  EXPECT_FALSE(rtcpAsksKeyFrame(truncated.data(), truncated.size()));
}

// The assembler on hand-made packets: sequence numbers, timestamps, markers.
TEST(FrameAssembler, ReordersWithinAFrameAndGivesUpHoles) {
  const uint8_t b = 0;
  struct In {
    uint32_t seq;
    uint32_t ts;
    bool marker;
  };
  struct Case {
    const char* what;
    std::vector<In> packets;
    uint64_t waitUs;               // before the last packet
    std::vector<uint32_t> frames;  // timestamps out, in order
    std::vector<bool> lostBefore;  // per frame out
  };
  const std::vector<Case> cases = {
      {"in order", {{1, 10, false}, {2, 10, true}, {3, 20, true}}, 0, {10, 20}, {false, false}},
      {"reordered inside a frame", {{2, 10, true}, {1, 10, false}, {3, 20, true}}, 0, {10, 20}, {false, false}},
      {"hole waits", {{1, 10, true}, {3, 20, true}}, 0, {10}, {false}},
      {"hole given up after the wait", {{1, 10, true}, {3, 20, false}, {4, 20, true}, {6, 30, true}}, 50'000,
       {10, 30}, {false, true}},
      {"hole given up after two whole frames", {{1, 10, true}, {3, 20, true}, {4, 30, true}, {5, 40, true}}, 0,
       {10, 30, 40}, {false, true, false}},
      {"a slow frame is no hole", {{1, 10, false}, {2, 10, false}, {3, 10, false}, {4, 10, true}}, 0, {10},
       {false}},
      {"late packet ignored", {{1, 10, true}, {2, 20, true}, {1, 10, true}, {3, 30, true}}, 0, {10, 20, 30},
       {false, false, false}},
  };
  for (const auto& c : cases) {
    FrameAssembler a;
    std::vector<uint32_t> out;
    std::vector<bool> lost;
    FrameAssembler::Frame f;
    uint64_t now = 0;
    for (std::size_t i = 0; i < c.packets.size(); ++i) {
      const auto& p = c.packets[i];
      if (i + 1 == c.packets.size()) now += c.waitUs;
      if (i > 0) now += 30'000;  // packets of a frame may come slower than the hole wait
      a.insert(p.seq, p.ts, p.marker, 96, &b, 1, now);
      while (a.pop(f, now)) {
        out.push_back(f.timestamp);
        lost.push_back(f.lostBefore);
      }
    }
    EXPECT_EQ(out, c.frames) << c.what;
    EXPECT_EQ(lost, c.lostBefore) << c.what;
  }
}

}  // namespace
}  // namespace mediakit

namespace mediakit {
namespace {

// Lip sync: with a render delay each picture waits that long after decoding and
// then renders, in order, from the next packet or timer run; no delay renders at
// once; lowering the delay lets the held pictures go.
TEST(VideoChannel, RenderDelayHoldsPicturesForTheVoicesPlayout) {
  Link link(VideoCodecType::kH263, false);
  link.receiver.setRenderDelayMs(90);  // due in the third frame period of 33 ms
  for (int i = 0; i < 3; ++i) link.step();
  EXPECT_TRUE(link.renderer.frames.empty()) << "held while younger than the delay";
  link.step();
  ASSERT_EQ(link.renderer.frames.size(), 1u) << "the first picture is due at the fourth step";
  for (int i = 0; i < 10; ++i) link.step();
  ASSERT_EQ(link.renderer.frames.size(), 11u) << "three pictures stay held";
  // Nothing more arrives: the timer alone renders what comes due.
  link.clock.advanceUs(150'000);
  link.receiver.runRtcp();
  ASSERT_EQ(link.renderer.frames.size(), 14u);
  for (std::size_t i = 0; i < link.renderer.frames.size(); ++i) EXPECT_EQ(link.renderer.frames[i].counter, int(i));

  link.receiver.setRenderDelayMs(90);
  for (int i = 0; i < 2; ++i) link.step();
  EXPECT_EQ(link.renderer.frames.size(), 14u);
  link.receiver.setRenderDelayMs(0);
  link.receiver.runRtcp();
  EXPECT_EQ(link.renderer.frames.size(), 16u) << "no delay: the held pictures go at once";
  link.step();
  EXPECT_EQ(link.renderer.frames.size(), 17u);
  link.receiver.setRenderDelayMs(5000);
  EXPECT_EQ(link.receiver.renderDelayMs(), 1000) << "capped";
}

}  // namespace
}  // namespace mediakit
