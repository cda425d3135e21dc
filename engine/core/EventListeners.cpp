/*
 * Routes engine events to registered listeners. The add functions funnel into AddEventListener(),
 * which fills a slot under the write lock; the fire functions funnel into deliver(), which reads
 * the slot and calls the listener under the read lock. A per-thread depth counter connects the two
 * paths: deliver() raises it around the listener call, and the operations that would need the
 * write lock on events look at it first and back out. The proxy authentication listener stands
 * apart, with a static slot and a lock of its own that deliveries do not take.
 */
#include "engine/core/EventListeners.h"

#define VELTO_SUBSYSTEM "TEST"
#include <chrono>
#include <cstring>
#include <thread>

#include "base/Lock.h"
#include "base/Log.h"
#include "engine/core/KorvaneErrors.h"

namespace korvane {

namespace {

// Never destroyed: events may still be fired while the process exits.
base::RWMutex& makeLock() { return *new base::RWMutex; }

// How many events this thread is delivering right now (any registry: they share one lock).
thread_local int tDeliveryDepth = 0;

// Marks the current thread as delivering for as long as the object lives, including when a
// listener throws. It counts instead of setting a flag, so with nested deliveries the depth runs
// 1, 2, 1, 0 and the end of the inner one does not make the outer one look finished.
class DeliveryScope {
 public:
  DeliveryScope() { ++tDeliveryDepth; }
  ~DeliveryScope() { --tDeliveryDepth; }
  DeliveryScope(const DeliveryScope&) = delete;
  DeliveryScope& operator=(const DeliveryScope&) = delete;
};

constexpr std::string_view kChangeWhileDelivering = "cannot change listeners while delivering an event";

// Makes a text printable for the log, since streaming a null char pointer is undefined. Used for
// log lines only: listeners receive the original pointer, null included.
const char* nz(const char* text) { return text ? text : "null"; }

}  // namespace

// Two calls make two independent mutexes. Both are static, so they are shared by the whole class
// while the event slots belong to one object.
base::RWMutex& EventListeners::mEventsListenerMutex = makeLock();
base::RWMutex& EventListeners::mHttpProxyAuthListenerMutex = makeLock();
KorvaneW3ProxyAuthListener* EventListeners::mHttpProxyAuthListener = nullptr;

EventListeners::EventListeners(CKorvaneAPI* api) : mApi(api) {}

// The event slots end with the object, but the proxy slot is static and would keep pointing at the
// old listener, making a later registration fail as already attached.
EventListeners::~EventListeners() {
  DebugLog(<< "~EventListeners()");
  base::WriteLock guard(mHttpProxyAuthListenerMutex);
  mHttpProxyAuthListener = nullptr;
}

// Shared body of the slot registrations; true means refused. The caller passes the slot's address,
// so its content is first read here, under the write lock. L is deduced from both the listener and
// the slot, so pairing a listener with a slot of another kind does not compile.
template <typename L>
bool EventListeners::AddEventListener(L* listener, L** slot, char* err) {
  if (!listener) {
    writeErrorText(err, "NULL pointer arg");
    return true;
  }
  // Must come before the write lock is requested, because this thread already holds the read lock
  // on the same mutex. The counter is thread-local and needs no lock itself.
  if (tDeliveryDepth > 0) {
    writeErrorText(err, kChangeWhileDelivering);
    ErrLog(<< "AddEventListener(): " << kChangeWhileDelivering);
    return true;
  }
  base::WriteLock guard(mEventsListenerMutex);
  // Test and store happen under one write lock, so of two threads registering at once exactly one
  // gets an empty slot. Registering the same listener a second time is refused too.
  if (*slot) {
    writeErrorText(err, "listener already attached");
    ErrLog(<< "AddEventListener(): listener already attached");
    return true;
  }
  *slot = listener;
  return false;
}

bool EventListeners::addMediaStateEventListener(KorvaneMediaStateEventListener* l, char* err) {
  return AddEventListener(l, &mMediaStateEventListener, err);
}
bool EventListeners::addSessionStateEventListener(KorvaneSessionStateEventListener* l, char* err) {
  return AddEventListener(l, &mSessionStateEventListener, err);
}
bool EventListeners::addClientEventListener(KorvaneClientEventListener* l, char* err) {
  return AddEventListener(l, &mClientEventListener, err);
}
bool EventListeners::addHelpfulStringListener(KorvaneHelpfulStringListener* l, char* err) {
  return AddEventListener(l, &mHelpfulStringListener, err);
}
bool EventListeners::addNetworkEventsListener(KorvaneNetworkEventsListener* l, char* err) {
  return AddEventListener(l, &mNetworkEventsListener, err);
}
bool EventListeners::addSessionMediaTypeListener(KorvaneSessionMediaTypeListener* l, char* err) {
  return AddEventListener(l, &mSessionMediaTypeListener, err);
}
bool EventListeners::addSessionStatusCodeListener(KorvaneSessionStatusCodeListener* l, char* err) {
  return AddEventListener(l, &mSessionStatusCodeListener, err);
}
// This one slot serves both the speaker and the microphone levels.
bool EventListeners::addAudioIntensityListener(KorvaneAudioDeviceIntensityListener* l, char* err) {
  return AddEventListener(l, &mAudioDeviceIntensityListener, err);
}
bool EventListeners::addConferenceListener(KorvaneConferenceListener* l, char* err) {
  return AddEventListener(l, &mConferenceListener, err);
}
bool EventListeners::addMucEventsListener(KorvaneMucEventsListener* l, char* err) {
  return AddEventListener(l, &mMucEventsListener, err);
}
// Incoming messages and chat states both go to this listener.
bool EventListeners::addInstantMessageListener(KorvaneInstantMessageListener* l, char* err) {
  return AddEventListener(l, &mInstantMessageListener, err);
}
bool EventListeners::addRosterEventsListener(KorvaneRosterEventsListener* l, char* err) {
  return AddEventListener(l, &mRosterEventsListener, err);
}
bool EventListeners::addBuddyListListener(KorvaneBuddyListListener* l, char* err) {
  return AddEventListener(l, &mBuddyListListener, err);
}
// Status changes and incoming offers share this slot.
bool EventListeners::addFileTransferStatusListener(KorvaneFileTransferStatusListener* l, char* err) {
  return AddEventListener(l, &mFileTransferStatusListener, err);
}
bool EventListeners::addRendezvousListener(KorvaneRendezvousListener* l, char* err) {
  return AddEventListener(l, &mRendezvousListener, err);
}
// Both overloads of fireRenderFrameEventReceived() read this slot, so the listener has to handle
// the short and the long form.
bool EventListeners::addRenderFrameEventsListener(KorvaneRenderFrameEventListener* l, char* err) {
  return AddEventListener(l, &mRenderFrameEventListener, err);
}

// Has no delivery check: deliver() holds only the event lock, so a listener may call this from
// inside an event without waiting for itself. The slot is static, so a listener set through one
// object counts as attached for the whole class.
bool EventListeners::addHttpProxyAuthListener(KorvaneW3ProxyAuthListener* listener, char* err) {
  if (!listener) {
    writeErrorText(err, "NULL pointer arg");
    return true;
  }
  base::WriteLock guard(mHttpProxyAuthListenerMutex);
  if (mHttpProxyAuthListener) {
    writeErrorText(err, "listener already attached");
    ErrLog(<< "addHttpProxyAuthListener(): listener already attached");
    return true;
  }
  mHttpProxyAuthListener = listener;
  return false;
}

void EventListeners::removeAllListeners() {
  // A refused call changes nothing, the proxy slot included, and the caller learns of it only
  // through the log.
  if (tDeliveryDepth > 0) {
    ErrLog(<< "removeAllListeners(): " << kChangeWhileDelivering);
    return;
  }
  {
    // The inner block releases the event lock before the proxy lock is taken. The two are not held
    // together, so no locking order between them has to be kept.
    base::WriteLock guard(mEventsListenerMutex);
    mMediaStateEventListener = nullptr;
    mSessionStateEventListener = nullptr;
    mClientEventListener = nullptr;
    mHelpfulStringListener = nullptr;
    mNetworkEventsListener = nullptr;
    mSessionMediaTypeListener = nullptr;
    mSessionStatusCodeListener = nullptr;
    mAudioDeviceIntensityListener = nullptr;
    mConferenceListener = nullptr;
    mMucEventsListener = nullptr;
    mInstantMessageListener = nullptr;
    mRosterEventsListener = nullptr;
    mBuddyListListener = nullptr;
    mFileTransferStatusListener = nullptr;
    mRendezvousListener = nullptr;
    mRenderFrameEventListener = nullptr;
  }
  base::WriteLock guard(mHttpProxyAuthListenerMutex);
  mHttpProxyAuthListener = nullptr;
}

// Leaves the slots filled and stops delivery through the flag alone. Removing the listeners is a
// separate step, and removeAllListeners() does not reset the flag.
void EventListeners::shutdown() {
  if (tDeliveryDepth > 0) {
    ErrLog(<< "shutdown(): " << kChangeWhileDelivering);
    return;
  }
  // Getting the write lock means that running deliveries have ended. Once this returns, no
  // listener call is in progress, and later fires see the flag.
  base::WriteLock guard(mEventsListenerMutex);
  mShutdown = true;
}

// Looks at the event lock only; a thread waiting for the proxy lock does not show here.
bool EventListeners::changeWaiting() { return mEventsListenerMutex.writerWaiting(); }

void EventListeners::sleep(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// When it returns true, result is left as it was and the listener's answer is still to come.
bool EventListeners::OkToFire(const void* listener, bool& result) {
  // Tested before the listener, so after shutdown even an empty slot gives true and not false.
  if (mShutdown) {
    ErrLog(<< "OkToFire(): event listner is shutdown");
    result = true;
    return false;
  }
  if (!listener) {
    result = false;
    return false;
  }
  return true;
}

// Common path of the fire operations: lock, check, call, turn an exception into true. The slot
// comes in as a reference to the pointer, so it is read only after the lock is held; passed by
// value, it would be read before the lock and could be a listener that has since been removed.
// kindName serves only the failure log.
template <typename L, typename Call>
bool EventListeners::deliver(L* const& slot, const char* kindName, Call&& call) {
  // Held until return, so a listener cannot be removed while its call runs. The price is that a
  // slow listener holds up registration and shutdown.
  base::ReadLock guard(mEventsListenerMutex);
  bool result = false;
  if (!OkToFire(slot, result)) return result;
  // Declared after the guard, so it is destroyed first: the depth drops while the read lock is
  // still held. Fires that call no listener do not raise it.
  DeliveryScope scope;
  try {
    // Runs on the firing thread, so the event's pointers need to stay valid only until this call
    // returns.
    result = call(slot);
  } catch (...) {
    ErrLog(<< "failed to fire " << kindName);
    result = true;
  }
  return result;
}

bool EventListeners::fireEventReceived(KORV_NETWORK_EVENT_TYPE event, const char* description) {
  return deliver(mNetworkEventsListener, "KORV_NETWORK_EVENT_TYPE",
                 [&](KorvaneNetworkEventsListener* l) { return l->fireEventReceived(event, description); });
}

bool EventListeners::fireEventReceived(KorvaneMediaEvent event, KorvaneMediaType type, const char* message) {
  return deliver(mMediaStateEventListener, "KorvaneMediaEvent",
                 [&](KorvaneMediaStateEventListener* l) { return l->fireEventReceived(event, type, message); });
}

// The log line is written before deliver() decides anything, so it appears even when no listener
// is registered or the registry is shut down.
bool EventListeners::fireEventReceived(KORV_SESSION_STATE event, const char* callId, const char* dialogId,
                                       unsigned userAgentId, bool /*unused*/) {
  DebugLog(<< "fireEventReceived(): [called] fired: KORV_SESSION_STATE: " << static_cast<int>(event)
           << " call_id: " << nz(callId) << " user_agent: " << userAgentId);
  return deliver(mSessionStateEventListener, "KORV_SESSION_STATE", [&](KorvaneSessionStateEventListener* l) {
    return l->fireEventReceived(event, callId, dialogId, userAgentId);
  });
}

bool EventListeners::fireEventReceived(KORV_CLIENT_EVENT_TYPE event, unsigned userAgentId) {
  DebugLog(<< "fireEventReceived(): [called] event: " << static_cast<int>(event) << " user_agent: " << userAgentId);
  return deliver(mClientEventListener, "KORV_CLIENT_EVENT_TYPE",
                 [&](KorvaneClientEventListener* l) { return l->fireEventReceived(event, userAgentId); });
}

// Unlike its sibling overloads, this one ends in the listener's fireHelpfulString().
bool EventListeners::fireEventReceived(const char* text, KORV_HELPSTRING_INTENSITY intensity, unsigned userAgentId,
                                       const char* callId) {
  return deliver(mHelpfulStringListener, "KORV_HELPSTRING_INTENSITY", [&](KorvaneHelpfulStringListener* l) {
    return l->fireHelpfulString(text, intensity, userAgentId, callId);
  });
}

bool EventListeners::fireStatusCodeEvent(long code, const char* text, unsigned userAgentId) {
  DebugLog(<< "fireStatusCodeEvent(): [called] code: " << code << " text: " << nz(text)
           << " user_agent: " << userAgentId);
  return deliver(mSessionStatusCodeListener, "KorvaneSessionStatusCode", [&](KorvaneSessionStatusCodeListener* l) {
    return l->fireEventReceived(code, text, userAgentId);
  });
}

bool EventListeners::fireSpkrEventReceived(long level, long minLevel, long maxLevel, unsigned userAgentId) {
  return deliver(mAudioDeviceIntensityListener, "fireSpkrEventReceived",
                 [&](KorvaneAudioDeviceIntensityListener* l) {
                   return l->fireSpkrEventReceived(level, minLevel, maxLevel, userAgentId);
                 });
}

bool EventListeners::fireMicEventReceived(long level, long minLevel, long maxLevel, unsigned userAgentId) {
  return deliver(mAudioDeviceIntensityListener, "fireMicEventReceived",
                 [&](KorvaneAudioDeviceIntensityListener* l) {
                   return l->fireMicEventReceived(level, minLevel, maxLevel, userAgentId);
                 });
}

// Both frame overloads pass the caller's buffer on without copying it and give the same kind name,
// so a failure line in the log does not tell which form was fired.
bool EventListeners::fireRenderFrameEventReceived(unsigned char* frame, int size, bool isLocal) {
  return deliver(mRenderFrameEventListener, "fireRenderFrameEventReceived",
                 [&](KorvaneRenderFrameEventListener* l) { return l->fireRenderFrameEventReceived(frame, size, isLocal); });
}

bool EventListeners::fireRenderFrameEventReceived(unsigned char* frame, int size, int width, int height, int channel,
                                                  bool isLocal) {
  return deliver(mRenderFrameEventListener, "fireRenderFrameEventReceived", [&](KorvaneRenderFrameEventListener* l) {
    return l->fireRenderFrameEventReceived(frame, size, width, height, channel, isLocal);
  });
}

bool EventListeners::fireConferenceEventReceived(const char* conferenceId, const char* user,
                                                 KORV_AUDIO_MUC_EVENT event, KORV_AUDIO_MUC_EVENT streamModeOrDecay,
                                                 const char* domain) {
  return deliver(mConferenceListener, "KORV_AUDIO_MUC_EVENT", [&](KorvaneConferenceListener* l) {
    return l->fireParticipantListener(conferenceId, user, event, streamModeOrDecay, domain);
  });
}

// Event, affiliation and role have the same enumeration type, so the compiler does not notice when
// they are swapped; keep the order here equal to the listener's. The log line leaves out
// affiliation, role and user agent.
bool EventListeners::fireMucEvent(KORV_TEXT_MUC_EVENTS event, const char* room, KORV_TEXT_MUC_EVENTS affiliation,
                                  KORV_TEXT_MUC_EVENTS role, const char* from, const char* nickname,
                                  const char* statusCodeOrReason, unsigned userAgentId, const char* timestamp) {
  DebugLog(<< "fireMucEvent(): event: " << static_cast<int>(event) << " from: " << nz(from) << " muc: " << nz(room)
           << " nickname: " << nz(nickname) << " reason: " << nz(statusCodeOrReason)
           << " timestamp: " << nz(timestamp));
  return deliver(mMucEventsListener, "fireMucEvent", [&](KorvaneMucEventsListener* l) {
    return l->fireMucEvent(event, room, affiliation, role, from, nickname, statusCodeOrReason, userAgentId, timestamp);
  });
}

bool EventListeners::fireFileTransferStatusEvent(KORV_FILETRANSFER_STATUS status, const char* fileName,
                                                 const char* jid, const char* description, const char* transferId,
                                                 unsigned userAgentId) {
  return deliver(mFileTransferStatusListener, "KORV_FILETRANSFER_STATUS", [&](KorvaneFileTransferStatusListener* l) {
    return l->fireFileTransferStatusEvent(status, fileName, jid, description, transferId, userAgentId);
  });
}

// Uses the same slot and the same kind name as the status event, but another listener method,
// which also gets the size and whether the sender is a contact.
bool EventListeners::fireFileTransferOfferReceived(const char* fileName, const char* jid, const char* description,
                                                   const char* transferId, unsigned userAgentId, bool fromContact,
                                                   int64_t fileSize) {
  return deliver(mFileTransferStatusListener, "KORV_FILETRANSFER_STATUS", [&](KorvaneFileTransferStatusListener* l) {
    return l->fireFileTransferOfferReceived(fileName, jid, description, transferId, userAgentId, fromContact,
                                            fileSize);
  });
}

bool EventListeners::fireInstantMessage(KORV_IM_TYPE type, const char* from, const char* message,
                                        const char* chatId, const char* timestamp) {
  // The message text itself stays out of the log.
  DebugLog(<< "fireInstantMessage(): type: " << static_cast<int>(type) << " from: " << nz(from)
           << " muc: " << nz(chatId) << " timestamp: " << nz(timestamp));
  return deliver(mInstantMessageListener, "fireInstantMessage", [&](KorvaneInstantMessageListener* l) {
    return l->fireInstantMessage(type, from, message, chatId, timestamp);
  });
}

bool EventListeners::fireChatState(const char* from, KORV_PRESENCE_CHAT_STATE state) {
  DebugLog(<< "fireChatState(): from: " << nz(from) << " state: " << static_cast<int>(state));
  return deliver(mInstantMessageListener, "fireChatState",
                 [&](KorvaneInstantMessageListener* l) { return l->fireChatState(from, state); });
}

// The caller supplies the listener call itself, and it runs inside deliver() with the read lock
// held. An empty function throws when called, which is caught there and reported as true.
bool EventListeners::deliverRosterEvent(const std::function<bool(KorvaneRosterEventsListener*)>& call) {
  return deliver(mRosterEventsListener, "KORV_ROSTER_EVENT", call);
}

// The id arrives as int and the listener takes unsigned, so -1 would reach it as 4294967295 with a
// 32-bit int.
bool EventListeners::fireEventReceived(const char* timestamp, KORV_RENDEZVOUS_EVENT event, const char* domain,
                                       const char* serviceType, const char* instanceName, int userAgentId,
                                       const char* username, const char* usernameString) {
  return deliver(mRendezvousListener, "KORV_RENDEZVOUS_EVENT", [&](KorvaneRendezvousListener* l) {
    return l->fireRendezvousServiceListener(timestamp, event, domain, serviceType, instanceName,
                                            static_cast<unsigned>(userAgentId), username, usernameString);
  });
}

// The listener takes these values in another order: state and user agent id come right after the
// user, and domain and resource follow the status note. Several neighbours are plain char
// pointers, so a mix-up would still compile.
bool EventListeners::fireEventReceived(const char* user, const char* domain, const char* resource, int userAgentId,
                                       KORV_PRESENCE_STATE state, const char* statusNote, const char* avatarSha1,
                                       const char* capsNode, const char* clientVersion, const char* capsExtensions,
                                       bool /*unused*/) {
  DebugLog(<< "fireEventReceived(): [called] presence from user: " << nz(user) << " domain: " << nz(domain)
           << " resource: " << nz(resource));
  DebugLog(<< "fireEventReceived(): [called] presence from sha1: " << nz(avatarSha1) << " caps: " << nz(capsNode));
  DebugLog(<< "fireEventReceived(): [called] presence from version: " << nz(clientVersion)
           << " ext: " << nz(capsExtensions));
  // The features are built inside the call, so the work is skipped when there is no listener, and
  // an exception from copying the strings is handled like one thrown by the listener.
  return deliver(mBuddyListListener, "KORV_PRESENCE_STATE", [&](KorvaneBuddyListListener* l) {
    DebugLog(<< "fireEventReceived(): presence event received/firing for " << nz(user));
    ClientCapabilitiesAndFeatures features;
    // Assigning a null pointer to a std::string is undefined, so a missing text leaves the field
    // empty.
    if (clientVersion) features.mClientVersion = clientVersion;
    if (avatarSha1) features.mAvatarSha1 = avatarSha1;
    if (capsExtensions) {
      // Plain substring search: "voice-sip video-sip" sets both flags, "video-sip" only the
      // second, and a null list leaves both false.
      features.mVoiceSip = std::strstr(capsExtensions, "voice-sip") != nullptr;
      features.mVideoSip = std::strstr(capsExtensions, "video-sip") != nullptr;
    }
    return l->fireBuddyListListener(user, state, static_cast<unsigned>(userAgentId), statusNote, domain, resource,
                                    &features);
  });
}

}  // namespace korvane
