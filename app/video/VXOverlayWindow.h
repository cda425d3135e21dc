#pragma once

#include <QPointer>
#include <QWidget>

class NoVideoView;
class QPushButton;

namespace velto {
class RemoteVideoPrompt;
}

// The remote-video prompt over a video view: a black child of the view (its
// bounding view) that covers it exactly, follows its size, swallows clicks
// outside its buttons and carries the NoVideoView with "Reject" and
// "Accept". A child widget rather than a window: Wayland does not place child
// windows. Main thread only.
class VXOverlayWindow : public QWidget {
  Q_OBJECT

 public:
  explicit VXOverlayWindow(QWidget* boundingView);

  // Shown while the prompt's model says so; the buttons answer it. The model
  // must outlive the overlay or be deleted first (held weakly).
  void attach(velto::RemoteVideoPrompt* prompt);

  NoVideoView* noVideoView() const { return mPanel; }
  QPushButton* acceptButton() const { return mAccept; }
  QPushButton* rejectButton() const { return mReject; }

 signals:
  void acceptClicked();
  void rejectClicked();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void cover();

  NoVideoView* mPanel;
  QPushButton* mAccept;
  QPushButton* mReject;
  QPointer<velto::RemoteVideoPrompt> mPrompt;
};
