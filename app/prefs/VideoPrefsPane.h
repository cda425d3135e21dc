#pragma once

#include <QImage>
#include <QSize>

#include <array>
#include <optional>

#include "app/prefs/PrefsPaneBase.h"

class QComboBox;
class QLabel;
class QRadioButton;
class VideoCallView;

namespace velto {

// The "Video" pane: whether a caller's video is shown at once
// ("acceptVideoPrefs" 0 never ask, 1 ask for callers not in the contacts,
// 2 always ask, as radio buttons), the camera (the engine's capture devices by name), the size
// sent ("kVideoSize" tag 0: 352 x 288, 1: 176 x 144, 2: 128 x 96, stored by
// the pane) and a self-view of the local frames while the pane is on show.
// Size changes reach the engine one at a time on the runner; clicks while
// one is on its way leave only the latest to follow. Main thread only.
class VideoPrefsPane : public PrefsPaneBase {
  Q_OBJECT

 public:
  explicit VideoPrefsPane(PrefsContext context, QObject* parent = nullptr);

  QString paneName() const override { return QStringLiteral("Video"); }
  QString paneTitle() const override { return tr("Video"); }
  QString paneToolTip() const override { return tr("Change video settings"); }
  void postLoad() override;
  void preUnload(bool final) override;
  void renderFrame(const QImage& frame) override;
  void renderVideoFrame(const VideoFrame& frame) override;

  // The size of a tag; nothing for an unknown tag.
  static std::optional<QSize> sizeForTag(int tag);

  QRadioButton* askButton(int tag) const { return mAsk.at(tag); }
  QComboBox* sizePopUp() const { return mSize; }  // item data: the tag
  QComboBox* cameraPopUp() const { return mCamera; }
  QLabel* messageLine() const { return mMessage; }
  ::VideoCallView* preview() const { return mPreview; }
  bool previewRunning() const { return mRunning; }

 signals:
  // A size reached the engine (and the login state).
  void videoSizeApplied(QSize size);
  // The engine's cameras arrived in the camera menu.
  void camerasListed();

 protected:
  void buildView(QWidget* view) override;

 private:
  void setVideoSize(int tag);
  void sendNextSize();
  void chooseCamera(int index);
  void startLocalVideo();
  void stopLocalVideo();

  std::array<QRadioButton*, 3> mAsk{};
  QComboBox* mSize = nullptr;
  QComboBox* mCamera = nullptr;
  QLabel* mMessage = nullptr;
  ::VideoCallView* mPreview = nullptr;
  bool mRunning = false;
  int mCameraIndex = 0;  // the last camera the engine took
  bool mSizeInFlight = false;
  std::optional<QSize> mPendingSize;
};

}  // namespace velto
