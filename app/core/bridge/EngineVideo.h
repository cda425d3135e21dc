#pragma once

// The windows reach the engine through the request runner and the core's
// requests interfaces, never through the facade (nor block on its locks).
#ifdef VELTO_WINDOW_LIBRARY
#error "a window library does not include EngineVideo.h: ask the core's requests"
#endif

#include <QString>
#include <QStringList>

#include "app/core/bridge/EngineReplies.h"

namespace velto {

// The engine's video: the camera size and device, the calls' video and the
// own camera's preview. Quick local engine calls.
// Threads and conventions: as EngineFacade.
class EngineVideo {
 public:
  virtual ~EngineVideo() = default;

  // A launch setting (process-wide in the engine).
  virtual void setVideoSize(int width, int height) = 0;
  // The engine's capture devices by name (the test-pattern device among them),
  // and the choice of one; a quick read and a quick setting.
  virtual QStringList videoCaptureDevices() = 0;
  virtual EngineReply setVideoCaptureDevice(const QString& name) = 0;
  // The video of a call by its call id (it also sends the own camera); the
  // engine only logs a failure. Quick commands.
  virtual void startCallVideo(const QString& callId) = 0;
  virtual void stopCallVideo(const QString& callId) = 0;
  // Pauses (false) or resumes the call's video playout (a held call).
  virtual void setCallVideoPlaying(const QString& callId, bool play) = 0;

  // --- the own camera's preview (the Video pane) ---
  // Starts or stops the local video of the first capture device; its frames
  // come as local render-frame events. Local engine calls, quick.
  virtual void startLocalVideo() = 0;
  virtual void stopLocalVideo() = 0;
};

}  // namespace velto
