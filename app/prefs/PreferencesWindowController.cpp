/*
 * Shows one preferences pane at a time in a window sized to fit it, with a toolbar to switch
 * between them. Panes are installed first; the toolbar and the stack are built on the first
 * showPreferencesWindow, and until then mBuilt holds back the work that needs them. Every switch
 * goes through loadPane, which checks that the pane is available, tells the old pane, fits the
 * window, stores the name and tells the new pane. mByName knows every installed pane, while mOrder
 * decides which of them get a button and can be loaded.
 */
#include "app/prefs/PreferencesWindowController.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QStackedWidget>
#include <QToolBar>

#include "app/core/bridge/EngineEventTypes.h"
#include <QToolButton>

#include "app/core/session/LoginSession.h"
#include "app/core/services/Settings.h"
#include "app/prefs/PreferencePaneProtocol.h"
#include "app/prefs/PrefsArtwork.h"

namespace velto {

// No session at all counts as logged out.
bool PrefsContext::loggedIn() const { return session && session->isLoggedIn(); }

PreferencesWindowController::PreferencesWindowController(PrefsContext context, QWidget* parent)
    : QMainWindow(parent), mContext(std::move(context)) {
  registerPrefsArtwork();
  setWindowTitle(tr("Preferences"));
  setAccessibleName(tr("Preferences"));
  // The toolbar cannot be hidden or moved: it is the only way between panes.
  setContextMenuPolicy(Qt::PreventContextMenu);
  // Acts on whichever pane is on show when it is triggered. With none on show, pane() returns null
  // and nothing happens.
  mDelete = new QAction(tr("Delete"), this);
  connect(mDelete, &QAction::triggered, this, [this] {
    if (PreferencePaneProtocol* shown = pane(mCurrent)) shown->deleteSelection();
  });
}

// mStack is still null if the window was never shown, and deleting null does nothing.
PreferencesWindowController::~PreferencesWindowController() {
  // The views belong to the stack; the panes go after them.
  delete mStack;
  mStack = nullptr;
}

// The first pane to take a name keeps it; a later one with the same name is destroyed when this
// call returns.
void PreferencesWindowController::installPane(std::unique_ptr<PreferencePaneProtocol> pane) {
  if (!pane) return;
  const QString name = pane->paneName();
  if (name.isEmpty() || mByName.contains(name)) return;
  PreferencePaneProtocol* raw = pane.get();
  mPanes.push_back(std::move(pane));
  mByName.insert(name, raw);
  mOrder.append(name);
  // Asking for the view builds it now. Its size hint is kept as the least size fitToPane will give
  // this pane, whatever its layout asks for later.
  if (QWidget* view = raw->paneView()) {
    if (view->layout()) view->layout()->activate();
    mPaneSizes.insert(name, view->sizeHint());
  }
  if (mBuilt) rebuildToolbar();
}

PreferencePaneProtocol* PreferencesWindowController::pane(const QString& name) const { return mByName.value(name); }

// Unknown names and repeats are dropped: with General and Dialing installed, the order Dialing,
// Foo, Dialing leaves just Dialing. General then stays installed, but it has no button and
// paneAvailable refuses it.
void PreferencesWindowController::setPanesOrder(const QStringList& order) {
  mOrder.clear();
  for (const QString& name : order) {
    if (mByName.contains(name) && !mOrder.contains(name)) mOrder.append(name);
  }
  if (mBuilt) rebuildToolbar();
}

void PreferencesWindowController::buildWindow() {
  mBuilt = true;
  mToolbar = new QToolBar(tr("Preferences"), this);
  mToolbar->setObjectName(QStringLiteral("PreferencesWindowToolbar"));
  mToolbar->setAccessibleName(tr("Preference panes"));
  mToolbar->setMovable(false);
  mToolbar->setFloatable(false);
  mToolbar->toggleViewAction()->setEnabled(false);
  mToolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  mToolbar->setIconSize(QSize(32, 32));
  addToolBar(Qt::TopToolBarArea, mToolbar);
  mGroup = new QActionGroup(this);
  mGroup->setExclusive(true);

  mStack = new QStackedWidget(this);
  mEmpty = new QWidget(mStack);
  mEmpty->setFixedSize(350, 200);
  mStack->addWidget(mEmpty);
  setCentralWidget(mStack);
  // The toolbar is filled before the first fit, because fitToPane adds its height to the window's.
  rebuildToolbar();
  fitToPane(mEmpty);

  // The place is stored by moveEvent as "x y". For "120 80" the point (140, 100) must lie on a
  // screen; if that monitor is gone, or the text does not parse, the window is centred on the
  // primary screen.
  const QStringList place = mContext.settings->stringValue(kFrameKey).split(QLatin1Char(' '));
  bool placed = false;
  if (place.size() == 2) {
    bool okX = false, okY = false;
    const QPoint at(place[0].toInt(&okX), place[1].toInt(&okY));
    if (okX && okY && QGuiApplication::screenAt(at + QPoint(20, 20))) {
      move(at);
      placed = true;
    }
  }
  if (!placed) {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      move(screen->availableGeometry().center() - rect().center());
    }
  }
}

void PreferencesWindowController::rebuildToolbar() {
  mToolbar->clear();
  // clear() takes the actions off the toolbar without deleting them. Deleting them here also
  // removes them from the group and frees their shortcuts for the new ones.
  for (QAction* action : mActions) delete action;
  mActions.clear();
  int index = 0;
  for (const QString& name : mOrder) {
    // Not null: mOrder holds names of installed panes only, both from installPane and from
    // setPanesOrder.
    PreferencePaneProtocol* p = pane(name);
    auto* action = new QAction(p->paneIcon(), p->paneTitle(), this);
    action->setCheckable(true);
    action->setData(name);
    action->setObjectName(name);
    const QString tip = p->paneToolTip();
    action->setToolTip(tip.isEmpty() ? p->paneTitle() : tip);
    // Ctrl+1 ... Ctrl+9 reach the panes from the keyboard.
    if (++index <= 9) {
      // The digit key codes follow one another, so index 3 gives Key_0 + 3, which is Ctrl+3.
      action->setShortcut(QKeySequence(Qt::CTRL | static_cast<Qt::Key>(Qt::Key_0 + index)));
      action->setShortcutContext(Qt::WindowShortcut);
    }
    connect(action, &QAction::triggered, this, [this, name] {
      // The pane already on show: nothing to do.
      if (name == mCurrent) return;
      if (!loadPane(name, true)) {
        // Refused: the button of the pane on show stays checked.
        if (QAction* shown = mActions.value(mCurrent)) shown->setChecked(true);
        else if (QAction* clicked = mActions.value(name)) clicked->setChecked(false);
      }
    });
    mGroup->addAction(action);
    mToolbar->addAction(action);
    if (QWidget* button = mToolbar->widgetForAction(action)) {
      button->setAccessibleName(p->paneTitle());
      button->setFocusPolicy(Qt::TabFocus);
    }
    mActions.insert(name, action);
  }
  mToolbar->setVisible(mOrder.size() > 1);
  // New actions start out enabled, so the state of the Calls button has to be applied again.
  clientStatusChanged();
  if (QAction* shown = mActions.value(mCurrent)) shown->setChecked(true);
}

bool PreferencesWindowController::paneAvailable(const QString& name) const {
  if (!mByName.contains(name) || !mOrder.contains(name)) return false;
  return name != QLatin1String(kCallsPane) || mContext.loggedIn();
}

void PreferencesWindowController::clientStatusChanged() {
  if (!mBuilt) return;
  if (QAction* calls = mActions.value(QLatin1String(kCallsPane))) calls->setEnabled(mContext.loggedIn());
  if (mCurrent == QLatin1String(kCallsPane) && !mContext.loggedIn()) {
    // Logged out on the Calls pane: its settings are the server's, shown
    // only to the user who is logged in.
    if (!loadPane(QLatin1String(kGeneralPane), isVisible())) {
      // General may be missing from the order. The empty page then takes over, and clearing
      // mCurrent keeps frames and the Delete command from reaching the Calls pane.
      mCurrent.clear();
      mStack->setCurrentWidget(mEmpty);
      fitToPane(mEmpty);
      setWindowTitle(tr("Preferences"));
    }
  }
}

void PreferencesWindowController::showPreferencesWindow(const QString& name, int subPane) {
  if (!mBuilt) {
    buildWindow();
    // The stored pane by its English key; one that is not installed (or
    // Calls while logged out) gives way to General.
    QString first = mContext.settings->stringValue(kLastPaneKey);
    if (!paneAvailable(first)) first = QLatin1String(kGeneralPane);
    if (!paneAvailable(first) && !mOrder.isEmpty()) first = mOrder.first();
    // If no pane is available this returns false and the empty page stays on show.
    loadPane(first, false);
  }
  if (!name.isEmpty()) {
    // A pane already on show is not loaded again, just sent to its sub-pane. If the name is
    // refused, the window still comes forward on the pane it had.
    if (paneAvailable(name) && (name == mCurrent || loadPane(name, isVisible()))) {
      pane(name)->selectSubPane(subPane);
    }
  } else if (PreferencePaneProtocol* shown = pane(mCurrent)) {
    // On the first opening loadPane has already called postLoad, so a pane must bear having it
    // called twice in a row.
    shown->postLoad();
  }
  clientStatusChanged();
  show();
  raise();
  activateWindow();
}

bool PreferencesWindowController::loadPreferencePaneNamed(const QString& name) {
  if (!mBuilt) {
    QApplication::beep();
    return false;
  }
  return loadPane(name, true);
}

bool PreferencesWindowController::loadPane(const QString& name, bool display) {
  Q_UNUSED(display);
  if (!mBuilt) return false;
  if (!paneAvailable(name)) return false;
  PreferencePaneProtocol* next = pane(name);
  QWidget* view = next->paneView();
  if (!view) return false;
  // Every check that can refuse comes before this line, so a refused switch leaves the old pane
  // untouched.
  if (PreferencePaneProtocol* previous = pane(mCurrent); previous && previous != next) previous->preUnload(false);
  if (mStack->indexOf(view) < 0) mStack->addWidget(view);
  mStack->setCurrentWidget(view);
  // Must be set before fitToPane, which looks up the pane's least size and its resizing rules
  // through mCurrent.
  mCurrent = name;
  fitToPane(view);
  setWindowTitle(mOrder.size() > 1 ? next->paneTitle() : tr("Preferences"));
  if (QAction* action = mActions.value(name)) action->setChecked(true);
  mContext.settings->setString(QLatin1String(kLastPaneKey), name);
  next->postLoad();
  return true;
}

void PreferencesWindowController::fitToPane(QWidget* view) {
  if (view->layout()) view->layout()->activate();
  QSize size = view == mEmpty ? mEmpty->size()
                              : view->sizeHint().expandedTo(view->minimumSizeHint()).expandedTo(view->minimumSize());
  if (view != mEmpty) {
    // Wrapped lines need the height they take at the pane's width.
    if (QLayout* layout = view->layout(); layout && layout->hasHeightForWidth()) {
      size.setHeight(qMax(size.height(), layout->totalHeightForWidth(size.width())));
    }
    size = size.boundedTo(view->maximumSize());
  }
  if (view != mEmpty) {
    // The pane's own size at installation is its least.
    size = size.expandedTo(mPaneSizes.value(mCurrent));
  }
  // Fixes both axes first; the branch below then lifts the upper limit on each axis the pane
  // allows to grow.
  mStack->setFixedSize(size);
  PreferencePaneProtocol* shown = pane(mCurrent);
  const bool wide = shown && shown->allowsHorizontalResizing();
  const bool tall = shown && shown->allowsVerticalResizing();
  if (wide || tall) {
    mStack->setMinimumSize(size);
    mStack->setMaximumSize(wide ? QWIDGETSIZE_MAX : size.width(), tall ? QWIDGETSIZE_MAX : size.height());
  }
  // The toolbar over the pane: the window is exactly as large as both.
  const QSize bar = mToolbar->isVisibleTo(this) ? mToolbar->sizeHint() : QSize(0, 0);
  // For a pane of 400 by 300 under a toolbar of 460 by 60 the window becomes 460 by 360, and the
  // stack is widened to 460. isVisibleTo is used because the first fit happens before the window
  // is shown, when isVisible would be false.
  const QSize window(qMax(size.width(), bar.width()), size.height() + bar.height());
  if (window.width() > size.width()) mStack->setFixedWidth(window.width());
  setMinimumSize(window);
  setMaximumSize(wide ? QWIDGETSIZE_MAX : window.width(), tall ? QWIDGETSIZE_MAX : window.height());
  resize(window);
}

void PreferencesWindowController::renderLocalFrame(const QImage& frame) {
  if (!isVisible()) return;
  if (PreferencePaneProtocol* shown = pane(mCurrent)) shown->renderFrame(frame);
}

void PreferencesWindowController::renderLocalVideoFrame(const VideoFrame& frame) {
  if (!isVisible()) return;
  if (PreferencePaneProtocol* shown = pane(mCurrent)) shown->renderVideoFrame(frame);
}

void PreferencesWindowController::closeEvent(QCloseEvent* event) {
  // Every installed pane is told, including those that were not on show.
  for (const auto& p : mPanes) p->preUnload(true);
  // Taking the focus away makes a field being edited finish its input before prefsNeedServerSync
  // goes out.
  if (QWidget* focus = QApplication::focusWidget(); focus && isAncestorOf(focus)) focus->clearFocus();
  QMainWindow::closeEvent(event);
  emit prefsNeedServerSync();
}

void PreferencesWindowController::moveEvent(QMoveEvent* event) {
  QMainWindow::moveEvent(event);
  // Moves made while the window is hidden, such as its first placing, are not stored.
  if (isVisible()) {
    const QPoint at = pos();
    mContext.settings->setString(QLatin1String(kFrameKey), QStringLiteral("%1 %2").arg(at.x()).arg(at.y()));
  }
}

}  // namespace velto
