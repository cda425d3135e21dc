#pragma once

#include <functional>

#include "base/RWMutex.h"
#include "engine/core/KorvaneListeners.h"

namespace korvane {

class CKorvaneAPI;
class KorvaneRosterEventsListener;

// The registry of engine event listeners: one slot per listener kind, each
// holding at most one listener (never owned), and one fire operation per event
// kind. One registry exists per process, made and destroyed by the engine object.
//
// Threads: fire operations run on whichever engine thread detected the event;
// each holds the class-wide read lock for the whole listener call, so events
// on different threads are delivered at the same time, while registration,
// removeAllListeners() and shutdown() wait for the write lock until no event
// is being delivered. The read lock is the innermost engine lock.
// A thread that is delivering an event cannot change the registry: the change
// is refused (it would otherwise wait for its own read lock forever).
//
// Results of a fire operation: the listener's own result when it was called;
// false when no listener is registered for the kind; true when the registry is
// shut down or the listener threw (the exception never reaches the firing thread).
class EventListeners {
 public:
  explicit EventListeners(CKorvaneAPI* api);
  virtual ~EventListeners();
  EventListeners(const EventListeners&) = delete;
  EventListeners& operator=(const EventListeners&) = delete;

  // Registration: true on failure, with "NULL pointer arg" or "listener
  // already attached" in err (when err is not null). A second listener for a
  // kind never replaces the first.
  bool addMediaStateEventListener(KorvaneMediaStateEventListener* listener, char* err);
  bool addSessionStateEventListener(KorvaneSessionStateEventListener* listener, char* err);
  bool addClientEventListener(KorvaneClientEventListener* listener, char* err);
  bool addHelpfulStringListener(KorvaneHelpfulStringListener* listener, char* err);
  bool addNetworkEventsListener(KorvaneNetworkEventsListener* listener, char* err);
  bool addSessionMediaTypeListener(KorvaneSessionMediaTypeListener* listener, char* err);
  bool addSessionStatusCodeListener(KorvaneSessionStatusCodeListener* listener, char* err);
  bool addAudioIntensityListener(KorvaneAudioDeviceIntensityListener* listener, char* err);
  bool addConferenceListener(KorvaneConferenceListener* listener, char* err);
  bool addMucEventsListener(KorvaneMucEventsListener* listener, char* err);
  bool addInstantMessageListener(KorvaneInstantMessageListener* listener, char* err);
  bool addRosterEventsListener(KorvaneRosterEventsListener* listener, char* err);
  bool addBuddyListListener(KorvaneBuddyListListener* listener, char* err);
  bool addFileTransferStatusListener(KorvaneFileTransferStatusListener* listener, char* err);
  bool addRendezvousListener(KorvaneRendezvousListener* listener, char* err);
  bool addRenderFrameEventsListener(KorvaneRenderFrameEventListener* listener, char* err);
  // The class-wide proxy authentication listener, under its own lock.
  bool addHttpProxyAuthListener(KorvaneW3ProxyAuthListener* listener, char* err);

  // Empties every slot (and the proxy listener); listeners can be registered again.
  void removeAllListeners();
  // From now on no listener is called; every fire returns true.
  void shutdown();
  static void sleep(int ms);
  // True while a registration, removeAllListeners() or shutdown() waits for an
  // event delivery to end. For tests.
  static bool changeWaiting();

  // Decides whether a fire operation calls `listener`; when not, sets result
  // (true after shutdown, false without a listener). Caller holds the read lock.
  bool OkToFire(const void* listener, bool& result);

  bool fireEventReceived(KORV_NETWORK_EVENT_TYPE event, const char* description);
  bool fireEventReceived(KorvaneMediaEvent event, KorvaneMediaType type, const char* message);
  // The last argument is not used.
  bool fireEventReceived(KORV_SESSION_STATE event, const char* callId, const char* dialogId, unsigned userAgentId,
                         bool unused);
  bool fireEventReceived(KORV_CLIENT_EVENT_TYPE event, unsigned userAgentId);
  bool fireEventReceived(const char* text, KORV_HELPSTRING_INTENSITY intensity, unsigned userAgentId,
                         const char* callId);
  bool fireStatusCodeEvent(long code, const char* text, unsigned userAgentId);
  // Levels and frames: called for every reading and every frame, so they log nothing.
  bool fireSpkrEventReceived(long level, long minLevel, long maxLevel, unsigned userAgentId);
  bool fireMicEventReceived(long level, long minLevel, long maxLevel, unsigned userAgentId);
  bool fireRenderFrameEventReceived(unsigned char* frame, int size, bool isLocal);
  bool fireRenderFrameEventReceived(unsigned char* frame, int size, int width, int height, int channel, bool isLocal);
  bool fireConferenceEventReceived(const char* conferenceId, const char* user, KORV_AUDIO_MUC_EVENT event,
                                   KORV_AUDIO_MUC_EVENT streamModeOrDecay, const char* domain);
  bool fireMucEvent(KORV_TEXT_MUC_EVENTS event, const char* room, KORV_TEXT_MUC_EVENTS affiliation,
                    KORV_TEXT_MUC_EVENTS role, const char* from, const char* nickname, const char* statusCodeOrReason,
                    unsigned userAgentId, const char* timestamp);
  bool fireFileTransferStatusEvent(KORV_FILETRANSFER_STATUS status, const char* fileName, const char* jid,
                                   const char* description, const char* transferId, unsigned userAgentId);
  bool fireFileTransferOfferReceived(const char* fileName, const char* jid, const char* description,
                                     const char* transferId, unsigned userAgentId, bool fromContact,
                                     int64_t fileSize);
  bool fireInstantMessage(KORV_IM_TYPE type, const char* from, const char* message, const char* chatId,
                          const char* timestamp);
  bool fireChatState(const char* from, KORV_PRESENCE_CHAT_STATE state);
  // Roster events carry the web service's contact list, which lives a floor
  // above this one: fireRosterEvent (engine/xmpp/KorvaneRosterEventsListener.h)
  // fires them through here, under the rules of every fire operation.
  bool deliverRosterEvent(const std::function<bool(KorvaneRosterEventsListener*)>& call);
  bool fireEventReceived(const char* timestamp, KORV_RENDEZVOUS_EVENT event, const char* domain,
                         const char* serviceType, const char* instanceName, int userAgentId, const char* username,
                         const char* usernameString);
  // Presence: builds the peer's ClientCapabilitiesAndFeatures ("voice-sip" and
  // "video-sip" searched in capsExtensions) for the buddy-list listener. The caps
  // node is only logged; the last argument is not used.
  bool fireEventReceived(const char* user, const char* domain, const char* resource, int userAgentId,
                         KORV_PRESENCE_STATE state, const char* statusNote, const char* avatarSha1,
                         const char* capsNode, const char* clientVersion, const char* capsExtensions, bool unused);

 private:
  template <typename L>
  bool AddEventListener(L* listener, L** slot, char* err);
  template <typename L, typename Call>
  bool deliver(L* const& slot, const char* kindName, Call&& call);

  // Slots, in this order; guarded by mEventsListenerMutex.
  KorvaneMediaStateEventListener* mMediaStateEventListener = nullptr;
  KorvaneSessionStateEventListener* mSessionStateEventListener = nullptr;
  KorvaneClientEventListener* mClientEventListener = nullptr;
  KorvaneHelpfulStringListener* mHelpfulStringListener = nullptr;
  KorvaneNetworkEventsListener* mNetworkEventsListener = nullptr;
  KorvaneSessionMediaTypeListener* mSessionMediaTypeListener = nullptr;
  KorvaneSessionStatusCodeListener* mSessionStatusCodeListener = nullptr;
  KorvaneAudioDeviceIntensityListener* mAudioDeviceIntensityListener = nullptr;
  KorvaneConferenceListener* mConferenceListener = nullptr;
  KorvaneMucEventsListener* mMucEventsListener = nullptr;
  KorvaneInstantMessageListener* mInstantMessageListener = nullptr;
  KorvaneRosterEventsListener* mRosterEventsListener = nullptr;
  KorvaneBuddyListListener* mBuddyListListener = nullptr;
  KorvaneFileTransferStatusListener* mFileTransferStatusListener = nullptr;
  KorvaneRendezvousListener* mRendezvousListener = nullptr;
  KorvaneRenderFrameEventListener* mRenderFrameEventListener = nullptr;
  bool mShutdown = false;  // guarded by mEventsListenerMutex
  [[maybe_unused]] CKorvaneAPI* mApi;       // the engine object this registry was made for; not owned

  static base::RWMutex& mEventsListenerMutex;
  static base::RWMutex& mHttpProxyAuthListenerMutex;
  static KorvaneW3ProxyAuthListener* mHttpProxyAuthListener;  // guarded by mHttpProxyAuthListenerMutex
};

}  // namespace korvane
