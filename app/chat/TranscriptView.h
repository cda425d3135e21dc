#pragma once

#include <QElapsedTimer>
#include <QJsonArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <deque>
#include <functional>
#include <memory>

namespace velto {

class TranscriptInterceptor;
class TranscriptRenderer;
class TranscriptSchemeHandler;

// The transcripts' browser profile: off the record (nothing on disk, no
// cookies, memory cache), our scheme's handler, the interceptor that refuses
// every other scheme. One for all transcripts; it must outlive their views.
class TranscriptProfile : public QObject {
  Q_OBJECT

 public:
  explicit TranscriptProfile(QString resourcesFolder, QObject* parent = nullptr);
  ~TranscriptProfile() override;

  // Made on first use, so a run that never shows a transcript never starts WebEngine.
  QWebEngineProfile* profile();
  TranscriptSchemeHandler& handler() const { return *mHandler; }
  TranscriptInterceptor& interceptor() const { return *mInterceptor; }
  const QString& resourcesFolder() const { return mResourcesFolder; }
  // The page template (ChatWindowTemplate.html), read once.
  const QString& pageTemplate();
  // A fresh opaque token for a page or a picture.
  QString newToken(const QString& prefix);

 private:
  QString mResourcesFolder;
  QString mPageTemplate;
  bool mTemplateRead = false;
  quint64 mTokens = 0;
  TranscriptSchemeHandler* mHandler;
  TranscriptInterceptor* mInterceptor;
  QWebEngineProfile* mProfile = nullptr;
};

// A transcript page: only its own page may load; a clicked link is handed
// out (linkClicked) instead of followed; no new windows.
class TranscriptPage : public QWebEnginePage {
  Q_OBJECT

 public:
  TranscriptPage(QWebEngineProfile* profile, QObject* parent);
  void setPageUrl(const QUrl& url) { mPageUrl = url; }

 signals:
  void linkClicked(const QUrl& url);
  // Our page script asks for the entries before the place `point`.
  void olderWanted(const QString& point);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                const QString& sourceId) override;

 private:
  QUrl mPageUrl;
};

// One conversation's transcript over WebEngine. The page is our template,
// served by our scheme with a Content-Security-Policy that allows only our
// scheme and no inline script; messages are added by calling the page
// script's functions with their arguments as JSON (never spliced into script
// text). Calls made before the page has loaded wait, in order, and run once
// it has (a failed load counts as loaded, so nothing waits forever).
// At most kMaxInFlight batches are with the page at a time; the rest wait
// here. A bounded view (setEntryLimit) keeps its newest entries on the page
// and, in a flood, its newest waiting ones: older ones are dropped (they are
// in the history, and come back from it through olderWanted and
// prependFragments when the user scrolls up).
// Main thread.
class TranscriptView : public QWebEngineView {
  Q_OBJECT

 public:
  explicit TranscriptView(TranscriptProfile& profile, QWidget* parent = nullptr);
  ~TranscriptView() override;

  // Loads the empty page of the renderer's style; what was shown is gone.
  void loadPage(const TranscriptRenderer& renderer);
  // A message or admin fragment from the renderer.
  void appendFragment(const QString& fragment, bool consecutive);
  // The send of the own message shown with `entryId` was answered: its
  // pending mark goes; when it did not go out, a not-sent mark saying `text`.
  void markEntry(const QString& entryId, bool sent, const QString& text = {});
  // Replaces every avatar picture whose source is `oldUrl`.
  void replaceAvatar(const QString& oldUrl, const QString& newUrl);
  // The bound of a chat tab's page: a day of chat at a glance, while a
  // flood's page stays small.
  static constexpr int kChatEntryLimit = 500;
  // Keeps at most `limit` entries (0: all) on the page and waiting for it.
  void setEntryLimit(int limit);
  int entryLimit() const { return mEntryLimit; }
  // Asked, for each entry added, for its place in the history (an opaque
  // text handed back by olderWanted); none: entries have no place and the
  // view never asks for older ones.
  void setPointSource(std::function<QString()> source) { mPointSource = std::move(source); }
  // Older entries, oldest first, with their places, go above the oldest
  // shown; `more` false: there is nothing before them.
  void prependFragments(const QStringList& fragments, const QStringList& points, bool more);
  bool isReady() const { return mReady; }
  // Calls waiting for the page (while it loads) or for the next batch.
  int pendingCount() const { return static_cast<int>(mPending.size()); }
  // Of those, the entries.
  int pendingEntryCount() const { return mPendingEntries; }
  // Scripts handed to the page so far (each a batch of calls).
  int batchesSent() const { return mBatchesSent; }
  // Each batch is laid out and drawn anew: messages coming one by one go
  // to the page at most this often, not a frame each; while the window is
  // in the background at most once a second (all of it when it comes to
  // the front).
  static constexpr int kBatchGapMs = 200;
  static constexpr int kBackgroundBatchGapMs = 1000;
  TranscriptPage* transcriptPage() const { return mPage; }
  // Runs a read-only query script (tests, the history browser's scroll).
  void query(const QString& script, std::function<void(const QVariant&)> done);

  // "name.apply(null, <JSON array>)": the arguments are data, whatever they hold.
  static QString scriptCall(const QString& function, const QJsonArray& args);

 signals:
  void pageReady();
  void linkActivated(const QUrl& url);
  // The user scrolled to the top of a trimmed page: the entries before the
  // place `point` are wanted (answered by prependFragments).
  void olderWanted(const QString& point);

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  struct Call {
    enum class Kind { Entry, Older, Clear, Other, Query };
    Kind kind = Kind::Other;
    QString script;
    QString point;                               // an entry's place
    std::function<void(const QVariant&)> done;  // a query's
  };
  void run(Call call);
  void scheduleFlush();
  void flush();
  void loaded(bool ok);
  // Drops the oldest waiting entries past the limit.
  void boundPending();

  static constexpr qsizetype kBatchChars = 512 * 1024;
  static constexpr int kMaxInFlight = 2;

  TranscriptProfile& mProfile;
  TranscriptPage* mPage;
  QString mPageToken;
  QUrl mPageUrl;  // of the page being loaded or shown
  bool mReady = false;
  bool mLoadSeen = false;
  quint64 mGeneration = 0;
  bool mFlushQueued = false;
  std::deque<Call> mPending;  // calls not yet handed to the page, in order
  int mPendingEntries = 0;
  int mInFlight = 0;  // batches handed to the page and not yet answered
  QElapsedTimer mLastBatch;  // since the last batch went to the page
  int mBatchesSent = 0;
  int mEntryLimit = 0;
  std::function<QString()> mPointSource;
  std::shared_ptr<bool> mAlive = std::make_shared<bool>(true);  // false once the view goes
};

}  // namespace velto
