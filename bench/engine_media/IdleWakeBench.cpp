#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "engine/core/EventListeners.h"
#include "engine/media/CallStatsMgr.h"
#include "engine/xmpp/FileTransferManager.h"
#include "mediakit/voice/VoiceEngine.h"

// The engine's threads that run while nobody calls or sends a file: the
// call-statistics monitor, the voice kit's send and RTCP threads (with the
// media engine's ten channels, none with a transport) and the file-transfer
// server. Counts the voluntary context switches of every thread of this
// process over a window (VELTO_BENCH_IDLE_MS, default 500) and reports them as
// wake-ups a second.

namespace {

long long voluntarySwitches() {
  long long total = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::atoll(line.c_str() + 24);
    }
  }
  return total;
}

void BM_IdleEngineWakeUps(benchmark::State& state) {
  const char* env = std::getenv("VELTO_BENCH_IDLE_MS");
  const int windowMs = env && std::atoi(env) > 0 ? std::atoi(env) : 500;
  korvane::EventListeners listeners{nullptr};
  korvane::CKVCallStatsMgr stats(&listeners);
  mediakit::VoiceEngine voice;
  if (voice.init(nullptr)) {
    state.SkipWithError("voice engine did not start");
    return;
  }
  for (int i = 0; i < 10; ++i) {
    int channel = -1;
    if (voice.createChannel(channel)) {
      state.SkipWithError("no channel");
      return;
    }
    voice.setRtcp(channel, true);
  }
  korvane::FileTransferManager files([](korvane::KORV_FILETRANSFER_STATUS, const std::string&, const std::string&,
                                        const std::string&, const std::string&, bool, int64_t) {});
  files.setHostPort("0");
  if (!files.startService("127.0.0.1")) {
    state.SkipWithError("file-transfer server did not listen");
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the threads settle
  double perSecond = 0;
  for (auto _ : state) {
    const long long before = voluntarySwitches();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(windowMs));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The sleeping bench thread itself wakes once.
    perSecond = static_cast<double>(voluntarySwitches() - before - 1) / seconds;
  }
  state.counters["wakeups_per_s"] = perSecond;
  files.stopService();
}

}  // namespace

BENCHMARK(BM_IdleEngineWakeUps)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
