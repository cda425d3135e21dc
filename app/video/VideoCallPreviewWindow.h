#pragma once

#include <QPoint>
#include <QWidget>

class VideoCallView;

// The self-view: a child of the video view it floats over (its bounding
// view), a quarter of that view each way, in a thin white frame around its
// own VideoCallView. It can be dragged inside the view (8 pixels in from
// every edge), snaps to the nearest corner when let go, and keeps that corner
// and its quarter size when the view is resized. A child widget rather than a
// window, since Wayland does not let a program place its child windows.
// Main thread only.
class VideoCallPreviewWindow : public QWidget {
  Q_OBJECT

 public:
  // `boundingView` becomes the parent; the self-view starts at its lower left.
  explicit VideoCallPreviewWindow(QWidget* boundingView);

  VideoCallView* videoView() const { return mView; }
  bool bindToRight() const { return mRight; }
  bool bindToBottom() const { return mBottom; }
  // The bounding view's frame inset by 8 pixels (in the view's coordinates).
  QRect boundingRect() const;
  // Back to the lower left corner (a new expansion of the video window).
  void resetToLowerLeft();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void placeAtCorner();

  VideoCallView* mView;
  QPoint mPressOffset;  // mouse position minus origin, in the parent's coordinates
  bool mDragging = false;
  bool mRight = false;
  bool mBottom = true;
};
