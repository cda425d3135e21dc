#pragma once

#include <cstdint>

#include "base/Clock.h"

namespace korvane {

// A stopwatch in seconds (microsecond resolution) over a monotonic clock, so a
// wall clock set back or forward does not change a measured span. Times the
// engine's set-up steps, keep-alives and call statistics. One thread at a time.
class CKVElapsedTimer {
 public:
  // clock is borrowed and must outlive the timer.
  explicit CKVElapsedTimer(bool startNow, const base::Clock& clock = base::SteadyClock::instance());

  void Start();
  double Stop();  // seconds from start to now; the stop time is kept
  void Restart();
  double GetCurrSeconds() const;  // seconds from start to now; changes nothing

 private:
  int64_t nowUs() const;

  const base::Clock& mClock;
  int64_t mStartUs = 0;
  int64_t mStopUs = 0;
};

// The engine's millisecond sleep.
class CKVThread {
 public:
  static void sleep(int ms);  // returns at once for ms <= 0
};

}  // namespace korvane
