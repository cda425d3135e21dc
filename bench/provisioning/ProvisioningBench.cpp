// The reply parser and the value escaping, on replies of the login's size and larger.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/service/ReplyFormat.h"

namespace {

std::string makeReply(int pairs, size_t valueBytes) {
  std::string text = "[General]\r\nSuccess=1\r\n";
  for (int i = 0; i < pairs; ++i) {
    text += "memory:string:Key" + std::to_string(i) + "=\"" + std::string(valueBytes, 'v') + "\"\r\n";
  }
  return text + "memory:password:Password=p%40ss%20word\r\n";
}

void BM_ParseLoginSizedReply(benchmark::State& state) {
  const std::string text = makeReply(40, 48);  // about what a login reply holds
  for (auto _ : state) benchmark::DoNotOptimize(korvane::parseReplyText(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseLoginSizedReply);

void BM_ParseLongValues(benchmark::State& state) {
  const std::string text = makeReply(8, 128 * 1024);  // values far past the 4096-byte steps
  for (auto _ : state) benchmark::DoNotOptimize(korvane::parseReplyText(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseLongValues);

void BM_EscapeValue(benchmark::State& state) {
  std::string value;
  for (int i = 0; i < 64; ++i) value += "name with spaces;=&%/";
  for (auto _ : state) benchmark::DoNotOptimize(korvane::escapeReplyValue(value));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * value.size()));
}
BENCHMARK(BM_EscapeValue);

}  // namespace
