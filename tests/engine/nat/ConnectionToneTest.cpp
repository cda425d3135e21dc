// A tone over a pool connection on each path: straight UDP, a UDP relay and a
// TCP relay link, from NAT discovery to release. The far end is a plain direct
// UDP transport listening where the connection said media must go. A video
// that cannot start leaves the tone going.

#include <gtest/gtest.h>
#include <poll.h>

#include <cstdio>

#include "engine/api/KorvaneAPI.h"
#include "engine/calls/CodecSelection.h"
#include "engine/net/ConnectionManager.h"
#include "engine/media/VideoEngineGips.h"
#include "engine/net/UdpTransport.h"
#include "testbed/zavrelay/ZavRelay.h"
#include "tests/engine/nat/NatTestSupport.h"
#include "tests/engine/relaymedia/TonePeer.h"

namespace korvane::nattest {
namespace {

using mediatest::Fd;
using mediatest::localPort;
using mediatest::waitFor;
using relaytest::TonePeer;
using namespace std::chrono_literals;

constexpr char kKey[] = "Nt7-pool-relay-key-9";

enum class Path { kDirect, kUdpRelay, kTcpRelay };

struct PathCase {
  const char* name;
  Path path;
};

class ConnectionToneFixture : public NatHelperFixture {
 protected:
  void SetUp() override {
    NatHelperFixture::SetUp();
    CKorvaneAPI::setPropertyValue(ZavTransport::kLinkKeyProperty, kKey, err);
    std::string error;
    ASSERT_TRUE(relay.start(error)) << error;
  }
  void TearDown() override {
    NatHelperFixture::TearDown();  // the manager goes before the engines it points at
    CKorvaneAPI::setPropertyValue(ZavTransport::kLinkKeyProperty, "", err);
  }

  // A connection of a newly started helper over `end`'s engine, sending PCMU and
  // H.263 to the far sockets; null (with the test failed) when a step fails.
  Connection* videoConnectionTo(mediatest::VoiceEnd& end, int farRtpFd, int farRtcpFd) {
    if (initHelper(nullptr, relay.serverList(), end.engine.get())) {
      ADD_FAILURE() << err;
      return nullptr;
    }
    Connection* c = NatHelper::getConnectionManager()->fetchUdpConnection(Connection::kDefaultType, 2, err);
    bool nated = false, overRelay = false, useTcp = false;
    std::string ip;
    unsigned rtp = 0, rtcp = 0;
    if (!c || c->getPubliclyAddressableIpAddressPortPair(nated, overRelay, ip, rtp, rtcp, useTcp, err, false)) {
      ADD_FAILURE() << err;
      return nullptr;
    }
    CKVVideoCodec h263;
    h263.plName = "H263";
    h263.plType = 34;
    const CodecSelection selection(relaytest::codecNamed(*end.engine, "PCMU"), &h263, sip::SdpContents::Medium(),
                                   nullptr, "127.0.0.1", localPort(farRtpFd), localPort(farRtcpFd), false);
    if (c->setSendCodec(selection, err)) {
      ADD_FAILURE() << err;
      return nullptr;
    }
    return c;
  }

  testbed::ZavRelay relay{kKey};
  relaytest::ToneFolder folder;
};

class ConnectionTone : public ConnectionToneFixture, public ::testing::WithParamInterface<PathCase> {};

TEST_P(ConnectionTone, FarEndHearsTheToneAndReleaseFreesTheRelay) {
  const Path path = GetParam().path;
  const std::string heard = folder.path("heard.wav");
  Fd rxRtp = mediatest::udpSocket(), rxRtcp = mediatest::udpSocket();
  auto tx = std::make_unique<TonePeer>();
  auto rx = std::make_unique<TonePeer>();
  ASSERT_NO_FATAL_FAILURE(tx->setUp("file:" + folder.tone_path(), "null:", false));
  ASSERT_NO_FATAL_FAILURE(rx->setUp("null:", "file:" + heard, false));
  HelperGoesFirst helperGoesFirst;  // whatever fails below, before the engines go
  ASSERT_FALSE(initHelper(nullptr, relay.serverList(), tx->engine.get())) << err;
  ConnectionManager* manager = NatHelper::getConnectionManager();
  ASSERT_NE(manager, nullptr);

  Connection* c = path == Path::kTcpRelay ? manager->fetchTcpConnection(Connection::kDefaultType, 2, err)
                                          : manager->fetchUdpConnection(Connection::kDefaultType, 2, err);
  ASSERT_NE(c, nullptr) << err;
  bool nated = false, overRelay = false, useTcp = false;
  std::string ip;
  unsigned rtp = 0, rtcp = 0;
  ASSERT_FALSE(c->getPubliclyAddressableIpAddressPortPair(nated, overRelay, ip, rtp, rtcp, useTcp, err,
                                                          path == Path::kUdpRelay))
      << err;
  EXPECT_EQ(overRelay, path != Path::kDirect);
  EXPECT_EQ(ip, "127.0.0.1");
  if (path != Path::kDirect) {
    EXPECT_EQ(relay.relayCount(), 1u);
  }

  // The relay learns where media goes before the far end's first datagram reaches it.
  const CodecSelection selection(relaytest::codecNamed(*tx->engine, "PCMU"), nullptr, sip::SdpContents::Medium(),
                                 nullptr, "127.0.0.1", localPort(rxRtp.fd), localPort(rxRtcp.fd), false);
  ASSERT_FALSE(c->setSendCodec(selection, err));
  ASSERT_FALSE(c->prepare(tx->engine.get(), tx->slot, -1, err, 0)) << err;
  // The far end sends to and expects media from where the connection said.
  UdpTransport far("bob", "velto.com", "pw", "", rx->engine.get());
  char address[64] = "127.0.0.1";
  unsigned short farRtp = localPort(rxRtp.fd), farRtcp = localPort(rxRtcp.fd);
  ASSERT_FALSE(far.requestRelay(ZavTransport::ZavTransport_UDP_NotRelayed, address, ZavTransport::ZavRelayType_RTP,
                                &farRtp, &farRtcp, rxRtp.fd, rxRtcp.fd, err))
      << err;
  ASSERT_FALSE(far.setDestination(ip, static_cast<unsigned short>(rtp), static_cast<unsigned short>(rtcp), "0.0.0.0",
                                  err))
      << err;
  ASSERT_FALSE(rx->engine->setExtVoiceTransport(kMeExtTransportDatagram, rx->channel, ip,
                                                static_cast<unsigned short>(rtp), static_cast<unsigned short>(rtcp),
                                                rxRtp.fd, rxRtcp.fd, err, 0))
      << err;
  ASSERT_FALSE(far.setMediaEngineVoiceChannel(rx->channel, err)) << err;
  far.run();
  ASSERT_FALSE(rx->engine->startPlayoutVoice(rx->channel, err)) << err;

  ASSERT_FALSE(c->startStream(err)) << err;

  ASSERT_TRUE(waitFor([&] { return rx->stats().packetsReceived >= 75; }, 10s))
      << "received " << rx->stats().packetsReceived << " sent " << tx->stats().packetsSent << " relay: "
      << (relay.relays().empty() ? std::string("none")
                                 : std::to_string(relay.relays()[0].toDestination) + " to dest, " +
                                       std::to_string(relay.relays()[0].toClient) + " to client, " +
                                       std::to_string(relay.relays()[0].strays) + " strays, dest " +
                                       relay.relays()[0].destAddress + ":" +
                                       std::to_string(relay.relays()[0].destRtpPort));
  EXPECT_FALSE(c->stopStream(err));
  EXPECT_FALSE(NatHelper::getConnectionManager()->releaseConnection(c, err)) << err;
  far.shutdown();
  far.join();
  ASSERT_FALSE(rx->engine->stopPlayoutVoice(rx->channel, err)) << err;

  const relaytest::Heard h = relaytest::analyse(heard);
  EXPECT_GT(h.toneShare, 0.5) << "tone share " << h.toneShare;
  EXPECT_NEAR(h.frequency, 1000.0, 8.0);
  EXPECT_TRUE(relay.waitForRelayCount(0, 5s)) << "stopping frees the relay";
  EXPECT_EQ(manager->pooled(path == Path::kTcpRelay ? Connection::kTcp : Connection::kUdp),
            path == Path::kTcpRelay ? 0u : 1u);
  NatHelper::deInit();
}

// Once its stream stops, a connection's sockets carry nothing more of the
// call: the voice channel's RTCP reports (every 0.5-1.5 s in these engines)
// must not go on over them to the old far end, nor later over a closed or
// reused descriptor once the pool lets the pair go.
TEST_F(ConnectionToneFixture, StoppedStreamSendsNoMoreReports) {
  Fd farRtp = mediatest::udpSocket(), farRtcp = mediatest::udpSocket();
  auto tx = std::make_unique<TonePeer>();
  ASSERT_NO_FATAL_FAILURE(tx->setUp("file:" + folder.tone_path(), "null:", false));
  HelperGoesFirst helperGoesFirst;
  ASSERT_FALSE(initHelper(nullptr, relay.serverList(), tx->engine.get())) << err;
  ConnectionManager* manager = NatHelper::getConnectionManager();
  Connection* c = manager->fetchUdpConnection(Connection::kDefaultType, 2, err);
  ASSERT_NE(c, nullptr) << err;
  bool nated = false, overRelay = false, useTcp = false;
  std::string ip;
  unsigned rtp = 0, rtcp = 0;
  ASSERT_FALSE(c->getPubliclyAddressableIpAddressPortPair(nated, overRelay, ip, rtp, rtcp, useTcp, err, false)) << err;
  const CodecSelection selection(relaytest::codecNamed(*tx->engine, "PCMU"), nullptr, sip::SdpContents::Medium(),
                                 nullptr, "127.0.0.1", localPort(farRtp.fd), localPort(farRtcp.fd), false);
  ASSERT_FALSE(c->setSendCodec(selection, err));
  ASSERT_FALSE(c->prepare(tx->engine.get(), tx->slot, -1, err, 0)) << err;
  ASSERT_FALSE(c->startStream(err)) << err;
  auto datagramWithin = [](int fd, std::chrono::milliseconds wait) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
    char buf[2048];
    return ::recv(fd, buf, sizeof buf, 0) > 0;
  };
  ASSERT_TRUE(datagramWithin(farRtcp.fd, 5s)) << "reports flow while the stream runs";
  EXPECT_FALSE(c->stopStream(err)) << err;
  while (datagramWithin(farRtcp.fd, 0ms)) {
  }
  EXPECT_FALSE(datagramWithin(farRtcp.fd, 2500ms)) << "a report after the stream stopped";
  EXPECT_FALSE(NatHelper::getConnectionManager()->releaseConnection(c, err)) << err;
  NatHelper::deInit();  // the pool closes the pair while the engine lives on
  EXPECT_FALSE(datagramWithin(farRtcp.fd, 1500ms)) << "a report after the pair was closed";
}

// The same for the call's video channel: the video engine keeps running (the
// preview), but the stopped stream's channel reports over the pair no more.
TEST_F(ConnectionToneFixture, StoppedStreamSendsNoMoreVideoReports) {
  Fd farRtp = mediatest::udpSocket(), farRtcp = mediatest::udpSocket();
  mediatest::VoiceEnd tx;
  ASSERT_NO_FATAL_FAILURE(tx.open("file:" + folder.tone_path(), "null:", relaytest::kKeyingText,
                                  std::make_unique<CKVVideoEngine>(
                                      0, mediakit::VideoEngineOptions{
                                             nullptr, true, std::make_shared<mediakit::DefaultDeviceSource>(true, nullptr)})));
  auto& video = dynamic_cast<CKVVideoEngine&>(*tx.engine->videoHalf());
  int videoChannel = -1;
  ASSERT_FALSE(video.GetNextAvailableChannel(&videoChannel, err)) << err;
  ASSERT_FALSE(video.StartGraph(err)) << err;  // the preview: every channel's reports go out
  HelperGoesFirst helperGoesFirst;
  Connection* c = videoConnectionTo(tx, farRtp.fd, farRtcp.fd);
  ASSERT_NE(c, nullptr);
  ASSERT_FALSE(c->prepare(tx.engine.get(), tx.slot, videoChannel, err, 0)) << err;
  ASSERT_FALSE(c->startStream(err)) << err;
  auto reportWithin = [](int fd, std::chrono::milliseconds wait) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
    char buf[2048];
    return ::recv(fd, buf, sizeof buf, 0) > 0;
  };
  ASSERT_TRUE(reportWithin(farRtcp.fd, 5s)) << "reports flow while the stream runs";
  EXPECT_FALSE(c->stopStream(err)) << err;
  while (reportWithin(farRtcp.fd, 0ms)) {
  }
  EXPECT_FALSE(reportWithin(farRtcp.fd, 2500ms)) << "a report after the stream stopped";
  EXPECT_FALSE(NatHelper::getConnectionManager()->releaseConnection(c, err)) << err;
  NatHelper::deInit();
  EXPECT_FALSE(reportWithin(farRtcp.fd, 1500ms)) << "a report after the pair was closed";
  EXPECT_FALSE(video.StopGraph(err));
}

// A video engine with no camera to send from: it takes the call's transport
// and refuses to start sending.
class RefusingVideo : public MediaVideoHalf {
 public:
  bool Initialize(VoiceKit*) override { return false; }
  void Shutdown() override {}
  bool LoadGipsCodecs(char*) override { return false; }
  bool IsVideoPacket(const char*, int) override { return false; }
  bool ReceivedRtpPacket(int, const char*, int) override { return false; }
  bool ReceivedRtcpPacket(int, const char*, int) override { return false; }
  bool SetExtTransport(MeExtTransportVariant, int channel, const char*, unsigned short rtpPort, unsigned short,
                       int, int, char*, unsigned) override {
    transports.push_back({channel, rtpPort});
    return false;
  }
  bool StartSend(int, CKVVideoCodec*, char* err) override {
    std::snprintf(err, 256, "%s", "capture device failed");
    return true;
  }
  bool StopRemoteSend(int channel, char*) override {
    stopped.push_back(channel);
    return false;
  }
  std::vector<std::pair<int, unsigned short>> transports;  // channel, destination RTP port
  std::vector<int> stopped;
};

// Video that cannot start fails and stops only the video: the call's voice
// goes on reaching the far end.
TEST_F(ConnectionToneFixture, VideoThatCannotStartLeavesTheVoiceSending) {
  Fd farRtp = mediatest::udpSocket(), farRtcp = mediatest::udpSocket();
  mediatest::VoiceEnd tx;
  auto owned = std::make_unique<RefusingVideo>();
  RefusingVideo& video = *owned;
  ASSERT_NO_FATAL_FAILURE(tx.open("file:" + folder.tone_path(), "null:", relaytest::kKeyingText, std::move(owned)));
  HelperGoesFirst helperGoesFirst;
  Connection* c = videoConnectionTo(tx, farRtp.fd, farRtcp.fd);
  ASSERT_NE(c, nullptr);
  const int videoChannel = 1;
  ASSERT_FALSE(c->prepare(tx.engine.get(), tx.slot, videoChannel, err, 0)) << err;
  EXPECT_EQ(video.transports, (std::vector<std::pair<int, unsigned short>>{{videoChannel, localPort(farRtp.fd)}}))
      << "video goes where the voice goes";
  ASSERT_FALSE(c->startStream(err)) << err;
  EXPECT_TRUE(c->startVideoStream(err));
  EXPECT_STREQ(err, "capture device failed");
  EXPECT_EQ(video.stopped, std::vector<int>{videoChannel});

  const auto sent = tx.stats().packetsSent;
  ASSERT_TRUE(waitFor([&] { return tx.stats().packetsSent >= sent + 25; }, 5s)) << "the voice stopped";
  pollfd p{farRtp.fd, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 1000), 1) << "no voice at the far end";
  EXPECT_FALSE(c->stopStream(err)) << err;
  EXPECT_FALSE(NatHelper::getConnectionManager()->releaseConnection(c, err)) << err;
}

INSTANTIATE_TEST_SUITE_P(Paths, ConnectionTone,
                         ::testing::Values(PathCase{"direct", Path::kDirect}, PathCase{"udp_relay", Path::kUdpRelay},
                                           PathCase{"tcp_relay", Path::kTcpRelay}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvane::nattest
