// How fast two engines set calls up on loopback: engine A in this process,
// engine B in velto-engine-peer (answering at once), both registered with
// kamailio (the record-routing proxy) after logging in to the service
// simulator, as in the engine call tests.
//
//   BM_CallSetup        per call: makeCallEx to A's connected event (the
//                       benchmark's time), B's answerCall to A's connected
//                       event, and A's connected event to the first frame of
//                       B's tone A plays; medians and worst over the calls
//   BM_CallsBackToBack  calls placed, connected and ended one after the other
//                       (calls_per_second)
//
// VELTO_BENCH_CALLS sets the calls per benchmark (20 by default).
#include <benchmark/benchmark.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/engineua/CallBed.h"
#include "bench/support/BenchRun.h"

namespace {

using namespace callbench;

std::unique_ptr<Bed> gBed;

struct Figure {
  std::vector<double> ms;
  void add(long long fromUs, long long toUs) { ms.push_back(static_cast<double>(toUs - fromUs) / 1000.0); }
  double median() {
    std::sort(ms.begin(), ms.end());
    return ms.empty() ? 0 : ms.size() % 2 ? ms[ms.size() / 2] : (ms[ms.size() / 2 - 1] + ms[ms.size() / 2]) / 2;
  }
  double worst() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
};

void BM_CallSetup(benchmark::State& state) {
  Figure placedToConnected, answeredToConnected, connectedToTone;
  for (auto _ : state) {
    std::string why;
    const auto c = gBed->call(true, why);
    if (!c) {
      state.SkipWithError(why.c_str());
      break;
    }
    state.SetIterationTime(static_cast<double>(c->connectedUs - c->placedUs) / 1e6);
    if (std::getenv("VELTO_BENCH_EACH")) {
      std::fprintf(stderr, "call: placed->connected %.1f ms, answered->connected %.1f ms, connected->tone %.1f ms\n",
                   (c->connectedUs - c->placedUs) / 1e3, c->answeredUs ? (c->connectedUs - c->answeredUs) / 1e3 : -1.0,
                   (c->firstToneUs - c->connectedUs) / 1e3);
    }
    placedToConnected.add(c->placedUs, c->connectedUs);
    if (c->answeredUs) answeredToConnected.add(c->answeredUs, c->connectedUs);
    connectedToTone.add(c->connectedUs, c->firstToneUs);
  }
  state.counters["make_to_connected_ms"] = placedToConnected.median();
  state.counters["answer_to_connected_ms"] = answeredToConnected.median();
  state.counters["answer_to_connected_worst_ms"] = answeredToConnected.worst();
  state.counters["connected_to_audio_ms"] = connectedToTone.median();
  state.counters["connected_to_audio_worst_ms"] = connectedToTone.worst();
}

void BM_CallsBackToBack(benchmark::State& state) {
  const auto started = Clock::now();
  long calls = 0;
  for (auto _ : state) {
    std::string why;
    if (!gBed->call(false, why)) {
      state.SkipWithError(why.c_str());
      break;
    }
    ++calls;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  state.counters["calls_per_second"] = seconds > 0 ? static_cast<double>(calls) / seconds : 0;
}

}  // namespace

int main(int argc, char** argv) {
  velto::bench::initialize(&argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  const char* env = std::getenv("VELTO_BENCH_CALLS");
  const int calls = std::max(1, env ? std::atoi(env) : 20);
  gBed = std::make_unique<Bed>();
  if (!gBed->start()) {
    gBed->stop();
    return 1;
  }
  benchmark::RegisterBenchmark("BM_CallSetup", BM_CallSetup)
      ->Iterations(calls)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_CallsBackToBack", BM_CallsBackToBack)
      ->Iterations(calls)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  const int status = velto::bench::runBenchmarks();
  gBed->stop();
  gBed.reset();
  benchmark::Shutdown();
  return status;
}
