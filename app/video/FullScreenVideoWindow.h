#pragma once

#include <QRect>
#include <QWidget>

class InputIdleClock;
class VideoCallPreviewWindow;
class VideoCallView;
class VideoHUDView;

// Full-screen video: a window shown full screen (the desktop has no display
// capture to take), black, with the peer's picture at 4:3 in the middle, the
// self-view over its lower left corner and the heads-up controls over it.
// Esc, F, a double-click, the controls' button and closing the window all
// ask to leave full screen (leaveRequested); closing never ends the call.
// The call window owns it, sends the frames to its views while it is shown
// and runs enter() and leave(). Main thread only.
class FullScreenVideoWindow : public QWidget {
  Q_OBJECT

 public:
  // `idle` must outlive the window.
  explicit FullScreenVideoWindow(const InputIdleClock& idle, QWidget* parent = nullptr);
  ~FullScreenVideoWindow() override;

  // Shows the window full screen (on `screenGeometry` when given: tests),
  // starts the views and the controls' timers. Nothing when already shown.
  void enter(const QRect& screenGeometry = {});
  // Stops the timers and the views and hides the window.
  void leave();
  bool isEntered() const { return mEntered; }

  VideoCallView* remoteView() const { return mPicture; }
  VideoCallView* selfView() const;
  VideoCallPreviewWindow* selfViewWindow() const { return mSelfView; }
  VideoHUDView* hud() const { return mHud; }

  // The 4:3 picture inside a screen: full height, centred across; when the
  // screen is narrower than 4:3, full width, centred up and down.
  static QRect pictureRect(const QRect& screen);

 signals:
  void leaveRequested();
  void hangUpRequested();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  VideoCallView* mPicture;
  VideoCallPreviewWindow* mSelfView;
  VideoHUDView* mHud;
  bool mEntered = false;
};
