#pragma once

#include "app/core/bridge/EngineVideo.h"
#include "tests/app/core/FakeEngineRecorder.h"

namespace velto::test {

// A recording EngineVideo (camera, call video, preview): FakeEngineRecorder
// records each operation and answers what the script says. Alone it has a
// record of its own; in FakeEngineFacade every feature shares one.
// Threads: thread-safe.
class FakeEngineVideo : public virtual EngineVideo, public virtual FakeEngineRecorder {
 public:
  void setVideoSize(int width, int height) override;
  QStringList videoCaptureDevices() override;
  EngineReply setVideoCaptureDevice(const QString& name) override;
  void startCallVideo(const QString& callId) override;
  void stopCallVideo(const QString& callId) override;
  void setCallVideoPlaying(const QString& callId, bool play) override;
  void startLocalVideo() override;
  void stopLocalVideo() override;
};

}  // namespace velto::test
