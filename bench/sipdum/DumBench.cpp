// Calls per second: complete calls (INVITE, 200, ACK, BYE, 200) between two
// dialog layers over loopback UDP, driven from one thread; SIPp's built-in
// caller against our answering side (bounded, loopback only); and sustained
// load side by side with SIPp, our caller or answering side in the place of
// SIPp's, with the memory each holds.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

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

// Resident memory of a process (VmRSS) in bytes; pid 0 is this one. 0 when unreadable.
long residentBytes(pid_t pid) {
  std::ifstream in("/proc/" + (pid > 0 ? std::to_string(pid) : std::string("self")) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6) * 1024;
  }
  return 0;
}

// CPU time (user + system) a process has used, in seconds; pid 0 is this one.
// -1 when unreadable.
double cpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + (pid > 0 ? std::to_string(pid) : std::string("self")) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The fields after the command name (which may hold spaces) end at its ')'.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  long utime = -1;
  long stime = -1;
  // utime and stime are fields 14 and 15; the first after ')' is field 3.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::atol(field.c_str());
    if (i == 15) stime = std::atol(field.c_str());
  }
  if (utime < 0 || stime < 0) return -1;
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The highest of a few processes' resident memory, sampled every 100 ms.
struct PeakMemory {
  void sample(const std::vector<pid_t>& pids) {
    const auto now = SteadyClock::now();
    if (now < next) return;
    next = now + std::chrono::milliseconds(100);
    peaks.resize(pids.size(), 0);
    for (std::size_t i = 0; i < pids.size(); ++i) peaks[i] = std::max(peaks[i], residentBytes(pids[i]));
  }
  std::vector<long> peaks;
  SteadyClock::time_point next{};
};

// The side-by-side runs: VELTO_SUSTAIN_SECONDS long (default 60) at
// VELTO_SUSTAIN_RATE_PERCENT of their rate (default 100; the smoke run's are
// short and light).
int sustainSeconds() {
  const char* env = std::getenv("VELTO_SUSTAIN_SECONDS");
  return env ? std::max(1, std::atoi(env)) : 60;
}

long offeredRate(int64_t rate) {
  const char* env = std::getenv("VELTO_SUSTAIN_RATE_PERCENT");
  const long percent = env ? std::max(1, std::atoi(env)) : 100;
  return std::max<long>(1, static_cast<long>(rate) * percent / 100);
}

// A column of the last line of SIPp's statistics file (-trace_stat); -1 when absent.
long sippStat(const std::string& csvPath, const std::string& column) {
  std::ifstream in(csvPath);
  std::string header;
  std::string line;
  std::string last;
  if (!std::getline(in, header)) return -1;
  while (std::getline(in, line)) {
    if (!line.empty()) last = line;
  }
  auto split = [](const std::string& text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    std::string field;
    while (std::getline(ss, field, ';')) out.push_back(field);
    return out;
  };
  const auto names = split(header);
  const auto values = split(last);
  for (std::size_t i = 0; i < names.size() && i < values.size(); ++i) {
    if (names[i] == column) return std::atol(values[i].c_str());
  }
  return -1;
}

// The figures of a side-by-side run, as counters and (also when the run failed,
// whose counters are not shown then) as a line: "<side> <role>: ...".
void reportSideBySide(benchmark::State& state, bool ours, const char* role, const char* peakCounter, long rate,
                      long completed, double elapsed, long failed, double peakMiB) {
  state.counters["offered_calls_per_s"] = static_cast<double>(rate);
  state.counters["calls_per_s"] = elapsed > 0 ? static_cast<double>(completed) / elapsed : 0;
  state.counters["failed"] = static_cast<double>(failed);
  state.counters[peakCounter] = peakMiB;
  std::fprintf(stderr, "%s %s: %ld calls completed in %.1f s, %ld failed, peak %.1f MiB\n", ours ? "our" : "SIPp's",
               role, completed, elapsed, failed, peakMiB);
}

// A scratch folder of its own: pids repeat across namespaces, so two runs at
// once must not meet in a folder named after theirs.
struct BenchDir {
  BenchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velto-dumbench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no scratch folder: " + pattern);
    path = pattern;
  }
  ~BenchDir() { std::filesystem::remove_all(path); }
  BenchDir(const BenchDir&) = delete;
  BenchDir& operator=(const BenchDir&) = delete;
  std::string path;
};

constexpr double kMiB = 1024.0 * 1024.0;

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
// seconds; reports the calls per second that completed. The rate and the call
// count follow VELTO_SUSTAIN_RATE_PERCENT, so the smoke run stays light: a
// Debug build on a loaded machine cannot answer 5,000 calls a second, and
// SIPp fails the run when its retransmissions time out.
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
  const BenchDir scratch;
  const std::string& dir = scratch.path;
  const long calls = offeredRate(state.range(0));
  double rate = 0;
  for (auto _ : state) {
    testpeer::PeerProcess sipp;
    const int sippPort = testpeer::freePort();
    auto start = SteadyClock::now();
    sipp.start({"sipp", "127.0.0.1:" + std::to_string(uas.port), "-sn", "uac", "-i", "127.0.0.1", "-p",
                std::to_string(sippPort), "-r", std::to_string(calls), "-l", std::to_string(std::max(1L, calls / 5)),
                "-m", std::to_string(calls), "-d", "0",
                "-nostdin", "-timeout", "20", "-timeout_error", "-s", "bench", "-trace_stat", "-stf",
                dir + "/stat.csv"},
               dir + "/sipp.log");
    auto status = sipp.waitExit(25000);
    double secs = std::chrono::duration<double>(SteadyClock::now() - start).count();
    if (!status || *status != 0) {
      state.SkipWithError("sipp failed or timed out");
      break;
    }
    rate = static_cast<double>(calls) / secs;
  }
  stop = true;
  dialog.join();
  state.counters["calls_per_s"] = rate;
}
BENCHMARK(BM_SippLoadAgainstOurUas)->Arg(5000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// SIPp's built-in caller at a steady rate for VELTO_SUSTAIN_SECONDS (longer
// than the 32 s each call's two server transactions last) against our
// answering side (arg 1 = 0) or SIPp's own (1): the calls SIPp counted
// failed (our 503s when the transaction limit is reached among them) and
// the answering side's peak resident memory (ours: above what the process
// held before) and the CPU it used per completed call (ours: the whole
// process, whose only other work is this loop's waiting). Any failed call
// fails the run.
void BM_SustainedAnswering(benchmark::State& state) {
  if (testpeer::findProgram("sipp").empty()) {
    state.SkipWithError("sipp is not installed");
    return;
  }
  const bool ours = state.range(1) == 0;
  const long rate = offeredRate(state.range(0));
  const int seconds = sustainSeconds();
  BenchDir dir;
  long failed = 0;
  long succeeded = 0;
  std::string error;
  double peakMiB = 0;
  double elapsed = 0;
  double cpu = 0;
  for (auto _ : state) {
    std::unique_ptr<Ua> uas;
    testpeer::PeerProcess sippUas;
    std::atomic<bool> stop{false};
    std::thread dialog;
    int port = 0;
    long base = 0;
    if (ours) {
      uas = std::make_unique<Ua>();
      port = uas->port;
      dialog = std::thread([&] {
        while (!stop) uas->dum.process(5);
      });
      base = residentBytes(0);
    } else {
      port = testpeer::freePort();
      sippUas.start({"sipp", "-sn", "uas", "-i", "127.0.0.1", "-p", std::to_string(port), "-nostdin"},
                    dir.path + "/uas.log");
      if (!sippUas.waitForPort(port, false, 5000)) {
        state.SkipWithError("sipp uas did not start");
        break;
      }
    }
    testpeer::PeerProcess uac;
    const std::string csv = dir.path + "/uac.csv";
    const pid_t answering = ours ? 0 : sippUas.pid();
    const double cpuBefore = cpuSeconds(answering);
    const auto start = SteadyClock::now();
    uac.start({"sipp", "127.0.0.1:" + std::to_string(port), "-sn", "uac", "-i", "127.0.0.1", "-p",
               std::to_string(testpeer::freePort()), "-r", std::to_string(rate), "-m",
               std::to_string(rate * seconds), "-l", std::to_string(rate * 4), "-d", "0", "-nostdin", "-timeout",
               std::to_string(seconds + 40), "-timeout_error", "-trace_stat", "-stf", csv, "-fd", "1"},
              dir.path + "/uac.log");
    PeakMemory peak;
    std::optional<int> status;
    const auto deadline = start + std::chrono::seconds(seconds + 45);
    while (!(status = uac.waitExit(20)) && SteadyClock::now() < deadline) {
      peak.sample({ours ? 0 : sippUas.pid()});
    }
    elapsed = std::chrono::duration<double>(SteadyClock::now() - start).count();
    cpu = cpuSeconds(answering) - cpuBefore;
    stop = true;
    if (dialog.joinable()) dialog.join();
    peakMiB = peak.peaks.empty() ? 0 : static_cast<double>(peak.peaks[0] - base) / kMiB;
    failed = sippStat(csv, "FailedCall(C)");
    succeeded = sippStat(csv, "SuccessfulCall(C)");
    if (!status) {
      state.SkipWithError("sipp did not finish in time");
    } else if (*status != 0 || failed != 0) {
      // SIPp ends with an error too when it could not place all its calls
      // before its timeout (a loaded machine): then none failed.
      error = "calls failed (" + std::to_string(failed) + "; " + std::to_string(succeeded) + " of " +
              std::to_string(rate * seconds) + " completed, sipp status " + std::to_string(*status) + ")";
      state.SkipWithError(error.c_str());
    }
  }
  reportSideBySide(state, ours, "answering side", "answering_peak_MiB", rate, succeeded, elapsed, failed, peakMiB);
  const double cpuUsPerCall = succeeded > 0 ? cpu * 1e6 / static_cast<double>(succeeded) : 0;
  state.counters["cpu_us_per_call"] = cpuUsPerCall;
  std::fprintf(stderr, "%s answering side: %.2f s of CPU, %.1f us a call\n", ours ? "our" : "SIPp's", cpu,
               cpuUsPerCall);
}
BENCHMARK(BM_SustainedAnswering)
    ->ArgNames({"rate", "sipp_uas"})
    ->Args({2000, 0})
    ->Args({2000, 1})
    ->Args({4000, 0})
    ->Args({4000, 1})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

// Our caller (arg 1 = 0) or SIPp's built-in one (1) placing calls at a steady
// rate for VELTO_SUSTAIN_SECONDS against SIPp's answering side, hanging up
// when connected: the calls completed per second and the caller's peak
// resident memory (ours: above what the process held before). Any refused
// or timed-out call fails the run.
void BM_SustainedCalling(benchmark::State& state) {
  if (testpeer::findProgram("sipp").empty()) {
    state.SkipWithError("sipp is not installed");
    return;
  }
  const bool ours = state.range(1) == 0;
  const long rate = offeredRate(state.range(0));
  const int seconds = sustainSeconds();
  BenchDir dir;
  long failed = 0;
  long completed = 0;
  std::string error;
  double peakMiB = 0;
  double elapsed = 0;
  for (auto _ : state) {
    testpeer::PeerProcess uas;
    const int port = testpeer::freePort();
    uas.start({"sipp", "-sn", "uas", "-i", "127.0.0.1", "-p", std::to_string(port), "-nostdin"},
              dir.path + "/uas.log");
    if (!uas.waitForPort(port, false, 5000)) {
      state.SkipWithError("sipp uas did not start");
      break;
    }
    PeakMemory peak;
    if (ours) {
      Ua caller;
      const long base = residentBytes(0);
      const NameAddr target("<sip:service@127.0.0.1:" + std::to_string(port) + ">");
      auto offer = sdp();
      const long inFlightLimit = rate * 5;  // a slower peer slows us down rather than piling calls up
      const auto start = SteadyClock::now();
      const auto end = start + std::chrono::seconds(seconds);
      long started = 0;
      auto done = [&] { return caller.handler.ended + caller.handler.failed; };
      for (auto now = start; now < end; now = SteadyClock::now()) {
        const long due = static_cast<long>(rate * std::chrono::duration<double>(now - start).count());
        while (started < due && started - done() < inFlightLimit) {
          caller.dum.send(caller.dum.makeInviteSession(target, &offer));
          ++started;
        }
        if (!caller.dum.process(0)) caller.dum.process(1);
        peak.sample({0});
      }
      const auto drain = SteadyClock::now() + std::chrono::seconds(10);
      while (caller.handler.ended < started && SteadyClock::now() < drain) {
        caller.dum.process(1);
        peak.sample({0});
      }
      elapsed = std::chrono::duration<double>(SteadyClock::now() - start).count();
      completed = caller.handler.ended;
      failed = caller.handler.failed + (started - caller.handler.ended);
      peakMiB = static_cast<double>(peak.peaks[0] - base) / kMiB;
      if (failed != 0) {
        error = std::to_string(caller.handler.failed) + " calls refused or timed out, " +
                std::to_string(started - caller.handler.ended) + " of " + std::to_string(started) + " not ended";
        state.SkipWithError(error.c_str());
      }
    } else {
      testpeer::PeerProcess uac;
      const std::string csv = dir.path + "/uac.csv";
      const auto start = SteadyClock::now();
      uac.start({"sipp", "127.0.0.1:" + std::to_string(port), "-sn", "uac", "-i", "127.0.0.1", "-p",
                 std::to_string(testpeer::freePort()), "-r", std::to_string(rate), "-m",
                 std::to_string(rate * seconds), "-l", std::to_string(rate * 5), "-d", "0", "-nostdin",
                 "-timeout", std::to_string(seconds + 40), "-timeout_error", "-trace_stat", "-stf", csv, "-fd", "1"},
                dir.path + "/uac.log");
      std::optional<int> status;
      const auto deadline = start + std::chrono::seconds(seconds + 45);
      while (!(status = uac.waitExit(20)) && SteadyClock::now() < deadline) peak.sample({uac.pid()});
      elapsed = std::chrono::duration<double>(SteadyClock::now() - start).count();
      completed = sippStat(csv, "SuccessfulCall(C)");
      failed = sippStat(csv, "FailedCall(C)");
      peakMiB = peak.peaks.empty() ? 0 : static_cast<double>(peak.peaks[0]) / kMiB;
      if (!status || *status != 0 || failed != 0) {
        error = "sipp's calls failed (" + std::to_string(failed) + ") or did not finish (status " +
                (status ? std::to_string(*status) : std::string("none")) + ")";
        state.SkipWithError(error.c_str());
      }
    }
  }
  reportSideBySide(state, ours, "caller", "caller_peak_MiB", rate, completed, elapsed, failed, peakMiB);
}
BENCHMARK(BM_SustainedCalling)
    ->ArgNames({"rate", "sipp_uac"})
    ->Args({2000, 0})
    ->Args({2000, 1})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace
