// The voice engine against a foreign SRTP peer: ffmpeg sends us SRTP and SRTCP
// with each AES-CM suite it knows, and receives ours (set up from an SDP with an
// a=crypto line, the usual way). Loopback only; ffmpeg is stopped by its pid.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "mediakit/device/WavFile.h"
#include "mediakit/voice/AudioCodec.h"
#include "mediakit/voice/VoiceEngine.h"
#include "tests/integration/sip/PeerProcess.h"
#include "tests/mediakit/VoiceTestSupport.h"

namespace mediakit {
namespace {

using testpeer::PeerProcess;
using voicetest::dominantFrequency;
using voicetest::FakeClock;
using voicetest::makeTone;

const std::string kKey = "abcdefghijklmnop01234567890123";  // master key and salt
// The base64 form of kKey, for ffmpeg's options and the SDP; change both together or the two sides
// hold different keys. Its 30 bytes make 40 characters, with no padding.
const std::string kKeyBase64 = "YWJjZGVmZ2hpamtsbW5vcDAxMjM0NTY3ODkwMTIz";

struct Suite {
  const char* name;  // as ffmpeg names it
  // In bytes, while the suite names count bits: 10 is 80 bits and 4 is 32 bits.
  int tagLength;
};
// ffmpeg's SDES name AES_CM_128_HMAC_SHA1_32 also cuts the SRTCP tag to 32 bits,
// unlike RFC 4568 and libsrtp; its name for the same suite from RFC 5764 keeps
// SRTCP's 80-bit tag, which is the suite as RFC 4568 defines it.
const Suite kSuites[] = {{"AES_CM_128_HMAC_SHA1_80", 10}, {"SRTP_AES128_CM_HMAC_SHA1_32", 4}};

// Both tests use this, one for receiving and one for sending, so the engine's key and tag length
// match what ffmpeg is given for the same suite. The 30 is the length of kKey.
SrtpParams params(const Suite& suite) {
  return {SrtpCipher::kAesCm128, 30, SrtpAuth::kHmacSha1, 20, suite.tagLength, SrtpLevel::kBoth, kKey};
}

// Owns one descriptor bound to loopback. Copying is deleted because two owners would close the
// same descriptor.
class UdpSocket {
 public:
  UdpSocket() {
    mFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the kernel pick a free port; port() asks for the chosen number afterwards.
    sockaddr_in addr = loopback(0);
    // EXPECT rather than ASSERT, since ASSERT returns from the function and cannot be used in a
    // constructor.
    EXPECT_EQ(::bind(mFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  }
  ~UdpSocket() { ::close(mFd); }
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;
  int fd() const { return mFd; }
  int port() const {
    sockaddr_in addr{};
    socklen_t len = sizeof(addr);
    ::getsockname(mFd, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
  }
  void sendTo(int port, const uint8_t* data, std::size_t length) const {
    sockaddr_in addr = loopback(port);
    ::sendto(mFd, data, length, 0, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  }
  static sockaddr_in loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Address and port go in network byte order; port() converts back with ntohs.
    addr.sin_port = htons(static_cast<uint16_t>(port));
    return addr;
  }

 private:
  int mFd = -1;
};

// Sends the channel's packets to ffmpeg's RTP port and the one above it.
class UdpSender : public Transport {
 public:
  explicit UdpSender(int rtpPort) : mRtpPort(rtpPort) {}
  int sendRtp(int, const uint8_t* data, std::size_t length) override {
    mSocket.sendTo(mRtpPort, data, length);
    return static_cast<int>(length);
  }
  int sendRtcp(int, const uint8_t* data, std::size_t length) override {
    mSocket.sendTo(mRtpPort + 1, data, length);
    // Lets the test check that the engine's RTCP timers really produced packets.
    ++rtcpSent;
    return static_cast<int>(length);
  }
  int rtcpSent = 0;

 private:
  // RTP and RTCP leave from this one socket; only the destination port tells them apart.
  UdpSocket mSocket;
  int mRtpPort;
};

// An even port whose odd neighbour is free too (ffmpeg takes both for RTP and RTCP).
int freePortPair() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    // Clearing the lowest bit rounds down to even: 40001 becomes 40000, to be paired with 40001.
    const int port = testpeer::freePort() & ~1;
    bool free = true;
    for (int p : {port, port + 1}) {
      const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in addr = UdpSocket::loopback(p);
      // Once one bind fails, the other is not tried. Each probe socket is closed again, since
      // ffmpeg has to bind the same ports itself.
      free = free && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
      ::close(fd);
    }
    if (free && port > 1024) return port;
  }
  // No pair found in 50 attempts; the caller's check for a port above 0 stops the test there.
  return -1;
}

class FfmpegPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running.
    if (testpeer::findProgram("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is not installed (scripts/deps)";
  }
  // Log and sound files carry the suite's name, so the second suite in a test does not overwrite
  // those of the first.
  testpeer::TempDir mDir;
};

TEST_F(FfmpegPeerTest, WeHearItsSrtpAndSrtcp) {
  for (const auto& suite : kSuites) {
    SCOPED_TRACE(suite.name);
    VoiceEngine engine({nullptr, false, 5000});
    ASSERT_FALSE(engine.init(nullptr));
    int ch = -1;
    ASSERT_FALSE(engine.createChannel(ch));
    ASSERT_FALSE(engine.enableSrtpReceive(ch, params(suite)));
    // Bound before ffmpeg starts, so its first datagrams wait in the socket buffers instead of
    // being lost.
    UdpSocket rtp, rtcp;
    PeerProcess ffmpeg;
    const std::string url = "srtp://127.0.0.1:" + std::to_string(rtp.port()) +
                            "?rtcpport=" + std::to_string(rtcp.port());
    ASSERT_TRUE(ffmpeg.start({"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "warning", "-f", "lavfi", "-i",
                              "sine=frequency=440:sample_rate=8000", "-t", "2", "-ac", "1", "-c:a", "pcm_mulaw",
                              "-f", "rtp", "-srtp_out_suite", suite.name, "-srtp_out_params", kKeyBase64, url},
                             mDir.path + "/send-" + suite.name + ".log"));
    // Read until ffmpeg has finished and its last datagrams are in.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Set once ffmpeg's exit has been seen. Its exit alone does not end the loop, because
    // datagrams may still be queued.
    bool ended = false;
    for (;;) {
      pollfd fds[2] = {{rtp.fd(), POLLIN, 0}, {rtcp.fd(), POLLIN, 0}};
      const int ready = ::poll(fds, 2, 200);
      // Leaves only when ffmpeg was already known to have ended and a further 200 ms brought
      // nothing on either socket.
      if (ready == 0 && ended) break;
      if (!ended) ended = ffmpeg.waitExit(1).has_value();
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "ffmpeg did not finish";
      for (int i = 0; i < 2; ++i) {
        if (!(fds[i].revents & POLLIN)) continue;
        uint8_t buffer[2048];
        const ssize_t n = ::recv(fds[i].fd, buffer, sizeof(buffer), 0);
        if (n <= 0) continue;
        // Index 0 is the RTP socket and index 1 the RTCP one, in the order of fds above.
        if (i == 0) {
          engine.receivedRtp(ch, buffer, static_cast<std::size_t>(n));
        } else {
          engine.receivedRtcp(ch, buffer, static_cast<std::size_t>(n));
        }
      }
    }
    ChannelStatistics stats;
    ASSERT_FALSE(engine.statistics(ch, stats));
    // PCMU takes one byte a sample, so two seconds are 16000 bytes; nine tenths of that, 14400, is
    // enough to pass.
    EXPECT_GE(stats.bytesReceived, 2u * 8000u * 9u / 10u) << "two seconds of PCMU";
    EXPECT_GE(stats.rtcpReceived, 1u) << "its SRTCP";
    EXPECT_EQ(stats.receiveErrors, 0u) << testpeer::readFile(mDir.path + "/send-" + suite.name + ".log");
  }
}

TEST_F(FfmpegPeerTest, ItHearsOurSrtpAndSrtcp) {
  for (const auto& suite : kSuites) {
    SCOPED_TRACE(suite.name);
    const int port = freePortPair();
    ASSERT_GT(port, 0);
    const std::string sdp = mDir.path + "/in.sdp";
    // The stream is a temporary, so the SDP is complete on disk before ffmpeg is started to read
    // it. Each suite rewrites the same file.
    std::ofstream(sdp) << "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=peer\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                       << "m=audio " << port << " RTP/SAVP 0\r\na=rtpmap:0 PCMU/8000\r\n"
                       << "a=crypto:1 " << suite.name << " inline:" << kKeyBase64 << "\r\n";
    const std::string wav = mDir.path + "/heard-" + suite.name + ".wav";
    const std::string log = mDir.path + "/receive-" + suite.name + ".log";
    PeerProcess ffmpeg;
    ASSERT_TRUE(ffmpeg.start({"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "warning", "-protocol_whitelist",
                              "file,udp,rtp,srtp", "-i", sdp, "-t", "1.5", "-y", wav},
                             log));
    // Sending has to wait until ffmpeg has the port open; UDP does not keep datagrams for a port
    // nobody has bound.
    ASSERT_TRUE(ffmpeg.waitForPort(port, false, 10000)) << testpeer::readFile(log);

    // The engine's time moves only when the loop below advances it, so three seconds of sound and
    // RTCP timers need no real waiting.
    FakeClock clock;
    VoiceEngine engine({&clock, false, 400});
    ASSERT_FALSE(engine.init(nullptr));
    int ch = -1;
    ASSERT_FALSE(engine.createChannel(ch));
    UdpSender sender(port);
    ASSERT_FALSE(engine.setTransport(ch, &sender));
    ASSERT_FALSE(engine.setSendCodec(ch, *findCodec("PCMU", 8000)));
    ASSERT_FALSE(engine.enableSrtpSend(ch, params(suite)));
    ASSERT_FALSE(engine.startSend(ch));
    // Three seconds of tone, sent as fast as the socket takes it: ffmpeg orders
    // by RTP timestamp, and stops after 1.5 s of audio.
    std::size_t phase = 0;
    // 300 frames of 10 ms make three seconds, twice the 1.5 s ffmpeg is told to keep.
    for (int frame = 0; frame < 300; ++frame) {
      clock.advanceMs(10);
      const auto mic = makeTone(kDeviceSampleRate, 440, 0.5, kDeviceFrameSamples, phase);
      phase += kDeviceFrameSamples;
      // The engine was started without a device module, so the test hands it the microphone frames
      // and runs its RTCP timers itself.
      engine.recordedData(mic.data(), mic.size());
      engine.runRtcpTimers();
    }
    EXPECT_GE(sender.rtcpSent, 3);
    // Wait for the exit before reading the log and the WAV file, so that both are complete.
    ASSERT_TRUE(ffmpeg.waitExit(20000).has_value()) << "ffmpeg did not finish";
    const std::string said = testpeer::readFile(log);
    // A pitch check alone could still pass if only some packets were refused, so the log is
    // searched as well.
    EXPECT_EQ(said.find("HMAC mismatch"), std::string::npos) << "ffmpeg refused our packets:\n" << said;
    std::error_code ec;
    auto reader = WavReader::open(wav, ec);
    ASSERT_TRUE(reader) << ec.message() << "\n" << said;
    std::vector<int16_t> heard(reader->frameCount());
    // The buffer is sized from the frame count, then cut to what was really read, so no unread
    // zeros are analysed.
    heard.resize(reader->readMono(heard.data(), heard.size()));
    ASSERT_GT(heard.size(), reader->format().sampleRate / 2);
    // Measures the middle half, away from the start and end of the recording: for 1.5 s that is
    // from 0.375 s to 1.125 s. The sample rate comes from the file, not from the codec.
    EXPECT_NEAR(dominantFrequency(heard.data() + heard.size() / 4, heard.size() / 2,
                                  static_cast<int>(reader->format().sampleRate)),
                440.0, 8.0);
  }
}

}  // namespace
}  // namespace mediakit
