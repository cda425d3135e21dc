// Live video between two media engines, each with its video half and the
// test-pattern camera, over the call's real media transports with SRTP on:
// - through the test relay server, one end on the framed TCP link, the other on
//   plain UDP to the relay's ports: frames reach both far renderers with their
//   size, channel and rising counter;
// - straight UDP through a lossy hop that drops the opening key frame: the far end
//   asks by RTCP PLI, which travels back through the transport's receive thread and
//   the media engine's packet router to the sender, and the picture comes back in
//   well under a second (the periodic key frame would take two).

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "engine/api/KorvaneAPI.h"
#include "engine/media/VideoEngineGips.h"
#include "engine/net/UdpTransport.h"
#include "mediakit/video/TestPattern.h"
#include "testbed/zavrelay/ZavRelay.h"
#include "tests/engine/media/VoiceCallSupport.h"

namespace korvane::relaytest {
namespace {

using namespace std::chrono_literals;
using mediatest::Fd;
using mediatest::localPort;
using mediatest::waitFor;

constexpr char kRelayKey[] = "Rb4-media-relay-key7";
constexpr const char* kKeyingText = "abcdefghijklmnop01234567890123456789012345678901234567890123456";

Fd udpOn() {
  Fd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(s.fd, reinterpret_cast<const sockaddr*>(&a), sizeof(a)) != 0) return Fd();
  return s;
}

class Frames : public KorvaneRenderFrameEventListener {
 public:
  bool fireRenderFrameEventReceived(unsigned char*, int, bool) override { return false; }
  bool fireRenderFrameEventReceived(unsigned char* data, int size, int width, int height, int channel,
                                    bool isLocal) override {
    if (isLocal) return false;
    mediakit::VideoFrame f(width, height);
    if (static_cast<std::size_t>(size) != f.data.size()) return false;
    std::copy(data, data + size, f.data.begin());
    const auto counter = mediakit::TestPattern::readCounter(f);
    std::lock_guard lock(mutex);
    if (frames.empty()) first = std::chrono::steady_clock::now();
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
  std::mutex mutex;
  std::vector<Frame> frames;
  std::chrono::steady_clock::time_point first;
};

enum class Path { kDirect, kTcpRelay };

// One end of a video call: a media engine with a voice slot and its video half,
// SRTP on both, and the call's transport whose receive thread feeds the engine.
struct VideoEnd {
  mediakit::VoiceEngine voice{{nullptr, true, 500}};
  MediaKitVoice binding{voice};
  EventListeners listeners{nullptr};
  Frames frames;
  Fd rtp, rtcp;
  std::unique_ptr<MediaEngine> engine;
  CKVVideoEngine* video = nullptr;
  std::unique_ptr<ZavTransport> transport;
  int slot = -1, voiceChannel = -1, videoChannel = -1;
  char err[256] = {};

  ~VideoEnd() {
    if (transport) {
      // As a call's end does: the engine lets go of the sockets before the
      // relay's teardown closes them under a send.
      if (engine && voiceChannel >= 0) engine->clearExtVoiceTransport(voiceChannel, err);
      if (video && videoChannel >= 0) video->ClearExtTransport(videoChannel, err);
      transport->shutdown();
      transport->join();
      transport->teardownRelay(err);
    }
    engine.reset();  // its kit threads stop before the sockets close
    transport.reset();
  }
  void make(Path path, const std::string& servers, int skipVideoChannels) {
    ASSERT_FALSE(voice.init(mediakit::AudioDeviceModule::create()));
    ASSERT_FALSE(voice.setSoundDevices("null:", "null:"));
    ASSERT_FALSE(listeners.addRenderFrameEventsListener(&frames, err));
    MediaEngineOptions options;
    options.kit = &binding;
    options.srtpKeyingText = kKeyingText;  // the video half keys with the same text
    auto v = std::make_unique<CKVVideoEngine>(
        0, mediakit::VideoEngineOptions{nullptr, true, std::make_shared<mediakit::DefaultDeviceSource>(true, nullptr)});
    v->setEventListeners(&listeners);
    video = v.get();
    options.video = std::move(v);
    engine = std::make_unique<MediaEngine>(&listeners, 0, std::move(options));
    ASSERT_FALSE(video->LoadGipsCodecs(err)) << err;
    ASSERT_FALSE(engine->getNextAvailableVoiceChannelId(&slot, err)) << err;
    voiceChannel = engine->getVoiceChannel(slot);
    for (int i = 0; i <= skipVideoChannels; ++i) ASSERT_FALSE(video->GetNextAvailableChannel(&videoChannel, err));
    ASSERT_FALSE(video->SetAudioChannel(videoChannel, voiceChannel, err)) << err;
    ASSERT_FALSE(engine->toggleVoiceSRTPSession(slot, true, err, false)) << err;
    ASSERT_FALSE(video->ToggleSRTPSession(videoChannel, true, err)) << err;
    if (path == Path::kTcpRelay) {
      transport = std::make_unique<ZavTransport>("alice", "velto.com", "pw-Relay-01", servers, engine.get());
    } else {
      transport = std::make_unique<UdpTransport>("alice", "velto.com", "pw-Relay-01", servers, engine.get());
    }
    transport->setExchangeTimeoutMs(2000);
  }
  // The ports the far end sends to: the relay's, or our own sockets'.
  void request(Path path, unsigned short& port, unsigned short& rtcpPort) {
    char address[64] = "127.0.0.1";
    if (path == Path::kTcpRelay) {
      ASSERT_FALSE(transport->requestRelay(ZavTransport::ZavTransport_TCP, address, ZavTransport::ZavRelayType_RTP,
                                           &port, &rtcpPort, -1, -1, err))
          << err;
      return;
    }
    rtp = udpOn();
    rtcp = udpOn();
    port = localPort(rtp.fd);
    rtcpPort = localPort(rtcp.fd);
    ASSERT_FALSE(transport->requestRelay(ZavTransport::ZavTransport_UDP_NotRelayed, address,
                                         ZavTransport::ZavRelayType_RTP, &port, &rtcpPort, rtp.fd, rtcp.fd, err))
        << err;
  }
  // Video and voice of the call leave through the transport's sockets; its
  // receive thread hands every packet to the media engine's router.
  void connect(Path path, unsigned short farRtp, unsigned short farRtcp) {
    ASSERT_FALSE(transport->setDestination("127.0.0.1", farRtp, farRtcp, "0.0.0.0", err)) << err;
    const auto variant = path == Path::kTcpRelay ? kMeExtTransportStream : kMeExtTransportDatagram;
    ASSERT_FALSE(engine->setExtVoiceTransport(variant, voiceChannel, transport->destIpAddress(),
                                              transport->destRtpPort(), transport->destRtcpPort(),
                                              transport->rtpConnSocket(), transport->rtcpConnSocket(), err, 0))
        << err;
    ASSERT_FALSE(video->SetExtTransport(variant, videoChannel, transport->destIpAddress().c_str(), transport->destRtpPort(),
                                        transport->destRtcpPort(), transport->rtpConnSocket(),
                                        transport->rtcpConnSocket(), err, 0))
        << err;
    ASSERT_FALSE(transport->setMediaEngineVoiceChannel(voiceChannel, err)) << err;
    ASSERT_FALSE(transport->setMediaEngineVideoChannel(videoChannel, err)) << err;
    transport->run();
  }
  void send(const char* codecName) {
    int count = 0;
    ASSERT_FALSE(video->GetNumberOfCodecs(count, err));
    for (int order = 0; order < count; ++order) {
      CKVVideoCodec codec;
      ASSERT_FALSE(video->GetCodecInfo(order, &codec, nullptr, err)) << err;
      if (codec.plName != codecName) continue;
      ASSERT_FALSE(video->StartSend(videoChannel, &codec, err)) << err;
      return;
    }
    FAIL() << "no codec " << codecName;
  }
  mediakit::VideoChannelCounters counters() { return video->kit().channel(videoChannel)->counters(); }
};

void expectLiveVideo(VideoEnd& end, std::size_t atLeast) {
  const auto frames = end.frames.snapshot();
  const auto k = end.counters();
  ASSERT_GE(frames.size(), atLeast) << "decoded " << k.framesDecoded << " lost " << k.framesLost;
  int last = -1;
  for (const auto& f : frames) {
    EXPECT_EQ(f.width, 352);
    EXPECT_EQ(f.height, 288);
    EXPECT_EQ(f.channel, end.videoChannel);
    EXPECT_GT(f.counter, last);
    last = f.counter;
  }
}

TEST(RelayVideo, LiveVideoBothWaysThroughTheTcpRelayWithSrtp) {
  char e[256] = {};
  CKorvaneAPI::setPropertyValue(ZavTransport::kLinkKeyProperty, kRelayKey, e);
  testbed::ZavRelay relay{kRelayKey};
  std::string error;
  ASSERT_TRUE(relay.start(error)) << error;
  {
    VideoEnd tx, rx;
    ASSERT_NO_FATAL_FAILURE(tx.make(Path::kTcpRelay, relay.serverList(), 0));
    ASSERT_NO_FATAL_FAILURE(rx.make(Path::kDirect, "", 1));  // another channel number at this end
    unsigned short txRtp = 0, txRtcp = 0, rxRtp = 0, rxRtcp = 0;
    ASSERT_NO_FATAL_FAILURE(tx.request(Path::kTcpRelay, txRtp, txRtcp));
    ASSERT_NO_FATAL_FAILURE(rx.request(Path::kDirect, rxRtp, rxRtcp));
    ASSERT_NO_FATAL_FAILURE(tx.connect(Path::kTcpRelay, rxRtp, rxRtcp));
    ASSERT_NO_FATAL_FAILURE(rx.connect(Path::kDirect, txRtp, txRtcp));
    ASSERT_NO_FATAL_FAILURE(tx.send("H264"));
    ASSERT_NO_FATAL_FAILURE(rx.send("H264"));
    EXPECT_TRUE(waitFor([&] { return tx.frames.snapshot().size() >= 15 && rx.frames.snapshot().size() >= 15; }, 15s));
    expectLiveVideo(tx, 15);
    expectLiveVideo(rx, 15);
    EXPECT_EQ(rx.videoChannel, 1);
  }
  EXPECT_TRUE(relay.waitForRelayCount(0, 5s)) << "the relay is freed when the call ends";
  CKorvaneAPI::setPropertyValue(ZavTransport::kLinkKeyProperty, "", e);
}

// A hop between the two ends: a's RTP and RTCP reach b through it and back.
// It drops every packet of a's first video frame (the opening key frame).
class LossyHop {
 public:
  LossyHop() : mA{udpOn(), udpOn()}, mB{udpOn(), udpOn()} {}
  ~LossyHop() {
    mStop = true;
    if (mThread.joinable()) mThread.join();
  }
  unsigned short portForA(int i) const { return localPort(mA[i].fd); }
  unsigned short portForB(int i) const { return localPort(mB[i].fd); }
  void start(unsigned short aRtp, unsigned short aRtcp, unsigned short bRtp, unsigned short bRtcp) {
    mToA = {aRtp, aRtcp};
    mToB = {bRtp, bRtcp};
    mThread = std::thread([this] { run(); });
  }
  std::atomic<int> dropped{0};
  std::atomic<int64_t> droppedAtUs{0};

 private:
  static void sendTo(int fd, unsigned short port, const char* data, ssize_t n) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(fd, data, static_cast<std::size_t>(n), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
  void run() {
    std::vector<char> buf(4096);
    bool haveFirst = false;
    uint32_t firstTimestamp = 0;
    while (!mStop) {
      pollfd fds[4] = {{mA[0].fd, POLLIN, 0}, {mA[1].fd, POLLIN, 0}, {mB[0].fd, POLLIN, 0}, {mB[1].fd, POLLIN, 0}};
      if (::poll(fds, 4, 20) <= 0) continue;
      for (int i = 0; i < 4; ++i) {
        if (!(fds[i].revents & POLLIN)) continue;
        const auto n = ::recv(fds[i].fd, buf.data(), buf.size(), 0);
        if (n <= 0) continue;
        const bool fromA = i < 2, isRtp = i % 2 == 0;
        // The RTP header stays in the clear under SRTP: the frame's timestamp is readable.
        const int pt = n > 12 ? static_cast<unsigned char>(buf[1]) & 0x7F : -1;
        if (fromA && isRtp && (pt == 34 || (pt >= 120 && pt <= 122))) {
          const uint32_t ts = (uint32_t(uint8_t(buf[4])) << 24) | (uint32_t(uint8_t(buf[5])) << 16) |
                              (uint32_t(uint8_t(buf[6])) << 8) | uint8_t(buf[7]);
          if (!haveFirst) {
            haveFirst = true;
            firstTimestamp = ts;
            droppedAtUs = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count();
          }
          if (ts == firstTimestamp) {
            ++dropped;
            continue;
          }
        }
        if (fromA) {
          sendTo(mB[i % 2].fd, isRtp ? mToB.first : mToB.second, buf.data(), n);
        } else {
          sendTo(mA[i % 2].fd, isRtp ? mToA.first : mToA.second, buf.data(), n);
        }
      }
    }
  }

  Fd mA[2], mB[2];  // the sockets a and b talk to: RTP, RTCP
  std::pair<unsigned short, unsigned short> mToA, mToB;
  std::atomic<bool> mStop{false};
  std::thread mThread;
};

TEST(RelayVideo, LostKeyFrameIsRecoveredThroughPliOverUdpWithSrtp) {
  LossyHop hop;
  VideoEnd a, b;
  ASSERT_NO_FATAL_FAILURE(a.make(Path::kDirect, "", 0));
  ASSERT_NO_FATAL_FAILURE(b.make(Path::kDirect, "", 0));
  unsigned short aRtp = 0, aRtcp = 0, bRtp = 0, bRtcp = 0;
  ASSERT_NO_FATAL_FAILURE(a.request(Path::kDirect, aRtp, aRtcp));
  ASSERT_NO_FATAL_FAILURE(b.request(Path::kDirect, bRtp, bRtcp));
  hop.start(aRtp, aRtcp, bRtp, bRtcp);
  ASSERT_NO_FATAL_FAILURE(a.connect(Path::kDirect, hop.portForA(0), hop.portForA(1)));
  ASSERT_NO_FATAL_FAILURE(b.connect(Path::kDirect, hop.portForB(0), hop.portForB(1)));
  ASSERT_NO_FATAL_FAILURE(b.send("H264"));  // b's graph also runs its RTCP timers
  ASSERT_NO_FATAL_FAILURE(a.send("H264"));
  ASSERT_TRUE(waitFor([&] { return !b.frames.snapshot().empty(); }, 5s));
  ASSERT_GT(hop.dropped.load(), 0);
  const auto droppedAt = std::chrono::steady_clock::time_point(std::chrono::microseconds(hop.droppedAtUs.load()));
  const auto recovery = std::chrono::duration_cast<std::chrono::milliseconds>(b.frames.first - droppedAt);
  EXPECT_LT(recovery, 1000ms) << "the periodic key frame would have taken two seconds";
  EXPECT_GE(b.counters().keyRequestsSent, 1u);
  EXPECT_GE(a.counters().keyRequestsReceived, 1u) << "the PLI reached the sender's video half";
  EXPECT_GE(a.counters().keyFramesSent, 2u);
  ASSERT_TRUE(waitFor([&] { return b.frames.snapshot().size() >= 10; }, 5s));
  expectLiveVideo(b, 10);
  const auto frames = b.frames.snapshot();
  EXPECT_GT(frames.front().counter, 0) << "the first frame shown came after the lost one";
  std::printf("key frame lost: %d packets; picture back after %lld ms\n", hop.dropped.load(),
              static_cast<long long>(recovery.count()));
}

}  // namespace
}  // namespace korvane::relaytest
