#pragma once

#include <string>

// The engine's event enumerations and the capability record of a presence
// event. The numbers are part of the engine's interface, so never renumber.
// The enumerations a notification carries have a fixed type: the application
// holds whatever number arrives as one of them, including numbers it does not
// know.

namespace korvane {

// Per-call events of KorvaneSessionStateEventListener. Values 2, 31 and 34 are unused.
enum KORV_SESSION_STATE : int {
  KORVSS_INCOMING_CALL = 1,
  KORVSS_IN_PROGRESS = 3,
  KORVSS_MEDIA_NEGOTIATION_FAILED = 4,
  KORVSS_CODEC_AGREED = 5,
  KORVSS_CONNECTED = 6,
  KORVSS_TERMINATED = 7,
  KORVSS_REINVITE_RECEIVED = 8,
  KORVSS_REINVITE_APPLIED = 9,
  KORVSS_REINVITE_FAILED = 10,
  KORVSS_SUBJECT_RECEIVED = 11,
  KORVSS_JABBERID_RECEIVED = 12,
  KORVSS_REMOTEIP_RECEIVED = 13,
  KORVSS_CQBM_RECEIVED = 14,
  KORVSS_TOLL_CALL = 15,
  KORVSS_NOT_TOLL_CALL = 16,
  KORVSS_SRTP_ENABLED = 17,
  KORVSS_SRTP_DISABLED = 18,
  KORVSS_XMPP_SECURE = 19,
  KORVSS_XMPP_NOT_SECURE = 20,
  KORVSS_RENDEZVOUS_POSSIBLE = 21,
  KORVSS_RENDEZVOUS_NOT_POSSIBLE = 22,
  KORVSS_ON_HOLD = 23,
  KORVSS_OFF_HOLD = 24,
  KORVSS_MUTED = 25,
  KORVSS_UNMUTED = 26,
  KORVSS_RFC2833_SUPPORTED = 27,
  KORVSS_RFC2833_NOT_SUPPORTED = 28,
  KORVSS_INBAND_DTMF_SUPPORTED = 29,
  KORVSS_INBAND_DTMF_NOT_SUPPORTED = 30,
  KORVSS_VIDEO_SUPPORTED = 32,
  KORVSS_VIDEO_NOT_SUPPORTED = 33,
  KORVSS_AUDIO_RECV_RTP_STARTED = 35,
  KORVSS_AUDIO_RECV_RTP_STOPPED = 36,
  KORVSS_VIDEO_RECV_RTP_STARTED = 37,
  KORVSS_VIDEO_RECV_RTP_STOPPED = 38,
  KORVSS_AUDIO_SEND_RTP_STARTED = 39,
  KORVSS_AUDIO_SEND_RTP_STOPPED = 40,
  KORVSS_VIDEO_SEND_RTP_STARTED = 41,
  KORVSS_VIDEO_SEND_RTP_STOPPED = 42,
  KORVSS_NO_SOUND_DEVICE = 43,
};

// Per-slot events of KorvaneClientEventListener. Values 0 and 1 are unused.
enum KORV_CLIENT_EVENT_TYPE : int {
  KORVCET_CONNECTION_TYPE_CHANGED = 2,
  KORVCET_SIP_ASYNC_CLEANUP_DONE = 3,
  KORVCET_XMPP_CLIENT_REGISTERED = 4,
  KORVCET_SIP_CLIENT_REGISTERED = 5,
  KORVCET_SIP_CLIENT_UNREGISTERED = 6,
  KORVCET_XMPP_CLIENT_UNREGISTERED = 7,
  KORVCET_SIP_CLIENT_REGISTRATION_FAILED = 8,
  KORVCET_SIP_CLIENT_REGISTERING = 9,
  KORVCET_SIP_CLIENT_UNREGISTERING = 10,
  KORVCET_XMPP_ASYNC_CLEANUP_DONE = 11,
};

// Results of NAT discovery for KorvaneNetworkEventsListener. The engine never
// fires KORVNET_SIP_OVER_TCP; the application gives it a meaning of its own.
enum KORV_NETWORK_EVENT_TYPE : int {
  KORVNET_NAT_DISCOVERY_FAILED = 0,
  KORVNET_NAT_OPEN = 1,
  KORVNET_NAT_FULL_CONE = 2,
  KORVNET_NAT_PORT_RESTRICTED = 3,
  KORVNET_NAT_UNKNOWN = 4,
  KORVNET_NAT_RESTRICTED = 5,
  KORVNET_NAT_BLOCKED = 6,
  KORVNET_NAT_SYMMETRIC = 7,
  KORVNET_SYMMETRIC_FIREWALL = 8,
  KORVNET_SIP_OVER_TCP = 10,
};

// The weight of a helpful text; the engine fires every text as normal.
enum KORV_HELPSTRING_INTENSITY {
  KORVHSI_NORMAL = 0,
};

enum KorvaneMediaEvent {
  KORVME_ERROR = 2,          // a media-kit operation failed; the message says which
  KORVME_DEVICES_READY = 4,  // recording and playout work
  KORVME_DEVICES_UNAVAILABLE = 5,  // the media type says which direction failed
};

enum KorvaneMediaType {
  KORVMT_AUDIO_OUTPUT = 2,
  KORVMT_AUDIO_INPUT = 3,
  KORVMT_AUDIO_DEVICE = 4,
  KORVMT_MEDIA_ENGINE = 7,
};

// Conference participant events (first value) and stream modes or
// voice-activity decay classes (second value).
enum KORV_AUDIO_MUC_EVENT {
  KORVAME_DIALING = 0,
  KORVAME_UNKNOWN = 1,
  KORVAME_ANSWERED = 2,
  KORVAME_ADDED = 3,
  KORVAME_ENDED = 4,
  KORVAME_FAILED = 5,
  KORVAME_JOINED = 6,
  KORVAME_LEFT = 7,
  KORVAME_STREAM_NONE = 8,
  KORVAME_STREAM_DUPLEX = 9,
  KORVAME_STREAM_RECEIVE = 10,
  KORVAME_VOICE_ACTIVITY = 11,
  KORVAME_DECAY_0 = 12,
  KORVAME_DECAY_1 = 13,
  KORVAME_DECAY_2 = 14,
  KORVAME_DECAY_3 = 15,
  KORVAME_DECAY_4 = 16,
  KORVAME_DECAY_5 = 17,
};

// A scheduled conference room's kind, who may find it, and a participant's
// permission in it. Any int may arrive from the application: values outside
// these are refused by the operations, so the type is fixed.
enum KORV_AUDIO_MUC_TYPE : int {
  KORVAMT_STANDARD = 0,
  KORVAMT_BROADCAST = 1,
  KORVAMT_PODCAST = 2,
};

enum KORV_VISIBILITY : int {
  KORVVIS_PRIVATE = 0,
  KORVVIS_PUBLIC = 1,
};

enum KORV_PERMISSIONS : int {
  KORVPERM_ALLOW = 0,
  KORVPERM_DENY = 1,
};

enum KORV_RENDEZVOUS_EVENT {
  KORVRE_CAME_ONLINE = 0,
  KORVRE_WENT_OFFLINE = 1,
};

// The kind of an incoming chat message.
enum KORV_IM_TYPE : int {
  KORVIM_ERROR = 0,
  KORVIM_CHAT = 1,
  KORVIM_OTHER_SUBTYPE = 2,
  KORVIM_GROUPCHAT = 3,
  KORVIM_NORMAL = 4,
};

enum KORV_PRESENCE_CHAT_STATE : int {
  KORVCS_ACTIVE = 0,
  KORVCS_COMPOSING = 1,
  KORVCS_PAUSED = 2,
  KORVCS_INACTIVE = 3,
  KORVCS_GONE = 4,
};

// Event, affiliation and role of a group-chat event share one enumeration.
enum KORV_TEXT_MUC_EVENTS : int {
  KORVTM_PRESENT = 0,
  KORVTM_LEFT = 1,
  KORVTM_HEADLINE = 2,
  KORVTM_OWNER = 3,
  KORVTM_NOT_OWNER = 4,
  KORVTM_MODERATOR = 5,
  KORVTM_PARTICIPANT = 6,
  KORVTM_OTHER_ROLE = 7,
  KORVTM_ERROR = 8,
  KORVTM_SUBJECT = 9,  // the room's subject, in the status text; empty: none
};

enum KORV_ROSTER_EVENT : int {
  KORV_ROSTER_RECEIVED = 0,
  KORV_ROSTER_ITEM_UPDATED = 1,
  KORV_ROSTER_ITEM_REMOVED = 2,
  KORV_ROSTER_ERROR = 3,
};

// A contact's presence and the subscription events; also one's own presence.
enum KORV_PRESENCE_STATE : int {
  KORVPS_OFFLINE = 0,
  KORVPS_ONLINE = 1,
  KORVPS_CHAT = 2,
  KORVPS_AWAY = 3,
  KORVPS_EXTENDED_AWAY = 4,
  KORVPS_DO_NOT_DISTURB = 5,
  KORVPS_IDLE = 6,
  KORVPS_ON_THE_PHONE = 7,
  KORVPS_INVISIBLE = 8,
  KORVPS_UNSUBSCRIBE_REQUEST = 9,
  KORV_ROSTER_ITEM_SUBSCRIPTION_REQUEST = 10,
  KORV_ROSTER_ITEM_SUBSCRIPTION_REQUEST_IGNORED = 11,
  KORVPS_SUBSCRIBED = 12,
  KORVPS_UNSUBSCRIBED = 13,
};

enum KORV_FILETRANSFER_STATUS : int {
  KORVFT_OFFERED = 0,
  KORVFT_OFFER_RECEIVED = 1,
  KORVFT_ACCEPTED = 2,
  KORVFT_CANCELLED = 3,
  KORVFT_REJECTED = 4,
  KORVFT_FAILED = 5,
  KORVFT_SENDING = 6,
  KORVFT_STREAMHOST_CONNECTED = 7,
  KORVFT_BYTES_SENT = 8,
  KORVFT_BYTES_RECEIVED = 9,
  KORVFT_ERROR = 10,
  KORVFT_COMPLETE = 11,
};

// The sound device an audio operation addresses.
enum KORV_AUDIO_DEVICE : int {
  KORV_AUDIO_DEVICE_SPEAKER = 0,     // playout
  KORV_AUDIO_DEVICE_MICROPHONE = 1,  // recording
};

// A peer's capabilities, handed to the buddy-list listener with a presence
// event. Lives only for the listener call: a listener copies what it keeps.
class ClientCapabilitiesAndFeatures {
 public:
  ClientCapabilitiesAndFeatures() { init(); }
  void init() {
    mVoiceSip = false;
    mVideoSip = false;
    mClientVersion.clear();
    mAvatarSha1.clear();
  }

  bool mVoiceSip;              // the peer's capability extensions name "voice-sip"
  bool mVideoSip;              // ... and "video-sip"
  std::string mClientVersion;  // the peer's client version text
  std::string mAvatarSha1;     // SHA-1 of the peer's avatar, hex
};

}  // namespace korvane
