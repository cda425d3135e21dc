/*
 * Builds saw-tooth outlines by cutting one corner curve into teeth and mirroring it to the four
 * corners, then joining these with toothed or plain sides. The pill and the oval choose radii, let
 * validRectWithRect() limit the spacing and grow the rectangle, and fall back to a smooth outline
 * when the teeth would be too small. Otherwise both hand over to
 * bezierPathWithJaggedRoundedRectInRect(), which does the cutting. Lengths along the curve are
 * approximated by ten chords.
 */
#include "app/widgets/JaggedPaths.h"

#include "app/widgets/Paths.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace widgets::paths {

namespace {

bool finite(const QRectF& r) {
  return std::isfinite(r.x()) && std::isfinite(r.y()) && std::isfinite(r.width()) && std::isfinite(r.height());
}

// A negative width or height is turned round, covering the same area.
QRectF normalised(QRectF r) {
  if (r.height() < 0) r = QRectF(r.x(), r.y() + r.height(), r.width(), -r.height());
  if (r.width() < 0) r = QRectF(r.x() + r.width(), r.y(), -r.width(), r.height());
  return r;
}

QPainterPath oval(const QRectF& rect) {
  QPainterPath path;
  path.addEllipse(rect);
  path.setFillRule(Qt::WindingFill);
  return path;
}

// The top-right corner's curve, relative to the corner's centre.
QPointF corner(qreal a, qreal b, qreal t) {
  // Control points of a cubic close to a quarter ellipse, running from (a, 0) at t = 0 to (0, b)
  // at t = 1.
  const QPointF p0(a, 0), p1(a, 0.554 * b), p2(0.554 * a, b), p3(0, b);
  const qreal u = 1 - t;
  return u * u * u * p0 + 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t * p3;
}

// The corner's curve at t = 0, 0.1, ... 1, the ten chords between and their
// running sums.
void cornerChords(qreal a, qreal b, QPointF points[11], qreal chords[11], qreal sums[11]) {
  points[0] = corner(a, b, 0);
  chords[0] = sums[0] = 0;
  for (int i = 1; i <= 10; ++i) {
    points[i] = corner(a, b, i / 10.0);
    chords[i] = std::hypot(points[i].x() - points[i - 1].x(), points[i].y() - points[i - 1].y());
    sums[i] = sums[i - 1] + chords[i];
  }
}

}  // namespace

CornerTeeth cornerTeeth(qreal a, qreal b, qreal spacing) {
  QPointF points[11];
  qreal chords[11], sums[11];
  cornerChords(a, b, points, chords, sums);
  CornerTeeth cut;
  cut.arc = sums[10];
  // Written as a negated test so that NaN fails it too. The count then stays 0, which tells the
  // caller that there is no curve to cut.
  if (!(cut.arc > 0) || !std::isfinite(cut.arc) || std::isnan(spacing)) return cut;
  // A spacing longer than the arc still gives one tooth; a tiny one no more
  // than the cap.
  const qreal wanted = spacing > 0 ? std::floor(cut.arc / spacing) : kMaxCornerTeeth;
  cut.count = static_cast<int>(std::clamp<qreal>(wanted, 1, kMaxCornerTeeth));
  // The teeth share the whole arc, so they come out at least as long as the spacing unless the arc
  // is shorter: an arc of 15.7 with spacing 2 gives 7 teeth of about 2.24.
  cut.length = cut.arc / cut.count;
  return cut;
}

QRectF validRectWithRect(const QRectF& rect, qreal& a, qreal& b, qreal& spacing) {
  // Taken before growing, so the radii keep their share of each side. For 100 x 40 with radii 20
  // and spacing 8, the spacing drops to 5, the rectangle grows to 110 x 50, and a and b become 22
  // and 25.
  const qreal ratioA = rect.width() != 0 ? a / rect.width() : 0;
  const qreal ratioB = rect.height() != 0 ? b / rect.height() : 0;
  const qreal quarter = std::min(a, b) / 4;
  if (spacing > quarter) spacing = quarter;
  const QRectF grown = rect.adjusted(-spacing, -spacing, spacing, spacing);
  a = ratioA * grown.width();
  b = ratioB * grown.height();
  return grown;
}

QPainterPath bezierPathWithJaggedPillInRect(const QRectF& rect, qreal spacing) {
  if (!finite(rect) || !std::isfinite(spacing)) return {};
  const QRectF r = normalised(rect);
  const qreal radius = r.width() / r.height() > 1 ? r.height() / 2 : r.width() / 2;
  qreal a = radius, b = radius;
  const QRectF grown = validRectWithRect(r, a, b, spacing);
  // A small pill ends up here whatever spacing was asked for: a height of 6 has radius 3, which
  // lowers the spacing to 0.75 at most.
  if (spacing < 1) return bezierPathWithRoundRectInRect(grown, a);
  return bezierPathWithJaggedRoundedRectInRect(grown, a, b, spacing);
}

QPainterPath bezierPathWithJaggedOvalInRect(const QRectF& rect, qreal spacing) {
  if (!finite(rect) || !std::isfinite(spacing)) return {};
  const QRectF r = normalised(rect);
  if (r.width() < 4 || r.height() < 4 || spacing < 3) return oval(r);
  // Radii of half the sides leave no straight part, so the rounded rectangle becomes an oval.
  qreal a = r.width() / 2, b = r.height() / 2;
  const QRectF grown = validRectWithRect(r, a, b, spacing);
  // The spacing may have been lowered since the first test: a 12 x 12 oval has it cut to 1.5 and
  // is drawn smooth, but over the grown rectangle.
  if (spacing < 2) return oval(grown);
  return bezierPathWithJaggedRoundedRectInRect(grown, a, b, spacing);
}

qreal CubicBezierPathGapAdjustment(int& count, qreal& gap, qreal length, qreal toothLength) {
  if (!(length > 0) || !(toothLength > 0)) {
    gap = 0;
    return length / 2;
  }
  // Length 10 with teeth of 4 gets a gap of 2 and 3 teeth, and returns 6. An exact multiple still
  // gains a whole tooth: 12 becomes 16, with 4 teeth.
  gap = toothLength - std::fmod(length, toothLength);
  const qreal lengthened = length + gap;
  const qreal whole = std::floor(lengthened / toothLength);
  int n = static_cast<int>(std::min<qreal>(whole, kMaxSideTeeth));
  // Rounding can make floor() fall one short; a remainder above half a tooth reveals this and
  // restores the missing one.
  if (lengthened - n * toothLength > toothLength / 2) ++n;
  count += std::min(n, kMaxSideTeeth);
  return lengthened / 2;
}

void jaggedLineToPoint(QPainterPath& path, QPointF end, int teeth, qreal width) {
  if (path.elementCount() == 0) return;
  const QPointF start = path.currentPosition();
  const qreal dx = end.x() - start.x(), dy = end.y() - start.y();
  const qreal length = std::hypot(dx, dy);
  if (teeth <= 0 || length == 0) {
    path.lineTo(end);
    return;
  }
  const QPointF step(dx / teeth, dy / teeth);
  // At right angles to a horizontal or vertical line, the kinds drawn here. Running left gives (0,
  // -width) and running down in y gives (-width, 0).
  const QPointF offset(width * dy / length, width * dx / length);
  QPointF current = start;
  for (int i = 0; i < teeth; ++i) {
    path.lineTo(current + step / 2 + offset);
    // The last tooth takes `end` itself, so rounding in the added steps cannot leave the line
    // short of it.
    current = i + 1 == teeth ? end : current + step;
    path.lineTo(current);
  }
}

QPainterPath bezierPathWithJaggedRoundedRectInRect(const QRectF& rect, qreal a, qreal b, qreal spacing) {
  if (!finite(rect) || !std::isfinite(a) || !std::isfinite(b) || std::isnan(spacing)) return {};
  const qreal x = rect.x(), y = rect.y(), w = rect.width(), h = rect.height();

  QPointF points[11];
  qreal chords[11] = {0};
  qreal sums[11] = {0};
  cornerChords(a, b, points, chords, sums);
  const CornerTeeth cut = cornerTeeth(a, b, spacing);
  if (cut.count == 0) return bezierPathWithRoundRectInRect(rect, 0);
  const int teeth = cut.count;
  const qreal tooth = cut.length;

  int nx = 0, ny = 0;
  qreal gx = 0, gy = 0;
  const qreal hx = CubicBezierPathGapAdjustment(nx, gx, w - 2 * a, tooth);
  const qreal hy = CubicBezierPathGapAdjustment(ny, gy, h - 2 * b, tooth);
  // The vertical sides run from the first peak of one corner to that of the next, not between
  // curve ends, which adds about half a tooth at each end. The horizontal sides join curve ends
  // and need no extra tooth.
  if (ny != 0) ny = std::min(ny + 1, kMaxSideTeeth);

  const qreal cx = x + w / 2, cy = y + h / 2;
  // Here `top` is the side with the larger y.
  const qreal right = cx + hx, left = cx - hx, top = cy + hy, bottom = cy - hy;

  // Tooth k: the curve point at arc length k * tooth and a peak a chord's
  // length from the chord's middle towards the corner's centre.
  std::vector<QPointF> curve(teeth), peaks(teeth);
  QPointF previous = points[0];
  int j = 1;
  for (int k = 1; k <= teeth; ++k) {
    QPointF point = points[10];
    if (k < teeth) {
      // Finds the chord that contains the target length and interpolates t within it. With sums[3]
      // = 4, sums[4] = 6 and a target of 5, j is 4 and t is (3 + 0.5) * 0.1 = 0.35. Targets rise
      // with k, so j never has to go back.
      const qreal target = k * tooth;
      while (j <= 10 && !(sums[j] > target)) ++j;
      if (j <= 10) point = corner(a, b, ((j - 1) + (target - sums[j - 1]) / chords[j]) * 0.1);
    }
    const qreal dx = point.x() - previous.x(), dy = point.y() - previous.y();
    peaks[k - 1] = QPointF((previous.x() + point.x()) / 2 - dy, (previous.y() + point.y()) / 2 + dx);
    curve[k - 1] = point;
    previous = point;
  }

  std::vector<QPointF> topRight, topLeft, bottomLeft, bottomRight;
  for (int k = 0; k < teeth; ++k) {
    topRight.push_back({right + peaks[k].x(), top + peaks[k].y()});
    topRight.push_back({right + curve[k].x(), top + curve[k].y()});
    bottomLeft.push_back({left - peaks[k].x(), bottom - peaks[k].y()});
    bottomLeft.push_back({left - curve[k].x(), bottom - curve[k].y()});
  }
  // Mirroring reverses the direction of travel, so these two corners are walked from the last
  // tooth to the first to keep the outline in one continuous turn.
  for (int k = teeth - 1; k >= 0; --k) {
    topLeft.push_back({left - curve[k].x(), top + curve[k].y()});
    topLeft.push_back({left - peaks[k].x(), top + peaks[k].y()});
    bottomRight.push_back({right + curve[k].x(), bottom - curve[k].y()});
    bottomRight.push_back({right + peaks[k].x(), bottom - peaks[k].y()});
  }

  QPainterPath path;
  auto through = [&path](const std::vector<QPointF>& list) {
    for (const QPointF& p : list) {
      // A toothed side has already ended on the first point of the next corner; skipping it avoids
      // a zero-length segment.
      if (p != path.currentPosition()) path.lineTo(p);
    }
  };
  path.moveTo(topRight.front());
  through(topRight);
  if (nx > 0) jaggedLineToPoint(path, topLeft.front(), nx, tooth);
  through(topLeft);
  if (ny > 0) {
    jaggedLineToPoint(path, bottomLeft.front(), ny, tooth);
  } else {
    // With no vertical side, one point at the outermost left joins the first peaks of the two
    // corners. The width grew by gx in all, hence half of it on this side.
    path.lineTo(x - gx / 2, cy);
  }
  through(bottomLeft);
  if (nx > 0) jaggedLineToPoint(path, bottomRight.front(), nx, tooth);
  through(bottomRight);
  if (ny > 0) {
    jaggedLineToPoint(path, topRight.front(), ny, tooth);
  } else {
    path.lineTo(x + w + gx / 2, cy + hy);
  }
  path.closeSubpath();
  path.setFillRule(Qt::WindingFill);
  return path;
}

}  // namespace widgets::paths
