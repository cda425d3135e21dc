// Two engines on the same local network call each other while their public
// addresses do not reach each other (what each offers in its SDP lands in a
// sink). The rendezvous text in the SDP and the
// LAN lookups (a table here, the presence service in the engine) point the
// media straight at the peer's LAN address; voice, its reports, a hold and
// the resume all have to go that way.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>

#include "engine/net/Connection.h"
#include "engine/net/ConnectionManager.h"
#include "engine/net/NatHelper.h"
#include "engine/net/Rendezvous.h"
#include "engine/net/UdpTransport.h"
#include "tests/engine/nat/NatTestSupport.h"
#include "tests/engine/relaymedia/TonePeer.h"
#include "tests/integration/calls/CallAgent.h"

namespace korvane {
namespace {

using calltest::CallAgent;

// Where the public mapping leads: two bound sockets that count what reaches them.
class Sink {
 public:
  Sink() {
    rtpFd = open(rtpPort);
    rtcpFd = open(rtcpPort);
  }
  ~Sink() {
    ::close(rtpFd);
    ::close(rtcpFd);
  }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;
  int drained() {
    char buffer[2048];
    for (int fd : {rtpFd, rtcpFd}) {
      while (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) ++received;
    }
    return received;
  }
  unsigned short rtpPort = 0;
  unsigned short rtcpPort = 0;

 private:
  static int open(unsigned short& port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t length = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    port = ntohs(a.sin_port);
    return fd;
  }
  int rtpFd = -1;
  int rtcpFd = -1;
  int received = 0;
};

// A socket pair from the connection manager whose public mapping is the sink's.
class NoHairpinPair : public UdpConnectionPair {
 public:
  NoHairpinPair(unsigned short rtpPort, unsigned short rtcpPort, int rtpFd, int rtcpFd, MediaEngine& engine,
                const Sink& sink)
      : UdpConnectionPair(kDefaultType, kTransient, "127.0.0.1", rtpPort, rtcpPort, rtpFd, rtcpFd,
                          std::make_unique<UdpTransport>("alice", "velto.com", "pw", "", &engine)),
        mSink(sink) {}
  using Connection::getPubliclyAddressableIpAddressPortPair;
  bool getPubliclyAddressableIpAddressPortPair(bool& natted, bool& overRelay, std::string& address, unsigned& rtp,
                                               unsigned& rtcp, bool& tcp, char* err, bool forceRelay) override {
    if (UdpConnectionPair::getPubliclyAddressableIpAddressPortPair(natted, overRelay, address, rtp, rtcp, tcp, err,
                                                                   forceRelay)) {
      return true;
    }
    // Reported as not natted: two peers behind one NAT would be sent to a relay.
    natted = false;
    rtp = mSink.rtpPort;
    rtcp = mSink.rtcpPort;
    return false;
  }

 private:
  const Sink& mSink;
};

class OnePairPool : public MediaConnectionPool {
 public:
  explicit OnePairPool(std::unique_ptr<NoHairpinPair> pair) : mPair(std::move(pair)) {}
  MediaConnection* fetchUdpConnection(int, int, char*) override { return mPair.get(); }
  MediaConnection* fetchTcpConnection(int, int, char*) override { return nullptr; }
  bool releaseConnection(MediaConnection*, char*) override { return false; }
  NoHairpinPair& pair() { return *mPair; }

 private:
  std::unique_ptr<NoHairpinPair> mPair;
};

// The LAN presence service as a table of user@host to SIP address.
RendezvousResolver lanTable(std::map<std::string, std::pair<std::string, uint16_t>> nearby) {
  return [nearby](const std::string& user, const std::string& domain, bool* found, std::string& address,
                  uint16_t* port, char*) {
    auto it = nearby.find(user + "@" + domain);
    *found = it != nearby.end();
    if (*found) {
      address = it->second.first;
      *port = it->second.second;
    }
    return false;
  };
}

class CallLan : public nattest::NatHelperFixture {};

TEST_F(CallLan, NearbyEnginesTalkOverTheLanThroughHoldAndResume) {
  relaytest::ToneFolder folder;
  const std::string heardA = folder.path("heard-a.wav");
  const std::string heardB = folder.path("heard-b.wav");
  // A tone each: with one steady tone at both microphones an echo canceller
  // takes the far end's for the echo of its own and cuts its own.
  constexpr int kToneA = 1000;
  constexpr int kToneB = 800;
  mediatest::VoiceEnd endA;
  mediatest::VoiceEnd endB;
  ASSERT_NO_FATAL_FAILURE(endA.open("file:" + folder.tone_path(kToneA), "file:" + heardA, calltest::kKeyingText));
  ASSERT_NO_FATAL_FAILURE(endB.open("file:" + folder.tone_path(kToneB), "file:" + heardB, calltest::kKeyingText));
  HelperGoesFirst helperGoesFirst;
  ConnectionManager* manager = nullptr;
  ASSERT_NO_FATAL_FAILURE(startManager(endA.engine.get(), manager));
  Sink sinkA;
  Sink sinkB;
  auto poolFor = [&](mediatest::VoiceEnd& end, const Sink& sink) {
    int rtpFd = -1;
    int rtcpFd = -1;
    unsigned short rtpPort = 0;
    unsigned short rtcpPort = 0;
    EXPECT_FALSE(manager->getSocketPair(rtpFd, rtcpFd, rtpPort, rtcpPort, err)) << err;
    return std::make_unique<OnePairPool>(
        std::make_unique<NoHairpinPair>(rtpPort, rtcpPort, rtpFd, rtcpFd, *end.engine, sink));
  };
  auto poolA = poolFor(endA, sinkA);
  auto poolB = poolFor(endB, sinkB);
  {
    CallAgent a;
    CallAgent b;
    a.useMedia(*endA.engine, *poolA);
    b.useMedia(*endB.engine, *poolB);
    a.dum.getMasterProfile()->setDefaultFrom(sip::NameAddr("<sip:alice@velto.test>"));
    // Alice dials bob@127.0.0.1; each finds the other (and Bob himself) on the LAN.
    const auto bobOnLan = std::make_pair(std::string("127.0.0.1"), static_cast<uint16_t>(b.port));
    const auto aliceOnLan = std::make_pair(std::string("127.0.0.1"), static_cast<uint16_t>(a.port));
    a.services.resolveNearby = lanTable({{"bob@127.0.0.1", bobOnLan}});
    b.services.resolveNearby = lanTable({{"bob@127.0.0.1", bobOnLan}, {"alice@velto.test", aliceOnLan}});
    auto both = [&](const std::function<bool()>& pred, int ms = 15000) { return calltest::processBoth(a, b, pred, ms); };
    // The text the engine's call placement puts in the offer for a nearby callee.
    const std::string callId = a.place("<sip:bob@127.0.0.1:" + std::to_string(b.port) + ">", [&](CallStateSdp& offer) {
      char text[256] = {};
      ASSERT_FALSE(Rendezvous::getRendezvousSipHeader(text, sizeof text, "127.0.0.1", b.port,
                                                      poolA->pair().getLocalBindingPort1(), err));
      offer.sdp()->session().information() = text;
    });
    ASSERT_TRUE(both([&] { return calltest::seenCount(a, KORVSS_CONNECTED) == 1 && calltest::seenCount(b, KORVSS_CONNECTED) == 1; }))
        << ::testing::PrintToString(a.events.seen) << " " << ::testing::PrintToString(b.events.seen) << " "
        << ::testing::PrintToString(a.answerFailures) << " " << ::testing::PrintToString(b.answerFailures);
    ASSERT_TRUE(a.answerFailures.empty()) << a.answerFailures.front();
    ASSERT_TRUE(b.answerFailures.empty()) << b.answerFailures.front();
    EXPECT_EQ(calltest::seenCount(a, KORVSS_RENDEZVOUS_POSSIBLE), 1);
    EXPECT_GE(calltest::seenCount(b, KORVSS_RENDEZVOUS_POSSIBLE), 1);
    {
      // Each end names the call by the same dialog id.
      CallHold holdA = a.call(callId);
      CallHold holdB = b.call(callId);
      EXPECT_EQ(callStateOf(holdA)->dialogId().size(), 32u);
      EXPECT_EQ(callStateOf(holdA)->dialogId(), callStateOf(holdB)->dialogId());
    }
    {
      CallHold hold = b.call(callId);
      const std::string expected = "a1 127.0.0.1 n1 " + std::to_string(a.port) + " r0 " +
                                   std::to_string(poolB->pair().getLocalBindingPort1());
      EXPECT_EQ(std::string(callStateOf(hold)->getLocalSdp()->sdp()->session().information()), expected)
          << "Bob's answer tells Alice his RTP port";
    }
    auto channelOf = [&](CallAgent& x, mediatest::VoiceEnd& end) {
      CallHold hold = x.call(callId);
      return end.engine->getVoiceChannel(callStateOf(hold)->getMediaEngineVoiceChannelId(false, err));
    };
    const int chA = channelOf(a, endA);
    const int chB = channelOf(b, endB);
    ASSERT_GE(chA, 0);
    ASSERT_GE(chB, 0);
    auto stats = [](mediatest::VoiceEnd& end, int channel) {
      mediakit::ChannelStatistics s;
      end.voice.statistics(channel, s);
      return s;
    };
    ASSERT_TRUE(both([&] { return stats(endA, chA).packetsReceived >= 100 && stats(endB, chB).packetsReceived >= 100; }))
        << stats(endA, chA).packetsReceived << " " << stats(endB, chB).packetsReceived << "; in the sinks "
        << sinkA.drained() << " " << sinkB.drained();
    // The receiver reports go the same way (the first one within a few seconds).
    EXPECT_TRUE(both([&] { return stats(endA, chA).rtcpReceived >= 1 && stats(endB, chB).rtcpReceived >= 1; }, 12000))
        << "RTCP received " << stats(endA, chA).rtcpReceived << " " << stats(endB, chB).rtcpReceived;

    // Alice holds and resumes; Bob follows both re-INVITEs and still reaches her on the LAN.
    for (bool on : {true, false}) {
      {
        CallHold hold = a.call(callId);
        ASSERT_FALSE(callStateOf(hold)->setVoiceCallOnHold(on, err, nullptr, true)) << err;
      }
      ASSERT_TRUE(both([&] { return calltest::seenCount(b, KORVSS_REINVITE_APPLIED) == (on ? 1 : 2); }));
      ASSERT_TRUE(both([&] {
        CallHold hold = a.call(callId);
        return !callStateOf(hold)->holdOfferPending();
      }));
    }
    const auto receivedA = stats(endA, chA).packetsReceived;
    const auto receivedB = stats(endB, chB).packetsReceived;
    EXPECT_TRUE(both([&] {
      return stats(endA, chA).packetsReceived >= receivedA + 100 && stats(endB, chB).packetsReceived >= receivedB + 100;
    })) << stats(endA, chA).packetsReceived - receivedA << " " << stats(endB, chB).packetsReceived - receivedB;
    EXPECT_EQ(sinkA.drained(), 0) << "nothing went to Alice's public address";
    EXPECT_EQ(sinkB.drained(), 0) << "nothing went to Bob's public address";

    char hangupErr[256] = {};
    a.registry.hangupFocused(0, hangupErr, nullptr);
    ASSERT_TRUE(both([&] { return a.ended == 1 && b.ended == 1; }));
  }
  poolA.reset();
  poolB.reset();
  endA.engine.reset();
  endB.engine.reset();
  // Each end hears the other's tone.
  for (const auto& [heard, farTone] : {std::pair{heardA, kToneB}, std::pair{heardB, kToneA}}) {
    const relaytest::Heard h = relaytest::analyse(heard, farTone);
    EXPECT_GT(h.toneShare, 0.5) << heard << " tone share " << h.toneShare;
    EXPECT_NEAR(h.frequency, farTone, 50.0) << heard;
  }
}

}  // namespace
}  // namespace korvane
