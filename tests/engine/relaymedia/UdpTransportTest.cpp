// The plain UDP transport's own operations on loopback sockets: the mode and the
// sockets requestRelay fixes, mutation, sockets opened only where none were given,
// and the source check of a single read.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <thread>

#include "engine/api/KorvaneAPI.h"
#include "engine/net/UdpTransport.h"
#include "testbed/zavrelay/ZavRelay.h"
#include "tests/engine/media/MediaTestSupport.h"

namespace korvane::relaytest {
namespace {

using mediatest::Fd;
using mediatest::localPort;
using P = ZavTransport::ZavTransportProtocol;

// The tests that start a relay give this same value to the relay and to the engine's link key
// property, and set the property back to empty on their last line.
constexpr char kKey[] = "Ut5-udp-transport-k3";

// Port 0 lets the kernel pick a free port, which callers then read back with localPort(). If the
// bind fails the caller gets a default Fd, so a test that depends on a particular address or port
// has to check the descriptor first.
Fd udpOn(unsigned short port = 0, const char* address = "127.0.0.1") {
  Fd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, address, &a.sin_addr);
  if (::bind(s.fd, reinterpret_cast<const sockaddr*>(&a), sizeof(a)) != 0) return Fd();
  return s;
}

// The destination host is fixed at 127.0.0.1. What a test varies is `from`: the address and port
// that socket is bound to become the source the transport checks.
void sendTo(int from, unsigned short port, const std::string& data) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::sendto(from, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&a), sizeof(a));
}

std::unique_ptr<UdpTransport> transport(const std::string& servers = "") {
  return std::make_unique<UdpTransport>("alice", "velto.com", "pw-Udp-7", servers, nullptr);
}

// Direct media on the given sockets, to the peer's RTP port (RTCP to `peerRtcp`).
void goDirect(UdpTransport& t, const Fd& rtp, const Fd& rtcp, unsigned short peerRtp, unsigned short peerRtcp) {
  // Sixteen bytes hold the longest dotted IPv4 address, 15 characters, and its terminator.
  char err[256], address[16] = "127.0.0.1";
  unsigned short rtpPort = localPort(rtp.fd), rtcpPort = localPort(rtcp.fd);
  // The engine's calls return true on failure, so ASSERT_FALSE means success here and throughout.
  // requestRelay refuses zero ports, hence the real ones read from the bound sockets. A failed
  // ASSERT leaves only this helper, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
  ASSERT_FALSE(t.requestRelay(P::ZavTransport_UDP_NotRelayed, address, ZavTransport::ZavRelayType_RTP, &rtpPort,
                              &rtcpPort, rtp.fd, rtcp.fd, err));
  ASSERT_FALSE(t.setDestination("127.0.0.1", peerRtp, peerRtcp, "0.0.0.0", err));
}

// The receive thread has delivered and dropped exactly these many, within 3 s.
bool settles(UdpTransport& t, long delivered, long strays) {
  // Both counts must match at the same moment. They are running totals over the transport's life
  // and cover the RTP and RTCP sockets together, so each call in a test names the sum so far, not
  // the change since the last call.
  return mediatest::waitFor([&] { return t.deliveredDatagrams() == delivered && t.strayDatagrams() == strays; },
                            std::chrono::seconds(3));
}

// The RTCP port is 0 in the first two calls, yet the TCP call reports the protocol: the protocol
// is checked before the ports. The mode read after the second call shows that a refused request
// still leaves its mode set.
TEST(UdpTransport, RequestRelayRefusesTcpAndZeroPortsButKeepsTheRequestedMode) {
  auto t = transport();
  char err[256], address[16] = "127.0.0.1";
  unsigned short rtp = 4000, rtcp = 0;
  EXPECT_TRUE(t->requestRelay(P::ZavTransport_TCP, address, ZavTransport::ZavRelayType_RTP, &rtp, &rtcp, -1, -1, err));
  EXPECT_STREQ(err, "invalid transport protocol specified");
  EXPECT_TRUE(
      t->requestRelay(P::ZavTransport_UDP_NotRelayed, address, ZavTransport::ZavRelayType_RTP, &rtp, &rtcp, -1, -1, err));
  EXPECT_STREQ(err, "invalid ports specified");
  EXPECT_EQ(t->transportProtocol(), P::ZavTransport_UDP_NotRelayed);
  EXPECT_TRUE(t->requestRelay(P::ZavTransport_UDP_NotRelayed, address, ZavTransport::ZavRelayType_RTP, nullptr, &rtcp,
                              -1, -1, err));
  EXPECT_STREQ(err, "args to ZavTransport::requestRelay() are null!");
}

TEST(UdpTransport, DirectModeReportsItsOwnPortsAndThePeerAsDestination) {
  auto t = transport();
  Fd rtp = udpOn(), rtcp = udpOn();
  char err[256], address[16] = "127.0.0.1";
  unsigned short rtpPort = localPort(rtp.fd), rtcpPort = localPort(rtcp.fd);
  ASSERT_FALSE(t->requestRelay(P::ZavTransport_UDP_NotRelayed, address, ZavTransport::ZavRelayType_RTP, &rtpPort,
                               &rtcpPort, rtp.fd, rtcp.fd, err))
      << err;
  ASSERT_FALSE(t->setDestination("127.0.0.1", 6000, 6001, "0.0.0.0", err)) << err;
  // Without a relay the relay getters give the transport's own address and local ports, while the
  // dest getters give the peer's. Ports 6000 and 6001 need no listener, as the receive thread is
  // never started here.
  EXPECT_EQ(t->relayIpAddress(), "127.0.0.1");
  EXPECT_EQ(t->relayRtpPort(), localPort(rtp.fd));
  EXPECT_EQ(t->relayRtcpPort(), localPort(rtcp.fd));
  EXPECT_EQ(t->destIpAddress(), "127.0.0.1");
  EXPECT_EQ(t->destRtpPort(), 6000);
  EXPECT_EQ(t->destRtcpPort(), 6001);
  EXPECT_EQ(t->rtpConnSocket(), rtp.fd);
  EXPECT_EQ(t->rtcpConnSocket(), rtcp.fd);
  EXPECT_FALSE(t->teardownRelay(err)) << "nothing to free in the direct mode";
  // Only TCP is refused. The switch to relayed and back again works on a transport that already
  // has its sockets and destination.
  EXPECT_TRUE(t->mutateIf(P::ZavTransport_TCP));
  EXPECT_FALSE(t->mutateIf(P::ZavTransport_UDP_Relayed));
  EXPECT_EQ(t->transportProtocol(), P::ZavTransport_UDP_Relayed);
  EXPECT_FALSE(t->mutateIf(P::ZavTransport_UDP_NotRelayed));
  EXPECT_EQ(t->transportProtocol(), P::ZavTransport_UDP_NotRelayed);
}

TEST(UdpTransport, RelayedModeAdoptsTheSocketsEvenWhenTheAllocationFails) {
  char err[256];
  CKorvaneAPI::setPropertyValue(ZavTransport::kLinkKeyProperty, kKey, err);
  testbed::ZavRelay relay(kKey);
  std::string error;
  ASSERT_TRUE(relay.start(error)) << error;
  // The relay itself is up and reachable, so the failure comes from its 503 answer to the
  // allocation and not from a failed connection.
  relay.setFault("AL2", testbed::ZavRelay::Fault::Status503);
  auto t = transport(relay.serverList());
  Fd rtp = udpOn(), rtcp = udpOn();
  char address[16] = "";
  unsigned short rtpPort = localPort(rtp.fd), rtcpPort = localPort(rtcp.fd);
  EXPECT_TRUE(t->requestRelay(P::ZavTransport_UDP_Relayed, address, ZavTransport::ZavRelayType_RTP, &rtpPort,
                              &rtcpPort, rtp.fd, rtcp.fd, err));
  EXPECT_STREQ(err, "ZAV returned a status code of 503");
  // The caller's sockets are in place although requestRelay reported failure, and the relay count
  // of 0 shows that nothing was left allocated on the server.
  EXPECT_EQ(t->rtpConnSocket(), rtp.fd);
  EXPECT_EQ(t->rtcpConnSocket(), rtcp.fd);
  EXPECT_EQ(relay.relayCount(), 0u);
  CKorvaneAPI::setPropertyValue(ZavTransport::kLinkKeyProperty, "", err);
}

TEST(UdpTransport, OpenLinksOpensOnlyWhereNoSocketWasGiven) {
  char err[256], address[16] = "127.0.0.1";
  {
    SCOPED_TRACE("sockets given");
    auto t = transport();
    Fd rtp = udpOn(), rtcp = udpOn();
    unsigned short rtpPort = localPort(rtp.fd), rtcpPort = localPort(rtcp.fd);
    ASSERT_FALSE(t->requestRelay(P::ZavTransport_UDP_NotRelayed, address, ZavTransport::ZavRelayType_RTP, &rtpPort,
                                 &rtcpPort, rtp.fd, rtcp.fd, err));
    EXPECT_FALSE(t->openLinks(err)) << err;
    EXPECT_EQ(t->rtpConnSocket(), rtp.fd);
    EXPECT_EQ(t->rtcpConnSocket(), rtcp.fd);
  }
  {
    SCOPED_TRACE("none given: both opened");
    auto t = transport();
    EXPECT_FALSE(t->openLinks(err)) << err;
    EXPECT_GE(t->rtpConnSocket(), 0);
    EXPECT_GE(t->rtcpConnSocket(), 0);
    // The return value is true, yet the links are closed all the same: both descriptors read -1
    // afterwards. The result alone does not tell whether the sockets are gone.
    EXPECT_TRUE(t->closeLinks(err)) << "an uninitialised base still reports it";
    EXPECT_EQ(t->rtpConnSocket(), -1);
    EXPECT_EQ(t->rtcpConnSocket(), -1);
  }
}

TEST(UdpTransport, ASingleReadKeepsOnlyWhatComesFromTheExpectedSource) {
  auto t = transport();
  Fd rtp = udpOn(), rtcp = udpOn(), peer = udpOn(), samePortOtherHost, otherPort = udpOn();
  samePortOtherHost = udpOn(localPort(peer.fd), "127.0.0.2");
  ASSERT_GE(samePortOtherHost.fd, 0);
  ASSERT_NO_FATAL_FAILURE(goDirect(*t, rtp, rtcp, localPort(peer.fd), localPort(peer.fd) + 1));
  struct Source {
    const char* name;
    int fd;
    bool kept;
  };
  for (const Source& s : {Source{"peer", peer.fd, true}, Source{"other host, peer's port", samePortOtherHost.fd, false},
                          Source{"peer's host, other port", otherPort.fd, false}}) {
    SCOPED_TRACE(s.name);
    sendTo(s.fd, localPort(rtp.fd), "datagram");
    // The receive thread is not running, so the test makes the read itself. Polling first ensures
    // the datagram has arrived before the single read is tried.
    pollfd p{rtp.fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 2000), 1);
    char buffer[64];
    void* b = buffer;
    long length = sizeof(buffer);
    bool got = false;
    // A stray is not an error: the call returns false for it too, and only `got` tells whether the
    // datagram was kept. `length` goes in as the buffer size, 64, and comes out as the bytes read,
    // 8 for "datagram", even when the datagram is dropped.
    ASSERT_FALSE(t->rtpConnIteration(&b, &length, &got, false, false));
    EXPECT_EQ(got, s.kept);
    EXPECT_EQ(length, 8);
  }
}

TEST(UdpTransport, ARedirectOfDirectMediaMovesTheExpectedSourceMidCall) {
  auto t = transport();
  Fd rtp = udpOn(), rtcp = udpOn(), before = udpOn(), after = udpOn();
  char err[256];
  ASSERT_NO_FATAL_FAILURE(goDirect(*t, rtp, rtcp, localPort(before.fd), 9));
  t->run();
  sendTo(before.fd, localPort(rtp.fd), "from the first address");
  // The first datagram must be counted before the redirect. Otherwise the thread might read it
  // only after the expected source has moved, and count it as a stray.
  EXPECT_TRUE(settles(*t, 1, 0));
  // The receive thread keeps running during this call, so the new source has to take effect
  // without a restart. The same sender then goes from delivered (1, 0) to stray (1, 1).
  ASSERT_FALSE(t->redirectDestination("127.0.0.1", localPort(after.fd), 9, "0.0.0.0", err));
  sendTo(before.fd, localPort(rtp.fd), "the old address, now a stray");
  EXPECT_TRUE(settles(*t, 1, 1));
  sendTo(after.fd, localPort(rtp.fd), "from the new address");
  EXPECT_TRUE(settles(*t, 2, 1));
  t->shutdown();
  t->join();
}

// A call's end must not wait on the receive thread: a stop wakes it out of its
// wait at once, each time, and a restarted thread still receives (the wake left
// from the last stop does not end it).
TEST(UdpTransport, AStopEndsTheWaitingReceiveThreadAtOnceEveryTime) {
  auto t = transport();
  Fd rtp = udpOn(), rtcp = udpOn(), peer = udpOn();
  ASSERT_NO_FATAL_FAILURE(goDirect(*t, rtp, rtcp, localPort(peer.fd), 9));
  for (int round = 1; round <= 4; ++round) {
    SCOPED_TRACE(round);
    t->run();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the thread sits in its wait
    sendTo(peer.fd, localPort(rtp.fd), "media");
    // The delivered count is not reset by a restart, so it equals the round number: in round 3 the
    // two earlier datagrams are still counted.
    EXPECT_TRUE(mediatest::waitFor([&] { return t->deliveredDatagrams() == round; }, std::chrono::seconds(3)));
    // After the delivery the thread needs a moment to go back to its wait, since the stop being
    // timed is one that has to wake it.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const auto stopping = std::chrono::steady_clock::now();
    t->shutdown();
    t->join();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::milliseconds(50));
    // The stop request is cleared only after join(), when the old thread is gone, and before the
    // next round calls run().
    t->resetShutdownFlag();
  }
}

// A peer whose video has a port of its own: its video RTP and RTCP are taken
// from there as well, at the destination's address only, until the call's
// connection gives the ports back.
TEST(UdpTransport, APeersOwnVideoPortsAreExpectedSourcesToo) {
  auto t = transport();
  Fd rtp = udpOn(), rtcp = udpOn(), voice = udpOn(), video = udpOn(), videoRtcp = udpOn(), other = udpOn();
  char err[256];
  ASSERT_NO_FATAL_FAILURE(goDirect(*t, rtp, rtcp, localPort(voice.fd), 9));
  t->run();
  // It comes from the right host but from a port not yet expected, so it is the first stray. The
  // same socket is accepted once setVideoDestination has named its port.
  sendTo(video.fd, localPort(rtp.fd), "video before its port is known");
  EXPECT_TRUE(settles(*t, 0, 1));
  ASSERT_FALSE(t->setVideoDestination(localPort(video.fd), localPort(videoRtcp.fd)));
  sendTo(voice.fd, localPort(rtp.fd), "voice");
  sendTo(video.fd, localPort(rtp.fd), "video");
  sendTo(videoRtcp.fd, localPort(rtcp.fd), "video report");
  EXPECT_TRUE(settles(*t, 3, 1));
  // Expected ports belong to one socket each: the video RTP port is good on the RTP socket but a
  // stray on the RTCP socket. With the unknown port after it, strays go from 1 to 3 while
  // delivered stays at 3.
  sendTo(video.fd, localPort(rtcp.fd), "video rtp port on the rtcp socket");
  sendTo(other.fd, localPort(rtp.fd), "another port");
  EXPECT_TRUE(settles(*t, 3, 3));
  // A redirect keeps the video ports at the new address; the next call starts without them.
  ASSERT_FALSE(t->redirectDestination("127.0.0.1", localPort(other.fd), 9, "0.0.0.0", err));
  sendTo(video.fd, localPort(rtp.fd), "video after the redirect");
  EXPECT_TRUE(settles(*t, 4, 3));
  // Two zeros clear the video ports, so the sender that was just delivered as the fourth datagram
  // now becomes the fourth stray.
  ASSERT_FALSE(t->setVideoDestination(0, 0));
  sendTo(video.fd, localPort(rtp.fd), "video of the last call");
  EXPECT_TRUE(settles(*t, 4, 4));
  // Relayed media reaches one pair of ports only: no video ports of its own.
  EXPECT_FALSE(t->mutateIf(P::ZavTransport_UDP_Relayed));
  EXPECT_TRUE(t->setVideoDestination(localPort(video.fd), localPort(videoRtcp.fd)));
  // Clearing is accepted in relayed mode as well, where setting real ports has just been refused.
  EXPECT_FALSE(t->setVideoDestination(0, 0));
  t->shutdown();
  t->join();
}

TEST(UdpTransport, RelayedMediaIsTakenFromTheRelayOnlyNotFromThePeerDirectly) {
  char err[256];
  CKorvaneAPI::setPropertyValue(ZavTransport::kLinkKeyProperty, kKey, err);
  testbed::ZavRelay relay(kKey);
  std::string error;
  ASSERT_TRUE(relay.start(error)) << error;
  auto t = transport(relay.serverList());
  Fd rtp = udpOn(), rtcp = udpOn(), peer = udpOn();
  char address[16] = "";
  unsigned short rtpPort = localPort(rtp.fd), rtcpPort = localPort(rtcp.fd);
  ASSERT_FALSE(t->requestRelay(P::ZavTransport_UDP_Relayed, address, ZavTransport::ZavRelayType_RTP, &rtpPort,
                               &rtcpPort, rtp.fd, rtcp.fd, err))
      << err;
  ASSERT_FALSE(t->setDestination("127.0.0.1", localPort(peer.fd), localPort(peer.fd), "0.0.0.0", err)) << err;
  t->run();
  sendTo(rtp.fd, t->destRtpPort(), "the client's first packet");  // the relay learns its client
  // The peer sends to the same relay port as the client, so the client's packet has to be seen
  // first. The wait guarantees that order.
  ASSERT_TRUE(relay.waitFor([](const auto& r) { return r.size() == 1 && r[0].clientKnown; }, std::chrono::seconds(3)));
  sendTo(peer.fd, t->destRtpPort(), "through the relay");
  EXPECT_TRUE(settles(*t, 1, 0));
  // This is the very socket named in setDestination, and its datagram is still a stray: in relayed
  // mode the peer's own address is not an expected source.
  sendTo(peer.fd, localPort(rtp.fd), "around the relay");
  EXPECT_TRUE(settles(*t, 1, 1));
  t->shutdown();
  t->join();
  t->resetShutdownFlag();
  // The receive thread is stopped and joined before its relay is freed. The wait for a count of 0
  // then confirms that the release reached the server.
  EXPECT_FALSE(t->teardownRelay(err)) << err;
  EXPECT_TRUE(relay.waitForRelayCount(0, std::chrono::seconds(3)));
  CKorvaneAPI::setPropertyValue(ZavTransport::kLinkKeyProperty, "", err);
}

TEST(UdpTransport, RelayedReceiveThreadOfAFailedInitEndsAtOnce) {
  auto t = transport("");  // no relay server: the base's init fails
  char err[256];
  EXPECT_FALSE(t->initialized());
  // The mode is set directly because no requestRelay is made here, so the thread starts in relayed
  // mode with no relay behind it.
  t->transportProtocol(P::ZavTransport_UDP_Relayed);
  t->run();
  const auto started = std::chrono::steady_clock::now();
  // No shutdown() comes before this join, so it returns only if the thread ends by itself.
  t->join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  EXPECT_FALSE(t->setMediaEngineVoiceChannel(3, err)) << "channels are taken for direct media all the same";
}

}  // namespace
}  // namespace korvane::relaytest
