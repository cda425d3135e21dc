/*
 * Draws the translucent background and its outline, with margins that keep laid-out children 14
 * pixels away from the edge.
 */
#include "app/assistants/AssistantPanel.h"

#include <QPainter>

namespace velto {

AssistantPanel::AssistantPanel(QWidget* parent) : QWidget(parent) { setContentsMargins(14, 14, 14, 14); }

QRectF AssistantPanel::panelRect(const QRectF& bounds) {
  // For a widget of 100 x 50, paintEvent() passes 99.8 x 49.8 and gets 99 x 49 at (0.5, 0.5), so
  // the outline runs through the centres of the outermost pixels.
  return QRectF(bounds.x() + 0.5, bounds.y() + 0.5, bounds.width() - 0.8, bounds.height() - 0.8);
}

void AssistantPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRectF panel = panelRect(QRectF(rect()).adjusted(0, 0, -0.2, -0.2));
  painter.fillRect(panel, QColor::fromRgbF(1, 1, 1, 0.6));
  painter.setPen(QPen(Qt::darkGray, 1.0));
  painter.drawRect(panel);
}

}  // namespace velto
