/*
 * Draws small status pictures from vector shapes and registers them by name in the shared Artwork,
 * each as a function that takes a painter and a target rectangle. The shapes scale with the
 * shorter side of that rectangle. dot() leaves its pen and brush set on the painter, while
 * handset() restores the painter after turning it.
 */
#include "app/widgets/PresenceArtwork.h"

#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>

#include "app/widgets/Artwork.h"

namespace velto {

namespace presenceart {

void dot(QPainter& p, const QRectF& r, const QColor& color) {
  p.setRenderHint(QPainter::Antialiasing);
  // Leaves 1 free on each side for the outline: in a 12 by 12 picture the circle is 10 across, and
  // the 0.8 pen reaches only 0.4 beyond it.
  const qreal d = std::min(r.width(), r.height()) - 2;
  const QRectF circle(r.center().x() - d / 2, r.center().y() - d / 2, d, d);
  QRadialGradient shine(circle.center() - QPointF(d / 5, d / 5), d * 0.7);
  shine.setColorAt(0, color.lighter(150));
  shine.setColorAt(1, color);
  p.setPen(QPen(color.darker(140), 0.8));
  p.setBrush(shine);
  p.drawEllipse(circle);
}

void handset(QPainter& p, const QRectF& r, const QColor& color, bool hungUp) {
  p.setRenderHint(QPainter::Antialiasing);
  const qreal u = std::min(r.width(), r.height()) / 16;
  p.save();
  p.translate(r.center());
  // The two angles are 180 degrees apart, so the handset lies along the same diagonal either way,
  // with its ends facing the opposite side.
  if (hungUp) p.rotate(135);
  else p.rotate(-45);
  QPainterPath body;
  body.addRoundedRect(QRectF(-6 * u, -1.6 * u, 12 * u, 3.2 * u), 1.4 * u, 1.4 * u);
  body.addRoundedRect(QRectF(-7 * u, -1.6 * u, 3.6 * u, 5.2 * u), 1.2 * u, 1.2 * u);
  body.addRoundedRect(QRectF(3.4 * u, -1.6 * u, 3.6 * u, 5.2 * u), 1.2 * u, 1.2 * u);
  // The end pieces overlap the bar; the default odd-even rule would leave holes where they do.
  body.setFillRule(Qt::WindingFill);
  p.fillPath(body, color);
  p.restore();
}

void bubble(QPainter& p, const QRectF& r, const QColor& color) {
  p.setRenderHint(QPainter::Antialiasing);
  const qreal u = std::min(r.width(), r.height()) / 16;
  QPainterPath path;
  path.addRoundedRect(QRectF(r.left() + 2 * u, r.top() + 3 * u, 12 * u, 8 * u), 3 * u, 3 * u);
  QPainterPath tail;
  tail.moveTo(r.left() + 5 * u, r.top() + 10 * u);
  tail.lineTo(r.left() + 4 * u, r.top() + 14 * u);
  tail.lineTo(r.left() + 9 * u, r.top() + 10.5 * u);
  // Merged into one outline because the tail overlaps the bubble's lower edge, which odd-even
  // filling would otherwise leave blank.
  path = path.united(tail);
  p.fillPath(path, color);
}

}  // namespace presenceart

void registerPresenceArtwork() {
  Artwork& art = Artwork::shared();
  // Not "presence-online-small": the preference panes add a dot of their own under that name.
  if (art.contains(QStringLiteral("contact_offline_available"))) return;
  using presenceart::dot;
  const QSizeF small(12, 12);
  art.add(QStringLiteral("presence-online-small"), small, [](QPainter& p, const QRectF& r) { dot(p, r, QColor(60, 180, 75)); });
  art.add(QStringLiteral("presence-onphone-small"), small,
          [](QPainter& p, const QRectF& r) { presenceart::handset(p, r, QColor(200, 48, 48), false); });
  art.add(QStringLiteral("presence-idle-small"), small, [](QPainter& p, const QRectF& r) { dot(p, r, QColor(235, 190, 40)); });
  art.add(QStringLiteral("presence-away-small"), small, [](QPainter& p, const QRectF& r) { dot(p, r, QColor(215, 70, 60)); });
  art.add(QStringLiteral("presence-offline-small"), small, [](QPainter& p, const QRectF& r) { dot(p, r, QColor(180, 180, 180)); });
  art.add(QStringLiteral("contact_offline_available"), small, [](QPainter& p, const QRectF& r) {
    dot(p, r, QColor(180, 180, 180));
    // Drawn after the dot so that it covers the dot's lower right part. In a 12 by 12 picture it
    // gets the 8 by 8 square that starts at 3, 3.
    presenceart::bubble(p, r.adjusted(3, 3, -1, -1), QColor(60, 120, 200));
  });
}

}  // namespace velto
