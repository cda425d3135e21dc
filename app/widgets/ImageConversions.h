#pragma once

#include <QByteArray>
#include <QImage>
#include <QLoggingCategory>
#include <QRectF>
#include <QSize>
#include <QString>

Q_DECLARE_LOGGING_CATEGORY(lcImages)

// Picture operations the windows share. An image's size in points is its
// pixel size divided by its device pixel ratio. Every operation returns a new
// image, or a null one when the source cannot be converted (and leaves the
// source as it was); the two pixel conversions say why in the log. Plain
// functions; QImage may be used on any thread.
namespace widgets::images {

// Pictures from outside are decoded under these limits; a larger or broken
// one is refused with a reason instead of being decoded.
inline constexpr int kAllocationLimitMb = 64;
inline constexpr int kMaxSide = 8192;

struct Decoded {
  QImage image;  // null on failure
  QString error;
};
Decoded decodeImage(const QByteArray& data);
Decoded decodeImageFile(const QString& path);

// One point per pixel: a high-resolution picture reports its pixel size.
// Returns whether the image changed.
bool standardizeResolution(QImage& image);

// The image stretched to `size` pixels.
QImage scaledImage(const QImage& image, const QSize& size);

// Where the image is drawn inside a box of `box`: fitted whole, centred on
// the axis that has room to spare.
QRectF proportionalRect(const QSizeF& image, const QSizeF& box);
// A new image of `box` with the image fitted into it; the rest is transparent.
QImage imageByScalingProportionallyToSize(const QImage& image, const QSize& box);

// The bits of one colour sample and the samples of one pixel of an image's
// stored format (indexed images count as the colours they index).
struct SampleLayout {
  int bitsPerSample = 0;
  int samplesPerPixel = 0;
  bool hasAlpha = false;
};
SampleLayout sampleLayout(const QImage& image);

// Red and blue swapped and the rows in reverse order; 8-bit RGB or RGBA only.
QImage flippedColorspace(const QImage& image);
// Each pixel's grey is the mean of its colour samples, rounded down (not a
// weighted luminance); alpha is kept. 8-bit images only.
QImage grayscale(const QImage& image);

}  // namespace widgets::images
