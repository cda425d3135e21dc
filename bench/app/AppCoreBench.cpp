// The application core's two hand-overs, idle and under load: a request
// posted on the main thread, run on the runner's pool against the fake facade
// and completed on the main thread; and an engine notification copied on the
// posting thread and emitted as its signal on the main thread. "Loaded" adds
// two threads that spin on the CPU and two engine threads that post presence
// notifications every 100 us into the same events object, so the main thread
// has other signals to emit in between.
#include <QCoreApplication>
#include <QEventLoop>

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "app/core/bridge/EngineEvents.h"
#include "app/core/bridge/RequestRunner.h"
#include "base/Clock.h"
#include "bench/support/BenchRun.h"
#include "engine/facade/KorvaneNotifications.h"
#include "tests/app/core/FakeEngineFacade.h"

namespace {

using korvane::Value;

const int kSender = 0;

// Busy threads for the loaded runs; stopped and joined by the destructor.
class BackgroundLoad {
 public:
  BackgroundLoad(bool on, korvane::NotificationCenter& center) {
    if (!on) return;
    for (int i = 0; i < 2; ++i) {
      mThreads.emplace_back([this] {
        volatile uint64_t x = 0;
        while (!mStop) x = x + 1;
      });
      mThreads.emplace_back([this, &center, i] {
        const Value info = Value::Dict{{"state", 1}, {"userAgentId", 0}, {"userId", "load" + std::to_string(i)}};
        while (!mStop) {
          center.post(korvane::KorvaneBuddyListNotification, &kSender, info);
          std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
      });
    }
  }
  ~BackgroundLoad() {
    mStop = true;
    for (auto& t : mThreads) t.join();
  }

 private:
  std::atomic<bool> mStop{false};
  std::vector<std::thread> mThreads;
};

void waitOnMainThread(const std::atomic<bool>& done) {
  while (!done.load(std::memory_order_acquire)) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void BM_RunnerRoundTrip(benchmark::State& state) {
  const bool loaded = state.range(0) != 0;
  auto facade = std::make_shared<velto::test::FakeEngineFacade>();
  velto::EngineEvents events(facade->notificationCenter(), &kSender);
  velto::RequestRunner runner(facade, base::SteadyClock::instance());
  QObject receiver;
  BackgroundLoad load(loaded, facade->notificationCenter());
  for (auto _ : state) {
    std::atomic<bool> done{false};
    runner.runCommand(
        velto::RequestRunner::Lane::Pool, &receiver,
        [](velto::EngineFacade& f) { return velto::RequestResult::from(f.answerCall("c1", 0)); },
        [&done](const velto::RequestResult&) { done.store(true, std::memory_order_release); });
    waitOnMainThread(done);
  }
  runner.shutdown(std::chrono::seconds(10));
  QCoreApplication::processEvents();
}
BENCHMARK(BM_RunnerRoundTrip)->ArgName("loaded")->Arg(0)->Arg(1)->UseRealTime();

void BM_NotificationToSignal(benchmark::State& state) {
  const bool loaded = state.range(0) != 0;
  korvane::NotificationCenter center;
  velto::EngineEvents events(center, &kSender);
  std::atomic<bool> done{false};
  QObject::connect(&events, &velto::EngineEvents::sessionStateEvent, [&done](const velto::SessionStateEvent&) {
    done.store(true, std::memory_order_release);
  });
  BackgroundLoad load(loaded, center);
  const Value info = Value::Dict{{"event", 5}, {"userAgentId", 0}, {"callID", "c1@example"}, {"dialogID", "d1"}};
  for (auto _ : state) {
    done.store(false);
    center.post(korvane::KorvaneSessionStateNotification, &kSender, info);
    waitOnMainThread(done);
  }
  events.stop();
  QCoreApplication::processEvents();
}
BENCHMARK(BM_NotificationToSignal)->ArgName("loaded")->Arg(0)->Arg(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  velto::bench::initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QCoreApplication app(argc, argv);
  const int status = velto::bench::runBenchmarks();
  benchmark::Shutdown();
  return status;
}
