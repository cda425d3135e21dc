/*
 * Decodes pictures under fixed limits and makes resized, fitted, channel-swapped and grey copies
 * of them. Both decoders only set up a reader and share decodeWith(), which turns every failure
 * into a null image with a reason. The two pixel conversions first ask sampleLayout() whether the
 * stored format suits them, then convert to a format with a known byte order, so their loops can
 * address samples by index. Null input gives a null result, or false from standardizeResolution().
 */
#include "app/widgets/ImageConversions.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QPixelFormat>

#include <cstring>

Q_LOGGING_CATEGORY(lcImages, "velto.widgets.images")

namespace widgets::images {

namespace {

Decoded decodeWith(QImageReader& reader) {
  // The limit is process-wide in Qt; every decode of outside input sets the
  // same one, so setting it here is idempotent.
  QImageReader::setAllocationLimit(kAllocationLimitMb);
  // Applies the orientation stored in the file, which can swap width and height. The side check
  // below is unaffected, since both sides have the same limit.
  reader.setAutoTransform(true);
  // Asked before reading, so an oversized picture is refused before its pixels are decoded. A
  // format that cannot tell its size in advance gives an invalid one and is then held only by the
  // allocation limit. That limit also matters for sizes that pass here: 8192 x 8192 at 4 bytes a
  // pixel needs 256 MB, far above 64.
  const QSize size = reader.size();
  if (size.isValid() && (size.width() > kMaxSide || size.height() > kMaxSide)) {
    return {QImage(), QStringLiteral("picture too large (%1 x %2 pixels)").arg(size.width()).arg(size.height())};
  }
  QImage image;
  if (!reader.read(&image) || image.isNull()) {
    return {QImage(), reader.errorString().isEmpty() ? QStringLiteral("not a picture") : reader.errorString()};
  }
  return {image, QString()};
}

}  // namespace

Decoded decodeImage(const QByteArray& data) {
  QBuffer buffer;
  // The data must be set before open(), because QBuffer ignores setData() while it is open. The
  // buffer is declared before the reader so that it outlives it.
  buffer.setData(data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  return decodeWith(reader);
}

Decoded decodeImageFile(const QString& path) {
  QImageReader reader(path);
  return decodeWith(reader);
}

bool standardizeResolution(QImage& image) {
  if (image.isNull()) return false;
  const QSizeF points = image.deviceIndependentSize();
  // Fractions are cut off before comparing. A 100 x 100 image at ratio 2 measures 50 x 50 points,
  // differs from its pixel size and is reset to ratio 1; at ratio 1 the sizes match and nothing
  // changes. The pixels themselves are never resampled.
  const QSize whole(static_cast<int>(points.width()), static_cast<int>(points.height()));
  if (whole == image.size()) return false;
  image.setDevicePixelRatio(1.0);
  return true;
}

QImage scaledImage(const QImage& image, const QSize& size) {
  if (image.isNull() || size.isEmpty()) return {};
  QImage scaled = image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  // Makes `size` the size in points as well, whatever ratio the source had.
  scaled.setDevicePixelRatio(1.0);
  return scaled;
}

QRectF proportionalRect(const QSizeF& image, const QSizeF& box) {
  // An empty image would divide by zero below, so it gets the whole box, as does one that already
  // matches.
  if (image == box || image.isEmpty()) return QRectF(QPointF(0, 0), box);
  const qreal fw = box.width() / image.width();
  const qreal fh = box.height() / image.height();
  // The smaller factor makes both sides fit. A 200 x 100 image in a 50 x 50 box has factors 0.25
  // and 0.5, so it is drawn 50 x 25 at y = 12.5.
  const qreal f = std::min(fw, fh);
  const QSizeF drawn(image.width() * f, image.height() * f);
  if (fw < fh) return QRectF(QPointF(0, (box.height() - drawn.height()) / 2), drawn);
  return QRectF(QPointF((box.width() - drawn.width()) / 2, 0), drawn);
}

QImage imageByScalingProportionallyToSize(const QImage& image, const QSize& box) {
  if (image.isNull() || box.isEmpty()) return {};
  QImage result(box, QImage::Format_ARGB32_Premultiplied);
  if (result.isNull()) return {};
  // A new QImage holds uninitialised pixels, and the fitted picture may not cover them all.
  result.fill(Qt::transparent);
  QPainter painter(&result);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(proportionalRect(QSizeF(image.size()), QSizeF(box)), image, QRectF(image.rect()));
  return result;
}

SampleLayout sampleLayout(const QImage& image) {
  const QPixelFormat format = image.pixelFormat();
  SampleLayout layout;
  layout.hasAlpha = image.hasAlphaChannel();
  switch (format.colorModel()) {
    case QPixelFormat::Indexed:
      layout.bitsPerSample = format.bitsPerPixel() == 8 ? 8 : static_cast<int>(format.bitsPerPixel());
      layout.samplesPerPixel = layout.hasAlpha ? 4 : 3;
      break;
    case QPixelFormat::Grayscale:
      layout.bitsPerSample = static_cast<int>(format.bitsPerPixel());
      layout.samplesPerPixel = 1;
      break;
    case QPixelFormat::Alpha:
      layout.bitsPerSample = static_cast<int>(format.alphaSize());
      layout.samplesPerPixel = 1;
      break;
    default:
      // Red, green and blue sizes differ only in packed formats (5-6-5);
      // those are not 8 bits a sample either way.
      layout.bitsPerSample = static_cast<int>(std::min({format.redSize(), format.greenSize(), format.blueSize()}));
      layout.samplesPerPixel = (layout.hasAlpha ? 4 : 3);
      // For 5-6-5 the smallest size, 5, is replaced by the green one, 6. Callers compare with 8,
      // so they refuse the image.
      if (format.redSize() != format.greenSize() || format.greenSize() != format.blueSize()) {
        layout.bitsPerSample = static_cast<int>(format.greenSize());
      }
      break;
  }
  return layout;
}

QImage flippedColorspace(const QImage& image) {
  if (image.isNull()) return {};
  const SampleLayout layout = sampleLayout(image);
  if (layout.bitsPerSample != 8) {
    qCWarning(lcImages, "unable to flip color space in image using %d bits per sample", layout.bitsPerSample);
    return {};
  }
  // Refuses 8-bit images with a single sample: greyscale has 1 where 3 are needed, alpha-only has
  // 1 where 4 are needed.
  if (layout.samplesPerPixel != (layout.hasAlpha ? 4 : 3)) {
    qCWarning(lcImages, "unable to flip color space for image with %d samples, %s alpha", layout.samplesPerPixel,
              layout.hasAlpha ? "with" : "without");
    return {};
  }
  const QImage::Format format = layout.hasAlpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888;
  const QImage source = image.convertToFormat(format);
  QImage result(source.size(), format);
  if (source.isNull() || result.isNull()) return {};
  const int samples = layout.samplesPerPixel;
  const int width = source.width(), height = source.height();
  for (int row = 0; row < height; ++row) {
    // Row pointers are fetched anew for each row because QImage pads rows to 4 bytes: 5 RGB pixels
    // take 15 bytes but the next row starts at 16.
    const uchar* in = source.constScanLine(height - 1 - row);
    uchar* out = result.scanLine(row);
    for (int x = 0; x < width; ++x) {
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
      if (samples == 4) out[3] = in[3];
      in += samples;
      out += samples;
    }
  }
  result.setDevicePixelRatio(image.devicePixelRatio());
  return result;
}

QImage grayscale(const QImage& image) {
  if (image.isNull()) return {};
  const SampleLayout layout = sampleLayout(image);
  if (layout.bitsPerSample != 8) {
    qCWarning(lcImages, "unable to make a grey image using %d bits per sample", layout.bitsPerSample);
    return {};
  }
  const int width = image.width(), height = image.height();
  // Already grey, so no mean is needed. An alpha-only image also has one sample but goes on to the
  // four-sample path, which keeps its alpha.
  if (layout.samplesPerPixel == 1 && !layout.hasAlpha) {
    QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    grey.setDevicePixelRatio(image.devicePixelRatio());
    return grey;
  }
  // Non-premultiplied samples, so the mean is of the colours as stored.
  const QImage source = image.convertToFormat(layout.hasAlpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
  QImage result(image.size(), layout.hasAlpha ? QImage::Format_RGBA8888 : QImage::Format_Grayscale8);
  if (source.isNull() || result.isNull()) return {};
  const int samples = layout.hasAlpha ? 4 : 3;
  for (int row = 0; row < height; ++row) {
    const uchar* in = source.constScanLine(row);
    uchar* out = result.scanLine(row);
    for (int x = 0; x < width; ++x) {
      // The sum is computed as int and cannot overflow a byte: samples 10, 20 and 25 give 55 / 3 =
      // 18.
      const uchar grey = static_cast<uchar>((in[0] + in[1] + in[2]) / 3);
      if (layout.hasAlpha) {
        out[0] = out[1] = out[2] = grey;
        out[3] = in[3];
        out += 4;
      } else {
        *out++ = grey;
      }
      in += samples;
    }
  }
  result.setDevicePixelRatio(image.devicePixelRatio());
  return result;
}

}  // namespace widgets::images
