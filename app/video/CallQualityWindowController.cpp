/*
 * Shows the connection's rating, graph, bandwidth and transport as CallQualityModel reports them.
 * The button runs the model's test; the model answers with changed, which makes showModel() redraw
 * the whole window, or testFailed, which opens a message sheet. The window's frame is restored in
 * the constructor and saved when the window is moved, hidden or destroyed while visible, with
 * mRestoring holding back saves until the constructor is done.
 */
#include "app/video/CallQualityWindowController.h"

#include <QFontDatabase>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "app/core/calls/CallQualityModel.h"
#include "app/core/services/SettingKeys.h"
#include "app/video/VideoArtwork.h"
#include "app/widgets/Artwork.h"
#include "app/widgets/PlainText.h"
#include "app/core/services/Settings.h"

namespace {

constexpr const char* kCallQualityFrameKey = velto::keys::kCallQualityWindowFrame;

}  // namespace

CallQualityWindowController::CallQualityWindowController(velto::CallQualityModel& model,
                                                         velto::Settings* settings, QWidget* parent)
    : QWidget(parent, Qt::Window), mModel(model), mSettings(settings) {
  // Comes before showModel() is first called, which looks up the graph picture by name.
  registerVideoArtwork();
  setWindowTitle(tr("Call Quality"));
  setAccessibleName(tr("Call Quality"));
  mGraph = new QLabel(this);
  mGraph->setFixedSize(64, 48);
  mGraph->setAccessibleName(tr("Quality graph"));
  mRating = new QLabel(this);
  QFont bold = mRating->font();
  bold.setBold(true);
  bold.setPointSize(14);
  mRating->setFont(bold);
  mRating->setAccessibleName(tr("Rating"));
  QFont caption = QFontDatabase::systemFont(QFontDatabase::SmallestReadableFont);
  caption.setBold(true);
  auto* bandwidthCaption = new QLabel(tr("Bandwidth:"), this);
  auto* transportCaption = new QLabel(tr("Signalling:"), this);
  bandwidthCaption->setFont(caption);
  transportCaption->setFont(caption);
  mBandwidth = new QLabel(this);
  mTransport = new QLabel(this);
  mBandwidth->setAccessibleName(tr("Bandwidth"));
  mTransport->setAccessibleName(tr("Signalling"));
  bandwidthCaption->setBuddy(mBandwidth);
  transportCaption->setBuddy(mTransport);
  mProgress = new QProgressBar(this);
  // Equal minimum and maximum make the bar a busy indicator: a test shows that it runs, not how
  // far it is.
  mProgress->setRange(0, 0);
  mProgress->setTextVisible(false);
  mProgress->setFixedHeight(8);
  mProgress->setAccessibleName(tr("Bandwidth test running"));
  mProgress->hide();
  mTest = new QPushButton(tr("Test Bandwidth"), this);
  mTest->setAccessibleName(tr("Test Bandwidth"));

  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(16, 16, 16, 16);
  grid->setHorizontalSpacing(12);
  grid->addWidget(mGraph, 0, 0, 2, 1, Qt::AlignTop);
  grid->addWidget(mRating, 0, 1, 1, 2);
  grid->addWidget(bandwidthCaption, 2, 1);
  grid->addWidget(mBandwidth, 2, 2);
  grid->addWidget(transportCaption, 3, 1);
  grid->addWidget(mTransport, 3, 2);
  grid->addWidget(mProgress, 4, 0, 1, 3);
  grid->addWidget(mTest, 5, 0, 1, 3, Qt::AlignRight);
  grid->setColumnStretch(2, 1);

  connect(mTest, &QPushButton::clicked, &mModel, &velto::CallQualityModel::test);
  connect(&mModel, &velto::CallQualityModel::changed, this, &CallQualityWindowController::showModel);
  connect(&mModel, &velto::CallQualityModel::testFailed, this, &CallQualityWindowController::showFailure);
  // Fills the labels once by hand, since changed has not been received yet.
  showModel();

  resize(300, 170);
  const QByteArray frame = mSettings ? mSettings->frame(kCallQualityFrameKey) : QByteArray();
  // An empty frame or one that restoreGeometry() refuses leaves the default size, centred on the
  // primary screen's free area.
  if (frame.isEmpty() || !restoreGeometry(frame)) {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      move(screen->availableGeometry().center() - rect().center());
    }
  }
  // From here on, moves and hides are the user's and may be saved.
  mRestoring = false;
}

CallQualityWindowController::~CallQualityWindowController() {
  // The base destructor no longer reaches this class's hideEvent(), so a window destroyed while
  // open saves its frame here. The settings must still exist at this point.
  if (isVisible()) saveFrame();
}

void CallQualityWindowController::showWindow() {
  // An open window is already kept up to date by changed, so calling this again just brings it
  // forward.
  if (!isVisible()) mModel.refresh();
  show();
  raise();
  activateWindow();
}

// Redraws everything from the model's current texts and keeps no state of its own, so it can be
// called at any time.
void CallQualityWindowController::showModel() {
  const velto::CallQualityTexts& t = mModel.texts();
  // The graph value picks the picture: 3 would ask for "net-quality-graph-3", at the window's
  // pixel ratio so it stays sharp on scaled screens.
  mGraph->setPixmap(Artwork::shared().pixmap(QStringLiteral("net-quality-graph-%1").arg(t.graph), devicePixelRatioF()));
  widgets::setPlainText(mRating, t.rating);
  widgets::setPlainText(mBandwidth, t.bandwidth);
  widgets::setPlainText(mTransport, t.transport);
  mProgress->setVisible(mModel.isTesting());
  mTest->setEnabled(mModel.canTest());
}

// Keeps at most one sheet: an earlier one is closed before the new one opens. Sheets delete
// themselves on closing, and mSheet, a QPointer, then becomes null by itself.
void CallQualityWindowController::showFailure(const QString& error) {
  if (mSheet) mSheet->close();
  auto* sheet = new QMessageBox(QMessageBox::Warning, tr("Bandwidth Test Failed"), QString(), QMessageBox::Ok, this);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->setWindowModality(Qt::WindowModal);
  widgets::setPlainText(sheet, tr("The bandwidth test failed.  %1").arg(error));
  mSheet = sheet;
  // open() returns at once, unlike exec(), so the model's signal handler isn't held up until the
  // user answers.
  sheet->open();
}

// Does nothing without settings or while the constructor is still placing the window.
void CallQualityWindowController::saveFrame() {
  if (mSettings && !mRestoring) mSettings->setFrame(kCallQualityFrameKey, saveGeometry());
}

void CallQualityWindowController::hideEvent(QHideEvent* event) {
  saveFrame();
  QWidget::hideEvent(event);
}

void CallQualityWindowController::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  // Moves of a hidden window are skipped, as they come from code and not from the user.
  if (isVisible()) saveFrame();
}
