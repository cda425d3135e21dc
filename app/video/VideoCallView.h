#pragma once

#include <QByteArray>
#include <QImage>
#include <QTimer>
#include <QWidget>

#include <functional>

#include "app/core/bridge/EngineEventTypes.h"

// Shows one video stream (the peer's picture or the own camera): paints the
// newest frame, converted from I420 once when it is painted, scaled into the
// view with its aspect ratio kept, or the no-video image when there is no
// picture. Frames arrive on the main thread (from the engine events' mailbox,
// so only the newest waits); a frame that cannot be shown (a blank of up to 8
// bytes, a size that does not fit its bytes) brings the no-video image back.
// A remote view with its watchdog on goes to the no-video image when no frame
// came for a second. Main thread only.
class VideoCallView : public QWidget {
  Q_OBJECT

 public:
  // Milliseconds on a monotonic clock (the watchdog's time).
  using MonotonicClock = std::function<qint64()>;

  explicit VideoCallView(QWidget* parent = nullptr);
  ~VideoCallView() override;

  // A frame: the bytes and, when the engine gave it, its size (else 0, and
  // the size follows from the byte count).
  void renderFrameBuffer(const QByteArray& bytes, int width = 0, int height = 0);
  void renderFrame(const velto::VideoFrame& frame) { renderFrameBuffer(frame.bytes, frame.width, frame.height); }
  // No picture: the no-video image.
  void renderBlank();

  // Start: no-video image until the first frame, watchdog running (when on).
  // Stop: the picture goes, frames still convert but no watchdog runs.
  void start();
  void stop();
  bool isStarted() const { return mStarted; }

  // The watchdog of a remote view: no frame for `timeoutMs` while started
  // gives the no-video image. `clock` (default: a steady clock) and
  // checkWatchdog() let tests drive it.
  void setWatchdogEnabled(bool on);
  void setClock(MonotonicClock clock);
  void checkWatchdog();
  static constexpr qint64 kWatchdogTimeoutMs = 1000;

  // What the view shows now: a picture (true) or the no-video image.
  bool showsVideo() const { return mShowVideo; }
  // The size of the picture shown (empty when none).
  QSize pictureSize() const { return mPendingSize.isValid() ? mPendingSize : mImage.size(); }
  // Frames painted, and frames replaced unseen by a newer one.
  quint64 paintedFrames() const { return mPainted; }
  quint64 skippedFrames() const { return mSkipped; }

  QSize sizeHint() const override { return {352, 288}; }

 signals:
  // A frame was refused (its size), with the byte count; the view shows no video.
  void frameRefused(qsizetype bytes);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void convertPending();

  MonotonicClock mClock;
  QTimer mWatchdog;
  bool mWatchdogEnabled = false;
  bool mStarted = false;
  bool mShowVideo = false;
  qint64 mLastFrameAt = 0;
  QByteArray mPending;  // the newest frame not yet converted (shares the caller's bytes)
  QSize mPendingSize;
  QImage mImage;        // the last converted picture, reused frame after frame
  quint64 mPainted = 0;
  quint64 mSkipped = 0;
};
