#pragma once

#include <QDateTime>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QVariantMap>

#include <functional>
#include <optional>

#include "app/core/EngineEventTypes.h"

namespace velto {

class ContactUpdateQueue;
class EngineEvents;
class LoginSession;
class ProfileCache;
class RequestRunner;

Q_DECLARE_LOGGING_CATEGORY(lcEngineHandlers)  // "velto.engine.handlers"

// What the application does with each engine notification (EngineEvents'
// signals, already on the main thread): the TCP flag and presence into the
// session, roster changes into the contact list, profile pairs into the
// contact update queue. Where a window is meant (chat, group chat, invitation,
// subscription request, roster error, video) this emits a signal that the
// window connects; it never calls a window.
//
// Presence reports of contacts go through the presence change filter into
// the session's presence records; only a report that changes something asks
// for a synchronisation. A missing note, version or avatar hash counts as
// empty, so a contact without them is not "changed" by every report. Reports
// of someone not in the contact list are kept (the roster may name them
// later) but ask for nothing, and are logged.
//
// Main thread only; the events, session and runner must outlive it. The
// profile cache and update queue belong to the login and may come and go.
class EngineNotificationHandlers : public QObject {
  Q_OBJECT

 public:
  using Clock = std::function<QDateTime()>;

  EngineNotificationHandlers(EngineEvents& events, LoginSession& session, RequestRunner& runner,
                             Clock now = {}, QObject* parent = nullptr);
  ~EngineNotificationHandlers() override;

  void setProfileCache(ProfileCache* cache);
  void setUpdateQueue(ContactUpdateQueue* queue);
  // Whether the call window shows the peer's video (hasAcceptedRemoteVideo).
  void setRemoteVideoAccepted(std::function<bool()> accepted) { mRemoteVideoAccepted = std::move(accepted); }

  // The presence change filter: brings `record` up to the report and says
  // whether the contact must be drawn again. `avatarChanged` is set when the
  // avatar hash changed (the profile cache is then asked about the user).
  static bool ShouldUpdateContactDisplay(QVariantMap& record, const PresenceEvent& report, bool* avatarChanged);

  // The handlers (connected to EngineEvents' signals).
  void networkEventNotify(const NetworkEvent& event);
  void clientEventHandle(const ClientEvent& event);
  void buddyListHandle(const PresenceEvent& event);
  void instantMessageHandle(const InstantMessageEvent& event);
  void mucHandle(const GroupChatEvent& event);
  void rosterHandle(const RosterEvent& event);
  void chatStateHandle(const ChatStateEvent& event);
  void profilePairHandle(const ProfilePairEvent& event);
  void videoFrameRenderHandle(bool local);

 signals:
  // A contact asks to see the user's presence (the subscription window).
  void subscriptionRequest(const QString& userId);
  // A chat message; for a group chat `from` is the sender as the room names it.
  void messageReceived(const QString& message, const QString& from, const QString& chatId,
                       const QString& timestamp, bool isMuc);
  void mucUserJoined(const QString& userId, const QString& nickname, const QString& mucId,
                     const QString& timestamp);
  void mucUserLeft(const QString& userId, const QString& mucId, const QString& timestamp);
  void chatInvitation(const QString& userId, const QString& reason, const QString& mucId);
  void rosterError(const QString& chatId, const QString& errorCode);
  // A typing state 0 to 4 of a peer.
  void chatStateChanged(const QString& userId, int state);
  // Video for the call window (and the camera preview), with the size the
  // engine gave (VideoCallView::renderFrame).
  void localVideoFrame(const velto::VideoFrame& frame);
  void remoteVideoFrame(const velto::VideoFrame& frame);
  void remoteFrameBlank();

 private:
  void requestTransportFlag();

  EngineEvents& mEvents;
  LoginSession& mSession;
  RequestRunner& mRunner;
  Clock mNow;
  QPointer<ProfileCache> mProfileCache;
  QPointer<ContactUpdateQueue> mUpdateQueue;
  std::function<bool()> mRemoteVideoAccepted;
  QDateTime mLastRemoteFrame;  // invalid before the first remote frame
};

}  // namespace velto
