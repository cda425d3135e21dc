/*
 * Ties a call's video, map and quality windows to the call session and the engine. A new call
 * window gets its own CallVideoController in place of the previous one, and mVideo points to the
 * one that receives frames, hold changes and session events. Commands travel the other way, from
 * the controller's signals through callVideoCommand() to the engine on the request runner. The map
 * and quality windows are made on first use, while the quality model exists from construction and
 * so takes client events before its window is opened.
 */
#include "app/shell/SessionVideoWindows.h"

#include "app/calls/CallWindowController.h"
#include "app/chat/MapWindowController.h"
#include "app/core/calls/CallMapAddress.h"
#include "app/core/calls/CallQualityModel.h"
#include "app/core/bridge/EngineEvents.h"
#include "app/core/bridge/EngineNotificationHandlers.h"
#include "app/core/services/ContactNames.h"
#include "app/core/session/LoginSession.h"
#include "app/core/bridge/RequestRunner.h"
#include "app/core/services/SafeOpener.h"
#include "app/core/bridge/SIPController.h"
#include "app/core/services/SettingKeys.h"
#include "app/core/services/Settings.h"
#include "app/shell/CallSession.h"
#include "app/video/CallQualityWindowController.h"
#include "app/video/InputIdleClock.h"

namespace velto {

namespace {

// Session events of a call's video.
constexpr int kSessionCallConnected = 6;
constexpr int kSessionVideoPacketsArrived = 37;

}  // namespace

// The idle clock is made once and lent to each video controller as a raw pointer, so it must
// outlive them.
SessionVideoWindows::SessionVideoWindows(Parts parts, QObject* parent)
    : QObject(parent), mParts(std::move(parts)), mIdle(std::make_unique<ApplicationIdleClock>()) {
  Q_ASSERT(mParts.sip && mParts.session && mParts.settings && mParts.calls && mParts.handlers);
  connect(mParts.calls, &CallSession::callWindowCreated, this, &SessionVideoWindows::callWindowCreated);
  // A call window that already exists has sent its creation signal before the connection above was
  // made, so it is set up directly.
  if (CallWindowController* existing = mParts.calls->callWindow()) callWindowCreated(existing);
  connect(mParts.calls, &CallSession::mapRequested, this, [this] { mapWindow().showWindow(); });
  connect(mParts.calls, &CallSession::qualityWindowRequested, this, [this] { qualityWindow().showWindow(); });

  EngineNotificationHandlers* handlers = mParts.handlers;
  // Without a video controller the answer is false. The callback holds a bare this, so the
  // destructor has to take it back.
  handlers->setRemoteVideoAccepted([this] { return mVideo && mVideo->hasAcceptedRemoteVideo(); });
  connect(handlers, &EngineNotificationHandlers::localVideoFrame, this, [this](const VideoFrame& frame) {
    if (mVideo) mVideo->renderLocalFrame(frame);
  });
  connect(handlers, &EngineNotificationHandlers::remoteVideoFrame, this, [this](const VideoFrame& frame) {
    if (mVideo) mVideo->renderRemoteFrame(frame);
  });
  connect(handlers, &EngineNotificationHandlers::remoteFrameBlank, this, [this] {
    if (mVideo) mVideo->renderRemoteFrameBlank();
  });
  connect(&mParts.calls->machine(), &CallStateMachine::changed, this, [this](const CurrentCall& call) {
    // The signal reports the whole call, so the hold state is passed on with each change of the
    // call, not just when it flips.
    if (mVideo) mVideo->setCallOnHold(call.onHold);
  });
  connect(&mParts.sip->events(), &EngineEvents::sessionStateEvent, this, [this](const SessionStateEvent& e) {
    // Without this test, events of a second call would start or mark the video of the current one.
    if (!mVideo || !isCurrentCall(e.callId)) return;
    if (e.event == kSessionVideoPacketsArrived) mVideo->videoPacketsArrived();
    if (e.event == kSessionCallConnected) mVideo->callConnected();
  });

  // The setting is read through the function whenever the model asks, so a changed value needs no
  // new model. The model must exist before qualityWindow() runs, which dereferences it.
  mQuality = std::make_unique<CallQualityModel>(mParts.sip->runner(), *mParts.session, [settings = mParts.settings] {
    return settings->boolValue(keys::kForceZavZur);
  });
  connect(&mParts.sip->events(), &EngineEvents::clientEvent, mQuality.get(), &CallQualityModel::clientEventHandle);
  if (mParts.controller)
    mParts.controller->setMenuTarget(MenuCommand::CallQuality, this, [this] { qualityWindow().showWindow(); });
}

MapWindowController& SessionVideoWindows::mapWindow() {
  if (!mMapWindow) {
    MapWindowController::Parts parts;
    parts.settings = mParts.settings;
    // The address comes back later through done, because the engine is asked on the runner; the
    // map window must not expect it on return.
    parts.fetchAddress = [this](std::function<void(std::optional<QUrl>)> done) { fetchMapAddress(std::move(done)); };
    SafeOpener* opener = mParts.opener;
    parts.open = [opener](const QUrl& url) {
      if (opener) opener->open(url);
    };
    mMapWindow = std::make_unique<MapWindowController>(std::move(parts));
  }
  return *mMapWindow;
}

// The parties are read here on the main thread; only the engine is asked on the runner.
void SessionVideoWindows::fetchMapAddress(std::function<void(std::optional<QUrl>)> done) {
  const LoginSession& session = *mParts.session;
  const CurrentCall& call = mParts.calls->machine().call();
  CallMapParties parties;
  parties.ownFullName = ContactNames::fullNameForProfile(session.profile()).value_or(QString());
  parties.ownNetworkName = session.veltoUserName().value_or(QString());
  parties.callNumber = call.callNumber.value_or(QString());
  // The value is clamped before the cast: -1 becomes 0 here, where a bare cast would make it the
  // largest unsigned value.
  parties.callUserAgent = unsigned(std::max(0, call.callUserAgent));
  if (const ContactEntry* contact = session.findContactForCurrentCall())
    parties.contactDisplayName = session.displayNameForContact(*contact).value_or(QString());
  struct Values {
    QString base;
    QString fromTo;
  };
  // Shared by both functions below: the job fills it on the runner and the completion reads it
  // afterwards, when this method's locals are gone.
  auto values = std::make_shared<Values>();
  // A refused job still completes (refused), so the window never waits on it.
  mParts.sip->runner().runSession(
      RequestRunner::Lane::Pool, this,
      [values](EngineFacade& facade) {
        facade.getLocationServiceValue(QStringLiteral("memory:string:googleCallMap"), values->base, 0);
        // The second value is asked for only when the first comes back empty, so callMapAddress()
        // receives at most one filled value. If both are empty, it still gets the parties and
        // decides on the result.
        if (values->base.isEmpty())
          facade.getLocationServiceValue(QStringLiteral("memory:string:callFromToMap"), values->fromTo, 0);
        return RequestResult{true, {}, {}, {}, false};
      },
      [values, parties, done](const RequestResult& result) {
        if (result.refused) return done(std::nullopt);
        done(callMapAddress(values->base, values->fromTo, parties));
      });
}

CallQualityWindowController& SessionVideoWindows::qualityWindow() {
  if (!mQualityWindow) {
    // The window works on the model owned by mQuality, so the destructor resets the window while
    // the model still exists.
    mQualityWindow = std::make_unique<CallQualityWindowController>(*mQuality, mParts.settings);
    mQualityWindow->setObjectName(QStringLiteral("CallQualityWindow"));
  }
  return *mQualityWindow;
}

SessionVideoWindows::~SessionVideoWindows() {
  // The frame path asks no more about a window that goes.
  mParts.handlers->setRemoteVideoAccepted({});
  // The video controller goes while mIdle, which it was lent, still exists; members are destroyed
  // only after this body ends.
  delete mVideo.data();
  mQualityWindow.reset();
  mMapWindow.reset();
  if (mParts.controller) mParts.controller->clearMenuTarget(MenuCommand::CallQuality);
}

void SessionVideoWindows::callVideoCommand(std::function<void(EngineFacade&, const QString&)> command) {
  // The id is copied before the job is queued, so a command meant for one call still names that
  // call if another becomes current before it runs. Without an id the command is dropped.
  const CurrentCall& call = mParts.calls->machine().call();
  if (!call.callID) return;
  mParts.sip->runner().runCommand(
      RequestRunner::Lane::Preferences, nullptr,
      [command = std::move(command), callId = *call.callID](EngineFacade& facade) {
        command(facade, callId);
        return RequestResult{true, {}, {}, {}, false};
      },
      {});
}

// With no active call the answer is false. A missing id on either side counts as a match, so an
// event without an id belongs to the active call; with both present, "a1" against "a2" is refused.
bool SessionVideoWindows::isCurrentCall(const std::optional<QString>& callId) const {
  const CurrentCall& call = mParts.calls->machine().call();
  if (!call.isCallActive) return false;
  return !callId || !call.callID || *callId == *call.callID;
}

// Listed: the call's contact has a chat id the contact list knows.
void SessionVideoWindows::callWindowCreated(CallWindowController* window) {
  // The old controller is deleted first, and its connections end with it, so frames and hold
  // changes reach just the new window's video.
  delete mVideo.data();
  CallVideoController::Parts parts;
  parts.area = window->videoArea();
  parts.idle = mIdle.get();
  parts.settings = mParts.settings;
  parts.session = mParts.session;
  mVideo = new CallVideoController(std::move(parts), window);
  CallVideoController* video = mVideo;
  QPointer<CallWindowController> callWindow = window;
  connect(window, &CallWindowController::videoRequested, video, &CallVideoController::toggleVideo);
  connect(window, &CallWindowController::fullScreenRequested, video, &CallVideoController::toggleFullScreen);
  // Hanging up in the call window only takes the video out of full screen here. The video's own
  // hangUpRequested, connected below, is the one that ends the call through the state machine.
  connect(window, &CallWindowController::hangUpRequested, video, &CallVideoController::leaveFullScreen);
  connect(window, &CallWindowController::mapRequested, this, [this] { mapWindow().showWindow(); });
  connect(video, &CallVideoController::videoModeChanged, window, [callWindow](bool on) {
    if (callWindow) callWindow->setInVideoMode(on);
  });
  connect(video, &CallVideoController::hangUpRequested, this, [this] { mParts.calls->machine().hangUp(); });
  // The call's video on the call's own id: on the camera's lane, so the
  // starts, stops and the camera's size and device apply in the order made.
  connect(video, &CallVideoController::startCallVideo, this, [this] {
    callVideoCommand([](EngineFacade& facade, const QString& callId) { facade.startCallVideo(callId); });
  });
  connect(video, &CallVideoController::callVideoPlayingChanged, this, [this](bool playing) {
    // The playing state is captured by value because the command runs later on the runner.
    callVideoCommand(
        [playing](EngineFacade& facade, const QString& callId) { facade.setCallVideoPlaying(callId, playing); });
  });
  connect(video, &CallVideoController::stopCallVideo, this, [this] {
    callVideoCommand([](EngineFacade& facade, const QString& callId) { facade.stopCallVideo(callId); });
  });
  // Comes after the connections so that signals raised while expanding find their handlers. A call
  // that is not a video call leaves the area as it is.
  if (mParts.calls->machine().call().isVideoCall) video->showExpanded();
}

}  // namespace velto
