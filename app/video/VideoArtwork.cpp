/*
 * Draws the video windows' images with QPainter and registers them by name in the shared Artwork
 * store. Each entry joins a name and a nominal size to a painter that works from the rectangle it
 * is given. registerVideoArtwork() must have run before a name is looked up, so the widgets that
 * need the images call it in their constructors.
 */
#include "app/video/VideoArtwork.h"

#include <QPainter>
#include <QPainterPath>

#include "app/widgets/Artwork.h"

namespace {

// Shapes are fractions of the shorter side s around the centre of r, so the camera keeps its
// proportions in an oblong rectangle. The body starts 0.34 s left of the centre and the lens ends
// 0.34 s right of it (-0.34 + 0.48 + 0.2), which centres the two together.
void paintCamera(QPainter& p, const QRectF& r, const QColor& colour, bool struck) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const qreal s = std::min(r.width(), r.height());
  const QRectF body(r.center().x() - 0.34 * s, r.center().y() - 0.18 * s, 0.48 * s, 0.36 * s);
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  p.drawRoundedRect(body, 0.06 * s, 0.06 * s);
  QPainterPath lens;
  lens.moveTo(body.right() + 0.02 * s, body.center().y());
  lens.lineTo(body.right() + 0.2 * s, body.top());
  lens.lineTo(body.right() + 0.2 * s, body.bottom());
  lens.closeSubpath();
  p.drawPath(lens);
  if (struck) {
    QPen pen(QColor(200, 40, 40), 0.07 * s, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    p.drawLine(QPointF(r.center().x() - 0.38 * s, r.center().y() + 0.32 * s),
               QPointF(r.center().x() + 0.38 * s, r.center().y() - 0.32 * s));
  }
  p.restore();
}

// The level is the number of lit bars and also picks their one colour: level 2 lights two in
// amber, level 0 none. At 64 x 48 the gap is 3.84, a bar is (64 - 11.52) / 4 = 13.12 wide, and the
// heights are 12, 24, 36 and 48.
void paintQualityGraph(QPainter& p, const QRectF& r, int level) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const qreal gap = r.width() * 0.06;
  const qreal barWidth = (r.width() - 3 * gap) / 4;
  const QColor on = level >= 3 ? QColor(60, 170, 70) : level == 2 ? QColor(220, 170, 40) : QColor(200, 60, 50);
  for (int i = 0; i < 4; ++i) {
    const qreal h = r.height() * (i + 1) / 4.0;
    const QRectF bar(r.left() + i * (barWidth + gap), r.bottom() - h, barWidth, h);
    p.setPen(QPen(QColor(110, 110, 110), 1));
    p.setBrush(i < level ? on : QColor(225, 225, 225));
    // The half-pixel inset keeps the one-pixel outline inside the bar's rectangle.
    p.drawRoundedRect(bar.adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
  }
  p.restore();
}

}  // namespace

void registerVideoArtwork() {
  Artwork& art = Artwork::shared();
  // One name stands for the whole set, because a single call adds them all.
  if (art.contains(QStringLiteral("overlay_novideo"))) return;
  art.add(QStringLiteral("overlay_novideo"), QSizeF(320, 240), [](QPainter& p, const QRectF& r) {
    p.fillRect(r, QColor(24, 24, 28));
    const QRectF glyph(r.center().x() - r.width() * 0.18, r.center().y() - r.height() * 0.24, r.width() * 0.36,
                       r.height() * 0.48);
    paintCamera(p, glyph, QColor(120, 120, 130), true);
  });
  art.add(QStringLiteral("VideoPromptCamera"), QSizeF(64, 64),
          [](QPainter& p, const QRectF& r) { paintCamera(p, r, QColor(230, 230, 235), false); });
  art.add(QStringLiteral("VideoHudFrame"), QSizeF(260, 56), [](QPainter& p, const QRectF& r) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(255, 255, 255, 90), 1));
    p.setBrush(QColor(20, 20, 20, 200));
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    p.restore();
  });
  for (int level = 0; level <= 4; ++level) {
    art.add(QStringLiteral("net-quality-graph-%1").arg(level), QSizeF(64, 48),
            [level](QPainter& p, const QRectF& r) { paintQualityGraph(p, r, level); });
  }
}
