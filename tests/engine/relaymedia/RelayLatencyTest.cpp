// What a relay adds to each packet's trip on loopback: packets sent one at a time
// straight to a UDP socket, through a UDP relay and framed over a TCP relay link,
// each timed from send to arrival. Prints the medians; checks only that every
// packet arrives whole (timings are for the report, not for a verdict).

#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "engine/api/KorvaneAPI.h"
#include "engine/media/RtpPacket.h"
#include "engine/net/TransportUtils.h"
#include "engine/net/UdpTransport.h"
#include "testbed/zavrelay/ZavRelay.h"
#include "tests/engine/media/MediaTestSupport.h"

namespace korvane::relaytest {
namespace {

using mediatest::Fd;
using mediatest::localPort;
using Clock = std::chrono::steady_clock;

constexpr char kKey[] = "Lt2-latency-relay-k9";
constexpr int kPackets = 400;
constexpr int kPayload = 172;  // a 20 ms PCMU packet

Fd udpOn() {
  Fd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(s.fd, reinterpret_cast<const sockaddr*>(&a), sizeof(a)) != 0) return Fd();
  return s;
}

sockaddr_in at(unsigned short port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Sends kPackets one at a time with `send`, each waited for at `destination`;
// the median trip in microseconds, or -1 when a packet did not arrive whole.
template <typename Send>
double medianTripUs(int destination, Send send) {
  std::vector<double> trips;
  std::vector<char> payload(kPayload), got(2048);
  for (int i = 0; i < kPackets; ++i) {
    payload[0] = static_cast<char>(i);
    const auto sent = Clock::now();
    if (!send(payload)) return -1;
    pollfd p{destination, POLLIN, 0};
    if (::poll(&p, 1, 2000) != 1) return -1;
    const ssize_t n = ::recv(destination, got.data(), got.size(), 0);
    const auto arrived = Clock::now();
    if (n != kPayload || got[0] != payload[0]) return -1;
    trips.push_back(std::chrono::duration<double, std::micro>(arrived - sent).count());
  }
  std::nth_element(trips.begin(), trips.begin() + kPackets / 2, trips.end());
  return trips[kPackets / 2];
}

TEST(RelayLatency, MedianAddedPerPacketThroughTheUdpAndTheTcpRelay) {
  char err[256];
  CKorvaneAPI::setPropertyValue(ZavTransport::kLinkKeyProperty, kKey, err);
  testbed::ZavRelay relay(kKey);
  std::string error;
  ASSERT_TRUE(relay.start(error)) << error;
  Fd client = udpOn(), clientRtcp = udpOn(), destination = udpOn();
  ASSERT_TRUE(client.fd >= 0 && clientRtcp.fd >= 0 && destination.fd >= 0);

  // Straight: the loopback trip the relays add to.
  const sockaddr_in direct = at(localPort(destination.fd));
  const double directUs = medianTripUs(destination.fd, [&](const std::vector<char>& p) {
    return ::sendto(client.fd, p.data(), p.size(), 0, reinterpret_cast<const sockaddr*>(&direct), sizeof(direct)) ==
           kPayload;
  });
  ASSERT_GT(directUs, 0);

  // Through a UDP relay.
  UdpTransport udp("alice", "velto.com", "pw-Lat-1", relay.serverList(), nullptr);
  char address[64] = "";
  unsigned short rtp = localPort(client.fd), rtcp = localPort(clientRtcp.fd);
  ASSERT_FALSE(udp.requestRelay(ZavTransport::ZavTransport_UDP_Relayed, address, ZavTransport::ZavRelayType_RTP, &rtp,
                                &rtcp, client.fd, clientRtcp.fd, err))
      << err;
  ASSERT_FALSE(udp.setDestination("127.0.0.1", localPort(destination.fd), localPort(destination.fd), "0.0.0.0", err))
      << err;
  const sockaddr_in udpRelay = at(udp.destRtpPort());
  const double udpUs = medianTripUs(destination.fd, [&](const std::vector<char>& p) {
    return ::sendto(client.fd, p.data(), p.size(), 0, reinterpret_cast<const sockaddr*>(&udpRelay),
                    sizeof(udpRelay)) == kPayload;
  });
  ASSERT_GT(udpUs, 0) << "a packet did not come through the UDP relay";
  ASSERT_FALSE(udp.teardownRelay(err)) << err;

  // Framed over a TCP relay link.
  ZavTransport tcp("alice", "velto.com", "pw-Lat-1", relay.serverList(), nullptr);
  unsigned short relayRtp = 0, relayRtcp = 0;
  ASSERT_FALSE(tcp.requestRelay(ZavTransport::ZavTransport_TCP, address, ZavTransport::ZavRelayType_RTP, &relayRtp,
                                &relayRtcp, -1, -1, err))
      << err;
  ASSERT_FALSE(tcp.setDestination("127.0.0.1", localPort(destination.fd), localPort(destination.fd), "0.0.0.0", err))
      << err;
  CKVRtpPacket frame;
  const double tcpUs = medianTripUs(destination.fd, [&](const std::vector<char>& p) {
    return frame.Create(p.data(), static_cast<int>(p.size())) &&
           !TransportUtils::sendFrame(tcp.rtpConnSocket(), frame.mBuffer, frame.mLength, err);
  });
  ASSERT_GT(tcpUs, 0) << "a packet did not come through the TCP relay";
  tcp.resetShutdownFlag();  // closes the link, which frees the relay
  EXPECT_TRUE(relay.waitForRelayCount(0, std::chrono::seconds(5)));

  std::printf("median trip per packet (us): direct %.1f, udp relay %.1f (+%.1f), tcp relay %.1f (+%.1f)\n", directUs,
              udpUs, udpUs - directUs, tcpUs, tcpUs - directUs);
  ::testing::Test::RecordProperty("direct_us", static_cast<int>(directUs));
  ::testing::Test::RecordProperty("udp_relay_added_us", static_cast<int>(udpUs - directUs));
  ::testing::Test::RecordProperty("tcp_relay_added_us", static_cast<int>(tcpUs - directUs));
  CKorvaneAPI::setPropertyValue(ZavTransport::kLinkKeyProperty, "", err);
}

}  // namespace
}  // namespace korvane::relaytest
