/*
 * Shows images in two widgets, one with a frame and one that also accepts dropped pictures. A drop
 * passes a cheap test on entering, is decoded only when released, and then goes through setImage()
 * before the signal is sent.
 */
#include "app/widgets/ImageViews.h"

#include "app/widgets/ImageConversions.h"
#include "app/widgets/Palette.h"
#include "app/widgets/Paths.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>

FramedImageView::FramedImageView(QWidget* parent) : QWidget(parent) {}

void FramedImageView::setImage(const QImage& image) {
  mImage = image;
  update();
}

void FramedImageView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.fillRect(rect(), Qt::white);
  // Stretched to the rectangle without keeping proportions, unlike the drop view.
  if (!mImage.isNull()) painter.drawImage(QRectF(imageRect()), mImage, QRectF(mImage.rect()));
  QPainterPath frame;
  frame.addRect(QRectF(rect()));
  widgets::paths::strokeInside(painter, frame, QPen(widgets::palette::white(0.5), 1.0));
}

DragDropImageView::DragDropImageView(QWidget* parent) : QWidget(parent) { setAcceptDrops(true); }

void DragDropImageView::setImage(const QImage& image) {
  mImage = image;
  update();
}

namespace {

// Looks only at what is offered, without opening a file, so a local file that is no picture passes
// here and is turned away in dropEvent().
bool offersPicture(const QMimeData* data) {
  if (!data) return false;
  if (data->hasImage()) return true;
  const QList<QUrl> urls = data->urls();
  return urls.size() == 1 && urls.first().isLocalFile();
}

}  // namespace

void DragDropImageView::dragEnterEvent(QDragEnterEvent* event) {
  if (offersPicture(event->mimeData())) event->acceptProposedAction();
}

void DragDropImageView::dropEvent(QDropEvent* event) {
  const QMimeData* data = event->mimeData();
  if (!offersPicture(data)) return;
  QImage picture;
  if (data->hasImage()) {
    // Image data arrives already decoded, so decodeImageFile()'s limits never applied to it; the
    // side limit is checked here instead.
    picture = qvariant_cast<QImage>(data->imageData());
    if (picture.width() > widgets::images::kMaxSide || picture.height() > widgets::images::kMaxSide) picture = QImage();
  } else {
    picture = widgets::images::decodeImageFile(data->urls().first().toLocalFile()).image;
  }
  if (picture.isNull()) return;
  event->acceptProposedAction();
  // Stored before the signal, so a slot that calls image() gets the new picture.
  setImage(picture);
  emit imageDropped(picture);
}

void DragDropImageView::paintEvent(QPaintEvent*) {
  if (mImage.isNull()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // A 200 x 100 image in a 64 x 64 view is drawn 64 x 32 at y = 16.
  const QRectF target = widgets::images::proportionalRect(mImage.deviceIndependentSize(), QSizeF(size()));
  painter.drawImage(target, mImage, QRectF(mImage.rect()));
}
