// The palette, picture conversions, picture decoding and unique strings.
#include "app/widgets/ImageConversions.h"
#include "app/widgets/Palette.h"
#include "app/widgets/UniqueString.h"

#include <QBuffer>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <mutex>

namespace {

using namespace widgets;

TEST(Palette, Colours) {
  struct Case {
    const char* name;
    QColor color;
    int r, g, b, a;
  } cases[] = {
      {"link", palette::linkColor(), 0, 0, 204, 255},
      {"link active", palette::linkActiveColor(), 0, 204, 0, 255},
      {"faded green", palette::fadedGreenColor(), 150, 204, 92, 128},
      {"faded purple", palette::fadedPurpleColor(), 230, 232, 244, 255},
      {"faded white", palette::fadedWhiteColor(), 255, 255, 255, 128},
      {"faded yellow", palette::fadedYellowColor(), 255, 255, 102, 128},
      {"title box fill", palette::titleBoxFillColor(), 102, 102, 102, 255},
      {"title box text", palette::titleBoxTextColor(), 255, 255, 255, 255},
      {"grey", palette::grayColor(), 128, 128, 128, 255},
      {"light grey", palette::lightGrayColor(), 170, 170, 170, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The colours may be held in another colour model, so they are converted before the channels
    // are read. One step of difference is allowed for rounding.
    const QColor rgb = c.color.toRgb();
    EXPECT_NEAR(rgb.red(), c.r, 1);
    EXPECT_NEAR(rgb.green(), c.g, 1);
    EXPECT_NEAR(rgb.blue(), c.b, 1);
    EXPECT_NEAR(rgb.alpha(), c.a, 1);
  }
}

// Log lines of the picture conversions, caught for the test.
QStringList gLogged;
// Qt may call a message handler from any thread, so the list is guarded.
std::mutex gLogMutex;
void catchLog(QtMsgType, const QMessageLogContext&, const QString& text) {
  std::lock_guard lock(gLogMutex);
  gLogged << text;
}
// Catches Qt's messages for as long as it lives and then puts the former handler back. Meanwhile
// the messages do not reach that handler. The list is emptied before the handler is installed, so
// lines from an earlier test cannot satisfy this one.
struct LogCatcher {
  LogCatcher() {
    gLogged.clear();
    previous = qInstallMessageHandler(catchLog);
  }
  ~LogCatcher() { qInstallMessageHandler(previous); }
  QtMessageHandler previous;
};

TEST(Images, StandardizeResolutionGivesOnePointPerPixel) {
  QImage dense(200, 200, QImage::Format_RGB32);
  // At a ratio of 2 the 200 pixels count as 100 points. The call brings that back to one to one
  // without touching the pixels, and its result tells whether anything had to change.
  dense.setDevicePixelRatio(2.0);
  ASSERT_EQ(dense.deviceIndependentSize(), QSizeF(100, 100));
  EXPECT_TRUE(images::standardizeResolution(dense));
  EXPECT_EQ(dense.deviceIndependentSize(), QSizeF(200, 200));

  QImage plain(50, 40, QImage::Format_RGB32);
  EXPECT_FALSE(images::standardizeResolution(plain)) << "already one point per pixel";
}

// The smaller of the two scale factors wins and the rest is split evenly. For the wide case that
// is min(64/100, 64/50) = 0.64, giving 64 by 32 with (64 - 32) / 2 = 16 above. The small square is
// enlarged by min(4, 2) = 2.
TEST(Images, ProportionalRect) {
  struct Case {
    const char* name;
    QSizeF image, box;
    QRectF drawn;
  } cases[] = {
      {"wide", {100, 50}, {64, 64}, {0, 16, 64, 32}},
      {"tall", {50, 100}, {64, 64}, {16, 0, 32, 64}},
      {"same size", {64, 64}, {64, 64}, {0, 0, 64, 64}},
      {"small square grows", {16, 16}, {64, 32}, {16, 0, 32, 32}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(images::proportionalRect(c.image, c.box), c.drawn);
  }
  QImage wide(100, 50, QImage::Format_RGB32);
  wide.fill(Qt::blue);
  const QImage fitted = images::imageByScalingProportionallyToSize(wide, QSize(64, 64));
  ASSERT_EQ(fitted.size(), QSize(64, 64));
  // The picture fills rows 16 to 47, so row 8 lies in the band above it. It must be transparent
  // although the source has no alpha channel.
  EXPECT_EQ(fitted.pixelColor(32, 8).alpha(), 0) << "above the picture";
  EXPECT_EQ(fitted.pixelColor(32, 32), QColor(Qt::blue));
}

// Unlike the proportional fit this stretches to exactly the size asked for. An empty target size
// or a null source gives a null image.
TEST(Images, ScaledImage) {
  QImage image(10, 10, QImage::Format_RGB32);
  image.fill(Qt::green);
  EXPECT_EQ(images::scaledImage(image, QSize(30, 5)).size(), QSize(30, 5));
  EXPECT_TRUE(images::scaledImage(image, QSize(0, 5)).isNull());
  EXPECT_TRUE(images::scaledImage(QImage(), QSize(4, 4)).isNull());
}

// The pixel (10, 20, 30) at the top left ends at the bottom left as (30, 20, 10). Columns and
// alpha stay as they are. Every sample value is different, so a mix-up of pixels or channels
// shows.
TEST(Images, FlippedColorspaceSwapsRedAndBlueAndReversesRows) {
  for (bool alpha : {false, true}) {
    SCOPED_TRACE(alpha ? "with alpha" : "without alpha");
    QImage image(2, 2, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    image.setPixelColor(0, 0, QColor(10, 20, 30, alpha ? 40 : 255));
    image.setPixelColor(1, 0, QColor(50, 60, 70, alpha ? 80 : 255));
    image.setPixelColor(0, 1, QColor(90, 100, 110, alpha ? 120 : 255));
    image.setPixelColor(1, 1, QColor(130, 140, 150, alpha ? 160 : 255));
    const QImage flipped = images::flippedColorspace(image);
    ASSERT_FALSE(flipped.isNull());
    EXPECT_EQ(flipped.pixelColor(0, 1), QColor(30, 20, 10, alpha ? 40 : 255));
    EXPECT_EQ(flipped.pixelColor(1, 1), QColor(70, 60, 50, alpha ? 80 : 255));
    EXPECT_EQ(flipped.pixelColor(0, 0), QColor(110, 100, 90, alpha ? 120 : 255));
    EXPECT_EQ(flipped.pixelColor(1, 0), QColor(150, 140, 130, alpha ? 160 : 255));
  }
}

TEST(Images, ConversionsRefuseOtherSampleSizes) {
  LogCatcher log;
  // This format has 16 bits per sample, and the greyscale one below has a single sample per pixel.
  // Both are turned down with a null image and a log line.
  QImage deep(4, 4, QImage::Format_RGBA64);
  deep.fill(Qt::red);
  EXPECT_TRUE(images::flippedColorspace(deep).isNull());
  EXPECT_TRUE(images::grayscale(deep).isNull());
  QImage grey(4, 4, QImage::Format_Grayscale8);
  grey.fill(Qt::gray);
  EXPECT_TRUE(images::flippedColorspace(grey).isNull());
  // Taken only after the conversions: the handler locks the same mutex, so a message logged on
  // this thread while it is held would deadlock. It is released before the catcher is destroyed,
  // as locals go in reverse order.
  std::lock_guard lock(gLogMutex);
  EXPECT_TRUE(gLogged.contains("unable to flip color space in image using 16 bits per sample")) << gLogged.join('\n').toStdString();
  EXPECT_TRUE(gLogged.contains("unable to flip color space for image with 1 samples, without alpha")) << gLogged.join('\n').toStdString();
}

// The plain mean of the colour samples, not a weighted luminance (which
// would give 118 for this pixel).
TEST(Images, GrayscaleIsTheChannelMean) {
  // Orange gives (200 + 100 + 0) / 3 = 100. The pixel (1, 1, 0) gives 2 / 3, which is cut to 0 and
  // not rounded to 1.
  struct Case {
    const char* name;
    QColor pixel;
    int grey;
  } cases[] = {
      {"orange", QColor(200, 100, 0), 100},
      {"rounded down", QColor(1, 1, 0), 0},
      {"blue", QColor(0, 0, 255), 85},
      {"white", QColor(255, 255, 255), 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QImage image(1, 1, QImage::Format_RGB32);
    image.setPixelColor(0, 0, c.pixel);
    const QImage grey = images::grayscale(image);
    ASSERT_EQ(grey.format(), QImage::Format_Grayscale8);
    EXPECT_EQ(grey.constScanLine(0)[0], c.grey);
  }
  QImage translucent(1, 1, QImage::Format_ARGB32);
  translucent.setPixelColor(0, 0, QColor(200, 100, 0, 77));
  const QImage grey = images::grayscale(translucent);
  // Premultiplied samples would read about 100 * 77 / 255 = 30 instead of 100.
  EXPECT_EQ(grey.pixelColor(0, 0), QColor(100, 100, 100, 77)) << "alpha kept, colours not premultiplied";
}

// Encodes in memory, so the decoding tests need no picture files.
QByteArray png(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

TEST(Images, DecodingRefusesBrokenAndHugePictures) {
  QImage small(8, 6, QImage::Format_RGB32);
  small.fill(Qt::yellow);
  const images::Decoded good = images::decodeImage(png(small));
  EXPECT_EQ(good.image.size(), QSize(8, 6));
  EXPECT_TRUE(good.error.isEmpty());

  // The PNG signature and header chunk take 8 + 25 = 33 bytes. Cutting at 40 leaves the size
  // readable but no complete pixel data.
  const images::Decoded broken = images::decodeImage(png(small).left(40));
  EXPECT_TRUE(broken.image.isNull());
  EXPECT_FALSE(broken.error.isEmpty());

  const images::Decoded nothing = images::decodeImage(QByteArray("not a picture at all"));
  EXPECT_TRUE(nothing.image.isNull());
  EXPECT_FALSE(nothing.error.isEmpty());

  // A PNG header that claims 60000 x 60000 pixels: refused before decoding.
  QByteArray huge = png(small);
  // PNG stores its integers with the highest byte first, so the shifts run 24, 16, 8, 0.
  auto put32 = [&huge](int at, quint32 v) {
    for (int i = 0; i < 4; ++i) huge[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xff);
  };
  // The width follows the 8-byte signature and the header chunk's 4-byte length and 4-byte type,
  // hence offset 16; the height comes next, at 20.
  put32(16, 60000);
  put32(20, 60000);
  const images::Decoded refused = images::decodeImage(huge);
  EXPECT_TRUE(refused.image.isNull());
  EXPECT_FALSE(refused.error.isEmpty());
}

// A picture whose decoded pixels would take more than the limit (81 MB
// here, within Qt's own default of 256 MB) is refused, not decoded.
TEST(Images, DecodingStaysUnderTheAllocationLimit) {
  // At 4 bytes for each decoded pixel, 4500 * 4500 makes 81 million bytes. The single fill colour
  // compresses well, so the encoded data stays small and only the decoded size is large.
  QImage plain(4500, 4500, QImage::Format_RGB888);
  ASSERT_FALSE(plain.isNull());
  plain.fill(Qt::darkCyan);
  const QByteArray bytes = png(plain);
  // Frees the source pixels before decoding, as they are no longer needed.
  plain = QImage();
  const images::Decoded refused = images::decodeImage(bytes);
  EXPECT_TRUE(refused.image.isNull());
  EXPECT_FALSE(refused.error.isEmpty());
}

TEST(UniqueString, FormatAndUniqueness) {
  // The anchors matter: they reject braces around the groups, which QUuid::toString adds by
  // default. Lower-case digits fail too.
  const QRegularExpression form("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$");
  const QString first = uniqueString();
  const QString second = uniqueString();
  EXPECT_TRUE(form.match(first).hasMatch()) << first.toStdString();
  EXPECT_TRUE(form.match(second).hasMatch()) << second.toStdString();
  EXPECT_NE(first, second);
}

}  // namespace
