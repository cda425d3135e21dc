/*
 * Calls a frame function on its own thread, paced by an AudioClock, until stop() or a failed frame
 * ends the loop. Stopping again only repeats the first result.
 */
#include "mediakit/device/ClockedStream.h"

#define VELTO_SUBSYSTEM "MEDIAKIT"
#include "base/Log.h"

namespace mediakit {

ClockedStream::ClockedStream(std::function<bool()> frame, std::function<bool()> finish)
    : mFrame(std::move(frame)), mFinish(std::move(finish)) {
  // Comes last, since the new thread uses the members at once.
  run();
}

ClockedStream::~ClockedStream() { stop(); }

bool ClockedStream::stop() {
  if (!mStopped) {
    mStopped = true;
    shutdown();
    join();
    if (mFinish) mFinishResult = mFinish();
  }
  return mFinishResult && !mFailed.load();
}

void ClockedStream::thread() {
  using namespace std::chrono;
  mClock.start(AudioClock::Clock::now());
  while (!isShutdown()) {
    const auto wait = mClock.untilNextTick(AudioClock::Clock::now());
    if (wait > AudioClock::Clock::duration::zero()) {
      // Whole milliseconds, rounded up: the absolute schedule absorbs the rounding.
      const auto ms = duration_cast<milliseconds>(wait + microseconds(999)).count();
      // A wait of 2.3 ms becomes 3 ms here; afterwards the clock is asked again instead of
      // assuming that the tick is due.
      if (waitForShutdown(static_cast<int>(ms))) break;
      continue;
    }
    if (!mFrame()) {
      mFailed = true;
      ErrLog(<< "audio stream stopped after a device error");
      break;
    }
    mClock.tickDone();
  }
}

}  // namespace mediakit
