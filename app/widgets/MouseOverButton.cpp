/*
 * Draws an image button whose picture follows its state. The enter, leave and enabled-change
 * handlers keep mHovered current and ask for a repaint. paintEvent then lets shownIcon() pick the
 * image, so a new state that affects the choice must also call update().
 */
#include "app/widgets/MouseOverButton.h"

#include <QEnterEvent>
#include <QEvent>
#include <QPainter>
#include <QStyleOptionFocusRect>
#include <QStylePainter>

namespace velto {

MouseOverButton::MouseOverButton(QWidget* parent) : QAbstractButton(parent) {
  setAttribute(Qt::WA_Hover);
  setFocusPolicy(Qt::StrongFocus);
  setIconSize(QSize(24, 24));
}

void MouseOverButton::setHoverIcon(const QIcon& icon) {
  mHover = icon;
  update();
}

void MouseOverButton::setPressedIcon(const QIcon& icon) {
  mPressed = icon;
  update();
}

// Pressed comes before hover, and a state whose image is null falls through to the next: a hovered
// button held down without a pressed image shows the hover image, and icon() if that is null too.
QIcon MouseOverButton::shownIcon() const {
  if (isDown() && !mPressed.isNull()) return mPressed;
  if (mHovered && isEnabled() && !mHover.isNull()) return mHover;
  return icon();
}

void MouseOverButton::enterEvent(QEnterEvent* event) {
  QAbstractButton::enterEvent(event);
  if (!isEnabled()) return;
  mHovered = true;
  update();
}

void MouseOverButton::leaveEvent(QEvent* event) {
  QAbstractButton::leaveEvent(event);
  mHovered = false;
  update();
}

void MouseOverButton::changeEvent(QEvent* event) {
  QAbstractButton::changeEvent(event);
  // Disabled under the mouse: back to the plain image, and it stays there
  // until the mouse comes in again.
  if (event->type() == QEvent::EnabledChange && !isEnabled()) {
    mHovered = false;
    update();
  }
}

void MouseOverButton::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  const QIcon::Mode mode = isEnabled() ? QIcon::Normal : QIcon::Disabled;
  shownIcon().paint(&painter, rect(), Qt::AlignCenter, mode);
  if (hasFocus()) {
    QStyleOptionFocusRect focus;
    focus.initFrom(this);
    focus.rect = rect();
    painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
  }
}

}  // namespace velto
