// Per-frame cost of each video codec at CIF (352x288), coding and decoding apart, with
// the RTP payload format included (and the payload format alone, both ways). "core_at_30fps" is the share of one core that 30
// frames a second take (the goal is below 0.25 for each road).

#include <benchmark/benchmark.h>

#include <vector>

#include "mediakit/video/TestPattern.h"
#include "mediakit/video/VideoCodec.h"
#include "mediakit/video/VideoPayload.h"

namespace mediakit {
namespace {

constexpr int kWidth = 352;
constexpr int kHeight = 288;
constexpr int kFrames = 60;  // a moving loop, coded once and replayed

VideoCodecType codecAt(int64_t i) { return videoCodecs()[static_cast<std::size_t>(i)].type; }

void reportLoad(benchmark::State& state) {
  state.counters["core_at_30fps"] =
      benchmark::Counter(static_cast<double>(state.iterations()) / 30.0,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_VideoEncode(benchmark::State& state) {
  const VideoCodecType type = codecAt(state.range(0));
  state.SetLabel(findVideoCodec(type)->name);
  auto encoder = VideoEncoder::create(type, {kWidth, kHeight, 30, 500});
  TestPattern pattern(kWidth, kHeight);
  std::vector<VideoFrame> frames;
  for (int i = 0; i < kFrames; ++i) frames.push_back(pattern.next());
  std::vector<uint8_t> unit;
  bool key = false;
  std::size_t n = 0;
  for (auto _ : state) {
    encoder->encode(frames[n++ % frames.size()], false, unit, key);
    auto payloads = packetizeVideo(type, unit.data(), unit.size(), 1200);
    benchmark::DoNotOptimize(payloads);
  }
  reportLoad(state);
}

void BM_VideoDecode(benchmark::State& state) {
  const VideoCodecType type = codecAt(state.range(0));
  state.SetLabel(findVideoCodec(type)->name);
  auto encoder = VideoEncoder::create(type, {kWidth, kHeight, 30, 500});
  TestPattern pattern(kWidth, kHeight);
  // One key frame then P frames: replaying the loop from its start stays decodable.
  std::vector<std::vector<std::vector<uint8_t>>> packets;
  for (int i = 0; i < kFrames; ++i) {
    std::vector<uint8_t> unit;
    bool key = false;
    encoder->encode(pattern.next(), i == 0, unit, key);
    packets.push_back(packetizeVideo(type, unit.data(), unit.size(), 1200));
  }
  auto decoder = VideoDecoder::create(type);
  VideoFrame out;
  std::vector<uint8_t> joined;
  std::size_t n = 0;
  for (auto _ : state) {
    const auto& frame = packets[n++ % packets.size()];
    std::vector<PayloadView> views;
    for (const auto& p : frame) views.push_back({p.data(), p.size()});
    depacketizeVideo(type, views, joined);
    benchmark::DoNotOptimize(decoder->decode(joined.data(), joined.size(), out));
  }
  reportLoad(state);
}

// The RTP payload format alone, both ways, per frame of the coded loop.
void BM_VideoPayload(benchmark::State& state) {
  const VideoCodecType type = codecAt(state.range(0));
  state.SetLabel(findVideoCodec(type)->name);
  auto encoder = VideoEncoder::create(type, {kWidth, kHeight, 30, 500});
  TestPattern pattern(kWidth, kHeight);
  std::vector<std::vector<uint8_t>> units;
  for (int i = 0; i < kFrames; ++i) {
    std::vector<uint8_t> unit;
    bool key = false;
    encoder->encode(pattern.next(), i == 0, unit, key);
    units.push_back(std::move(unit));
  }
  std::vector<uint8_t> joined;
  std::vector<PayloadView> views;
  std::size_t n = 0;
  for (auto _ : state) {
    const auto& unit = units[n++ % units.size()];
    const auto payloads = packetizeVideo(type, unit.data(), unit.size(), 1200);
    views.clear();
    for (const auto& p : payloads) views.push_back({p.data(), p.size()});
    benchmark::DoNotOptimize(depacketizeVideo(type, views, joined));
  }
}

BENCHMARK(BM_VideoEncode)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VideoPayload)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VideoDecode)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace mediakit
