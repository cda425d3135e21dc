// Checks that a benchmark reporting an error fails the program (and so its
// smoke run in ctest), and that one without does not.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "bench/support/BenchRun.h"

namespace {

void BM_ReportsAnError(benchmark::State& state) {
  for (auto _ : state) state.SkipWithError("this benchmark always fails");
}
BENCHMARK(BM_ReportsAnError)->Iterations(1);

void BM_RunsCleanly(benchmark::State& state) {
  int n = 0;
  for (auto _ : state) benchmark::DoNotOptimize(++n);
}
BENCHMARK(BM_RunsCleanly)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  velto::bench::initialize(&argc, argv);
  const int clean = velto::bench::runBenchmarks("BM_RunsCleanly");
  const int failing = velto::bench::runBenchmarks("BM_ReportsAnError|BM_RunsCleanly");
  benchmark::Shutdown();
  if (clean != 0 || failing == 0) {
    std::fprintf(stderr, "exit status %d for clean runs (want 0), %d with an error (want non-zero)\n", clean, failing);
    return 1;
  }
  return 0;
}
