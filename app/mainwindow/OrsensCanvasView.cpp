#include "app/mainwindow/OrsensCanvasView.h"

#include <QLinearGradient>
#include <QPainter>

#include <cmath>

#include "app/widgets/JaggedPaths.h"

namespace velto {

OrsensCanvasView::OrsensCanvasView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("orsensCanvas"));
}

void OrsensCanvasView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF bounds = rect();
  p.setPen(QPen(Qt::black, 1.0));
  p.setBrush(Qt::NoBrush);
  p.drawRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5));
  const QRectF inset = bounds.adjusted(5.0, 5.0, -5.0, -5.0);
  if (inset.width() <= 0 || inset.height() <= 0) return;
  // Red to red darkened by a third, with an extra red stop at a third;
  // the axis runs at -45 degrees through the rectangle (y down).
  const QColor red(255, 0, 0);
  const QColor dark = QColor::fromRgbF(2.0f / 3.0f, 0, 0);
  const QPointF c = inset.center();
  const qreal half = (inset.width() + inset.height()) / 4.0;
  const qreal d = half / std::sqrt(2.0);
  QLinearGradient g(c + QPointF(-d, -d), c + QPointF(d, d));
  g.setColorAt(0, red);
  g.setColorAt(1.0 / 3.0, red);
  g.setColorAt(1, dark);
  p.setPen(Qt::NoPen);
  p.setBrush(g);
  p.drawPath(widgets::paths::bezierPathWithJaggedPillInRect(inset, 700.0));
}

}  // namespace velto
