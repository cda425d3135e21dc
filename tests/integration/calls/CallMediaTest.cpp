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

// Two engines call each other straight, both carrying the SRTP marker: each
// hears the other's tone through SRTP; our hold stops the media both ways
// (we stop sending, the peer stops on our inactive offer) and resume brings
// it back.
TEST_F(CallMedia, TwoEnginesHearEachOtherHoldStopsBothWays) {
  relaytest::ToneFolder folder;
  const std::string heardA = folder.path("heard-a.wav");
  const std::string heardB = folder.path("heard-b.wav");
  mediatest::VoiceEnd endA;
  mediatest::VoiceEnd endB;
  ASSERT_NO_FATAL_FAILURE(endA.open("file:" + folder.tone_path(), "file:" + heardA, calltest::kKeyingText));
  ASSERT_NO_FATAL_FAILURE(endB.open("file:" + folder.tone_path(), "file:" + heardB, calltest::kKeyingText));
  struct ManagerGoesFirst {
    ~ManagerGoesFirst() { NatHelper::deInit(); }
  } managerGoesFirst;
  ASSERT_FALSE(initHelper(nullptr, "", endA.engine.get())) << err;
  ConnectionManager* managerA = NatHelper::getConnectionManager();
  ASSERT_NE(managerA, nullptr);
  // The second end's pool starts from a socket pair of its own, as the NAT discovery gives one.
  int rtpSocket = -1;
  int rtcpSocket = -1;
  unsigned short rtpPort = 0;
  unsigned short rtcpPort = 0;
  ASSERT_FALSE(managerA->getSocketPair(rtpSocket, rtcpSocket, rtpPort, rtcpPort, err)) << err;
  auto managerB = std::make_unique<ConnectionManager>("127.0.0.1", rtpPort, rtcpPort, rtpSocket, rtcpSocket, "bob",
                                                      "velto.com", "pw", "", endB.engine.get());
  {
    CallAgent a;
    CallAgent b;
    a.useMedia(*endA.engine, *managerA);
    b.useMedia(*endB.engine, *managerB);
    auto both = [&](const std::function<bool()>& pred, int ms = 15000) {
      const auto deadline = calltest::SteadyClock::now() + std::chrono::milliseconds(ms);
      while (!pred()) {
        if (calltest::SteadyClock::now() > deadline) return false;
        a.dum.process(5);
        b.dum.process(5);
      }
      return true;
    };
    const std::string callId = a.place("<sip:bob@127.0.0.1:" + std::to_string(b.port) + ">");
    auto connected = [](CallAgent& x) {
      return std::count(x.events.seen.begin(), x.events.seen.end(), KORVSS_CONNECTED) == 1;
    };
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

    char hangupErr[256] = {};
    a.registry.hangupFocused(0, hangupErr, nullptr);
    ASSERT_TRUE(both([&] { return a.ended == 1 && b.ended == 1; }));
  }
  managerB.reset();
  endA.engine.reset();
  endB.engine.reset();
  for (const std::string& heard : {heardA, heardB}) {
    const relaytest::Heard h = relaytest::analyse(heard);
    EXPECT_GT(h.toneShare, 0.5) << heard << " tone share " << h.toneShare << " over " << h.samples << " samples";
    EXPECT_NEAR(h.frequency, 1000.0, 50.0) << heard;
  }
}

}  // namespace
}  // namespace korvane
