/*
 * Finds a free place for a window by moving its top-left corner a step at a time off the corners
 * of other windows. cascadeWindow collects the corners and binds the step to the window, so the
 * search in cascadeOrigin works on plain points and needs no widget.
 */
#include "app/widgets/WindowCascade.h"

#include <QScreen>
#include <QStyle>
#include <QWidget>

namespace velto {

QPoint cascadeOrigin(QPoint start, const QList<QPoint>& others, const CascadeStep& step) {
  QPoint origin = start;
  const qsizetype passes = others.size() + 1;
  // One pass is not enough when `others` is out of order. From (0,0) with a step of 20 and others
  // (20,20), (0,0), pass one ends at (20,20), pass two at (40,40), and pass three moves nothing.
  for (qsizetype pass = 0; pass < passes; ++pass) {
    bool moved = false;
    for (const QPoint& other : others) {
      if (other == origin) {
        origin = step(origin);
        moved = true;
      }
    }
    if (!moved) break;
  }
  return origin;
}

QPoint cascadeStep(const QWidget& window, QPoint topLeft) {
  const int offset = window.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &window);
  const QPoint next = topLeft + QPoint(offset, offset);
  const QScreen* screen = window.screen();
  if (!screen) return next;
  const QRect free = screen->availableGeometry();
  const QRect frame(next, window.frameGeometry().size());
  if (free.contains(frame)) return next;
  return free.topLeft();
}

void cascadeWindow(QWidget& window, const QList<const QWidget*>& others) {
  QList<QPoint> origins;
  for (const QWidget* other : others) {
    if (other && other != &window) origins.push_back(other->pos());
  }
  const QPoint origin = cascadeOrigin(window.pos(), origins, [&window](QPoint p) { return cascadeStep(window, p); });
  if (origin != window.pos()) window.move(origin);
}

}  // namespace velto
