/*
 * Paces a loop by one stored deadline, which untilNextTick measures against and tickDone advances.
 */
#include "mediakit/device/AudioClock.h"

namespace mediakit {

AudioClock::AudioClock(Clock::duration period, Clock::duration maxLag) : mPeriod(period), mMaxLag(maxLag) {}

void AudioClock::start(Clock::time_point now) {
  mNext = now;
  mTicks = 0;
  mRestarts = 0;
}

AudioClock::Clock::duration AudioClock::untilNextTick(Clock::time_point now) {
  if (now >= mNext) {
    // With the defaults, 200 ms late still catches up tick by tick; 201 ms restarts.
    if (now - mNext > mMaxLag) {
      mNext = now;
      ++mRestarts;
    }
    return Clock::duration::zero();
  }
  return mNext - now;
}

void AudioClock::tickDone() {
  mNext += mPeriod;
  ++mTicks;
}

}  // namespace mediakit
