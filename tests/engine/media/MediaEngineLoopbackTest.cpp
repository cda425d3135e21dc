// Two media engines, each over its own kit instance with file: sound devices,
// carry a tone over loopback: UDP socket pairs, a TCP link with framed RTP,
// with SRTP on both ends and on one end only, and with SRTP switched on again
// at one end of a running call (as the end answering a re-INVITE does).

#include <gtest/gtest.h>
#include <poll.h>

#include <filesystem>

#include "engine/media/MediaEngine.h"
#include "engine/net/TransportUtils.h"
#include "mediakit/device/WavFile.h"
#include "tests/engine/media/MediaTestSupport.h"
#include "tests/engine/media/VoiceCallSupport.h"

namespace korvane::mediatest {
namespace {

namespace fs = std::filesystem;

constexpr const char* kKeyingText = "abcdefghijklmnop01234567890123456789012345678901234567890123456";

enum class Link { kUdp, kTcp };

// One end of a call: kit, engine, sockets and the receive thread that feeds the
// engine what arrives, and keeps it.
struct Peer : VoiceEnd {
  Fd rtp, rtcp, stream;
  std::atomic<bool> stop{false};
  std::thread reader;
  ReceivedAudio received;

  ~Peer() {
    stopReader();
    engine.reset();  // before the sockets close: the kit stops sending first
  }

  void setUp(const std::string& mic, const std::string& speaker) { open(mic, speaker, kKeyingText); }

  void connectUdp(Peer& far) {
    rtp = udpSocket();
    rtcp = udpSocket();
    ASSERT_GE(rtp.fd, 0);
    ASSERT_GE(rtcp.fd, 0);
    (void)far;
  }
  void attachUdp(Peer& far) {
    ASSERT_FALSE(engine->setExtVoiceTransport(kMeExtTransportDatagram, channel, "127.0.0.1", localPort(far.rtp.fd),
                                              localPort(far.rtcp.fd), rtp.fd, rtcp.fd, err, 0))
        << err;
  }
  void attachStream(Fd end) {
    stream = std::move(end);
    ASSERT_FALSE(
        engine->setExtVoiceTransport(kMeExtTransportStream, channel, "127.0.0.1", 0, 0, stream.fd, stream.fd, err, 0))
        << err;
  }

  void startReader() {
    reader = std::thread([this] {
      char buffer[2048];
      char raw[2049];
      while (!stop) {
        if (stream.fd >= 0) {
          pollfd p{stream.fd, POLLIN, 0};
          if (::poll(&p, 1, 50) <= 0) continue;
          int length = 0, rawLength = 0;
          char e[MediaEngine::kErrSize] = {};
          if (TransportUtils::readPacket(stream.fd, buffer, &length, raw, &rawLength, 2048, e)) return;
          received.add(reinterpret_cast<const uint8_t*>(buffer), static_cast<std::size_t>(length));
          engine->receivedPacket(channel, -1, buffer, length, 0, false);
          continue;
        }
        pollfd fds[2] = {{rtp.fd, POLLIN, 0}, {rtcp.fd, POLLIN, 0}};
        if (::poll(fds, 2, 50) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
          if (!(fds[i].revents & POLLIN)) continue;
          const ssize_t n = ::recv(fds[i].fd, buffer, sizeof(buffer), 0);
          if (n > 0 && i == 0) received.add(reinterpret_cast<const uint8_t*>(buffer), static_cast<std::size_t>(n));
          if (n > 0) engine->receivedPacket(channel, -1, buffer, static_cast<int>(n), 0, i == 1);
        }
      }
    });
  }
  void stopReader() {
    stop = true;
    if (reader.joinable()) reader.join();
  }
};

// Share of the signal's energy that a 1 kHz tone explains (1 for a pure tone).
double toneShare(const int16_t* s, std::size_t n, int rate = mediakit::kDeviceSampleRate) {
  double energy = 0;
  for (std::size_t i = 0; i < n; ++i) energy += static_cast<double>(s[i]) * s[i];
  if (energy <= 0) return 0;
  return goertzelPower(s, n, rate, 1000.0) / (energy * static_cast<double>(n) / 2);
}

struct LoopbackCase {
  const char* name;
  Link link;
  bool srtpSender;
  bool srtpReceiver;
  bool srtpAgain = false;  // the receiving end switches SRTP on once more while the call runs
};

class MediaEngineLoopback : public ::testing::TestWithParam<LoopbackCase> {
 protected:
  void SetUp() override {
    mDir = fs::temp_directory_path() /
           ("velto-media-loop-" + std::to_string(::getpid()) + "-" + std::to_string(reinterpret_cast<uintptr_t>(this)));
    fs::create_directories(mDir);
    const auto tone = makeTone(16000, 1000.0, 0.5, 16000);  // whole cycles: the looping file is seamless
    std::error_code ec;
    mediakit::WavWriter writer(mediakit::openAtomicFileOutput((mDir / "tone.wav").string(), ec), 16000);
    ASSERT_FALSE(ec);
    ASSERT_TRUE(writer.write(tone.data(), tone.size()));
    ASSERT_TRUE(writer.finish());
  }
  void TearDown() override { fs::remove_all(mDir); }
  fs::path mDir;
};

TEST_P(MediaEngineLoopback, ToneFromTheFarFileMicrophoneIsHeardOnlyWithMatchingSrtp) {
  const LoopbackCase& c = GetParam();
  const std::string heard = (mDir / "heard.wav").string();
  auto tx = std::make_unique<Peer>();
  auto rx = std::make_unique<Peer>();
  ASSERT_NO_FATAL_FAILURE(tx->setUp("file:" + (mDir / "tone.wav").string(), "null:"));
  ASSERT_NO_FATAL_FAILURE(rx->setUp("null:", "file:" + heard));

  // SRTP first: the RTCP timer sends as soon as a channel has a transport.
  char err[MediaEngine::kErrSize];
  if (c.srtpSender) {
    ASSERT_FALSE(tx->engine->toggleVoiceSRTPSession(tx->slot, true, err, false)) << err;
  }
  if (c.srtpReceiver) {
    ASSERT_FALSE(rx->engine->toggleVoiceSRTPSession(rx->slot, true, err, false)) << err;
    // What the receiving end makes of the packets: the engine's setting.
    rx->received.decryptWith({mediakit::SrtpCipher::kAesCm128, 30, mediakit::SrtpAuth::kNone, 0, 0,
                              mediakit::SrtpLevel::kConfidentiality, std::string(kKeyingText, 30)});
  }
  EXPECT_EQ(tx->engine->isSrtpOn(tx->slot), c.srtpSender);
  EXPECT_EQ(rx->engine->isSrtpOn(rx->slot), c.srtpReceiver);
  if (c.link == Link::kUdp) {
    ASSERT_NO_FATAL_FAILURE(tx->connectUdp(*rx));
    ASSERT_NO_FATAL_FAILURE(rx->connectUdp(*tx));
    ASSERT_NO_FATAL_FAILURE(tx->attachUdp(*rx));
    ASSERT_NO_FATAL_FAILURE(rx->attachUdp(*tx));
  } else {
    auto [a, b] = tcpLink();
    ASSERT_GE(a.fd, 0);
    ASSERT_NO_FATAL_FAILURE(tx->attachStream(std::move(a)));
    ASSERT_NO_FATAL_FAILURE(rx->attachStream(std::move(b)));
  }

  ASSERT_FALSE(rx->engine->startPlayoutVoice(rx->channel, err)) << err;
  ASSERT_FALSE(tx->engine->startPlayoutVoice(tx->channel, err)) << err;  // takes the far end's RTCP
  tx->startReader();
  rx->startReader();
  auto codec = codecNamed(*tx->engine, "PCMU");
  ASSERT_FALSE(tx->engine->startSendVoice(tx->channel, "127.0.0.1", 0, &codec, err)) << err;

  if (c.srtpAgain) {
    // Once reports went both ways: the sessions go on as they were (a
    // restarted one sends SRTCP index 0 again, which the far end refuses as a
    // replay, and after a sequence wrap its RTP decrypts to garbage).
    ASSERT_TRUE(waitFor([&] { return tx->stats().rtcpReceived >= 1 && rx->stats().rtcpReceived >= 1; }, 10s));
    ASSERT_FALSE(rx->engine->toggleVoiceSRTPSession(rx->slot, true, err, false)) << err;
    const auto txReports = tx->stats().rtcpReceived, rxReports = rx->stats().rtcpReceived;
    EXPECT_TRUE(waitFor(
        [&] { return tx->stats().rtcpReceived >= txReports + 2 && rx->stats().rtcpReceived >= rxReports + 2; }, 5s))
        << "reports accepted after switching SRTP on again: " << tx->stats().rtcpReceived - txReports << " and "
        << rx->stats().rtcpReceived - rxReports;
  }
  // About a second and a half of voice, and RTCP both ways (every 0.5 s).
  ASSERT_TRUE(waitFor([&] { return tx->stats().packetsSent >= 75; }, 10s));
  ASSERT_FALSE(tx->engine->stopSendVoice(tx->channel, err)) << err;
  const uint32_t sentPackets = tx->stats().packetsSent;
  EXPECT_TRUE(waitFor([&] { return rx->received.span() >= sentPackets; }, 10s))
      << "received " << rx->received.span() << " of " << sentPackets;
  const auto atStop = rx->stats();
  waitFor([&] { return rx->stats().concealedFrames >= atStop.concealedFrames + 5; }, 5s);
  tx->stopReader();
  rx->stopReader();
  ASSERT_FALSE(rx->engine->stopPlayoutVoice(rx->channel, err)) << err;  // finishes the speaker file
  EXPECT_FALSE(rx->engine->isPlaying(rx->slot));

  // The audio as the receiving end received it (decrypted as it decrypts): the
  // tone exactly when the two ends' SRTP match, whatever the playout made of it.
  const auto sent = rx->received.decoded();
  double sentShare = 0, sentFreq = 0;
  for (std::size_t at = 0; at + 4000 <= sent.size(); at += 2000) {
    const double share = toneShare(sent.data() + at, 4000, 8000);
    if (share > sentShare) sentShare = share, sentFreq = dominantFrequency(sent.data() + at, 4000, 8000);
  }

  std::error_code ec;
  auto reader = mediakit::WavReader::open(heard, ec);
  ASSERT_TRUE(reader) << ec.message();
  std::vector<int16_t> samples(reader->frameCount());
  samples.resize(reader->readMono(samples.data(), samples.size()));
  ASSERT_GT(samples.size(), mediakit::kDeviceFrameSamples * 100);

  // The loudest second of what was played.
  const std::size_t window = 8000;
  double bestShare = 0, bestFreq = 0;
  for (std::size_t at = 0; at + window <= samples.size(); at += window / 2) {
    const double share = toneShare(samples.data() + at, window);
    if (share > bestShare) {
      bestShare = share;
      bestFreq = dominantFrequency(samples.data() + at, window, mediakit::kDeviceSampleRate);
    }
  }
  const int rtpRefused = rx->kit.failures("ReceivedRTPPacket");
  const int rtcpRefused = rx->kit.failures("ReceivedRTCPPacket") + tx->kit.failures("ReceivedRTCPPacket");
  if (c.srtpSender == c.srtpReceiver) {
    EXPECT_GT(sentShare, 0.5) << "tone share in the received packets " << sentShare;
    EXPECT_NEAR(sentFreq, 1000.0, 8.0);
    // The speaker: a starved playout leaves gaps and concealment, which
    // change neither the share of the tone in a stretch nor its frequency.
    EXPECT_GT(bestShare, 0.5) << "tone share " << bestShare;
    EXPECT_NEAR(bestFreq, 1000.0, 8.0);
    EXPECT_GE(rx->stats().packetsReceived, 70u);
    // Only the null packets that open the UDP path are refused.
    EXPECT_EQ(rtpRefused, c.link == Link::kUdp ? 1 : 0);
    EXPECT_EQ(rtcpRefused, c.link == Link::kUdp ? 2 : 0);
  } else {
    EXPECT_LT(sentShare, 0.05) << "the packets decrypt to no tone; share " << sentShare;
    EXPECT_LT(bestShare, 0.05) << "the tone must not come through; share " << bestShare;
    EXPECT_GT(rtcpRefused, 2) << "the far end's reports are refused";
  }
  EXPECT_TRUE(rx->events.media().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Links, MediaEngineLoopback,
    ::testing::Values(LoopbackCase{"udp", Link::kUdp, false, false}, LoopbackCase{"tcp", Link::kTcp, false, false},
                      LoopbackCase{"udp_srtp", Link::kUdp, true, true}, LoopbackCase{"tcp_srtp", Link::kTcp, true, true},
                      LoopbackCase{"udp_srtp_sender_only", Link::kUdp, true, false},
                      LoopbackCase{"udp_srtp_receiver_only", Link::kUdp, false, true},
                      LoopbackCase{"udp_srtp_switched_on_again", Link::kUdp, true, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvane::mediatest
