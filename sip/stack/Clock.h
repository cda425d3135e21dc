#pragma once

#include <cstdint>

namespace sip {

// Milliseconds on a monotonic scale. The stack uses SystemClock; tests inject
// a clock they move by hand.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual uint64_t nowMs() const = 0;
};

class SystemClock : public Clock {
 public:
  uint64_t nowMs() const override;
};

}  // namespace sip
