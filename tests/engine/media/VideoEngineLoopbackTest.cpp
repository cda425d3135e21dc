// Two video engines, each with the test-pattern camera, carry live video both ways
// over loopback UDP sockets with SRTP on: the far renderer gets frames of the right
// size, on its own channel number, with the pattern's counter going up; SRTP
// switched on again at one end of a running call.

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "engine/core/EventListeners.h"
#include "engine/media/VideoEngineGips.h"
#include "engine/net/TransportUtils.h"
#include "mediakit/video/TestPattern.h"
#include "tests/engine/media/MediaTestSupport.h"

namespace korvane::mediatest {
namespace {

constexpr const char* kKeyingText = "abcdefghijklmnop01234567890123456789012345678901234567890123456";

class FrameListener : public KorvaneRenderFrameEventListener {
 public:
  bool fireRenderFrameEventReceived(unsigned char*, int, bool) override { return false; }
  bool fireRenderFrameEventReceived(unsigned char* data, int size, int width, int height, int channel,
                                    bool isLocal) override {
    if (isLocal) {
      ++local;
      return false;
    }
    mediakit::VideoFrame f(width, height);
    if (static_cast<std::size_t>(size) != f.data.size()) return false;
    std::copy(data, data + size, f.data.begin());
    const auto counter = mediakit::TestPattern::readCounter(f);
    std::lock_guard lock(mutex);
    frames.push_back({width, height, channel, counter ? *counter : -1});
    return false;
  }
  struct Frame {
    int width, height, channel, counter;
  };
  std::vector<Frame> snapshot() {
    std::lock_guard lock(mutex);
    return frames;
  }
  std::atomic<int> local{0};
  std::mutex mutex;
  std::vector<Frame> frames;
};

struct Peer {
  EventListeners listeners{nullptr};
  FrameListener frames;
  std::unique_ptr<CKVVideoEngine> engine;
  Fd rtp = udpSocket();
  Fd rtcp = udpSocket();
  Fd stream;  // the relay's TCP link when set: framed RTP only
  int channel = -1;
  std::atomic<bool> stop{false};
  std::thread reader;
  char err[CKVVideoEngine::kErrSize] = {};

  explicit Peer(int skipChannels) {
    char e[256] = {};
    listeners.addRenderFrameEventsListener(&frames, e);
    engine = std::make_unique<CKVVideoEngine>(
        0, mediakit::VideoEngineOptions{nullptr, true, std::make_shared<mediakit::DefaultDeviceSource>(true, nullptr)});
    engine->setEventListeners(&listeners);
    EXPECT_FALSE(engine->Initialize(nullptr));
    EXPECT_FALSE(engine->setSrtpKeyingText(kKeyingText));
    EXPECT_FALSE(engine->LoadGipsCodecs(err)) << err;
    for (int i = 0; i <= skipChannels; ++i) EXPECT_FALSE(engine->GetNextAvailableChannel(&channel, err));
  }
  ~Peer() {
    stop = true;
    if (reader.joinable()) reader.join();
    engine.reset();  // before the sockets close
  }
  void connectTo(Peer& other) {
    EXPECT_FALSE(engine->SetExtTransport(kMeExtTransportDatagram, channel, "127.0.0.1", localPort(other.rtp.fd),
                                         localPort(other.rtcp.fd), rtp.fd, rtcp.fd, err, 0))
        << err;
    EXPECT_FALSE(engine->ToggleSRTPSession(channel, true, err)) << err;
    reader = std::thread([this] { readLoop(); });
  }
  void connectStream(Fd end) {
    stream = std::move(end);
    EXPECT_FALSE(engine->SetExtTransport(kMeExtTransportStream, channel, "127.0.0.1", 0, 0, stream.fd, stream.fd,
                                         err, 0))
        << err;
    EXPECT_FALSE(engine->ToggleSRTPSession(channel, true, err)) << err;
    reader = std::thread([this] { readLoop(); });
  }
  void readLoop() {
    std::vector<char> buf(2048);
    std::vector<char> raw(2049);
    while (!stop) {
      if (stream.fd >= 0) {
        pollfd p{stream.fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        int length = 0, rawLength = 0;
        char e[CKVVideoEngine::kErrSize] = {};
        if (TransportUtils::readPacket(stream.fd, buf.data(), &length, raw.data(), &rawLength, 2048, e)) return;
        engine->ReceivedRtpPacket(channel, buf.data(), length);
        continue;
      }
      pollfd fds[2] = {{rtp.fd, POLLIN, 0}, {rtcp.fd, POLLIN, 0}};
      if (::poll(fds, 2, 50) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (!(fds[i].revents & POLLIN)) continue;
        const auto n = ::recv(fds[i].fd, buf.data(), buf.size(), 0);
        if (n <= 12 || buf[0] == ' ') continue;  // the opening null packets
        if (i == 0) {
          engine->ReceivedRtpPacket(channel, buf.data(), static_cast<int>(n));
        } else {
          engine->ReceivedRtcpPacket(channel, buf.data(), static_cast<int>(n));
        }
      }
    }
  }
  bool startSending(const char* codecName) {
    int count = 0;
    engine->GetNumberOfCodecs(count, err);
    for (int order = 0; order < count; ++order) {
      CKVVideoCodec codec;
      bool flag = false;
      if (engine->GetCodecInfo(order, &codec, &flag, err)) return false;
      if (codec.plName == codecName) return !engine->StartSend(channel, &codec, err);
    }
    return false;
  }
};

class VideoLoopback : public ::testing::TestWithParam<std::tuple<const char*, bool>> {};

TEST_P(VideoLoopback, LiveVideoBothWaysWithSrtp) {
  const auto [codecName, overTcp] = GetParam();
  Peer a(0), b(1);  // b's call takes its second channel: the numbers differ
  ASSERT_EQ(a.channel, 0);
  ASSERT_EQ(b.channel, 1);
  if (overTcp) {
    auto [ea, eb] = tcpLink();
    a.connectStream(std::move(ea));
    b.connectStream(std::move(eb));
  } else {
    a.connectTo(b);
    b.connectTo(a);
  }
  ASSERT_TRUE(a.startSending(codecName)) << a.err;
  ASSERT_TRUE(b.startSending(codecName)) << b.err;
  auto enough = [](Peer& p) { return p.frames.snapshot().size() >= 15; };
  // Raw I420 over UDP loses whole frames to socket overflow when the receiver runs
  // slow (ThreadSanitizer, a loaded machine); the wait ends as soon as both have enough.
  EXPECT_TRUE(waitFor([&] { return enough(a) && enough(b); }, 30s));
  for (Peer* p : {&a, &b}) {
    const auto frames = p->frames.snapshot();
    const auto k = p->engine->kit().channel(p->channel)->counters();
    const auto st = p->engine->kit().channel(p->channel)->statistics();
    ASSERT_GE(frames.size(), 15u) << "decoded " << k.framesDecoded << " lost " << k.framesLost << " key requests "
                                  << k.keyRequestsSent << " packets " << st.packetsReceived << " lost "
                                  << st.cumulativeLost << " errors " << st.receiveErrors;
    int last = -1;
    for (const auto& f : frames) {
      EXPECT_EQ(f.width, 352);
      EXPECT_EQ(f.height, 288);
      EXPECT_EQ(f.channel, p->channel);
      EXPECT_GT(f.counter, last);
      last = f.counter;
    }
    EXPECT_GT(p->frames.local.load(), 0);
    int w = 0, h = 0;
    EXPECT_FALSE(p->engine->GetVideoDimensions(p->channel, w, h, p->err));
    EXPECT_EQ(w, 352);
    EXPECT_EQ(h, 288);
  }
  // Stopping a's video: a shows nothing more.
  EXPECT_FALSE(a.engine->StopPlayout(a.channel, a.err, true));
  const auto before = a.frames.snapshot().size();
  CallStatistics first, second;
  EXPECT_FALSE(b.engine->GetCallStats(b.channel, &first, b.err));
  EXPECT_TRUE(waitFor([&] {
    b.engine->GetCallStats(b.channel, &second, b.err);
    return second.packetsSent > first.packetsSent + 10;
  }, 5s));
  EXPECT_EQ(a.frames.snapshot().size(), before);
}

INSTANTIATE_TEST_SUITE_P(Codecs, VideoLoopback,
                         ::testing::Combine(::testing::Values("H264", "MP4V-ES", "H263", "I420"),
                                            ::testing::Bool()),
                         [](const auto& info) {
                           std::string n = std::get<0>(info.param);
                           return (n == "MP4V-ES" ? std::string("MP4V") : n) +
                                  (std::get<1>(info.param) ? "_Tcp" : "_Udp");
                         });

// The end answering a re-INVITE switches video SRTP on again mid-call: with the
// same keying text its sessions go on (a restarted one sends SRTCP index 0 again,
// which the far end refuses as a replay, and after a sequence wrap its RTP
// decrypts to garbage); a new text starts new sessions; off forgets the key.
TEST(VideoEngineGips, SrtpSwitchedOnAgainMidCallKeepsItsSessionsUntilTheKeyChanges) {
  Peer a(0), b(0);
  a.connectTo(b);
  b.connectTo(a);
  ASSERT_TRUE(a.startSending("H263")) << a.err;
  ASSERT_TRUE(b.startSending("H263")) << b.err;
  auto stats = [](Peer& p) { return p.engine->kit().channel(p.channel)->statistics(); };
  // A few reports first, so a restarted index would stay below what a has seen for a while.
  ASSERT_TRUE(waitFor([&] { return stats(a).rtcpReceived >= 3 && stats(b).rtcpReceived >= 3; }, 10s));

  ASSERT_FALSE(b.engine->ToggleSRTPSession(b.channel, true, b.err)) << b.err;
  const auto reports = stats(a).rtcpReceived, errors = stats(a).receiveErrors;
  const auto frames = a.frames.snapshot().size();
  EXPECT_TRUE(waitFor([&] { return stats(a).rtcpReceived >= reports + 2; }, 6s))
      << "reports accepted after switching SRTP on again: " << stats(a).rtcpReceived - reports << ", refused "
      << stats(a).receiveErrors - errors;
  EXPECT_EQ(stats(a).receiveErrors, errors);
  EXPECT_GE(a.frames.snapshot().size(), frames + 5) << "the picture went on";

  // A new keying text at b only: new sessions, which a cannot read.
  ASSERT_FALSE(b.engine->setSrtpKeyingText("ZYXWVUTSRQPONMLK98765432109876543210987654321098765432109876543"));
  ASSERT_FALSE(b.engine->ToggleSRTPSession(b.channel, true, b.err)) << b.err;
  EXPECT_TRUE(waitFor([&] { return stats(a).receiveErrors >= errors + 2; }, 6s)) << "b's new key went unnoticed";

  ASSERT_FALSE(b.engine->ToggleSRTPSession(b.channel, false, b.err)) << b.err;
  EXPECT_FALSE(b.engine->channel(b.channel)->IsEncrypted());
  ASSERT_FALSE(b.engine->ToggleSRTPSession(b.channel, true, b.err)) << b.err;
  EXPECT_TRUE(b.engine->channel(b.channel)->IsEncrypted()) << "on again after off: new sessions";
}

TEST(VideoEngineGips, CodecTableCompactsInNameOrderAndPacketsAreToldApart) {
  Peer p(0);
  int count = 0;
  EXPECT_FALSE(p.engine->GetNumberOfCodecs(count, p.err));
  EXPECT_EQ(count, 4);
  std::vector<std::string> names;
  for (int order = 0; order < count; ++order) {
    CKVVideoCodec c;
    bool flag = true;
    ASSERT_FALSE(p.engine->GetCodecInfo(order, &c, &flag, p.err));
    EXPECT_EQ(c.order, order);
    EXPECT_FALSE(flag);
    names.push_back(c.plName);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"H263", "H264", "MP4V-ES", "I420"}));  // no LSVX here
  CKVVideoCodec c;
  EXPECT_TRUE(p.engine->GetCodecInfo(count, &c, nullptr, p.err));
  EXPECT_STREQ(p.err, "codec order not found! ");
  const char h264[2] = {char(0x80), char(0x80 | 120)};  // marker set, payload type 120
  const char pcmu[2] = {char(0x80), 0};
  EXPECT_TRUE(p.engine->IsVideoPacket(h264, 2));
  EXPECT_FALSE(p.engine->IsVideoPacket(pcmu, 2));
  // A packet for a channel that does not exist is dropped and counted.
  EXPECT_TRUE(p.engine->ReceivedRtpPacket(7, h264, 2));
  EXPECT_EQ(p.engine->unknownChannelPackets(), 1);

  // A call's channel: video under the numbers it takes, a peer's own among
  // them, never under the call's voice numbers.
  const char peers[2] = {char(0x80), char(0x80 | 96)};
  EXPECT_TRUE(p.engine->IsVideoPacketOn(p.channel, h264, 2, MediaOrigin::kUnknown));
  EXPECT_FALSE(p.engine->IsVideoPacketOn(p.channel, peers, 2, MediaOrigin::kUnknown));
  CKVVideoCodec h264At96;
  h264At96.plName = "H264";
  h264At96.plType = 96;
  ASSERT_FALSE(p.engine->SetRecvPayloadType(p.channel, &h264At96, p.err));
  EXPECT_TRUE(p.engine->IsVideoPacketOn(p.channel, peers, 2, MediaOrigin::kUnknown));
  EXPECT_FALSE(p.engine->IsVideoPacket(peers, 2));  // the table's numbers alone say nothing of it
  EXPECT_FALSE(p.engine->IsVideoPacketOn(p.channel, pcmu, 2, MediaOrigin::kUnknown));
  ASSERT_FALSE(p.engine->SetVoicePayloadTypes(p.channel, {0, 96, 120}, p.err));
  EXPECT_FALSE(p.engine->IsVideoPacketOn(p.channel, peers, 2, MediaOrigin::kUnknown));
  EXPECT_FALSE(p.engine->IsVideoPacketOn(p.channel, h264, 2, MediaOrigin::kUnknown));
  // A number of both media: the peer's stream it came from decides.
  EXPECT_TRUE(p.engine->IsVideoPacketOn(p.channel, peers, 2, MediaOrigin::kVideo));
  EXPECT_FALSE(p.engine->IsVideoPacketOn(p.channel, peers, 2, MediaOrigin::kVoice));
  // Voice alone, or neither, stays so whatever the stream.
  EXPECT_FALSE(p.engine->IsVideoPacketOn(p.channel, pcmu, 2, MediaOrigin::kVideo));
  const char unknown[2] = {char(0x80), char(111)};
  EXPECT_FALSE(p.engine->IsVideoPacketOn(p.channel, unknown, 2, MediaOrigin::kVideo));
  EXPECT_TRUE(p.engine->SetVoicePayloadTypes(7, {0}, p.err));
  // The next call on the channel starts without the last one's voice numbers.
  ASSERT_FALSE(p.engine->ReleaseChannel(p.channel, p.err)) << p.err;
  EXPECT_TRUE(p.engine->IsVideoPacketOn(p.channel, h264, 2, MediaOrigin::kUnknown));
  EXPECT_FALSE(p.engine->IsVideoPacketOn(p.channel, nullptr, 0, MediaOrigin::kUnknown));
}

// Two calls in one engine: stopping one call's video leaves the other's camera and
// sending running.
TEST(VideoEngineGips, StoppingOneCallKeepsTheOtherSending) {
  Peer p(0);
  int second = -1;
  ASSERT_FALSE(p.engine->GetNextAvailableChannel(&second, p.err));
  Fd sink = udpSocket();
  Fd rtp2 = udpSocket(), rtcp2 = udpSocket();
  ASSERT_FALSE(p.engine->SetExtTransport(kMeExtTransportDatagram, p.channel, "127.0.0.1", localPort(sink.fd),
                                         localPort(sink.fd), p.rtp.fd, p.rtcp.fd, p.err, 0));
  ASSERT_FALSE(p.engine->SetExtTransport(kMeExtTransportDatagram, second, "127.0.0.1", localPort(sink.fd),
                                         localPort(sink.fd), rtp2.fd, rtcp2.fd, p.err, 0));
  CKVVideoCodec codec;
  ASSERT_FALSE(p.engine->GetCodecInfo(3, &codec, nullptr, p.err));  // I420: cheap
  ASSERT_FALSE(p.engine->StartSend(p.channel, &codec, p.err));
  ASSERT_FALSE(p.engine->StartSend(second, &codec, p.err));
  ASSERT_FALSE(p.engine->StopPlayout(p.channel, p.err, true));
  EXPECT_TRUE(p.engine->kit().running());
  CallStatistics a, b;
  p.engine->GetCallStats(second, &a, p.err);
  EXPECT_TRUE(waitFor([&] {
    p.engine->GetCallStats(second, &b, p.err);
    return b.packetsSent > a.packetsSent + 100;
  }, 5s));
  ASSERT_FALSE(p.engine->StopPlayout(second, p.err, true));
  EXPECT_FALSE(p.engine->kit().running());
  p.engine.reset();
}

TEST(VideoEngineGips, BeforeInitializeEverythingFails) {
  CKVVideoEngine engine(0, {nullptr, false, std::make_shared<mediakit::DefaultDeviceSource>(true, nullptr)});
  char err[CKVVideoEngine::kErrSize];
  int count = 0;
  EXPECT_TRUE(engine.GetNumberOfCodecs(count, err));
  EXPECT_STREQ(err, "cannot call function before calling init()");
  int channel = -1;
  EXPECT_TRUE(engine.GetNextAvailableChannel(&channel, err));
}

TEST(VideoEngineGips, TargetParametersDefaultPerArgument) {
  CKVVideoEngine engine(0, {nullptr, false, std::make_shared<mediakit::DefaultDeviceSource>(true, nullptr)});
  engine.SetTgtCodecParameters(0, 0, 0, 176, 144);
  int f, b, m, w, h;
  engine.GetTgtCodecParameters(f, b, m, w, h);
  EXPECT_EQ((std::vector<int>{f, b, m, w, h}), (std::vector<int>{15, 500, 1000, 176, 144}));
  engine.SetTgtCodecParameters(0, 0, 0, 0, 0);
  engine.GetTgtCodecParameters(f, b, m, w, h);
  EXPECT_EQ((std::vector<int>{w, h}), (std::vector<int>{352, 288}));
}

TEST(VideoEngineGips, CaptureDeviceByUnknownNameFailsAnEmptyNameTakesThePreferredOne) {
  Peer p(0);
  EXPECT_FALSE(p.engine->SetCaptureDevice("", p.err)) << p.err;
  EXPECT_EQ(p.engine->kit().captureDeviceName(), mediakit::TestPatternDevice::kName);
  EXPECT_TRUE(p.engine->SetCaptureDevice("no such camera", p.err));
  EXPECT_NE(std::string(p.err).find("No such capture device"), std::string::npos);
  EXPECT_FALSE(p.engine->SetCaptureDevice(mediakit::TestPatternDevice::kName, p.err));
  EXPECT_FALSE(p.engine->SetCaptureDeviceAtIndex(-1));  // false: nothing selected
}

}  // namespace
}  // namespace korvane::mediatest

namespace korvane::mediatest {
namespace {

// The load alarm driven by hand on an injected clock: the seventh alarm of a run
// averaging above 90 lowers every playing channel to 128 by 96.
TEST(VideoEngineGips, HighLoadLowersPlayingChannelsOnly) {
  struct Case {
    const char* what;
    int load;
    uint64_t gapUs;
    bool lowered;
  };
  const std::vector<Case> cases = {
      {"steady high load", 95, 1'000'000, true},
      {"load under the threshold", 85, 1'000'000, false},
      {"loads above 200 are noise", 250, 1'000'000, false},
      {"alarms too far apart", 95, 6'000'000, false},
  };
  for (const auto& c : cases) {
    base::ManualClock clock(1'000'000);
    CKVVideoEngine engine(0, {&clock, false, std::make_shared<mediakit::DefaultDeviceSource>(true, nullptr)});
    char err[CKVVideoEngine::kErrSize];
    ASSERT_FALSE(engine.Initialize(nullptr));
    ASSERT_FALSE(engine.LoadGipsCodecs(err));
    int playing = -1, paused = -1;
    ASSERT_FALSE(engine.GetNextAvailableChannel(&playing, err));
    ASSERT_FALSE(engine.GetNextAvailableChannel(&paused, err));
    CKVVideoCodec codec;
    ASSERT_FALSE(engine.GetCodecInfo(0, &codec, nullptr, err));  // H263
    ASSERT_FALSE(engine.StartSend(playing, &codec, err)) << err;
    ASSERT_FALSE(engine.StartSend(paused, &codec, err)) << err;
    ASSERT_FALSE(engine.SetChannelPlaying(paused, false, err));
    for (int i = 0; i < 7; ++i) {
      engine.videoCallback().PerformanceAlarm(c.load);
      clock.advanceUs(c.gapUs);
    }
    const auto sent = engine.kit().channel(playing)->sendCodec();
    EXPECT_EQ(sent.width, c.lowered ? 128 : 352) << c.what;
    EXPECT_EQ(sent.height, c.lowered ? 96 : 288) << c.what;
    EXPECT_EQ(engine.kit().channel(paused)->sendCodec().width, 352) << c.what;
    int f, b, m, w, h;
    engine.GetTgtCodecParameters(f, b, m, w, h);
    EXPECT_EQ(w, 352) << c.what;  // the target stays for the next call
  }
}

}  // namespace
}  // namespace korvane::mediatest

namespace korvane::mediatest {
namespace {

std::unique_ptr<VideoDevice> dev(const char* name, int rank = 0, bool excluded = false) {
  return VideoDevice::Make(-1, name, rank, excluded);
}

TEST(VideoDeviceLists, CapabilitiesKeepTheFirstOfEachSizeAndRate) {
  VideoDevice d;
  d.AddCapabilities(352, 288, 30, 1);
  d.AddCapabilities(352, 288, 30, 2);  // same size and rate, another type: dropped
  d.AddCapabilities(176, 144, 30, 1);
  ASSERT_EQ(d.capabilities.size(), 2u);
  EXPECT_EQ(d.capabilities.front()->videoType, 1);
  EXPECT_EQ(d.capabilities.back()->index, 2);  // no gap in the numbering
}

TEST(VideoDeviceLists, RanksPreferencesAndExclusions) {
  VideoDeviceList present;
  present.Add(dev("A"));
  present.Add(dev("B"));
  present.Add(dev("C"));
  VideoDeviceList none;
  present.AddPrefs(none, false);
  EXPECT_EQ(present.FindByName("A")->preference, 1);
  EXPECT_EQ(present.FindByName("C")->preference, 3);

  VideoDeviceList stored;  // A 1 and X 5, X not present
  stored.Add(dev("A", 1));
  stored.Add(dev("X", 5));
  present.AddPrefs(stored, false);
  EXPECT_EQ(present.FindByName("A")->preference, 1);
  EXPECT_EQ(present.FindByName("B")->preference, 6);
  EXPECT_EQ(present.FindByName("C")->preference, 7);
  EXPECT_FALSE(present.ContainsDeviceName("X"));
  EXPECT_FALSE(present.ContainsDeviceName("a"));  // names match exactly
  EXPECT_EQ(present.GetPreferredDevice(0), present.GetPreferredDevice(1));
  EXPECT_EQ(present.GetPreferredDevice(2)->name, "B");

  const CaptureDevicePref_t prefs[] = {{"A", 1, true}, {"B", 1, true}, {"C", 2, false}, {"C", 9, true}};
  VideoDeviceList fromApi;
  fromApi.FromApiStruct(prefs, 4);
  EXPECT_TRUE(fromApi.FindByName("C")->excluded);  // the later record wins
  EXPECT_EQ(fromApi.FindByName("C")->preference, 9);
  EXPECT_EQ(fromApi.GetPreferredDevice(1), nullptr);  // all excluded
}

TEST(VideoDeviceLists, SecondDeviceUnderANameKeepsTheFirstsFormats) {
  VideoDeviceList list;
  auto first = dev("cam", 1);
  first->AddCapabilities(640, 480, 30, 0);
  list.Add(std::move(first));
  list.Add(VideoDevice::Make(4, "cam", 2, true));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list.FindByName("cam")->index, 4);
  EXPECT_EQ(list.FindByName("cam")->preference, 2);
  EXPECT_EQ(list.FindByName("cam")->capabilities.size(), 1u);
}

TEST(VideoDeviceLists, TheEngineListsTheTestPatternOrNothing) {
  CKVVideoEngine withPattern(0, {nullptr, false, std::make_shared<mediakit::DefaultDeviceSource>(true, nullptr)});
  const auto list = withPattern.GetCaptureDevices();
  ASSERT_EQ(list.size(), 1u);
  const VideoDevice* d = list.FindByName(mediakit::TestPatternDevice::kName);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->index, 0);
  EXPECT_NE(d->capabilities.Find(352, 288, 30), nullptr);

  CKVVideoEngine noCamera(0, {nullptr, false, std::make_shared<mediakit::DefaultDeviceSource>(false, nullptr)});
  EXPECT_TRUE(noCamera.GetCaptureDevices().empty());
  char err[CKVVideoEngine::kErrSize];
  EXPECT_FALSE(noCamera.SetCaptureDeviceAtIndex(0));  // an index the kit does not have: nothing selected
  EXPECT_TRUE(noCamera.SetCaptureDevice(mediakit::TestPatternDevice::kName, err));
}

}  // namespace
}  // namespace korvane::mediatest
