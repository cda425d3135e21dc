#pragma once

#include <QColor>
#include <QPainterPath>
#include <QPen>
#include <QRect>
#include <QRectF>

class QPainter;

// The shapes and fills the custom widgets draw with. Coordinates are Qt's
// (y grows downwards); where a shape or fill has a top and a bottom, the
// picture is the one the design shows in an unflipped view (a triangle on the
// bottom edge points up, a linear fill starts at the bottom), so the widgets
// look as designed. The rounded rectangles are built here rather than with
// QPainterPath::addRoundedRect, which clamps the radius to half a side: a
// larger radius gives the overlapping arcs the design's shapes have.
// Plain functions of their arguments; any thread may build paths, painting
// follows QPainter's rules.
namespace widgets::paths {

// Appends a line from the current point towards `corner` and an arc of
// `radius` tangent to both the line (current point, corner) and the line
// (corner, toward), as PostScript's arct does. On an empty path it starts at
// the corner.
void appendArcFromPoint(QPainterPath& path, QPointF corner, QPointF toward, qreal radius);

// A rounded rectangle made of four arcs tangent to both edges of each corner,
// starting at the middle of the top edge; the radius is not clamped.
void appendBezierPathWithRoundedRectangle(QPainterPath& path, const QRectF& rect, qreal radius);
QPainterPath bezierPathWithRoundRectInRect(const QRectF& rect, qreal radius);
void fillRoundRectInRect(QPainter& painter, const QRectF& rect, qreal radius, const QColor& color);
void strokeRoundRectInRect(QPainter& painter, const QRectF& rect, qreal radius, const QColor& color);

// A rounded rectangle from four quarter circles centred on the rectangle
// inset by the radius.
QPainterPath bezierPathWithRoundedRect(const QRectF& rect, qreal radius);

// A pill over `rect`: half circles of radius rect.height() / 2 at both ends
// joined by straight lines (the oval and rollover buttons' shape). A rectangle
// narrower than its height gives the overlapping ends the design draws.
QPainterPath pillInRect(const QRectF& rect);

// A triangle with one side on the given edge of the rectangle and its apex
// in the middle of the opposite edge; open (a fill closes it). Any other edge
// number gives an empty path.
enum TriangleEdge : int { kEdgeLeft = 0, kEdgeBottom = 1, kEdgeRight = 2, kEdgeTop = 3 };
QPainterPath bezierPathWithTriangleInRect(const QRectF& rect, int edge);

// Strokes `path` with `pen` at twice its width, clipped to the path itself
// (and to `within` when that is not empty), so a line of the pen's own width
// lies wholly inside the outline. A pen width of 0 counts as 1. The painter's
// state is as before afterwards.
void strokeInside(QPainter& painter, const QPainterPath& path, const QPen& pen);
void strokeInsideWithinRect(QPainter& painter, const QPainterPath& path, const QPen& pen, const QRectF& within);

// The colours a shading function is given: both colours and the second minus
// the first, each as red, green, blue, alpha.
struct ShadingColors {
  float first[4];
  float second[4];
  float difference[4];
};
ShadingColors shadingColors(const QColor& first, const QColor& second);

// Shading functions: the colour at t in [0, 1] (0 at the bottom of the box).
using ShadingFunction = void (*)(const ShadingColors& colors, qreal t, float out[4]);
void linearShadedColor(const ShadingColors& colors, qreal t, float out[4]);
// The first colour at both ends and the second in the middle.
void bilinearShadedColor(const ShadingColors& colors, qreal t, float out[4]);

// Fills `path` with a vertical shading over its bounding box, t = 0 at the
// box's bottom edge and 1 at its top.
void customVerticalFill(QPainter& painter, const QPainterPath& path, ShadingFunction shading, const QColor& first,
                        const QColor& second);
// From `start` at the bottom to `end` at the top.
void linearGradientFill(QPainter& painter, const QPainterPath& path, const QColor& start, const QColor& end);
// `inner` at the bottom and top, `outer` in the middle.
void bilinearGradientFill(QPainter& painter, const QPainterPath& path, const QColor& outer, const QColor& inner);

// `from` blended towards `to` by `fraction`, component by component (alpha too).
QColor blendedColor(const QColor& from, const QColor& to, qreal fraction);

// Row by row from the bottom: the bottom row in `from`, the rows above blended
// towards `to`, and a dark line in the top row.
void drawRectWithGradient(QPainter& painter, const QRect& rect, const QColor& from, const QColor& to);
// A window footer: the row gradient (lighter at the top when focused, the
// window background when not) with a light-grey and a white line at its top
// edge. `flipped` chooses the design's drawing for a top-down view, whose rows
// are counted from the top: the two lines one row lower and the last row left
// unpainted; false draws the bottom-up picture.
void drawWindowFooterWithRect(QPainter& painter, const QRect& rect, bool focused, bool flipped);

}  // namespace widgets::paths
