/*
 * Paints the flat backgrounds that windows lay behind their controls. The setters store a value
 * and call update(), so drawing happens later in paintEvent, which works the shapes out again from
 * the current size and members. Each shape is built as a path, filled and then stroked, so that
 * the edge lies on top of the fill.
 */
#include "app/widgets/PlainViews.h"

#include "app/widgets/Palette.h"
#include "app/widgets/Paths.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

ColorBoxView::ColorBoxView(QWidget* parent) : QWidget(parent) {}

void ColorBoxView::setFillColor(const QColor& color) {
  mFillColor = color;
  update();
}

void ColorBoxView::setFrameColor(const QColor& color) {
  mFrameColor = color;
  update();
}

void ColorBoxView::setRadius(qreal radius) {
  mRadius = radius;
  update();
}

QPainterPath ColorBoxView::outline() const {
  if (mRadius != 0) return widgets::paths::bezierPathWithRoundRectInRect(QRectF(rect()), mRadius);
  QPainterPath path;
  path.addRect(QRectF(rect()));
  return path;
}

void ColorBoxView::paintEvent(QPaintEvent*) {
  if (!mFillColor.isValid() && !mFrameColor.isValid()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QPainterPath path = outline();
  if (mFillColor.isValid()) painter.fillPath(path, mFillColor);
  if (mFrameColor.isValid()) painter.strokePath(path, QPen(mFrameColor, 1.0));
}

void VeltoContentView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::ActivationChange) update();
}

void VeltoDrawerContentView::setBottomViewCollapsed(bool collapsed) {
  mBottomViewCollapsed = collapsed;
  update();
}

VeltoDrawerContentView::Panels VeltoDrawerContentView::panels() const {
  // The design measures from the bottom; here rows run from the top.
  const int w = width(), h = height();
  const int bottom = mBottomViewCollapsed ? 24 : 160;
  Panels p;
  p.top = QRect(0, 44, w, 136);
  // The 192 is the panel's top at 186 plus a 6 gap above the bottom panel. At height 400 and not
  // collapsed this gives 400 - 160 - 192 = 48, so the panel ends at 234 and the bottom one starts
  // at 240. A short window would make it negative, hence the clamp to 0.
  p.middle = QRect(0, 186, w, std::max(0, h - bottom - 192));
  p.bottom = QRect(0, h - bottom, w, bottom);
  return p;
}

void VeltoDrawerContentView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const Panels p = panels();
  for (const QRect& panel : {p.top, p.middle, p.bottom}) {
    // A middle panel clamped to no height is left out; stroking it would leave a stray line.
    if (panel.isEmpty()) continue;
    QPainterPath path;
    path.addRect(QRectF(panel));
    painter.fillPath(path, Qt::white);
    widgets::paths::strokeInside(painter, path, QPen(widgets::palette::grayColor(), 1.0));
  }
}

void WhiteBorderedBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QPainterPath path =
      widgets::paths::bezierPathWithRoundRectInRect(QRectF(rect()).adjusted(2, 2, -2, -2), 6);
  painter.fillPath(path, Qt::white);
  // The pen is this drawing's own: nothing is left behind for other views.
  QPen pen(widgets::palette::lightGrayColor(), 2.0);
  pen.setCapStyle(Qt::RoundCap);
  widgets::paths::strokeInside(painter, path, pen);
}
