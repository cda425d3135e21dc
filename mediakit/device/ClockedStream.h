#pragma once

#include <atomic>
#include <functional>

#include "base/ThreadIf.h"
#include "mediakit/device/AudioClock.h"
#include "mediakit/device/AudioStream.h"

namespace mediakit {

// A stream for devices with no clock of their own (files, null): a thread that runs
// frame() once per 10 ms of real time. frame() returns false to end the stream as
// failed; finish() runs once on stop, after the thread ended, and says whether the
// stream's output is complete. Owner thread: constructor, stop, destructor.
class ClockedStream final : public AudioStream, private base::ThreadIf {
 public:
  ClockedStream(std::function<bool()> frame, std::function<bool()> finish);
  ~ClockedStream() override;

  bool stop() override;
  bool failed() const override { return mFailed.load(); }

 private:
  void thread() override;

  std::function<bool()> mFrame;
  std::function<bool()> mFinish;
  AudioClock mClock;
  std::atomic<bool> mFailed{false};
  bool mStopped = false;
  bool mFinishResult = true;
};

}  // namespace mediakit
