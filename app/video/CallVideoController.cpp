/*
 * Runs the video side of a call window: it switches video mode and full screen on and off, passes
 * frames to the view now in use and relays the prompt's start and stop of the call's video. The
 * public methods combine three things: expand() and collapse() for the window, mPrompt for whether
 * video runs and is accepted, and the full-screen window. mVideoMode says which mode holds,
 * mUserCollapsed keeps arriving packets from reopening video the user closed, and mApplyingSize
 * separates the code's resizes from the user's.
 */
#include "app/video/CallVideoController.h"

#include <QEvent>
#include <QLayout>
#include <QShortcut>
#include <QToolBar>

#include "app/video/FullScreenVideoWindow.h"
#include "app/video/VXOverlayWindow.h"
#include "app/video/VideoCallPreviewWindow.h"
#include "app/video/VideoCallView.h"
#include "app/core/services/Settings.h"
#include "app/core/session/SessionState.h"

namespace {

// "WIDTHxHEIGHT", as the size is kept.
QSize callVideoSizeFromText(const QString& text) {
  // "800x600" gives 800 by 600. "800", "0x600" and "20000x600" all give an invalid QSize, which
  // makes expand() fall back to growing the window.
  const QStringList parts = text.split(QLatin1Char('x'));
  if (parts.size() != 2) return {};
  bool wOk = false, hOk = false;
  const int w = parts[0].toInt(&wOk), h = parts[1].toInt(&hOk);
  if (!wOk || !hOk || w <= 0 || h <= 0 || w > 16384 || h > 16384) return {};
  return {w, h};
}

// Height of a visible toolbar that is a direct child of the window, else 0. The window must not be
// null.
int callVideoToolbarHeight(const QWidget* window) {
  const auto* bar = window->findChild<QToolBar*>(QString(), Qt::FindDirectChildrenOnly);
  return bar && bar->isVisible() ? bar->height() : 0;
}

}  // namespace

CallVideoController::CallVideoController(Parts parts, QObject* parent) : QObject(parent), mParts(std::move(parts)) {
  Q_ASSERT(mParts.area && mParts.idle && mParts.settings);
  mWindow = mParts.area->window();
  mRemote = new VideoCallView(mParts.area);
  mRemote->setObjectName(QStringLiteral("m_remoteVideoView"));
  mRemote->setAccessibleName(tr("Remote video"));
  mRemote->setWatchdogEnabled(true);
  mRemote->setMinimumSize(160, 120);
  if (QLayout* layout = mParts.area->layout()) layout->addWidget(mRemote);
  mSelfView = new VideoCallPreviewWindow(mRemote);
  mOverlay = new VXOverlayWindow(mRemote);
  mOverlay->attach(&mPrompt);
  mRemote->installEventFilter(this);
  // Kept as plain addresses for eventFilter(), which compares them and never follows them.
  mRemoteKey = mRemote.data();
  mWindowKey = mWindow.data();
  if (mWindow) {
    mWindow->installEventFilter(this);
    // F toggles full screen while the window shows video.
    mFullScreenKey = new QShortcut(QKeySequence(Qt::Key_F), mWindow);
    mFullScreenKey->setContext(Qt::WindowShortcut);
    // Off outside video mode, so a plain F does nothing here until expand() turns it on.
    mFullScreenKey->setEnabled(false);
    connect(mFullScreenKey, &QShortcut::activated, this, &CallVideoController::toggleFullScreen);
  }
  connect(&mPrompt, &velto::RemoteVideoPrompt::startCallVideo, this, &CallVideoController::startCallVideo);
  connect(&mPrompt, &velto::RemoteVideoPrompt::stopCallVideo, this, &CallVideoController::stopCallVideo);
}

CallVideoController::~CallVideoController() {
  // Leaves without going through leaveFullScreen(), so no signal goes out and the call window
  // isn't raised during teardown.
  if (mFullScreen) mFullScreen->leave();
}

VideoCallView* CallVideoController::localView() const { return mSelfView ? mSelfView->videoView() : nullptr; }
VideoCallView* CallVideoController::remoteView() const { return mRemote; }
VideoCallPreviewWindow* CallVideoController::selfViewWindow() const { return mSelfView; }
VXOverlayWindow* CallVideoController::overlay() const { return mOverlay; }

bool CallVideoController::isFullScreen() const { return mFullScreen && mFullScreen->isEntered(); }

void CallVideoController::videoPacketsArrived() {
  const std::optional<int> settings = mParts.settings->intValue(velto::keys::kAcceptVideoPrefs);
  // Without a session the peer counts as not listed.
  const bool listed = mParts.session && mParts.session->currentCallPeerIsContact();
  // Only the prompt is raised: the own camera waits for the user's answer.
  mPrompt.videoPacketsArrived(settings, listed);
  if (!mVideoMode && !mUserCollapsed) expand();
}

void CallVideoController::showExpanded() {
  // Remembered until callConnected(), since the call's video can't start before then.
  mStartOnConnect = true;
  if (!mVideoMode) expand();
}

void CallVideoController::callConnected() {
  if (!mStartOnConnect) return;
  // Used up at the first connect, so a later call of this method doesn't start video again. If
  // video mode was left meanwhile, nothing starts.
  mStartOnConnect = false;
  if (mVideoMode) mPrompt.userStartedVideo();
}

void CallVideoController::toggleVideo() {
  if (mVideoMode) {
    // Set only here, on the user's own switch-off; stopAll() leaves it alone. It holds until the
    // user switches video on again.
    mUserCollapsed = true;
    mStartOnConnect = false;
    if (isFullScreen()) leaveFullScreen();
    mPrompt.userStoppedVideo();
    collapse();
    return;
  }
  mUserCollapsed = false;
  expand();
  mPrompt.userStartedVideo();
}

void CallVideoController::toggleFullScreen() {
  if (isFullScreen()) {
    leaveFullScreen();
  } else {
    enterFullScreen();
  }
}

void CallVideoController::enterFullScreen(const QRect& screen) {
  if (isFullScreen()) return;
  // Goes through the user's control, so entering from a plain call also starts the video and
  // clears mUserCollapsed.
  if (!mVideoMode) toggleVideo();
  // Made at the first entry and then reused, so its signals are connected once.
  if (!mFullScreen) {
    mFullScreen = std::make_unique<FullScreenVideoWindow>(*mParts.idle);
    mFullScreen->setObjectName(QStringLiteral("fullScreenVideoWindow"));
    connect(mFullScreen.get(), &FullScreenVideoWindow::leaveRequested, this, &CallVideoController::leaveFullScreen);
    connect(mFullScreen.get(), &FullScreenVideoWindow::hangUpRequested, this, [this] {
      leaveFullScreen();
      emit hangUpRequested();
    });
  }
  // On the call window's screen.
  if (!screen.isValid() && mWindow && mWindow->screen()) mFullScreen->setScreen(mWindow->screen());
  mFullScreen->enter(screen);
  emit fullScreenChanged(true);
}

void CallVideoController::leaveFullScreen() {
  if (!isFullScreen()) return;
  mFullScreen->leave();
  if (mWindow) {
    mWindow->raise();
    mWindow->activateWindow();
  }
  emit fullScreenChanged(false);
}

void CallVideoController::stopAll() {
  mStartOnConnect = false;
  if (isFullScreen()) leaveFullScreen();
  mPrompt.userStoppedVideo();
  if (mVideoMode) collapse();
}

// Acts only on a change. Holding a running video sets mPaused and sends playing false; ending the
// hold clears it and sends true. If video ends during the hold and a second hold call comes, pause
// is false while mPaused is true, and the inner test keeps the pause until the hold really ends.
void CallVideoController::setCallOnHold(bool onHold) {
  const bool pause = onHold && mVideoMode && mPrompt.isCallVideoRunning();
  if (pause == mPaused) return;
  // A pause is taken back when the hold ends, also when video mode ended meanwhile.
  if (!onHold || pause) {
    mPaused = pause;
    emit callVideoPlayingChanged(!pause);
  }
}

// Full screen wins over the window's own view, so a frame goes to one view at a time; null outside
// both modes drops it.
VideoCallView* CallVideoController::remoteTarget() const {
  if (isFullScreen()) return mFullScreen->remoteView();
  return mVideoMode ? mRemote.data() : nullptr;
}

VideoCallView* CallVideoController::localTarget() const {
  if (isFullScreen()) return mFullScreen->selfView();
  return mVideoMode ? localView() : nullptr;
}

void CallVideoController::renderLocalFrame(const velto::VideoFrame& frame) {
  if (VideoCallView* view = localTarget()) view->renderFrame(frame);
}

void CallVideoController::renderRemoteFrame(const velto::VideoFrame& frame) {
  // Until the picture is accepted, an arriving frame paints the view blank instead of showing the
  // peer.
  if (!mPrompt.hasAcceptedRemoteVideo()) return renderRemoteFrameBlank();
  if (VideoCallView* view = remoteTarget()) view->renderFrame(frame);
}

void CallVideoController::renderRemoteFrameBlank() {
  if (VideoCallView* view = remoteTarget()) view->renderBlank();
}

QSize CallVideoController::minimumVideoSize() const {
  if (!mWindow) return {};
  // With a 40 pixel toolbar this is 376 by 447 + 22 + 40 = 509.
  return {kMinimumVideoWidth, kMinimumVideoHeight + callVideoToolbarHeight(mWindow)};
}

void CallVideoController::applySize(const QSize& size) {
  if (!mWindow) return;
  // Lets eventFilter() tell this resize from the user's, so it isn't stored as the preferred size.
  mApplyingSize = true;
  mWindow->resize(size);
  mApplyingSize = false;
}

void CallVideoController::expand() {
  if (mVideoMode) return;
  mVideoMode = true;
  if (mWindow) {
    // Read before the minimum is raised below, which can already enlarge the window; collapse()
    // returns to these values.
    mCollapsedSize = mWindow->size();
    mCollapsedMinimum = mWindow->minimumSize();
  }
  // Shown before the least size is worked out, because layouts leave hidden widgets out of their
  // minimum.
  mParts.area->show();
  mRemote->start();
  localView()->start();
  mSelfView->resetToLowerLeft();
  if (mFullScreenKey) mFullScreenKey->setEnabled(true);
  if (mWindow) {
    const QSize least = minimumVideoSize().expandedTo(mWindow->minimumSizeHint());
    // A larger least size resizes the window: that is not the user's size.
    mApplyingSize = true;
    mWindow->setMinimumSize(least);
    mApplyingSize = false;
    QSize size = callVideoSizeFromText(mParts.settings->stringValue(kVideoSizeKey));
    // With nothing stored, a 300x200 window asks for 300x511; expandedTo() then takes the larger
    // of each side, so a least size of 376x469 makes it 376x511.
    if (!size.isValid()) size = QSize(mCollapsedSize.width(), mCollapsedSize.height() + kGrowBy);
    applySize(size.expandedTo(least));
  }
  emit videoModeChanged(true);
}

void CallVideoController::collapse() {
  if (!mVideoMode) return;
  // Cleared before the window shrinks, so eventFilter() doesn't store the small size as the video
  // size.
  mVideoMode = false;
  if (mFullScreenKey) mFullScreenKey->setEnabled(false);
  mRemote->stop();
  localView()->stop();
  mParts.area->hide();
  if (mWindow) {
    // The old minimum comes back first, or the window couldn't shrink below the video minimum.
    mWindow->setMinimumSize(mCollapsedMinimum);
    if (mCollapsedSize.isValid()) applySize(mCollapsedSize);
  }
  emit videoModeChanged(false);
}

bool CallVideoController::eventFilter(QObject* watched, QEvent* event) {
  if (watched == mRemoteKey && event->type() == QEvent::MouseButtonDblClick) {
    toggleFullScreen();
    // The double click is used up here; the resize below is only watched and goes on to the
    // window.
    return true;
  }
  // The user's own size of the video window is kept for the next one.
  if (watched == mWindowKey && event->type() == QEvent::Resize && mVideoMode && !mApplyingSize && mWindow &&
      mWindow->isVisible()) {
    const QSize size = mWindow->size();
    mParts.settings->setString(kVideoSizeKey, QStringLiteral("%1x%2").arg(size.width()).arg(size.height()));
  }
  return QObject::eventFilter(watched, event);
}
