#pragma once

#include <QPoint>
#include <QPointer>
#include <QTimer>
#include <QWidget>

class InputIdleClock;
class QGraphicsOpacityEffect;
class QPropertyAnimation;
class QToolButton;

// The heads-up controls of full-screen video: a child of the full-screen
// picture (its bounding view) with the panel "VideoHudFrame" and the buttons
// to leave full screen and to hang up. It can be dragged inside the picture
// (8 pixels in from every edge) and fades out when the user has left mouse
// and keyboard alone for 2 s, unless the mouse is over it; the next input
// brings it back. The idle rule runs every 0.5 s while the timers run
// (idleTick() for tests). It plays the design's heads-up window and view in
// one widget. Main thread only.
class VideoHUDView : public QWidget {
  Q_OBJECT

 public:
  // `idle` must outlive the view.
  VideoHUDView(QWidget* boundingView, const InputIdleClock& idle);

  // Repeating 0.5 s idle check; shown at full opacity.
  void startTimers();
  void stopTimers();
  bool timersRunning() const { return mIdleTimer.isActive(); }
  void idleTick();

  bool isFadedOut() const { return mHidden; }
  bool isMouseInside() const { return mMouseInside; }
  void setMouseInside(bool inside) { mMouseInside = inside; }
  qreal opacity() const;
  QRect boundingRect() const;
  // Centred across the picture, a quarter of the way up from its bottom.
  void placeOverPicture();

  QToolButton* leaveButton() const { return mLeave; }
  QToolButton* hangUpButton() const { return mHangUp; }

  static constexpr double kFadeAfterSeconds = 2.0;

 signals:
  void leaveFullScreenRequested();
  void hangUpRequested();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  void fadeTo(qreal opacity);

  const InputIdleClock& mIdle;
  QTimer mIdleTimer;
  QGraphicsOpacityEffect* mEffect;
  QPointer<QPropertyAnimation> mFade;
  QToolButton* mLeave;
  QToolButton* mHangUp;
  QPoint mPressOffset;
  bool mHidden = false;
  bool mMouseInside = false;
};
