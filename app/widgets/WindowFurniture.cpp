/*
 * Paints two plain widgets with filled rectangles sized from the widget at each paint.
 */
#include "app/widgets/WindowFurniture.h"

#include "app/widgets/Palette.h"

#include <QPainter>

void UnifiedWindowFooterView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const int w = width();
  painter.fillRect(rect(), palette().color(QPalette::Window));
  // The lines at y 0 and 1 must follow the background fill, which would cover them.
  painter.fillRect(QRect(0, 0, w, 1), widgets::palette::lightGrayColor());
  painter.fillRect(QRect(0, 1, w, 1), widgets::palette::white(1.0, 0.85));
}

void WhiteView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::white);
}
