// The jitter buffer over simulated calls (tests/mediakit/JitterCalls.h: no
// jitter, typical, heavy, hold-ups, jittery start), per call averaged over the calls:
//   first_audio_ms  the sender's first captured sample to its playout
//   underrun_ms     playout made up while the stream was playing
//   underruns       how often that began
//   underrun_after_1s_ms  10 ms requests with made-up playout after the first
//                   second (how the delay settled, apart from the start)
//   delay_ms        mean capture-to-playout time of the packets
//   late            packets that came after their turn (never played)
// Each run draws new calls, so runs differ a little.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>

#include "tests/mediakit/JitterCalls.h"

namespace mediakit {
namespace {

using namespace jittercalls;

constexpr int kCalls = 40;

void BM_JitterBufferCalls(benchmark::State& state) {
  const auto network = static_cast<Network>(state.range(0));
  std::mt19937 random(std::random_device{}());
  CallFigures sum;
  double worstFirst = 0;
  int calls = 0;
  for (auto _ : state) {
    for (int c = 0; c < kCalls; ++c) {
      const auto f = runCall(network, random);
      sum.firstAudioMs += f.firstAudioMs;
      sum.underrunMs += f.underrunMs;
      sum.underruns += f.underruns;
      sum.delayMs += f.delayMs;
      sum.laterUnderrunMs += f.laterUnderrunMs;
      sum.late += f.late;
      worstFirst = std::max(worstFirst, f.firstAudioMs);
      ++calls;
    }
  }
  state.counters["first_audio_ms"] = sum.firstAudioMs / calls;
  state.counters["first_audio_worst_ms"] = worstFirst;
  state.counters["underrun_ms"] = sum.underrunMs / calls;
  state.counters["underruns"] = sum.underruns / calls;
  state.counters["delay_ms"] = sum.delayMs / calls;
  state.counters["underrun_after_1s_ms"] = sum.laterUnderrunMs / calls;
  state.counters["late"] = sum.late / calls;
}

BENCHMARK(BM_JitterBufferCalls)
    ->ArgName("network")  // 0 none, 1 typical, 2 heavy, 3 hold-ups, 4 jittery start
    ->DenseRange(0, 4)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
}  // namespace mediakit
