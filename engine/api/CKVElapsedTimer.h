#pragma once

#include <cstdint>

namespace korvane {

// A stopwatch in seconds over the wall clock (microsecond resolution).
// Times the engine's set-up steps, keep-alives and call statistics.
// One thread at a time.
class CKVElapsedTimer {
 public:
  explicit CKVElapsedTimer(bool startNow);

  void Start();
  double Stop();  // seconds from start to now; the stop time is kept
  void Restart();
  double GetCurrSeconds() const;  // seconds from start to now; changes nothing

 private:
  static int64_t nowUs();

  int64_t mStartUs = 0;
  int64_t mStopUs = 0;
};

// The engine's millisecond sleep.
class CKVThread {
 public:
  static void sleep(int ms);  // returns at once for ms <= 0
};

}  // namespace korvane
