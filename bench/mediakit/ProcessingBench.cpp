// Per 10 ms microphone frame on one core: the echo canceller with the
// preprocessor (residual echo, noise suppression, gain control), and DTMF
// generation: the dual tone alone, and a sending channel with digits queued in
// band and as RFC 4733 events. "x_realtime" is seconds of audio handled per
// second of CPU.

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "mediakit/voice/AudioCodec.h"
#include "mediakit/voice/AudioProcessing.h"
#include "mediakit/voice/DtmfTone.h"
#include "mediakit/voice/VoiceEngine.h"

namespace mediakit {
namespace {

constexpr std::size_t kFrame = kDeviceFrameSamples;
constexpr double kFrameSeconds = 0.01;

// Ten seconds of coloured noise in syllable-long bursts.
std::vector<int16_t> talk(uint32_t seed, double level) {
  std::mt19937 random(seed);
  std::normal_distribution<double> noise(0, 1);
  std::vector<int16_t> out(static_cast<std::size_t>(kDeviceSampleRate) * 10);
  double low = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    low = 0.9 * low + noise(random);
    const double syllable = std::sin(M_PI * static_cast<double>(i % 4000) / 4000.0);
    out[i] = static_cast<int16_t>(std::clamp(level * 8000 * low * syllable, -32768.0, 32767.0));
  }
  return out;
}

void realtime(benchmark::State& state) {
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kFrameSeconds, benchmark::Counter::kIsRate);
}

// range(0): echo mode 0-2; range(1): 1 with noise suppression (level 2) and gain control.
void BM_EchoCancellerPreprocessor(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  const bool preprocess = state.range(1) != 0;
  state.SetLabel("echo mode " + std::to_string(mode) + (preprocess ? " + NS + AGC" : ""));
  AudioProcessing processing;
  processing.setEchoMode(mode);
  processing.setNoiseSuppression(preprocess);
  processing.setNoiseLevel(2);
  processing.setGainControl(preprocess);
  const auto far = talk(1, 0.5);
  const auto near = talk(2, 0.1);
  std::size_t at = 0;
  int16_t mic[kFrame];
  for (auto _ : state) {
    processing.farEnd(far.data() + at, kFrame);
    // The microphone hears the far end 40 ms late at half its level, and the near talker.
    const std::size_t echoAt = (at + far.size() - 640) % far.size();
    for (std::size_t i = 0; i < kFrame; ++i) mic[i] = static_cast<int16_t>(near[at + i] + far[echoAt + i] / 2);
    processing.nearEnd(mic, kFrame);
    benchmark::DoNotOptimize(mic[0]);
    at = (at + kFrame) % far.size();
  }
  realtime(state);
}
BENCHMARK(BM_EchoCancellerPreprocessor)->Args({1, 0})->Args({1, 1})->Args({2, 1})->Args({0, 1});

void BM_DtmfTone(benchmark::State& state) {
  DtmfToneGenerator tone(kDeviceSampleRate);
  int16_t frame[kFrame];
  int event = 0;
  for (auto _ : state) {
    if (!tone.active()) tone.start(event++ % 16, 10, static_cast<std::size_t>(kDeviceSampleRate) * 160 / 1000);
    tone.render(frame, kFrame);
    benchmark::DoNotOptimize(frame[0]);
  }
  realtime(state);
}
BENCHMARK(BM_DtmfTone);

class DiscardTransport : public Transport {
 public:
  int sendRtp(int, const uint8_t*, std::size_t length) override { return static_cast<int>(length); }
  int sendRtcp(int, const uint8_t*, std::size_t length) override { return static_cast<int>(length); }
};

// A PCMU channel's microphone road, its packets handed out, with a digit
// always queued: range(0) 1 in band, 0 as RFC 4733 events; -1 none (the baseline).
void BM_ChannelSendingDtmf(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  state.SetLabel(mode < 0 ? "no digits" : mode ? "in band" : "RFC 4733 events");
  DiscardTransport transport;
  VoiceEngine engine({nullptr, false, 5000});
  engine.init(nullptr);
  int ch = -1;
  engine.createChannel(ch);
  engine.setTransport(ch, &transport);
  engine.setSendCodec(ch, *findCodec("PCMU", 8000));
  engine.startSend(ch);
  const auto mic = talk(3, 0.2);
  std::size_t at = 0;
  int frames = 0;
  for (auto _ : state) {
    // A 160 ms digit (and its pause) every 25 frames keeps the queue from emptying or filling.
    if (mode >= 0 && frames++ % 25 == 0) engine.sendDtmf(ch, frames % 16, mode == 1);
    engine.recordedData(mic.data() + at, kFrame);
    at = (at + kFrame) % mic.size();
  }
  realtime(state);
  engine.terminate();
}
BENCHMARK(BM_ChannelSendingDtmf)->Arg(-1)->Arg(0)->Arg(1);

}  // namespace
}  // namespace mediakit
