#pragma once

#include <QTimer>
#include <QWidget>

// A cover in the window's background colour that fades away to reveal what
// lies under it: reset() shows it opaque and lowers its opacity by 0.2 every
// 50 ms until it is gone (about 0.3 s), then hides it. A reset during a fade
// is ignored. Hidden when made. Main thread only.
class FadeView : public QWidget {
  Q_OBJECT
 public:
  explicit FadeView(QWidget* parent = nullptr);

  qreal alpha() const { return mAlpha; }
  bool isFading() const { return mTimer.isActive(); }

 public slots:
  void reset();
  // One step of the fade (the timer's).
  void fade();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QTimer mTimer;
  qreal mAlpha = 0;
};
