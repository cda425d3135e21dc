// A call's video with a peer that is not our own engine: SIPp signals for it
// (its SDP numbers H.264 its own way and gives its video a port of its own),
// and ffmpeg is its camera and its screen: ffmpeg's H.264 RTP from that port
// is shown by our engine, and ffmpeg decodes ours, sent there under the peer's
// number, picture by picture. Rows: parameter sets only in the peer's SDP
// (cut from the stream), one number for the peer's telephone-event and H.264,
// a video medium with a connection address of its own (127.0.0.2 in a network
// namespace of the test's own). Loopback only; every peer is stopped by its pid.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <optional>

#include "base/Base64.h"
#include "engine/calls/CallVideoEngine.h"
#include "engine/media/VideoEngineGips.h"
#include "engine/net/ConnectionManager.h"
#include "engine/net/NatHelper.h"
#include "mediakit/video/TestPattern.h"
#include "tests/engine/nat/NatTestSupport.h"
#include "tests/engine/relaymedia/TonePeer.h"
#include "tests/integration/calls/CallAgent.h"
#include "tests/integration/sip/PeerProcess.h"

namespace korvane {
namespace {

using calltest::CallAgent;

// The far end's pictures one end shows: how many came on the call's channel at
// the size sent, and how many did not.
class ShownPictures : public KorvaneRenderFrameEventListener {
 public:
  bool fireRenderFrameEventReceived(unsigned char*, int, bool) override { return false; }
  bool fireRenderFrameEventReceived(unsigned char*, int, int width, int height, int channel, bool isLocal) override {
    if (isLocal) return false;
    std::lock_guard lock(mMutex);
    (channel == mChannel && width == 352 && height == 288 ? mGood : mOther)++;
    return false;
  }
  void expectChannel(int channel) {
    std::lock_guard lock(mMutex);
    mChannel = channel;
  }
  int good() {
    std::lock_guard lock(mMutex);
    return mGood;
  }
  int other() {
    std::lock_guard lock(mMutex);
    return mOther;
  }

 private:
  std::mutex mMutex;
  int mChannel = -1;
  int mGood = 0;
  int mOther = 0;
};

// The number our SDP gives H.264, and the port its media comes to.
struct OurH264 {
  int payload = -1;
  unsigned rtpPort = 0;
  unsigned rtcpPort = 0;
};

OurH264 ourH264(CallStateSdp& local) {
  OurH264 out;
  for (const auto& medium : local.sdp()->session().media()) {
    if (medium.name() == "audio") {
      out.rtpPort = static_cast<unsigned>(medium.port());
      const auto rtcp = medium.getValues("rtcp");
      out.rtcpPort = rtcp.empty() ? out.rtpPort + 1 : static_cast<unsigned>(rtcp.front().convertInt());
    } else if (medium.name() == "video") {
      if (const auto* h264 = findVideoCodecIn(medium, "H264")) out.payload = h264->payloadType();
    }
  }
  return out;
}

// The sequence and picture parameter sets of an Annex B clip, as its
// sprop-parameter-sets value: the first of each, base64, SPS first.
std::string spropOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string clip((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string sets[2];
  std::size_t at = clip.find(std::string("\0\0\1", 3));
  while (at != std::string::npos) {
    const std::size_t begin = at + 3;
    std::size_t next = clip.find(std::string("\0\0\1", 3), begin);
    std::size_t end = next == std::string::npos ? clip.size() : next;
    while (end > begin && clip[end - 1] == 0) --end;  // a four-byte start code's leading zero
    const int type = begin < end ? clip[begin] & 0x1f : 0;
    if ((type == 7 || type == 8) && sets[type - 7].empty()) sets[type - 7] = clip.substr(begin, end - begin);
    at = next;
  }
  if (sets[0].empty() || sets[1].empty()) return {};
  return base::base64Encode(sets[0]) + "," + base::base64Encode(sets[1]);
}

struct ForeignCase {
  const char* name;
  const char* scenario;
  bool weOffer;     // we call the peer, which answers; else the peer calls us
  int peerPayload;  // the peer's number for H.264
  // Offering peers: its telephone-event number (its H.264 is 96).
  int dtmfPayload = 101;
  // The peer's H.264 carries no parameter sets in band: its SDP gives them.
  bool parameterSetsInSdp = false;
  // Offering peers: its video medium's own connection address, where its
  // camera sends from (not 127.0.0.1: in a network namespace of the test's own).
  const char* videoAddress = "127.0.0.1";
};

class CallForeignVideo : public nattest::NatHelperFixture, public ::testing::WithParamInterface<ForeignCase> {
 protected:
  void SetUp() override {
    for (const char* program : {"sipp", "ffmpeg"}) {
      if (testpeer::findProgram(program).empty()) GTEST_SKIP() << program << " is not installed";
    }
    if (std::string(GetParam().videoAddress) != "127.0.0.1") {
      net.emplace();
      if (!net->ok()) GTEST_SKIP() << "cannot make a network namespace (not root?)";
    }
    nattest::NatHelperFixture::SetUp();
  }
  void TearDown() override {
    nattest::NatHelperFixture::TearDown();
    net.reset();
  }
  std::string logs() {
    return testpeer::readFile(dir.path + "/sipp.log") + testpeer::readFile(dir.path + "/ffmpeg-send.log") +
           testpeer::readFile(dir.path + "/ffmpeg-receive.log");
  }

  std::optional<calltest::OwnNetwork> net;
  testpeer::TempDir dir;
  testpeer::PeerProcess sipp;
};

TEST_P(CallForeignVideo, H264BothWaysUnderThePeersNumbering) {
  const ForeignCase& c = GetParam();
  relaytest::ToneFolder folder;
  mediatest::VoiceEnd end;
  ShownPictures shown;
  ASSERT_FALSE(end.listeners.addRenderFrameEventsListener(&shown, err)) << err;
  ASSERT_NO_FATAL_FAILURE(end.open("file:" + folder.tone_path(), "null:", calltest::kKeyingText,
                                   mediatest::testPatternVideo(end.listeners)));
  auto* video = dynamic_cast<CKVVideoEngine*>(end.engine->videoHalf());
  ASSERT_TRUE(video);
  const auto callVideo = makeCallVideoEngine(*video);
  HelperGoesFirst helperGoesFirst;
  ConnectionManager* manager = nullptr;
  ASSERT_NO_FATAL_FAILURE(startManager(end.engine.get(), manager));
  {
    CallAgent a;
    a.useMedia(*end.engine, *manager);
    a.services.videoEngine = callVideo.get();
    const int sippPort = testpeer::freePort();
    const int audioPort = testpeer::freePort();
    const int videoPort = testpeer::freePort();
    // The peer's camera: a clip coded beforehand, so its SDP can name the
    // clip's parameter sets when they are cut from the stream.
    const std::string clip = dir.path + "/camera.h264";
    {
      testpeer::PeerProcess ffmpeg;
      ASSERT_TRUE(ffmpeg.start({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                "testsrc=size=352x288:rate=15", "-frames:v", "60", "-pix_fmt", "yuv420p", "-c:v",
                                "libx264", "-profile:v", "baseline", "-tune", "zerolatency", "-preset", "ultrafast",
                                "-g", "15", "-f", "h264", "-y", clip},
                               dir.path + "/ffmpeg-code.log"));
      std::optional<int> status;
      ASSERT_TRUE(a.until([&] { return (status = ffmpeg.waitExit(1)).has_value(); }, 20000)) << logs();
      ASSERT_EQ(*status, 0) << testpeer::readFile(dir.path + "/ffmpeg-code.log");
    }
    std::string sprop;
    if (c.parameterSetsInSdp) {
      sprop = spropOf(clip);
      ASSERT_FALSE(sprop.empty()) << "no parameter sets in the coded clip";
      sprop = ";sprop-parameter-sets=" + sprop;
    }
    std::vector<std::string> argv = {"sipp", "-sf", testpeer::sourceDir() + "/testbed/sipp/" + c.scenario, "-i",
                                     "127.0.0.1", "-p", std::to_string(sippPort), "-m", "1", "-nostdin", "-timeout",
                                     "90", "-timeout_error", "-t", "u1", "-s", "bob", "-key", "audio_port",
                                     std::to_string(audioPort), "-key", "video_port", std::to_string(videoPort),
                                     "-key", "dtmf_pt", std::to_string(c.dtmfPayload), "-key", "sprop", sprop,
                                     "-key", "video_ip", c.videoAddress};
    if (!c.weOffer) argv.insert(argv.begin() + 1, "127.0.0.1:" + std::to_string(a.port));
    ASSERT_TRUE(sipp.start(argv, dir.path + "/sipp.log"));
    if (c.weOffer) {
      ASSERT_TRUE(sipp.waitForPort(sippPort, false, 10000)) << logs();
      a.place("<sip:bob@127.0.0.1:" + std::to_string(sippPort) + ">");
    }
    ASSERT_TRUE(a.until([&] { return calltest::seenCount(a, KORVSS_CONNECTED) == 1; })) << logs();
    ASSERT_TRUE(a.answerFailures.empty()) << a.answerFailures.front();

    OurH264 ours;
    int channel = -1;
    {
      CallHold hold = a.only();
      CallState* call = callStateOf(hold);
      ASSERT_NE(call, nullptr);
      CKVVideoCodec sent;
      ASSERT_TRUE(call->getNegotiatedVideoCodec(&sent, false));
      EXPECT_EQ(sent.plName, "H264");
      EXPECT_EQ(sent.plType, c.peerPayload);
      ours = ourH264(*call->getLocalSdp());
      ASSERT_FALSE(call->startVideo(nullptr, 0, err, sizeof err)) << err;
      channel = call->getMediaEngineVideoChannel(err);
    }
    ASSERT_GE(channel, 0);
    ASSERT_GT(ours.payload, 0);
    // We offered our own number, so we take it; answering, we took the peer's.
    EXPECT_EQ(ours.payload, c.weOffer ? 120 : c.peerPayload);
    shown.expectChannel(channel);

    // The peer's camera: H.264 from its video port under the number our SDP gave.
    {
      testpeer::PeerProcess ffmpeg;
      const std::string target = "rtp://127.0.0.1:" + std::to_string(ours.rtpPort) +
                                 "?rtcpport=" + std::to_string(ours.rtcpPort) + "&localrtpport=" +
                                 std::to_string(videoPort) + "&localrtcpport=" + std::to_string(videoPort + 1) +
                                 "&localaddr=" + c.videoAddress;
      std::vector<std::string> send = {"ffmpeg", "-nostdin", "-loglevel", "error", "-re", "-framerate", "15",
                                       "-f", "h264", "-i", clip, "-c:v", "copy"};
      if (c.parameterSetsInSdp) send.insert(send.end(), {"-bsf:v", "filter_units=remove_types=7|8"});
      send.insert(send.end(), {"-payload_type", std::to_string(ours.payload), "-f", "rtp", target});
      ASSERT_TRUE(ffmpeg.start(send, dir.path + "/ffmpeg-send.log"));
      EXPECT_TRUE(a.until([&] { return shown.good() >= 20; }, 20000))
          << "shown " << shown.good() << "\n" << logs();
      std::optional<int> status;
      ASSERT_TRUE(a.until([&] { return (status = ffmpeg.waitExit(1)).has_value(); }, 20000)) << logs();
      EXPECT_EQ(*status, 0) << logs();
    }
    EXPECT_EQ(shown.other(), 0);

    // The peer's screen: our video at its video port under its number, decoded.
    constexpr int kFrames = 20;
    const std::string sdpPath = dir.path + "/peer.sdp";
    const std::string out = dir.path + "/out.yuv";
    std::ofstream(sdpPath) << "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=peer\r\nc=IN IP4 " << c.videoAddress
                           << "\r\nt=0 0\r\n"
                           << "m=video " << videoPort << " RTP/AVP " << c.peerPayload << "\r\n"
                           << "a=rtpmap:" << c.peerPayload << " H264/90000\r\n"
                           << "a=fmtp:" << c.peerPayload << " packetization-mode=1\r\n";
    {
      testpeer::PeerProcess ffmpeg;
      ASSERT_TRUE(ffmpeg.start({"ffmpeg", "-nostdin", "-loglevel", "error", "-protocol_whitelist", "file,udp,rtp",
                                "-i", sdpPath, "-fps_mode", "passthrough", "-frames:v", std::to_string(kFrames), "-f",
                                "rawvideo", "-pix_fmt", "yuv420p", "-y", out},
                               dir.path + "/ffmpeg-receive.log"));
      std::optional<int> status;
      ASSERT_TRUE(a.until([&] { return (status = ffmpeg.waitExit(1)).has_value(); }, 30000)) << logs();
      EXPECT_EQ(*status, 0) << logs();
    }
    std::ifstream in(out, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t frameSize = mediakit::VideoFrame::i420Size(352, 288);
    ASSERT_EQ(bytes.size(), frameSize * kFrames);  // whole CIF pictures, as many as asked
    int last = -1;
    for (int f = 0; f < kFrames; ++f) {
      mediakit::VideoFrame frame(352, 288);
      std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(f * frameSize),
                bytes.begin() + static_cast<std::ptrdiff_t>((f + 1) * frameSize), frame.data.begin());
      const auto counter = mediakit::TestPattern::readCounter(frame);
      ASSERT_TRUE(counter.has_value()) << "picture " << f;
      EXPECT_GT(*counter, last) << "picture " << f;
      last = *counter;
    }

    char hangupErr[256] = {};
    a.registry.hangupFocused(0, hangupErr, nullptr);
    ASSERT_TRUE(a.until([&] { return a.ended == 1; })) << logs();
    std::optional<int> status;
    ASSERT_TRUE(a.until([&] { return (status = sipp.waitExit(20)).has_value(); }, 25000)) << logs();
    EXPECT_EQ(*status, 0) << logs();
  }
  end.engine.reset();
}

INSTANTIATE_TEST_SUITE_P(Peers, CallForeignVideo,
                         ::testing::Values(ForeignCase{"PeerOffersH264As96", "calls_uac_video_foreign.xml", false, 96},
                                           ForeignCase{"PeerAnswersH264As97", "calls_uas_video_foreign.xml", true, 97},
                                           ForeignCase{.name = "ParameterSetsOnlyInTheSdp",
                                                       .scenario = "calls_uac_video_foreign.xml",
                                                       .weOffer = false,
                                                       .peerPayload = 96,
                                                       .parameterSetsInSdp = true},
                                           // telephone-event and H.264 both 96, on their own ports
                                           ForeignCase{.name = "OneNumberForVoiceAndVideo",
                                                       .scenario = "calls_uac_video_foreign.xml",
                                                       .weOffer = false,
                                                       .peerPayload = 96,
                                                       .dtmfPayload = 96},
                                           ForeignCase{.name = "VideoAtAnAddressOfItsOwn",
                                                       .scenario = "calls_uac_video_foreign.xml",
                                                       .weOffer = false,
                                                       .peerPayload = 96,
                                                       .videoAddress = "127.0.0.2"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvane
