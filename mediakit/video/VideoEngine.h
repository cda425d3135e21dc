#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "mediakit/video/CaptureDevice.h"
#include "mediakit/video/VideoChannel.h"

namespace mediakit {

// Told once a second, on the capture thread, how much of the frame time coding
// took (percent: above 100 the coder falls behind the camera).
class VideoEngineCallback {
 public:
  virtual ~VideoEngineCallback() = default;
  virtual void performanceAlarm(int load) = 0;
};

struct VideoEngineOptions {
  const Clock* clock = nullptr;                 // borrowed; nullptr: the steady clock
  bool ownThreads = true;                       // false: the owner calls tick() for each frame
  std::shared_ptr<CaptureDeviceSource> devices; // nullptr: the V4L2 cameras (and the test
                                                // pattern when KORVANE_TEST_PATTERN=1)
};

// The video half of the kit: up to kMaxChannels channels, one capture device
// feeding the local renderer and every sending channel, and the capture thread
// (the "graph") that paces it, codes, and runs the channels' RTCP timers.
// Thread-safe. Locks: mLock, then a channel's own locks.
class VideoEngine {
 public:
  static constexpr int kMaxChannels = 4;

  explicit VideoEngine(VideoEngineOptions options = {});
  ~VideoEngine();
  VideoEngine(const VideoEngine&) = delete;
  VideoEngine& operator=(const VideoEngine&) = delete;

  // The lowest free channel number, or -1 with kNoFreeChannel.
  int createChannel(std::error_code& ec);
  std::error_code deleteChannel(int channel);
  std::shared_ptr<VideoChannel> channel(int channel) const;  // nullptr when there is none

  void setLocalRenderer(VideoRenderer* renderer);
  void setCallback(VideoEngineCallback* callback);
  void setCaptureFormat(int width, int height, int frameRate);

  // Capture devices, listed afresh on each call, in the source's order.
  std::vector<std::unique_ptr<CaptureDevice>> captureDevices() const;
  std::error_code selectCaptureDevice(int index);
  std::error_code selectCaptureDevice(const std::string& name);
  std::error_code releaseCaptureDevice();
  std::string captureDeviceName() const;  // empty when none is held

  std::error_code run();
  void stop();
  // Stops the graph, lets the device go, drops the renderer, callback and every
  // channel (a channel still held elsewhere stays usable but is no longer driven).
  std::error_code terminate();
  bool running() const { return mRunning.load(); }

  // One frame period: capture, preview, code on every sending channel, RTCP timers,
  // and the load figure once a second. The capture thread calls it.
  void tick();

 private:
  void loop();
  void tickLocked(VideoEngineCallback*& callback, int& load);  // mLock held

  const Clock& mClock;
  const bool mOwnThreads;
  std::shared_ptr<CaptureDeviceSource> mDevices;

  mutable std::mutex mLock;
  std::map<int, std::shared_ptr<VideoChannel>> mChannels;  // guarded by mLock
  std::unique_ptr<CaptureDevice> mDevice;                   // guarded by mLock
  bool mDeviceStarted = false;                              // guarded by mLock
  VideoRenderer* mLocalRenderer = nullptr;                  // guarded by mLock
  VideoEngineCallback* mCallback = nullptr;                 // guarded by mLock
  int mWidth = 352;                                         // guarded by mLock
  int mHeight = 288;                                        // guarded by mLock
  int mFrameRate = 15;                                      // guarded by mLock
  VideoFrame mFrame;                                        // guarded by mLock
  uint64_t mLoadWindowStartUs = 0;                          // guarded by mLock
  uint64_t mCodingUs = 0;                                   // guarded by mLock
  int mLoadFrames = 0;                                      // guarded by mLock
  uint32_t mNextSsrc;

  std::atomic<bool> mRunning{false};
  std::mutex mThreadLock;
  std::condition_variable mWake;
  bool mStopThread = false;  // guarded by mThreadLock
  std::thread mThread;
};

}  // namespace mediakit
