/*
 * Drives one capture device and passes each captured picture to the local renderer and the sending
 * channels. run() starts a thread in which loop() calls tick() once per frame period; without own
 * threads the owner calls tick() directly. A tick does its work under mLock, which the setters,
 * the channel table and device changes also take, so a change falls between two ticks. mThreadLock
 * covers only the stop flag.
 */
#include "mediakit/video/VideoEngine.h"

#include <chrono>

#include "mediakit/video/VideoError.h"

namespace mediakit {

VideoEngine::VideoEngine(VideoEngineOptions options)
    : mClock(options.clock ? *options.clock : SystemClock::instance()),
      mOwnThreads(options.ownThreads),
      mDevices(options.devices ? std::move(options.devices)
                               : std::make_shared<DefaultDeviceSource>(DefaultDeviceSource::testPatternChosen(),
                                                                     std::make_unique<V4l2DeviceSource>())),
      mNextSsrc(static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this))) {}

// stop() comes first because it joins the thread, which uses the members destroyed after this
// body.
VideoEngine::~VideoEngine() {
  stop();
  releaseCaptureDevice();
}

int VideoEngine::createChannel(std::error_code& ec) {
  std::lock_guard lock(mLock);
  for (int id = 0; id < kMaxChannels; ++id) {
    if (mChannels.count(id)) continue;
    // Unsigned overflow wraps by design. With this multiplier and odd increment the sequence
    // visits each 32-bit value once before repeating, so a reused channel number still gets a
    // fresh SSRC.
    mNextSsrc = mNextSsrc * 1664525u + 1013904223u;
    mChannels[id] = std::make_shared<VideoChannel>(id, mClock, mNextSsrc);
    ec.clear();
    return id;
  }
  ec = VideoError::kNoFreeChannel;
  return -1;
}

// Drops only the engine's reference; a caller holding the shared_ptr keeps the channel alive.
std::error_code VideoEngine::deleteChannel(int channel) {
  std::lock_guard lock(mLock);
  return mChannels.erase(channel) ? VideoError::kOk : VideoError::kInvalidChannel;
}

std::shared_ptr<VideoChannel> VideoEngine::channel(int channel) const {
  std::lock_guard lock(mLock);
  auto it = mChannels.find(channel);
  return it == mChannels.end() ? nullptr : it->second;
}

// The renderer is borrowed and called with mLock held. Once this returns, the previous one is no
// longer called, but a renderer must not call engine methods that take mLock.
void VideoEngine::setLocalRenderer(VideoRenderer* renderer) {
  std::lock_guard lock(mLock);
  mLocalRenderer = renderer;
}

void VideoEngine::setCallback(VideoEngineCallback* callback) {
  std::lock_guard lock(mLock);
  mCallback = callback;
}

void VideoEngine::setCaptureFormat(int width, int height, int frameRate) {
  std::lock_guard lock(mLock);
  if (width > 0 && height > 0) {
    // Clears the low bit, since I420 chroma is half size each way: 353 becomes 352.
    mWidth = width & ~1;
    mHeight = height & ~1;
  }
  if (frameRate > 0) mFrameRate = frameRate;
  // The format reaches a device only through start(), so a running one is restarted.
  if (mDevice && mDeviceStarted) {
    mDevice->stop();
    mDeviceStarted = mDevice->start(mWidth, mHeight, mFrameRate);
  }
}

std::vector<std::unique_ptr<CaptureDevice>> VideoEngine::captureDevices() const { return mDevices->enumerate(); }

std::error_code VideoEngine::selectCaptureDevice(int index) {
  // Listed before locking, so a slow enumeration does not hold up a tick.
  auto devices = captureDevices();
  if (index < 0 || index >= static_cast<int>(devices.size())) return VideoError::kNoSuchCaptureDevice;
  std::lock_guard lock(mLock);
  // The old device is stopped and destroyed before the new one starts, even when both stand for
  // the same camera.
  if (mDevice && mDeviceStarted) mDevice->stop();
  mDevice = std::move(devices[static_cast<std::size_t>(index)]);
  mDeviceStarted = mDevice->start(mWidth, mHeight, mFrameRate);
  if (!mDeviceStarted) {
    mDevice.reset();
    return VideoError::kCaptureDeviceFailed;
  }
  return {};
}

std::error_code VideoEngine::selectCaptureDevice(const std::string& name) {
  auto devices = captureDevices();
  for (std::size_t i = 0; i < devices.size(); ++i) {
    if (devices[i]->name() == name) return selectCaptureDevice(static_cast<int>(i));
  }
  return VideoError::kNoSuchCaptureDevice;
}

std::error_code VideoEngine::releaseCaptureDevice() {
  std::lock_guard lock(mLock);
  if (mDevice && mDeviceStarted) mDevice->stop();
  mDevice.reset();
  mDeviceStarted = false;
  return {};
}

std::string VideoEngine::captureDeviceName() const {
  std::lock_guard lock(mLock);
  return mDevice ? mDevice->name() : std::string();
}

std::error_code VideoEngine::run() {
  if (mRunning.exchange(true)) return {};
  if (mOwnThreads) {
    {
      std::lock_guard lock(mThreadLock);
      // stop() leaves the flag set; uncleared, the new thread would quit after one tick.
      mStopThread = false;
    }
    mThread = std::thread([this] { loop(); });
  }
  return {};
}

// Must not run on the capture thread, which cannot join itself.
void VideoEngine::stop() {
  if (!mRunning.exchange(false)) return;
  if (mThread.joinable()) {
    {
      // Setting the flag under the lock keeps it from slipping between the waiter's check and its
      // sleep, which would lose the wake-up.
      std::lock_guard lock(mThreadLock);
      mStopThread = true;
    }
    mWake.notify_all();
    mThread.join();
  }
}

std::error_code VideoEngine::terminate() {
  // Done before taking mLock: the thread being joined needs that lock to finish its tick.
  stop();
  releaseCaptureDevice();
  std::lock_guard lock(mLock);
  mLocalRenderer = nullptr;
  mCallback = nullptr;
  mChannels.clear();
  return {};
}

void VideoEngine::loop() {
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    tick();
    int fps = 15;
    {
      std::lock_guard lock(mLock);
      fps = mFrameRate;
    }
    // Steps from the previous deadline, not from now, so the time a tick takes does not add up. At
    // 15 frames a second the step is 66,666 us.
    next += std::chrono::microseconds(1'000'000 / fps);
    const auto now = std::chrono::steady_clock::now();
    if (next < now) next = now;  // behind: do not try to catch up in a burst
    std::unique_lock lock(mThreadLock);
    if (mWake.wait_until(lock, next, [this] { return mStopThread; })) return;
  }
}

void VideoEngine::tick() {
  VideoEngineCallback* callback = nullptr;
  int load = 0;
  {
    std::lock_guard lock(mLock);
    tickLocked(callback, load);
  }
  // Told without the kit's lock: the owner's remedy reaches back into the channels.
  if (callback) callback->performanceAlarm(load);
}

void VideoEngine::tickLocked(VideoEngineCallback*& callback, int& load) {
  const uint64_t now = mClock.nowUs();
  const bool captured = mDevice && mDeviceStarted && mDevice->capture(mFrame);
  if (captured) {
    if (mLocalRenderer) mLocalRenderer->renderFrame(-1, mFrame);
    for (auto& [id, channel] : mChannels) {
      // Coding time adds up over the channels, while the frame is counted once.
      if (channel->sending()) mCodingUs += channel->sendFrame(mFrame);
    }
    ++mLoadFrames;
  }
  for (auto& [id, channel] : mChannels) channel->runRtcp();
  if (mLoadWindowStartUs == 0) mLoadWindowStartUs = now;
  if (now - mLoadWindowStartUs >= 1'000'000) {
    if (mCallback && mLoadFrames > 0) {
      const uint64_t frameUs = 1'000'000 / static_cast<uint64_t>(mFrameRate);
      // Example: 15 frames at 15 a second with 500,000 us of coding give 50,000,000 / (66,666 *
      // 15), so 50 percent.
      load = static_cast<int>(mCodingUs * 100 / (frameUs * static_cast<uint64_t>(mLoadFrames)));
      callback = mCallback;
    }
    mLoadWindowStartUs = now;
    mCodingUs = 0;
    mLoadFrames = 0;
  }
}

}  // namespace mediakit
