#pragma once

#include <QObject>
#include <QPointer>

#include <memory>

#include "app/shell/AppController.h"
#include "app/video/CallVideoController.h"

class ApplicationIdleClock;
class CallQualityWindowController;

namespace velto {

class MapWindowController;
class CallQualityModel;
class CallSession;
class CallWindowController;
class EngineFacade;
class EngineNotificationHandlers;
class LoginSession;
class SafeOpener;
class SIPController;
class Settings;

// One login's video windows: each call window's video mode (a
// CallVideoController in its video area, fed with the engine's frames and
// the call's video events, its start and stop turned into engine requests),
// and the call quality window (the Window menu's "Call Quality", its model
// refreshed on client event 2), and the call map window (the call window's
// "Show Call Map": the location service's address, links to the opener).
// Main thread only; made at the session's begin after the calls, gone at its
// end.
class SessionVideoWindows : public QObject {
  Q_OBJECT

 public:
  struct Parts {
    QPointer<AppController> controller;  // may be absent (no menu targets)
    SIPController* sip = nullptr;
    LoginSession* session = nullptr;
    Settings* settings = nullptr;
    CallSession* calls = nullptr;
    EngineNotificationHandlers* handlers = nullptr;
    SafeOpener* opener = nullptr;  // may be absent (followed links go nowhere)
  };

  explicit SessionVideoWindows(Parts parts, QObject* parent = nullptr);
  ~SessionVideoWindows() override;

  // The running call window's video, while there is one.
  CallVideoController* callVideo() const { return mVideo; }
  // The call quality window, made on first use.
  CallQualityWindowController& qualityWindow();
  CallQualityModel& qualityModel() { return *mQuality; }
  // The call map window, made on first use.
  MapWindowController& mapWindow();

 private:
  void callWindowCreated(CallWindowController* window);
  bool isCurrentCall(const std::optional<QString>& callId) const;
  void fetchMapAddress(std::function<void(std::optional<QUrl>)> done);
  // On the current call's id, on the preferences lane; none without a call id.
  void callVideoCommand(std::function<void(EngineFacade&, const QString& callId)> command);

  Parts mParts;
  std::unique_ptr<ApplicationIdleClock> mIdle;
  QPointer<CallVideoController> mVideo;
  std::unique_ptr<CallQualityModel> mQuality;
  std::unique_ptr<CallQualityWindowController> mQualityWindow;
  std::unique_ptr<MapWindowController> mMapWindow;
};

}  // namespace velto
