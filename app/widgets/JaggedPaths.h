#pragma once

#include <QPainterPath>
#include <QRectF>

// Outlines with a saw-tooth edge, like a stamp or a burst: a jagged pill, a
// jagged oval and the jagged rounded rectangle both are made of. The corners
// are cubic curves cut into teeth of equal arc length; the straight sides are
// lengthened to whole teeth of the same length. Plain functions; any thread.
namespace widgets::paths {

// No corner or side gets more teeth than this, whatever the spacing: a tiny
// spacing makes longer teeth instead of an unbounded path.
inline constexpr int kMaxCornerTeeth = 1024;
inline constexpr int kMaxSideTeeth = 4096;

QPainterPath bezierPathWithJaggedPillInRect(const QRectF& rect, qreal spacing);
QPainterPath bezierPathWithJaggedOvalInRect(const QRectF& rect, qreal spacing);

// The jagged rounded rectangle over `rect` with corner radii a (across) and b
// (down); every corner gets at least one tooth.
QPainterPath bezierPathWithJaggedRoundedRectInRect(const QRectF& rect, qreal a, qreal b, qreal spacing);

// How a corner of radii a and b is cut for a spacing: the whole number of
// teeth that fit (at least one, at most kMaxCornerTeeth), their length along
// the curve and the curve's length.
struct CornerTeeth {
  int count = 0;
  qreal length = 0;
  qreal arc = 0;
};
CornerTeeth cornerTeeth(qreal a, qreal b, qreal spacing);

// Lowers the spacing to a quarter of the smaller radius when it is larger,
// grows the rectangle by the spacing on every side and scales a and b with it.
QRectF validRectWithRect(const QRectF& rect, qreal& a, qreal& b, qreal& spacing);

// Lengthens a straight side of `length` to whole teeth of `toothLength`: adds
// the teeth to `count`, stores the added length in `gap` and returns half the
// lengthened side (half of `length` when it is not above 0).
qreal CubicBezierPathGapAdjustment(int& count, qreal& gap, qreal length, qreal toothLength);

// Appends `teeth` teeth from the path's current point to `end`, their peaks
// offset by `width` across the line. Nothing on an empty path.
void jaggedLineToPoint(QPainterPath& path, QPointF end, int teeth, qreal width);

}  // namespace widgets::paths
