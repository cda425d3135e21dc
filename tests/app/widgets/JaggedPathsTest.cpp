// Tooth geometry of the jagged outlines.
#include "app/widgets/JaggedPaths.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace widgets::paths;

// Control points of the curves are elements too, so they are checked along with the end points. An
// empty path passes.
bool allFinite(const QPainterPath& path) {
  for (int i = 0; i < path.elementCount(); ++i) {
    const auto e = path.elementAt(i);
    if (!std::isfinite(e.x) || !std::isfinite(e.y)) return false;
  }
  return true;
}

// Compares element by element, types included, so the same outline begun at another point counts
// as different. The count is compared first, which keeps the index valid for both paths in the
// loop.
bool samePath(const QPainterPath& a, const QPainterPath& b) {
  if (a.elementCount() != b.elementCount()) return false;
  for (int i = 0; i < a.elementCount(); ++i) {
    const auto ea = a.elementAt(i), eb = b.elementAt(i);
    if (ea.type != eb.type || std::abs(ea.x - eb.x) > 1e-9 || std::abs(ea.y - eb.y) > 1e-9) return false;
  }
  return true;
}

QPainterPath plainOval(const QRectF& rect) {
  QPainterPath path;
  path.addEllipse(rect);
  return path;
}

// Each case trips one limit and stays clear of the others: a width of 3, a height of 3, a spacing
// of 2.5. The expected ellipse uses the rectangle as given, so a plain oval must not be grown
// either.
TEST(JaggedPaths, SmallOvalsArePlain) {
  struct Case {
    const char* name;
    QRectF rect;
    qreal spacing;
  } cases[] = {
      {"narrow", QRectF(0, 0, 3, 20), 4},
      {"low", QRectF(0, 0, 20, 3), 4},
      {"spacing below 3", QRectF(0, 0, 40, 40), 2.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(samePath(bezierPathWithJaggedOvalInRect(c.rect, c.spacing), plainOval(c.rect)));
  }
}

TEST(JaggedPaths, NegativeSizesAreTurnedRound) {
  // A negative width or height runs back from the origin: x from 100 to 20 and y from 50 to 20 is
  // the rectangle at (20, 20) of 80 by 30.
  EXPECT_TRUE(samePath(bezierPathWithJaggedPillInRect(QRectF(100, 50, -80, -30), 3),
                       bezierPathWithJaggedPillInRect(QRectF(20, 20, 80, 30), 3)));
  EXPECT_TRUE(samePath(bezierPathWithJaggedOvalInRect(QRectF(60, 60, -40, -30), 3),
                       bezierPathWithJaggedOvalInRect(QRectF(20, 30, 40, 30), 3)));
}

TEST(JaggedPaths, SpacingIsLoweredToAQuarterOfTheSmallerRadius) {
  // The radii and the spacing go in by reference and come back changed. The smaller radius is 8,
  // so the spacing of 5 drops to 8 / 4 = 2. The rectangle then grows by 2 on each side, 40 to 44
  // and 60 to 64, and each radius is scaled with its own side.
  qreal a = 8, b = 12, spacing = 5;
  const QRectF grown = validRectWithRect(QRectF(10, 10, 40, 60), a, b, spacing);
  EXPECT_DOUBLE_EQ(spacing, 2);
  EXPECT_EQ(grown, QRectF(8, 8, 44, 64));
  EXPECT_DOUBLE_EQ(a, 8.0 / 40 * 44);
  EXPECT_DOUBLE_EQ(b, 12.0 / 60 * 64);

  qreal a2 = 8, b2 = 8, small = 1.5;
  validRectWithRect(QRectF(0, 0, 16, 16), a2, b2, small);
  EXPECT_DOUBLE_EQ(small, 1.5) << "a spacing within the quarter stays";
}

TEST(JaggedPaths, CornersGetAtLeastFourTeethThroughPillAndOval) {
  for (qreal spacing : {1.0, 2.0, 3.0, 5.0, 50.0}) {
    for (QRectF rect : {QRectF(0, 0, 120, 30), QRectF(0, 0, 30, 120), QRectF(0, 0, 40, 40)}) {
      SCOPED_TRACE(testing::Message() << "spacing " << spacing << " rect " << rect.width() << "x" << rect.height());
      // Half the shorter side is the largest radius that fits. A quarter circle is about 1.57
      // radii long, so a spacing of at most a quarter radius leaves room for about six teeth, even
      // when 50 is asked for.
      const qreal radius = std::min(rect.width(), rect.height()) / 2;
      qreal a = radius, b = radius, s = spacing;
      validRectWithRect(rect, a, b, s);
      EXPECT_GE(cornerTeeth(a, b, s).count, 4);
      EXPECT_TRUE(allFinite(bezierPathWithJaggedPillInRect(rect, spacing)));
    }
  }
}

// A spacing longer than the corner's curve gave no teeth, and a tooth of
// infinite length; now one tooth, and a path of finite points.
TEST(JaggedPaths, SpacingLongerThanTheCornerGivesOneTooth) {
  // The corner's curve is only about 15.7 long here, so the single tooth spans all of it and its
  // length equals the arc.
  const CornerTeeth cut = cornerTeeth(10, 10, 100);
  EXPECT_EQ(cut.count, 1);
  EXPECT_DOUBLE_EQ(cut.length, cut.arc);
  const QPainterPath path = bezierPathWithJaggedRoundedRectInRect(QRectF(0, 0, 100, 60), 10, 10, 100);
  // Needed beside the next check, which an empty path would pass.
  EXPECT_GT(path.elementCount(), 8);
  EXPECT_TRUE(allFinite(path));
}

// A tiny or zero spacing gave an unbounded number of teeth.
TEST(JaggedPaths, ToothCountIsCapped) {
  // An arc of about 785 divided by 1e-9 is far beyond the range of an int, zero gives no finite
  // quotient and -1 a negative one. All three must end at the cap.
  for (qreal spacing : {1e-9, 0.0, -1.0}) {
    SCOPED_TRACE(spacing);
    EXPECT_EQ(cornerTeeth(500, 500, spacing).count, kMaxCornerTeeth);
    // With corners of 500 the horizontal sides keep 99000 of straight line, while the vertical
    // ones keep nothing, so the side teeth meet both a huge and a zero length.
    const QPainterPath path = bezierPathWithJaggedRoundedRectInRect(QRectF(0, 0, 100000, 1000), 500, 500, spacing);
    EXPECT_TRUE(allFinite(path));
    // Two elements for each tooth, over four corners and four sides, and two more for the path as
    // a whole.
    EXPECT_LE(path.elementCount(), 2 + 4 * 2 * kMaxCornerTeeth + 4 * 2 * kMaxSideTeeth);
  }
}

TEST(JaggedPaths, ArcLengthOfACircleQuarter) {
  // The curve is the usual cubic quarter circle; its length is close to pi r / 2.
  EXPECT_NEAR(cornerTeeth(20, 20, 1).arc, 3.14159265 * 20 / 2, 0.2);
}

// A length of 10 with teeth of 3 needs 4 teeth, which take 12: the gap is the 2 left over and the
// result is half of 12. An exact 9 still gets a fourth tooth, with a gap of 3. A negative length
// adds no teeth and returns half of itself.
TEST(JaggedPaths, GapAdjustmentTable) {
  struct Case {
    const char* name;
    qreal length, tooth;
    int teeth;
    qreal gap, half;
  } cases[] = {
      {"remainder", 10, 3, 4, 2, 6},
      {"already whole: a full tooth more", 9, 3, 4, 3, 6},
      {"shorter than a tooth", 1, 3, 1, 2, 1.5},
      {"zero", 0, 3, 0, 0, 0},
      {"negative", -4, 3, 0, 0, -2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The count starts at 5 because the function adds to it. The gap starts at -1 so that the zero
    // cases show it being written.
    int count = 5;
    qreal gap = -1;
    EXPECT_DOUBLE_EQ(CubicBezierPathGapAdjustment(count, gap, c.length, c.tooth), c.half);
    EXPECT_EQ(count, 5 + c.teeth);
    EXPECT_DOUBLE_EQ(gap, c.gap);
  }
}

TEST(JaggedPaths, SawToothLine) {
  QPainterPath empty;
  // The line starts from the path's current position, which an empty path does not have.
  jaggedLineToPoint(empty, QPointF(10, 0), 2, 1);
  EXPECT_EQ(empty.elementCount(), 0) << "nothing on an empty path";

  QPainterPath path;
  path.moveTo(0, 0);
  jaggedLineToPoint(path, QPointF(10, 0), 2, 1);
  ASSERT_EQ(path.elementCount(), 5);
  // Two teeth over a length of 10 are 5 long each, with the peak halfway and 1 off the line: (2.5,
  // 1), then back on the line at (5, 0).
  const QPointF expected[] = {{0, 0}, {2.5, 1}, {5, 0}, {7.5, 1}, {10, 0}};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(QPointF(path.elementAt(i)), expected[i]) << i;

  QPainterPath down;
  down.moveTo(0, 0);
  jaggedLineToPoint(down, QPointF(0, 8), 1, 2);
  EXPECT_EQ(QPointF(down.elementAt(1)), QPointF(2, 4)) << "a vertical side's peaks go across";
}

// The teeth of a corner point towards its centre: every peak is nearer the
// shape's middle than the curve points on either side.
TEST(JaggedPaths, CornerTeethPointInwards) {
  const QRectF rect(0, 0, 80, 80);
  const QPainterPath path = bezierPathWithJaggedOvalInRect(rect, 4);
  ASSERT_TRUE(allFinite(path));
  // Measured from the path and not from the rectangle passed in, since the teeth change the
  // outline's extent.
  const QPointF centre = path.boundingRect().center();
  auto distance = [&](int i) { return std::hypot(path.elementAt(i).x - centre.x(), path.elementAt(i).y - centre.y()); };
  // The first element is the top-right corner's first peak, the second its first curve point.
  EXPECT_LT(distance(0), distance(1));
  EXPECT_LT(distance(2), distance(1));
  // The oval stays within half a tooth plus a tooth of the grown rectangle.
  qreal a = 40, b = 40, s = 4;
  const QRectF grown = validRectWithRect(rect, a, b, s);
  const qreal tooth = cornerTeeth(a, b, s).length;
  EXPECT_TRUE(grown.adjusted(-2 * tooth, -2 * tooth, 2 * tooth, 2 * tooth).contains(path.boundingRect()));
}

}  // namespace
