#pragma once

#include <QDateTime>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QVariantMap>

#include <functional>
#include <optional>

#include "app/core/bridge/EngineEventTypes.h"
#include "app/core/session/RosterChangeQueue.h"

namespace velto {

class ContactUpdateQueue;
class EngineEvents;
class LoginSession;
class ProfileCache;
class RequestRunner;

Q_DECLARE_LOGGING_CATEGORY(lcEngineHandlers)  // "velto.engine.handlers"

// A chat message for the chat windows.
struct ChatMessage {
  QString from;                 // in a group chat the sender as the room names it
  std::optional<QString> room;  // the group chat's id; none in a one-to-one chat
  QString text;
  QString stamp;  // the engine's time stamp of a delayed message; empty when live
};

// Someone came into a group chat or left it.
struct RoomPresence {
  QString user;
  QString nickname;
  QString room;
  QString stamp;
};

// An invitation to a group chat.
struct RoomInvitation {
  QString from;
  QString reason;
  QString room;
};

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
  // Roster pushes wait here and are applied in slices (the whole roster
  // replaces what waits).
  RosterChangeQueue& rosterChanges() { return mRosterChanges; }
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
  void messageReceived(const velto::ChatMessage& message);
  void mucUserJoined(const velto::RoomPresence& presence);
  void mucUserLeft(const velto::RoomPresence& presence);
  void chatInvitation(const velto::RoomInvitation& invitation);
  void rosterError(const QString& chatId, const QString& errorCode);
  // A typing state the engine names, of a peer.
  void chatStateChanged(const QString& userId, korvane::KORV_PRESENCE_CHAT_STATE state);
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
  RosterChangeQueue mRosterChanges;
};

}  // namespace velto
