/*
 * Paints a round toggle button wholly by itself, from the state its button base class keeps:
 * enabled, pressed, checked and focused. The constructor makes it checkable and fixes its size to
 * the size hint, and paintEvent() layers a disc, a sign and a focus ring.
 */
#include "app/widgets/CircleButton.h"

#include "app/widgets/Palette.h"
#include "app/widgets/Paths.h"

#include <QPainter>

#include <cmath>

using widgets::palette::white;
using widgets::paths::appendBezierPathWithRoundedRectangle;

CircleButton::CircleButton(const QString& accessibleName, QWidget* parent) : NSButtonWithHand(parent) {
  setCheckable(true);
  setAccessibleName(accessibleName);
  setToolTip(accessibleName);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void CircleButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Set before anything is drawn, so the disc, sign and ring all fade alike.
  if (!isEnabled()) painter.setOpacity(0.4);
  const bool pressed = isDown();
  const QRectF b = rect();
  QPainterPath outer;
  appendBezierPathWithRoundedRectangle(outer, b, std::floor(b.height() / 2));
  painter.fillPath(outer, Qt::white);
  QPainterPath inner;
  // Inset by 1 on each side, which leaves a white rim of the outer disc. At 18x18 the radii are 9
  // and 8.
  appendBezierPathWithRoundedRectangle(inner, b.adjusted(1, 1, -1, -1), std::floor((b.height() - 2) / 2));
  painter.fillPath(inner, white(pressed ? 0.3 : 0.4));

  painter.setPen(QPen(pressed ? white(0.8) : QColor(Qt::white), 2.0));
  const qreal x = b.x(), y = b.y(), w = b.width(), h = b.height();
  if (isChecked()) {
    const qreal midX = x + std::floor(w / 2), midY = y + std::floor(h / 2);
    painter.drawLine(QPointF(midX, y + 4), QPointF(midX, y + h - 4));
    painter.drawLine(QPointF(x + 4, midY), QPointF(x + w - 4, midY));
  } else {
    painter.drawLine(QPointF(x + 5, y + 5), QPointF(x + w - 5, y + h - 5));
    painter.drawLine(QPointF(x + w - 5, y + 5), QPointF(x + 5, y + h - 5));
  }
  if (hasFocus()) {
    painter.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
    painter.setBrush(Qt::NoBrush);
    // The inset is half the 1.5 pen width, so the whole stroke stays inside the widget and is not
    // clipped.
    painter.drawEllipse(b.adjusted(0.75, 0.75, -0.75, -0.75));
  }
}
