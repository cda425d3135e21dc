// Shapes and fills of the widgets' drawing functions, by their geometry and by
// the pixels they paint into an image.
#include "app/widgets/Paths.h"

#include "app/widgets/Palette.h"

#include "tests/support/WindowTests.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using namespace widgets::paths;

// Reduces a path to the points it passes through, so that tests can look for tangent points
// without meeting control points. A cubic curve takes three elements: the first control point as
// CurveToElement, then the second control point and the end point as data elements. Move and line
// elements are kept as they are.
std::vector<QPointF> endPoints(const QPainterPath& path) {
  std::vector<QPointF> points;
  for (int i = 0; i < path.elementCount(); ++i) {
    const QPainterPath::Element e = path.elementAt(i);
    // Curve control points come as CurveToDataElement after their CurveTo;
    // the end point is the last of the three.
    if (e.type == QPainterPath::CurveToElement) continue;
    if (e.type == QPainterPath::CurveToDataElement && i + 1 < path.elementCount() &&
        path.elementAt(i + 1).type == QPainterPath::CurveToDataElement)
      continue;
    points.emplace_back(e.x, e.y);
  }
  return points;
}

// Arc ends are computed and can be off by a rounding error, so the comparison allows 1e-6. The
// order of the points does not matter.
bool hasPoint(const std::vector<QPointF>& points, QPointF wanted) {
  for (const QPointF& p : points)
    if (std::abs(p.x() - wanted.x()) < 1e-6 && std::abs(p.y() - wanted.y()) < 1e-6) return true;
  return false;
}

// The format has no alpha, so each pixel reads back opaque and can be compared with a plain
// colour. A fill unlike the painted colours shows which pixels were left alone.
QImage canvas(int w, int h, QColor fill = Qt::white) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(fill);
  return image;
}

// The tangent points are where the corner arcs meet the edges, two for each corner.
struct RoundRectCase {
  const char* name;
  QRectF rect;
  qreal radius;
  std::vector<QPointF> tangentPoints;
};

// The arcs touch each edge at the radius from the corner, also when the
// radius is more than half a side: nothing is clamped.
TEST(Paths, RoundRectArcsTouchEdgesAtTheRadius) {
  const RoundRectCase cases[] = {
      {"small radius", QRectF(0, 0, 40, 20), 4, {{4, 20}, {0, 16}, {0, 4}, {4, 0}, {36, 0}, {40, 4}, {40, 16}, {36, 20}}},
      {"radius above half the height", QRectF(0, 0, 20, 10), 8,
       {{8, 10}, {0, 2}, {0, 8}, {8, 0}, {12, 0}, {20, 8}, {20, 2}, {12, 10}}},
      {"radius above half both sides", QRectF(10, 10, 10, 10), 7,
       {{17, 20}, {10, 13}, {10, 17}, {17, 10}, {13, 10}, {20, 17}, {20, 13}, {13, 20}}},
  };
  for (const RoundRectCase& c : cases) {
    SCOPED_TRACE(c.name);
    const QPainterPath path = bezierPathWithRoundRectInRect(c.rect, c.radius);
    const auto points = endPoints(path);
    EXPECT_TRUE(hasPoint(points, {c.rect.center().x(), c.rect.bottom()})) << "starts mid-edge";
    for (const QPointF& p : c.tangentPoints) EXPECT_TRUE(hasPoint(points, p)) << p.x() << "," << p.y();
  }
}

// Overlapping arcs fill whole, with no hole where they cross.
TEST(Paths, OverlappingArcsFillWhole) {
  // Arcs with a radius of 8 cross in a box only 10 high. Under an odd-even fill the areas wound
  // twice would stay white, so a pixel in the middle and one near the left end are checked.
  QImage image = canvas(20, 10);
  QPainter painter(&image);
  fillRoundRectInRect(painter, QRectF(0, 0, 20, 10), 8, Qt::black);
  // Ends painting on the image before its pixels are read.
  painter.end();
  EXPECT_EQ(image.pixelColor(10, 5), QColor(Qt::black));
  EXPECT_EQ(image.pixelColor(2, 5), QColor(Qt::black));
}

TEST(Paths, QuarterCircleRectTouchesEdgesAtTheRadius) {
  const QPainterPath path = bezierPathWithRoundedRect(QRectF(0, 0, 40, 20), 5);
  const auto points = endPoints(path);
  for (QPointF p : {QPointF(0, 5), QPointF(5, 0), QPointF(35, 0), QPointF(40, 5), QPointF(40, 15), QPointF(35, 20),
                    QPointF(5, 20), QPointF(0, 15)})
    EXPECT_TRUE(hasPoint(points, p)) << p.x() << "," << p.y();
  // The box must equal the rectangle, so no arc bulges past an edge.
  EXPECT_NEAR(path.boundingRect().width(), 40, 1e-6);
  EXPECT_NEAR(path.boundingRect().height(), 20, 1e-6);
}

TEST(Paths, PillHasHalfCircleEnds) {
  // The radius is half the height, 10. The left half circle therefore meets the top edge at 2 + 10
  // = 12, and the right one meets the bottom edge at 50 - 10 = 40.
  const QPainterPath pill = pillInRect(QRectF(2, 0, 48, 20));
  const QRectF box = pill.boundingRect();
  EXPECT_NEAR(box.left(), 2, 1e-6);
  EXPECT_NEAR(box.right(), 50, 1e-6);
  EXPECT_TRUE(hasPoint(endPoints(pill), {12, 0}));
  EXPECT_TRUE(hasPoint(endPoints(pill), {40, 20}));
}

struct TriangleCase {
  const char* name;
  int edge;
  std::vector<QPointF> points;
};

// Two corners lie on the named edge and the apex is at the middle of the opposite one: x = 10 + 8
// / 2 = 14 or y = 20 + 6 / 2 = 23. Since y grows downwards, 20 is the top. An edge number outside
// the four gives an empty path.
TEST(Paths, TriangleSitsOnItsEdge) {
  const QRectF rect(10, 20, 8, 6);
  const TriangleCase cases[] = {
      {"left edge, apex right", kEdgeLeft, {{10, 26}, {10, 20}, {18, 23}}},
      {"bottom edge, points up", kEdgeBottom, {{10, 26}, {18, 26}, {14, 20}}},
      {"right edge, apex left", kEdgeRight, {{18, 26}, {18, 20}, {10, 23}}},
      {"top edge, points down", kEdgeTop, {{10, 20}, {18, 20}, {14, 26}}},
      {"no such edge", 4, {}},
      {"negative edge", -1, {}},
  };
  for (const TriangleCase& c : cases) {
    SCOPED_TRACE(c.name);
    const QPainterPath path = bezierPathWithTriangleInRect(rect, c.edge);
    // Has to stop the test on a mismatch, because the loop below indexes the expected points by
    // the path's count. It also shows that the path holds just the three corners.
    ASSERT_EQ(path.elementCount(), static_cast<int>(c.points.size()));
    for (int i = 0; i < path.elementCount(); ++i) EXPECT_EQ(QPointF(path.elementAt(i)), c.points[i]);
  }
}

// The line lies wholly inside the outline, and the painter's pen is as before.
TEST(Paths, StrokeInsideKeepsTheLineInside) {
  QImage image = canvas(20, 20);
  QPainter painter(&image);
  // Differs from the stroke's pen in colour and width, so a pen that is not restored would be
  // noticed.
  const QPen before(Qt::red, 3);
  painter.setPen(before);
  QPainterPath square;
  square.addRect(QRectF(2, 2, 16, 16));
  strokeInside(painter, square, QPen(Qt::black, 1));
  EXPECT_EQ(painter.pen(), before);
  painter.end();
  EXPECT_EQ(image.pixelColor(10, 2), QColor(Qt::black)) << "the line's row";
  EXPECT_EQ(image.pixelColor(2, 10), QColor(Qt::black));
  EXPECT_EQ(image.pixelColor(10, 1), QColor(Qt::white)) << "nothing outside";
  EXPECT_EQ(image.pixelColor(1, 10), QColor(Qt::white));
  EXPECT_EQ(image.pixelColor(10, 3), QColor(Qt::white)) << "one point wide";
}

TEST(Paths, StrokeInsideWithinRectClipsToTheRect) {
  QImage image = canvas(20, 20);
  QPainter painter(&image);
  QPainterPath square;
  square.addRect(QRectF(2, 2, 16, 16));
  // The clip ends at x = 10, so the top line is painted at x = 5 but not at x = 15, though both
  // lie on the outline.
  strokeInsideWithinRect(painter, square, QPen(Qt::black, 1), QRectF(0, 0, 10, 20));
  painter.end();
  EXPECT_EQ(image.pixelColor(5, 2), QColor(Qt::black));
  EXPECT_EQ(image.pixelColor(15, 2), QColor(Qt::white));
}

TEST(Paths, ShadingFunctions) {
  // Red runs from 0 to 1, so it shows directly how far the blend has gone, while alpha runs from 1
  // to 0.5. The bilinear blend reaches the second colour at 0.5 and returns: at 0.25 it is
  // halfway, with alpha 1 - 0.5 * 0.5 = 0.75.
  const ShadingColors colors = shadingColors(QColor::fromRgbF(0, 0.2f, 1, 1), QColor::fromRgbF(1, 0.6f, 0, 0.5f));
  struct Case {
    const char* name;
    ShadingFunction function;
    qreal t;
    float red;
    float alpha;
  } cases[] = {
      {"linear at 0", linearShadedColor, 0.0, 0.0f, 1.0f},   {"linear at 0.25", linearShadedColor, 0.25, 0.25f, 0.875f},
      {"linear at 1", linearShadedColor, 1.0, 1.0f, 0.5f},   {"bilinear at 0", bilinearShadedColor, 0.0, 0.0f, 1.0f},
      {"bilinear at 0.25", bilinearShadedColor, 0.25, 0.5f, 0.75f}, {"bilinear at 0.5", bilinearShadedColor, 0.5, 1.0f, 0.5f},
      {"bilinear at 0.75", bilinearShadedColor, 0.75, 0.5f, 0.75f}, {"bilinear at 1", bilinearShadedColor, 1.0, 0.0f, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Filled as red, green, blue, alpha, so index 3 is the alpha.
    float out[4];
    c.function(colors, c.t, out);
    EXPECT_NEAR(out[0], c.red, 1e-5);
    EXPECT_NEAR(out[3], c.alpha, 1e-5);
  }
}

// Black at the bottom of the box and white at its top, whatever the shape.
TEST(Paths, LinearGradientRunsUpTheBoundingBox) {
  QImage image = canvas(20, 20, Qt::red);
  QPainter painter(&image);
  QPainterPath diamond;
  diamond.moveTo(10, 0);
  diamond.lineTo(20, 10);
  diamond.lineTo(10, 20);
  diamond.lineTo(0, 10);
  diamond.closeSubpath();
  linearGradientFill(painter, diamond, Qt::black, Qt::white);
  painter.end();
  EXPECT_LT(image.pixelColor(10, 19).value(), 30);
  EXPECT_GT(image.pixelColor(10, 1).value(), 225);
  // The centre of row 10 is at 10.5, which is 9.5 / 20 of the way up and gives about 121. The
  // tolerance covers that half-pixel shift.
  EXPECT_NEAR(image.pixelColor(10, 10).value(), 128, 12);
  EXPECT_EQ(image.pixelColor(1, 1), QColor(Qt::red)) << "outside the path";
}

TEST(Paths, BilinearGradientHasTheOuterColourInTheMiddle) {
  // An odd height gives an exact middle row, 20. Black, passed first, must appear there, and white
  // at both ends.
  QImage image = canvas(10, 41, Qt::red);
  QPainter painter(&image);
  QPainterPath rect;
  rect.addRect(QRectF(0, 0, 10, 41));
  bilinearGradientFill(painter, rect, Qt::black, Qt::white);
  painter.end();
  EXPECT_LT(image.pixelColor(5, 20).value(), 20);
  EXPECT_GT(image.pixelColor(5, 0).value(), 235);
  EXPECT_GT(image.pixelColor(5, 40).value(), 235);
}

// With two rows the bottom one takes the first colour and the top one is covered by the fixed line
// colour, so white does not appear at all.
TEST(Paths, RowGradientOfTwoRowsPaintsTheFromColourAndTheTopLine) {
  QImage image = canvas(4, 2, Qt::red);
  QPainter painter(&image);
  drawRectWithGradient(painter, QRect(0, 0, 4, 2), Qt::black, Qt::white);
  painter.end();
  EXPECT_EQ(image.pixelColor(0, 1), QColor(Qt::black)) << "bottom row";
  EXPECT_EQ(image.pixelColor(0, 0), QColor(143, 156, 181)) << "top line";
}

TEST(Paths, RowGradientBlendsUpwards) {
  // Twelve rows are one of plain first colour, ten blended and the top line. The blend starts at 0
  // / 11, so the two lowest rows are both black, and it stops at 9 / 11, about 209, so pure white
  // is not reached.
  QImage image = canvas(1, 12, Qt::red);
  QPainter painter(&image);
  drawRectWithGradient(painter, QRect(0, 0, 1, 12), Qt::black, Qt::white);
  painter.end();
  // Rows from the bottom: 0 from, then i * 1/11 for i = 0 ... 9.
  EXPECT_EQ(image.pixelColor(0, 11), QColor(Qt::black));
  EXPECT_EQ(image.pixelColor(0, 10), QColor(Qt::black));
  EXPECT_NEAR(image.pixelColor(0, 1).red(), qRound(255.0 * 9 / 11), 1);
  EXPECT_EQ(image.pixelColor(0, 0), QColor(143, 156, 181));
}

TEST(Paths, WindowFooterLinesByOrientation) {
  VELTO_REQUIRE_WINDOWS();  // the unfocused footer takes the application's palette
  struct Case {
    const char* name;
    bool flipped;
    int greyRow, whiteRow;
    QColor firstPainted;
    // The row that has the gradient's starting colour: the lowest when the footer is drawn
    // bottom-up, the highest when top-down. In the top-down case the grey and white lines sit one
    // row lower, below that first row.
    int firstRow;
  } cases[] = {
      {"bottom-up", false, 0, 1, widgets::palette::white(0.8), 9},
      {"top-down", true, 1, 2, widgets::palette::white(0.9), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QImage image = canvas(4, 10, Qt::red);
    QPainter painter(&image);
    drawWindowFooterWithRect(painter, QRect(0, 0, 4, 10), true, c.flipped);
    painter.end();
    EXPECT_EQ(image.pixel(0, c.greyRow), widgets::palette::lightGrayColor().rgb());
    // Checked by brightness alone. The starting greys of 0.8 and 0.9 are about 204 and 230, so a
    // value above 240 tells the white line from them.
    EXPECT_GT(image.pixelColor(0, c.whiteRow).value(), 240);
    EXPECT_EQ(image.pixel(0, c.firstRow), c.firstPainted.rgb());
    if (c.flipped) {
      EXPECT_EQ(image.pixelColor(0, 9), QColor(Qt::red)) << "the last row is left as it was";
    }
  }
}

}  // namespace
