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

namespace korvane {
namespace {

constexpr const char* kKeyingText = "abcdefghijklmnop01234567890123456789012345678901234567890123456";

// Records what the stream asks of it; `failMutate` refuses the LAN redirection.
class ScriptedConnection : public Connection {
 public:
  ScriptedConnection() : Connection(kTransient, kUdp) {}
  bool getPubliclyAddressableIpAddressPortPair(bool& natted, bool& overRelay, std::string& address, unsigned& rtp,
                                               unsigned& rtcp, bool& tcp, char*, bool) override {
    natted = overRelay = tcp = false;
    address = "127.0.0.1";
    rtp = 40000;
    rtcp = 40001;
    return false;
  }
  bool setSendCodec(const CodecSelection& selection, char*) override {
    calls.push_back("setSendCodec " + std::string(selection.mVoiceCodec.plName));
    return false;
  }
  bool prepare(MediaEngine*, int, int, char*, unsigned) override { return note("prepare"); }
  bool mutateIf(const std::string& address, unsigned short port, unsigned short, char* err) override {
    calls.push_back("mutateIf " + address + ":" + std::to_string(port));
    if (failMutate) setCallErr(err, "mutateIf on transport failed!");
    return failMutate;
  }
  bool startStream(char*) override { return note("startStream"); }
  bool startVideoStream(char*) override { return note("startVideoStream"); }
  bool stopStream(char*) override { return note("stopStream"); }
  bool redirectStream(const CodecSelection& selection, char*) override {
    calls.push_back("redirectStream " + std::to_string(selection.mRtpPort));
    return false;
  }
  bool reset(char*) override { return note("reset"); }
  unsigned short getLocalBindingPort1() const override { return 40000; }
  unsigned short getLocalBindingPort2() const override { return 40001; }
  std::string getLocalBindingAddress() const override { return "127.0.0.1"; }

  std::vector<std::string> calls;
  bool failMutate = false;

 private:
  bool note(const char* what) {
    calls.emplace_back(what);
    return false;
  }
};

class ScriptedPool : public MediaConnectionPool {
 public:
  MediaConnection* fetchUdpConnection(int, int, char*) override { return &connection; }
  MediaConnection* fetchTcpConnection(int, int, char*) override { return nullptr; }
  bool releaseConnection(MediaConnection*, char*) override { return false; }
  ScriptedConnection connection;
};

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
