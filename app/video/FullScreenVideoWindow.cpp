/*
 * Puts the remote picture, the self-view and the controls into one top-level window and switches
 * them on and off together. The self-view is a child of the remote view, so it moves with the
 * picture. enter() and leave() are a pair guarded by mEntered, so a repeated call changes nothing.
 * Keys, a double-click and closing only emit leaveRequested; the window stays up until leave() is
 * called.
 */
#include "app/video/FullScreenVideoWindow.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>

#include <cmath>

#include "app/video/VideoCallPreviewWindow.h"
#include "app/video/VideoCallView.h"
#include "app/video/VideoHUDView.h"

FullScreenVideoWindow::FullScreenVideoWindow(const InputIdleClock& idle, QWidget* parent)
    : QWidget(parent, Qt::Window), mPicture(new VideoCallView(this)) {
  setWindowTitle(tr("Video"));
  setAccessibleName(tr("Full-screen video"));
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::StrongFocus);
  mPicture->setAccessibleName(tr("Remote video"));
  // Only the remote view gets the watchdog; the self-view keeps the default, off.
  mPicture->setWatchdogEnabled(true);
  mSelfView = new VideoCallPreviewWindow(mPicture);
  mHud = new VideoHUDView(mPicture, idle);
  connect(mHud, &VideoHUDView::leaveFullScreenRequested, this, &FullScreenVideoWindow::leaveRequested);
  connect(mHud, &VideoHUDView::hangUpRequested, this, &FullScreenVideoWindow::hangUpRequested);
}

FullScreenVideoWindow::~FullScreenVideoWindow() = default;

VideoCallView* FullScreenVideoWindow::selfView() const { return mSelfView->videoView(); }

// On 1920 x 1080, pw is 1440 and fits, so the picture starts 240 pixels in. On 1000 x 1000, pw
// would be 1333, so the width rules instead: ph is 750 and the picture starts 125 pixels down.
QRect FullScreenVideoWindow::pictureRect(const QRect& screen) {
  const int x = screen.x(), y = screen.y(), w = screen.width(), h = screen.height();
  const int pw = int(std::floor(h * 4.0 / 3.0));
  if (pw <= w) return {x + int(std::floor((w - pw) / 2.0)), y, pw, h};
  const int ph = int(std::floor(w * 3.0 / 4.0));
  return {x, y + int(std::floor((h - ph) / 2.0)), w, ph};
}

void FullScreenVideoWindow::enter(const QRect& screenGeometry) {
  if (mEntered) return;
  mEntered = true;
  if (screenGeometry.isValid()) {
    setGeometry(screenGeometry);
    show();
  } else {
    // The whole screen also where no window manager takes the full-screen state.
    if (QScreen* s = screen()) setGeometry(s->geometry());
    showFullScreen();
  }
  mSelfView->resetToLowerLeft();
  mSelfView->videoView()->start();
  mPicture->start();
  // A second entry at an unchanged size brings no resize event, so the controls are placed here as
  // well.
  mHud->placeOverPicture();
  mHud->startTimers();
  raise();
  activateWindow();
  setFocus();
}

void FullScreenVideoWindow::leave() {
  if (!mEntered) return;
  mEntered = false;
  mHud->stopTimers();
  mSelfView->videoView()->stop();
  mPicture->stop();
  hide();
}

void FullScreenVideoWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The picture gets its geometry first, since the controls are then placed over it.
  mPicture->setGeometry(pictureRect(rect()));
  mHud->placeOverPicture();
}

void FullScreenVideoWindow::keyPressEvent(QKeyEvent* event) {
  // F counts only without modifiers, so Ctrl+F goes on to QWidget; Esc counts with any.
  if (event->key() == Qt::Key_Escape || (event->key() == Qt::Key_F && event->modifiers() == Qt::NoModifier)) {
    emit leaveRequested();
    return;
  }
  QWidget::keyPressEvent(event);
}

void FullScreenVideoWindow::mouseDoubleClickEvent(QMouseEvent*) { emit leaveRequested(); }

void FullScreenVideoWindow::closeEvent(QCloseEvent* event) {
  // Closing leaves full screen; the call and its window stay.
  event->ignore();
  emit leaveRequested();
}

void FullScreenVideoWindow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
}
