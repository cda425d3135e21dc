#pragma once

#include <chrono>
#include <cstdint>

namespace mediakit {

// The schedule of an audio thread that has no hardware to pace it: one tick per
// period, against absolute deadlines so that the long-run rate does not drift with
// scheduling delays. A thread that falls more than maxLag behind (a stopped process,
// an overloaded machine) starts afresh from now rather than delivering a burst.
// No I/O and no thread of its own; time comes in as an argument. One thread at a time.
class AudioClock {
 public:
  using Clock = std::chrono::steady_clock;

  explicit AudioClock(Clock::duration period = std::chrono::milliseconds(10),
                      Clock::duration maxLag = std::chrono::milliseconds(200));

  void start(Clock::time_point now);
  // Time left until the next tick is due (zero when it is due now).
  Clock::duration untilNextTick(Clock::time_point now);
  // The due tick was handled.
  void tickDone();
  uint64_t ticks() const { return mTicks; }
  uint64_t restarts() const { return mRestarts; }

 private:
  Clock::duration mPeriod;
  Clock::duration mMaxLag;
  Clock::time_point mNext{};
  uint64_t mTicks = 0;
  uint64_t mRestarts = 0;
};

}  // namespace mediakit
