#pragma once

#include <QPushButton>

// A push button that shows the pointing-hand cursor while the pointer is over
// it and it is enabled; the base of the link, circle and oval buttons. The
// cursor follows the enabled state at once. Main thread only.
class NSButtonWithHand : public QPushButton {
  Q_OBJECT
 public:
  explicit NSButtonWithHand(QWidget* parent = nullptr);
  explicit NSButtonWithHand(const QString& text, QWidget* parent = nullptr);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void updateCursor();
};
