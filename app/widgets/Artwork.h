#pragma once

#include <QHash>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <functional>

class QPainter;
class QRectF;

// The application's images, painted by code at the size and device pixel
// ratio they are shown at, so they stay sharp at any scale. Each image has a
// name (the design's resource name), a size in points and a function that
// paints it into a rectangle. The widgets' own images are registered at
// first use; a window may add its own. Main thread only.
class Artwork {
 public:
  using PaintFunction = std::function<void(QPainter& painter, const QRectF& rect)>;

  static Artwork& shared();

  // Adds or replaces an image.
  void add(const QString& name, const QSizeF& size, PaintFunction paint);
  bool contains(const QString& name) const;
  QStringList names() const;
  // The image's size in points; empty for an unknown name.
  QSizeF size(const QString& name) const;

  // The image painted at `size` points (its own size when empty) for a
  // device pixel ratio. Null for an unknown name.
  QImage image(const QString& name, qreal devicePixelRatio, const QSizeF& size = {}) const;
  QPixmap pixmap(const QString& name, qreal devicePixelRatio, const QSizeF& size = {}) const;
  // Paints the image into `target` with the painter as it stands: drawn as
  // shapes, so it is sharp at the painter's scale, whatever that is.
  void draw(QPainter& painter, const QString& name, const QRectF& target) const;
  // An icon that paints the image at whatever size and scale it is asked for;
  // the disabled mode is drawn faded.
  QIcon icon(const QString& name) const;

 private:
  Artwork();
  struct Entry {
    QSizeF size;
    PaintFunction paint;
  };
  QHash<QString, Entry> mEntries;
};
