/*
 * Keeps a table of named paint functions and turns its entries into images, pixmaps, icons or
 * direct drawing. shared() builds the one table on first use, and the constructor fills in the
 * built-in shapes. image() paints into a new transparent bitmap and pixmap() converts its result,
 * while draw() paints straight into the caller's painter. Icons hold just a name: their engine
 * asks the shared table for the size and calls draw() each time it paints.
 */
#include "app/widgets/Artwork.h"

#include "app/widgets/Palette.h"
#include "app/widgets/Paths.h"

#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QRectF>

#include <cmath>

namespace {

// Paints an artwork image at the size and scale the icon is asked for.
class ArtworkIconEngine : public QIconEngine {
 public:
  explicit ArtworkIconEngine(QString name) : mName(std::move(name)) {}

  // Looks the image up by name at each paint, so an image replaced through add() is used from the
  // next paint on. An unknown name has an empty size and paints nothing.
  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
    const QSizeF own = Artwork::shared().size(mName);
    if (own.isEmpty()) return;
    // Fitted into the rectangle, keeping the image's proportions.
    const QSizeF fitted = own.scaled(QSizeF(rect.size()), Qt::KeepAspectRatio);
    // Centres the fitted image: 7x5 artwork in a 16x16 rectangle becomes 16 by about 11.4, with
    // about 2.3 left free above and below.
    const QRectF target(QPointF(rect.x() + (rect.width() - fitted.width()) / 2,
                                rect.y() + (rect.height() - fitted.height()) / 2),
                        fitted);
    painter->save();
    if (mode == QIcon::Disabled) painter->setOpacity(0.4);
    Artwork::shared().draw(*painter, mName, target);
    painter->restore();
  }

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return scaledPixmap(size, mode, state, 1.0);
  }

  // Qt hands the size in device pixels here.
  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
    QPixmap pixmap(size);
    if (pixmap.isNull()) return pixmap;
    const qreal dpr = scale > 0 ? scale : 1.0;
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    // The painter works in device-independent units, so the pixel size is divided by the ratio:
    // 32x32 pixels at scale 2 are painted as a 16x16 rectangle.
    paint(&painter, QRect(QPoint(0, 0), (QSizeF(size) / dpr).toSize()), mode, state);
    return pixmap;
  }

  // Every requested size is granted, because the shapes are painted afresh and have no largest
  // size.
  QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
  QIconEngine* clone() const override { return new ArtworkIconEngine(mName); }
  QString key() const override { return QStringLiteral("velto-artwork"); }

 private:
  QString mName;
};

void downArrow(QPainter& p, const QRectF& r, const QColor& color) {
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path = widgets::paths::bezierPathWithTriangleInRect(r, widgets::paths::kEdgeTop);
  path.closeSubpath();
  p.fillPath(path, color);
}

// Laid out on a 16-unit grid. In a 16x16 rectangle the bar runs from 3 to 13, and the round caps
// of the 2-unit pen extend it to 2 and 14.
void plusOrMinus(QPainter& p, const QRectF& r, bool plus) {
  p.setRenderHint(QPainter::Antialiasing);
  const qreal unit = std::min(r.width(), r.height()) / 16;
  QPen pen(widgets::palette::white(0.25), 2 * unit, Qt::SolidLine, Qt::RoundCap);
  p.setPen(pen);
  const QPointF c = r.center();
  p.drawLine(QPointF(r.left() + 3 * unit, c.y()), QPointF(r.right() - 3 * unit, c.y()));
  if (plus) p.drawLine(QPointF(c.x(), r.top() + 3 * unit), QPointF(c.x(), r.bottom() - 3 * unit));
}

void search(QPainter& p, const QRectF& r) {
  p.setRenderHint(QPainter::Antialiasing);
  const qreal unit = std::min(r.width(), r.height()) / 16;
  p.setPen(QPen(widgets::palette::white(0.25), 1.75 * unit, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  // On the 16-unit grid the lens has its centre at 6 and radius 4, so its rim crosses the diagonal
  // at about 8.8; the handle starts at 9 to meet it.
  const QRectF lens(r.left() + 2 * unit, r.top() + 2 * unit, 8 * unit, 8 * unit);
  p.drawEllipse(lens);
  p.drawLine(QPointF(r.left() + 9 * unit, r.top() + 9 * unit), QPointF(r.right() - 2.5 * unit, r.bottom() - 2.5 * unit));
}

// A head and shoulders on a 64-unit grid. The two curves of the body mirror each other about the
// centre and end on the bottom edge, so the figure looks cut off by the frame.
void avatar(QPainter& p, const QRectF& r) {
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient sky(r.topLeft(), r.bottomLeft());
  sky.setColorAt(0, QColor(196, 210, 232));
  sky.setColorAt(1, QColor(150, 170, 205));
  p.fillRect(r, sky);
  const qreal u = std::min(r.width(), r.height()) / 64;
  const QColor figure(245, 247, 250);
  p.setPen(Qt::NoPen);
  p.setBrush(figure);
  p.drawEllipse(QPointF(r.center().x(), r.top() + 24 * u), 11 * u, 12 * u);
  QPainterPath body;
  body.moveTo(r.left() + 10 * u, r.bottom());
  body.cubicTo(r.left() + 10 * u, r.top() + 42 * u, r.left() + 22 * u, r.top() + 38 * u, r.center().x(), r.top() + 38 * u);
  body.cubicTo(r.right() - 22 * u, r.top() + 38 * u, r.right() - 10 * u, r.top() + 42 * u, r.right() - 10 * u, r.bottom());
  body.closeSubpath();
  p.drawPath(body);
}

}  // namespace

Artwork& Artwork::shared() {
  static Artwork artwork;
  return artwork;
}

// The built-in images are in place before a caller gets the object from shared(), so a later add()
// under one of these names replaces the built-in one.
Artwork::Artwork() {
  add(QStringLiteral("DownArrow"), QSizeF(7, 5), [](QPainter& p, const QRectF& r) {
    downArrow(p, r, widgets::palette::white(0.3));
  });
  add(QStringLiteral("DownArrowSelected"), QSizeF(7, 5), [](QPainter& p, const QRectF& r) {
    downArrow(p, r, Qt::white);
  });
  add(QStringLiteral("Add"), QSizeF(16, 16), [](QPainter& p, const QRectF& r) { plusOrMinus(p, r, true); });
  add(QStringLiteral("Remove"), QSizeF(16, 16), [](QPainter& p, const QRectF& r) { plusOrMinus(p, r, false); });
  add(QStringLiteral("Search"), QSizeF(16, 16), search);
  add(QStringLiteral("DefaultAvatar"), QSizeF(64, 64), avatar);
}

void Artwork::add(const QString& name, const QSizeF& size, PaintFunction paint) {
  mEntries.insert(name, Entry{size, std::move(paint)});
}

bool Artwork::contains(const QString& name) const { return mEntries.contains(name); }

QStringList Artwork::names() const {
  // QHash returns its keys in no fixed order; sorting makes the list repeatable.
  QStringList names = mEntries.keys();
  names.sort();
  return names;
}

QSizeF Artwork::size(const QString& name) const {
  const auto found = mEntries.constFind(name);
  return found == mEntries.cend() ? QSizeF() : found->size;
}

QImage Artwork::image(const QString& name, qreal devicePixelRatio, const QSizeF& size) const {
  const auto found = mEntries.constFind(name);
  if (found == mEntries.cend() || !found->paint) return {};
  const QSizeF points = size.isEmpty() ? found->size : size;
  // A zero, negative, infinite or NaN ratio falls back to 1.0, so it cannot spoil the pixel size
  // below.
  const qreal dpr = devicePixelRatio > 0 && std::isfinite(devicePixelRatio) ? devicePixelRatio : 1.0;
  // Rounded up so that no part of the image is cut off: 7x5 points at ratio 1.5 are 10.5 by 7.5,
  // which gives 11x8 pixels.
  const QSize pixels(static_cast<int>(std::ceil(points.width() * dpr)), static_cast<int>(std::ceil(points.height() * dpr)));
  // Limits the bitmap to 4096 pixels a side; a larger request gets a null image, not a reduced
  // one.
  if (pixels.isEmpty() || pixels.width() > 4096 || pixels.height() > 4096) return {};
  QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) return {};
  image.setDevicePixelRatio(dpr);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  found->paint(painter, QRectF(QPointF(0, 0), points));
  return image;
}

void Artwork::draw(QPainter& painter, const QString& name, const QRectF& target) const {
  const auto found = mEntries.constFind(name);
  if (found == mEntries.cend() || !found->paint || target.isEmpty()) return;
  painter.save();
  // Intersecting keeps the caller's own clip in force, and the save and restore around it undo
  // whatever the paint function changes on the painter.
  painter.setClipRect(target, Qt::IntersectClip);
  found->paint(painter, target);
  painter.restore();
}

// A null image, as for an unknown name, becomes a null pixmap.
QPixmap Artwork::pixmap(const QString& name, qreal devicePixelRatio, const QSizeF& size) const {
  return QPixmap::fromImage(image(name, devicePixelRatio, size));
}

QIcon Artwork::icon(const QString& name) const {
  if (!contains(name)) return {};
  // The QIcon takes ownership of the engine.
  return QIcon(new ArtworkIconEngine(name));
}
