#pragma once

#include <cstdint>

#include "engine/core/KorvaneEventTypes.h"

// The engine's listener interfaces, one per event kind. The engine facade
// implements each and registers it with EventListeners through CKorvaneAPI.
//
// Every operation is called synchronously on the thread that detected the
// event (SIP dialog threads, the XMPP reader, media-kit threads, ...), under
// the registry's read lock. Its result is what the fire operation returns.
// Texts are NUL-terminated and valid only during the call; null means "not
// given". A listener must not register or remove listeners from inside a call,
// nor call engine operations that take the engine's locks in another order.
// A listener may throw: the registry catches it and reports a failed fire.

namespace korvane {

class KorvaneNetworkEventsListener {
 public:
  virtual bool fireEventReceived(KORV_NETWORK_EVENT_TYPE event, const char* description) = 0;
  virtual ~KorvaneNetworkEventsListener() = default;
};

class KorvaneMediaStateEventListener {
 public:
  virtual bool fireEventReceived(KorvaneMediaEvent event, KorvaneMediaType type, const char* message) = 0;
  virtual ~KorvaneMediaStateEventListener() = default;
};

class KorvaneSessionStateEventListener {
 public:
  virtual bool fireEventReceived(KORV_SESSION_STATE event, const char* callId, const char* dialogId,
                                 unsigned userAgentId) = 0;
  virtual ~KorvaneSessionStateEventListener() = default;
};

class KorvaneClientEventListener {
 public:
  virtual bool fireEventReceived(KORV_CLIENT_EVENT_TYPE event, unsigned userAgentId) = 0;
  virtual ~KorvaneClientEventListener() = default;
};

class KorvaneHelpfulStringListener {
 public:
  virtual bool fireHelpfulString(const char* text, KORV_HELPSTRING_INTENSITY intensity, unsigned userAgentId,
                                 const char* callId) = 0;
  virtual ~KorvaneHelpfulStringListener() = default;
};

// Registered but never called: nothing in the engine fires this kind.
class KorvaneSessionMediaTypeListener {
 public:
  virtual bool fireEventReceived(KorvaneMediaType type) = 0;
  virtual ~KorvaneSessionMediaTypeListener() = default;
};

// A SIP final response that failed a request of the slot (a refused or
// unanswered REGISTER): its status code and reason phrase.
class KorvaneSessionStatusCodeListener {
 public:
  virtual bool fireEventReceived(long code, const char* text, unsigned userAgentId) = 0;
  virtual ~KorvaneSessionStatusCodeListener() = default;
};

// Levels run from minLevel to maxLevel (0 to 9). Called for every reading.
class KorvaneAudioDeviceIntensityListener {
 public:
  virtual bool fireSpkrEventReceived(long level, long minLevel, long maxLevel, unsigned userAgentId) = 0;
  virtual bool fireMicEventReceived(long level, long minLevel, long maxLevel, unsigned userAgentId) = 0;
  virtual ~KorvaneAudioDeviceIntensityListener() = default;
};

class KorvaneRendezvousListener {
 public:
  virtual bool fireRendezvousServiceListener(const char* timestamp, KORV_RENDEZVOUS_EVENT event, const char* domain,
                                             const char* serviceType, const char* instanceName, unsigned userAgentId,
                                             const char* username, const char* usernameString) = 0;
  virtual ~KorvaneRendezvousListener() = default;
};

// `features` lives only for the call.
class KorvaneBuddyListListener {
 public:
  virtual bool fireBuddyListListener(const char* user, KORV_PRESENCE_STATE state, unsigned userAgentId,
                                     const char* statusNote, const char* domain, const char* resource,
                                     ClientCapabilitiesAndFeatures* features) = 0;
  virtual ~KorvaneBuddyListListener() = default;
};

class KorvaneConferenceListener {
 public:
  virtual bool fireParticipantListener(const char* conferenceId, const char* user, KORV_AUDIO_MUC_EVENT event,
                                       KORV_AUDIO_MUC_EVENT streamModeOrDecay, const char* domain) = 0;
  virtual ~KorvaneConferenceListener() = default;
};

class KorvaneInstantMessageListener {
 public:
  virtual bool fireInstantMessage(KORV_IM_TYPE type, const char* from, const char* message, const char* chatId,
                                  const char* timestamp) = 0;
  virtual bool fireChatState(const char* from, KORV_PRESENCE_CHAT_STATE state) = 0;
  virtual ~KorvaneInstantMessageListener() = default;
};

class KorvaneMucEventsListener {
 public:
  virtual bool fireMucEvent(KORV_TEXT_MUC_EVENTS event, const char* room, KORV_TEXT_MUC_EVENTS affiliation,
                            KORV_TEXT_MUC_EVENTS role, const char* from, const char* nickname,
                            const char* statusCodeOrReason, unsigned userAgentId, const char* timestamp) = 0;
  virtual ~KorvaneMucEventsListener() = default;
};

class KorvaneFileTransferStatusListener {
 public:
  virtual bool fireFileTransferStatusEvent(KORV_FILETRANSFER_STATUS status, const char* fileName, const char* jid,
                                           const char* description, const char* transferId,
                                           unsigned userAgentId) = 0;
  // An offer received (KORVFT_OFFER_RECEIVED), with whether its sender is on
  // our roster and the size it offers (-1: the offer gave no usable size);
  // by default the plain status event.
  virtual bool fireFileTransferOfferReceived(const char* fileName, const char* jid, const char* description,
                                             const char* transferId, unsigned userAgentId, bool /*fromContact*/,
                                             int64_t /*fileSize*/) {
    return fireFileTransferStatusEvent(KORVFT_OFFER_RECEIVED, fileName, jid, description, transferId, userAgentId);
  }
  virtual ~KorvaneFileTransferStatusListener() = default;
};

// A decoded video frame; isLocal for the own camera's preview. Called for every frame.
class KorvaneRenderFrameEventListener {
 public:
  virtual bool fireRenderFrameEventReceived(unsigned char* frame, int size, bool isLocal) = 0;
  // The same frame (I420) with its size and the video channel it came from (-1 for
  // the local preview), so two calls' pictures never mix. Defaults to the above.
  virtual bool fireRenderFrameEventReceived(unsigned char* frame, int size, int /*width*/, int /*height*/,
                                            int /*channel*/, bool isLocal) {
    return fireRenderFrameEventReceived(frame, size, isLocal);
  }
  virtual ~KorvaneRenderFrameEventListener() = default;
};

// HTTP proxy authentication. Can be registered; nothing calls it.
class KorvaneW3ProxyAuthListener {
 public:
  virtual ~KorvaneW3ProxyAuthListener() = default;
};

}  // namespace korvane
