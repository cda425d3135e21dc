#pragma once

#include <QPointer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWidget>

#include <functional>
#include <optional>

#include "app/core/services/SettingKeys.h"

class QLabel;
class QProgressBar;
class QWebEngineProfile;
class QWebEngineView;

namespace velto {

class Settings;
// The call map's page: its own loads, redirects and script jumps stay only as
// https on the map's host and port; a link the user follows (or a form, back,
// reload) is handed out (openRequested) and never loaded here; no new windows.
class CallMapPage : public QWebEnginePage {
  Q_OBJECT

 public:
  CallMapPage(QWebEngineProfile* profile, QObject* parent);
  void setMapAddress(const QUrl& url) { mMap = url; }
  const QUrl& mapAddress() const { return mMap; }
  // The navigation rule (also for tests).
  bool decide(const QUrl& url, NavigationType type, bool isMainFrame);

 signals:
  void openRequested(const QUrl& url);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;

 private:
  QUrl mMap;
};

// The call map window: where the current call goes from and to, a remote
// page in a web view of its own (an off-the-record profile, no storage, no
// new windows, no context menu). showWindow() on a hidden window shows
// "Downloading Map…" and asks for the address; a refused address or a
// failed load shows "Map Download Failed". Links the user follows go to
// `open` (the safe opener). The place is kept under "MapWindow Frame".
// Main thread only.
class MapWindowController : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* kFrameKey = keys::kMapWindowFrame;
  // Answers the address (nothing when there is none) on the main thread.
  using AddressFetch = std::function<void(std::function<void(std::optional<QUrl>)> done)>;

  struct Parts {
    Settings* settings = nullptr;           // required: its place; outlives the window
    AddressFetch fetchAddress;              // required
    std::function<void(const QUrl&)> open;  // a followed link
  };

  explicit MapWindowController(Parts parts, QWidget* parent = nullptr);
  ~MapWindowController() override;

  void showWindow();

  QLabel* progressText() const { return mProgressText; }
  QProgressBar* progressIndicator() const { return mProgress; }
  QWebEngineView* webView() const { return mView; }
  CallMapPage* page() const { return mPage; }

 signals:
  // The page finished loading (ok) or failed.
  void loadEnded(bool ok);

 protected:
  void hideEvent(QHideEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  void addressReady(const std::optional<QUrl>& address);
  void failed();
  void saveFrame();

  Parts mParts;
  QWebEngineProfile* mProfile;
  CallMapPage* mPage;
  QWebEngineView* mView;
  QWidget* mStatus;
  QLabel* mProgressText;
  QProgressBar* mProgress;
  quint64 mFetch = 0;  // only the newest fetch's answer is taken
  bool mRestoring = true;
};

}  // namespace velto
