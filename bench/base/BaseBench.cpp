/*
 * Times an MD5 digest and a Base64 encoding of one kilobyte, and a log statement while logging is
 * off.
 */
#include <benchmark/benchmark.h>

#define VELTO_SUBSYSTEM "GENERAL"

#include "base/Base64.h"
#include "base/Digest.h"
#include "base/Log.h"
#include "base/Random.h"

namespace {

void BM_Md5Of1k(benchmark::State& state) {
  // The random data is drawn once, outside the loop, so generating it is not timed.
  const std::string data = base::Random::getRandomBytes(1024);
  for (auto _ : state) benchmark::DoNotOptimize(base::md5Hex(data));
  state.SetBytesProcessed(state.iterations() * int64_t(data.size()));
}
BENCHMARK(BM_Md5Of1k);

void BM_Base64Of1k(benchmark::State& state) {
  const std::string data = base::Random::getRandomBytes(1024);
  for (auto _ : state) benchmark::DoNotOptimize(base::base64Encode(data));
  state.SetBytesProcessed(state.iterations() * int64_t(data.size()));
}
BENCHMARK(BM_Base64Of1k);

void BM_DisabledLogLine(benchmark::State& state) {
  // Type None has to be set first, since the loop measures a statement that writes nothing.
  base::Log::initialize(base::Log::Type::None, 3, "BENCH");
  for (auto _ : state) DebugLog(<< "value " << 42 << " text");
}
BENCHMARK(BM_DisabledLogLine);

}  // namespace
