/*
 * Builds the video settings pane and runs its camera self-view. The controls store their choices
 * in the settings, while camera and size choices also go as requests to the engine, whose answers
 * arrive in callbacks. postLoad starts the self-view and preUnload stops it; mRunning decides
 * whether frames are drawn and whether a size change restarts the video. Sizes wait in
 * mPendingSize behind mSizeInFlight, so one size request at most is on its way.
 */
#include "app/prefs/VideoPrefsPane.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

#include "app/core/services/CLogger.h"
#include "app/core/session/LoginSession.h"
#include "app/core/lifecycle/PrefsRequests.h"
#include "app/core/services/SettingKeys.h"
#include "app/core/services/Settings.h"
#include "app/prefs/VXPreferencesWindowController.h"
#include "app/video/VideoCallView.h"

namespace velto {

namespace {

const QString kVideoPaneAcceptKey = keys::kAcceptVideoPrefs;
const QString kVideoPaneSizeKey = keys::kVideoSize;

// A frame as planar I420 (what the video view takes), even sizes only.
QByteArray videoPaneI420(const QImage& frame, int& width, int& height) {
  // RGB888 gives three bytes a pixel in red, green, blue order, which the indexing by col * 3
  // relies on. Clearing the low bit drops an odd last column or row: 177 x 145 becomes 176 x 144,
  // so each chroma sample has a full 2 x 2 block.
  const QImage rgb = frame.convertToFormat(QImage::Format_RGB888);
  width = rgb.width() & ~1;
  height = rgb.height() & ~1;
  if (width <= 0 || height <= 0) return {};
  // One full plane and two quarter planes: 176 x 144 needs 25344 + 6336 + 6336 = 38016 bytes. The
  // buffer can start uninitialized because the loops write every byte of it.
  QByteArray out(width * height * 3 / 2, Qt::Uninitialized);
  auto* y = reinterpret_cast<uchar*>(out.data());
  uchar* u = y + width * height;
  uchar* v = u + (width / 2) * (height / 2);
  for (int row = 0; row < height; ++row) {
    const uchar* line = rgb.constScanLine(row);
    for (int col = 0; col < width; ++col) {
      const int r = line[col * 3], g = line[col * 3 + 1], b = line[col * 3 + 2];
      // Fixed-point RGB to video-range luma; adding 128 rounds before the shift. White gives (220
      // * 255 + 128) >> 8 = 219, plus 16 is 235, and black gives 16.
      y[row * width + col] = uchar(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
      // Chroma is taken from the top left pixel of each block, not averaged. In a frame 176 wide,
      // row 2 and column 4 fill index 1 * 88 + 2 = 90.
      if ((row & 1) == 0 && (col & 1) == 0) {
        const int i = (row / 2) * (width / 2) + col / 2;
        u[i] = uchar(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
        v[i] = uchar(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
      }
    }
  }
  return out;
}

}  // namespace

VideoPrefsPane::VideoPrefsPane(PrefsContext context, QObject* parent)
    : PrefsPaneBase(std::move(context), QStringLiteral("ToolbarSectionVideo"), parent) {
  registerToolbarSectionArtwork();
}

std::optional<QSize> VideoPrefsPane::sizeForTag(int tag) {
  switch (tag) {
    case 0: return QSize(352, 288);
    case 1: return QSize(176, 144);
    case 2: return QSize(128, 96);
    default: return std::nullopt;
  }
}

void VideoPrefsPane::buildView(QWidget* view) {
  auto* outer = new QHBoxLayout(view);
  outer->setContentsMargins(20, 20, 20, 20);
  auto* left = new QVBoxLayout;
  outer->addLayout(left);

  auto* ask = new QGroupBox(tr("Before showing a caller's video"), view);
  auto* askBox = new QVBoxLayout(ask);
  auto* askGroup = new QButtonGroup(ask);
  const QString askTexts[3] = {tr("Show it at once"), tr("Ask when the caller is not a contact"),
                               tr("Always ask")};
  int accept = context().settings->intValue(kVideoPaneAcceptKey);
  // A stored value out of range shows as "Always ask", the strictest choice, and keeps the mAsk
  // index valid. The setting itself is not rewritten until a button is clicked.
  if (accept < 0 || accept > 2) accept = 2;
  for (int t = 0; t < 3; ++t) {
    mAsk[t] = new QRadioButton(askTexts[t], ask);
    mAsk[t]->setAccessibleName(askTexts[t]);
    askGroup->addButton(mAsk[t], t);
    askBox->addWidget(mAsk[t]);
  }
  mAsk[accept]->setChecked(true);
  connect(askGroup, &QButtonGroup::idClicked, this,
          [this](int tag) { context().settings->setInt(kVideoPaneAcceptKey, tag); });
  left->addWidget(ask);

  int tag = context().settings->intValue(kVideoPaneSizeKey);
  // Items are added in tag order, so the tag also serves as the menu index below.
  if (!sizeForTag(tag)) tag = 1;
  auto* form = new QFormLayout;
  mSize = new QComboBox(view);
  mSize->setAccessibleName(tr("Size of the video I send"));
  for (int t = 0; t < 3; ++t) {
    const QSize s = *sizeForTag(t);
    mSize->addItem(tr("%1 x %2").arg(s.width()).arg(s.height()), t);
  }
  mSize->setCurrentIndex(tag);
  // activated comes from the user's choice, not from setCurrentIndex, so filling the menu sends
  // nothing to the engine.
  connect(mSize, &QComboBox::activated, this, [this](int index) { setVideoSize(mSize->itemData(index).toInt()); });
  form->addRow(tr("Video I send:"), mSize);
  mCamera = new QComboBox(view);
  mCamera->setAccessibleName(tr("Camera"));
  mCamera->setMinimumWidth(180);
  form->addRow(tr("Camera:"), mCamera);
  left->addLayout(form);
  mMessage = makeMessageLine(view);
  left->addWidget(mMessage);
  left->addStretch(1);

  mPreview = new ::VideoCallView(view);
  mPreview->setAccessibleName(tr("Camera preview"));
  mPreview->setFixedSize(176, 144);
  outer->addWidget(mPreview, 0, Qt::AlignTop);

  connect(mCamera, &QComboBox::activated, this, &VideoPrefsPane::chooseCamera);
  // Disabled until the engine lists its cameras.
  mCamera->setEnabled(false);
  if (!context().requests) {
    mCamera->setPlaceholderText(tr("No camera"));
    return;
  }
  context().requests->videoCaptureDevices(this, [this](const QStringList& names) {
    mCamera->addItems(names);
    if (mCamera->count() == 0) mCamera->setPlaceholderText(tr("No camera"));
    mCamera->setEnabled(mCamera->count() > 0);
    emit camerasListed();
  });
}

// The setting is stored even while a request is on its way. If 0 is being sent and the user picks
// 1 and then 2, mPendingSize ends up with the size of 2 and 1 is skipped.
void VideoPrefsPane::setVideoSize(int tag) {
  const std::optional<QSize> size = sizeForTag(tag);
  if (!size) return;
  context().settings->setInt(kVideoPaneSizeKey, tag);
  mPendingSize = size;
  if (!mSizeInFlight) sendNextSize();
}

void VideoPrefsPane::sendNextSize() {
  if (!mPendingSize || !context().requests) {
    // No engine here: the size is stored and taken at the next start.
    mPendingSize.reset();
    return;
  }
  const QSize size = *mPendingSize;
  // Emptied before the request, so a value found here in the callback can only be a newer click.
  mPendingSize.reset();
  mSizeInFlight = true;
  context().requests->setVideoSize(size, this, [this, size] {
    mSizeInFlight = false;
    // The session learns the size only after the engine has answered. mRunning is read now, not at
    // the click, so a pane left in the meantime does not start the camera again.
    if (context().session) context().session->setVideoSize(QSizeF(size));
    if (mRunning) {
      stopLocalVideo();
      startLocalVideo();
    }
    emit videoSizeApplied(size);
    // The latest click still waiting goes next; the ones before it never go.
    if (mPendingSize) sendNextSize();
  });
}

void VideoPrefsPane::chooseCamera(int index) {
  if (index < 0 || !context().requests) return;
  const QString name = mCamera->itemText(index);
  showMessage(mMessage, QString());
  // On failure the menu goes back to mCameraIndex, which changes only on success. Setting the
  // index from code does not emit activated, so this causes no second request.
  context().requests->setVideoCaptureDevice(name, this, [this, name, index](bool chosen) {
    if (chosen) {
      mCameraIndex = index;
      return;
    }
    // The camera in use stays shown.
    mCamera->setCurrentIndex(mCameraIndex);
    CLogger::Log(QStringLiteral("camera %1 could not be chosen").arg(name));
    showMessage(mMessage, tr("The camera \"%1\" could not be chosen; it may have been unplugged.").arg(name));
  });
}

void VideoPrefsPane::startLocalVideo() {
  if (mRunning) stopLocalVideo();
  // Set before the engine is asked, so that its first frame is not dropped by the check in
  // renderVideoFrame.
  mRunning = true;
  if (mPreview) mPreview->start();
  // The engine's own camera, its frames back through the window.
  if (context().requests) context().requests->startLocalVideo();
}

void VideoPrefsPane::stopLocalVideo() {
  if (!mRunning) return;
  // Cleared first, so frames that arrive late are ignored; a second stop returns above.
  mRunning = false;
  if (mPreview) mPreview->stop();
  if (context().requests) context().requests->stopLocalVideo();
}

void VideoPrefsPane::postLoad() {
  // Asked for before the start, because startLocalVideo skips the preview widget while mPreview is
  // null.
  paneView();
  startLocalVideo();
}

void VideoPrefsPane::preUnload(bool) { stopLocalVideo(); }

void VideoPrefsPane::renderVideoFrame(const VideoFrame& frame) {
  if (mPreview && mRunning && frame.local) mPreview->renderFrame(frame);
}

// The path for plain images, converted here to I420. An image less than two pixels wide or high
// converts to nothing and is not drawn.
void VideoPrefsPane::renderFrame(const QImage& frame) {
  if (!mPreview || !mRunning || frame.isNull()) return;
  int width = 0, height = 0;
  const QByteArray bytes = videoPaneI420(frame, width, height);
  if (!bytes.isEmpty()) mPreview->renderFrameBuffer(bytes, width, height);
}

}  // namespace velto
