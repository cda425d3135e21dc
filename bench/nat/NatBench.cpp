// Time from the start of NAT discovery to a known NAT type against the local
// scripted STUN server (product waits; report the median of the repetitions),
// and the per-packet cost of a pool connection's send path (the external
// transport the connection's sockets and destination feed), direct and through
// a UDP relay.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "engine/api/KorvaneAPI.h"
#include "engine/media/MediaEngineExtTransport.h"
#include "engine/net/ConnectionManager.h"
#include "engine/net/NatHelper.h"
#include "engine/net/NetProperties.h"
#include "testbed/stunserver/StunServer.h"
#include "testbed/zavrelay/ZavRelay.h"

namespace {

using korvane::Connection;
using korvane::NatHelper;

constexpr uint32_t kPrimary = 0x7F000001;
constexpr uint32_t kAlternate = 0x7F000002;
constexpr char kKey[] = "Bn5-nat-bench-key-33";

void BM_StartToKnownNatType(benchmark::State& state) {
  testbed::StunServer server;
  std::string why;
  if (!server.start(kPrimary, kAlternate, &why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  korvane::NetProperties::writeDefaults();
  char err[256];
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    NatHelper::Response sip;
    NatHelper::init(nullptr, server.serverText(), "127.0.0.1", 0, 0, 0, &sip, "u", "d", "p", "", nullptr, err);
    const auto known = std::chrono::steady_clock::now();
    if (NatHelper::natType() != korvane::NatTypeOpen) state.SkipWithError("NAT type not found");
    NatHelper::deInit();
    state.SetIterationTime(std::chrono::duration<double>(known - start).count());
  }
}
BENCHMARK(BM_StartToKnownNatType)->UseManualTime()->Iterations(1)->Repetitions(10)->Unit(benchmark::kMillisecond);

// arg 0: direct UDP; 1: through a UDP relay.
void BM_ConnectionSendPath(benchmark::State& state) {
  const bool relayed = state.range(0) == 1;
  testbed::StunServer server;
  testbed::ZavRelay relay(kKey);
  std::string why;
  if (!server.start(kPrimary, kAlternate, &why) || !relay.start(why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  char err[256];
  korvane::CKorvaneAPI::setPropertyValue(korvane::ZavTransport::kLinkKeyProperty, kKey, err);
  korvane::CKorvaneAPI::setPropertyValue(korvane::NetProperties::kNatTestWaitMs.name, "20", err);
  NatHelper::Response sip;
  NatHelper::init(nullptr, server.serverText(), "127.0.0.1", 0, 0, 0, &sip, "u", "velto.com", "pw",
                  relay.serverList(), nullptr, err);
  // A sink for the media: a socket nobody reads drops what overflows, the send side never waits.
  int sink = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(sink, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(sink, reinterpret_cast<sockaddr*>(&a), &len);
  const unsigned short sinkPort = ntohs(a.sin_port);

  auto* c = static_cast<korvane::UdpConnectionPair*>(
      NatHelper::getConnectionManager()->fetchUdpConnection(Connection::kDefaultType, 2, err));
  korvane::MediaConnection::PublicAddress pub;
  if (!c || c->getPubliclyAddressableIpAddressPortPair(pub, err, relayed) ||
      c->transport()->setDestination("127.0.0.1", sinkPort, sinkPort, "127.0.0.1", err)) {
    state.SkipWithError(err);
  } else {
    korvane::MediaEngineExtTransport send(korvane::kMeExtTransportDatagram, nullptr,
                                          c->transport()->destIpAddress(), c->transport()->destRtpPort(),
                                          c->transport()->destRtcpPort(), c->transport()->rtpConnSocket(),
                                          c->transport()->rtcpConnSocket(), 0);
    unsigned char packet[172] = {0x80, 0};
    for (auto _ : state) benchmark::DoNotOptimize(send.SendPacket(0, packet, sizeof packet));
    state.SetItemsProcessed(state.iterations());
    char scratch[256];
    c->stopStream(scratch);
  }
  if (c) NatHelper::getConnectionManager()->releaseConnection(c, err);
  NatHelper::deInit();
  ::close(sink);
  korvane::CKorvaneAPI::setPropertyValue(korvane::ZavTransport::kLinkKeyProperty, "", err);
}
BENCHMARK(BM_ConnectionSendPath)->Arg(0)->Arg(1);

}  // namespace
