/*
 * Fades, places and drags the panel of controls over a full-screen picture. A 500 ms timer calls
 * idleTick(), which reads the input clock and the mouse-inside flag and starts fades through
 * fadeTo(); mHidden holds the state being faded to, so a change of state starts one animation. A
 * single opacity effect covers the panel and its buttons together. Dragging and placement both
 * pass through clampToArea() with boundingRect(), and button clicks leave as signals.
 */
#include "app/video/VideoHUDView.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QToolButton>

#include <cmath>

#include "app/video/InputIdleClock.h"
#include "app/video/SelfViewGeometry.h"
#include "app/video/VideoArtwork.h"
#include "app/widgets/Artwork.h"

namespace {

QToolButton* hudButton(const QString& text, QWidget* parent) {
  auto* b = new QToolButton(parent);
  b->setText(text);
  b->setAccessibleName(text);
  b->setToolButtonStyle(Qt::ToolButtonTextOnly);
  b->setAutoRaise(true);
  b->setFocusPolicy(Qt::NoFocus);  // keys stay with the full-screen window (Esc, F)
  b->setStyleSheet(QStringLiteral("QToolButton { color: white; padding: 6px 12px; border-radius: 6px; }"
                                  "QToolButton:hover { background: rgba(255,255,255,40); }"));
  return b;
}

}  // namespace

VideoHUDView::VideoHUDView(QWidget* boundingView, const InputIdleClock& idle)
    : QWidget(boundingView), mIdle(idle), mEffect(new QGraphicsOpacityEffect(this)) {
  // Runs before resize() below reads the size of "VideoHudFrame", since Artwork gives an empty
  // size for an unregistered name.
  registerVideoArtwork();
  setAccessibleName(tr("Video controls"));
  setAttribute(Qt::WA_TranslucentBackground);
  mEffect->setOpacity(1.0);
  setGraphicsEffect(mEffect);
  mLeave = hudButton(tr("Exit Full Screen"), this);
  mHangUp = hudButton(tr("Hang Up"), this);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 8, 12, 8);
  row->addWidget(mLeave);
  row->addStretch();
  row->addWidget(mHangUp);
  connect(mLeave, &QToolButton::clicked, this, &VideoHUDView::leaveFullScreenRequested);
  connect(mHangUp, &QToolButton::clicked, this, &VideoHUDView::hangUpRequested);
  resize(Artwork::shared().size(QStringLiteral("VideoHudFrame")).toSize());
  mIdleTimer.setInterval(500);
  connect(&mIdleTimer, &QTimer::timeout, this, &VideoHUDView::idleTick);
}

// Stops a running fade before setting the opacity, or its next step would overwrite the 1.0.
void VideoHUDView::startTimers() {
  mIdleTimer.start();
  mHidden = false;
  if (mFade) mFade->stop();
  mEffect->setOpacity(1.0);
}

void VideoHUDView::stopTimers() { mIdleTimer.stop(); }

qreal VideoHUDView::opacity() const { return mEffect->opacity(); }

// Acts only on a change of state, so a long idle spell does not restart the fade at each tick.
// With a 500 ms tick and a 2 s limit, fading starts about 2.0 to 2.5 s after the last input.
void VideoHUDView::idleTick() {
  if (mIdle.secondsSinceLastInput() >= kFadeAfterSeconds) {
    if (!mHidden && !mMouseInside) {
      fadeTo(0.0);
      mHidden = true;
    }
  } else if (mHidden) {
    fadeTo(1.0);
    mHidden = false;
  }
}

// Starts from the opacity reached so far, so a fade reversed at 0.5 goes back from 0.5 without a
// jump. The animation deletes itself once stopped, and the QPointer mFade then becomes null.
void VideoHUDView::fadeTo(qreal opacity) {
  if (mFade) mFade->stop();
  auto* fade = new QPropertyAnimation(mEffect, "opacity", this);
  fade->setDuration(250);
  fade->setStartValue(mEffect->opacity());
  fade->setEndValue(opacity);
  mFade = fade;
  fade->start(QAbstractAnimation::DeleteWhenStopped);
}

QRect VideoHUDView::boundingRect() const {
  return parentWidget() ? selfview::boundingArea(parentWidget()->rect()) : QRect();
}

void VideoHUDView::placeOverPicture() {
  if (!parentWidget()) return;
  const QSize picture = parentWidget()->size();
  // A 400x60 panel on a 1280x720 picture gets x = 440 and fromBottom = 165, so its top is at 720 -
  // 60 - 165 = 495.
  const int x = int(std::floor((picture.width() - width()) * 0.5));
  const int fromBottom = int(std::floor((picture.height() - height()) * 0.25));
  move(selfview::clampToArea(QPoint(x, picture.height() - height() - fromBottom), size(), boundingRect()));
}

void VideoHUDView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  Artwork::shared().draw(p, QStringLiteral("VideoHudFrame"), QRectF(rect()));
}

void VideoHUDView::enterEvent(QEnterEvent* event) {
  mMouseInside = true;
  QWidget::enterEvent(event);
}

void VideoHUDView::leaveEvent(QEvent* event) {
  mMouseInside = false;
  QWidget::leaveEvent(event);
}

void VideoHUDView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !parentWidget()) return QWidget::mousePressEvent(event);
  // Measured in the parent's coordinates, which stay put while the panel moves: a press at (450,
  // 500) on a panel at (440, 495) stores (10, 5), which each move subtracts again.
  mPressOffset = parentWidget()->mapFromGlobal(event->globalPosition().toPoint()) - pos();
}

void VideoHUDView::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton) || !parentWidget()) return QWidget::mouseMoveEvent(event);
  move(selfview::clampToArea(parentWidget()->mapFromGlobal(event->globalPosition().toPoint()) - mPressOffset, size(), boundingRect()));
}
