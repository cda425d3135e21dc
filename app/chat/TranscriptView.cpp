#include "app/chat/TranscriptView.h"

#include <QContextMenuEvent>
#include <QFile>
#include <QJsonDocument>
#include <QMenu>
#include <QTimer>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

#include <algorithm>
#include <optional>

#include "app/chat/EmoticonList.h"
#include "app/chat/TranscriptScheme.h"
#include "app/core/chat/TranscriptRenderer.h"

namespace velto {

TranscriptProfile::TranscriptProfile(QString resourcesFolder, QObject* parent)
    : QObject(parent),
      mResourcesFolder(std::move(resourcesFolder)),
      mHandler(new TranscriptSchemeHandler(mResourcesFolder, this)),
      mInterceptor(new TranscriptInterceptor(this)) {
  // Emoticon pictures are painted, by token, for any transcript.
  mHandler->setEmoticonProvider([](const QString& token) -> std::optional<TranscriptSchemeHandler::Resource> {
    QByteArray png = EmoticonList::picturePng(token);
    if (png.isEmpty()) return std::nullopt;
    return TranscriptSchemeHandler::Resource{"image/png", std::move(png)};
  });
}

QWebEngineProfile* TranscriptProfile::profile() {
  if (mProfile) return mProfile;
  mProfile = new QWebEngineProfile(this);  // no storage name: off the record
  mProfile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
  mProfile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
  mProfile->setSpellCheckEnabled(false);
  mProfile->installUrlSchemeHandler(kTranscriptScheme, mHandler);
  mProfile->setUrlRequestInterceptor(mInterceptor);
  QWebEngineSettings* s = mProfile->settings();
  s->setAttribute(QWebEngineSettings::JavascriptEnabled, true);  // our own transcript.js only (CSP)
  s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
  s->setAttribute(QWebEngineSettings::JavascriptCanPaste, false);
  s->setAttribute(QWebEngineSettings::LocalStorageEnabled, false);
  s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
  s->setAttribute(QWebEngineSettings::HyperlinkAuditingEnabled, false);
  s->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
  s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
  s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
  s->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, false);
  s->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
  s->setAttribute(QWebEngineSettings::WebGLEnabled, false);
  s->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
  s->setAttribute(QWebEngineSettings::TouchIconsEnabled, false);
  s->setAttribute(QWebEngineSettings::AllowRunningInsecureContent, false);
  s->setAttribute(QWebEngineSettings::AllowGeolocationOnInsecureOrigins, false);
  s->setAttribute(QWebEngineSettings::AllowWindowActivationFromJavaScript, false);
  s->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
  s->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
  s->setAttribute(QWebEngineSettings::WebRTCPublicInterfacesOnly, true);
  s->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);
  return mProfile;
}

TranscriptProfile::~TranscriptProfile() {
  // The handler and interceptor outlive the profile that uses them.
  delete mProfile;
}

const QString& TranscriptProfile::pageTemplate() {
  if (!mTemplateRead) {
    mTemplateRead = true;
    QFile file(mResourcesFolder + QStringLiteral("/ChatWindowTemplate.html"));
    if (file.open(QIODevice::ReadOnly)) {
      mPageTemplate = QString::fromUtf8(file.readAll());
    } else {
      qCWarning(lcTranscript) << "No page template in" << mResourcesFolder;
    }
  }
  return mPageTemplate;
}

QString TranscriptProfile::newToken(const QString& prefix) { return prefix + QString::number(++mTokens); }

TranscriptPage::TranscriptPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {}

bool TranscriptPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
  if (type == NavigationTypeLinkClicked) {
    emit linkClicked(url);
    return false;
  }
  if (isMainFrame && url == mPageUrl && type != NavigationTypeRedirect) return true;
  qCInfo(lcTranscript) << "Transcript navigation refused, scheme" << url.scheme() << "type" << type;
  return false;
}

QWebEnginePage* TranscriptPage::createWindow(WebWindowType) { return nullptr; }

void TranscriptPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                              const QString& sourceId) {
  // Only our own script's line counts (the page runs no other script).
  static const QString kOlder = QStringLiteral("velto:older ");
  if (level == InfoMessageLevel && message.startsWith(kOlder) &&
      sourceId == QStringLiteral("%1://app/transcript.js").arg(QLatin1String(kTranscriptScheme))) {
    emit olderWanted(message.mid(kOlder.size()));
    return;
  }
  if (level == ErrorMessageLevel) {
    qCWarning(lcTranscript) << "Transcript script:" << message.left(200) << "line" << line;
  } else {
    qCDebug(lcTranscript) << "Transcript script:" << message.left(200) << "line" << line;
  }
}

TranscriptView::TranscriptView(TranscriptProfile& profile, QWidget* parent)
    : QWebEngineView(parent), mProfile(profile), mPage(new TranscriptPage(profile.profile(), this)) {
  setPage(mPage);
  setAcceptDrops(false);
  connect(mPage, &TranscriptPage::linkClicked, this, &TranscriptView::linkActivated);
  connect(mPage, &TranscriptPage::olderWanted, this, &TranscriptView::olderWanted);
  // Only the end of this page's own load counts: the end of one it cut short
  // can come after it started and names the other page.
  connect(mPage, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
    if (info.url() != mPageUrl) return;
    switch (info.status()) {
      case QWebEngineLoadingInfo::LoadSucceededStatus:
        loaded(true);
        break;
      case QWebEngineLoadingInfo::LoadStoppedStatus:
      case QWebEngineLoadingInfo::LoadFailedStatus:
        loaded(false);
        break;
      case QWebEngineLoadingInfo::LoadStartedStatus:
        break;
    }
  });
}

TranscriptView::~TranscriptView() {
  *mAlive = false;
  if (!mPageToken.isEmpty()) mProfile.handler().removePage(mPageToken);
  // The page goes now, while its profile surely lives.
  delete mPage;
}

void TranscriptView::loadPage(const TranscriptRenderer& renderer) {
  mReady = false;
  mLoadSeen = false;
  ++mGeneration;
  mPending.clear();
  mPendingEntries = 0;
  mInFlight = 0;
  if (!mPageToken.isEmpty()) mProfile.handler().removePage(mPageToken);
  mPageToken = mProfile.newToken(QStringLiteral("p"));
  mProfile.handler().setStyleFolder(renderer.style().folder);
  const QString base = QStringLiteral("%1://style/").arg(QLatin1String(kTranscriptScheme));
  mProfile.handler().setPage(mPageToken, renderer.page(mProfile.pageTemplate(), base));
  mPageUrl = QUrl(QStringLiteral("%1://page/%2").arg(QLatin1String(kTranscriptScheme), mPageToken));
  mPage->setPageUrl(mPageUrl);
  mPage->load(mPageUrl);
}

QString TranscriptView::scriptCall(const QString& function, const QJsonArray& args) {
  QString json = QString::fromUtf8(QJsonDocument(args).toJson(QJsonDocument::Compact));
  // JSON allows the two line separators raw; older script parsers did not.
  json.replace(QChar(0x2028), QLatin1String("\\u2028")).replace(QChar(0x2029), QLatin1String("\\u2029"));
  return function + QStringLiteral(".apply(null, ") + json + QStringLiteral(");");
}

void TranscriptView::appendFragment(const QString& fragment, bool consecutive) {
  Call call;
  call.kind = Call::Kind::Entry;
  if (mPointSource) call.point = mPointSource();
  call.script = scriptCall(consecutive ? QStringLiteral("appendConsecutiveMessage") : QStringLiteral("appendMessage"),
                           QJsonArray{fragment, true, call.point});
  run(std::move(call));
}

void TranscriptView::markEntry(const QString& entryId, bool sent, const QString& text) {
  run({Call::Kind::Other,
       scriptCall(QStringLiteral("markEntry"),
                  QJsonArray{entryId, sent ? QStringLiteral("sent") : QStringLiteral("unsent"), text}),
       {}, {}});
}

void TranscriptView::replaceAvatar(const QString& oldUrl, const QString& newUrl) {
  run({Call::Kind::Other, scriptCall(QStringLiteral("replaceAvatar"), QJsonArray{oldUrl, newUrl}), {}, {}});
}

void TranscriptView::setEntryLimit(int limit) {
  mEntryLimit = std::max(0, limit);
  // A page that has loaded hears it now; a loading one when it is ready.
  if (mReady) run({Call::Kind::Other, scriptCall(QStringLiteral("configureTranscript"), QJsonArray{mEntryLimit}), {}, {}});
  boundPending();
}

void TranscriptView::prependFragments(const QStringList& fragments, const QStringList& points, bool more) {
  run({Call::Kind::Older,
       scriptCall(QStringLiteral("prependMessages"),
                  QJsonArray{QJsonArray::fromStringList(fragments), QJsonArray::fromStringList(points), more}),
       {}, {}});
}

void TranscriptView::run(Call call) {
  if (call.kind == Call::Kind::Entry) ++mPendingEntries;
  mPending.push_back(std::move(call));
  if (mPending.back().kind == Call::Kind::Entry) boundPending();
  // Calls made in one turn of the event loop go to the page as one script:
  // a round trip per message would make a long transcript crawl.
  if (mReady) scheduleFlush();
}

void TranscriptView::boundPending() {
  if (mEntryLimit <= 0 || mPendingEntries <= mEntryLimit) return;
  // What the page shows now is older than every waiting entry: it goes too,
  // and so do older entries asked for meanwhile, or the page would show a gap.
  QString dropped;
  bool droppedAny = false;
  auto dropOldest = [&] {
    for (auto it = mPending.begin(); it != mPending.end(); ++it) {
      if (it->kind != Call::Kind::Entry) continue;
      dropped = it->point;
      droppedAny = true;
      mPending.erase(it);
      --mPendingEntries;
      return;
    }
  };
  auto nextEntryPoint = [&]() -> std::optional<QString> {
    for (const Call& c : mPending)
      if (c.kind == Call::Kind::Entry) return c.point;
    return std::nullopt;
  };
  while (mPendingEntries > mEntryLimit) dropOldest();
  // As the page does: entries at the place of a dropped one go with it.
  while (mPendingEntries > mEntryLimit / 2 && !dropped.isEmpty() && nextEntryPoint() == dropped) dropOldest();
  if (!droppedAny) return;
  std::erase_if(mPending, [](const Call& c) { return c.kind == Call::Kind::Older || c.kind == Call::Kind::Clear; });
  mPending.push_front({Call::Kind::Clear, scriptCall(QStringLiteral("clearEntries"), QJsonArray{dropped}), {}, {}});
}

void TranscriptView::scheduleFlush() {
  if (mFlushQueued) return;
  mFlushQueued = true;
  const int gap = isActiveWindow() ? kBatchGapMs : kBackgroundBatchGapMs;
  const qint64 wait = mLastBatch.isValid() ? std::max<qint64>(0, gap - mLastBatch.elapsed()) : 0;
  QTimer::singleShot(static_cast<int>(wait), this, [this] { flush(); });
}

void TranscriptView::flush() {
  mFlushQueued = false;
  if (!mReady) return;
  // A batch at a time (two, so the page never waits for us): a flood waits
  // here, where it is bounded, not in the page's queue.
  while (mInFlight < kMaxInFlight && !mPending.empty()) {
    QString batch;
    std::function<void(const QVariant&)> done;
    while (!mPending.empty()) {
      Call& call = mPending.front();
      if (call.kind == Call::Kind::Query) {
        // A query goes alone, after what came before it, with its answer.
        if (!batch.isEmpty()) break;
        batch = call.script;
        done = std::move(call.done);
        mPending.pop_front();
        break;
      }
      if (!batch.isEmpty() && batch.size() + call.script.size() > kBatchChars) break;
      // One failing call does not stop the others of its batch.
      batch += QStringLiteral("try {") + call.script + QStringLiteral("} catch (e) { console.error(String(e)); }\n");
      if (call.kind == Call::Kind::Entry) --mPendingEntries;
      mPending.pop_front();
    }
    ++mInFlight;
    mLastBatch.start();
    ++mBatchesSent;
    mPage->runJavaScript(batch, [this, alive = mAlive, generation = mGeneration, done = std::move(done)](const QVariant& v) {
      if (!*alive) return;
      if (done) done(v);
      if (generation != mGeneration) return;
      --mInFlight;
      scheduleFlush();
    });
  }
}

void TranscriptView::query(const QString& script, std::function<void(const QVariant&)> done) {
  // After every call made before it; while the page loads, once it has.
  if (mPageUrl.isEmpty()) {
    mPage->runJavaScript(script, [done = std::move(done)](const QVariant& v) { done(v); });
    return;
  }
  run({Call::Kind::Query, script, {}, std::move(done)});
}

void TranscriptView::loaded(bool ok) {
  if (mLoadSeen) return;
  mLoadSeen = true;
  if (!ok) qCWarning(lcTranscript) << "Transcript page did not load; its messages are shown as they come";
  // From the event loop rather than inside WebEngine's callback; calls made
  // until then still wait, so the order holds.
  QTimer::singleShot(0, this, [this, generation = mGeneration] {
    if (generation != mGeneration) return;
    mReady = true;
    if (mEntryLimit > 0) {
      mPending.push_front(
          {Call::Kind::Other, scriptCall(QStringLiteral("configureTranscript"), QJsonArray{mEntryLimit}), {}, {}});
    }
    flush();
    emit pageReady();
  });
}

void TranscriptView::changeEvent(QEvent* event) {
  QWebEngineView::changeEvent(event);
  // Brought to the front: what waits for the background's pace shows now.
  if (event->type() == QEvent::ActivationChange && isActiveWindow() && mReady && !mPending.empty()) flush();
}

void TranscriptView::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  menu.addAction(mPage->action(QWebEnginePage::Copy));
  menu.addAction(mPage->action(QWebEnginePage::SelectAll));
  menu.exec(event->globalPos());
}

}  // namespace velto
