#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include "engine/facade/Value.h"

namespace velto {

// One typed copy per engine notification, made on the engine thread that
// posted it and handed to the main thread by value. Optional members are the
// keys the engine may leave out; numbers are the engine's own values.

struct NetworkEvent {  // KorvaneNetworkEventNotification
  int event = 0;
  QString description;
};

struct SessionStateEvent {  // KorvaneSessionStateNotification
  int event = 0;
  int userAgentId = 0;
  std::optional<QString> callId;
  std::optional<QString> dialogId;
};

struct ClientEvent {  // KorvaneClientEventNotification
  int event = 0;
  int userAgentId = 0;
};

// What a peer announced with its presence; present together or not at all.
struct PeerCapabilities {
  bool sipVoiceSupport = false;
  bool sipVideoSupport = false;
  QString clientVersion;
  QString avatarSha1Hash;
};

struct PresenceEvent {  // KorvaneBuddyListNotification
  qint64 state = 0;
  int userAgentId = 0;
  QString userId;
  std::optional<QString> statusNote;
  std::optional<QString> resourceId;
  std::optional<PeerCapabilities> capabilities;
};

struct InstantMessageEvent {  // KorvaneInstantMessageNotification
  qint64 type = 0;
  std::optional<QString> message;
  std::optional<QString> timestamp;
  std::optional<QString> userId;
  std::optional<QString> chatId;
};

struct ChatStateEvent {  // KorvaneChatStateNotification
  qint64 state = 0;
  QString userId;
};

struct GroupChatEvent {  // KorvaneMultiUserChatNotification
  int mucEvent = 0;
  int affiliation = 0;
  int role = 0;
  std::optional<QString> userId;
  std::optional<QString> mucId;
  std::optional<QString> nickname;
  std::optional<QString> statusCodeOrReason;
  std::optional<QString> timestamp;
};

struct FileTransferEvent {  // KorvaneFileTransferNotification
  int status = 0;
  // With a file name come the peer, description and transfer id.
  std::optional<QString> filename;
  QString jid;
  QString description;
  QString transferId;
  std::optional<bool> fromContact;  // offers received only
};

struct RosterContact {  // one entry of a roster notification's "contactList"
  QString jabberId;
  QString sipUri;
  int subscriptionState = 0;
  bool displayInRoster = false;
  QString nickName;
  QStringList groups;
};

struct RosterEvent {  // KorvaneRosterNotification
  int event = 0;
  unsigned userAgentId = 0;
  std::optional<QString> errorType;
  std::optional<QString> errorCode;
  QList<RosterContact> contacts;
};

struct ProfilePairEvent {  // KorvaneProfilePairNotification
  std::optional<korvane::Value> profile;        // the profile dictionary
  std::optional<korvane::Value> shadowProfile;  // the shadow profile dictionary
  std::optional<QString> error;                 // a failed request
};

struct VideoFrame {  // KorvaneRenderFrameNotification
  QByteArray bytes;
  bool local = false;
  quint64 sequence = 0;  // per stream, counted by the mailbox
  int width = 0;         // the picture's size when the engine gave it ("kKVWidth",
  int height = 0;        // "kKVHeight"), else 0: known only from the byte count
};

}  // namespace velto
