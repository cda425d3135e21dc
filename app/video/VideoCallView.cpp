/*
 * Holds the newest frame until the next paint and converts it only then, so frames that arrive
 * faster than the widget paints cost no conversion. renderFrameBuffer() checks the size and fills
 * mPending; paintEvent() moves it through convertPending() into mImage, which serves later
 * repaints. A picture is drawn only while both mStarted and mShowVideo are set. The watchdog timer
 * blanks the view when mLastFrameAt grows too old.
 */
#include "app/video/VideoCallView.h"

#include <QElapsedTimer>
#include <QPainter>

#include "app/core/services/CLogger.h"
#include "app/core/bridge/I420Image.h"
#include "app/video/VideoArtwork.h"
#include "app/widgets/Artwork.h"

namespace {

qint64 steadyMsecs() {
  static QElapsedTimer timer = [] {
    QElapsedTimer t;
    t.start();
    return t;
  }();
  return timer.elapsed();
}

// A blank frame: the engine's "no picture" marker.
constexpr qsizetype kVideoBlankMaxBytes = 8;

}  // namespace

VideoCallView::VideoCallView(QWidget* parent) : QWidget(parent), mClock(steadyMsecs) {
  registerVideoArtwork();
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAccessibleName(tr("Video"));
  mWatchdog.setInterval(250);
  connect(&mWatchdog, &QTimer::timeout, this, &VideoCallView::checkWatchdog);
}

VideoCallView::~VideoCallView() = default;

void VideoCallView::renderFrameBuffer(const QByteArray& bytes, int width, int height) {
  // Noted before the checks, so a blank or refused frame also counts as a frame that came.
  mLastFrameAt = mClock();
  if (bytes.size() <= kVideoBlankMaxBytes) {
    renderBlank();
    return;
  }
  const std::optional<QSize> size = velto::i420FrameSize(bytes.size(), width, height);
  if (!size) {
    velto::CLogger::Log(QStringLiteral("VideoCallView: frame of %1 bytes (%2 x %3) refused")
                     .arg(bytes.size())
                     .arg(width)
                     .arg(height));
    renderBlank();
    emit frameRefused(bytes.size());
    return;
  }
  // A frame still waiting here was never painted. Those dropped by renderBlank() are not counted.
  if (!mPending.isNull()) ++mSkipped;
  mPending = bytes;
  mPendingSize = *size;
  mShowVideo = true;
  update();
}

void VideoCallView::renderBlank() {
  mPending = QByteArray();
  mPendingSize = QSize();
  // mImage is kept and merely no longer drawn. No repaint is asked for when no picture was
  // showing, which is why start() calls update() itself.
  if (mShowVideo) {
    mShowVideo = false;
    update();
  }
}

void VideoCallView::start() {
  if (mStarted) return;
  mStarted = true;
  mLastFrameAt = mClock();
  renderBlank();
  if (mWatchdogEnabled) mWatchdog.start();
  update();
}

void VideoCallView::stop() {
  if (!mStarted) return;
  mStarted = false;
  mWatchdog.stop();
  renderBlank();
}

void VideoCallView::setWatchdogEnabled(bool on) {
  mWatchdogEnabled = on;
  if (on && mStarted) {
    // A picture already showing gets the full timeout from the moment the watchdog is switched on.
    mLastFrameAt = mClock();
    mWatchdog.start();
  } else {
    mWatchdog.stop();
  }
}

void VideoCallView::setClock(MonotonicClock clock) {
  mClock = clock ? std::move(clock) : MonotonicClock(steadyMsecs);
  // Times from two clocks cannot be compared, so the last frame is stamped again on the new one.
  mLastFrameAt = mClock();
}

void VideoCallView::checkWatchdog() {
  if (!mWatchdogEnabled || !mStarted || !mShowVideo) return;
  // With a tick every 250 ms and a limit of 1000 ms, the picture goes roughly 1000 to 1250 ms
  // after the last frame.
  if (mClock() - mLastFrameAt >= kWatchdogTimeoutMs) renderBlank();
}

void VideoCallView::convertPending() {
  if (mPending.isNull()) return;
  // Emptying the slot first means each frame is converted at most once, while the local copy keeps
  // its bytes alive.
  const QByteArray frame = std::exchange(mPending, QByteArray());
  const QSize size = std::exchange(mPendingSize, QSize());
  if (velto::convertI420(reinterpret_cast<const uchar*>(frame.constData()), frame.size(), size.width(),
                         size.height(), mImage)) {
    ++mPainted;
  } else {
    mShowVideo = false;
  }
}

void VideoCallView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
  // Conversion comes before the second test because a failure clears mShowVideo, and this same
  // paint then draws the no-video image.
  if (mStarted && mShowVideo) convertPending();
  if (mStarted && mShowVideo && !mImage.isNull()) {
    // A 352 x 288 picture in a 640 x 480 view becomes 586 x 480, with black left at both sides.
    QSize fitted = mImage.size().scaled(size(), Qt::KeepAspectRatio);
    QRect target(QPoint(0, 0), fitted);
    target.moveCenter(rect().center());
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, mImage);
    return;
  }
  const Artwork& art = Artwork::shared();
  const QSizeF imageSize = art.size(QStringLiteral("overlay_novideo"));
  QSizeF fitted = imageSize.scaled(QSizeF(size()), Qt::KeepAspectRatio);
  QRectF target(QPointF(0, 0), fitted);
  target.moveCenter(QRectF(rect()).center());
  art.draw(p, QStringLiteral("overlay_novideo"), target);
}
