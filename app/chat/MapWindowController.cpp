/*
 * Shows a remote map page in a window of its own, with a status strip in its place until the page
 * is loaded. showWindow() on a hidden window starts a numbered address fetch; the newest answer is
 * set as the page's map address and then loaded, and loadFinished swaps the strip for the view or
 * reports the failure. Navigations go through decide(), which loads them, hands them out or
 * refuses them. The window's geometry is stored on moves and hides once the constructor has
 * restored it.
 */
#include "app/chat/MapWindowController.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QProgressBar>
#include <QVBoxLayout>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include "app/core/calls/CallMapAddress.h"
#include "app/core/services/Settings.h"

namespace velto {

namespace {

Q_LOGGING_CATEGORY(lcCallMap, "velto.callmap")

}  // namespace

CallMapPage::CallMapPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {}

// Returns true only when the view itself may load the address. A link to open elsewhere is emitted
// and still answered with false, so it does not also replace the map.
bool CallMapPage::decide(const QUrl& url, NavigationType type, bool) {
  // Our own load() and the page's redirects and script jumps are not the user's.
  const bool userInitiated =
      type == NavigationTypeLinkClicked || type == NavigationTypeFormSubmitted || type == NavigationTypeBackForward ||
      type == NavigationTypeReload;
  switch (callMapNavigation(url, mMap, userInitiated)) {
    case CallMapNavigation::LoadInView:
      return true;
    case CallMapNavigation::OpenInBrowser:
      emit openRequested(url);
      return false;
    case CallMapNavigation::Ignore:
      break;
  }
  // Logs the scheme and not the whole address, which could tell where a call goes.
  qCInfo(lcCallMap) << "Call map navigation refused, scheme" << url.scheme() << "type" << type;
  return false;
}

bool CallMapPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
  return decide(url, type, isMainFrame);
}

// With no page returned, a request for a new window or tab comes to nothing.
QWebEnginePage* CallMapPage::createWindow(WebWindowType) { return nullptr; }

MapWindowController::MapWindowController(Parts parts, QWidget* parent)
    : QWidget(parent, Qt::Window), mParts(std::move(parts)) {
  Q_ASSERT(mParts.settings && mParts.fetchAddress);
  setObjectName(QStringLiteral("MapWindow"));
  setWindowTitle(tr("Call Map"));
  setAccessibleName(tr("Call Map"));
  mProfile = new QWebEngineProfile(this);  // no storage name: off the record
  mProfile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
  mProfile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
  mProfile->setSpellCheckEnabled(false);
  QWebEngineSettings* s = mProfile->settings();
  // The map page's own script runs; it opens nothing and reads nothing local.
  s->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
  s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
  s->setAttribute(QWebEngineSettings::JavascriptCanPaste, false);
  s->setAttribute(QWebEngineSettings::LocalStorageEnabled, false);
  s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
  s->setAttribute(QWebEngineSettings::HyperlinkAuditingEnabled, false);
  // Without the engine's own error page, a failed load is told by the status strip alone.
  s->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
  s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
  s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
  s->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, false);
  s->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
  s->setAttribute(QWebEngineSettings::AllowRunningInsecureContent, false);
  s->setAttribute(QWebEngineSettings::AllowWindowActivationFromJavaScript, false);
  s->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
  s->setAttribute(QWebEngineSettings::WebRTCPublicInterfacesOnly, true);
  s->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);

  mPage = new CallMapPage(mProfile, this);
  mView = new QWebEngineView(this);
  mView->setPage(mPage);
  mView->setAccessibleName(tr("Map"));
  mView->setContextMenuPolicy(Qt::NoContextMenu);
  mView->setAcceptDrops(false);
  mView->hide();
  mProgress = new QProgressBar(this);
  // An empty range makes the bar a busy indicator, as no share of the work is known.
  mProgress->setRange(0, 0);
  mProgress->setAccessibleName(tr("Downloading"));
  mProgress->setMaximumWidth(120);
  mProgressText = new QLabel(this);
  mProgressText->setObjectName(QStringLiteral("progressTextField"));
  mProgressText->setTextFormat(Qt::PlainText);
  mProgressText->setAccessibleName(tr("Map status"));

  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  box->addWidget(mView, 1);
  mStatus = new QWidget(this);
  auto* status = new QHBoxLayout(mStatus);
  status->setContentsMargins(12, 12, 12, 12);
  status->addStretch(1);
  status->addWidget(mProgress);
  status->addWidget(mProgressText);
  status->addStretch(1);
  box->addWidget(mStatus);

  // `open` is optional: without it a followed link is dropped.
  connect(mPage, &CallMapPage::openRequested, this, [this](const QUrl& url) {
    if (mParts.open) mParts.open(url);
  });
  connect(mPage, &QWebEnginePage::loadFinished, this, [this](bool ok) {
    if (ok) {
      mProgressText->clear();
      mProgress->hide();
      mStatus->hide();
      mView->show();
    } else {
      failed();
    }
    // Comes after the widgets have changed, so a listener sees the final state.
    emit loadEnded(ok);
  });

  resize(520, 420);
  const QByteArray saved = mParts.settings->frame(kFrameKey);
  if (!saved.isEmpty()) restoreGeometry(saved);
  // Until here saveFrame() writes nothing, so setting up the default size and restoring cannot
  // overwrite the stored place.
  mRestoring = false;
}

// Left to Qt, children are deleted in the order they were added, and the profile was added before
// the view and the page.
MapWindowController::~MapWindowController() {
  // The page goes before its profile.
  delete mView;
  delete mPage;
}

// A window already visible is only brought forward, so after a failure a new attempt needs it
// hidden and shown again.
void MapWindowController::showWindow() {
  if (!isVisible()) {
    mProgressText->setText(tr("Downloading Map\u2026"));
    mProgress->show();
    mStatus->show();
    mView->hide();
    // Numbers the fetch so that a late answer can be told apart: if the window is hidden and shown
    // again while fetch 1 is out, mFetch becomes 2 and the answer to 1 is ignored. Hiding alone
    // does not change the number.
    const quint64 fetch = ++mFetch;
    // The answer may come after the window is deleted.
    QPointer<MapWindowController> self = this;
    mParts.fetchAddress([self, fetch](std::optional<QUrl> address) {
      if (self && fetch == self->mFetch) self->addressReady(address);
    });
  }
  show();
  raise();
  activateWindow();
}

// A missing address ends in failed() without loadEnded(), which reports page loads only.
void MapWindowController::addressReady(const std::optional<QUrl>& address) {
  if (!address) {
    qCInfo(lcCallMap) << "No call map address";
    failed();
    return;
  }
  // The address must be set before load(), because that load is itself judged by decide() against
  // it.
  mPage->setMapAddress(*address);
  mPage->load(*address);
}

void MapWindowController::failed() {
  mProgressText->setText(tr("Map Download Failed"));
  mProgress->hide();
  mStatus->show();
}

void MapWindowController::saveFrame() {
  if (!mRestoring) mParts.settings->setFrame(kFrameKey, saveGeometry());
}

void MapWindowController::hideEvent(QHideEvent* event) {
  saveFrame();
  QWidget::hideEvent(event);
}

void MapWindowController::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  // Moves of a window not yet shown are not the user's, so they are not stored. A new size is
  // stored with the next move or hide.
  if (isVisible()) saveFrame();
}

}  // namespace velto
