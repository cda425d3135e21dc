/*
 * Tests starting, stopping and restarting a base::ThreadIf through a small subclass, then the wall
 * clock of base::Timer.
 */
#include "base/ThreadIf.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "base/Timer.h"

namespace {

class Ticker : public base::ThreadIf {
 public:
  // Stops the thread here, since the base destructor runs only after ticks and stopped, which
  // thread() uses, are gone.
  ~Ticker() override {
    shutdown();
    join();
  }
  void thread() override {
    while (!waitForShutdown(5)) ++ticks;
    stopped = true;
  }
  std::atomic<int> ticks{0};
  std::atomic<bool> stopped{false};
};

TEST(ThreadIf, RunsUntilShutdownAndRestartsAfterReset) {
  Ticker t;
  t.run();
  const auto deadline = base::Timer::getMonotonicMs() + 5000;
  while (t.ticks < 3 && base::Timer::getMonotonicMs() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_GE(t.ticks, 3);
  t.shutdown();
  t.join();
  EXPECT_TRUE(t.stopped);
  EXPECT_TRUE(t.isShutdown());

  t.stopped = false;
  t.resetShutdownFlag();
  EXPECT_FALSE(t.isShutdown());
  t.run();
  // This may come before the first tick, so only stopped is checked for this run.
  t.shutdown();
  t.join();
  EXPECT_TRUE(t.stopped);
}

TEST(ThreadIf, WaitForShutdownWakesEarly) {
  Ticker t;
  const auto start = base::Timer::getMonotonicMs();
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    t.shutdown();
  });
  // No Ticker thread is running here: the test itself waits, and the stopper wakes it after about
  // 20 ms instead of 10 s.
  EXPECT_TRUE(t.waitForShutdown(10000));
  EXPECT_LT(base::Timer::getMonotonicMs() - start, 5000u);
  stopper.join();
  // The flag stays set, so even a zero timeout reports shutdown.
  EXPECT_TRUE(t.waitForShutdown(0));
}

TEST(Timer, WallClockIsEpochBased) {
  EXPECT_GT(base::Timer::getTimeSecs(), 1700000000u);
  EXPECT_NEAR(double(base::Timer::getTimeMs() / 1000), double(base::Timer::getTimeSecs()), 2.0);
}

}  // namespace
