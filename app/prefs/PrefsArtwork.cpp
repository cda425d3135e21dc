/*
 * Registers the pane icons and two presence dots with the shared Artwork, each as a name, a
 * nominal size and a function that paints it. The functions draw into whatever rectangle they are
 * handed and take nearly all measures as fractions of its width, so one drawing serves several
 * sizes. Pane icons start with a coloured tile and put a white or pale symbol on it; the helpers
 * above the registration draw the parts that are shared or more involved.
 */
#include "app/prefs/PrefsArtwork.h"

#include <QPainter>
#include <QPainterPath>
#include <QtMath>

#include "app/widgets/Artwork.h"

namespace velto {
namespace {

// A rounded tile in the pane's colour, the shared ground of every pane image.
void prefsTile(QPainter& p, const QRectF& r, const QColor& top, const QColor& bottom) {
  // Inset by 6% on each side, which leaves room for the outline: in a 32 unit square the tile is
  // 28.16 wide and the pen 1 wide.
  const QRectF tile = r.adjusted(r.width() * 0.06, r.height() * 0.06, -r.width() * 0.06, -r.height() * 0.06);
  // Runs from the top edge to the bottom edge, so top and bottom name the colours at those ends.
  QLinearGradient fill(tile.topLeft(), tile.bottomLeft());
  fill.setColorAt(0, top);
  fill.setColorAt(1, bottom);
  p.setPen(QPen(bottom.darker(130), r.width() / 32.0));
  p.setBrush(fill);
  p.drawRoundedRect(tile, r.width() * 0.2, r.height() * 0.2);
}

void prefsGear(QPainter& p, const QPointF& c, qreal outer, const QColor& colour) {
  QPainterPath gear;
  const int teeth = 8;
  // Goes round in 16 steps of 22.5 degrees. Even steps lie on the outer radius and make the eight
  // teeth, odd steps lie at 78% of it and make the gaps.
  for (int i = 0; i < teeth * 2; ++i) {
    const qreal angle = M_PI * i / teeth;
    const qreal radius = (i % 2 == 0) ? outer : outer * 0.78;
    // Each flat reaches about 10.2 degrees to either side of its angle, a little less than the
    // half step of 11.25, so the flanks between teeth and gaps slope slightly.
    const qreal a0 = angle - M_PI / (teeth * 2.2), a1 = angle + M_PI / (teeth * 2.2);
    const QPointF p0 = c + QPointF(radius * qCos(a0), radius * qSin(a0));
    const QPointF p1 = c + QPointF(radius * qCos(a1), radius * qSin(a1));
    if (i == 0) gear.moveTo(p0);
    else gear.lineTo(p0);
    gear.lineTo(p1);
  }
  gear.closeSubpath();
  gear.addEllipse(c, outer * 0.32, outer * 0.32);
  // The odd-even rule turns the inner circle into a hole through which the tile shows.
  gear.setFillRule(Qt::OddEvenFill);
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  p.drawPath(gear);
}

void prefsPresenceDot(QPainter& p, const QRectF& r, const QColor& colour) {
  // Set here as well, because the small dots call this helper without preparing the painter.
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF dot = r.adjusted(r.width() * 0.15, r.height() * 0.15, -r.width() * 0.15, -r.height() * 0.15);
  // The light centre sits up and to the left of the middle by a fifth of the dot's size, which
  // makes the dot look round.
  QRadialGradient fill(dot.center() - QPointF(dot.width() * 0.2, dot.height() * 0.2), dot.width() * 0.7);
  fill.setColorAt(0, colour.lighter(150));
  fill.setColorAt(1, colour);
  p.setPen(QPen(colour.darker(140), r.width() / 14.0));
  p.setBrush(fill);
  p.drawEllipse(dot);
}

}  // namespace

void registerPrefsArtwork() {
  Artwork& art = Artwork::shared();
  // This first name stands for the whole set: once it is registered, a further call adds nothing.
  if (art.contains(QStringLiteral("GeneralPrefsPane"))) return;
  const QSizeF size(32, 32);

  art.add(QStringLiteral("GeneralPrefsPane"), size, [](QPainter& p, const QRectF& r) {
    p.setRenderHint(QPainter::Antialiasing);
    prefsTile(p, r, QColor(150, 160, 175), QColor(90, 100, 115));
    // Two switches, one on and one off.
    const qreal w = r.width();
    for (int i = 0; i < 2; ++i) {
      // Vertical measures also use the width, as the icon is square. At 32 units the tracks start
      // at 8.96 and 17.28 and are 5.76 high.
      const QRectF track(r.left() + w * 0.22, r.top() + w * (0.28 + i * 0.26), w * 0.56, w * 0.18);
      p.setPen(Qt::NoPen);
      p.setBrush(i == 0 ? QColor(80, 200, 110) : QColor(230, 232, 236));
      p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
      const qreal knob = track.height() * 0.8;
      // The knob is 80% of the track's height and keeps a 10% margin. At 32 units it starts at
      // about 19.8 when on and 7.6 when off.
      const qreal x = i == 0 ? track.right() - knob - track.height() * 0.1 : track.left() + track.height() * 0.1;
      p.setBrush(Qt::white);
      p.setPen(QPen(QColor(60, 60, 70), w / 64.0));
      p.drawEllipse(QRectF(x, track.top() + track.height() * 0.1, knob, knob));
    }
  });

  art.add(QStringLiteral("AccountsPrefsPane"), size, [](QPainter& p, const QRectF& r) {
    p.setRenderHint(QPainter::Antialiasing);
    prefsTile(p, r, QColor(110, 160, 230), QColor(45, 95, 180));
    const qreal w = r.width();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(250, 250, 255));
    p.drawEllipse(QPointF(r.center().x(), r.top() + w * 0.38), w * 0.14, w * 0.14);
    QPainterPath body;
    const QRectF shoulders(r.left() + w * 0.24, r.top() + w * 0.56, w * 0.52, w * 0.42);
    body.moveTo(shoulders.left(), r.top() + w * 0.8);
    // Starts at the left end and sweeps clockwise over the top to the right end. The lines down to
    // 0.8 of the width close the shoulders with a flat base.
    body.arcTo(shoulders, 180, -180);
    body.lineTo(shoulders.right(), r.top() + w * 0.8);
    body.closeSubpath();
    p.drawPath(body);
  });

  art.add(QStringLiteral("StatusPrefsPane"), size, [](QPainter& p, const QRectF& r) {
    p.setRenderHint(QPainter::Antialiasing);
    prefsTile(p, r, QColor(250, 210, 100), QColor(215, 150, 30));
    const qreal w = r.width();
    // A speech bubble with a presence dot.
    QPainterPath bubble;
    const QRectF box(r.left() + w * 0.18, r.top() + w * 0.22, w * 0.56, w * 0.4);
    bubble.addRoundedRect(box, w * 0.1, w * 0.1);
    QPolygonF tail;
    tail << QPointF(box.left() + w * 0.12, box.bottom() - 1) << QPointF(box.left() + w * 0.08, box.bottom() + w * 0.14)
         << QPointF(box.left() + w * 0.26, box.bottom() - 1);
    bubble.addPolygon(tail);
    bubble.setFillRule(Qt::WindingFill);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawPath(bubble.simplified());
    // Painted last so that it lies over the bubble's lower right corner.
    prefsPresenceDot(p, QRectF(r.left() + w * 0.56, r.top() + w * 0.5, w * 0.32, w * 0.32), QColor(60, 180, 75));
  });

  art.add(QStringLiteral("AdvancedPrefsPane"), size, [](QPainter& p, const QRectF& r) {
    p.setRenderHint(QPainter::Antialiasing);
    prefsTile(p, r, QColor(120, 125, 135), QColor(60, 62, 70));
    // At 32 units the gear has an outer radius of 10.24 and a hole of about 3.3.
    prefsGear(p, r.center(), r.width() * 0.32, QColor(235, 236, 240));
  });

  art.add(QStringLiteral("DialingPrefsPane"), size, [](QPainter& p, const QRectF& r) {
    p.setRenderHint(QPainter::Antialiasing);
    prefsTile(p, r, QColor(120, 210, 150), QColor(40, 140, 80));
    const qreal w = r.width();
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    // Twelve keys with centres 0.18 apart and a radius of 0.06, which leaves a gap as wide as one
    // radius. The columns lie at 0.32, 0.5 and 0.68 of the width, so the block is centred.
    for (int row = 0; row < 4; ++row) {
      for (int col = 0; col < 3; ++col) {
        p.drawEllipse(QPointF(r.left() + w * (0.32 + col * 0.18), r.top() + w * (0.23 + row * 0.18)), w * 0.06,
                      w * 0.06);
      }
    }
  });

  art.add(QStringLiteral("TransfersPrefsPane"), size, [](QPainter& p, const QRectF& r) {
    p.setRenderHint(QPainter::Antialiasing);
    prefsTile(p, r, QColor(170, 140, 230), QColor(100, 70, 170));
    const qreal w = r.width();
    // An arrow down into a tray.
    QPolygonF arrow;
    // Clockwise from the shaft's top left corner. The shaft runs from 0.42 to 0.58 and the head
    // from 0.3 to 0.7, both centred on the tip.
    arrow << QPointF(r.left() + w * 0.42, r.top() + w * 0.18) << QPointF(r.left() + w * 0.58, r.top() + w * 0.18)
          << QPointF(r.left() + w * 0.58, r.top() + w * 0.44) << QPointF(r.left() + w * 0.7, r.top() + w * 0.44)
          << QPointF(r.center().x(), r.top() + w * 0.64) << QPointF(r.left() + w * 0.3, r.top() + w * 0.44)
          << QPointF(r.left() + w * 0.42, r.top() + w * 0.44);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawPolygon(arrow);
    QPainterPath tray;
    tray.moveTo(r.left() + w * 0.22, r.top() + w * 0.6);
    tray.lineTo(r.left() + w * 0.22, r.top() + w * 0.78);
    tray.lineTo(r.left() + w * 0.78, r.top() + w * 0.78);
    tray.lineTo(r.left() + w * 0.78, r.top() + w * 0.6);
    p.setPen(QPen(Qt::white, w * 0.07, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // Without this the white brush from the arrow would fill the tray, as filling closes an open
    // path.
    p.setBrush(Qt::NoBrush);
    p.drawPath(tray);
  });

  // The main window paints the same dots when it is there; the panes do not need it.
  const QSizeF small(12, 12);
  // Each dot is checked by its own name, so one registered elsewhere beforehand is kept.
  if (!art.contains(QStringLiteral("presence-online-small"))) {
    art.add(QStringLiteral("presence-online-small"), small,
            [](QPainter& p, const QRectF& r) { prefsPresenceDot(p, r, QColor(60, 180, 75)); });
  }
  if (!art.contains(QStringLiteral("presence-away-small"))) {
    art.add(QStringLiteral("presence-away-small"), small,
            [](QPainter& p, const QRectF& r) { prefsPresenceDot(p, r, QColor(215, 70, 60)); });
  }
}

}  // namespace velto
