/*
 * Paints two widgets that share one look: a flat fill, a vertical gradient over the upper part,
 * then a line and light edges on top. Both choose between the key and the ordinary colours by
 * asking isActiveWindow() while painting, and their changeEvent() requests a repaint when the
 * activation changes, so the choice never has to be stored. Later layers cover earlier ones, so
 * the order of the calls in each paintEvent() matters.
 */
#include "app/widgets/GradientBar.h"

#include "app/widgets/Fonts.h"
#include "app/widgets/Palette.h"

#include <QEvent>
#include <QLinearGradient>
#include <QPainter>

#include <cmath>

using widgets::palette::white;

GradientBarColors GradientBarColors::standard() {
  GradientBarColors c;
  c.gradientStart = c.gradientKeyStart = white(0.95);
  c.gradientEnd = c.gradientKeyEnd = white(1.0);
  c.fillColor = c.fillColorKey = white(0.9);
  c.lineColor = white(0.8);
  c.highlightColor = white(1.0, 0.5);
  return c;
}

namespace {

// From `start` at `from`'s row to `end` at `to`'s, filling `rect`.
void fillGradient(QPainter& painter, const QRect& rect, qreal from, qreal to, const QColor& start, const QColor& end) {
  // Both points have x = 0, so the colour changes by row only. `from` may lie below `to`, which is
  // how the view runs its gradient upwards.
  QLinearGradient gradient(QPointF(0, from), QPointF(0, to));
  gradient.setColorAt(0, start);
  gradient.setColorAt(1, end);
  painter.fillRect(rect, gradient);
}

}  // namespace

GradientBarView::GradientBarView(QWidget* parent) : QWidget(parent) {}

void GradientBarView::setColors(const GradientBarColors& colors) {
  mColors = colors;
  update();
}

QRect GradientBarView::gradientRect() const {
  // The design's upper half, y + h / 2 up to the top, counted from the top.
  const int h = height();
  // An odd height gives the gradient the extra row: a height of 25 makes 25 - 12 = 13 rows.
  return QRect(0, 0, width(), h - h / 2);
}

void GradientBarView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::ActivationChange) update();
}

void GradientBarView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const bool main = isActiveWindow();
  const int w = width(), h = height();
  painter.fillRect(rect(), main ? mColors.fillColorKey : mColors.fillColor);
  const QRect upper = gradientRect();
  // Start colour at the lower edge of the upper half, end colour at the top.
  fillGradient(painter, upper, upper.bottom() + 1, upper.top(), main ? mColors.gradientKeyStart : mColors.gradientStart,
               main ? mColors.gradientKeyEnd : mColors.gradientEnd);
  // Drawn after the gradient, which also covers row 0. The two edges start at row 1 so that they
  // leave this line whole.
  painter.fillRect(QRect(0, 0, w, 1), mColors.lineColor);
  painter.fillRect(QRect(0, 1, 1, h - 1), mColors.highlightColor);
  painter.fillRect(QRect(w - 1, 1, 1, h - 1), mColors.highlightColor);
}

GradientBarButton::GradientBarButton(const QString& title, QWidget* parent) : QPushButton(title, parent) {
  setFont(widgets::fonts::smallSystemFont());
}

GradientBarButton::GradientBarButton(const QIcon& icon, const QString& accessibleName, QWidget* parent)
    : QPushButton(parent) {
  setFont(widgets::fonts::smallSystemFont());
  setIcon(icon);
  setAccessibleName(accessibleName);
  setToolTip(accessibleName);
}

void GradientBarButton::setColors(const GradientBarColors& colors) {
  mColors = colors;
  update();
}

QSize GradientBarButton::sizeHint() const {
  if (!icon().isNull()) return iconSize() + QSize(12, 8);
  // Measured with the same flags paintEvent() draws with, so an ampersand that marks a mnemonic
  // adds no width.
  const QSize text = fontMetrics().size(Qt::TextSingleLine | Qt::TextShowMnemonic, this->text());
  return QSize(text.width() + 16, text.height() + 8);
}

void GradientBarButton::changeEvent(QEvent* event) {
  QPushButton::changeEvent(event);
  if (event->type() == QEvent::ActivationChange) update();
}

void GradientBarButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const bool main = isActiveWindow();
  const int w = width(), h = height();
  painter.fillRect(rect(), main ? mColors.fillColorKey : mColors.fillColor);
  // Top-down, as the design's button: the start colour at the top edge.
  fillGradient(painter, QRect(0, 0, w, h / 2), 0, h / 2, main ? mColors.gradientKeyStart : mColors.gradientStart,
               main ? mColors.gradientKeyEnd : mColors.gradientEnd);
  // A frame one row taller than the button: its lower edge falls outside.
  painter.setPen(mColors.lineColor);
  // The half-pixel offset puts the pen on pixel centres: at w = 40 the sides run at 0.5 and 39.5,
  // in columns 0 and 39. The highlights below therefore go in columns 1 and w - 2.
  painter.drawRect(QRectF(0.5, 0.5, w - 1, h));
  painter.fillRect(QRect(1, 1, 1, h - 1), mColors.highlightColor);
  painter.fillRect(QRect(w - 2, 1, 1, h - 1), mColors.highlightColor);
  if (!icon().isNull()) {
    const QSize size = iconSize();
    const QRect target(QPoint((w - size.width()) / 2, (h - size.height()) / 2 + 1), size);
    icon().paint(&painter, target, Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
  } else {
    // An enabled title uses the Active group even in an inactive window; only the background
    // colours follow the window's state.
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine | Qt::TextShowMnemonic, text());
  }
  // Laid over the finished button, so the icon or title darkens too; the focus ring comes later
  // and keeps its full colour.
  if (isDown()) painter.fillRect(rect(), QColor::fromRgbF(0, 0, 0, 0.35f));
  if (hasFocus()) {
    painter.setPen(QPen(palette().color(QPalette::Highlight), 1.0));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(rect()).adjusted(2.5, 2.5, -2.5, -2.5));
  }
}
