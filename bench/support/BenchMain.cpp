// The main of the benchmark programs: as Google Benchmark's own, but the
// program fails when a benchmark reported an error.
#include <benchmark/benchmark.h>

#include "bench/support/BenchRun.h"

int main(int argc, char** argv) {
  velto::bench::initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const int status = velto::bench::runBenchmarks();
  benchmark::Shutdown();
  return status;
}
