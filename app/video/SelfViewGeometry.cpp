/*
 * Clamps a child rectangle to an area, places it in a corner and finds its nearest corner.
 */
#include "app/video/SelfViewGeometry.h"

#include <algorithm>

namespace selfview {

QPoint clampToArea(QPoint origin, const QSize& size, const QRect& area) {
  // QRect::right() is one less than x + width, so the edges are computed here. An area at x = 8,
  // 784 wide, ends at 792; a child 200 wide wanted at 700 lands at 592.
  const int areaRight = area.x() + area.width();
  const int areaBottom = area.y() + area.height();
  if (origin.x() + size.width() > areaRight) origin.setX(areaRight - size.width());
  if (origin.y() + size.height() > areaBottom) origin.setY(areaBottom - size.height());
  origin.setX(std::max(origin.x(), area.x()));
  origin.setY(std::max(origin.y(), area.y()));
  return origin;
}

QPoint cornerOrigin(const QRect& area, const QSize& size, bool right, bool bottom) {
  return {area.x() + (right ? area.width() - size.width() : 0),
          area.y() + (bottom ? area.height() - size.height() : 0)};
}

Corner nearestCorner(const QRect& frame, const QRect& area) {
  const double cx = frame.x() + frame.width() * 0.5;
  const double cy = frame.y() + frame.height() * 0.5;
  // Both tests are strict, so a centre exactly in the middle counts as left and top.
  return {cx > area.x() + area.width() * 0.5, cy > area.y() + area.height() * 0.5};
}

}  // namespace selfview
