#pragma once

#include <cstdint>

namespace base {

// Direct reads of the clocks. getTimeMs/getTimeSecs are wall-clock time since
// the epoch (records stamped with them are compared across runs);
// getMonotonicMs/Us read SteadyClock. Code that keeps time should take a
// base::Clock instead (Clock.h), so tests can move time by hand. Thread-safe.
class Timer {
 public:
  static uint64_t getTimeMs();
  static uint64_t getTimeSecs();
  static uint64_t getMonotonicMs();
  static uint64_t getMonotonicUs();
};

}  // namespace base
