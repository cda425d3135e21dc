#include "app/calls/CallArtwork.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

#include "app/widgets/Artwork.h"

namespace velto {

namespace {

void callControlDisc(QPainter& p, const QRectF& r, bool active) {
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(110, 118, 130), 1));
  p.setBrush(active ? QColor(70, 130, 220) : QColor(236, 238, 242));
  p.drawEllipse(r.adjusted(1, 1, -1, -1));
}

QColor callControlInk(bool active) { return active ? Qt::white : QColor(60, 66, 78); }

void pauseGlyph(QPainter& p, const QRectF& r, bool active) {
  callControlDisc(p, r, active);
  const qreal u = std::min(r.width(), r.height()) / 16;
  const QPointF c = r.center();
  p.fillRect(QRectF(c.x() - 3.5 * u, c.y() - 4 * u, 2.5 * u, 8 * u), callControlInk(active));
  p.fillRect(QRectF(c.x() + 1 * u, c.y() - 4 * u, 2.5 * u, 8 * u), callControlInk(active));
}

void muteGlyph(QPainter& p, const QRectF& r, bool active) {
  callControlDisc(p, r, active);
  const qreal u = std::min(r.width(), r.height()) / 16;
  const QPointF c = r.center();
  p.setPen(Qt::NoPen);
  p.setBrush(callControlInk(active));
  p.drawRoundedRect(QRectF(c.x() - 1.8 * u, c.y() - 5 * u, 3.6 * u, 7 * u), 1.8 * u, 1.8 * u);
  p.setPen(QPen(callControlInk(active), 1.2 * u));
  p.drawLine(QPointF(c.x(), c.y() + 2.5 * u), QPointF(c.x(), c.y() + 5 * u));
  if (active) {
    p.setPen(QPen(QColor(230, 60, 60), 1.5 * u));
    p.drawLine(QPointF(c.x() - 5 * u, c.y() - 5 * u), QPointF(c.x() + 5 * u, c.y() + 5 * u));
  }
}

void recordGlyph(QPainter& p, const QRectF& r, bool active) {
  callControlDisc(p, r, false);
  const qreal u = std::min(r.width(), r.height()) / 16;
  p.setPen(Qt::NoPen);
  p.setBrush(active ? QColor(220, 40, 40) : QColor(150, 60, 60));
  p.drawEllipse(r.center(), 3.5 * u, 3.5 * u);
}

void qualityBars(QPainter& p, const QRectF& r, int bars) {
  p.setRenderHint(QPainter::Antialiasing);
  const qreal w = r.width() / 5;
  for (int i = 0; i < 4; ++i) {
    const qreal h = r.height() * (i + 1) / 4;
    const QRectF bar(r.left() + i * (w * 1.25), r.bottom() - h, w, h);
    p.fillRect(bar, i < bars ? QColor(60, 150, 70) : QColor(200, 200, 205));
  }
}

}  // namespace

void registerCallArtwork() {
  Artwork& art = Artwork::shared();
  if (art.contains(QStringLiteral("pause-normal"))) return;
  const QSizeF control(24, 24);
  art.add(QStringLiteral("pause-normal"), control, [](QPainter& p, const QRectF& r) { pauseGlyph(p, r, false); });
  art.add(QStringLiteral("pause-active"), control, [](QPainter& p, const QRectF& r) { pauseGlyph(p, r, true); });
  art.add(QStringLiteral("mute-normal"), control, [](QPainter& p, const QRectF& r) { muteGlyph(p, r, false); });
  art.add(QStringLiteral("mute-active"), control, [](QPainter& p, const QRectF& r) { muteGlyph(p, r, true); });
  art.add(QStringLiteral("record-normal"), control, [](QPainter& p, const QRectF& r) { recordGlyph(p, r, false); });
  art.add(QStringLiteral("record-active"), control, [](QPainter& p, const QRectF& r) { recordGlyph(p, r, true); });
  for (int bars = 0; bars <= 4; ++bars)
    art.add(QStringLiteral("net-quality-bars-%1").arg(bars), QSizeF(20, 16),
            [bars](QPainter& p, const QRectF& r) { qualityBars(p, r, bars); });
  art.add(QStringLiteral("toll-call"), QSizeF(16, 16), [](QPainter& p, const QRectF& r) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(150, 110, 20), 1));
    p.setBrush(QColor(240, 200, 60));
    p.drawEllipse(r.adjusted(1, 1, -1, -1));
    p.setPen(QColor(110, 80, 10));
    QFont font = p.font();
    font.setPixelSize(static_cast<int>(r.height() * 0.7));
    font.setBold(true);
    p.setFont(font);
    p.drawText(r, Qt::AlignCenter, QStringLiteral("$"));
  });
  art.add(QStringLiteral("call-chat"), QSizeF(24, 24), [](QPainter& p, const QRectF& r) {
    p.setRenderHint(QPainter::Antialiasing);
    const qreal u = r.width() / 24;
    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(r.left() + 3 * u, r.top() + 4 * u, 18 * u, 12 * u), 4 * u, 4 * u);
    QPolygonF tail;
    tail << QPointF(r.left() + 7 * u, r.top() + 15 * u) << QPointF(r.left() + 6 * u, r.top() + 21 * u)
         << QPointF(r.left() + 12 * u, r.top() + 15 * u);
    bubble.addPolygon(tail);
    bubble.setFillRule(Qt::WindingFill);
    p.fillPath(bubble, QColor(70, 130, 220));
  });
  art.add(QStringLiteral("call-video"), QSizeF(24, 24), [](QPainter& p, const QRectF& r) {
    p.setRenderHint(QPainter::Antialiasing);
    const qreal u = r.width() / 24;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(60, 66, 78));
    p.drawRoundedRect(QRectF(r.left() + 2 * u, r.top() + 7 * u, 14 * u, 10 * u), 2 * u, 2 * u);
    QPolygonF lens;
    lens << QPointF(r.left() + 16 * u, r.top() + 12 * u) << QPointF(r.left() + 22 * u, r.top() + 7 * u)
         << QPointF(r.left() + 22 * u, r.top() + 17 * u);
    p.drawPolygon(lens);
  });
  art.add(QStringLiteral("call-options"), QSizeF(24, 24), [](QPainter& p, const QRectF& r) {
    p.setRenderHint(QPainter::Antialiasing);
    const qreal u = r.width() / 24;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(60, 66, 78));
    for (int i = 0; i < 3; ++i) p.drawEllipse(QPointF(r.left() + (6 + 6 * i) * u, r.center().y()), 2 * u, 2 * u);
  });
  for (bool answer : {true, false}) {
    art.add(answer ? QStringLiteral("call-answer") : QStringLiteral("call-hangup"), QSizeF(24, 24),
            [answer](QPainter& p, const QRectF& r) {
              p.setRenderHint(QPainter::Antialiasing);
              p.setPen(Qt::NoPen);
              p.setBrush(answer ? QColor(46, 160, 67) : QColor(200, 48, 48));
              p.drawEllipse(r.adjusted(1, 1, -1, -1));
              const qreal u = r.width() / 24;
              p.save();
              p.translate(r.center());
              p.rotate(answer ? -30 : 135);
              QPainterPath handset;
              handset.addRoundedRect(QRectF(-7 * u, -1.5 * u, 14 * u, 3 * u), 1.5 * u, 1.5 * u);
              handset.addRoundedRect(QRectF(-8 * u, -1.5 * u, 4 * u, 5 * u), 1.2 * u, 1.2 * u);
              handset.addRoundedRect(QRectF(4 * u, -1.5 * u, 4 * u, 5 * u), 1.2 * u, 1.2 * u);
              handset.setFillRule(Qt::WindingFill);
              p.fillPath(handset, Qt::white);
              p.restore();
            });
  }
  art.add(QStringLiteral("call-lock"), QSizeF(16, 16), [](QPainter& p, const QRectF& r) {
    p.setRenderHint(QPainter::Antialiasing);
    const qreal u = r.width() / 16;
    p.setPen(QPen(QColor(90, 90, 90), 1.6 * u));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(r.left() + 4 * u, r.top() + 1.5 * u, 8 * u, 9 * u), 0, 180 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(200, 160, 40));
    p.drawRoundedRect(QRectF(r.left() + 2.5 * u, r.top() + 6.5 * u, 11 * u, 8 * u), 1.5 * u, 1.5 * u);
  });
  // A map pin.
  art.add(QStringLiteral("call-map"), control, [](QPainter& p, const QRectF& r) {
    p.setRenderHint(QPainter::Antialiasing);
    const qreal u = r.width() / 24;
    QPainterPath pin;
    pin.moveTo(r.left() + 12 * u, r.top() + 21 * u);
    pin.cubicTo(r.left() + 4 * u, r.top() + 12 * u, r.left() + 5 * u, r.top() + 3 * u, r.left() + 12 * u,
                r.top() + 3 * u);
    pin.cubicTo(r.left() + 19 * u, r.top() + 3 * u, r.left() + 20 * u, r.top() + 12 * u, r.left() + 12 * u,
                r.top() + 21 * u);
    p.fillPath(pin, QColor(200, 60, 50));
    p.setBrush(Qt::white);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(r.left() + 12 * u, r.top() + 9.5 * u), 3 * u, 3 * u);
  });
  // A loudspeaker, struck through when off.
  for (const bool off : {false, true}) {
    art.add(off ? QStringLiteral("speaker-off") : QStringLiteral("speaker-on"), control,
            [off](QPainter& p, const QRectF& r) {
              p.setRenderHint(QPainter::Antialiasing);
              const qreal u = r.width() / 24;
              QPainterPath cone;
              cone.moveTo(r.left() + 4 * u, r.top() + 9 * u);
              cone.lineTo(r.left() + 8 * u, r.top() + 9 * u);
              cone.lineTo(r.left() + 13 * u, r.top() + 4 * u);
              cone.lineTo(r.left() + 13 * u, r.top() + 20 * u);
              cone.lineTo(r.left() + 8 * u, r.top() + 15 * u);
              cone.lineTo(r.left() + 4 * u, r.top() + 15 * u);
              cone.closeSubpath();
              p.fillPath(cone, QColor(70, 70, 75));
              p.setPen(QPen(off ? QColor(190, 40, 40) : QColor(70, 70, 75), 1.8 * u, Qt::SolidLine, Qt::RoundCap));
              if (off) {
                p.drawLine(QPointF(r.left() + 16 * u, r.top() + 8 * u), QPointF(r.left() + 21 * u, r.top() + 16 * u));
                p.drawLine(QPointF(r.left() + 21 * u, r.top() + 8 * u), QPointF(r.left() + 16 * u, r.top() + 16 * u));
              } else {
                p.setBrush(Qt::NoBrush);
                p.drawArc(QRectF(r.left() + 10 * u, r.top() + 7 * u, 8 * u, 10 * u), -60 * 16, 120 * 16);
              }
            });
  }
}

}  // namespace velto
