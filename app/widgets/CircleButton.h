#pragma once

#include "app/widgets/NSButtonWithHand.h"

// A small round checkable button that shows a plus sign when on and a cross
// when off, darker while pressed. It has no title, so it is made with the
// accessible name that says what it does. Main thread only.
class CircleButton : public NSButtonWithHand {
  Q_OBJECT
 public:
  explicit CircleButton(const QString& accessibleName, QWidget* parent = nullptr);

  QSize sizeHint() const override { return QSize(18, 18); }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
};
