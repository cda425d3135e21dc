// A call's voice over real media connections: our 1 kHz tone goes to a SIPp
// peer that echoes its RTP (-rtp_echo) and comes back to our speaker.
#include <gtest/gtest.h>

#include "engine/net/ConnectionManager.h"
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
  struct ManagerGoesFirst {
    ~ManagerGoesFirst() { NatHelper::deInit(); }
  } managerGoesFirst;
  ASSERT_FALSE(initHelper(nullptr, "", end.engine.get())) << err;
  ConnectionManager* manager = NatHelper::getConnectionManager();
  ASSERT_NE(manager, nullptr);

  CallAgent a;
  a.useMedia(*end.engine, *manager);
  const int sippPort = testpeer::freePort();
  const int mediaPort = testpeer::freePort();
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

}  // namespace
}  // namespace korvane
