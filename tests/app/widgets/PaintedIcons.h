/*
 * Turns a drawing function into a QIcon. The ready-made icons hand a lambda to painted(), which
 * wraps it in an icon engine; when the icon is drawn, the engine calls the lambda with the target
 * rectangle and mode. The lambdas derive their geometry from that rectangle and pass their colours
 * through tone() for the disabled look. They capture colours by value, because the icon outlives
 * the call that made it.
 */
#pragma once

#include <QIcon>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <functional>

// Icons for the window tests, painted as shapes at whatever size and scale
// they are drawn, so a picture at scale 2 shows them sharp.
namespace testicons {

using PaintFn = std::function<void(QPainter&, const QRectF&, QIcon::Mode)>;

class VectorIconEngine : public QIconEngine {
 public:
  explicit VectorIconEngine(PaintFn paint) : mPaint(std::move(paint)) {}
  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
    // The drawing functions change pen and brush freely; saving here keeps that from reaching the
    // caller's painter.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    mPaint(*painter, QRectF(rect), mode);
    painter->restore();
  }
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    QPixmap pm(size);
    // A new QPixmap has undefined content, which would show around the shape without this fill.
    pm.fill(Qt::transparent);
    QPainter painter(&pm);
    paint(&painter, QRect(QPoint(), size), mode, state);
    return pm;
  }
  // The caller owns the copy, which holds its own copy of the function.
  QIconEngine* clone() const override { return new VectorIconEngine(mPaint); }

 private:
  PaintFn mPaint;
};

// QIcon takes ownership of the engine, so nothing here deletes it.
inline QIcon painted(PaintFn paint) { return QIcon(new VectorIconEngine(std::move(paint))); }

// A colour without hue reports -1, replaced by 0. The saturation is 0 anyway, so in disabled mode
// every colour becomes the same light grey at 0.6 opacity.
inline QColor tone(const QColor& c, QIcon::Mode mode) {
  if (mode != QIcon::Disabled) return c;
  QColor grey = QColor::fromHsvF(c.hsvHueF() < 0 ? 0 : c.hsvHueF(), 0.0f, 0.75f, 0.6f);
  return grey;
}

// A smiling face, like the chat window's emoticon button.
inline QIcon smiley(const QColor& face = QColor(250, 200, 40)) {
  return painted([face](QPainter& p, const QRectF& r, QIcon::Mode mode) {
    // The pen is a twentieth of the width and half of it falls outside the ellipse, 2.5%, so the
    // 8% margin keeps the outline within the rectangle.
    const QRectF f = r.adjusted(r.width() * 0.08, r.height() * 0.08, -r.width() * 0.08, -r.height() * 0.08);
    p.setPen(QPen(tone(QColor(120, 80, 0), mode), r.width() / 20));
    p.setBrush(tone(face, mode));
    p.drawEllipse(f);
    p.setBrush(tone(QColor(60, 40, 0), mode));
    p.setPen(Qt::NoPen);
    const qreal eye = f.width() / 12;
    p.drawEllipse(QPointF(f.left() + f.width() * 0.35, f.top() + f.height() * 0.38), eye, eye * 1.4);
    p.drawEllipse(QPointF(f.left() + f.width() * 0.65, f.top() + f.height() * 0.38), eye, eye * 1.4);
    QPainterPath mouth;
    mouth.moveTo(f.left() + f.width() * 0.28, f.top() + f.height() * 0.6);
    mouth.quadTo(f.center().x(), f.top() + f.height() * 0.85, f.left() + f.width() * 0.72, f.top() + f.height() * 0.6);
    p.setPen(QPen(tone(QColor(60, 40, 0), mode), r.width() / 16, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawPath(mouth);
  });
}

// A round button face with a white symbol: a phone handset outline.
inline QIcon roundPhone(const QColor& fill) {
  return painted([fill](QPainter& p, const QRectF& r, QIcon::Mode mode) {
    const QRectF f = r.adjusted(1, 1, -1, -1);
    p.setPen(Qt::NoPen);
    p.setBrush(tone(fill, mode));
    p.drawEllipse(f);
    QPainterPath handset;
    // Vertical offsets use the width as well, so the symbol sits as intended in a square
    // rectangle.
    const qreal w = f.width();
    handset.moveTo(f.left() + w * 0.28, f.top() + w * 0.62);
    handset.cubicTo(f.left() + w * 0.40, f.top() + w * 0.42, f.left() + w * 0.60, f.top() + w * 0.42, f.left() + w * 0.72, f.top() + w * 0.62);
    p.setPen(QPen(Qt::white, w / 9, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(handset);
  });
}

}  // namespace testicons
