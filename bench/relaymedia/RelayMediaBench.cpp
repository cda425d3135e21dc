// Framing per media packet: building a stream frame, and a burst of packets
// through each receive loop (framed on a stream link, datagrams with the source
// check), counted per packet.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/media/RtpPacket.h"
#include "engine/net/DatagramMediaReceiver.h"
#include "engine/net/StreamMediaReceiver.h"
#include "engine/net/TransportUtils.h"

namespace {

constexpr int kBurst = 16;  // fits the socket buffers, so the writer never waits for the reader

void BM_FramePacket(benchmark::State& state) {
  const std::string payload(static_cast<std::size_t>(state.range(0)), 'r');
  korvane::CKVRtpPacket frame;
  for (auto _ : state) {
    frame.Create(payload.data(), static_cast<int>(payload.size()));
    benchmark::DoNotOptimize(frame.mBuffer);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FramePacket)->Arg(172)->Arg(1400);

// Frame and send a burst on one end of a stream pair, read it back through the
// relay link's receive loop.
void BM_StreamLinkPerPacket(benchmark::State& state) {
  int sv[2];
  ::socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
  const std::string payload(static_cast<std::size_t>(state.range(0)), 'r');
  korvane::CKVRtpPacket frame;
  korvane::StreamMediaReceiver receiver;
  char err[256];
  for (auto _ : state) {
    bool sent = true;
    for (int i = 0; i < kBurst && sent; ++i) {
      frame.Create(payload.data(), static_cast<int>(payload.size()));
      sent = !korvane::TransportUtils::sendFrame(sv[0], frame.mBuffer, frame.mLength, err);
    }
    if (!sent) {
      state.SkipWithError(err);  // the reader would wait for frames that never come
      break;
    }
    int got = 0;
    receiver.run([&] { return sv[1]; }, [&] { return got == kBurst; },
                 [&](char*, int length, bool, korvane::MediaOrigin) {
                   got += length == static_cast<int>(payload.size());
                 });
  }
  state.SetItemsProcessed(state.iterations() * kBurst);
  ::close(sv[0]);
  ::close(sv[1]);
}
BENCHMARK(BM_StreamLinkPerPacket)->Arg(172)->Arg(1400);

int boundUdp() {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  return fd;
}

sockaddr_in addressOf(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof(addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return addr;
}

// A burst of datagrams from the expected source through the UDP receive loop.
void BM_DatagramPerPacket(benchmark::State& state) {
  const int from = boundUdp(), rtp = boundUdp(), rtcp = boundUdp();
  const sockaddr_in to = addressOf(rtp);
  korvane::DatagramMediaReceiver receiver;
  receiver.setExpectedSources(addressOf(from), addressOf(from));
  const std::string payload(static_cast<std::size_t>(state.range(0)), 'r');
  for (auto _ : state) {
    for (int i = 0; i < kBurst; ++i) {
      ::sendto(from, payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    }
    int got = 0;
    receiver.run(rtp, rtcp, [&] { return got == kBurst; }, [&](char*, int, bool, korvane::MediaOrigin) { ++got; });
  }
  state.SetItemsProcessed(state.iterations() * kBurst);
  ::close(from);
  ::close(rtp);
  ::close(rtcp);
}
BENCHMARK(BM_DatagramPerPacket)->Arg(172)->Arg(1400);

}  // namespace
