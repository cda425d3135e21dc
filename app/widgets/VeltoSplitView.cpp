/*
 * Replaces the splitter's dividers with painted ones. QSplitter calls createHandle() when it needs
 * a divider, and the handle returned paints itself from its current orientation and size; dragging
 * stays with Qt.
 */
#include "app/widgets/VeltoSplitView.h"

#include <QLinearGradient>
#include <QPainter>

namespace velto {

VeltoSplitView::VeltoSplitView(Qt::Orientation orientation, QWidget* parent) : QSplitter(orientation, parent) {
  setHandleWidth(kDividerThickness);
  // Keeps the user from dragging a pane down to nothing.
  setChildrenCollapsible(false);
}

// The handle is made a child of this splitter, which therefore deletes it.
QSplitterHandle* VeltoSplitView::createHandle() { return new VeltoSplitHandle(orientation(), this); }

VeltoSplitHandle::VeltoSplitHandle(Qt::Orientation orientation, QSplitter* parent) : QSplitterHandle(orientation, parent) {}

void VeltoSplitHandle::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF r = rect();
  // Side-by-side panes (a horizontal splitter) have a vertical bar, shaded
  // from left to right; stacked panes a horizontal one, shaded downwards.
  const bool vertical = orientation() == Qt::Horizontal;
  QLinearGradient shade = vertical ? QLinearGradient(r.left(), 0, r.right(), 0) : QLinearGradient(0, r.top(), 0, r.bottom());
  shade.setColorAt(0, QColor(238, 238, 238));
  shade.setColorAt(1, QColor(212, 212, 212));
  painter.fillRect(r, shade);
  painter.setPen(QPen(QColor(160, 160, 160), 1));
  if (vertical) {
    // Half a pixel in from each edge is the centre of the outermost pixel column, so the lines
    // stay sharp. QRectF::right() is left plus width, so a bar 9 wide gets lines at 0.5 and 8.5.
    painter.drawLine(QPointF(r.left() + 0.5, r.top()), QPointF(r.left() + 0.5, r.bottom()));
    painter.drawLine(QPointF(r.right() - 0.5, r.top()), QPointF(r.right() - 0.5, r.bottom()));
  } else {
    painter.drawLine(QPointF(r.left(), r.top() + 0.5), QPointF(r.right(), r.top() + 0.5));
    painter.drawLine(QPointF(r.left(), r.bottom() - 0.5), QPointF(r.right(), r.bottom() - 0.5));
  }
  // The grip: three dots across the middle.
  const QPointF centre = r.center();
  const qreal radius = 1.3;
  const qreal gap = 4.5;
  painter.setPen(Qt::NoPen);
  for (int i = -1; i <= 1; ++i) {
    // The dots run along the bar: with the centre at y = 100 they sit at 95.5, 100 and 104.5.
    const QPointF at = vertical ? centre + QPointF(0, i * gap) : centre + QPointF(i * gap, 0);
    painter.setBrush(QColor(255, 255, 255, 220));
    // The light dot goes first, half a pixel down and right, so the dark one covers all but a thin
    // bright edge.
    painter.drawEllipse(at + QPointF(0.5, 0.5), radius, radius);
    painter.setBrush(QColor(110, 110, 110));
    painter.drawEllipse(at, radius, radius);
  }
}

}  // namespace velto
