#pragma once

// The facade's listener bridges: one object per engine listener interface,
// each turning every callback into one notification (names and keys in
// KorvaneNotifications.h) posted with its facade as sender. Not part of the
// facade's interface.
//
// Threads: callbacks run on the engine thread that fired, under the engine's
// listener read lock, and post synchronously there; a bridge has no state but
// its back pointer, set once before the bridge is registered. A bridge whose
// back pointer is null posts nothing. Every callback returns true.

#include <memory>

#include "engine/core/KorvaneListeners.h"
#include "engine/xmpp/KorvaneRosterEventsListener.h"
#include "engine/calls/SipUserAgent.h"
#include "engine/facade/KorvaneEngine.h"
#include "engine/facade/Value.h"
#include "engine/service/KorvaneXMLContact.h"

namespace korvane {

class CKorvaneAPI;
class Korvane;

// What every bridge shares: the back pointer and the post.
class KorvaneBridge {
 public:
  void setFacade(const Korvane* facade) { mFacade = facade; }

 protected:
  // Posts on the calling thread; observers see insideNotification() true.
  void post(const char* name, const Value& userInfo) const;

 private:
  const Korvane* mFacade = nullptr;  // not owned
};

class MyKorvaneNetworkEventsListener : public KorvaneNetworkEventsListener, public KorvaneBridge {
 public:
  bool fireEventReceived(KORV_NETWORK_EVENT_TYPE event, const char* description) override;
};

class MyKorvaneMediaStateEventListener : public KorvaneMediaStateEventListener, public KorvaneBridge {
 public:
  bool fireEventReceived(KorvaneMediaEvent event, KorvaneMediaType type, const char* message) override;
};

class MyKorvaneSessionStateEventListener : public KorvaneSessionStateEventListener, public KorvaneBridge {
 public:
  bool fireEventReceived(KORV_SESSION_STATE event, const char* callId, const char* dialogId,
                         unsigned userAgentId) override;
};

class MyKorvaneClientEventListener : public KorvaneClientEventListener, public KorvaneBridge {
 public:
  bool fireEventReceived(KORV_CLIENT_EVENT_TYPE event, unsigned userAgentId) override;
};

class MyKorvaneHelpfulStringListener : public KorvaneHelpfulStringListener, public KorvaneBridge {
 public:
  bool fireHelpfulString(const char* text, KORV_HELPSTRING_INTENSITY intensity, unsigned userAgentId,
                         const char* callId) override;
};

class MyKorvaneSessionMediaTypeListener : public KorvaneSessionMediaTypeListener, public KorvaneBridge {
 public:
  bool fireEventReceived(KorvaneMediaType type) override;
};

class MyKorvaneSessionStatusCodeListener : public KorvaneSessionStatusCodeListener, public KorvaneBridge {
 public:
  bool fireEventReceived(long code, const char* text, unsigned userAgentId) override;
};

class MyKorvaneAudioDeviceIntensityListener : public KorvaneAudioDeviceIntensityListener, public KorvaneBridge {
 public:
  bool fireSpkrEventReceived(long level, long minLevel, long maxLevel, unsigned userAgentId) override;
  bool fireMicEventReceived(long level, long minLevel, long maxLevel, unsigned userAgentId) override;
};

class MyKorvaneRendezvousListener : public KorvaneRendezvousListener, public KorvaneBridge {
 public:
  bool fireRendezvousServiceListener(const char* timestamp, KORV_RENDEZVOUS_EVENT event, const char* domain,
                                     const char* serviceType, const char* instanceName, unsigned userAgentId,
                                     const char* username, const char* usernameString) override;
};

class MyKorvaneBuddyListListener : public KorvaneBuddyListListener, public KorvaneBridge {
 public:
  bool fireBuddyListListener(const char* user, KORV_PRESENCE_STATE state, unsigned userAgentId,
                             const char* statusNote, const char* domain, const char* resource,
                             ClientCapabilitiesAndFeatures* features) override;
};

class MyKorvaneConferenceListener : public KorvaneConferenceListener, public KorvaneBridge {
 public:
  bool fireParticipantListener(const char* conferenceId, const char* user, KORV_AUDIO_MUC_EVENT event,
                               KORV_AUDIO_MUC_EVENT streamModeOrDecay, const char* domain) override;
};

class MyKorvaneInstantMessageListener : public KorvaneInstantMessageListener, public KorvaneBridge {
 public:
  bool fireInstantMessage(KORV_IM_TYPE type, const char* from, const char* message, const char* chatId,
                          const char* timestamp) override;
  bool fireChatState(const char* from, KORV_PRESENCE_CHAT_STATE state) override;
};

class MyKorvaneMucEventsListener : public KorvaneMucEventsListener, public KorvaneBridge {
 public:
  bool fireMucEvent(KORV_TEXT_MUC_EVENTS event, const char* room, KORV_TEXT_MUC_EVENTS affiliation,
                    KORV_TEXT_MUC_EVENTS role, const char* from, const char* nickname,
                    const char* statusCodeOrReason, unsigned userAgentId, const char* timestamp) override;
};

class MyKorvaneFileTransferStatusListener : public KorvaneFileTransferStatusListener, public KorvaneBridge {
 public:
  bool fireFileTransferStatusEvent(KORV_FILETRANSFER_STATUS status, const char* fileName, const char* jid,
                                   const char* description, const char* transferId, unsigned userAgentId) override;
  // The offer's notification also says whether the sender is on our roster
  // ("fromContact") and, when the offer gave one, the file's size ("size").
  bool fireFileTransferOfferReceived(const char* fileName, const char* jid, const char* description,
                                     const char* transferId, unsigned userAgentId, bool fromContact,
                                     int64_t fileSize) override;

 private:
  Value transferInfo(KORV_FILETRANSFER_STATUS status, const char* fileName, const char* jid, const char* description,
                     const char* transferId);
};

class MyKorvaneRosterEventsListener : public KorvaneRosterEventsListener, public KorvaneBridge {
 public:
  bool fireRosterEvent(KORV_ROSTER_EVENT event, KorvaneXML::ContactList& contacts, const char* errorType,
                       const char* errorCode, unsigned userAgentId) override;
};

// A failed request posts {"error": text} so the application stops waiting;
// a success without either profile posts nothing.
class MyKorvaneProfilePairReceiver : public KorvaneXML::Contact::KorvaneProfilePairReceiver, public KorvaneBridge {
 public:
  void profileReceived(bool failed, const std::string& error, const KorvaneXML::Contact::ProfilePair& pair) override;
};

class MyKorvaneRenderFrameEventListener : public KorvaneRenderFrameEventListener, public KorvaneBridge {
 public:
  using KorvaneRenderFrameEventListener::fireRenderFrameEventReceived;
  bool fireRenderFrameEventReceived(unsigned char* frame, int size, bool isLocal) override;
  // Also posts the picture's size ("kKVWidth", "kKVHeight"), which the byte
  // count alone cannot tell for every size.
  bool fireRenderFrameEventReceived(unsigned char* frame, int size, int width, int height, int channel,
                                    bool isLocal) override;
};

// Lets the engine follow a transfer that the peer of a connected call asks
// for (the engine asks about no other) when the target is a SIP address
// (sip: or sips:); any other target is declined. Not a bridge: it posts nothing.
class MyKorvaneTransferRequestListener : public KorvaneTransferRequestListener {
 public:
  bool acceptTransfer(const char* callId, const char* target, unsigned userAgentId) override;
};

// The seventeen bridges of one facade, in the facade's field order, and the
// transfer listener.
struct KorvaneBridges {
  MyKorvaneNetworkEventsListener networkEvents;
  MyKorvaneMediaStateEventListener mediaState;
  MyKorvaneSessionStateEventListener sessionState;
  MyKorvaneClientEventListener clientEvent;
  MyKorvaneHelpfulStringListener helpfulString;
  MyKorvaneSessionMediaTypeListener sessionMediaType;
  MyKorvaneSessionStatusCodeListener sessionStatusCode;
  MyKorvaneAudioDeviceIntensityListener audioDeviceIntensity;
  MyKorvaneRendezvousListener rendezvous;
  MyKorvaneBuddyListListener buddyList;
  MyKorvaneConferenceListener conference;
  MyKorvaneInstantMessageListener instantMessage;
  MyKorvaneMucEventsListener muc;
  MyKorvaneFileTransferStatusListener fileTransfer;
  MyKorvaneRosterEventsListener roster;
  MyKorvaneProfilePairReceiver profilePair;
  MyKorvaneRenderFrameEventListener videoRenderer;
  MyKorvaneTransferRequestListener transfer;

  // Sets every back pointer.
  void setFacade(const Korvane* facade);
  // Registers the fifteen registry kinds with the engine in the facade's
  // order; a refusal is logged and ignored (the engine keeps its first).
  // Then the transfer listener.
  void registerWith(CKorvaneAPI& api);
};

}  // namespace korvane
