/*
 * Keeps a framed child view in a corner of its parent and lets the left button drag it. Only the
 * corner is remembered, as mRight and mBottom; placeAtCorner() works out size and position from it
 * afresh at each parent resize. mDragging ties press, move and release together, and positions
 * during a drag are clamped but not stored.
 */
#include "app/video/VideoCallPreviewWindow.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>

#include "app/video/SelfViewGeometry.h"
#include "app/video/VideoCallView.h"

VideoCallPreviewWindow::VideoCallPreviewWindow(QWidget* boundingView)
    : QWidget(boundingView), mView(new VideoCallView(this)) {
  setAccessibleName(tr("Self view"));
  setCursor(Qt::OpenHandCursor);
  mView->setAccessibleName(tr("Your picture"));
  // Clicks on the picture go to the frame, which drags.
  mView->setAttribute(Qt::WA_TransparentForMouseEvents);
  if (boundingView) boundingView->installEventFilter(this);
  placeAtCorner();
  // Qt does not show a child created under an already visible parent by itself.
  show();
}

QRect VideoCallPreviewWindow::boundingRect() const {
  return parentWidget() ? selfview::boundingArea(parentWidget()->rect()) : QRect();
}

void VideoCallPreviewWindow::resetToLowerLeft() {
  mRight = false;
  mBottom = true;
  placeAtCorner();
}

void VideoCallPreviewWindow::placeAtCorner() {
  if (!parentWidget()) return;
  // In an 800 x 600 parent the frame is 200 x 150 and the area spans 8 to 792 across and 8 to 592
  // down, so the lower left corner gives the origin (8, 442).
  const QSize size = selfview::quarterSize(parentWidget()->size());
  setGeometry(QRect(selfview::cornerOrigin(boundingRect(), size, mRight, mBottom), size));
  // The two pixels left free on each side show the white of paintEvent() as the frame.
  mView->setGeometry(rect().adjusted(2, 2, -2, -2));
}

bool VideoCallPreviewWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) placeAtCorner();
  return QWidget::eventFilter(watched, event);
}

void VideoCallPreviewWindow::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !parentWidget()) return QWidget::mousePressEvent(event);
  mDragging = true;
  // Measured in the parent's coordinates, because the widget's own move along with it during the
  // drag.
  mPressOffset = parentWidget()->mapFromGlobal(event->globalPosition().toPoint()) - pos();
  setCursor(Qt::ClosedHandCursor);
}

void VideoCallPreviewWindow::mouseMoveEvent(QMouseEvent* event) {
  if (!mDragging || !parentWidget()) return QWidget::mouseMoveEvent(event);
  const QPoint wanted = parentWidget()->mapFromGlobal(event->globalPosition().toPoint()) - mPressOffset;
  move(selfview::clampToArea(wanted, size(), boundingRect()));
}

void VideoCallPreviewWindow::mouseReleaseEvent(QMouseEvent* event) {
  if (!mDragging || event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
  mDragging = false;
  setCursor(Qt::OpenHandCursor);
  // The frame's centre decides, not the pointer, so it does not matter where the frame was
  // grabbed.
  const selfview::Corner corner = selfview::nearestCorner(geometry(), boundingRect());
  mRight = corner.right;
  mBottom = corner.bottom;
  placeAtCorner();
}

void VideoCallPreviewWindow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::white);
}
