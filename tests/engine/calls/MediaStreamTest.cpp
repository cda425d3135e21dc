// A call's media stream over a scripted connection and a media engine on the
// null sound device.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/api/EventListeners.h"
#include "engine/calls/MediaStream.h"
#include "engine/calls/SdpFactory.h"
#include "engine/media/MediaKitVoice.h"
#include "engine/net/Connection.h"
#include "mediakit/voice/VoiceEngine.h"
#include "tests/engine/calls/FakeMediaConnections.h"
#include "tests/engine/calls/ScriptedConnection.h"

namespace korvane {
namespace {

using testing::ScriptedConnection;
using testing::ScriptedPool;

constexpr const char* kKeyingText = "abcdefghijklmnop01234567890123456789012345678901234567890123456";

class MediaStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(voice.init(nullptr));
    MediaEngineOptions options;
    options.kit = &binding;
    options.srtpKeyingText = kKeyingText;
    engine = std::make_unique<MediaEngine>(&listeners, 0, std::move(options));
    ASSERT_FALSE(engine->getNextAvailableVoiceChannelId(&slot, err)) << err;
    auto body = sip::SdpContents::parse(
        "v=0\r\no=peer 1 1 IN IP4 192.0.2.10\r\ns=-\r\nc=IN IP4 192.0.2.10\r\nt=0 0\r\n"
        "m=audio 5000 RTP/AVP 0 101 13\r\na=rtpmap:101 telephone-event/8000\r\n");
    ASSERT_TRUE(body);
    remote = std::make_unique<CallStateSdp>(*body, true);
    ASSERT_FALSE(remote->parseSdp(tables, err)) << err;
  }
  void TearDown() override { engine.reset(); }

  mediakit::VoiceEngine voice{{nullptr, false, 5000}};
  MediaKitVoice binding{voice};
  EventListeners listeners{nullptr};
  std::unique_ptr<MediaEngine> engine;
  StaticCodecTables tables = testing::defaultTables();
  ScriptedPool pool;
  std::unique_ptr<CallStateSdp> remote;
  int slot = -1;
  char err[256] = {};
};

TEST_F(MediaStreamTest, AnswerStartsOnItsConnectionAndStops) {
  auto local = SdpFactory(tables, &pool).getAnswerSdp(*remote, false, err);
  ASSERT_TRUE(local) << err;
  MediaStream stream(*engine, *local, *remote, true, slot, -1, 0, false, std::nullopt);
  EXPECT_TRUE(stream.startVideo(err));
  EXPECT_STREQ(err, "cannot start video before media stream has started");
  bool rendezvousAllowed = false;
  ASSERT_FALSE(stream.start(rendezvousAllowed, err)) << err;
  EXPECT_TRUE(stream.started());
  EXPECT_TRUE(engine->isSrtpOn(slot));
  EXPECT_EQ(pool.connection.calls, (std::vector<std::string>{"setSendCodec PCMU", "prepare", "startStream"}));
  EXPECT_FALSE(stream.startVideo(err));
  EXPECT_FALSE(stream.stop(err));
  EXPECT_EQ(pool.connection.calls.back(), "reset");
  local->offeredConnections({});  // the pool's connection is the fixture's
}

TEST_F(MediaStreamTest, HoldOfferHasNoConnectionToStart) {
  auto hold = SdpFactory(tables, &pool).getHoldOfferSdp(err);
  ASSERT_TRUE(hold) << err;
  MediaStream stream(*engine, *hold, *remote, false, slot, -1, 0, false, std::nullopt);
  bool allowed = false;
  EXPECT_TRUE(stream.start(allowed, err));
  EXPECT_STREQ(err, "invalid number of offered connections in SDP!");
  EXPECT_FALSE(stream.stop(err));  // nothing started: still no failure
}

TEST_F(MediaStreamTest, FailedLanRedirectionFallsBackOnlyWhenAllowed) {
  for (bool allowedBefore : {true, false}) {
    ScriptedPool local;
    local.connection.failMutate = true;
    auto answer = SdpFactory(tables, &local).getAnswerSdp(*remote, false, err);
    ASSERT_TRUE(answer) << err;
    MediaStream stream(*engine, *answer, *remote, false, slot, -1, 0, true, PeerRendezvousParams{6000, "10.0.0.7"});
    bool allowed = allowedBefore;
    const bool failed = stream.start(allowed, err);
    EXPECT_EQ(failed, !allowedBefore);
    EXPECT_FALSE(allowed);
    EXPECT_EQ(local.connection.calls[1], "mutateIf 10.0.0.7:6000");
    stream.stop(err);
    answer->offeredConnections({});
  }
}

TEST_F(MediaStreamTest, RedirectGivesTheConnectionTheNewSelection) {
  auto local = SdpFactory(tables, &pool).getAnswerSdp(*remote, false, err);
  ASSERT_TRUE(local) << err;
  MediaStream stream(*engine, *local, *remote, false, slot, -1, 0, false, std::nullopt);
  bool allowed = false;
  ASSERT_FALSE(stream.start(allowed, err)) << err;
  auto body = sip::SdpContents::parse(
      "v=0\r\no=peer 1 2 IN IP4 192.0.2.10\r\ns=-\r\nc=IN IP4 192.0.2.11\r\nt=0 0\r\nm=audio 7000 RTP/AVP 0\r\n");
  CallStateSdp reinvite(*body, true);
  ASSERT_FALSE(reinvite.parseSdp(tables, err)) << err;
  EXPECT_FALSE(stream.redirect(reinvite, err)) << err;
  EXPECT_EQ(pool.connection.calls.back(), "redirectStream 7000");
  stream.stop(err);
  local->offeredConnections({});
}

}  // namespace
}  // namespace korvane
