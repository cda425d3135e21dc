/*
 * Paints the shell's icons with QPainter and adds them by name to the shared Artwork store.
 * Registration hands over a painter function and a size for each name. Those functions work in
 * fractions of the rectangle they are given, so the shapes scale with it, and they share one
 * helper for the letter.
 */
#include "app/shell/ShellArtwork.h"

#include <QPainter>
#include <QPainterPath>

#include "app/widgets/Artwork.h"

namespace velto {

namespace {

// A "V" of two strokes meeting at the bottom, inside `r`.
void drawV(QPainter& p, const QRectF& r, const QColor& color, qreal width) {
  QPainterPath path;
  path.moveTo(r.left() + r.width() * 0.22, r.top() + r.height() * 0.26);
  path.lineTo(r.center().x(), r.top() + r.height() * 0.76);
  path.lineTo(r.right() - r.width() * 0.22, r.top() + r.height() * 0.26);
  p.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  // The caller's gradient or grey brush is still set, and drawPath would fill the open stroke as a
  // triangle with it.
  p.setBrush(Qt::NoBrush);
  p.drawPath(path);
}

void appIcon(QPainter& p, const QRectF& r) {
  p.setRenderHint(QPainter::Antialiasing);
  // A margin of 4% on each side: at 128 wide it is 5.12, leaving a square of 117.76.
  const QRectF square = r.adjusted(r.width() * 0.04, r.height() * 0.04, -r.width() * 0.04, -r.height() * 0.04);
  QLinearGradient gradient(square.topLeft(), square.bottomLeft());
  gradient.setColorAt(0, QColor(0x3d, 0x9b, 0xe9));
  gradient.setColorAt(1, QColor(0x17, 0x5c, 0xb0));
  p.setPen(Qt::NoPen);
  p.setBrush(gradient);
  p.drawRoundedRect(square, square.width() * 0.22, square.height() * 0.22);
  drawV(p, square, Qt::white, square.width() * 0.12);
}

// The tray's image: a speech bubble with the "V", dark grey so it reads on
// light and dark panels alike; the alert adds a red dot.
void trayIcon(QPainter& p, const QRectF& r, bool alert) {
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF bubble(r.left() + r.width() * 0.08, r.top() + r.height() * 0.1, r.width() * 0.84, r.height() * 0.68);
  QPainterPath path;
  path.addRoundedRect(bubble, bubble.width() * 0.3, bubble.height() * 0.3);
  QPainterPath tail;
  tail.moveTo(bubble.left() + bubble.width() * 0.25, bubble.bottom() - 1);
  tail.lineTo(bubble.left() + bubble.width() * 0.18, r.bottom() - r.height() * 0.06);
  tail.lineTo(bubble.left() + bubble.width() * 0.5, bubble.bottom() - 1);
  tail.closeSubpath();
  // United into one outline, so the pen draws no line between bubble and tail; the tail starts one
  // unit inside the bubble to overlap it.
  path = path.united(tail);
  // At 22 wide the pen is 1, at 44 it is 2; below 22 it stays at 1.
  p.setPen(QPen(QColor(0x20, 0x20, 0x20), qMax<qreal>(1.0, r.width() / 22.0)));
  p.setBrush(QColor(0x5a, 0x5f, 0x66));
  p.drawPath(path);
  drawV(p, bubble, Qt::white, bubble.width() * 0.13);
  if (alert) {
    const qreal d = r.width() * 0.42;
    const QRectF dot(r.right() - d, r.top(), d, d);
    p.setPen(QPen(Qt::white, qMax<qreal>(1.0, r.width() / 22.0)));
    p.setBrush(QColor(0xe0, 0x2b, 0x2b));
    p.drawEllipse(dot);
  }
}

}  // namespace

void registerShellArtwork() {
  Artwork& art = Artwork::shared();
  // One name stands for all three, so they have to be added together.
  if (art.contains(QStringLiteral("SystemMenu"))) return;
  art.add(QStringLiteral("Velto5"), QSizeF(128, 128), appIcon);
  art.add(QStringLiteral("SystemMenu"), QSizeF(22, 22), [](QPainter& p, const QRectF& r) { trayIcon(p, r, false); });
  art.add(QStringLiteral("SystemMenuAlert"), QSizeF(22, 22),
          [](QPainter& p, const QRectF& r) { trayIcon(p, r, true); });
}

}  // namespace velto
