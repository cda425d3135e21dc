// The video channel against ffmpeg on loopback: ffmpeg decodes our H.264,
// MPEG-4 and H.263 (RFC 2190 under type 34; GStreamer too) RTP from an SDP file (frames counted, their size and the pattern's
// counter checked), and we decode what ffmpeg's RTP muxer sends of its own coding;
// each also as SRTP (AES_CM_128_HMAC_SHA1_80, RFC 4568 keying in the SDP, and
// ffmpeg's srtp protocol the other way). ffmpeg is stopped by its pid.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "mediakit/video/TestPattern.h"
#include "mediakit/video/VideoChannel.h"
#include "tests/integration/sip/PeerProcess.h"

namespace mediakit {
namespace {

namespace fs = std::filesystem;
using testpeer::PeerProcess;

// Holds the SDP file, the decoded pictures and the peer's log of one test. All are deleted with
// the object, so failure messages read the log while it still lives.
struct TempDir {
  TempDir() : path(fs::temp_directory_path() / ("video-interop-" + std::to_string(::getpid()))) {
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
  fs::path path;
};

// Port 0 is allowed and lets bind() choose a free port, as the receiving test does.
sockaddr_in loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  return addr;
}

// Sends RTP to port and RTCP to port + 1 from one socket.
class UdpOut : public Transport {
 public:
  // The socket is neither bound nor connected; the kernel gives it a source port on the first
  // send.
  explicit UdpOut(int port) : mPort(port), mFd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
  ~UdpOut() override { ::close(mFd); }
  int sendRtp(int, const uint8_t* data, std::size_t length) override { return send(mPort, data, length); }
  int sendRtcp(int, const uint8_t* data, std::size_t length) override { return send(mPort + 1, data, length); }

 private:
  // Gives back sendto's result, so a failed send reaches the channel as -1.
  int send(int port, const uint8_t* data, std::size_t length) {
    const sockaddr_in addr = loopback(port);
    return static_cast<int>(::sendto(mFd, data, length, 0, reinterpret_cast<const sockaddr*>(&addr), sizeof addr));
  }
  int mPort;
  int mFd;
};

// 16 octets of master key and 14 of salt, and the same in base64 for ffmpeg.
constexpr const char* kSrtpKeyAndSalt = "0123456789abcdefghijklmnopqrst";

// Standard base64 with padding: three octets make a 24-bit number, which is read out from the top
// as four 6-bit digits. The casts to uint8_t keep octets above 0x7F from being sign-extended into
// their neighbours.
std::string base64(const std::string& in) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    // For "012", the octets 0x30 0x31 0x32, v is 0x303132 and the digits 12, 3, 4 and 50 give
    // "MDEy".
    const uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += k[(v >> s) & 63];
  }
  // One octet left over gives two digits and "==", two give three digits and "="; with none left
  // neither branch runs. The 30 octets of key and salt divide evenly and become 40 characters
  // without padding.
  if (i + 1 == in.size()) {
    const uint32_t v = uint8_t(in[i]) << 16;
    out += std::string{k[(v >> 18) & 63], k[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == in.size()) {
    const uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
    out += std::string{k[(v >> 18) & 63], k[(v >> 12) & 63], k[(v >> 6) & 63], '='};
  }
  return out;
}

// RFC 4568's AES_CM_128_HMAC_SHA1_80: what ffmpeg's srtp speaks.
SrtpParams sha1_80() {
  // Lengths are in octets: 30 is the 16 of key plus the 14 of salt, and 10 is the 80-bit tag of
  // the suite's name. They have to match the suite given to ffmpeg, or its packets and ours fail
  // authentication.
  SrtpParams p;
  p.cipher = SrtpCipher::kAesCm128;
  p.keyLength = 30;
  p.auth = SrtpAuth::kHmacSha1;
  p.authKeyLength = 20;
  p.tagLength = 10;
  p.level = SrtpLevel::kBoth;
  p.key = kSrtpKeyAndSalt;
  return p;
}

// The labels become part of the test names, where gtest wants letters, digits and underscores.
// Without a default branch the compiler can warn when a codec is added to the enum.
std::string codecLabel(VideoCodecType type) {
  switch (type) {
    case VideoCodecType::kH264: return "H264";
    case VideoCodecType::kMp4v: return "MP4V";
    case VideoCodecType::kH263: return "H263";
    case VideoCodecType::kI420: return "I420";
  }
  return "?";
}

// When the SDP needs no fmtp line, fmtp is an empty string and not null, because the test looks at
// its first character. rtpmap is the encoding name the peer knows, which may differ from
// codecLabel(), as with MP4V-ES.
struct InteropCase {
  VideoCodecType type;
  const char* rtpmap;
  const char* fmtp;
  bool srtp = false;
  bool gstreamer = false;  // the receiver: GStreamer's depayloader and decoder, not ffmpeg
};

class OursToFfmpeg : public ::testing::TestWithParam<InteropCase> {};

// The peer listens on the port, writes decoded pictures to a raw file and exits by itself after
// kFrames of them. The test sends until that exit and then checks the file.
TEST_P(OursToFfmpeg, FfmpegDecodesOurStreamFromAnSdp) {
  const auto c = GetParam();
  const char* program = c.gstreamer ? "gst-launch-1.0" : "ffmpeg";
  if (testpeer::findProgram(program).empty()) GTEST_SKIP() << program << " not installed (scripts/deps)";
  TempDir dir;
  // Clearing the lowest bit gives an even port, 40001 becoming 40000, as RTP by custom takes an
  // even port and RTCP the odd one above it.
  const int port = testpeer::freePort() & ~1;
  const auto* info = findVideoCodec(c.type);
  const std::string sdpPath = (dir.path / "stream.sdp").string();
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // peer starts. The crypto line carries the same key that the channel is given below.
  std::ofstream(sdpPath) << "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=test\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                         << "m=video " << port << " RTP/AVP " << int(info->payloadType) << "\r\n"
                         << "a=rtpmap:" << int(info->payloadType) << " " << c.rtpmap << "/90000\r\n"
                         << (*c.fmtp ? "a=fmtp:" + std::to_string(info->payloadType) + " " + c.fmtp + "\r\n"
                                     : std::string())
                         << (c.srtp ? "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + base64(kSrtpKeyAndSalt) + "\r\n"
                                    : std::string());
  const std::string out = (dir.path / "out.yuv").string();
  constexpr int kFrames = 20;
  // Holds whichever peer the case asks for, GStreamer included; the log has the same name for
  // both.
  PeerProcess ffmpeg;
  if (c.gstreamer) {
    // The RFC 2190 depayloader takes nothing else under 34; it stops after the frames asked for.
    ASSERT_TRUE(ffmpeg.start({"gst-launch-1.0", "-q", "udpsrc", "port=" + std::to_string(port),
                              "caps=application/x-rtp,media=video,clock-rate=90000,encoding-name=" +
                                  std::string(c.rtpmap) + ",payload=" + std::to_string(info->payloadType),
                              "!", "rtph263depay", "!", "avdec_h263", "!", "identity",
                              "eos-after=" + std::to_string(kFrames + 1), "!", "videoconvert", "!",
                              "video/x-raw,format=I420", "!", "filesink", "location=" + out},
                             (dir.path / "ffmpeg.log").string()));
  } else {
    ASSERT_TRUE(ffmpeg.start({"ffmpeg", "-nostdin", "-loglevel", "error", "-protocol_whitelist", "file,udp,rtp,srtp",
                              // Every decoded picture once: no frames doubled or dropped to a rate.
                              "-i", sdpPath, "-fps_mode", "passthrough", "-frames:v", std::to_string(kFrames),
                              "-f", "rawvideo", "-pix_fmt", "yuv420p", "-y", out},
                             (dir.path / "ffmpeg.log").string()));
  }
  // Datagrams sent before the peer has opened its port are lost, and with them the first pictures,
  // from which the decoder has to start.
  ASSERT_TRUE(ffmpeg.waitForPort(port, false, 10000)) << testpeer::readFile((dir.path / "ffmpeg.log").string());

  VideoChannel channel(0, SystemClock::instance(), 0x51525354);
  VideoSendCodec codec;
  codec.type = c.type;
  codec.payloadType = info->payloadType;
  codec.frameRate = 30;
  ASSERT_FALSE(channel.setSendCodec(codec));
  // Comes before startSend(), so that the first packet is already encrypted.
  if (c.srtp) {
    ASSERT_FALSE(channel.enableSrtpSend(sha1_80()));
  }
  UdpOut transport(port);
  channel.setTransport(&transport);
  ASSERT_FALSE(channel.startSend());
  TestPattern pattern(352, 288);
  std::optional<int> status;
  // waitExit(30) is both the pause between pictures and the check for the peer's end. More than
  // kFrames pictures may be needed, since the peer can miss some before it is decoding; 300 bounds
  // the loop.
  for (int i = 0; i < 300 && !status; ++i) {
    channel.sendFrame(pattern.next());
    status = ffmpeg.waitExit(30);
  }
  // Sending is over; the peer gets a last while to write its file and end.
  if (!status) status = ffmpeg.waitExit(5000);
  ASSERT_TRUE(status.has_value()) << program << " did not finish";
  EXPECT_EQ(*status, 0) << testpeer::readFile((dir.path / "ffmpeg.log").string());

  std::ifstream in(out, std::ios::binary);
  // The extra parentheses around the first argument keep the line from being parsed as a function
  // declaration.
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A CIF picture in I420 takes 352 * 288 * 3 / 2 = 152064 bytes, so 20 pictures make 3041280. The
  // raw file has no headers, so picture f starts at f times that size.
  const std::size_t frameSize = VideoFrame::i420Size(352, 288);
  ASSERT_EQ(bytes.size(), frameSize * kFrames);  // whole CIF frames, as many as asked
  int last = -1;
  for (int f = 0; f < kFrames; ++f) {
    VideoFrame frame(352, 288);
    std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(f * frameSize),
              bytes.begin() + static_cast<std::ptrdiff_t>((f + 1) * frameSize), frame.data.begin());
    const auto counter = TestPattern::readCounter(frame);
    ASSERT_TRUE(counter.has_value()) << "frame " << f;
    // The counter has to rise but need not equal f: pictures missed at the start or in between are
    // allowed, while a repeated or reordered one fails.
    EXPECT_GT(*counter, last) << "frame " << f;
    last = *counter;
  }
}

INSTANTIATE_TEST_SUITE_P(Codecs, OursToFfmpeg,
                         ::testing::Values(InteropCase{VideoCodecType::kH264, "H264", "packetization-mode=1"},
                                           InteropCase{VideoCodecType::kMp4v, "MP4V-ES", "profile-level-id=1"},
                                           InteropCase{VideoCodecType::kH264, "H264", "packetization-mode=1", true},
                                           InteropCase{VideoCodecType::kMp4v, "MP4V-ES", "profile-level-id=1", true},
                                           // Static type 34: RFC 2190. ffmpeg also takes RFC 4629 there;
                                           // GStreamer's depayloader does not.
                                           InteropCase{VideoCodecType::kH263, "H263", ""},
                                           InteropCase{VideoCodecType::kH263, "H263", "", false, true}),
                         [](const auto& info) {
                           // Names have to differ within the suite, hence the suffixes: the second
                           // H.264 case becomes H264_Srtp and the last H.263 case H263_GStreamer.
                           return codecLabel(info.param.type) + (info.param.srtp ? "_Srtp" : "") +
                                  (info.param.gstreamer ? "_GStreamer" : "");
                         });

// Counts pictures and, apart from that, those with the wrong channel number or size: the channel
// under test is number 3 and ffmpeg's source makes 352x288. The content is not looked at, as
// ffmpeg's source does not draw our counter.
class Count : public VideoRenderer {
 public:
  void renderFrame(int channel, const VideoFrame& frame) override {
    ++frames;
    if (channel != 3 || frame.width != 352 || frame.height != 288) ++wrong;
  }
  int frames = 0;
  int wrong = 0;
};

class FfmpegToOurs : public ::testing::TestWithParam<std::tuple<VideoCodecType, bool>> {};

// The test reads the socket itself and feeds each datagram from ffmpeg into a receiving channel,
// then judges the stream by the channel's own counters.
TEST_P(FfmpegToOurs, WeDecodeFfmpegsRtp) {
  if (testpeer::findProgram("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg not installed";
  TempDir dir;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // Port 0 lets the kernel choose, and getsockname() below tells which port it was. Binding before
  // ffmpeg starts means that early packets wait in the socket's buffer instead of being lost.
  sockaddr_in addr = loopback(0);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const int port = ntohs(addr.sin_port);
  const auto [type, srtp] = GetParam();
  const bool h264 = type == VideoCodecType::kH264;
  const bool h263 = type == VideoCodecType::kH263;
  // 34 is the static payload type of H.263, and 96 is the first of the dynamic range. The same
  // number goes to ffmpeg and to setReceiveCodec(), which have to agree.
  const int payloadType = h263 ? 34 : 96;
  constexpr int kFrames = 30;
  PeerProcess ffmpeg;
  // With -re ffmpeg sends at the pace of the source, about one second for 30 pictures, so that a
  // burst does not flood the socket's buffer.
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                                   "testsrc=size=352x288:rate=30", "-frames:v", std::to_string(kFrames)};
  if (h264) {
    // The baseline profile has no B-frames, so pictures come in display order.
    argv.insert(argv.end(), {"-pix_fmt", "yuv420p", "-c:v", "libx264", "-profile:v", "baseline", "-tune", "zerolatency", "-preset",
                             "ultrafast"});
  } else if (h263) {
    // RFC 2190 under 34; with macroblock positions pictures are cut inside GOBs
    // (mode B, packets that split a byte).
    argv.insert(argv.end(), {"-c:v", "h263", "-mb_info", "1000", "-rtpflags", "rfc2190"});
  } else {
    argv.insert(argv.end(), {"-c:v", "mpeg4"});
  }
  // ffmpeg applies options to the output named after them, so the URL has to be the last argument.
  argv.insert(argv.end(), {"-payload_type", std::to_string(payloadType), "-f", "rtp"});
  if (srtp) {
    argv.insert(argv.end(), {"-srtp_out_suite", "AES_CM_128_HMAC_SHA1_80", "-srtp_out_params",
                             base64(kSrtpKeyAndSalt), "srtp://127.0.0.1:" + std::to_string(port)});
  } else {
    argv.push_back("rtp://127.0.0.1:" + std::to_string(port));
  }
  ASSERT_TRUE(ffmpeg.start(argv, (dir.path / "ffmpeg.log").string()));

  VideoChannel channel(3, SystemClock::instance(), 0x61626364);
  ASSERT_FALSE(channel.setReceiveCodec(payloadType, type));
  if (srtp) {
    ASSERT_FALSE(channel.enableSrtpReceive(sha1_80()));
  }
  Count count;
  channel.setRenderer(&count);
  ASSERT_FALSE(channel.startRender());
  // recv() would cut a datagram longer than this buffer.
  std::vector<uint8_t> buf(2048);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) {
      // ffmpeg's exit is looked at when poll() finds nothing to read, so packets still queued at
      // its end are taken first. The deadline ends the loop if ffmpeg hangs.
      if (ffmpeg.waitExit(1)) break;
      continue;
    }
    const auto n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n > 0) channel.receivedRtp(buf.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  // Two of the 30 pictures may be missing from the count, yet the checks below still demand that
  // no frame and no packet was counted as lost.
  EXPECT_GE(count.frames, kFrames - 2) << testpeer::readFile((dir.path / "ffmpeg.log").string());
  EXPECT_EQ(channel.counters().framesLost, 0u) << "every frame joined and decoded";
  EXPECT_EQ(count.wrong, 0);
  EXPECT_EQ(channel.statistics().cumulativeLost, 0u);
  EXPECT_EQ(channel.statistics().receiveErrors, 0u) << "every packet authenticated and deciphered";
}

// Combine crosses the three codecs with SRTP off and on, which makes six cases.
INSTANTIATE_TEST_SUITE_P(Codecs, FfmpegToOurs,
                         ::testing::Combine(::testing::Values(VideoCodecType::kH264, VideoCodecType::kMp4v,
                                                              VideoCodecType::kH263),
                                            ::testing::Bool()),
                         [](const auto& info) {
                           return codecLabel(std::get<0>(info.param)) + (std::get<1>(info.param) ? "_Srtp" : "");
                         });

}  // namespace
}  // namespace mediakit
