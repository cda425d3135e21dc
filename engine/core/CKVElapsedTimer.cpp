/*
 * Measures spans as differences between microsecond clock readings, divided by 1000000 to give
 * seconds. With startNow false the start stays 0, so Start() must run before a result means a
 * span.
 */
#include "engine/core/CKVElapsedTimer.h"

#include <chrono>
#include <thread>

namespace korvane {

int64_t CKVElapsedTimer::nowUs() const { return static_cast<int64_t>(mClock.nowUs()); }

CKVElapsedTimer::CKVElapsedTimer(bool startNow, const base::Clock& clock) : mClock(clock) {
  if (startNow) Start();
}

void CKVElapsedTimer::Start() { mStartUs = nowUs(); }

double CKVElapsedTimer::Stop() {
  mStopUs = nowUs();
  return static_cast<double>(mStopUs - mStartUs) / 1000000.0;
}

void CKVElapsedTimer::Restart() {
  Stop();
  mStartUs = nowUs();
}

double CKVElapsedTimer::GetCurrSeconds() const { return static_cast<double>(nowUs() - mStartUs) / 1000000.0; }

void CKVThread::sleep(int ms) {
  // Widened before multiplying: 3000000 ms times 1000 does not fit a 32-bit int.
  if (ms > 0) std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int64_t>(ms) * 1000));
}

}  // namespace korvane
