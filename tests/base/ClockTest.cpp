/*
 * Tests the real clock against base::Timer and the manual clock against exact numbers.
 */
#include "base/Clock.h"

#include <gtest/gtest.h>

#include <chrono>

#include "base/Timer.h"

namespace {

TEST(SteadyClock, NeverGoesBackAndAgreesWithTheMonotonicTimer) {
  const base::Clock& clock = base::SteadyClock::instance();
  // Timer, clock and timer are read in this order, so the bounds below expect both to count from
  // the same origin in the same unit.
  const uint64_t timerBefore = base::Timer::getMonotonicUs();
  uint64_t last = clock.nowUs();
  for (int i = 0; i < 10000; ++i) {
    const uint64_t now = clock.nowUs();
    ASSERT_GE(now, last);
    last = now;
  }
  EXPECT_GE(last, timerBefore);
  EXPECT_LE(last, base::Timer::getMonotonicUs());
  // Milliseconds are the microseconds cut down; bracketed, since the clock runs on.
  const uint64_t usBefore = clock.nowUs();
  const uint64_t ms = clock.nowMs();
  EXPECT_LE(usBefore / 1000, ms);
  EXPECT_LE(ms, clock.nowUs() / 1000);
}

TEST(SteadyClock, WallTimeIsEpochBased) {
  const uint64_t wallSecs = base::SteadyClock::instance().wallUs() / 1000000;
  EXPECT_GT(wallSecs, 1700000000u);
  EXPECT_NEAR(static_cast<double>(wallSecs), static_cast<double>(base::Timer::getTimeSecs()), 2.0);
}

TEST(ManualClock, MovesOnlyWhenMovedAndItsWallTimeMovesWithIt) {
  base::ManualClock clock(5000, 2'000'000'000'000'000);
  const base::Clock& asClock = clock;
  EXPECT_EQ(asClock.nowUs(), 5000u);
  EXPECT_EQ(asClock.nowMs(), 5u);
  // Wall time is the second constructor argument plus the current reading: 2'000'000'000'000'000 +
  // 5000. After 3 ms and 7 us more, both have grown by 3007.
  EXPECT_EQ(asClock.wallUs(), 2'000'000'000'005'000u);
  clock.advanceMs(3);
  clock.advanceUs(7);
  EXPECT_EQ(asClock.nowUs(), 8007u);
  EXPECT_EQ(asClock.wallUs(), 2'000'000'000'008'007u);
  // Setting may move this clock backwards, here from 8007 to 1.
  clock.setUs(1);
  EXPECT_EQ(asClock.nowUs(), 1u);
}

}  // namespace
