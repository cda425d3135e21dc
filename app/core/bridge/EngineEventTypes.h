#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include "engine/core/KorvaneEventTypes.h"
#include "engine/facade/Value.h"

namespace velto {

// One typed copy per engine notification, made on the engine thread that
// posted it and handed to the main thread by value. Optional members are the
// keys the engine may leave out; kinds and states are the engine's own
// enumerations, holding any number that came (one it does not name, too).

struct NetworkEvent {  // KorvaneNetworkEventNotification
  korvane::KORV_NETWORK_EVENT_TYPE event = korvane::KORVNET_NAT_DISCOVERY_FAILED;
  QString description;
};

struct SessionStateEvent {  // KorvaneSessionStateNotification
  korvane::KORV_SESSION_STATE event{};
  int userAgentId = 0;
  std::optional<QString> callId;
  std::optional<QString> dialogId;
};

// A SIP final status the engine reported: a registration's, or the peer's
// refusal of a call (the reason phrase, then each Warning after "; ").
struct SessionStatusCodeEvent {  // KorvaneSessionStatusCodeNotification
  int code = 0;
  QString text;
  int userAgentId = 0;
};

// A sound level of the running call, 0 (silence) to 9.
struct AudioLevelEvent {  // KorvaneAudioDeviceIntensityNotification
  bool microphone = false;  // else the speaker
  int level = 0;
  int userAgentId = 0;
};

struct ClientEvent {  // KorvaneClientEventNotification
  korvane::KORV_CLIENT_EVENT_TYPE event{};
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
  korvane::KORV_PRESENCE_STATE state = korvane::KORVPS_OFFLINE;
  int userAgentId = 0;
  QString userId;
  std::optional<QString> statusNote;
  std::optional<QString> resourceId;
  std::optional<PeerCapabilities> capabilities;
};

struct InstantMessageEvent {  // KorvaneInstantMessageNotification
  korvane::KORV_IM_TYPE type = korvane::KORVIM_ERROR;
  std::optional<QString> message;
  std::optional<QString> timestamp;
  std::optional<QString> userId;
  std::optional<QString> chatId;
};

struct ChatStateEvent {  // KorvaneChatStateNotification
  korvane::KORV_PRESENCE_CHAT_STATE state = korvane::KORVCS_ACTIVE;
  QString userId;
};

struct GroupChatEvent {  // KorvaneMultiUserChatNotification
  korvane::KORV_TEXT_MUC_EVENTS mucEvent = korvane::KORVTM_PRESENT;
  korvane::KORV_TEXT_MUC_EVENTS affiliation = korvane::KORVTM_PRESENT;
  korvane::KORV_TEXT_MUC_EVENTS role = korvane::KORVTM_PRESENT;
  std::optional<QString> userId;
  std::optional<QString> mucId;
  std::optional<QString> nickname;
  std::optional<QString> statusCodeOrReason;
  std::optional<QString> timestamp;
};

struct FileTransferEvent {  // KorvaneFileTransferNotification
  korvane::KORV_FILETRANSFER_STATUS status = korvane::KORVFT_OFFERED;
  // With a file name come the peer, description and transfer id.
  std::optional<QString> filename;
  QString jid;
  QString description;
  QString transferId;
  std::optional<bool> fromContact;  // offers received only
  std::optional<quint64> size;      // offers received only, when the peer gave a usable one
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
  korvane::KORV_ROSTER_EVENT event = korvane::KORV_ROSTER_RECEIVED;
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
