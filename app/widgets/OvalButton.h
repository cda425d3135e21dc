#pragma once

#include "app/widgets/NSButtonWithHand.h"

// A pill-shaped text button that lights up grey, with its title in white,
// while the pointer is over it; a click let go outside it shows the plain
// look again. Main thread only.
class OvalButton : public NSButtonWithHand {
  Q_OBJECT
 public:
  explicit OvalButton(const QString& title, QWidget* parent = nullptr);

  bool mouseInside() const { return mMouseInside; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  bool mMouseInside = false;
};
