#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "mediakit/device/WavFile.h"
#include "mediakit/device/pulse/PulseContext.h"
#include "mediakit/voice/AudioCodec.h"
#include "mediakit/voice/VoiceEngine.h"
#include "tests/mediakit/VoiceTestSupport.h"

namespace mediakit {
namespace {

using voicetest::DirectTransport;
using voicetest::dominantFrequency;
using voicetest::makeTone;
using voicetest::rms;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The engine's side of the network, as the calling engine will do it: two UDP
// sockets on 127.0.0.1, a receive thread feeding the kit's receive calls.
class UdpTransport : public Transport {
 public:
  UdpTransport() {
    for (int& fd : mFds) {
      fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    }
  }
  ~UdpTransport() override {
    stop();
    for (int fd : mFds) ::close(fd);
  }
  uint16_t port(int which) const {
    sockaddr_in addr{};
    socklen_t len = sizeof(addr);
    ::getsockname(mFds[which], reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
  }
  void connectTo(const UdpTransport& peer) {
    for (int i = 0; i < 2; ++i) {
      mPeer[i].sin_family = AF_INET;
      mPeer[i].sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      mPeer[i].sin_port = htons(peer.port(i));
    }
  }
  void start(VoiceEngine& engine, int channel) {
    mReader = std::thread([this, &engine, channel] {
      uint8_t buffer[2048];
      while (!mStop) {
        pollfd fds[2] = {{mFds[0], POLLIN, 0}, {mFds[1], POLLIN, 0}};
        if (::poll(fds, 2, 50) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
          if (!(fds[i].revents & POLLIN)) continue;
          const ssize_t n = ::recv(mFds[i], buffer, sizeof(buffer), 0);
          if (n <= 0) continue;
          const std::error_code ec = i == 0 ? engine.receivedRtp(channel, buffer, static_cast<std::size_t>(n))
                                            : engine.receivedRtcp(channel, buffer, static_cast<std::size_t>(n));
          if (ec) ++refused;
        }
      }
    });
  }
  void stop() {
    mStop = true;
    if (mReader.joinable()) mReader.join();
  }
  int sendRtp(int, const uint8_t* data, std::size_t length) override { return send(0, data, length); }
  int sendRtcp(int, const uint8_t* data, std::size_t length) override { return send(1, data, length); }

  std::atomic<int> refused{0};

 private:
  int send(int which, const uint8_t* data, std::size_t length) {
    return static_cast<int>(::sendto(mFds[which], data, length, 0, reinterpret_cast<const sockaddr*>(&mPeer[which]),
                                     sizeof(mPeer[which])));
  }
  int mFds[2] = {-1, -1};
  sockaddr_in mPeer[2]{};
  std::atomic<bool> mStop{false};
  std::thread mReader;
};

// Waits until pred holds or the deadline passes.
template <typename Pred>
bool waitFor(Pred pred, std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

struct EndToEndCase {
  const char* name;
  CodecInst codec;
  bool srtp;
  bool keysMatch;
};

class VoiceEndToEnd : public ::testing::TestWithParam<EndToEndCase> {
 protected:
  void SetUp() override {
    mDir = fs::temp_directory_path() / ("velto-voice-e2e-" + std::to_string(::getpid()) + "-" +
                                        std::to_string(reinterpret_cast<uintptr_t>(this)));
    fs::create_directories(mDir);
    // One second of 1 kHz at 16 kHz: a whole number of cycles, so the looping file is seamless.
    const auto tone = makeTone(16000, 1000.0, 0.5, 16000);
    std::error_code ec;
    WavWriter writer(openAtomicFileOutput((mDir / "tone.wav").string(), ec), 16000);
    ASSERT_FALSE(ec);
    ASSERT_TRUE(writer.write(tone.data(), tone.size()));
    ASSERT_TRUE(writer.finish());
  }
  void TearDown() override { fs::remove_all(mDir); }

  fs::path mDir;
};

TEST_P(VoiceEndToEnd, ToneFromAFileMicrophoneReachesTheFarFileSpeaker) {
  const auto& c = GetParam();
  // Transports outlive the engines that call them; the readers stop before the
  // engines they feed go away.
  UdpTransport txNet, rxNet;
  VoiceEngine sender({nullptr, true, 500});
  VoiceEngine receiver({nullptr, true, 500});
  struct StopReaders {
    UdpTransport& a;
    UdpTransport& b;
    ~StopReaders() {
      a.stop();
      b.stop();
    }
  } stopReaders{txNet, rxNet};
  ASSERT_FALSE(sender.init());
  ASSERT_FALSE(receiver.init());
  const std::string heardPath = (mDir / "heard.wav").string();
  ASSERT_FALSE(sender.setSoundDevices("file:" + (mDir / "tone.wav").string(), "null:"));
  ASSERT_FALSE(receiver.setSoundDevices("null:", "file:" + heardPath));
  int tx = -1, rx = -1;
  ASSERT_FALSE(sender.createChannel(tx));
  ASSERT_FALSE(receiver.createChannel(rx));
  txNet.connectTo(rxNet);
  rxNet.connectTo(txNet);
  ASSERT_FALSE(sender.setTransport(tx, &txNet));
  ASSERT_FALSE(receiver.setTransport(rx, &rxNet));
  ASSERT_FALSE(sender.setSendCodec(tx, c.codec));
  if (c.srtp) {
    const std::string key = "abcdefghijklmnop0123456789012345678901234567890123456789012345";
    std::string rxKey = key;
    if (!c.keysMatch) rxKey[0] = 'Q';
    const SrtpParams txParams{SrtpCipher::kAesCm128, 30, SrtpAuth::kHmacSha1, 20, 10, SrtpLevel::kBoth, key};
    SrtpParams rxParams = txParams;
    rxParams.key = rxKey;
    ASSERT_FALSE(sender.enableSrtpSend(tx, txParams));
    ASSERT_FALSE(sender.enableSrtpReceive(tx, txParams));
    ASSERT_FALSE(receiver.enableSrtpSend(rx, rxParams));
    ASSERT_FALSE(receiver.enableSrtpReceive(rx, rxParams));
  }
  txNet.start(sender, tx);
  rxNet.start(receiver, rx);
  ASSERT_FALSE(receiver.startPlayout(rx));
  ASSERT_FALSE(sender.startSend(tx));

  // About a second and a half of packets, then stop and let the buffer drain.
  EXPECT_TRUE(waitFor([&] {
    ChannelStatistics s;
    sender.statistics(tx, s);
    return s.packetsSent >= 75;
  }, 10s));
  ASSERT_FALSE(sender.stopSend(tx));
  ChannelStatistics sent;
  ASSERT_FALSE(sender.statistics(tx, sent));
  // The receiver has played out what was buffered once it starts concealing (or,
  // refusing everything, once every packet was refused).
  const bool refusing = c.srtp && !c.keysMatch;
  ChannelStatistics atStop;
  ASSERT_FALSE(receiver.statistics(rx, atStop));
  EXPECT_TRUE(waitFor([&] {
    ChannelStatistics s;
    receiver.statistics(rx, s);
    return refusing ? s.receiveErrors >= sent.packetsSent : s.concealedFrames >= atStop.concealedFrames + 5;
  }, 5s));
  ASSERT_FALSE(receiver.stopPlayout(rx));  // finishes the speaker file
  ChannelStatistics got;
  ASSERT_FALSE(receiver.statistics(rx, got));
  txNet.stop();
  rxNet.stop();

  std::error_code ec;
  auto reader = WavReader::open(heardPath, ec);
  ASSERT_TRUE(reader) << ec.message();
  std::vector<int16_t> heard(reader->frameCount());
  heard.resize(reader->readMono(heard.data(), heard.size()));
  ASSERT_GT(heard.size(), kDeviceFrameSamples * 100);

  if (c.srtp && !c.keysMatch) {
    EXPECT_EQ(got.packetsReceived, 0u);
    EXPECT_GE(got.receiveErrors, sent.packetsSent - 5);
    EXPECT_GT(rxNet.refused.load(), 0);
    EXPECT_EQ(*std::max_element(heard.begin(), heard.end(), [](int16_t x, int16_t y) { return std::abs(x) < std::abs(y); }),
              0) << "nothing is played";
    return;
  }
  EXPECT_EQ(got.receiveErrors, 0u);
  EXPECT_EQ(rxNet.refused.load(), 0);
  // Loud 10 ms frames against what was sent: at most one packet's worth missing.
  int loud = 0;
  std::size_t firstLoud = heard.size();
  for (std::size_t f = 0; f + kDeviceFrameSamples <= heard.size(); f += kDeviceFrameSamples) {
    if (rms(heard.data() + f, kDeviceFrameSamples) > 2000) {
      ++loud;
      firstLoud = std::min(firstLoud, f);
    }
  }
  const int packetFrames = c.codec.packetSize * 100 / c.codec.clockRate;
  const int sentFrames = static_cast<int>(sent.packetsSent) * packetFrames;
  std::string quietInside;
  for (std::size_t f = firstLoud; f + kDeviceFrameSamples <= heard.size() && f < firstLoud + kDeviceFrameSamples * sentFrames; f += kDeviceFrameSamples) {
    const double level = rms(heard.data() + f, kDeviceFrameSamples);
    if (level <= 2000) quietInside += std::to_string((f - firstLoud) / kDeviceFrameSamples) + ":" + std::to_string(static_cast<int>(level)) + " ";
  }
  EXPECT_GE(loud, sentFrames - packetFrames) << "sent " << sent.packetsSent << " packets; concealed frames "
                                             << got.concealedFrames << "; quiet frames after the first loud one: " << quietInside;
  // Speex conceals with its own continuation of the tone, so under load a packet
  // that comes late while the stream runs can add a loud concealed frame before
  // it plays itself. Stretching (the jitter buffer building its delay after an
  // early start) adds loud frames too, counted in whole frames (one more for a
  // part).
  const int stretched = static_cast<int>(got.stretchedFrames) + (got.stretchedFrames > 0 ? 1 : 0);
  EXPECT_LE(loud, sentFrames + 2 * packetFrames + static_cast<int>(atStop.concealedFrames) + stretched)
      << "concealed frames while the stream ran " << atStop.concealedFrames << ", in all " << got.concealedFrames
      << "; stretched frames " << got.stretchedFrames;
  ASSERT_LT(firstLoud + kDeviceFrameSamples * 60, heard.size());
  const double freq = dominantFrequency(heard.data() + firstLoud + kDeviceFrameSamples * 10, kDeviceFrameSamples * 50,
                                        kDeviceSampleRate);
  EXPECT_NEAR(freq, 1000.0, 8.0);
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, VoiceEndToEnd,
    ::testing::Values(EndToEndCase{"PCMU", *findCodec("PCMU", 8000), false, true},
                      EndToEndCase{"PCMA", *findCodec("PCMA", 8000), false, true},
                      EndToEndCase{"GSM", *findCodec("GSM", 8000), false, true},
                      EndToEndCase{"speex8000", *findCodec("speex", 8000), false, true},
                      EndToEndCase{"speex16000", *findCodec("speex", 16000), false, true},
                      EndToEndCase{"L16", *findCodec("L16", 16000), false, true},
                      EndToEndCase{"PCMU_SRTP", *findCodec("PCMU", 8000), true, true},
                      EndToEndCase{"PCMU_SRTP_mismatched_keys", *findCodec("PCMU", 8000), true, false}),
    [](const auto& info) { return std::string(info.param.name); });


// A's file microphone -> B's channel -> PulseAudio sink -> its monitor -> B's
// microphone -> A's channel -> A's file speaker, in each codec of the case.
class VoicePulseEndToEnd : public VoiceEndToEnd {};

TEST_P(VoicePulseEndToEnd, ChannelPlaysToPulseAudioAndRecordsFromItsMonitor) {
  std::string error;
  if (!PulseContext::connect(error)) {
    GTEST_SKIP() << "no PulseAudio server reachable (" << error
                 << "); run the tests through scripts/ci-env, which starts one with a null sink";
  }
  VoiceEngine a({nullptr, true, 5000});
  VoiceEngine b({nullptr, true, 5000});
  ASSERT_FALSE(a.init());
  ASSERT_FALSE(b.init());
  std::vector<AudioDeviceInfo> sinks;
  ASSERT_FALSE(b.playoutDevices(sinks));
  const auto sink = std::find_if(sinks.begin(), sinks.end(), [](const AudioDeviceInfo& d) { return d.isDefault; });
  if (sink == sinks.end() || sink->name == "null:") GTEST_SKIP() << "the PulseAudio server has no default sink";
  const std::string heardPath = (mDir / "heard.wav").string();
  ASSERT_FALSE(a.setSoundDevices("file:" + (mDir / "tone.wav").string(), "file:" + heardPath));
  ASSERT_FALSE(b.setSoundDevices(sink->name + ".monitor", sink->name));
  int chA = -1, chB = -1;
  ASSERT_FALSE(a.createChannel(chA));
  ASSERT_FALSE(b.createChannel(chB));
  DirectTransport toB(b, chB), toA(a, chA);
  // Each engine's RTCP thread calls into the other one: both stop before either
  // engine or transport goes away, whichever way the test leaves.
  struct StopEngines {
    VoiceEngine& a;
    VoiceEngine& b;
    ~StopEngines() {
      a.terminate();
      b.terminate();
    }
  } stopEngines{a, b};
  ASSERT_FALSE(a.setTransport(chA, &toB));
  ASSERT_FALSE(b.setTransport(chB, &toA));
  for (auto [engine, ch] : {std::pair{&a, chA}, std::pair{&b, chB}}) {
    ASSERT_FALSE(engine->setSendCodec(ch, GetParam().codec));
    ASSERT_FALSE(engine->startPlayout(ch));
    ASSERT_FALSE(engine->startSend(ch));
  }
  // The idle null sink holds the first second or two; wait for the tone to come
  // back, judged by the frames A's channel played (which its file speaker
  // writes): the last 60 loud, and more than the three windows read below in all.
  struct LoudFrames : ChannelAudioHook {
    void onPlayoutFrame(int16_t* frame, std::size_t count) override {
      int peak = 0;
      for (std::size_t i = 0; i < count; ++i) peak = std::max(peak, std::abs(static_cast<int>(frame[i])));
      loudRun = peak >= 6000 ? loudRun + 1 : 0;
      ++frames;
    }
    std::atomic<int> loudRun{0};
    std::atomic<int> frames{0};
  } played;
  ASSERT_FALSE(a.setAudioHook(chA, &played));
  EXPECT_TRUE(waitFor([&] { return played.loudRun >= 60 && played.frames >= 80; }, 60s))
      << "the tone never came back through the sound server: " << played.frames << " frames played, the last "
      << played.loudRun << " loud";
  ASSERT_FALSE(a.setAudioHook(chA, nullptr));
  for (auto [engine, ch] : {std::pair{&a, chA}, std::pair{&b, chB}}) {
    engine->stopSend(ch);
    engine->stopPlayout(ch);
  }
  std::error_code ec;
  auto reader = WavReader::open(heardPath, ec);
  ASSERT_TRUE(reader) << ec.message();
  std::vector<int16_t> heard(reader->frameCount());
  heard.resize(reader->readMono(heard.data(), heard.size()));
  const std::size_t window = kDeviceSampleRate / 4;
  ASSERT_GT(heard.size(), window * 3);
  // The loud stretch ended just before stopping; look a little before the end.
  const int16_t* part = heard.data() + heard.size() - 2 * window;
  EXPECT_NEAR(dominantFrequency(part, window, kDeviceSampleRate), 1000.0, 8.0);
  EXPECT_GT(rms(part, window), 2000.0);
}

INSTANTIATE_TEST_SUITE_P(Codecs, VoicePulseEndToEnd,
                         ::testing::Values(EndToEndCase{"PCMU", *findCodec("PCMU", 8000), false, true},
                                           EndToEndCase{"GSM", *findCodec("GSM", 8000), false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mediakit
