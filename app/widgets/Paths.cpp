/*
 * Builds outlines from lines and arcs, and paints fills, strokes and row gradients with them. The
 * rounded shapes all go through appendArc, which joins each arc to the path so far with a straight
 * line; the order of the arcs therefore draws the sides. winding() then sets the fill rule on the
 * finished path. The vertical fills share customVerticalFill and differ only in the shading
 * function and the order of the colours. The two row-based drawings share paintRows and put their
 * edge lines over its result.
 */
#include "app/widgets/Paths.h"

#include "app/widgets/Palette.h"

#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPalette>

#include <cmath>
#include <numbers>

namespace widgets::paths {

namespace {

bool finite(qreal v) { return std::isfinite(v); }
bool finite(const QRectF& r) { return finite(r.x()) && finite(r.y()) && finite(r.width()) && finite(r.height()); }

// Appends an arc of a circle as cubic curves of at most a quarter turn each.
// Angles in radians in the path's own coordinates: the point at angle a is
// centre + radius * (cos a, sin a). Joins with a line from the current point
// (or moves there on an empty path).
void appendArc(QPainterPath& path, QPointF centre, qreal radius, qreal start, qreal sweep) {
  const QPointF first = centre + radius * QPointF(std::cos(start), std::sin(start));
  if (path.elementCount() == 0) {
    path.moveTo(first);
  } else {
    path.lineTo(first);
  }
  // A zero radius has already added its centre as a corner point, so a rounded rectangle of radius
  // 0 comes out as a plain one.
  if (radius <= 0 || sweep == 0) return;
  // The small subtraction keeps a quarter turn that rounding made slightly too large from becoming
  // two segments. Half a turn gives 2 segments, and 100 degrees gives 2 of 50; the minimum of 1
  // covers tiny sweeps.
  const int segments = std::max(1, static_cast<int>(std::ceil(std::abs(sweep) / (std::numbers::pi / 2) - 1e-9)));
  const qreal step = sweep / segments;
  // The handle length that makes a cubic follow a circular arc, about 0.552 of the radius for a
  // quarter turn. It takes the sign of the step, so a negative sweep turns its handles round as
  // well.
  const qreal k = 4.0 / 3.0 * std::tan(step / 4);
  qreal a = start;
  for (int i = 0; i < segments; ++i) {
    const qreal b = a + step;
    const QPointF p0 = centre + radius * QPointF(std::cos(a), std::sin(a));
    const QPointF p3 = centre + radius * QPointF(std::cos(b), std::sin(b));
    const QPointF c1 = p0 + k * radius * QPointF(-std::sin(a), std::cos(a));
    const QPointF c2 = p3 - k * radius * QPointF(-std::sin(b), std::cos(b));
    path.cubicTo(c1, c2, p3);
    a = b;
  }
}

qreal degrees(qreal d) { return d * std::numbers::pi / 180.0; }

// Overlapping arcs (a radius above half a side) fill whole, as the design's
// paths do, not with holes where they cross. Set once the path has elements:
// on an empty path Qt would add a move to (0, 0).
QPainterPath winding(QPainterPath path) {
  if (path.elementCount() > 0) path.setFillRule(Qt::WindingFill);
  return path;
}

}  // namespace

// Finds the circle that touches both sides of the corner. Its centre lies on the bisector, and the
// touching points lie at equal distances along each side. Nothing limits those distances to the
// length of a side, which is how a large radius produces overlapping arcs.
void appendArcFromPoint(QPainterPath& path, QPointF corner, QPointF toward, qreal radius) {
  if (path.elementCount() == 0) {
    path.moveTo(corner);
    return;
  }
  const QPointF current = path.currentPosition();
  const QPointF v1 = current - corner;
  const QPointF v2 = toward - corner;
  const qreal l1 = std::hypot(v1.x(), v1.y());
  const qreal l2 = std::hypot(v2.x(), v2.y());
  const qreal cross = v1.x() * v2.y() - v1.y() * v2.x();
  // These cases have no usable circle: a side without length, or sides on one line, where the
  // bisector or the tangent length breaks down. The cross product is compared with the product of
  // the lengths, so the test does not depend on scale.
  if (radius <= 0 || !finite(radius) || l1 == 0 || l2 == 0 || std::abs(cross) < 1e-12 * l1 * l2) {
    path.lineTo(corner);
    return;
  }
  const QPointF u1 = v1 / l1;
  const QPointF u2 = v2 / l2;
  // Rounding can push the dot product just past 1, where acos would return NaN.
  const qreal cosTheta = std::clamp(u1.x() * u2.x() + u1.y() * u2.y(), -1.0, 1.0);
  const qreal half = std::acos(cosTheta) / 2;
  // Worked case: corner (0, 0), current point (0, 10), toward (10, 0), radius 4. Half the angle is
  // 45 degrees, so the tangent length is 4, the arc runs from (0, 4) to (4, 0) and its centre is
  // (4, 4).
  const qreal tangent = radius / std::tan(half);
  const QPointF t1 = corner + u1 * tangent;
  const QPointF t2 = corner + u2 * tangent;
  QPointF bisector = u1 + u2;
  bisector /= std::hypot(bisector.x(), bisector.y());
  const QPointF centre = corner + bisector * (radius / std::sin(half));
  const qreal a1 = std::atan2(t1.y() - centre.y(), t1.x() - centre.x());
  const qreal a2 = std::atan2(t2.y() - centre.y(), t2.x() - centre.x());
  // Brings the difference into half a turn either way, so the arc takes the short way round. In
  // the case above the angles are 180 and -90 degrees; the difference of -270 becomes 90.
  qreal sweep = a2 - a1;
  while (sweep > std::numbers::pi) sweep -= 2 * std::numbers::pi;
  while (sweep < -std::numbers::pi) sweep += 2 * std::numbers::pi;
  appendArc(path, centre, radius, a1, sweep);
}

void appendBezierPathWithRoundedRectangle(QPainterPath& path, const QRectF& rect, qreal radius) {
  // The path is left untouched here, so whatever the caller had already added survives.
  if (!finite(rect) || !finite(radius)) return;
  const qreal x = rect.x(), y = rect.y(), w = rect.width(), h = rect.height();
  // The design's corners, named for a bottom-up view; the shape is symmetric,
  // so drawing them in Qt's top-down coordinates gives the same picture.
  path.moveTo(x + w / 2, y + h);
  appendArcFromPoint(path, {x, y + h}, {x, y}, radius);
  appendArcFromPoint(path, {x, y}, {x + w, y}, radius);
  appendArcFromPoint(path, {x + w, y}, {x + w, y + h}, radius);
  appendArcFromPoint(path, {x + w, y + h}, {x, y + h}, radius);
  path.closeSubpath();
}

QPainterPath bezierPathWithRoundRectInRect(const QRectF& rect, qreal radius) {
  QPainterPath path;
  appendBezierPathWithRoundedRectangle(path, rect, radius);
  return winding(path);
}

void fillRoundRectInRect(QPainter& painter, const QRectF& rect, qreal radius, const QColor& color) {
  painter.fillPath(bezierPathWithRoundRectInRect(rect, radius), color);
}

void strokeRoundRectInRect(QPainter& painter, const QRectF& rect, qreal radius, const QColor& color) {
  // The line is centred on the outline, so half of its width falls outside the rectangle, unlike
  // strokeInside.
  painter.strokePath(bezierPathWithRoundRectInRect(rect, radius), QPen(color, 1.0));
}

QPainterPath bezierPathWithRoundedRect(const QRectF& rect, qreal radius) {
  QPainterPath path;
  if (!finite(rect) || !finite(radius)) return path;
  // A negative radius counts as 0 and would otherwise make the inset grow the rectangle.
  const qreal r = std::max<qreal>(radius, 0);
  const QRectF inner = rect.adjusted(r, r, -r, -r);
  const qreal ix = inner.x(), iy = inner.y(), iw = inner.width(), ih = inner.height();
  // With y growing downwards, 180 degrees is the leftmost point and 270 the topmost. A 100 by 40
  // rectangle at the origin with radius 10 starts with an arc round (10, 10) from (0, 10) to (10,
  // 0), and the rest follow clockwise on screen.
  appendArc(path, {ix, iy}, r, degrees(180), degrees(90));
  appendArc(path, {ix + iw, iy}, r, degrees(270), degrees(90));
  appendArc(path, {ix + iw, iy + ih}, r, degrees(0), degrees(90));
  appendArc(path, {ix, iy + ih}, r, degrees(90), degrees(90));
  path.closeSubpath();
  return winding(path);
}

QPainterPath pillInRect(const QRectF& rect) {
  QPainterPath path;
  if (!finite(rect)) return path;
  const qreal r = rect.height() / 2;
  // For a 100 by 20 rectangle at the origin the left end runs from (10, 20) through (0, 10) to
  // (10, 0). The right end, centred on (90, 10), goes from its top to its bottom, and closing the
  // path draws the lower side.
  appendArc(path, {rect.x() + r, rect.y() + r}, r, degrees(90), degrees(180));
  appendArc(path, {rect.x() + rect.width() - r, rect.y() + r}, r, degrees(270), degrees(180));
  path.closeSubpath();
  return winding(path);
}

QPainterPath bezierPathWithTriangleInRect(const QRectF& rect, int edge) {
  QPainterPath path;
  if (!finite(rect)) return path;
  const qreal x = rect.x(), y = rect.y(), w = rect.width(), h = rect.height();
  QPointF points[3];
  switch (edge) {
    case kEdgeLeft: points[0] = {x, y + h}; points[1] = {x, y}; points[2] = {x + w, y + h / 2}; break;
    case kEdgeBottom: points[0] = {x, y + h}; points[1] = {x + w, y + h}; points[2] = {x + w / 2, y}; break;
    case kEdgeRight: points[0] = {x + w, y + h}; points[1] = {x + w, y}; points[2] = {x, y + h / 2}; break;
    case kEdgeTop: points[0] = {x, y}; points[1] = {x + w, y}; points[2] = {x + w / 2, y + h}; break;
    default: return path;
  }
  // The side from the apex back to the first point is not added, so stroking this path shows two
  // sides only.
  path.moveTo(points[0]);
  path.lineTo(points[1]);
  path.lineTo(points[2]);
  return winding(path);
}

void strokeInside(QPainter& painter, const QPainterPath& path, const QPen& pen) {
  // An empty rectangle stands for no further limit.
  strokeInsideWithinRect(painter, path, pen, QRectF());
}

void strokeInsideWithinRect(QPainter& painter, const QPainterPath& path, const QPen& pen, const QRectF& within) {
  QPen doubled = pen;
  const qreal width = pen.widthF() > 0 ? pen.widthF() : 1.0;
  doubled.setWidthF(2 * width);
  painter.save();
  // Replaces the painter's own clip until restore(), so a clip set by the caller does not limit
  // this stroke. A pen of width 1 is drawn 2 wide, and the clip cuts away the outer half.
  painter.setClipPath(path, Qt::ReplaceClip);
  if (within.width() > 0 && within.height() > 0) painter.setClipRect(within, Qt::IntersectClip);
  painter.strokePath(path, doubled);
  painter.restore();
}

ShadingColors shadingColors(const QColor& first, const QColor& second) {
  ShadingColors colors{};
  const QColor a = first.toRgb();
  const QColor b = second.toRgb();
  const float fa[4] = {a.redF(), a.greenF(), a.blueF(), a.alphaF()};
  const float fb[4] = {b.redF(), b.greenF(), b.blueF(), b.alphaF()};
  for (int i = 0; i < 4; ++i) {
    colors.first[i] = fa[i];
    colors.second[i] = fb[i];
    // Worked out once here so that the shading functions need only one multiplication and one
    // addition per component; it is negative where the second colour has less.
    colors.difference[i] = fb[i] - fa[i];
  }
  return colors;
}

void linearShadedColor(const ShadingColors& colors, qreal t, float out[4]) {
  for (int i = 0; i < 4; ++i) out[i] = colors.first[i] + static_cast<float>(t) * colors.difference[i];
}

void bilinearShadedColor(const ShadingColors& colors, qreal t, float out[4]) {
  // Rises to 1 at the middle and falls again: t of 0.25 and 0.75 both give 0.5.
  const qreal s = t <= 0.5 ? 2 * t : 2 - 2 * t;
  for (int i = 0; i < 4; ++i) out[i] = colors.first[i] + static_cast<float>(s) * colors.difference[i];
}

void customVerticalFill(QPainter& painter, const QPainterPath& path, ShadingFunction shading, const QColor& first,
                        const QColor& second) {
  if (!shading || path.isEmpty()) return;
  const ShadingColors colors = shadingColors(first, second);
  const QRectF box = path.boundingRect();
  // Qt interpolates between stops; sampling the function at 64 steps follows
  // any smooth shading and is exact for the linear and bilinear ones.
  constexpr int kSteps = 64;
  // Runs from the box's bottom, the larger y, to its top, so that t grows upwards.
  QLinearGradient gradient(QPointF(0, box.bottom()), QPointF(0, box.top()));
  for (int i = 0; i <= kSteps; ++i) {
    // Step 32 is exactly t = 0.5, so the bend of the bilinear shading falls on a stop and is not
    // flattened.
    const qreal t = static_cast<qreal>(i) / kSteps;
    float out[4];
    shading(colors, t, out);
    gradient.setColorAt(t, QColor::fromRgbF(std::clamp(out[0], 0.0f, 1.0f), std::clamp(out[1], 0.0f, 1.0f),
                                            std::clamp(out[2], 0.0f, 1.0f), std::clamp(out[3], 0.0f, 1.0f)));
  }
  painter.fillPath(path, gradient);
}

void linearGradientFill(QPainter& painter, const QPainterPath& path, const QColor& start, const QColor& end) {
  customVerticalFill(painter, path, linearShadedColor, start, end);
}

void bilinearGradientFill(QPainter& painter, const QPainterPath& path, const QColor& outer, const QColor& inner) {
  // bilinearShadedColor puts its first colour at both ends, hence inner goes first.
  customVerticalFill(painter, path, bilinearShadedColor, inner, outer);
}

QColor blendedColor(const QColor& from, const QColor& to, qreal fraction) {
  const QColor a = from.toRgb();
  const QColor b = to.toRgb();
  // Fractions outside 0 to 1 give one of the two end colours. A component going from 0.2 to 0.6 at
  // fraction 0.25 becomes 0.3.
  const float f = static_cast<float>(std::clamp<qreal>(fraction, 0, 1));
  auto mix = [f](float p, float q) { return p + (q - p) * f; };
  return QColor::fromRgbF(mix(a.redF(), b.redF()), mix(a.greenF(), b.greenF()), mix(a.blueF(), b.blueF()),
                          mix(a.alphaF(), b.alphaF()));
}

namespace {

// Fills rows counted from the top (`topDown`) or from the bottom of `rect`:
// row 0 in `from`, rows 1 to h - 2 blended towards `to`; row h - 1 is left.
void paintRows(QPainter& painter, const QRect& rect, const QColor& from, const QColor& to, bool topDown) {
  const int h = rect.height();
  if (h <= 0 || rect.width() <= 0) return;
  auto row = [&](int k) { return QRect(rect.x(), topDown ? rect.y() + k : rect.y() + h - 1 - k, rect.width(), 1); };
  // A single row would otherwise divide by zero.
  const qreal step = h > 1 ? 1.0 / (h - 1) : 0.0;
  painter.fillRect(row(0), from);
  // The blend starts at fraction 0, so row 1 repeats `from`. With h = 5 the step is 0.25 and rows
  // 1, 2 and 3 get 0, 0.25 and 0.5; `to` itself is never reached.
  for (int i = 0; i < h - 2; ++i) painter.fillRect(row(1 + i), blendedColor(from, to, i * step));
}

}  // namespace

void drawRectWithGradient(QPainter& painter, const QRect& rect, const QColor& from, const QColor& to) {
  if (rect.height() <= 0 || rect.width() <= 0) return;
  paintRows(painter, rect, from, to, false);
  // Covers the top row, the one paintRows leaves when it counts from the bottom.
  painter.fillRect(QRect(rect.x(), rect.y(), rect.width(), 1), QColor(143, 156, 181));
}

void drawWindowFooterWithRect(QPainter& painter, const QRect& rect, bool focused, bool flipped) {
  if (rect.height() <= 0 || rect.width() <= 0) return;
  QColor from, to;
  if (focused) {
    // `flipped` swaps the two colours as well as the counting direction, so the lighter end is at
    // the top either way.
    from = palette::white(flipped ? 0.9 : 0.8);
    to = palette::white(flipped ? 0.8 : 0.9);
  } else {
    // Equal colours make every blended row the same, which gives a flat background.
    from = to = QGuiApplication::palette().color(QPalette::Window);
  }
  paintRows(painter, rect, from, to, flipped);
  const int x = rect.x(), w = rect.width();
  const int greyRow = flipped ? rect.y() + 1 : rect.y();
  const int whiteRow = flipped ? rect.y() + 2 : rect.y() + 1;
  painter.fillRect(QRect(x, greyRow, w, 1), palette::lightGrayColor());
  // This line is partly transparent and lets the gradient row beneath show through, so the rows
  // have to be painted first.
  painter.fillRect(QRect(x, whiteRow, w, 1), palette::white(1.0, 0.85));
}

}  // namespace widgets::paths
