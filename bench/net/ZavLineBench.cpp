/*
 * Times the text and cipher work on relay control lines in both directions, without a socket: a
 * reply is enciphered, deciphered and parsed, and a request is built and enciphered.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "engine/net/CBlowFish.h"
#include "engine/net/ZavCmdObject.h"
#include "engine/net/ZavLine.h"

namespace {

// One relay control reply as the client handles it: the server's encipher, the
// client's decipher and parse.
void BM_ZavControlLine(benchmark::State& state) {
  // One cipher object for each end; both need the same key, or decode could not recover the reply.
  auto server = korvane::CBlowFish::create("Kq7-relay-link-key-9");
  auto client = korvane::CBlowFish::create("Kq7-relay-link-key-9");
  const std::string reply =
      "<command>ALR2</command><userpass>alice:secret:velto.com</userpass><status_code>200</status_code>"
      "<status_message>OK</status_message><relay_id>zr17</relay_id><protocol>UDP</protocol>"
      "<relay_type>RTP</relay_type><rtp>40000</rtp><rtcp>40001</rtcp>";
  std::string line, text;
  char err[256];
  for (auto _ : state) {
    // Both calls return true on failure, so decode runs only on a line that encode finished.
    if (korvane::zavline::encode(*server, reply, line, err) || korvane::zavline::decode(*client, line, text, err))
      state.SkipWithError(err);
    korvane::ZavCmdAllocResponse parsed;
    if (parsed.parseBuffer(text, err)) state.SkipWithError(err);
    benchmark::DoNotOptimize(parsed.rtpPort());
  }
  // Counts the clear reply once per round, although it passes through the cipher twice.
  state.SetBytesProcessed(state.iterations() * static_cast<long>(reply.size()));
}
BENCHMARK(BM_ZavControlLine);

// Building one request (allocation) and enciphering it.
void BM_ZavRequestLine(benchmark::State& state) {
  auto cipher = korvane::CBlowFish::create("Kq7-relay-link-key-9");
  std::string line;
  char err[256];
  for (auto _ : state) {
    auto request = korvane::ZavCmdAlloc::constructRequest("alice:secret:velto.com", "UDP", "RTP", err);
    // The null test comes first, so buffer() is not reached without a request.
    if (!request || korvane::zavline::encode(*cipher, request->buffer(), line, err)) state.SkipWithError(err);
    benchmark::DoNotOptimize(line.data());
  }
}
BENCHMARK(BM_ZavRequestLine);

}  // namespace
