/*
 * Shows a preferences window with a toolbar of sections and swaps the chosen section's view into
 * the central widget with a resize and a cross-fade. One shared window is made on demand, and
 * closing it schedules its deletion, so the next request builds a new one. The Calls pane is
 * created at its first use, is open only to a logged-in user, and is told to sync when the window
 * closes. If its uploads are still running when the window is destroyed, the pane outlives the
 * window until they finish.
 */
#include "app/prefs/VXPreferencesWindowController.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QScreen>
#include <QStackedWidget>
#include <QToolBar>

#include "app/core/services/CLogger.h"
#include "app/prefs/CallsPrefsViewController.h"
#include "app/prefs/PrefsArtwork.h"
#include "app/widgets/Artwork.h"

namespace velto {

namespace {

// A QPointer turns null by itself when the window is deleted, so existingInstance cannot return a
// dangling pointer.
QPointer<VXPreferencesWindowController>& vxPrefsShared() {
  static QPointer<VXPreferencesWindowController> shared;
  return shared;
}

}  // namespace

// Pictures for the sections no pane of this window paints.
void registerToolbarSectionArtwork() {
  Artwork& art = Artwork::shared();
  // Each new window calls this function; the audio picture stands for both, since the two are
  // added together.
  if (art.contains(QStringLiteral("ToolbarSectionAudio"))) return;
  auto tile = [](QPainter& p, const QRectF& r, QColor top, QColor bottom) {
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    // Insets and radius follow the width: at 32 points the inset is 1.92 on each side, which
    // leaves a tile of 28.16 with corners of 5.76.
    const QRectF inner = r.adjusted(r.width() * 0.06, r.width() * 0.06, -r.width() * 0.06, -r.width() * 0.06);
    p.drawRoundedRect(inner, r.width() * 0.18, r.width() * 0.18);
  };
  // tile is captured by value because the painter function is kept and may run after this function
  // has returned.
  art.add(QStringLiteral("ToolbarSectionAudio"), QSizeF(32, 32), [tile](QPainter& p, const QRectF& r) {
    tile(p, r, QColor(250, 140, 120), QColor(200, 60, 50));
    const qreal w = r.width();
    p.setBrush(Qt::white);
    QPolygonF speaker;
    speaker << QPointF(r.left() + w * 0.22, r.top() + w * 0.40) << QPointF(r.left() + w * 0.36, r.top() + w * 0.40)
            << QPointF(r.left() + w * 0.54, r.top() + w * 0.24) << QPointF(r.left() + w * 0.54, r.top() + w * 0.76)
            << QPointF(r.left() + w * 0.36, r.top() + w * 0.60) << QPointF(r.left() + w * 0.22, r.top() + w * 0.60);
    p.drawPolygon(speaker);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Qt::white, w * 0.06, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock: from -50
    // degrees over 100 degrees gives an arc that bulges to the right, away from the speaker.
    p.drawArc(QRectF(r.left() + w * 0.46, r.top() + w * 0.34, w * 0.24, w * 0.32), -50 * 16, 100 * 16);
    p.drawArc(QRectF(r.left() + w * 0.42, r.top() + w * 0.24, w * 0.40, w * 0.52), -50 * 16, 100 * 16);
  });
  art.add(QStringLiteral("ToolbarSectionVideo"), QSizeF(32, 32), [tile](QPainter& p, const QRectF& r) {
    tile(p, r, QColor(120, 180, 250), QColor(40, 90, 190));
    const qreal w = r.width();
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(r.left() + w * 0.18, r.top() + w * 0.34, w * 0.42, w * 0.32), w * 0.06, w * 0.06);
    QPolygonF lens;
    lens << QPointF(r.left() + w * 0.62, r.top() + w * 0.46) << QPointF(r.left() + w * 0.82, r.top() + w * 0.34)
         << QPointF(r.left() + w * 0.82, r.top() + w * 0.66) << QPointF(r.left() + w * 0.62, r.top() + w * 0.54);
    p.drawPolygon(lens);
  });
}

QStringList VXPreferencesWindowController::sectionIdentifiers() {
  // The order must match the switches table in setupToolbar, which is paired with this list by
  // index. The names also serve as the actions' object names and labels, and "Calls" is compared
  // literally elsewhere.
  return {QStringLiteral("General"), QStringLiteral("Accounts"), QStringLiteral("Audio"),
          QStringLiteral("Video"),   QStringLiteral("Status"),   QStringLiteral("Calls"),
          QStringLiteral("Transfers"), QStringLiteral("Advanced")};
}

VXPreferencesWindowController* VXPreferencesWindowController::sharedInstance(const PrefsContext& context) {
  // The context counts only when a window is created; while one exists, the argument is ignored.
  if (!vxPrefsShared()) vxPrefsShared() = new VXPreferencesWindowController(context);
  return vxPrefsShared();
}

VXPreferencesWindowController* VXPreferencesWindowController::existingInstance() { return vxPrefsShared(); }

void VXPreferencesWindowController::dispose() {
  if (auto* window = vxPrefsShared().data()) {
    // Cleared before the deferred deletion, so a sharedInstance call in between makes a new window
    // and does not hand out the dying one. deleteLater also lets closeEvent call this from inside
    // the window's own event handling.
    vxPrefsShared() = nullptr;
    window->deleteLater();
  }
}

VXPreferencesWindowController::VXPreferencesWindowController(PrefsContext context, QWidget* parent)
    : QMainWindow(parent), mContext(std::move(context)) {
  // Both registrations must come before setupToolbar, which looks the pictures up by name.
  registerPrefsArtwork();
  registerToolbarSectionArtwork();
  setObjectName(QStringLiteral("PreferencesWindow"));
  setWindowTitle(tr("Preferences"));
  setCentralWidget(new QWidget(this));
  centralWidget()->setMinimumSize(360, 120);
  setupToolbar();
  validateToolbarItems();
  centralWidget()->setMinimumWidth(mToolbar->sizeHint().width());
  adjustSize();
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect place = frameGeometry();
    place.moveCenter(screen->availableGeometry().center());
    move(place.topLeft());
  }
}

VXPreferencesWindowController::~VXPreferencesWindowController() {
  // Covers a window deleted without dispose. After dispose the shared pointer may already hold a
  // newer window, which must be left alone.
  if (vxPrefsShared() == this) vxPrefsShared() = nullptr;
  if (!mCallsPane) return;
  // The pane keeps its view (the window's child otherwise).
  mCallsPane->paneView()->hide();
  mCallsPane->paneView()->setParent(nullptr);
  if (mCallsPane->uploadsInFlight() == 0) return;
  // Uploads still on their way: the pane stays until they answer, so their
  // failures are still logged.
  CallsPrefsViewController* pane = mCallsPane.release();
  // Once released from the unique_ptr the pane needs another owner: the application object deletes
  // it at the latest, if the uploads have not ended before.
  pane->setParent(QCoreApplication::instance());
  // The pane deletes itself when the last upload has answered; with three in flight, the first two
  // signals leave it alive.
  connect(pane, &CallsPrefsViewController::uploadFinished, pane, [pane] {
    if (pane->uploadsInFlight() == 0) pane->deleteLater();
  });
}

void VXPreferencesWindowController::setupToolbar() {
  mToolbar = new QToolBar(this);
  mToolbar->setObjectName(QString::fromLatin1(kToolbarIdentifier));
  mToolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  mToolbar->setMovable(false);
  mToolbar->setFloatable(false);
  mToolbar->toggleViewAction()->setEnabled(false);  // the toolbar cannot be hidden
  mToolbar->setIconSize(QSize(32, 32));
  using Switch = void (VXPreferencesWindowController::*)();
  // Entry i handles section i of sectionIdentifiers(); a section added or moved in one list must
  // be changed in the other too.
  const Switch switches[] = {&VXPreferencesWindowController::switchToGeneral,
                             &VXPreferencesWindowController::switchToAccounts,
                             &VXPreferencesWindowController::switchToAudio,
                             &VXPreferencesWindowController::switchToVideo,
                             &VXPreferencesWindowController::switchToStatus,
                             &VXPreferencesWindowController::switchToCalls,
                             &VXPreferencesWindowController::switchToTransfers,
                             &VXPreferencesWindowController::switchToAdvanced};
  const QStringList ids = sectionIdentifiers();
  for (int i = 0; i < ids.size(); ++i) {
    const QString& id = ids[i];
    // The Calls section's picture is the Calls pane's.
    QString image = id + QStringLiteral("PrefsPane");
    if (id == QLatin1String("Calls")) image = QStringLiteral("DialingPrefsPane");
    // A pane's own picture has priority: for "Audio", "AudioPrefsPane" is tried first and
    // "ToolbarSectionAudio" is the substitute.
    if (!Artwork::shared().contains(image)) image = QStringLiteral("ToolbarSection") + id;
    QAction* action = mToolbar->addAction(Artwork::shared().icon(image), id);
    action->setObjectName(id);
    action->setToolTip(id);
    connect(action, &QAction::triggered, this, switches[i]);
  }
  addToolBar(Qt::TopToolBarArea, mToolbar);
}

QAction* VXPreferencesWindowController::sectionAction(const QString& identifier) const {
  for (QAction* action : mToolbar->actions()) {
    // Actions are found by object name, not by label; an unknown identifier gives null, which the
    // caller must check.
    if (action->objectName() == identifier) return action;
  }
  return nullptr;
}

void VXPreferencesWindowController::validateToolbarItems() {
  for (QAction* action : mToolbar->actions()) {
    // The login state is read at the moment of the call, so after a login or logout this must run
    // again for the Calls item to follow.
    action->setEnabled(action->objectName() != QLatin1String("Calls") || mContext.loggedIn());
  }
}

void VXPreferencesWindowController::showEvent(QShowEvent* event) {
  // The user may have logged in or out since the window was built or last shown.
  validateToolbarItems();
  QMainWindow::showEvent(event);
}

void VXPreferencesWindowController::switchToGeneral() { CLogger::Log(QStringLiteral("switchToGeneral:")); }
void VXPreferencesWindowController::switchToAccounts() { CLogger::Log(QStringLiteral("switchToAccounts:")); }
void VXPreferencesWindowController::switchToAudio() { CLogger::Log(QStringLiteral("switchToAudio:")); }
void VXPreferencesWindowController::switchToVideo() { CLogger::Log(QStringLiteral("switchToVideo:")); }
void VXPreferencesWindowController::switchToStatus() { CLogger::Log(QStringLiteral("switchToStatus:")); }
void VXPreferencesWindowController::switchToChat() { CLogger::Log(QStringLiteral("switchToChat:")); }
void VXPreferencesWindowController::switchToSounds() { CLogger::Log(QStringLiteral("switchToSounds:")); }
void VXPreferencesWindowController::switchToTransfers() { CLogger::Log(QStringLiteral("switchToTransfers:")); }
void VXPreferencesWindowController::switchToAdvanced() { CLogger::Log(QStringLiteral("switchToAdvanced:")); }

void VXPreferencesWindowController::switchToCalls() {
  CLogger::Log(QStringLiteral("switchToCalls:"));
  // The toolbar's item is disabled while logged out; the call may come from elsewhere.
  if (!mContext.loggedIn()) return;
  if (!mCallsPane) {
    // Made once and kept until the window is destroyed, so returning to the section finds the same
    // pane and view.
    mCallsPane = std::make_unique<CallsPrefsViewController>(mContext);
    QWidget* view = mCallsPane->paneView();
    view->setParent(centralWidget());
    view->adjustSize();
    view->hide();
  }
  setCurrentView(mCallsPane->paneView());
  setWindowTitle(tr("Calls"));
  // Runs at each switch, even when the view is already current and setCurrentView returned at
  // once.
  mCallsPane->postLoad();
}

void VXPreferencesWindowController::setCurrentView(QWidget* view) {
  if (!view || view == mCurrentView) return;
  // Never narrower than the toolbar, so every section stays in reach.
  QSize size = view->sizeHint().expandedTo(view->minimumSizeHint());
  size.setWidth(qMax(size.width(), mToolbar->sizeHint().width()));
  const QRect frame = geometry();
  // The height of all that surrounds the central widget, such as the toolbar. With a window 500
  // high and a central widget of 420 it is 80, so a view 300 high needs a window of 380.
  const int chrome = frame.height() - centralWidget()->height();
  // The top edge stays where it is.
  const QRect target(frame.x(), frame.y(), size.width(), size.height() + chrome);
  // Set before the window is resized: the larger minimum of an earlier view would otherwise keep
  // the window from shrinking to a smaller one.
  centralWidget()->setMinimumSize(size);
  view->setGeometry(QRect(QPoint(0, 0), size));
  view->show();
  auto* group = new QParallelAnimationGroup(this);
  if (isVisible()) {
    auto* move = new QPropertyAnimation(this, "geometry", group);
    move->setDuration(400);
    // No start value is given, so the animation begins from the window's geometry at the time it
    // starts.
    move->setEndValue(target);
    group->addAnimation(move);
  } else {
    setGeometry(target);
  }
  auto* fadeIn = new QGraphicsOpacityEffect(view);
  // The view takes ownership of the effect and deletes any effect it had, including the one left
  // from an earlier fade-out.
  view->setGraphicsEffect(fadeIn);
  auto* in = new QPropertyAnimation(fadeIn, "opacity", group);
  in->setDuration(400);
  in->setStartValue(0.0);
  in->setEndValue(1.0);
  group->addAnimation(in);
  if (QWidget* previous = mCurrentView) {
    auto* fadeOut = new QGraphicsOpacityEffect(previous);
    previous->setGraphicsEffect(fadeOut);
    auto* out = new QPropertyAnimation(fadeOut, "opacity", group);
    out->setDuration(400);
    out->setStartValue(1.0);
    out->setEndValue(0.0);
    group->addAnimation(out);
    // The old view is hidden after its fade, not before, or there would be nothing to see fading.
    // With the view as context, the connection ends if the view is destroyed first.
    connect(group, &QAbstractAnimation::finished, previous, [previous] { previous->hide(); });
  }
  // Clear the effect at the end: an opacity effect renders the view off-screen.
  connect(group, &QAbstractAnimation::finished, view, [view] { view->setGraphicsEffect(nullptr); });
  group->start(QAbstractAnimation::DeleteWhenStopped);
  mCurrentView = view;
}

void VXPreferencesWindowController::closeEvent(QCloseEvent* event) {
  // Goes first, because a field that commits its text on losing focus then does so before the sync
  // below.
  if (QWidget* focus = focusWidget()) focus->clearFocus();
  if (mCallsPane) mCallsPane->syncAllToServer();
  // Sent while the window and its pane still exist; the deletion comes later, through dispose.
  emit closing();
  QMainWindow::closeEvent(event);
  // Only the shared window disposes of itself on closing; one created directly stays with its
  // owner.
  if (vxPrefsShared() == this) dispose();
}

}  // namespace velto
