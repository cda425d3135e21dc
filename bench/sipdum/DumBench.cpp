// Calls per second: complete calls (INVITE, 200, ACK, BYE, 200) between two
// dialog layers over loopback UDP, driven from one thread; and SIPp's
// built-in caller against our answering side (bounded, loopback only).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>

#include "bench/sipdum/CallAnswerer.h"
#include "sip/dum/DialogUsageManager.h"
#include "sip/dum/InviteSession.h"
#include "sip/stack/StackThread.h"
#include "tests/integration/sip/PeerProcess.h"

namespace {

using namespace sip;
using SteadyClock = std::chrono::steady_clock;

using dumbench::Answerer;
using dumbench::sdp;

struct Ua {
  Ua() {
    port = dum.addTransport(TransportType::UDP, 0, IpVersion::V4, "127.0.0.1")->port();
    dum.getMasterProfile()->setDefaultFrom(NameAddr("<sip:bench@127.0.0.1>"));
    dum.setInviteSessionHandler(&handler);
    thread.run();
  }
  SipStack stack;
  DialogUsageManager dum{stack};
  StackThread thread{stack};
  Answerer handler;
  int port = 0;
};

void BM_DumCompleteCalls(benchmark::State& state) {
  Ua caller;
  Ua callee;
  const NameAddr target("<sip:callee@127.0.0.1:" + std::to_string(callee.port) + ">");
  auto offer = sdp();
  const int inFlight = static_cast<int>(state.range(0));
  long calls = 0;
  for (auto _ : state) {
    const long want = callee.handler.ended + inFlight;
    for (int i = 0; i < inFlight; ++i) caller.dum.send(caller.dum.makeInviteSession(target, &offer));
    auto deadline = SteadyClock::now() + std::chrono::seconds(10);
    while (callee.handler.ended < want && SteadyClock::now() < deadline) {
      bool busy = caller.dum.process(0);
      busy |= callee.dum.process(0);
      if (!busy) {
        caller.dum.process(1);
      }
    }
    if (callee.handler.ended < want) {
      state.SkipWithError("calls did not complete within 10 s");
      break;
    }
    calls += inFlight;
  }
  state.counters["calls_per_s"] = benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DumCompleteCalls)->Arg(1)->Arg(20)->UseRealTime()->Unit(benchmark::kMillisecond);

// Calls kept coming, 20 in flight, for longer than the 32 s that each leaves
// two server transactions behind (timer L for the INVITE, J for the BYE), so
// that the transaction tables reach their steady size: the rate measured
// after the first 32 s is what can be sustained, the first seconds are a
// burst. VELTO_SUSTAIN_SECONDS sets the length (default 45). Any call refused
// (a 503 when the transaction limit is reached) or timed out fails the run.
void BM_DumSustainedCalls(benchmark::State& state) {
  const char* env = std::getenv("VELTO_SUSTAIN_SECONDS");
  const int seconds = env ? std::max(1, std::atoi(env)) : 45;
  const auto steadyAfter = std::chrono::seconds(std::min(seconds - 1, 32));
  constexpr long kInFlight = 20;
  Ua caller;
  Ua callee;
  const NameAddr target("<sip:callee@127.0.0.1:" + std::to_string(callee.port) + ">");
  auto offer = sdp();
  double burstRate = 0;
  double steadyRate = 0;
  long total = 0;
  for (auto _ : state) {
    const auto start = SteadyClock::now();
    const auto end = start + std::chrono::seconds(seconds);
    long started = 0;
    long atSteady = -1;
    auto steadyStart = start;
    auto done = [&] { return caller.handler.ended; };
    while (SteadyClock::now() < end) {
      while (started - done() < kInFlight) {
        caller.dum.send(caller.dum.makeInviteSession(target, &offer));
        ++started;
      }
      bool busy = caller.dum.process(0);
      busy |= callee.dum.process(0);
      if (!busy) caller.dum.process(1);
      if (atSteady < 0 && SteadyClock::now() - start >= steadyAfter) {
        atSteady = done();
        steadyStart = SteadyClock::now();
        burstRate = static_cast<double>(atSteady) / std::chrono::duration<double>(steadyStart - start).count();
      }
    }
    const auto stop = SteadyClock::now();
    steadyRate = static_cast<double>(done() - atSteady) / std::chrono::duration<double>(stop - steadyStart).count();
    total = done();
    // Let the calls in flight finish so the counts are final.
    const auto drain = SteadyClock::now() + std::chrono::seconds(10);
    while (done() < started && SteadyClock::now() < drain) {
      caller.dum.process(1);
      callee.dum.process(0);
    }
    if (done() < started) state.SkipWithError("calls did not complete");
    if (caller.handler.failed != 0) state.SkipWithError("calls were refused or timed out");
  }
  state.counters["first_32s_calls_per_s"] = burstRate;
  state.counters["sustained_calls_per_s"] = steadyRate;
  state.counters["calls"] = static_cast<double>(total);
  state.counters["failed"] = static_cast<double>(caller.handler.failed);
}
BENCHMARK(BM_DumSustainedCalls)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// SIPp's built-in caller at a high rate against our answering side for a few
// seconds; reports the calls per second that completed.
void BM_SippLoadAgainstOurUas(benchmark::State& state) {
  if (testpeer::findProgram("sipp").empty()) {
    state.SkipWithError("sipp is not installed");
    return;
  }
  Ua uas;
  std::atomic<bool> stop{false};
  std::thread dialog([&] {
    while (!stop) uas.dum.process(5);
  });
  const std::string dir = std::filesystem::temp_directory_path() / ("velto-dumbench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const int calls = static_cast<int>(state.range(0));
  double rate = 0;
  for (auto _ : state) {
    testpeer::PeerProcess sipp;
    const int sippPort = testpeer::freePort();
    auto start = SteadyClock::now();
    sipp.start({"sipp", "127.0.0.1:" + std::to_string(uas.port), "-sn", "uac", "-i", "127.0.0.1", "-p",
                std::to_string(sippPort), "-r", "5000", "-l", "1000", "-m", std::to_string(calls), "-d", "0",
                "-nostdin", "-timeout", "20", "-timeout_error", "-s", "bench", "-trace_stat", "-stf",
                dir + "/stat.csv"},
               dir + "/sipp.log");
    auto status = sipp.waitExit(25000);
    double secs = std::chrono::duration<double>(SteadyClock::now() - start).count();
    if (!status || *status != 0) {
      state.SkipWithError("sipp failed or timed out");
      break;
    }
    rate = calls / secs;
  }
  stop = true;
  dialog.join();
  std::filesystem::remove_all(dir);
  state.counters["calls_per_s"] = rate;
}
BENCHMARK(BM_SippLoadAgainstOurUas)->Arg(5000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
