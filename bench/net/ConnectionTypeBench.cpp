// CPU of one connection-type test on unshaped loopback, through two relays of
// the testbed's relay server in this process: the tester thread's CPU seconds
// against the test's wall time, the process's (relay included) beside it, and
// the rate it measured. One test per run; compare over several runs.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "engine/api/KorvaneAPI.h"
#include "engine/net/InetConnectionType.h"
#include "engine/net/ZavTransport.h"
#include "testbed/zavrelay/ZavRelay.h"

namespace {

constexpr char kKey[] = "bench-conntype-key-01";

// CPU seconds of each thread of this process, by thread id.
std::map<int, double> threadCpu() {
  std::map<int, double> out;
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream in(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    // After the name: state, then fields 4..; utime and stime are fields 14 and 15.
    unsigned long utime = 0, stime = 0;
    if (std::sscanf(text.c_str() + close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime,
                    &stime) == 2) {
      out[std::stoi(entry.path().filename().string())] = static_cast<double>(utime + stime) / tick;
    }
  }
  return out;
}

double processCpu() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void BM_ConnectionTypeTestCpu(benchmark::State& state) {
  char err[256];
  korvane::CKorvaneAPI::setPropertyValue(korvane::ZavTransport::kLinkKeyProperty, kKey, err);
  testbed::ZavRelay relay{kKey};
  std::string why;
  if (!relay.start(why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  double testerCpu = 0, processSeconds = 0, wallSeconds = 0;
  long bits = 0;
  for (auto _ : state) {
    std::set<int> before;
    for (const auto& [tid, cpu] : threadCpu()) before.insert(tid);
    const double cpu0 = processCpu();
    const auto start = std::chrono::steady_clock::now();
    korvane::InetConnectionType t(nullptr, "bench", "velto.com", "pw", relay.serverList(), {});
    t.run();
    // The tester is the one thread made since; its last sample before the
    // result is what it used (the teardown after it costs little).
    double last = 0;
    const auto deadline = start + std::chrono::seconds(60);
    while (t.getBitsPerSecond() == 0 && std::chrono::steady_clock::now() < deadline) {
      for (const auto& [tid, cpu] : threadCpu())
        if (!before.count(tid) && cpu > last) last = cpu;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (const auto& [tid, cpu] : threadCpu())
      if (!before.count(tid) && cpu > last) last = cpu;
    bits = t.getBitsPerSecond();
    t.shutdown();
    t.join();
    processSeconds = processCpu() - cpu0;
    testerCpu = last;
  }
  relay.stop();
  if (bits <= 0) state.SkipWithError("the test measured nothing");
  state.counters["tester_cpu_s"] = testerCpu;
  state.counters["process_cpu_s"] = processSeconds;
  state.counters["wall_s"] = wallSeconds;
  state.counters["Mbit_per_s"] = static_cast<double>(bits) / 1e6;
}
BENCHMARK(BM_ConnectionTypeTestCpu)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
