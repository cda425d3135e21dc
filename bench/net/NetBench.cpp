/*
 * Times two pieces of the engine's network code: a media frame's trip through a local stream
 * socket pair, and the parsing of a server list. One thread both writes and reads each frame, so a
 * frame must fit the socket buffer whole.
 */
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/media/RtpPacket.h"
#include "engine/net/KorvaneDNS.h"
#include "engine/net/TransportUtils.h"

namespace {

// One relayed media frame through a stream link: frame, send whole, read back.
void BM_FrameRoundTrip(benchmark::State& state) {
  const int payloadSize = static_cast<int>(state.range(0));
  int sv[2];
  ::socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
  std::string payload(static_cast<size_t>(payloadSize), 'r');
  std::vector<char> pay(4096), raw(4097);
  char err[256];
  korvane::CKVRtpPacket packet;
  for (auto _ : state) {
    packet.Create(payload.data(), payloadSize);
    // A true result means failure, with the reason in err.
    if (korvane::TransportUtils::sendFrame(sv[0], packet.mBuffer, packet.mLength, err)) state.SkipWithError(err);
    int pl = 0, rl = 0;
    if (korvane::TransportUtils::readPacket(sv[1], pay.data(), &pl, raw.data(), &rl, 4096, err))
      state.SkipWithError(err);
    benchmark::DoNotOptimize(pl);
  }
  // Each round counts the payload plus 9 bytes, so Arg(172) counts 181 and Arg(1400) counts 1409.
  state.SetBytesProcessed(state.iterations() * (payloadSize + 9));
  ::close(sv[0]);
  ::close(sv[1]);
}
BENCHMARK(BM_FrameRoundTrip)->Arg(172)->Arg(1400);

// A server list of literal addresses needs no resolver.
void BM_HostToIPLiterals(benchmark::State& state) {
  for (auto _ : state) {
    auto r = korvane::KorvaneDNS::HostToIP("10.0.0.1:5222;10.0.0.2;10.0.0.3:443", 5222);
    benchmark::DoNotOptimize(r.data());
  }
}
BENCHMARK(BM_HostToIPLiterals);

}  // namespace
