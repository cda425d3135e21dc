// A call's media through the test relay server between two media engines with
// file: devices on loopback: over UDP and over the framed TCP link, each also
// with SRTP (straight UDP is DatagramToneTest's). The
// far end must hear the 1 kHz tone; a redirect mid-call moves the tone to the new
// destination; stopping frees the relay; a link closed mid-call is an event and
// the call still stops at once.

#include <gtest/gtest.h>

#include <chrono>

#include "engine/api/KorvaneAPI.h"
#include "engine/net/UdpTransport.h"
#include "testbed/zavrelay/ZavRelay.h"
#include "tests/engine/relaymedia/TonePeer.h"

namespace korvane::relaytest {
namespace {

using mediatest::Fd;
using mediatest::localPort;
using mediatest::waitFor;

constexpr char kKey[] = "Rb4-media-relay-key7";  // 20 characters, as the servers hold

enum class Path { kDirect, kUdpRelay, kTcpRelay };

Fd udpOn(unsigned short port = 0) {
  Fd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(s.fd, reinterpret_cast<const sockaddr*>(&a), sizeof(a)) != 0) return Fd();
  return s;
}

// One end of the call with its transport: a UdpTransport (direct, or through a
// UDP relay), or a ZavTransport with its TCP link to the relay.
struct CallEnd {
  Fd rtp, rtcp;  // outlive the engine, whose kit threads send on them until it goes
  TonePeer peer;
  std::unique_ptr<ZavTransport> transport;
  std::atomic<int> linkEnds{0};
  char err[256] = {};

  void make(Path path, const std::string& servers, const std::string& mic, const std::string& speaker, bool srtp) {
    ASSERT_NO_FATAL_FAILURE(peer.setUp(mic, speaker, srtp));
    if (path == Path::kTcpRelay) {
      transport = std::make_unique<ZavTransport>("alice", "velto.com", "pw-Relay-01", servers, peer.engine.get());
    } else {
      transport = std::make_unique<UdpTransport>("alice", "velto.com", "pw-Relay-01", servers, peer.engine.get());
    }
    transport->setExchangeTimeoutMs(2000);
    transport->setLinkEndedHandler([this](MediaReceiveEnd, const std::string&) { ++linkEnds; });
  }
  // Fixes the mode and the sockets; for relays, allocates and gives the relay's ports.
  void request(Path path, unsigned short& relayRtp, unsigned short& relayRtcp) {
    char address[64] = "127.0.0.1";
    if (path == Path::kTcpRelay) {
      ASSERT_FALSE(transport->requestRelay(ZavTransport::ZavTransport_TCP, address, ZavTransport::ZavRelayType_RTP,
                                           &relayRtp, &relayRtcp, -1, -1, err))
          << err;
      return;
    }
    rtp = udpOn();
    rtcp = udpOn();
    unsigned short localRtp = localPort(rtp.fd), localRtcp = localPort(rtcp.fd);
    const auto mode = path == Path::kUdpRelay ? ZavTransport::ZavTransport_UDP_Relayed
                                              : ZavTransport::ZavTransport_UDP_NotRelayed;
    ASSERT_FALSE(transport->requestRelay(mode, address, ZavTransport::ZavRelayType_RTP, &localRtp, &localRtcp,
                                         rtp.fd, rtcp.fd, err))
        << err;
    relayRtp = localRtp;
    relayRtcp = localRtcp;
  }
  // Points the transport at the far end, gives the kit its outgoing road, starts receiving.
  void connect(Path path, unsigned short farRtp, unsigned short farRtcp) {
    ASSERT_FALSE(transport->setDestination("127.0.0.1", farRtp, farRtcp, "0.0.0.0", err)) << err;
    const auto variant = path == Path::kTcpRelay ? kMeExtTransportStream : kMeExtTransportDatagram;
    ASSERT_FALSE(peer.engine->setExtVoiceTransport(variant, peer.channel, transport->destIpAddress(),
                                                   transport->destRtpPort(), transport->destRtcpPort(),
                                                   transport->rtpConnSocket(), transport->rtcpConnSocket(), err, 0))
        << err;
    ASSERT_FALSE(transport->setMediaEngineVoiceChannel(peer.channel, err)) << err;
    transport->run();
    ASSERT_FALSE(peer.engine->startPlayoutVoice(peer.channel, err)) << err;
  }
  // The media connection's stop, as a call's end does it: the kit lets go of
  // the sockets before the relay's teardown closes them under its RTCP sends.
  void stop() {
    peer.engine->stopSendVoice(peer.channel, err);
    peer.engine->clearExtVoiceTransport(peer.channel, err);
    transport->shutdown();
    transport->join();
    transport->resetShutdownFlag();
    transport->teardownRelay(err);
  }
  void sendTone() {
    auto codec = codecNamed(*peer.engine, "PCMU");
    ASSERT_FALSE(peer.engine->startSendVoice(peer.channel, "127.0.0.1", 0, &codec, err)) << err;
  }
};

class RelayTone : public ::testing::Test {
 protected:
  void SetUp() override {
    CKorvaneAPI::setPropertyValue(ZavTransport::kLinkKeyProperty, kKey, mErr);
    std::string error;
    ASSERT_TRUE(mRelay.start(error)) << error;
  }
  void TearDown() override { CKorvaneAPI::setPropertyValue(ZavTransport::kLinkKeyProperty, "", mErr); }

  // The sender `tx` on `path`; `rx` listens straight on UDP to where tx's media comes from.
  void connectPair(Path path, CallEnd& tx, CallEnd& rx) {
    unsigned short txRtp = 0, txRtcp = 0, rxRtp = 0, rxRtcp = 0;
    ASSERT_NO_FATAL_FAILURE(tx.request(path, txRtp, txRtcp));
    ASSERT_NO_FATAL_FAILURE(rx.request(Path::kDirect, rxRtp, rxRtcp));
    ASSERT_NO_FATAL_FAILURE(tx.connect(path, rxRtp, rxRtcp));
    ASSERT_NO_FATAL_FAILURE(rx.connect(Path::kDirect, txRtp, txRtcp));
  }

  testbed::ZavRelay mRelay{kKey};
  ToneFolder mFolder;
  char mErr[256] = {};
};

struct PathCase {
  const char* name;
  Path path;
  bool srtp;
};

class RelayTonePaths : public RelayTone, public ::testing::WithParamInterface<PathCase> {};

TEST_P(RelayTonePaths, FarEndHearsTheToneAndStoppingFreesTheRelay) {
  const PathCase& c = GetParam();
  const std::string heard = mFolder.path("heard.wav");
  CallEnd tx, rx;
  ASSERT_NO_FATAL_FAILURE(tx.make(c.path, mRelay.serverList(), "file:" + mFolder.tone_path(), "null:", c.srtp));
  // The listening end needs no relay server, nor a relay key.
  ASSERT_NO_FATAL_FAILURE(rx.make(Path::kDirect, "", "null:", "file:" + heard, c.srtp));
  ASSERT_NO_FATAL_FAILURE(connectPair(c.path, tx, rx));
  ASSERT_NO_FATAL_FAILURE(tx.sendTone());

  ASSERT_TRUE(waitFor([&] { return rx.peer.stats().packetsReceived >= 75; }, 10s))
      << "received " << rx.peer.stats().packetsReceived;
  tx.stop();
  rx.stop();
  ASSERT_FALSE(rx.peer.engine->stopPlayoutVoice(rx.peer.channel, rx.err)) << rx.err;  // finishes the file

  const Heard h = analyse(heard);
  EXPECT_GT(h.toneShare, 0.5) << "tone share " << h.toneShare;
  EXPECT_NEAR(h.frequency, 1000.0, 8.0);
  EXPECT_TRUE(mRelay.waitForRelayCount(0, 5s)) << "the relay is freed when the call stops";
  EXPECT_EQ(tx.linkEnds, 0);
  EXPECT_TRUE(rx.peer.events.media().empty());
  EXPECT_TRUE(tx.peer.events.media().empty());
}

INSTANTIATE_TEST_SUITE_P(Paths, RelayTonePaths,
                         ::testing::Values(PathCase{"udp_relay", Path::kUdpRelay, false},
                                           PathCase{"udp_relay_srtp", Path::kUdpRelay, true},
                                           PathCase{"tcp_relay", Path::kTcpRelay, false},
                                           PathCase{"tcp_relay_srtp", Path::kTcpRelay, true}),
                         [](const auto& info) { return std::string(info.param.name); });

class RelayToneRedirect : public RelayTone, public ::testing::WithParamInterface<PathCase> {};

TEST_P(RelayToneRedirect, RedirectMidCallMovesTheToneToTheNewDestination) {
  const PathCase& c = GetParam();
  const std::string heard1 = mFolder.path("heard1.wav"), heard2 = mFolder.path("heard2.wav");
  CallEnd tx, rx1, rx2;
  ASSERT_NO_FATAL_FAILURE(tx.make(c.path, mRelay.serverList(), "file:" + mFolder.tone_path(), "null:", c.srtp));
  ASSERT_NO_FATAL_FAILURE(rx1.make(Path::kDirect, "", "null:", "file:" + heard1, c.srtp));
  ASSERT_NO_FATAL_FAILURE(rx2.make(Path::kDirect, "", "null:", "file:" + heard2, c.srtp));
  ASSERT_NO_FATAL_FAILURE(connectPair(c.path, tx, rx1));
  // The second listener also expects the relay's ports.
  unsigned short rx2Rtp = 0, rx2Rtcp = 0;
  ASSERT_NO_FATAL_FAILURE(rx2.request(Path::kDirect, rx2Rtp, rx2Rtcp));
  ASSERT_NO_FATAL_FAILURE(rx2.connect(Path::kDirect, tx.transport->relayRtpPort(), tx.transport->relayRtcpPort()));
  ASSERT_NO_FATAL_FAILURE(tx.sendTone());

  ASSERT_TRUE(waitFor([&] { return rx1.peer.stats().packetsReceived >= 60; }, 10s));
  ASSERT_FALSE(tx.transport->redirectDestination("127.0.0.1", rx2Rtp, rx2Rtcp, "0.0.0.0", tx.err)) << tx.err;
  const auto atRedirect = rx1.peer.stats().packetsReceived;
  ASSERT_TRUE(waitFor([&] { return rx2.peer.stats().packetsReceived >= 60; }, 10s))
      << "received after the redirect " << rx2.peer.stats().packetsReceived;
  EXPECT_LE(rx1.peer.stats().packetsReceived, atRedirect + 5) << "the old destination stops hearing the call";
  tx.stop();
  rx1.stop();
  rx2.stop();
  ASSERT_FALSE(rx1.peer.engine->stopPlayoutVoice(rx1.peer.channel, rx1.err));
  ASSERT_FALSE(rx2.peer.engine->stopPlayoutVoice(rx2.peer.channel, rx2.err));
  for (const auto& file : {heard1, heard2}) {
    SCOPED_TRACE(file);
    const Heard h = analyse(file);
    EXPECT_GT(h.toneShare, 0.5) << "tone share " << h.toneShare;
    EXPECT_NEAR(h.frequency, 1000.0, 8.0);
  }
  EXPECT_TRUE(mRelay.waitForRelayCount(0, 5s));
  EXPECT_EQ(tx.linkEnds, 0);
}

INSTANTIATE_TEST_SUITE_P(Paths, RelayToneRedirect,
                         ::testing::Values(PathCase{"udp_relay", Path::kUdpRelay, false},
                                           PathCase{"tcp_relay_srtp", Path::kTcpRelay, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RelayTone, LinkClosedMidCallIsAnEventAndTheCallStillStopsAtOnce) {
  CallEnd tx, rx;
  ASSERT_NO_FATAL_FAILURE(tx.make(Path::kTcpRelay, mRelay.serverList(), "file:" + mFolder.tone_path(), "null:", false));
  ASSERT_NO_FATAL_FAILURE(rx.make(Path::kDirect, "", "null:", "null:", false));
  // A stop that waited on the dead link would take a whole exchange: make that
  // far longer than the bound below, so load alone cannot cross it.
  tx.transport->setExchangeTimeoutMs(60000);
  ASSERT_NO_FATAL_FAILURE(connectPair(Path::kTcpRelay, tx, rx));
  ASSERT_NO_FATAL_FAILURE(tx.sendTone());
  ASSERT_TRUE(waitFor([&] { return rx.peer.stats().packetsReceived >= 20; }, 10s));

  mRelay.dropLinks();
  ASSERT_TRUE(waitFor([&] { return tx.linkEnds.load() == 1; }, 5s)) << "the link's owner hears of it";
  ASSERT_TRUE(waitFor([&] { return !tx.peer.events.media().empty(); }, 5s));
  const auto event = tx.peer.events.media().front();
  EXPECT_EQ(event.event, KORVME_ERROR);
  EXPECT_EQ(event.text, std::string(MediaEngine::kMediaReceiveEndedText) + "link closed");
  // The kit's next sends meet the dropped link: no packet reaches the far end any more.
  ASSERT_TRUE(waitFor([&] { return tx.peer.engine->isStreamLinkFailed(tx.peer.channel); }, 5s));
  const auto after = rx.peer.stats().packetsReceived;

  const auto stopping = std::chrono::steady_clock::now();
  tx.stop();
  rx.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, 20s) << "stopping never waits on the dead link";
  EXPECT_LE(rx.peer.stats().packetsReceived, after + 1);
  EXPECT_TRUE(mRelay.waitForRelayCount(0, 5s));
}

}  // namespace
}  // namespace korvane::relaytest
