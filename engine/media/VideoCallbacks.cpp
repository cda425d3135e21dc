/*
 * Passes the kit's callbacks on to the video engine, if there is one: rates and codec changes
 * directly, load alarms only once a window of them averages too high.
 */
#include "engine/media/VideoCallbacks.h"

#include "engine/media/VideoEngineGips.h"

namespace korvane {

void VideoCallback::PerformanceAlarm(int load) {
  if (load > 200) return;
  double now = 0.0;
  if (alarmCount == 0) {
    mWindowStartUs = mClock.nowUs();
  } else {
    now = windowNow();
    // Count and average leave out the current alarm: after six alarms of 95 the sum is 570 and the
    // average 95, so the seventh calls HandleHighCpu.
    const double average = static_cast<double>(loadSum) / alarmCount;
    bool called = false;
    if (alarmCount > minimumCount && average > averageThreshold && mEngine) {
      mEngine->HandleHighCpu();
      called = true;
    }
    if (now - lastAlarmSeconds > windowSeconds || called) {
      alarmCount = 0;
      loadSum = 0;
      mWindowStartUs = mClock.nowUs();
      now = 0.0;
    }
  }
  // After a reset the current alarm becomes the first of the new window, at second 0.
  lastAlarmSeconds = now;
  ++alarmCount;
  loadSum += load;
}

void VideoChannelCallbacks::IncomingRate(int channel, int frameRate, int bitRate) {
  if (mEngine) mEngine->SetIncomingRates(channel, frameRate, bitRate);
}

void VideoChannelCallbacks::IncomingCodecChanged(int channel, int payloadType, int width, int height) {
  if (mEngine) mEngine->SetIncomingCodec(channel, payloadType, width, height);
}

}  // namespace korvane
