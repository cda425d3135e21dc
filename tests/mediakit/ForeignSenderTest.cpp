// What the voice engine plays, through its file: speaker, of a tone that ffmpeg
// sends as RTP on loopback: ffmpeg packetises whole capture blocks, so its
// packets come in bursts and, with a small packet limit, in mixed sizes.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "mediakit/device/WavFile.h"
#include "mediakit/voice/AudioCodec.h"
#include "mediakit/voice/RtpPacket.h"
#include "mediakit/voice/VoiceEngine.h"
#include "tests/integration/sip/PeerProcess.h"
#include "tests/mediakit/PlayoutAnalysis.h"

namespace mediakit {
namespace {

using namespace std::chrono_literals;

// One UDP socket on 127.0.0.1 whose datagrams go to a channel's RTP input.
class RtpReceiver {
 public:
  RtpReceiver(VoiceEngine& engine, int channel) {
    mFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(mFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    socklen_t len = sizeof(addr);
    ::getsockname(mFd, reinterpret_cast<sockaddr*>(&addr), &len);
    mPort = ntohs(addr.sin_port);
    mArrivals.reserve(4096);
    mThread = std::thread([this, &engine, channel] {
      const auto start = std::chrono::steady_clock::now();
      uint8_t buffer[2048];
      while (!mStop) {
        pollfd fd{mFd, POLLIN, 0};
        if (::poll(&fd, 1, 50) <= 0) continue;
        const ssize_t n = ::recv(mFd, buffer, sizeof(buffer), 0);
        if (n <= 0) continue;
        ++packets;
        if (n >= 12 && mArrivals.size() < mArrivals.capacity()) {
          const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
          mArrivals.push_back({us.count(), readU32(buffer + 4)});
        }
        if (engine.receivedRtp(channel, buffer, static_cast<std::size_t>(n))) ++refused;
      }
    });
  }
  ~RtpReceiver() {
    stop();
    ::close(mFd);
  }
  void stop() {
    mStop = true;
    if (mThread.joinable()) mThread.join();
  }
  // When (ms after this object started) a packet arrived more than 10 ms later,
  // against its timestamp, than every packet before it: the sender or the
  // machine stalled, which no buffer can foresee. The first 300 ms, in which the
  // bursts' own spread shows, do not count. Call after stop().
  std::vector<int64_t> senderStallsMs(int rate) const {
    std::vector<int64_t> stalls;
    int64_t minTransit = 0, maxSpread = 0;
    for (std::size_t i = 0; i < mArrivals.size(); ++i) {
      const int64_t media = static_cast<int64_t>(mArrivals[i].timestamp - mArrivals[0].timestamp) * 1000000 / rate;
      const int64_t transit = mArrivals[i].us - media;
      minTransit = i == 0 ? transit : std::min(minTransit, transit);
      const int64_t spread = transit - minTransit;
      if (mArrivals[i].us > 300000 && spread > maxSpread + 10000) stalls.push_back(mArrivals[i].us / 1000);
      maxSpread = std::max(maxSpread, spread);
    }
    return stalls;
  }
  uint16_t port() const { return mPort; }
  std::atomic<int> packets{0};
  std::atomic<int> refused{0};

 private:
  int mFd = -1;
  uint16_t mPort = 0;
  struct Arrival {
    int64_t us;
    uint32_t timestamp;
  };
  std::vector<Arrival> mArrivals;  // receive thread until stop()
  std::atomic<bool> mStop{false};
  std::thread mThread;
};

struct SenderCase {
  const char* name;
  const char* ffmpegCodec;
  int rate;
  int payloadType;
  int samplesPerBlock;  // ffmpeg's capture block
  int maxPayload;       // ffmpeg's packet limit in bytes (pkt_size less the RTP header)
};

class ForeignSender : public ::testing::TestWithParam<SenderCase> {};

TEST_P(ForeignSender, ToneFromFfmpegPlaysWithoutGaps) {
  const auto& c = GetParam();
  if (testpeer::findProgram("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is not installed (scripts/install-deps installs it)";
  testpeer::TempDir dir;
  const std::string heardPath = dir.path + "/heard.wav";
  std::vector<int64_t> stalls;
  {
    VoiceEngine engine;
    ASSERT_FALSE(engine.init());
    ASSERT_FALSE(engine.setSoundDevices("null:", "file:" + heardPath));
    int ch = -1;
    ASSERT_FALSE(engine.createChannel(ch));
    CodecInst codec = *findCodec(c.ffmpegCodec == std::string("pcm_mulaw") ? "PCMU" : "L16", c.rate);
    codec.payloadType = c.payloadType;
    ASSERT_FALSE(engine.setReceivePayloadType(ch, codec));
    RtpReceiver rtp(engine, ch);
    ASSERT_FALSE(engine.startPlayout(ch));

    testpeer::PeerProcess sender;
    const std::string url = "rtp://127.0.0.1:" + std::to_string(rtp.port()) +
                            "?pkt_size=" + std::to_string(c.maxPayload + 12);
    ASSERT_TRUE(sender.start({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                              "sine=frequency=400:sample_rate=" + std::to_string(c.rate) +
                                  ":samples_per_frame=" + std::to_string(c.samplesPerBlock) + ":duration=3",
                              "-acodec", c.ffmpegCodec, "-ac", "1", "-payload_type", std::to_string(c.payloadType),
                              "-f", "rtp", url},
                             dir.path + "/ffmpeg.log"));
    const auto exit = sender.waitExit(20000);
    ASSERT_TRUE(exit.has_value()) << "ffmpeg did not finish";
    ASSERT_EQ(*exit, 0) << testpeer::readFile(dir.path + "/ffmpeg.log");
    // What is buffered plays out (the channel then conceals); then the speaker file is finished.
    ChannelStatistics atEnd;
    ASSERT_FALSE(engine.statistics(ch, atEnd));
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    for (ChannelStatistics now = atEnd; now.concealedFrames < atEnd.concealedFrames + 5;) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "playout stalled";
      std::this_thread::sleep_for(5ms);
      ASSERT_FALSE(engine.statistics(ch, now));
    }
    ASSERT_FALSE(engine.stopPlayout(ch));
    EXPECT_GT(rtp.packets.load(), 40);
    EXPECT_EQ(rtp.refused.load(), 0);
    rtp.stop();
    stalls = rtp.senderStallsMs(c.rate);
    ASSERT_FALSE(engine.terminate());
  }
  std::error_code ec;
  auto reader = WavReader::open(heardPath, ec);
  ASSERT_TRUE(reader) << ec.message();
  std::vector<int16_t> heard(reader->frameCount());
  heard.resize(reader->readMono(heard.data(), heard.size()));
  const auto gaps = playoutanalysis::findGaps(heard, kDeviceSampleRate, 400);
  EXPECT_GT(gaps.tonePlayedMs, 2500u);
  // A gap is the buffer's fault unless the sender stalled just then (on a loaded
  // machine ffmpeg's own pacing slips now and then).
  std::string stallText;
  for (auto ms : stalls) stallText += " " + std::to_string(ms);
  std::size_t unexplained = 0;
  for (auto [at, length] : gaps.gapList) {
    const bool stalled = std::any_of(stalls.begin(), stalls.end(), [at = static_cast<int64_t>(at)](int64_t s) {
      return at >= s - 500 && at <= s + 100;
    });
    if (!stalled) unexplained += length;
  }
  EXPECT_EQ(unexplained, 0u) << gaps.describe() << "; sender stalls at ms:" << stallText;
  EXPECT_EQ(gaps.breaks, 0u) << gaps.describe();
}

INSTANTIATE_TEST_SUITE_P(
    Ffmpeg, ForeignSender,
    ::testing::Values(
        // 1024-sample blocks in packets of at most 320 samples: 320, 320, 320, 64.
        SenderCase{"L16_mixed_sizes", "pcm_s16be", 16000, 99, 1024, 640},
        SenderCase{"PCMU_mixed_sizes", "pcm_mulaw", 8000, 0, 512, 160},
        // ffmpeg's own packet limit: 730 and 294 samples.
        SenderCase{"L16_default_packets", "pcm_s16be", 16000, 99, 1024, 1460},
        // The same bursts of uniform packets: 960 samples as three of 320.
        SenderCase{"L16_uniform", "pcm_s16be", 16000, 99, 960, 640}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mediakit
