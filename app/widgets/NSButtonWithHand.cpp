#include "app/widgets/NSButtonWithHand.h"

#include <QEvent>

NSButtonWithHand::NSButtonWithHand(QWidget* parent) : QPushButton(parent) { updateCursor(); }

NSButtonWithHand::NSButtonWithHand(const QString& text, QWidget* parent) : QPushButton(text, parent) {
  updateCursor();
}

void NSButtonWithHand::changeEvent(QEvent* event) {
  QPushButton::changeEvent(event);
  if (event->type() == QEvent::EnabledChange) updateCursor();
}

void NSButtonWithHand::updateCursor() {
  // A disabled widget still shows its own cursor in Qt; take it away.
  if (isEnabled()) {
    setCursor(Qt::PointingHandCursor);
  } else {
    unsetCursor();
  }
}
