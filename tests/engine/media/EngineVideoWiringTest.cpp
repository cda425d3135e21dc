// The engine object makes its video engine with the media engine: the video half
// reaches the engine's listeners, counts its packets with the engine's call
// statistics and keys SRTP with the engine's keying property, as voice does.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "engine/api/KorvaneAPI.h"
#include "engine/media/CallStatsMgr.h"
#include "engine/media/MediaEngine.h"
#include "engine/media/VideoEngineGips.h"
#include "tests/engine/media/MediaTestSupport.h"
#include "tests/support/TestPatternCamera.h"

namespace korvane::mediatest {
namespace {

// Runs a local video call through CKorvaneAPI and watches it from outside, with one object that
// implements two listener interfaces. Callbacks deliver the results: local 352x288 frames raise an
// atomic counter, and the call ids of started video sends go into a list behind a mutex. The test
// thread polls both with a timeout instead of expecting them at once. Setup order matters: the
// keying property comes first, then engine and listeners, then channel, call registration,
// transport and SRTP, with sending last.
class EngineEvents : public KorvaneRenderFrameEventListener, public KorvaneSessionStateEventListener {
 public:
  bool fireRenderFrameEventReceived(unsigned char*, int, bool) override { return false; }
  bool fireRenderFrameEventReceived(unsigned char*, int, int width, int height, int, bool isLocal) override {
    if (isLocal && width == 352 && height == 288) ++localFrames;
    return false;
  }
  bool fireEventReceived(KORV_SESSION_STATE event, const char* callId, const char*, unsigned) override {
    std::lock_guard lock(mutex);
    // A null callId is dropped here, because building a std::string from a null pointer is
    // undefined.
    if (event == KORVSS_VIDEO_SEND_RTP_STARTED && callId) videoSendStarted.push_back(callId);
    return false;
  }
  bool sendStarted(const std::string& callId) {
    std::lock_guard lock(mutex);
    for (const auto& c : videoSendStarted) {
      if (c == callId) return true;
    }
    return false;
  }
  std::atomic<int> localFrames{0};
  std::mutex mutex;
  std::vector<std::string> videoSendStarted;
};

TEST(EngineVideo, TheEngineObjectsVideoHalfSendsWithItsListenersStatisticsAndKeying) {
  char err[CKVVideoEngine::kErrSize] = {};
  // These calls return true on failure and leave the reason in err, hence ASSERT_FALSE with err as
  // the message.
  ASSERT_FALSE(CKorvaneAPI::setPropertyValue(MediaEngine::kSrtpKeyingTextProperty,
                                             "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcde", err))
      << err;
  testsupport::TestPatternCamera camera;  // what StartSend opens as device 0
  auto api = std::make_unique<CKorvaneAPI>("Velto5", 7, "ref", "5.0.1");
  EngineEvents events;
  ASSERT_FALSE(api->addRenderFrameEventsListener(&events, err)) << err;
  ASSERT_FALSE(api->addSessionStateEventListener(&events, err)) << err;
  CKVVideoEngine* video = api->getVideoEngine();
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(video->GetChannelCount(), 4);
  ASSERT_FALSE(video->LoadGipsCodecs(err)) << err;

  int channel = -1;
  ASSERT_FALSE(video->GetNextAvailableChannel(&channel, err)) << err;
  // Ties the channel to a call id before anything is sent; sendStarted() later looks for this same
  // id in the events.
  ASSERT_FALSE(api->getCallStatsManager()->Register("video-call", 0, -1, channel));
  // Nothing reads from sink: it only lends an open loopback port, used as the destination for both
  // RTP and RTCP.
  Fd rtp = udpSocket(), rtcp = udpSocket(), sink = udpSocket();
  ASSERT_FALSE(video->SetExtTransport(kMeExtTransportDatagram, channel, "127.0.0.1", localPort(sink.fd),
                                      localPort(sink.fd), rtp.fd, rtcp.fd, err, 0))
      << err;
  // No text was given to the video engine itself: the engine's property keys it.
  EXPECT_FALSE(video->ToggleSRTPSession(channel, true, err)) << err;
  CKVVideoCodec codec;
  ASSERT_FALSE(video->GetCodecInfo(3, &codec, nullptr, err)) << err;  // I420: cheap
  ASSERT_FALSE(video->StartSend(channel, &codec, err)) << err;

  // Three frames, not one, so that a single preview frame is not enough to pass.
  EXPECT_TRUE(waitFor([&] { return events.localFrames.load() >= 3; }, 5s)) << "the preview reaches the engine's listener";
  EXPECT_TRUE(waitFor([&] { return events.sendStarted("video-call"); }, 5s))
      << "sent video counts with the engine's call statistics";
  EXPECT_FALSE(video->StopPlayout(channel, err, true)) << err;
  EXPECT_FALSE(video->ReleaseCall(channel, err)) << err;
  // events is declared after api and would be destroyed before it, so the engine goes here, while
  // its listener still exists.
  api.reset();
}

}  // namespace
}  // namespace korvane::mediatest
