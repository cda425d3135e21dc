// The media engine's per-packet paths: a received RTP packet through the
// engine (slot lookup, slot lock, kit) beside the kit alone, and a packet sent
// through the external transport as a datagram and as a stream frame; telling
// a call's video packets from its voice by payload type, and by the stream
// they came on where the peer numbers voice and video alike.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "engine/media/MediaEngine.h"
#include "engine/media/MediaEngineExtTransport.h"
#include "engine/media/MediaKitVoice.h"
#include "engine/media/VideoEngineGips.h"
#include "mediakit/voice/VoiceEngine.h"

namespace {

using korvane::MediaEngine;

// A PCMU packet whose sequence number and timestamp advance per call.
class PacketSource {
 public:
  PacketSource() : mPacket(172, 0x55) {
    mPacket[0] = static_cast<char>(0x80);
    mPacket[1] = 0;
    mPacket[8] = 0x12;
  }
  char* next() {
    ++mSeq;
    mTs += 160;
    mPacket[2] = static_cast<char>(mSeq >> 8);
    mPacket[3] = static_cast<char>(mSeq);
    for (int i = 0; i < 4; ++i) mPacket[4 + i] = static_cast<char>(mTs >> (24 - 8 * i));
    return mPacket.data();
  }
  int size() const { return static_cast<int>(mPacket.size()); }

 private:
  std::vector<char> mPacket;
  uint16_t mSeq = 0;
  uint32_t mTs = 0;
};

struct Receiver {
  mediakit::VoiceEngine voice{{nullptr, false, 5000}};
  korvane::MediaKitVoice kit{voice};
  std::unique_ptr<MediaEngine> engine;
  int channel = -1;
  Receiver() {
    voice.init(nullptr);
    korvane::MediaEngineOptions options;
    options.kit = &kit;
    engine = std::make_unique<MediaEngine>(nullptr, 0, std::move(options));
    char err[MediaEngine::kErrSize];
    int slot = -1;
    engine->getNextAvailableVoiceChannelId(&slot, err);
    channel = engine->getVoiceChannel(slot);
    engine->startPlayoutVoice(channel, err);
  }
  // Keeps the jitter buffer from filling: 20 ms of playout per packet.
  // Refused packets per packet: shows the timed path did the whole work.
  double refusedShare(benchmark::State& state) {
    mediakit::ChannelStatistics stats;
    voice.statistics(channel, stats);
    return static_cast<double>(stats.receiveErrors) / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  }
  void play() {
    int16_t frame[mediakit::kDeviceFrameSamples];
    voice.needPlayoutData(frame, mediakit::kDeviceFrameSamples);
    voice.needPlayoutData(frame, mediakit::kDeviceFrameSamples);
  }
};

void BM_ReceivedPacketThroughEngine(benchmark::State& state) {
  Receiver r;
  PacketSource source;
  for (auto _ : state) {
    r.engine->receivedPacket(r.channel, -1, source.next(), source.size(), 0, false);
    state.PauseTiming();
    r.play();
    state.ResumeTiming();
  }
  state.counters["refused"] = r.refusedShare(state);
}
BENCHMARK(BM_ReceivedPacketThroughEngine);

void BM_ReceivedPacketKitAlone(benchmark::State& state) {
  Receiver r;
  PacketSource source;
  for (auto _ : state) {
    r.voice.receivedRtp(r.channel, source.next(), static_cast<std::size_t>(source.size()));
    state.PauseTiming();
    r.play();
    state.ResumeTiming();
  }
  state.counters["refused"] = r.refusedShare(state);
}
BENCHMARK(BM_ReceivedPacketKitAlone);

int boundUdp() {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  return fd;
}

unsigned short portOf(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof(addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

void BM_DatagramSendPacket(benchmark::State& state) {
  const int rtp = boundUdp(), rtcp = boundUdp(), far = boundUdp();
  korvane::MediaEngineExtTransport t(korvane::kMeExtTransportDatagram, nullptr, "127.0.0.1", portOf(far), portOf(far),
                                     rtp, rtcp, 0);
  std::vector<char> packet(172, 1);
  char sink[2048];
  for (auto _ : state) {
    benchmark::DoNotOptimize(t.SendPacket(0, packet.data(), static_cast<int>(packet.size())));
    state.PauseTiming();
    while (::recv(far, sink, sizeof(sink), MSG_DONTWAIT) > 0) {
    }
    state.ResumeTiming();
  }
  ::close(rtp);
  ::close(rtcp);
  ::close(far);
}
BENCHMARK(BM_DatagramSendPacket);

void BM_StreamSendPacket(benchmark::State& state) {
  int pair[2];
  ::socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
  std::atomic<bool> stop{false};
  std::thread drain([&] {
    char sink[65536];
    while (!stop) {
      if (::recv(pair[1], sink, sizeof(sink), 0) <= 0) break;
    }
  });
  {
    korvane::MediaEngineExtTransport t(korvane::kMeExtTransportStream, nullptr, "127.0.0.1", 0, 0, pair[0], pair[0],
                                       0);
    std::vector<char> packet(172, 1);
    for (auto _ : state) benchmark::DoNotOptimize(t.SendPacket(0, packet.data(), static_cast<int>(packet.size())));
  }
  stop = true;
  ::shutdown(pair[0], SHUT_RDWR);
  drain.join();
  ::close(pair[0]);
  ::close(pair[1]);
}
BENCHMARK(BM_StreamSendPacket);

// A call's video channel taking H.264 as 96, beside the call's voice numbers;
// -1 (and the bench skipped) when no engine starts.
int callVideoChannel(korvane::CKVVideoEngine& video, const std::vector<int>& voiceNumbers,
                     benchmark::State& state) {
  char err[256] = {};
  int channel = -1;
  if (video.Initialize(nullptr) || video.LoadGipsCodecs(err) || video.GetNextAvailableChannel(&channel, err)) {
    state.SkipWithError("no video engine");
    return -1;
  }
  korvane::CKVVideoCodec h264;
  h264.plName = "H264";
  h264.plType = 96;
  video.SetRecvPayloadType(channel, &h264, err);
  video.SetVoicePayloadTypes(channel, voiceNumbers, err);
  return channel;
}

// Every packet a call with a video channel receives is asked this first: a
// peer's own H.264 number, one of our table's, and the call's voice numbers.
void BM_CallVideoPacketOrVoice(benchmark::State& state) {
  korvane::CKVVideoEngine video(
      0, mediakit::VideoEngineOptions{nullptr, true, std::make_shared<mediakit::DefaultDeviceSource>(true, nullptr)});
  const int channel = callVideoChannel(video, {0, 101, 13}, state);
  if (channel < 0) return;
  const char packets[4][2] = {{char(0x80), char(96)}, {char(0x80), char(120)}, {char(0x80), 0}, {char(0x80), 101}};
  std::size_t i = 0;
  int videoPackets = 0;
  for (auto _ : state) {
    videoPackets += video.IsVideoPacketOn(channel, packets[i++ & 3], 2, korvane::MediaOrigin::kUnknown) ? 1 : 0;
  }
  benchmark::DoNotOptimize(videoPackets);
}
BENCHMARK(BM_CallVideoPacketOrVoice);

// A peer numbering its telephone-event and its H.264 alike (96): the packet's
// stream settles it, voice from the voice's address, video from the video's.
void BM_CallVideoPacketOrVoiceSharedNumber(benchmark::State& state) {
  korvane::CKVVideoEngine video(
      0, mediakit::VideoEngineOptions{nullptr, true, std::make_shared<mediakit::DefaultDeviceSource>(true, nullptr)});
  const int channel = callVideoChannel(video, {0, 96, 13}, state);
  if (channel < 0) return;
  const char packets[4][2] = {{char(0x80), char(96)}, {char(0x80), char(96)}, {char(0x80), 0}, {char(0x80), 13}};
  const korvane::MediaOrigin origins[4] = {korvane::MediaOrigin::kVideo, korvane::MediaOrigin::kVoice,
                                           korvane::MediaOrigin::kVoice, korvane::MediaOrigin::kVoice};
  std::size_t i = 0;
  int videoPackets = 0;
  for (auto _ : state) {
    const std::size_t at = i++ & 3;
    videoPackets += video.IsVideoPacketOn(channel, packets[at], 2, origins[at]) ? 1 : 0;
  }
  benchmark::DoNotOptimize(videoPackets);
}
BENCHMARK(BM_CallVideoPacketOrVoiceSharedNumber);

}  // namespace
