/*
 * Reads the system's wall and monotonic clocks as whole microseconds; the shared steady clock is
 * built once, on first use, even when several threads ask together.
 */
#include "base/Clock.h"

#include <chrono>

namespace base {

using namespace std::chrono;

uint64_t Clock::wallUs() const {
  return static_cast<uint64_t>(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
}

uint64_t SteadyClock::nowUs() const {
  return static_cast<uint64_t>(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

const SteadyClock& SteadyClock::instance() {
  static const SteadyClock clock;
  return clock;
}

}  // namespace base
