// Added latency of the testbed's relay per media packet, on loopback: one
// packet from the client's side to the far end per iteration, direct, through a
// UDP relay, and framed through a TCP relay. Compare the medians.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "engine/api/KorvaneAPI.h"
#include "engine/media/RtpPacket.h"
#include "engine/net/TransportUtils.h"
#include "engine/net/ZavTransport.h"
#include "testbed/zavrelay/ZavRelay.h"

namespace {

constexpr char kKey[] = "bench-relay-key-0123";
constexpr int kPacket = 172;  // a 20 ms G.711 packet

// Takes the port in host byte order; port 0 leaves the choice to the kernel when the address is
// bound.
sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

// Binds to port 0, then reads the chosen port back with getsockname and hands it out in host byte
// order. The caller owns the descriptor and closes it.
int udpSocket(uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a = loopback(0);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

// Waits at most 1000 ms, so a lost packet gives false instead of hanging the benchmark. An empty
// datagram also counts as a failure.
bool receiveOne(int fd, char* buf, size_t size) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 1000) == 1 && ::recv(fd, buf, size, 0) > 0;
}

// The relay, a ready transport and the two end sockets for one run. The relay is declared before
// the transport, so the transport is destroyed first, while the relay still exists.
struct Setup {
  testbed::ZavRelay relay{kKey};
  std::unique_ptr<korvane::ZavTransport> transport;
  int client = -1;
  int peer = -1;
  uint16_t clientPort = 0, peerPort = 0, relayPort = 0, relayRtcp = 0;

  explicit Setup(korvane::ZavTransport::ZavTransportProtocol protocol, benchmark::State& state) {
    char err[256];
    // The engine gets the key the relay was built with, before the transport asks for a relay.
    korvane::CKorvaneAPI::setPropertyValue(korvane::ZavTransport::kLinkKeyProperty, kKey, err);
    std::string error;
    relay.start(error);
    client = udpSocket(clientPort);
    peer = udpSocket(peerPort);
    transport = std::make_unique<korvane::ZavTransport>("bench", "velto.com", "pw", relay.serverList(), nullptr);
    char address[64];
    // The destination is set only after the relay request succeeded; both calls return true on
    // failure. The peer's one port serves for RTP and RTCP alike.
    if (transport->requestRelay(protocol, address, korvane::ZavTransport::ZavRelayType_RTP, &relayPort, &relayRtcp,
                                -1, -1, err) ||
        transport->setDestination("127.0.0.1", peerPort, peerPort, "0.0.0.0", err))
      state.SkipWithError(err);
  }
  ~Setup() {
    ::close(client);
    ::close(peer);
  }
};

void BM_LoopbackDirectUdp(benchmark::State& state) {
  uint16_t clientPort = 0, peerPort = 0;
  int client = udpSocket(clientPort), peer = udpSocket(peerPort);
  const sockaddr_in to = loopback(peerPort);
  char packet[kPacket] = {}, buf[2048];
  for (auto _ : state) {
    ::sendto(client, packet, sizeof packet, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    // Waiting here keeps one packet in flight, so an iteration is one packet's full trip.
    if (!receiveOne(peer, buf, sizeof buf)) state.SkipWithError("lost");
  }
  ::close(client);
  ::close(peer);
}
// Wall time is used because the time blocked in poll is not CPU time.
BENCHMARK(BM_LoopbackDirectUdp)->UseRealTime();

void BM_LoopbackUdpRelay(benchmark::State& state) {
  Setup s(korvane::ZavTransport::ZavTransport_UDP_Relayed, state);
  // The client sends to the relay's port, not the peer's; the destination set in Setup leads the
  // packet on to the peer.
  const sockaddr_in to = loopback(s.relayPort);
  char packet[kPacket] = {}, buf[2048];
  for (auto _ : state) {
    ::sendto(s.client, packet, sizeof packet, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (!receiveOne(s.peer, buf, sizeof buf)) state.SkipWithError("lost");
  }
}
BENCHMARK(BM_LoopbackUdpRelay)->UseRealTime();

void BM_LoopbackTcpRelay(benchmark::State& state) {
  Setup s(korvane::ZavTransport::ZavTransport_TCP, state);
  char packet[kPacket] = {}, buf[2048], err[256];
  korvane::CKVRtpPacket frame;
  // The frames go out on the transport's own RTP link, so the client socket of Setup stays idle
  // here.
  const int link = s.transport->rtpConnSocket();
  for (auto _ : state) {
    // Building the frame inside the loop makes framing part of the measured cost.
    frame.Create(packet, kPacket);
    if (korvane::TransportUtils::sendFrame(link, frame.mBuffer, frame.mLength, err)) state.SkipWithError(err);
    if (!receiveOne(s.peer, buf, sizeof buf)) state.SkipWithError("lost");
  }
}
BENCHMARK(BM_LoopbackTcpRelay)->UseRealTime();

}  // namespace
