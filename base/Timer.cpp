/*
 * Reads wall time straight from the system clock, which may jump when the clock is set, and takes
 * monotonic time from the shared SteadyClock.
 */
#include "base/Timer.h"

#include <chrono>

#include "base/Clock.h"

namespace base {

using namespace std::chrono;

uint64_t Timer::getTimeMs() {
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

uint64_t Timer::getTimeSecs() {
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

uint64_t Timer::getMonotonicMs() { return SteadyClock::instance().nowMs(); }

uint64_t Timer::getMonotonicUs() { return SteadyClock::instance().nowUs(); }

}  // namespace base
