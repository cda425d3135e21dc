// A call's voice over real media connections: our 1 kHz tone goes to a SIPp
// peer that echoes its RTP (-rtp_echo) and comes back to our speaker; two
// engines hear and see each other; a peer's re-INVITE moves the media.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <optional>

#include "engine/calls/CallVideoEngine.h"
#include "engine/media/VideoEngineGips.h"
#include "engine/net/ConnectionManager.h"
#include "mediakit/video/TestPattern.h"
#include "engine/net/NatHelper.h"
#include "tests/engine/nat/NatTestSupport.h"
#include "tests/engine/relaymedia/TonePeer.h"
#include "tests/integration/calls/CallAgent.h"
#include "tests/integration/sip/PeerProcess.h"

namespace korvane {
namespace {

using calltest::CallAgent;
using namespace std::chrono_literals;

class CallMedia : public nattest::NatHelperFixture {
 protected:
  void SetUp() override {
    if (testpeer::findProgram("sipp").empty()) GTEST_SKIP() << "sipp is not installed";
    nattest::NatHelperFixture::SetUp();
  }
  std::string slog() { return testpeer::readFile(dir.path + "/sipp.log"); }

  testpeer::TempDir dir;
  testpeer::PeerProcess sipp;
};

TEST_F(CallMedia, ToneComesBackFromAnEchoingPeer) {
  relaytest::ToneFolder folder;
  const std::string heard = folder.path("heard.wav");
  mediatest::VoiceEnd end;
  ASSERT_NO_FATAL_FAILURE(end.open("file:" + folder.tone_path(), "file:" + heard, calltest::kKeyingText));
  HelperGoesFirst helperGoesFirst;
  ConnectionManager* manager = nullptr;
  ASSERT_NO_FATAL_FAILURE(startManager(end.engine.get(), manager));

  CallAgent a;
  a.useMedia(*end.engine, *manager);
  const int sippPort = testpeer::freePort();
  const int mediaPort = testpeer::freePortRun(4);
  ASSERT_TRUE(sipp.start({"sipp", "-sf", testpeer::sourceDir() + "/testbed/sipp/calls_uas_echo.xml", "-i", "127.0.0.1",
                          "-p", std::to_string(sippPort), "-mi", "127.0.0.1", "-mp", std::to_string(mediaPort),
                          "-rtp_echo", "-m", "1", "-nostdin", "-timeout", "30", "-timeout_error", "-t", "u1"},
                         dir.path + "/sipp.log"));
  ASSERT_TRUE(sipp.waitForPort(sippPort, false, 10000)) << slog();
  const std::string callId = a.place("<sip:bob@127.0.0.1:" + std::to_string(sippPort) + ">");
  ASSERT_TRUE(a.until([&] { return a.registry.numCallsInFocus() == 1 && !a.events.seen.empty() &&
                                   a.events.seen.back() == KORVSS_CONNECTED; }))
      << slog();
  ASSERT_TRUE(a.answerFailures.empty()) << a.answerFailures.front();
  int channel = -1;
  {
    CallHold hold = a.call(callId);
    channel = end.engine->getVoiceChannel(callStateOf(hold)->getMediaEngineVoiceChannelId(false, err));
  }
  ASSERT_GE(channel, 0);
  auto received = [&] {
    mediakit::ChannelStatistics s;
    end.voice.statistics(channel, s);
    return s.packetsReceived;
  };
  // Two seconds of echoed voice.
  ASSERT_TRUE(a.until([&] { return received() >= 100; }, 15000)) << "received " << received() << "\n" << slog();
  char hangupErr[256] = {};
  a.registry.hangupFocused(0, hangupErr, nullptr);
  ASSERT_TRUE(a.until([&] { return a.ended == 1; })) << slog();
  std::optional<int> status;
  ASSERT_TRUE(a.until([&] { return (status = sipp.waitExit(20)).has_value(); }, 25000)) << slog();
  EXPECT_EQ(*status, 0) << slog();
  end.engine.reset();  // the speaker file is complete once the engine is gone

  const relaytest::Heard h = relaytest::analyse(heard);
  EXPECT_GT(h.toneShare, 0.5) << "tone share " << h.toneShare;
  EXPECT_NEAR(h.frequency, 1000.0, 50.0);
}

// Two engines call each other straight, both carrying the SRTP marker: each
// hears the other's tone through SRTP; our hold stops the media both ways
// (we stop sending, the peer stops on our inactive offer) and resume brings
// it back. Each end plays a tone of its own: with the same steady tone at both
// microphones an echo canceller takes the far end's tone for the echo of its
// own (one sinusoid maps onto another of the same frequency) and cuts its own
// out of what it sends.
TEST_F(CallMedia, TwoEnginesHearEachOtherHoldStopsBothWays) {
  relaytest::ToneFolder folder;
  const std::string heardA = folder.path("heard-a.wav");
  const std::string heardB = folder.path("heard-b.wav");
  constexpr int kToneA = 1000;
  constexpr int kToneB = 800;
  mediatest::VoiceEnd endA;
  mediatest::VoiceEnd endB;
  ASSERT_NO_FATAL_FAILURE(endA.open("file:" + folder.tone_path(kToneA), "file:" + heardA, calltest::kKeyingText));
  ASSERT_NO_FATAL_FAILURE(endB.open("file:" + folder.tone_path(kToneB), "file:" + heardB, calltest::kKeyingText));
  HelperGoesFirst helperGoesFirst;
  ConnectionManager* managerA = nullptr;
  ASSERT_NO_FATAL_FAILURE(startManager(endA.engine.get(), managerA));
  // The second end's pool starts from a socket pair of its own, as the NAT discovery gives one.
  int rtpSocket = -1;
  int rtcpSocket = -1;
  unsigned short rtpPort = 0;
  unsigned short rtcpPort = 0;
  ASSERT_FALSE(managerA->getSocketPair(rtpSocket, rtcpSocket, rtpPort, rtcpPort, err)) << err;
  auto managerB = std::make_unique<ConnectionManager>("127.0.0.1", rtpPort, rtcpPort, rtpSocket, rtcpSocket, "bob",
                                                      "velto.com", "pw", "", endB.engine.get());
  uint32_t concealedA = 0;
  uint32_t concealedB = 0;
  {
    CallAgent a;
    CallAgent b;
    a.useMedia(*endA.engine, *managerA);
    b.useMedia(*endB.engine, *managerB);
    auto both = [&](const std::function<bool()>& pred, int ms = 15000) { return calltest::processBoth(a, b, pred, ms); };
    const std::string callId = a.place("<sip:bob@127.0.0.1:" + std::to_string(b.port) + ">");
    auto connected = [](CallAgent& x) { return calltest::seenCount(x, KORVSS_CONNECTED) == 1; };
    ASSERT_TRUE(both([&] { return connected(a) && connected(b); }));
    ASSERT_TRUE(a.answerFailures.empty()) << a.answerFailures.front();
    ASSERT_TRUE(b.answerFailures.empty()) << b.answerFailures.front();
    for (CallAgent* x : {&a, &b}) {
      EXPECT_EQ(std::count(x->events.seen.begin(), x->events.seen.end(), KORVSS_SRTP_ENABLED), 1);
    }
    auto channelOf = [&](CallAgent& x, mediatest::VoiceEnd& end) {
      CallHold hold = x.call(callId);
      return end.engine->getVoiceChannel(callStateOf(hold)->getMediaEngineVoiceChannelId(false, err));
    };
    const int channelA = channelOf(a, endA);
    const int channelB = channelOf(b, endB);
    ASSERT_GE(channelA, 0);
    ASSERT_GE(channelB, 0);
    EXPECT_TRUE(endA.engine->isSrtpOn(endA.engine->getVoiceChannelId(channelA)));
    EXPECT_TRUE(endB.engine->isSrtpOn(endB.engine->getVoiceChannelId(channelB)));
    auto stats = [](mediatest::VoiceEnd& end, int channel) {
      mediakit::ChannelStatistics s;
      end.voice.statistics(channel, s);
      return s;
    };
    ASSERT_TRUE(both([&] {
      return stats(endA, channelA).packetsReceived >= 100 && stats(endB, channelB).packetsReceived >= 100;
    })) << stats(endA, channelA).packetsReceived << " " << stats(endB, channelB).packetsReceived;

    // Hold: once both sides have taken it in, nothing flows either way.
    {
      CallHold hold = a.call(callId);
      ASSERT_FALSE(callStateOf(hold)->setVoiceCallOnHold(true, err, nullptr, true)) << err;
    }
    ASSERT_TRUE(both([&] { return std::count(b.events.seen.begin(), b.events.seen.end(), KORVSS_REINVITE_APPLIED) == 1; }));
    ASSERT_TRUE(both([&] {
      CallHold hold = a.call(callId);
      return !callStateOf(hold)->holdOfferPending();
    }));
    both([] { return false; }, 300);  // what was on its way arrives
    const auto sentA = stats(endA, channelA).packetsSent;
    const auto sentB = stats(endB, channelB).packetsSent;
    both([] { return false; }, 600);
    EXPECT_EQ(stats(endA, channelA).packetsSent, sentA);
    EXPECT_EQ(stats(endB, channelB).packetsSent, sentB);

    // Resume: both send again.
    {
      CallHold hold = a.call(callId);
      ASSERT_FALSE(callStateOf(hold)->setVoiceCallOnHold(false, err, nullptr, true)) << err;
    }
    ASSERT_TRUE(both([&] {
      return stats(endA, channelA).packetsSent > sentA + 20 && stats(endB, channelB).packetsSent > sentB + 20;
    })) << stats(endA, channelA).packetsSent - sentA << " " << stats(endB, channelB).packetsSent - sentB;

    // Two more seconds heard at each end (a file speaker starts afresh when the held end's playout resumes).
    const auto receivedA = stats(endA, channelA).packetsReceived;
    const auto receivedB = stats(endB, channelB).packetsReceived;
    ASSERT_TRUE(both([&] {
      return stats(endA, channelA).packetsReceived >= receivedA + 100 &&
             stats(endB, channelB).packetsReceived >= receivedB + 100;
    }));

    // Frames the playout made up, shown with the tone check: a low share with none
    // concealed is a garbled stream, not a lost one.
    concealedA = stats(endA, channelA).concealedFrames;
    concealedB = stats(endB, channelB).concealedFrames;
    char hangupErr[256] = {};
    a.registry.hangupFocused(0, hangupErr, nullptr);
    ASSERT_TRUE(both([&] { return a.ended == 1 && b.ended == 1; }));
  }
  managerB.reset();
  endA.engine.reset();
  endB.engine.reset();
  // Each end hears the other's tone.
  for (const auto& [heard, farTone] : {std::pair{heardA, kToneB}, std::pair{heardB, kToneA}}) {
    const relaytest::Heard h = relaytest::analyse(heard, farTone);
    EXPECT_GT(h.toneShare, 0.5) << heard << " tone share " << h.toneShare << " over " << h.samples
                                << " samples; frames concealed at A " << concealedA << ", at B " << concealedB;
    EXPECT_NEAR(h.frequency, farTone, 50.0) << heard;
  }
}

// The far end's pictures as one end shows them: size, video channel and the
// test pattern's frame counter of each.
class FarPictures : public KorvaneRenderFrameEventListener {
 public:
  struct Picture {
    int width, height, channel, counter;
  };
  bool fireRenderFrameEventReceived(unsigned char*, int, bool) override { return false; }
  bool fireRenderFrameEventReceived(unsigned char* data, int size, int width, int height, int channel,
                                    bool isLocal) override {
    if (isLocal) return false;
    mediakit::VideoFrame frame(width, height);
    if (static_cast<std::size_t>(size) != frame.data.size()) return false;
    std::copy(data, data + size, frame.data.begin());
    const auto counter = mediakit::TestPattern::readCounter(frame);
    std::lock_guard lock(mMutex);
    mPictures.push_back({width, height, channel, counter ? *counter : -1});
    return false;
  }
  std::vector<Picture> snapshot() {
    std::lock_guard lock(mMutex);
    return mPictures;
  }
  std::size_t count() { return snapshot().size(); }

 private:
  std::mutex mMutex;
  std::vector<Picture> mPictures;
};

// Two engines with test-pattern cameras call each other with video in the
// SDP: once each starts its video the other shows the pattern, frame after
// frame; our hold stops the video both ways and resume brings it back; the
// end of the call stops it.
TEST_F(CallMedia, TwoEnginesSeeEachOthersVideoHoldStopsIt) {
  relaytest::ToneFolder folder;
  mediatest::VoiceEnd endA;
  mediatest::VoiceEnd endB;
  FarPictures picturesA;
  FarPictures picturesB;
  ASSERT_FALSE(endA.listeners.addRenderFrameEventsListener(&picturesA, err)) << err;
  ASSERT_FALSE(endB.listeners.addRenderFrameEventsListener(&picturesB, err)) << err;
  ASSERT_NO_FATAL_FAILURE(
      endA.open("file:" + folder.tone_path(), "null:", calltest::kKeyingText,
               mediatest::testPatternVideo(endA.listeners)));
  ASSERT_NO_FATAL_FAILURE(
      endB.open("file:" + folder.tone_path(), "null:", calltest::kKeyingText,
               mediatest::testPatternVideo(endB.listeners)));
  auto* videoA = dynamic_cast<CKVVideoEngine*>(endA.engine->videoHalf());
  auto* videoB = dynamic_cast<CKVVideoEngine*>(endB.engine->videoHalf());
  ASSERT_TRUE(videoA && videoB);
  const auto callVideoA = makeCallVideoEngine(*videoA);
  const auto callVideoB = makeCallVideoEngine(*videoB);
  HelperGoesFirst helperGoesFirst;
  ConnectionManager* managerA = nullptr;
  ASSERT_NO_FATAL_FAILURE(startManager(endA.engine.get(), managerA));
  int rtpSocket = -1;
  int rtcpSocket = -1;
  unsigned short rtpPort = 0;
  unsigned short rtcpPort = 0;
  ASSERT_FALSE(managerA->getSocketPair(rtpSocket, rtcpSocket, rtpPort, rtcpPort, err)) << err;
  auto managerB = std::make_unique<ConnectionManager>("127.0.0.1", rtpPort, rtcpPort, rtpSocket, rtcpSocket, "bob",
                                                      "velto.com", "pw", "", endB.engine.get());
  int channelA = -1;
  int channelB = -1;
  {
    CallAgent a;
    CallAgent b;
    a.useMedia(*endA.engine, *managerA);
    b.useMedia(*endB.engine, *managerB);
    a.services.videoEngine = callVideoA.get();
    b.services.videoEngine = callVideoB.get();
    auto both = [&](const std::function<bool()>& pred, int ms = 20000) { return calltest::processBoth(a, b, pred, ms); };
    const std::string callId = a.place("<sip:bob@127.0.0.1:" + std::to_string(b.port) + ">");
    auto connected = [](CallAgent& x) { return calltest::seenCount(x, KORVSS_CONNECTED) == 1; };
    ASSERT_TRUE(both([&] { return connected(a) && connected(b); }));
    ASSERT_TRUE(a.answerFailures.empty()) << a.answerFailures.front();
    ASSERT_TRUE(b.answerFailures.empty()) << b.answerFailures.front();
    for (CallAgent* x : {&a, &b}) {
      EXPECT_GE(std::count(x->events.seen.begin(), x->events.seen.end(), KORVSS_VIDEO_SUPPORTED), 1);
      EXPECT_EQ(std::count(x->events.seen.begin(), x->events.seen.end(), KORVSS_VIDEO_NOT_SUPPORTED), 0);
      CallHold hold = x->call(callId);
      CallState& call = *callStateOf(hold);
      bool supported = false;
      EXPECT_FALSE(call.isVideoSupported(supported, err));
      EXPECT_TRUE(supported);
      ASSERT_FALSE(call.startVideo(nullptr, 0, err, sizeof err)) << err;
      (x == &a ? channelA : channelB) = call.getMediaEngineVideoChannel(err);
    }
    ASSERT_GE(channelA, 0);
    ASSERT_GE(channelB, 0);
    EXPECT_TRUE(videoA->channel(channelA)->IsEncrypted());
    EXPECT_TRUE(videoB->channel(channelB)->IsEncrypted());

    // Each end shows the other's camera: the pattern at its size, its counter going up.
    ASSERT_TRUE(both([&] { return picturesA.count() >= 15 && picturesB.count() >= 15; }, 30000))
        << picturesA.count() << " " << picturesB.count();
    for (auto [pictures, channel] : {std::pair{&picturesA, channelA}, std::pair{&picturesB, channelB}}) {
      int last = -1;
      for (const auto& p : pictures->snapshot()) {
        EXPECT_EQ(p.width, 352);
        EXPECT_EQ(p.height, 288);
        EXPECT_EQ(p.channel, channel);
        EXPECT_GT(p.counter, last);
        last = p.counter;
      }
    }

    auto sent = [&](const std::unique_ptr<CallVideoEngine>& video, int channel) {
      CallStatistics stats{};
      char scratch[256] = {};
      video->GetCallStats(channel, &stats, scratch);
      return stats.packetsSent;
    };
    // Hold: once both sides have taken it in, no video flows either way.
    {
      CallHold hold = a.call(callId);
      ASSERT_FALSE(callStateOf(hold)->setVoiceCallOnHold(true, err, nullptr, true)) << err;
    }
    ASSERT_TRUE(both([&] { return std::count(b.events.seen.begin(), b.events.seen.end(), KORVSS_REINVITE_APPLIED) == 1; }));
    ASSERT_TRUE(both([&] {
      CallHold hold = a.call(callId);
      return !callStateOf(hold)->holdOfferPending();
    }));
    both([] { return false; }, 300);  // what was on its way arrives
    const auto sentA = sent(callVideoA, channelA);
    const auto sentB = sent(callVideoB, channelB);
    const auto shownA = picturesA.count();
    const auto shownB = picturesB.count();
    both([] { return false; }, 600);
    EXPECT_EQ(sent(callVideoA, channelA), sentA);
    EXPECT_EQ(sent(callVideoB, channelB), sentB);
    EXPECT_EQ(picturesA.count(), shownA);
    EXPECT_EQ(picturesB.count(), shownB);

    // Resume: both send and show again.
    {
      CallHold hold = a.call(callId);
      ASSERT_FALSE(callStateOf(hold)->setVoiceCallOnHold(false, err, nullptr, true)) << err;
    }
    ASSERT_TRUE(both([&] { return picturesA.count() >= shownA + 10 && picturesB.count() >= shownB + 10; }, 30000))
        << picturesA.count() - shownA << " " << picturesB.count() - shownB;
    EXPECT_GT(sent(callVideoA, channelA), sentA);
    EXPECT_GT(sent(callVideoB, channelB), sentB);

    char hangupErr[256] = {};
    a.registry.hangupFocused(0, hangupErr, nullptr);
    ASSERT_TRUE(both([&] { return a.ended == 1 && b.ended == 1; }));
  }
  // The end of the call stopped its video and gave the channel back.
  for (auto [video, channel] : {std::pair{videoA, channelA}, std::pair{videoB, channelB}}) {
    EXPECT_FALSE(video->channel(channel)->IsPlaying());
    EXPECT_FALSE(video->channel(channel)->InUse());
  }
  managerB.reset();
  endA.engine.reset();
  endB.engine.reset();
}

// A port of the test's own standing for a peer's media port: counts the RTP
// packets that arrive there by payload type.
class RtpSink {
 public:
  // A free port at 127.0.0.1, or the given one at another loopback address.
  explicit RtpSink(const char* address = "127.0.0.1", int at = 0) {
    mFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(at));
    ::inet_pton(AF_INET, address, &addr.sin_addr);
    socklen_t len = sizeof addr;
    if (mFd < 0 || ::bind(mFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(mFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "no sink socket";
      return;
    }
    port = ntohs(addr.sin_port);
  }
  ~RtpSink() {
    if (mFd >= 0) ::close(mFd);
  }
  RtpSink(const RtpSink&) = delete;
  RtpSink& operator=(const RtpSink&) = delete;
  long count(int payloadType) {
    unsigned char packet[2048];
    ssize_t n;
    while ((n = ::recv(mFd, packet, sizeof packet, 0)) > 0) {
      if (n >= 12 && (packet[0] >> 6) == 2) ++mCounts[packet[1] & 0x7f];
    }
    return mCounts[payloadType];
  }
  int port = 0;

 private:
  int mFd = -1;
  std::map<int, long> mCounts;
};

// The peer sits at a second loopback address too: the test's own network namespace.
class CallMediaOwnNetwork : public CallMedia {
 protected:
  void SetUp() override {
    net.emplace();
    if (!net->ok()) GTEST_SKIP() << "cannot make a network namespace (not root?)";
    CallMedia::SetUp();
  }
  void TearDown() override {
    CallMedia::TearDown();
    net.reset();
  }
  std::optional<calltest::OwnNetwork> net;
};

// A peer's re-INVITE naming another port moves the call's media: voice and
// video go to the new port and no longer to the old one; its hold with the
// connection address 0.0.0.0 stops them, and taking us back restarts them; a
// re-INVITE moving only its video moves only our video, to the connection
// address its video medium names (127.0.0.2) too; its video's address
// 0.0.0.0 holds only our video until it names an address again.
TEST_F(CallMediaOwnNetwork, PeersReinviteToANewPortMovesVoiceAndVideo) {
  constexpr int kPcmu = 0;
  constexpr int kH263 = 34;
  relaytest::ToneFolder folder;
  mediatest::VoiceEnd end;
  ASSERT_NO_FATAL_FAILURE(
      end.open("file:" + folder.tone_path(), "null:", calltest::kKeyingText,
               mediatest::testPatternVideo(end.listeners)));
  auto* video = dynamic_cast<CKVVideoEngine*>(end.engine->videoHalf());
  ASSERT_TRUE(video);
  const auto callVideo = makeCallVideoEngine(*video);
  HelperGoesFirst helperGoesFirst;
  ConnectionManager* manager = nullptr;
  ASSERT_NO_FATAL_FAILURE(startManager(end.engine.get(), manager));
  RtpSink oldRtp, oldRtcp, newRtp, newRtcp, videoRtp, videoRtcp;
  RtpSink elsewhereRtp("127.0.0.2", videoRtp.port), elsewhereRtcp("127.0.0.2", videoRtcp.port);
  {
    CallAgent a;
    a.useMedia(*end.engine, *manager);
    a.services.videoEngine = callVideo.get();
    const int sippPort = testpeer::freePort();
    ASSERT_TRUE(sipp.start({"sipp", "127.0.0.1:" + std::to_string(a.port), "-sf",
                            testpeer::sourceDir() + "/testbed/sipp/calls_uac_moves_media.xml", "-i", "127.0.0.1", "-p",
                            std::to_string(sippPort), "-s", "bob", "-key", "old", std::to_string(oldRtp.port), "-key",
                            "oldrtcp", std::to_string(oldRtcp.port), "-key", "new", std::to_string(newRtp.port),
                            "-key", "newrtcp", std::to_string(newRtcp.port), "-key", "video", std::to_string(videoRtp.port),
                            "-key", "videortcp", std::to_string(videoRtcp.port), "-key", "video_ip", "127.0.0.2", "-m",
                            "1", "-nostdin", "-timeout", "40",
                            "-timeout_error", "-t", "u1"},
                           dir.path + "/sipp.log"));
    ASSERT_TRUE(a.until([&] { return calltest::seenCount(a, KORVSS_CONNECTED) == 1; })) << slog();
    ASSERT_TRUE(a.answerFailures.empty()) << a.answerFailures.front();
    {
      CallHold hold = a.only();
      ASSERT_TRUE(callStateOf(hold));
      CallState& call = *callStateOf(hold);
      bool supported = false;
      EXPECT_FALSE(call.isVideoSupported(supported, err));
      ASSERT_TRUE(supported);
      ASSERT_FALSE(call.startVideo(nullptr, 0, err, sizeof err)) << err;
    }
    // Before the re-INVITE (the peer waits four seconds): both at the old port.
    ASSERT_TRUE(a.until([&] { return oldRtp.count(kPcmu) >= 20 && oldRtp.count(kH263) >= 5; }, 3500))
        << oldRtp.count(kPcmu) << " " << oldRtp.count(kH263);
    EXPECT_EQ(newRtp.count(kPcmu) + newRtp.count(kH263), 0);

    ASSERT_TRUE(a.until([&] { return calltest::seenCount(a, KORVSS_REINVITE_APPLIED) == 1; })) << slog();
    a.until([] { return false; }, 300);  // what was on its way arrives
    const long oldVoice = oldRtp.count(kPcmu);
    const long oldVideo = oldRtp.count(kH263);
    ASSERT_TRUE(a.until([&] { return newRtp.count(kPcmu) >= 20 && newRtp.count(kH263) >= 5; }, 3000))
        << "at the new port: " << newRtp.count(kPcmu) << " voice, " << newRtp.count(kH263) << " video; at the old: "
        << oldRtp.count(kPcmu) - oldVoice << " voice, " << oldRtp.count(kH263) - oldVideo << " video";
    EXPECT_EQ(oldRtp.count(kPcmu), oldVoice);
    EXPECT_EQ(oldRtp.count(kH263), oldVideo);

    // The peer holds us with the connection address 0.0.0.0: nothing goes
    // anywhere (sent to 0.0.0.0 it would reach this host) until it takes us back.
    ASSERT_TRUE(a.until([&] { return calltest::seenCount(a, KORVSS_REINVITE_APPLIED) == 2; })) << slog();
    a.until([] { return false; }, 300);
    const long heldVoice = newRtp.count(kPcmu);
    const long heldVideo = newRtp.count(kH263);
    a.until([] { return false; }, 1000);
    EXPECT_EQ(newRtp.count(kPcmu), heldVoice);
    EXPECT_EQ(newRtp.count(kH263), heldVideo);
    EXPECT_EQ(oldRtp.count(kPcmu), oldVoice);
    ASSERT_TRUE(a.until([&] { return calltest::seenCount(a, KORVSS_REINVITE_APPLIED) == 3; })) << slog();
    EXPECT_TRUE(a.until([&] { return newRtp.count(kPcmu) >= heldVoice + 20 && newRtp.count(kH263) >= heldVideo + 5; },
                        2500))
        << "after the hold: " << newRtp.count(kPcmu) - heldVoice << " voice, " << newRtp.count(kH263) - heldVideo
        << " video";

    // The peer moves only its video: the video follows, the voice stays.
    ASSERT_TRUE(a.until([&] { return calltest::seenCount(a, KORVSS_REINVITE_APPLIED) == 4; })) << slog();
    a.until([] { return false; }, 300);
    const long voiceBefore = newRtp.count(kPcmu);
    const long videoBefore = newRtp.count(kH263);
    EXPECT_TRUE(a.until([&] { return videoRtp.count(kH263) >= 5 && newRtp.count(kPcmu) >= voiceBefore + 20; }, 2500))
        << "at the video port: " << videoRtp.count(kH263) << " video; at the voice port: "
        << newRtp.count(kPcmu) - voiceBefore << " voice, " << newRtp.count(kH263) - videoBefore << " video";
    EXPECT_EQ(newRtp.count(kH263), videoBefore);
    EXPECT_EQ(videoRtp.count(kPcmu), 0);

    // The peer names its video's own connection address: only the video goes there.
    ASSERT_TRUE(a.until([&] { return calltest::seenCount(a, KORVSS_REINVITE_APPLIED) == 5; })) << slog();
    a.until([] { return false; }, 300);
    const long voiceThere = newRtp.count(kPcmu);
    const long videoThere = videoRtp.count(kH263);
    EXPECT_TRUE(a.until([&] { return elsewhereRtp.count(kH263) >= 5 && newRtp.count(kPcmu) >= voiceThere + 20; },
                        2500))
        << "at 127.0.0.2: " << elsewhereRtp.count(kH263) << " video; at the voice port: "
        << newRtp.count(kPcmu) - voiceThere << " voice";
    EXPECT_EQ(videoRtp.count(kH263), videoThere);
    EXPECT_EQ(elsewhereRtp.count(kPcmu), 0);

    // The peer holds its video alone (its address 0.0.0.0): our video stops, the voice goes on.
    ASSERT_TRUE(a.until([&] { return calltest::seenCount(a, KORVSS_REINVITE_APPLIED) == 6; })) << slog();
    a.until([] { return false; }, 300);
    const long videoHeld = elsewhereRtp.count(kH263);
    const long voiceHeld = newRtp.count(kPcmu);
    a.until([] { return false; }, 1000);
    EXPECT_EQ(elsewhereRtp.count(kH263), videoHeld);
    EXPECT_EQ(videoRtp.count(kH263), videoThere);
    EXPECT_EQ(newRtp.count(kH263), videoBefore);
    EXPECT_GE(newRtp.count(kPcmu), voiceHeld + 20);
    // Named again, the video goes there again.
    ASSERT_TRUE(a.until([&] { return calltest::seenCount(a, KORVSS_REINVITE_APPLIED) == 7; })) << slog();
    EXPECT_TRUE(a.until([&] { return elsewhereRtp.count(kH263) >= videoHeld + 5; }, 2500))
        << "after the video's hold: " << elsewhereRtp.count(kH263) - videoHeld << " video";
    EXPECT_EQ(videoRtp.count(kH263), videoThere);

    ASSERT_TRUE(a.until([&] { return a.ended == 1; })) << slog();
    std::optional<int> status;
    ASSERT_TRUE(a.until([&] { return (status = sipp.waitExit(20)).has_value(); }, 25000)) << slog();
    EXPECT_EQ(*status, 0) << slog();
  }
  end.engine.reset();
}

}  // namespace
}  // namespace korvane
