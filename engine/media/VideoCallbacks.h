#pragma once

#include "base/Clock.h"
#include "mediakit/video/VideoChannel.h"
#include "mediakit/video/VideoEngine.h"

namespace korvane {

class CKVVideoEngine;

// The kit's load alarm: when the alarms of a window (each within windowSeconds of
// the one before) number more than minimumCount and average above
// averageThreshold, the engine lowers the size of every playing channel's video.
// Alarms above 200 are noise and not counted. Kit callback thread only.
class VideoCallback : public mediakit::VideoEngineCallback {
 public:
  VideoCallback(CKVVideoEngine* engine, const base::Clock& clock) : mEngine(engine), mClock(clock) {}
  void performanceAlarm(int load) override { PerformanceAlarm(load); }
  void PerformanceAlarm(int load);

  static constexpr double averageThreshold = 90.0;
  static constexpr double windowSeconds = 5.0;
  static constexpr int minimumCount = 5;

 private:
  double windowNow() const { return static_cast<double>(mClock.nowUs() - mWindowStartUs) / 1e6; }

  CKVVideoEngine* mEngine;
  const base::Clock& mClock;
  int alarmCount = 0;
  long loadSum = 0;
  double lastAlarmSeconds = 0.0;
  uint64_t mWindowStartUs = 0;
};

// The kit's per-channel callbacks, registered on every channel at start-up: the
// incoming rates and the receive codec as the decoder finds it go to the engine's
// channel records. Kit receive threads; no kit call is made from here.
class VideoChannelCallbacks : public mediakit::VideoChannelObserver {
 public:
  explicit VideoChannelCallbacks(CKVVideoEngine* engine) : mEngine(engine) {}
  void incomingRate(int channel, int frameRate, int bitRateKbps) override {
    IncomingRate(channel, frameRate, bitRateKbps);
  }
  void incomingCodecChanged(int channel, int payloadType, int width, int height) override {
    IncomingCodecChanged(channel, payloadType, width, height);
  }
  void IncomingRate(int channel, int frameRate, int bitRate);
  void IncomingCodecChanged(int channel, int payloadType, int width, int height);

 private:
  CKVVideoEngine* mEngine;
};

}  // namespace korvane
