/*
 * Draws a pill-shaped text button and sizes it to its title. The enter, leave and release handlers
 * maintain mMouseInside and request a repaint. paintEvent reads that flag with the pressed,
 * enabled and focus states to choose fill, title colour and focus ring.
 */
#include "app/widgets/OvalButton.h"

#include "app/widgets/Fonts.h"
#include "app/widgets/Palette.h"
#include "app/widgets/Paths.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>

namespace {
// The title sits this far right of the button's drawing rectangle.
constexpr int kTitleOffset = 6;
}

OvalButton::OvalButton(const QString& title, QWidget* parent) : NSButtonWithHand(title, parent) {
  setFont(widgets::fonts::smallSystemFont());
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize OvalButton::sizeHint() const {
  const QFontMetrics metrics(font());
  const QSize text = metrics.size(Qt::TextSingleLine | Qt::TextShowMnemonic, this->text());
  const int height = metrics.height() + 4;
  // The added height leaves room for the two half-circle ends, each half the height wide. With a
  // font height of 14 and a title 40 wide, the button is 18 high and 40 + 18 + 12 = 70 wide.
  return QSize(text.width() + height + 2 * kTitleOffset, height);
}

void OvalButton::enterEvent(QEnterEvent* event) {
  NSButtonWithHand::enterEvent(event);
  mMouseInside = true;
  update();
}

void OvalButton::leaveEvent(QEvent* event) {
  NSButtonWithHand::leaveEvent(event);
  mMouseInside = false;
  update();
}

void OvalButton::mouseReleaseEvent(QMouseEvent* event) {
  NSButtonWithHand::mouseReleaseEvent(event);
  // While the button is held Qt reports no leave; the release says where
  // the pointer went.
  mMouseInside = rect().contains(event->position().toPoint());
  update();
}

void OvalButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QPainterPath pill = widgets::paths::pillInRect(QRectF(rect()).adjusted(2, 0, 0, 0));
  QColor textColor = palette().color(QPalette::ButtonText);
  if (mMouseInside && isEnabled()) {
    painter.fillPath(pill, widgets::palette::grayColor());
    textColor = Qt::white;
  } else {
    painter.fillPath(pill, QColor::fromRgbF(0.5f, 0.5f, 0.5f, 0.3f));
    widgets::paths::strokeInside(painter, pill, QPen(widgets::palette::lightGrayColor(), 1.0));
  }
  if (isDown()) textColor = Qt::white;  // the alternate title, shown while pressed
  // Later tests override earlier ones, so disabled wins over the rest. A press from the keyboard
  // turns the title white even with the pointer elsewhere.
  if (!isEnabled()) textColor = palette().color(QPalette::Disabled, QPalette::ButtonText);
  painter.setPen(textColor);
  painter.setFont(font());
  // Only the left edge moves, so the centred title shifts by half the offset, 3 pixels.
  const QRect title = rect().adjusted(kTitleOffset, 0, 0, 0);
  painter.drawText(title, Qt::AlignCenter | Qt::TextSingleLine | Qt::TextShowMnemonic, text());
  if (hasFocus()) {
    painter.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
    painter.setBrush(Qt::NoBrush);
    // The inset is the pill's own 2 pixels on the left plus half the 1.5 pen, which keeps the ring
    // inside the widget.
    painter.drawPath(widgets::paths::pillInRect(QRectF(rect()).adjusted(2.75, 0.75, -0.75, -0.75)));
  }
}
