/*
 * Times a call from the moment a second thread posts the offer until the main thread has painted
 * the window. The posting threads only send notifications, while the main thread pumps the Qt
 * event loop until the state machine has called back into ShownWindows. The time stamp left there
 * in shownAt both ends the wait and closes the measured span. Each iteration then ends its call
 * and pumps until the machine has let go of it, so that calls never overlap.
 */
#include <benchmark/benchmark.h>

#include <QApplication>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "app/calls/CallNotifyWindowController.h"
#include "app/core/calls/CallStateMachine.h"
#include "app/core/bridge/SIPController.h"
#include "base/Clock.h"
#include "bench/app/QtBenchMain.h"
#include "engine/facade/KorvaneNotifications.h"
#include "app/core/services/Settings.h"
#include "platform/FakePreferences.h"
#include "tests/app/core/FakeEngineFacade.h"
#include "tests/app/support/FakeSessionState.h"

// An incoming call: from the engine thread's event 1 (the offer, followed by
// event 5, ready to ring) to the incoming-call window shown and painted, over
// the fake facade, through EngineEvents, CallStateMachine and the window.

namespace {

using korvane::Value;
using Clock = std::chrono::steady_clock;

class ShownWindows : public velto::CallWindows {
 public:
  explicit ShownWindows(velto::Settings& settings) : mSettings(settings) {}
  void showIncomingCall(const velto::CurrentCall& call) override {
    window = std::make_unique<velto::CallNotifyWindowController>(mSettings);
    window->setCaller(call.callNumber.value_or(QString()));
    window->setSubjectLine(call.subjectLine());
    window->showPanel();
    window->repaint();
    // Taken after repaint(), which paints at once instead of queuing a paint event, so the span
    // covers the painting too.
    shownAt = Clock::now();
  }
  void incomingCallChanged(const velto::CurrentCall&) override {}
  void disposeIncomingCall() override { window.reset(); }
  void showCallWindow(const velto::CurrentCall&) override {}
  void callConnected(const velto::CurrentCall&) override {}
  void callChanged(const velto::CurrentCall&) override {}
  void disposeCallWindow() override {}

  std::unique_ptr<velto::CallNotifyWindowController> window;
  std::optional<Clock::time_point> shownAt;

 private:
  velto::Settings& mSettings;
};

// Each event goes out for userAgentId 0, so callID is what ties events 1, 5 and 7 of one iteration
// together.
void post(velto::test::FakeEngineFacade& facade, int event, const std::string& callId) {
  facade.notificationCenter().post(korvane::KorvaneSessionStateNotification, &facade,
                                   Value(Value::Dict{{"event", event}, {"userAgentId", 0}, {"callID", callId}}));
}

void BM_OfferToIncomingWindow(benchmark::State& state) {
  platform::FakePreferences prefs;
  velto::Settings settings{prefs};
  auto owned = std::make_unique<velto::test::FakeEngineFacade>();
  // Taken before the move below empties owned, because the bench still posts through the facade.
  velto::test::FakeEngineFacade* facade = owned.get();
  facade->reply("getCallerId", Value::Dict{{"value", "bob"}, {"host", "example.test"}});
  velto::SIPController sip(std::move(owned), base::SteadyClock::instance());
  ShownWindows windows(settings);
  velto::CallStateMachine::Parts parts;
  parts.sip = &sip;
  parts.windows = &windows;
  velto::FakeSessionState session;
  parts.session = &session;
  velto::CallStateMachine machine(parts);
  // With machine as the context object, a signal emitted on another thread is queued to the thread
  // machine lives in, and the connection ends with it.
  QObject::connect(&sip.events(), &velto::EngineEvents::sessionStateEvent, &machine,
                   [&](const velto::SessionStateEvent& e) { machine.handleSessionState(e); });
  int n = 0;
  for (auto _ : state) {
    const std::string id = "call-" + std::to_string(++n);
    // Cleared before the thread starts; a stamp left from the previous iteration would end the
    // wait below at once.
    windows.shownAt.reset();
    std::atomic<int64_t> postedAt{0};
    std::thread engine([&] {
      // Stamped inside the thread, so starting the thread is not counted. The atomic holds the raw
      // tick count, which is turned back into a time_point of the same clock after the join.
      postedAt.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
      post(*facade, 1, id);
      post(*facade, 5, id);
    });
    while (!windows.shownAt) QCoreApplication::processEvents(QEventLoop::AllEvents);
    // The window can be up while the thread is still posting event 5, and the thread uses id and
    // postedAt from this scope.
    engine.join();
    const auto start = Clock::time_point(Clock::duration(postedAt.load(std::memory_order_acquire)));
    state.SetIterationTime(std::chrono::duration<double>(*windows.shownAt - start).count());
    // The call ends before the next offer.
    std::thread end([&] { post(*facade, 7, id); });
    end.join();
    while (machine.call().followsCall()) QCoreApplication::processEvents(QEventLoop::AllEvents);
  }
}
// Manual time reports only the spans given to SetIterationTime, which leaves out ending the call.
BENCHMARK(BM_OfferToIncomingWindow)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return velto::bench::runInQApplication(argc, argv, "bench_app_calls", velto::bench::QtBenchScreen::Offscreen);
}
