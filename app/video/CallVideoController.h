#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>

#include <functional>
#include <memory>
#include <optional>

#include "app/core/bridge/EngineEventTypes.h"
#include "app/core/calls/RemoteVideoPrompt.h"
#include "app/core/services/SettingKeys.h"

class FullScreenVideoWindow;
class InputIdleClock;
class QShortcut;
class VXOverlayWindow;
class VideoCallPreviewWindow;
class VideoCallView;

namespace velto {
class SessionState;
class Settings;
}

// The call window's video mode: the peer's picture in the window's video
// area with the self-view over its lower left corner and the remote-video
// prompt over it, full-screen video, and when the call's video starts and
// stops (startCallVideo/stopCallVideo, for the engine). The window grows
// into video mode and shrinks back out of it; its size in video mode is
// remembered under kVideoSizeKey. Frames go to the views only in video mode
// or full screen, the peer's only once accepted. Made per call window, a
// child of it. Main thread only.
class CallVideoController : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kVideoSizeKey = velto::keys::kCallWindowVideoSize;
  // How much the window grows the first time, and its least size in video mode
  // (below its toolbar).
  static constexpr int kGrowBy = 311;
  static constexpr int kMinimumVideoWidth = 376;
  static constexpr int kMinimumVideoHeight = 447 + 22;

  struct Parts {
    QWidget* area = nullptr;                       // required: where the peer's picture goes
    const InputIdleClock* idle = nullptr;          // required: the full-screen controls' fade
    // Required; the remote-video prompt's standing choice is its kAcceptVideoPrefs.
    velto::Settings* settings = nullptr;
    // Whether the peer is a contact (the prompt's "ask strangers"); none: a stranger.
    const velto::SessionState* session = nullptr;
  };

  explicit CallVideoController(Parts parts, QObject* parent = nullptr);
  ~CallVideoController() override;

  // The peer's video packets arrived (session event 37): the prompt (or the
  // standing choice) decides; the window opens into video mode unless the
  // user switched video off.
  void videoPacketsArrived();
  // An outgoing video call: video mode at once, the peer's picture accepted;
  // the call's video starts when the call connects (callConnected).
  void showExpanded();
  void callConnected();
  // The user's video control: on (accepting the peer's picture) or off.
  void toggleVideo();
  // Full screen (entered from video mode; a first entry switches video on).
  // `screen` places it on a rectangle (tests).
  void toggleFullScreen();
  void enterFullScreen(const QRect& screen = {});
  void leaveFullScreen();
  // The call ends: the call's video stops when it runs, full screen goes.
  void stopAll();
  // The call was held or taken back: a running call video pauses and resumes.
  void setCallOnHold(bool onHold);

  // Frames from the engine's mailbox (main thread).
  void renderLocalFrame(const velto::VideoFrame& frame);
  void renderRemoteFrame(const velto::VideoFrame& frame);
  void renderRemoteFrameBlank();

  bool hasAcceptedRemoteVideo() const { return mPrompt.hasAcceptedRemoteVideo(); }
  bool isInVideoMode() const { return mVideoMode; }
  bool isFullScreen() const;
  bool userCollapsed() const { return mUserCollapsed; }
  velto::RemoteVideoPrompt& prompt() { return mPrompt; }
  VideoCallView* remoteView() const;
  VideoCallView* localView() const;
  VideoCallPreviewWindow* selfViewWindow() const;
  VXOverlayWindow* overlay() const;
  // Null until full screen is first entered.
  FullScreenVideoWindow* fullScreenWindow() const { return mFullScreen.get(); }

 signals:
  void startCallVideo();
  void stopCallVideo();
  void callVideoPlayingChanged(bool playing);
  void videoModeChanged(bool on);
  void fullScreenChanged(bool on);
  void hangUpRequested();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void expand();
  void collapse();
  QSize minimumVideoSize() const;
  void applySize(const QSize& size);
  VideoCallView* remoteTarget() const;
  VideoCallView* localTarget() const;

  Parts mParts;
  velto::RemoteVideoPrompt mPrompt;
  QPointer<QWidget> mWindow;
  QPointer<VideoCallView> mRemote;
  QPointer<VideoCallPreviewWindow> mSelfView;
  QPointer<VXOverlayWindow> mOverlay;
  QShortcut* mFullScreenKey = nullptr;
  // The filtered objects by address only: their events come also while they
  // are torn down, when no cast to their own class is sound.
  const QObject* mRemoteKey = nullptr;
  const QObject* mWindowKey = nullptr;
  std::unique_ptr<FullScreenVideoWindow> mFullScreen;
  bool mVideoMode = false;
  bool mUserCollapsed = false;
  bool mStartOnConnect = false;
  bool mApplyingSize = false;
  bool mPaused = false;  // the call's video paused by a hold
  QSize mCollapsedSize;
  QSize mCollapsedMinimum;
};
