// GSM full-rate decoding per 20 ms frame: the voice engine's decoder (libgsm)
// beside libavcodec's own GSM decoder, on the same frames in one run. The
// frames are ten seconds of a speech-like signal through our encoder. Before
// timing, both decoders' output of every frame is compared: "differing" counts
// the samples where they disagree. "x_realtime" is seconds of audio decoded
// per second of CPU.

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "mediakit/voice/AudioCodec.h"

namespace mediakit {
namespace {

constexpr std::size_t kFrameSamples = 160;
constexpr std::size_t kFrameBytes = 33;
constexpr std::size_t kFrames = 500;  // ten seconds

const CodecInst& gsmCodec() {
  static const CodecInst* codec = findCodec("GSM", 8000);
  return *codec;
}

// Voiced stretches (a pitch with harmonics under a slow envelope) between
// quieter noise, so that the decoder meets both kinds of frame.
std::vector<int16_t> speechLike() {
  std::vector<int16_t> out(kFrames * kFrameSamples);
  uint32_t seed = 12345;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double t = static_cast<double>(i) / 8000.0;
    const double pitch = 120.0 + 30.0 * std::sin(2 * M_PI * 0.7 * t);
    const double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 2.3 * t);
    double voiced = 0;
    for (int h = 1; h <= 8; ++h) voiced += std::sin(2 * M_PI * pitch * h * t) / h;
    seed = seed * 1664525u + 1013904223u;
    const double noise = (static_cast<double>(seed >> 16) / 32768.0 - 1.0) * 1500.0;
    out[i] = static_cast<int16_t>(std::lround(envelope * 7000.0 * voiced + noise));
  }
  return out;
}

// kFrames GSM frames back to back.
const std::vector<uint8_t>& frames() {
  static const std::vector<uint8_t> coded = [] {
    const std::vector<int16_t> pcm = speechLike();
    auto encoder = createEncoder(gsmCodec());
    std::vector<uint8_t> out(kFrames * kFrameBytes);
    for (std::size_t f = 0; f < kFrames; ++f) {
      encoder->encode(pcm.data() + f * kFrameSamples, kFrameSamples, out.data() + f * kFrameBytes, kFrameBytes);
    }
    return out;
  }();
  return coded;
}

struct ContextDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};

// libavcodec's native GSM decoder, fed one frame a packet as RTP brings them.
class AvGsmDecoder {
 public:
  AvGsmDecoder() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_GSM);
    if (!codec) return;
    mContext.reset(avcodec_alloc_context3(codec));
    mContext->sample_rate = 8000;
    av_channel_layout_default(&mContext->ch_layout, 1);
    mContext->block_align = static_cast<int>(kFrameBytes);
    if (avcodec_open2(mContext.get(), codec, nullptr) != 0) mContext.reset();
    mPacket.reset(av_packet_alloc());
    mFrame.reset(av_frame_alloc());
    // The packet's bytes need libavcodec's padding after them.
    mPayload.assign(kFrameBytes + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  }
  bool ok() const { return mContext && mPacket && mFrame; }
  // Samples written to out, or -1.
  int decode(const uint8_t* payload, int16_t* out) {
    std::memcpy(mPayload.data(), payload, kFrameBytes);
    mPacket->data = mPayload.data();
    mPacket->size = static_cast<int>(kFrameBytes);
    if (avcodec_send_packet(mContext.get(), mPacket.get()) != 0) return -1;
    if (avcodec_receive_frame(mContext.get(), mFrame.get()) != 0) return -1;
    const int samples = mFrame->nb_samples;
    if (mFrame->format != AV_SAMPLE_FMT_S16 || samples != static_cast<int>(kFrameSamples)) return -1;
    std::memcpy(out, mFrame->data[0], kFrameSamples * sizeof(int16_t));
    av_frame_unref(mFrame.get());
    return samples;
  }

 private:
  std::unique_ptr<AVCodecContext, ContextDeleter> mContext;
  std::unique_ptr<AVPacket, PacketDeleter> mPacket;
  std::unique_ptr<AVFrame, FrameDeleter> mFrame;
  std::vector<uint8_t> mPayload;
};

// Samples where the two decoders disagree over all frames, or -1 when one failed.
int64_t differingSamples() {
  static const int64_t differing = [] {
    auto ours = createDecoder(gsmCodec());
    AvGsmDecoder theirs;
    if (!ours || !theirs.ok()) return int64_t{-1};
    int16_t a[kFrameSamples], b[kFrameSamples];
    int64_t count = 0;
    for (std::size_t f = 0; f < kFrames; ++f) {
      const uint8_t* frame = frames().data() + f * kFrameBytes;
      if (ours->decode(frame, kFrameBytes, a, kFrameSamples) != static_cast<int>(kFrameSamples) ||
          theirs.decode(frame, b) != static_cast<int>(kFrameSamples)) {
        return int64_t{-1};
      }
      for (std::size_t i = 0; i < kFrameSamples; ++i) count += a[i] != b[i];
    }
    return count;
  }();
  return differing;
}

void report(benchmark::State& state) {
  const double frames = static_cast<double>(state.iterations());
  state.counters["frames_per_s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
  state.counters["x_realtime"] = benchmark::Counter(frames * 0.020, benchmark::Counter::kIsRate);
  state.counters["differing"] = static_cast<double>(differingSamples());
}

void BM_GsmDecode_Ours(benchmark::State& state) {
  auto decoder = createDecoder(gsmCodec());
  if (!decoder || differingSamples() < 0) {
    state.SkipWithError("a decoder failed");
    return;
  }
  int16_t out[kFrameSamples];
  std::size_t f = 0;
  for (auto _ : state) {
    const int n = decoder->decode(frames().data() + f * kFrameBytes, kFrameBytes, out, kFrameSamples);
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(out);
    f = f + 1 == kFrames ? 0 : f + 1;
  }
  report(state);
}
BENCHMARK(BM_GsmDecode_Ours);

void BM_GsmDecode_Libavcodec(benchmark::State& state) {
  AvGsmDecoder decoder;
  if (!decoder.ok() || differingSamples() < 0) {
    state.SkipWithError("a decoder failed");
    return;
  }
  int16_t out[kFrameSamples];
  std::size_t f = 0;
  for (auto _ : state) {
    const int n = decoder.decode(frames().data() + f * kFrameBytes, out);
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(out);
    f = f + 1 == kFrames ? 0 : f + 1;
  }
  report(state);
}
BENCHMARK(BM_GsmDecode_Libavcodec);

}  // namespace
}  // namespace mediakit
