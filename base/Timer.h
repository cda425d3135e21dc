#pragma once

#include <cstdint>

namespace base {

// Clocks. getTimeMs/getTimeSecs are wall-clock time since the epoch (records
// stamped with them are compared across runs); getMonotonicMs measures spans.
// Thread-safe.
class Timer {
 public:
  static uint64_t getTimeMs();
  static uint64_t getTimeSecs();
  static uint64_t getMonotonicMs();
  static uint64_t getMonotonicUs();
};

}  // namespace base
