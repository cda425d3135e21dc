/*
 * Stacks panes above each other with a painted divider between them. The splitter asks
 * createHandle() for its dividers, and a divider's paintEvent() passes its own rectangle to the
 * static paintDivider(), so the same artwork can be drawn with another painter and no split view.
 * childEvent() gives panes their least height as they are polished.
 */
#include "app/chat/HistoryWindowSplitView.h"

#include <QChildEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

#include <cmath>

namespace velto {

HistoryWindowSplitView::HistoryWindowSplitView(QWidget* parent) : QSplitter(Qt::Vertical, parent) {
  setObjectName(QStringLiteral("historySplit"));
  setChildrenCollapsible(false);
  setHandleWidth(kDividerThickness);
}

QSplitterHandle* HistoryWindowSplitView::createHandle() {
  auto* handle = new HistoryWindowDividerHandle(orientation(), this);
  handle->setObjectName(QStringLiteral("historySplitDivider"));
  return handle;
}

void HistoryWindowSplitView::childEvent(QChildEvent* event) {
  QSplitter::childEvent(event);
  // Every pane keeps its least height, whoever added it.
  // Polished, not added: a child being added is not yet of its own type.
  if (event->polished() && event->child()->isWidgetType() && !qobject_cast<QSplitterHandle*>(event->child())) {
    auto* pane = static_cast<QWidget*>(event->child());
    // Raises the height but does not lower it: a pane that asks for 200 keeps 200, one with 0 gets
    // 112.
    pane->setMinimumHeight(std::max(pane->minimumHeight(), kMinimumPane));
  }
}

void HistoryWindowSplitView::paintDivider(QPainter& painter, const QRect& rect) {
  // The painter is the caller's, so its mode, opacity, pen, brush and render hint are put back by
  // restore() at the end.
  painter.save();
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  painter.setOpacity(1.0);
  // The bar: light at the top, darker below, a line on each edge.
  QLinearGradient bar(rect.topLeft(), rect.bottomLeft());
  bar.setColorAt(0.0, QColor(250, 250, 250));
  bar.setColorAt(1.0, QColor(214, 216, 220));
  painter.fillRect(rect, bar);
  painter.setPen(QColor(176, 178, 184));
  painter.drawLine(rect.topLeft(), rect.topRight());
  painter.setPen(QColor(150, 152, 158));
  painter.drawLine(rect.bottomLeft(), rect.bottomRight());
  // The dimple: a small pressed-in dot.
  const QSize dimple = dimpleSize();
  // Rounding down keeps the dot on whole pixels: a bar of 300 by 10 at 0,0 gives 146.5 and 1.5, so
  // the dot starts at 146,1.
  const QPointF origin(std::floor(rect.x() + (rect.width() - dimple.width()) / 2.0),
                       std::floor(rect.y() + (rect.height() - dimple.height()) / 2.0));
  const QRectF dot(origin, QSizeF(dimple));
  QRadialGradient shade(dot.center() + QPointF(-0.8, -0.8), dimple.width() / 2.0);
  shade.setColorAt(0.0, QColor(120, 124, 132));
  shade.setColorAt(1.0, QColor(160, 164, 172));
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(255, 255, 255, 200), 0.8));
  painter.setBrush(shade);
  painter.drawEllipse(dot.adjusted(0.4, 0.4, -0.4, -0.4));
  painter.restore();
}

void HistoryWindowDividerHandle::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  HistoryWindowSplitView::paintDivider(painter, rect());
}

}  // namespace velto
