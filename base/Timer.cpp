#include "base/Timer.h"

#include <chrono>

namespace base {

using namespace std::chrono;

uint64_t Timer::getTimeMs() {
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

uint64_t Timer::getTimeSecs() {
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

uint64_t Timer::getMonotonicMs() {
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

uint64_t Timer::getMonotonicUs() {
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace base
