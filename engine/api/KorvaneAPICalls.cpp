// The engine object's call operations: place, answer, reject and end calls,
// hold, mute, DTMF, wave files, recording, statistics and the caller's data.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "engine/api/KorvaneAPI.h"

// Carries out what a caller asks of a call: it checks the request, finds the CallState and hands
// the work to it, to the slot's SipUserAgent or to mCallManager. Operations report failure by
// returning true with a reason in err, while the yes-or-no queries return the state asked for. The
// usual order is operation lock, slot check, started check, then a CallHold that keeps the call
// for the rest of the operation. An outgoing call is built completely and registered with
// mCallManager before its INVITE is sent. Account values live in a record for each slot and are
// read and written under that record's own locks.
#define VELTO_SUBSYSTEM "TEST"
#include "base/Lock.h"
#include "base/Log.h"
#include "engine/api/KorvaneAPIDataEncap.h"
#include "engine/api/KorvaneAPIOperation.h"
#include "engine/calls/CallManager.h"
#include "engine/calls/CallState.h"
#include "engine/calls/SipExtensions.h"
#include "engine/calls/SipUserAgent.h"
#include "engine/media/AVEvents.h"
#include "engine/media/MediaEngine.h"
#include "engine/net/ConnectionManager.h"
#include "engine/net/Connection.h"
#include "engine/net/NatHelper.h"
#include "engine/net/Rendezvous.h"
#include "engine/service/LBS.h"
#include "engine/service/SslOpsHelper.h"
#include "engine/xmpp/SipUtils.h"
#include "sip/dum/DialogUsageManager.h"
#include "sip/dum/Profile.h"
#include "sip/stack/NameAddr.h"
#include "sip/stack/SipMessage.h"

namespace korvane {

namespace {

// Written by the operations that use KORV_IN_CALL; most others write kSipNotStarted for the same
// condition.
constexpr const char* kNotStartedMedia = "cannot call this func before calling startSipUserAgent()";

// Copies text with its NUL when it fits; false when it does not.
bool copyOut(const std::string& text, char* out, unsigned size) {
  // The size must leave room for the NUL: five characters need a size of at least 6, and a size of
  // 5 is refused. Nothing is written on refusal.
  if (!out || size <= text.size()) return false;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return true;
}

// A null text counts as having none. The cast to unsigned char matters because iscntrl is
// undefined for negative values, which a plain char holding a byte above 0x7F can have.
bool hasControlCharacters(const char* text) {
  for (const char* p = text; p && *p; ++p) {
    if (std::iscntrl(static_cast<unsigned char>(*p))) return true;
  }
  return false;
}

// The dialled text as a SIP address: telephone numbers lose "tel:" and their
// punctuation, a user@host has its user part escaped; "sip:" texts stay.
std::string normaliseTarget(const std::string& target) {
  std::string t = target;
  // Only a text that starts with "sip:" is returned untouched, so its user part is neither
  // stripped nor escaped here.
  if (t.rfind("sip:", 0) == 0) return t;
  // Without an '@' the text is taken for a number: "tel:(020) 555-01.23" becomes "0205550123". A
  // leading '+' stays, since it is not among the removed characters. The same removal applies to a
  // bare user name, so "ann.lee" becomes "annlee".
  if (t.find('@') == std::string::npos) {
    if (auto tel = t.find("tel:"); tel != std::string::npos) t.erase(tel, 4);
    t.erase(std::remove_if(t.begin(), t.end(),
                           [](char c) { return c == '.' || c == '-' || c == '(' || c == ')' || c == ' '; }),
            t.end());
    return t;
  }
  auto parsed = SipUtils::parseSipUri(t);
  // Only the user part is escaped; the server part is put back as it was parsed, so a port or
  // parameters there survive.
  return SslOpsHelper::escape(parsed->user) + "@" + parsed->server;
}

}  // namespace

// Looks up a call by id for the other operations. The result may be dereferenced only when failed
// is false. The lookup's own error goes to a scratch buffer, and the caller gets one uniform text
// naming the id, cut by snprintf if it exceeds kErrSize.
CallHold CKorvaneAPI::fetchCallState(const char* callId, bool& failed, char* err) {
  char scratch[CKorvaneAPI::kErrSize] = "";
  CallHold hold = mCallManager->fetchCallStateEx(callId, scratch);
  failed = !hold;
  if (failed) {
    char text[CKorvaneAPI::kErrSize];
    std::snprintf(text, sizeof text, "Could not locate a callId: %s", callId ? callId : "");
    writeErr(err, text);
    ErrLog(<< text);
  }
  return hold;
}

void CKorvaneAPI::releaseCallState(CallHold& hold) { CallManager::releaseCallStateEx(hold); }

// Finds the call that used a lost media channel by asking each registered call for its voice
// channel and translating that through the media engine. It stops at the first match. Calls
// already terminating are skipped, so they are not hung up a second time.
void CKorvaneAPI::endCallOfLostMedia(int channel, const std::string& reason) {
  if (!mCallManager || !mMediaEngine) return;
  for (const std::string& callId : mCallManager->callIds()) {
    CallHold hold = mCallManager->fetchCallState(callId);
    CallState* call = callStateOf(hold);
    if (!call || call->isTerminating()) continue;
    char err[kErrSize] = "";
    // The call knows its channel by the media engine's slot number, while the argument is the
    // engine's underlying channel, so getVoiceChannel() must translate before the two are
    // compared. A negative number means there is nothing to translate.
    const int slotChannel = call->getMediaEngineVoiceChannelId(false, err);
    if (slotChannel < 0 || mMediaEngine->getVoiceChannel(slotChannel) != channel) continue;
    // The slot is copied out first because call must not be used once the hold is released. The
    // release comes before the listeners and hangupFocused() run, so this function's hold does not
    // span either of them.
    const unsigned slot = call->uaId();
    hold.release();
    // Its media go nowhere now: the call ends rather than stay up silent.
    ErrLog(<< "the media link of call " << callId << " was lost (" << reason << "); ending the call");
    const std::string text = MediaEngine::kMediaReceiveEndedText + reason;
    mEventListeners->fireEventReceived(text.c_str(), KORVHSI_NORMAL, slot, callId.c_str());
    if (mCallManager->hangupFocused(slot, err, callId.c_str())) ErrLog(<< "endCallOfLostMedia(): " << err);
    return;
  }
  DebugLog(<< "no call has voice channel " << channel << " (its media link was lost: " << reason << ")");
}

// Gathers what a CallState needs from the engine. The pointers are borrowed: the engine's members
// keep ownership, so they must outlive any call that uses them.
CallServices CKorvaneAPI::makeCallServices(unsigned slot) {
  CallServices services;
  services.mediaEngine = mMediaEngine.get();
  services.videoEngine = mCallVideo.get();
  services.avEvents = mAvEvents.get();
  services.listeners = mEventListeners.get();
  services.calls = mCallManager.get();
  services.callStats = mCallStats.get();
  services.connections = NatHelper::getConnectionManager();
  // Adapts the lookup to the convention used here: the values come back through the reference, and
  // the returned bool is true on failure.
  services.locationLookup = [](const std::string& address, std::map<std::string, std::string>& values, char* err) {
    bool failed = false;
    values = LBS::getIpAddressedBasedValues(failed, address, err);
    return failed;
  };
  // The parameter hides the method of the same name, hence the explicit this.
  if (KorvaneAPIDataEncap* record = this->slot(slot)) {
    base::ReadLock lock(record->mValuesLock);
    services.sipRealm = record->mRealm;
  }
  // The XMPP realm is taken from slot 0 whichever slot the call belongs to, whereas the SIP realm
  // comes from the call's own slot.
  if (mDataEncap[0]) {
    base::ReadLock lock(mDataEncap[0]->mValuesLock);
    services.xmppRealm = mDataEncap[0]->mXmppRealm;
  }
  return services;
}

// With no listener set the answer is false, so a transfer is refused by default. The shared lock
// is held while acceptTransfer() runs, so the listener cannot be replaced in the middle of its
// answer. For the same reason a listener must not call setTransferRequestListener() from inside
// acceptTransfer(), as that would wait for its own lock.
bool CKorvaneAPI::askTransfer(const char* callId, const char* target, unsigned slot) {
  std::shared_lock<std::shared_mutex> lock(mTransferListenerLock);
  return mTransferRequestListener && mTransferRequestListener->acceptTransfer(callId, target, slot);
}

void CKorvaneAPI::setTransferRequestListener(KorvaneTransferRequestListener* listener) {
  // The exclusive lock waits for running acceptTransfer() calls to finish. Once this method has
  // returned, the previous listener is no longer in use by askTransfer() and its owner may destroy
  // it.
  std::unique_lock<std::shared_mutex> lock(mTransferListenerLock);
  mTransferRequestListener = listener;
}

// Places an outgoing call in stages: check the request, resolve the address, start the tone, build
// the offer and INVITE, register the call, then send. Each stage leaves through fail(), which
// undoes the tone; only failures after newCall() also have to undo the registration. The caller
// must supply a buffer for the call id.
bool CKorvaneAPI::makeCallEx(const char* target, const char* subject, KORV_MEDIA_MODE mode, char* err, unsigned slot,
                             char* callIdOut, unsigned callIdSize) {
  clearErr(err);
  KORV_OPERATION_LOCK();
  DebugLog(<< "makeCallEx(): [called] calling: " << (target ? target : "null") << " sub: "
           << (subject ? subject : "null") << " mode: " << mode);
  bool ringBackStarted = false;
  // The range is tested here because checkSlot() runs only later; an index beyond the array must
  // not be read even for a call that is about to be refused.
  KorvaneAPIDataEncap* record = slot < kSlots ? mDataEncap[slot].get() : nullptr;
  // An empty text means the failing step has already put its reason in err, which must then not be
  // overwritten. The ring-back tone is stopped only if this call started it, and with a separate
  // error buffer so that the first reason survives.
  auto fail = [&](const std::string& text) {
    if (!text.empty()) writeErr(err, text);
    ErrLog(<< "makeCallEx(): " << (err ? err : ""));
    if (ringBackStarted && record && record->mAvEvents && record->mAvEvents->isRingBack()) {
      char stopErr[kErrSize] = "";
      if (record->mAvEvents->stopRingBack(stopErr)) ErrLog(<< "makeCallEx(): " << stopErr);
    }
    DebugLog(<< "makeCallEx(): [exiting] err: 1");
    return true;
  };
  if (checkSlot(slot, err)) return true;
  if (!target || !*target) return fail("Incorrectly formatted call string.");
  if (subject && std::strlen(subject) > kMaxSubjectLength) return fail("subject line too long!");
  // A Subject with a line break would add headers of the caller's choosing.
  if (hasControlCharacters(subject)) return fail("subject line holds control characters!");
  if (!isSipUserAgentStarted(slot)) return fail(kSipNotStarted);

  std::string userName, userId, password, realm, relays;
  {
    // The values are copied so that the lock is not held through the lookups and the call building
    // below.
    base::ReadLock lock(record->mValuesLock);
    userName = record->mUserName;
    userId = record->mUserIdString;
    password = record->mPassword;
    realm = record->mRealm;
    relays = record->mZavServers;
  }
  if (target == userName || target == userId) return fail("you cannot call yourself!");
  // With four calls running a fifth may still be placed; with five running the request is refused.
  if (mCallManager->numCalls(CallManager::kSessionProtocol) > 4) return fail("Too many calls already in progress!");
  if (checkSoundCard(1, 1, err)) return fail("");

  // A number without '@' gets the slot's realm: "555-0123" becomes "sip:5550123@" followed by the
  // realm. A text such as "ann@host" only gains the "sip:" prefix.
  const std::string t = normaliseTarget(target);
  std::string uri = t.find("sip:") != std::string::npos ? t : "sip:" + t;
  if (t.find('@') == std::string::npos) uri += "@" + realm;
  DebugLog(<< "calling: " << uri);
  std::unique_ptr<sip::NameAddr> to;
  // The address is parsed before the tone and the "Calling" event, so a malformed target fails
  // without the user hearing or seeing a call begin. The exception for an empty host lands in the
  // same handler as a parse error.
  try {
    to = std::make_unique<sip::NameAddr>(uri);
    if (to->uri().host().empty()) throw std::runtime_error("no host");
  } catch (const std::exception&) {
    return fail("Incorrectly formatted call string.");
  }

  AVEvents* tones = record->mAvEvents;
  // A tone that is already playing belongs to something else, so it is neither restarted here nor
  // stopped if this call fails.
  if (tones && !tones->isRingBack()) {
    if (tones->playRingBack(err)) return fail("");
    ringBackStarted = true;
  }
  // The "_VM" mark set by callToVoiceMail() is dropped from the displayed text only; the address
  // that is called keeps it.
  const std::string shown = t.rfind("_VM", 0) == 0 ? t.substr(3) : t;
  mEventListeners->fireEventReceived(("Calling " + shown).c_str(), KORVHSI_NORMAL, slot, nullptr);
  // A callee on the local network is told where to reach us directly; a
  // failed lookup only costs that shortcut, never the call.
  bool nearby = false;
  char nearbyAddress[32] = "";
  uint16_t nearbyPort = 0;
  {
    auto parts = SipUtils::parseSipUri(t);
    // The presence names carry the host only; a port or parameters in the
    // target would never match them.
    std::string host = parts->server.substr(0, parts->server.find_first_of(":;"));
    if (host.empty()) host = realm;
    if (Rendezvous::serviceResolve(parts->user, host, &nearby, nearbyAddress, sizeof nearbyAddress, &nearbyPort,
                                   err)) {
      WarningLog(<< "rendezvous service resolve error: " << err);
      clearErr(err);
      nearby = false;
    } else if (nearby) {
      DebugLog(<< "resolved addr: " << nearbyAddress << " resolved port: " << nearbyPort << " for " << t);
    } else {
      DebugLog(<< "No rendezvous entries for " << t);
    }
  }

  // The result is deliberately not checked and the error is cleared, so a missing quality figure
  // does not stop the call.
  long quality = -1;
  getNetworkQuality(&quality, err, false);
  clearErr(err);
  sip::DialogUsageManager* dum = record->mDum.get();
  // The figure is widened as a signed value before it becomes unsigned. A quality of -1 therefore
  // becomes 18446744073709551615 even where long has only 32 bits, instead of 4294967295.
  auto call = std::make_shared<CallState>(makeCallServices(slot), false, nullptr, true, dum,
                                          static_cast<uint64_t>(static_cast<int64_t>(quality)), slot);
  // The mode has to be set before makeLocalSdp(), which takes no mode argument of its own.
  if (call->setMediaMode(mode, err)) return fail("");
  CallStateSdp* offer = call->makeLocalSdp(err, nullptr);
  if (!offer || !offer->sdp()) {
    ErrLog(<< "makeOfferSdp failed! " << (err ? err : ""));
    // Keeps the reason makeLocalSdp() gave, and supplies a general one only when it gave none.
    return fail(err && *err ? "" : "makeOfferSdp failed!");
  }
  // For a nearby callee the direct contact details travel in the SDP session information. They
  // combine the resolved address and port with the local binding port of the first UDP connection
  // in the offer.
  if (nearby) {
    if (offer->numberOfConnections() == 0) return fail("failed to create an offer sdp");
    Connection* udp = nullptr;
    for (MediaConnection* c : offer->offeredConnections()) {
      if (!c) return fail("failed to create an offer sdp");
      DebugLog(<< "checking connection: " << c->protocol());
      if (c->protocol() == MediaConnection::kUdp) {
        udp = dynamic_cast<Connection*>(c);
        if (udp) break;
      }
    }
    // Without a UDP connection there is no port to announce. The call then goes on as an ordinary
    // one rather than failing.
    if (!udp) {
      WarningLog(<< "no udp connections in sdp to offer rendezvous. disable rendezvous.");
      nearby = false;
    } else {
      char text[256] = {};
      if (Rendezvous::getRendezvousSipHeader(text, sizeof text, nearbyAddress, nearbyPort,
                                             udp->getLocalBindingPort1(), err)) {
        return fail("");
      }
      // Must happen before makeInviteSession(), which is given this SDP to build the INVITE from.
      offer->sdp()->session().information() = text;
    }
  }
  std::unique_ptr<sip::SipMessage> invite = dum->makeInviteSession(*to, offer->sdp());
  // A null or empty subject adds no Subject header at all.
  if (subject && *subject) invite->header(sip::h_Subject).value() = subject;
  // The caller's Jabber id is announced only for calls from slot 0 and only while its XMPP agent
  // is running. An empty id adds no header.
  if (slot == 0 && isXmppUserAgentStarted(0)) {
    std::string id, xmppRealm;
    {
      base::ReadLock lock(record->mValuesLock);
      id = record->mUserIdString;
      xmppRealm = record->mXmppRealm;
    }
    const std::string jabberId = jabberIdValue(id, xmppRealm);
    if (!jabberId.empty()) {
      invite->header(sip::ExtensionHeader(kJabberIdHeader)).push_back(sip::StringCategory(jabberId));
    }
  }
  invite->header(sip::ExtensionHeader(kCqbmHeader))
      .push_back(sip::StringCategory(cqbmForQuality(static_cast<unsigned long long>(static_cast<long long>(quality)))));
  if (call->setInviteSipMessage(*invite, err)) return fail("");
  const std::string callId = call->getCallId();
  DebugLog(<< "call_id: " << callId);
  // The caller needs the id to name the call in later operations, so a null or short buffer is an
  // error and not a cut id. The check comes before newCall(), so there is no registry entry to
  // remove yet.
  if (!callIdOut || callIdSize == 0 || !copyOut(callId, callIdOut, callIdSize)) {
    return fail("call_id buffer too small to fit data");
  }
  if (mCallManager->newCall(call, err)) return fail("");
  // From here the registry holds the call: a failure takes it out again, so
  // it does not count toward the call limit.
  if (mCallManager->focus(callId, err) || call->updateInviteSipMessage(*invite, err)) {
    // The clean-up writes to its own buffer, leaving in err the reason why focus() or
    // updateInviteSipMessage() failed.
    char scratch[kErrSize] = "";
    mCallManager->deleteCallState(callId, scratch);
    return fail("");
  }
  // Sending is the last step: the call is already registered when the peer's first reply can
  // arrive. It also moves the message away, so invite must not be used after this line.
  dum->send(std::move(invite));
  DebugLog(<< "makeCallEx(): [exiting] err: 0");
  return false;
}

// Calls makeCallEx() with a fixed subject. Both take the operation lock, so it has to be one that
// the same thread can take again while holding it.
bool CKorvaneAPI::makeCall(const char* target, KORV_MEDIA_MODE mode, char* err, unsigned slot, char* callIdOut,
                           unsigned callIdSize) {
  KORV_OPERATION_LOCK();
  return makeCallEx(target, "Hello ...", mode, err, slot, callIdOut, callIdSize);
}

// Marks the target with "_VM" and places an ordinary call: user "ann" is dialled as "_VMann". A
// null user leaves the bare mark.
bool CKorvaneAPI::callToVoiceMail(const char* user, const char* subject, KORV_MEDIA_MODE mode, char* err,
                                  unsigned slot, char* callIdOut, unsigned callIdSize) {
  KORV_OPERATION_LOCK();
  const std::string target = std::string("_VM") + (user ? user : "");
  DebugLog(<< "leaving vm for " << target);
  return makeCallEx(target.c_str(), subject, mode, err, slot, callIdOut, callIdSize);
}

// Checks the slot and the number of calls, then leaves the choice and the answering of the call to
// the slot's SipUserAgent. The count covers all session calls of the engine, not just those of
// this slot.
bool CKorvaneAPI::answerCall(KORV_MEDIA_MODE mode, char* err, unsigned slot, const char* callId) {
  KORV_OPERATION_LOCK();
  clearErr(err);
  DebugLog(<< "answerCall(): [called]");
  if (checkSlot(slot, err)) return true;
  if (!isSipUserAgentStarted(slot)) {
    writeErr(err, kSipNotStarted);
    return true;
  }
  const unsigned calls = mCallManager->numCalls(CallManager::kSessionProtocol);
  if (calls > 4) {
    writeErr(err, "Too many calls already in progress!");
    return true;
  }
  if (calls == 0) {
    writeErr(err, "No calls to answer!");
    return true;
  }
  SipUserAgent* agent = mDataEncap[slot]->mSipUserAgent.get();
  if (!agent) {
    writeErr(err, kSipNotStarted);
    return true;
  }
  const bool failed = agent->answer(mode, err, callId);
  DebugLog(<< "answerCall(): [exiting] err: " << failed);
  return failed;
}

bool CKorvaneAPI::rejectCall(char* err, unsigned slot, const char* callId) {
  KORV_OPERATION_LOCK();
  clearErr(err);
  if (checkSlot(slot, err)) return true;
  // A slot that is not started and a slot without an agent both end as a null pointer, so one
  // check serves for both.
  SipUserAgent* agent = isSipUserAgentStarted(slot) ? mDataEncap[slot]->mSipUserAgent.get() : nullptr;
  if (!agent) {
    writeErr(err, kSipNotStarted);
    return true;
  }
  return agent->reject(err, callId);
}

bool CKorvaneAPI::terminateCall(char* err, unsigned slot, const char* callId) {
  clearErr(err);
  KORV_OPERATION_LOCK();
  if (checkSlot(slot, err)) return true;
  if (!isSipUserAgentStarted(slot)) {
    writeErr(err, kSipNotStarted);
    return true;
  }
  // Naming a call is enough to end it even when none is in focus. With neither a name nor a
  // focused call there is nothing to hang up, and listeners are told "Ready" so that their display
  // returns to idle.
  if (mCallManager->numCallsInFocus(CallManager::kSessionProtocol) == 0 && !(callId && *callId)) {
    writeErr(err, "no calls in focus to hangup!");
    WarningLog(<< "terminateCall(): no calls in focus to hangup!");
    mEventListeners->fireEventReceived("Ready", KORVHSI_NORMAL, slot, nullptr);
    return true;
  }
  mEventListeners->fireEventReceived("Hanging up ...", KORVHSI_NORMAL, slot, nullptr);
  mCallManager->hangupFocused(slot, err, callId);
  return false;
}

// Joins two calls by passing the voice channel of the second to the first, which does the merging.
// Both holds are taken before either call is used, and the second is kept until the merge has
// returned.
bool CKorvaneAPI::mergeCalls(const char* firstCallId, const char* secondCallId, char* err, unsigned slot) {
  KORV_OPERATION_LOCK();
  clearErr(err);
  if (checkSlot(slot, err)) return true;
  if (!isSipUserAgentStarted(slot)) {
    writeErr(err, kSipNotStarted);
    return true;
  }
  CallHold first = mCallManager->fetchCallState(firstCallId ? firstCallId : "");
  CallHold second = mCallManager->fetchCallState(secondCallId ? secondCallId : "");
  if (!first || !second) {
    writeErr(err, "could not locate a call state by call-id");
    return true;
  }
  const int channel = callStateOf(second)->getMediaEngineVoiceChannelId(false, err);
  if (channel == -1) return false;
  const bool failed = callStateOf(first)->mergeVoiceCall(channel, err);
  if (failed) ErrLog(<< "error: " << err);
  second.release();
  return failed;
}

// Takes no call id: the digit goes to whichever call is in focus. The fetch is checked separately
// from the count, because a hold is needed to use the call and it can still come back empty.
bool CKorvaneAPI::sendDtmf(KORV_DTMF digit, char* err, int method, unsigned slot) {
  KORV_OPERATION_LOCK();
  clearErr(err);
  if (checkSlot(slot, err)) return true;
  if (!isSipUserAgentStarted(slot)) {
    writeErr(err, kSipNotStarted);
    return true;
  }
  if (mCallManager->numCallsInFocus(CallManager::kSessionProtocol) == 0) {
    writeErr(err, "no calls in focus to send dtmf");
    return true;
  }
  CallHold hold = mCallManager->fetchCallInFocus(err);
  if (!hold) {
    writeErr(err, "critical error. call state null");
    return true;
  }
  return callStateOf(hold)->sendDTMF(digit, method, err);
}

// The call named by `callId` as `call`, held for the rest of the operation.
#define KORV_FETCH_CALL()                                \
  bool failed_ = false;                                  \
  CallHold hold = fetchCallState(callId, failed_, err);  \
  if (failed_) return true;                              \
  CallState& call = *callStateOf(hold)

// The in-call media operations: started slot ("...func..." text), then the call.
#define KORV_IN_CALL(NAME)                              \
  KORV_OPERATION_LOCK();                                \
  clearErr(err);                                        \
  DebugLog(<< NAME "(): [called]");                     \
  if (checkSlot(slot, err)) return true;                \
  if (!isSipUserAgentStarted(slot)) {                   \
    writeErr(err, kNotStartedMedia);                    \
    return true;                                        \
  }                                                     \
  KORV_FETCH_CALL()

// KORV_IN_CALL returns true from this method when a check fails; otherwise it declares call and
// the hold behind it. It relies on parameters named err, slot and callId, so renaming one of them
// breaks the build.
bool CKorvaneAPI::muteCall(bool mute, char* err, unsigned slot, const char* callId) {
  KORV_IN_CALL("muteCall");
  return call.muteVoiceCall(mute, err);
}

// A slot that is out of range or not started reads as muted, while an unknown call on a started
// slot reads as not muted. The reason is not passed on, since there is no err parameter.
bool CKorvaneAPI::isCallMuted(unsigned slot, const char* callId) {
  if (slot >= kSlots || !isSipUserAgentStarted(slot)) return true;
  char err[kErrSize] = "";
  bool failed = false;
  CallHold hold = fetchCallState(callId, failed, err);
  return !failed && callStateOf(hold)->isVoiceCallMuted(err);
}

// The parameter is named hold_ because KORV_IN_CALL declares a local variable called hold.
bool CKorvaneAPI::callOnHold(bool hold_, char* err, const char* holdMusic, bool stopPlayout, unsigned slot,
                             const char* callId) {
  KORV_IN_CALL("callOnHold");
  return call.setVoiceCallOnHold(hold_, err, holdMusic, stopPlayout);
}

// Answers like isCallMuted() in the edge cases: true for an unusable slot, false for a call that
// cannot be found.
bool CKorvaneAPI::isCallOnHold(unsigned slot, const char* callId) {
  if (slot >= kSlots || !isSipUserAgentStarted(slot)) return true;
  char err[kErrSize] = "";
  bool failed = false;
  CallHold hold = fetchCallState(callId, failed, err);
  return !failed && callStateOf(hold)->isVoiceCallOnHold();
}

bool CKorvaneAPI::playWaveFile(char* err, const char* file, float scale, unsigned slot, const char* callId) {
  // The file is checked before the operation lock is taken, so an unsuitable file is refused
  // without waiting for other operations and whatever the state of the call.
  if (!validateWaveFile(file)) {
    clearErr(err);
    writeErr(err, "wave file is invalid or uses an unsupported compression type");
    return true;
  }
  KORV_IN_CALL("playWaveFile");
  return call.mixAudioWithCall(true, file, err, scale);
}

bool CKorvaneAPI::stopWaveFile(char* err, const char* file, unsigned slot, const char* callId) {
  KORV_IN_CALL("stopWaveFile");
  // The first argument, false, ends the mixing that playWaveFile() begins with true; the caller
  // has no scale to give here, so 1.0 is passed.
  return call.mixAudioWithCall(false, file, err, 1.0f);
}

// Recording: a started slot and a call in focus, then the call.
#define KORV_RECORDING(NAME, NONE)                                         \
  KORV_OPERATION_LOCK();                                                   \
  clearErr(err);                                                           \
  if (checkSlot(slot, err)) return true;                                   \
  if (!isSipUserAgentStarted(slot)) {                                      \
    writeErr(err, kSipNotStarted);                                         \
    return true;                                                           \
  }                                                                        \
  if (mCallManager->numCallsInFocus(CallManager::kSessionProtocol) == 0) { \
    writeErr(err, NONE);                                                   \
    return true;                                                           \
  }                                                                        \
  KORV_FETCH_CALL()

// A call must be in focus, yet the one recorded is the call that callId names. KORV_RECORDING
// makes both checks and then declares call, as KORV_IN_CALL does.
bool CKorvaneAPI::startRecordingCall(const char* path, char* err, bool warnPeer, const char* callId, unsigned slot) {
  KORV_RECORDING("startRecordingCall", "no calls in focus to record");
  return call.startRecordingVoiceCall(path, err, warnPeer);
}

// Both report the recording step's own result (a failed stop is a failure).
bool CKorvaneAPI::stopRecordingCall(char* err, bool warnPeer, const char* callId, unsigned slot) {
  KORV_RECORDING("stopRecordingCall", "no calls in focus to stop record");
  return call.stopRecordingVoiceCall(err, warnPeer);
}

bool CKorvaneAPI::pauseRecordingCall(char* err, bool warnPeer, const char* callId, unsigned slot) {
  KORV_RECORDING("pauseRecordingCall", "no calls in focus to stop record");
  return call.pauseRecordingVoiceCall(err, warnPeer);
}

// A call named by id among the running ones: refused while none runs.
#define KORV_CALL_IN_PROGRESS(NONE)                                 \
  KORV_OPERATION_LOCK();                                            \
  if (mCallManager->numCalls(CallManager::kSessionProtocol) == 0) { \
    writeErr(err, NONE);                                            \
    return true;                                                    \
  }                                                                 \
  KORV_FETCH_CALL()

// The slot parameter is unnamed because it plays no part: the call id alone selects the call, and
// no started check is made.
bool CKorvaneAPI::setVolumeScaleForCall(float scale, char* err, const char* callId, unsigned) {
  KORV_CALL_IN_PROGRESS("no calls in progress to get scale volume");
  return call.setVolumeScaleForCall(scale, err);
}

bool CKorvaneAPI::getVolumeScaleForCall(float* scale, char* err, const char* callId, unsigned) {
  KORV_CALL_IN_PROGRESS("no calls in progress to get scale volume");
  return call.getVolumeScaleForCall(scale, err);
}

bool CKorvaneAPI::getCallStatistics(CallStatistics* stats, char* err, const char* callId) {
  KORV_CALL_IN_PROGRESS("no calls in progress to get scale volume");
  return call.getVoiceCallStatistics(stats, err);
}

// Same lookup as the overload above, but it fills the other structure through a different
// CallState method.
bool CKorvaneAPI::getCallStatistics(KVCallStats_t* stats, char* err, const char* callId) {
  KORV_CALL_IN_PROGRESS("no calls in progress to get scale volume");
  return call.getCallStatistics(stats, err);
}

bool CKorvaneAPI::doNotDisturb(bool on, char* err, unsigned slot) {
  clearErr(err);
  if (checkSlot(slot, err)) return true;
  // Guarded by its own lock and not by the operation lock, so the flag can be set or read while a
  // long call operation is running.
  base::WriteLock lock(mDataEncap[slot]->mDoNotDisturbLock);
  mDataEncap[slot]->mDoNotDisturb = on;
  return false;
}

bool CKorvaneAPI::isDoNotDisturb(unsigned slot) {
  // An unusable slot reads as not on do-not-disturb, so no error has to be reported.
  if (slot >= kSlots || !mDataEncap[slot]) return false;
  base::ReadLock lock(mDataEncap[slot]->mDoNotDisturbLock);
  return mDataEncap[slot]->mDoNotDisturb;
}

bool CKorvaneAPI::getCallerId(char* name, unsigned nameSize, char* host, unsigned hostSize, char* err, unsigned,
                              const char* callId) {
  KORV_OPERATION_LOCK();
  clearErr(err);
  bool failed = false;
  CallHold hold = fetchCallState(callId, failed, err);
  return failed || callStateOf(hold)->getCallerId(name, nameSize, host, hostSize, err);
}

// Reads the quality mask the peer sent and decodes it. Either output pointer may be null.
bool CKorvaneAPI::getPeerNetworkQuality(long* quality, bool* udp, char* err, const char* callId) {
  KORV_OPERATION_LOCK();
  clearErr(err);
  std::string cqbm;
  bool failed = false;
  if (mCallManager->numCalls(CallManager::kSessionProtocol) == 0) {
    writeErr(err, "no calls in progress to get network quality report");
    failed = true;
  } else {
    CallHold hold = fetchCallState(callId, failed, err);
    if (!failed) {
      char scratch[kErrSize] = "";
      cqbm = callStateOf(hold)->getPeerNetQualityBitMask(scratch);
      // A peer that sent no mask is logged but is not a failure.
      if (cqbm.empty()) ErrLog(<< "getPeerNetworkQuality(): the peer sent no CQBM");
    }
  }
  // Decoding runs on the failure paths too, with an empty text, so the outputs are written
  // whatever the return value is.
  const PeerQuality decoded = decodeCqbm(cqbm);
  if (quality) *quality = decoded.quality;
  if (udp) *udp = decoded.udp;
  return failed;
}

bool CKorvaneAPI::getIncomingJabberId(char* out, unsigned size, char* err, const char* callId, unsigned) {
  KORV_OPERATION_LOCK();
  clearErr(err);
  bool failed = false;
  CallHold hold = fetchCallState(callId, failed, err);
  if (failed) return true;
  const std::string text = callStateOf(hold)->callerJabberId();
  // A Jabber id that does not fit is refused rather than cut, since part of an address would name
  // someone else.
  if (!copyOut(text, out, size)) {
    writeErr(err, "buffer size too small");
    return true;
  }
  DebugLog(<< "caller jid is: " << text);
  return false;
}

bool CKorvaneAPI::getIncomingSubject(char* out, unsigned size, char* err, const char* callId, unsigned) {
  KORV_OPERATION_LOCK();
  clearErr(err);
  bool failed = false;
  CallHold hold = fetchCallState(callId, failed, err);
  if (failed) return true;
  std::string text = callStateOf(hold)->callSubject();
  // A null buffer or a size of 0 skips the cutting and is refused by copyOut() below.
  if (out && size > 0 && text.size() >= size) {
    // A subject longer than the caller's buffer is shown cut, never lost:
    // at a character boundary, and the cut is logged.
    size_t keep = size - 1;
    while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
    WarningLog(<< "call subject of " << text.size() << " bytes cut to " << keep);
    text.resize(keep);
  }
  if (!copyOut(text, out, size)) {
    writeErr(err, "buffer size too small");
    return true;
  }
  DebugLog(<< "call subject is: " << text);
  return false;
}

bool CKorvaneAPI::lbsGetValue(const char* key, char* value, unsigned valueSize, char* err, unsigned,
                              const char* callId) {
  KORV_OPERATION_LOCK();
  DebugLog(<< "lbsGetValue(): [called] for: " << (key ? key : "null"));
  // The arguments are checked before the call is looked up, so a null key or buffer is reported
  // even when no call is running.
  if (!key || !value) return refuse("lbsGetValue", err, "invalid null args!");
  if (mCallManager->numCalls(CallManager::kSessionProtocol) == 0) {
    return refuse("lbsGetValue", err, "no calls in progress");
  }
  bool failed = false;
  CallHold hold = fetchCallState(callId, failed, err);
  if (failed) return true;
  failed = callStateOf(hold)->getLbsValue(key, value, valueSize, err);
  if (failed) ErrLog(<< "lbsGetValue(): " << (err ? err : ""));
  releaseCallState(hold);
  DebugLog(<< "lbsGetValue(): [exiting] err: " << failed);
  return failed;
}

bool CKorvaneAPI::setDisplayName(const char* displayName, char* err, unsigned slot) {
  KORV_OPERATION_LOCK();
  clearErr(err);
  if (checkSlot(slot, err)) return true;
  if (!isSipUserAgentStarted(slot)) {
    writeErr(err, kSipNotStarted);
    return true;
  }
  // A null name is treated as empty, which passes both checks below and so clears the display
  // name.
  const std::string name = displayName ? displayName : "";
  if (name.size() > 64) {
    writeErr(err, "display name too long!");
    return true;
  }
  // The limit of 64 above counts bytes, and the characters are tested byte by byte. In the default
  // C locale this admits only ASCII letters, digits and spaces, which also keeps quotes, angle
  // brackets and line breaks out of the From header.
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != ' ') {
      writeErr(err, "display name can only contain numbers or alphabets!");
      return true;
    }
  }
  KorvaneAPIDataEncap& record = *mDataEncap[slot];
  // The address stays the one the start-up made (user at the realm, and a
  // secondary slot's primary account): only the name beside it changes.
  // Built from the proxy's host instead, every later request's From named an
  // address the registrar does not serve when the two differ.
  if (!record.mMasterProfile || !record.mAor) {
    writeErr(err, "You must call startSipUserAgent before calling setDisplayName()");
    return true;
  }
  try {
    {
      // The lock covers only the stored name; it is released before the profile is updated.
      base::WriteLock lock(record.mValuesLock);
      record.mDisplayName = name;
    }
    // The new address is completed and given to the profile before it replaces mAor, so an
    // exception on the way leaves the previous mAor in place.
    auto aor = std::make_unique<sip::NameAddr>(record.mAor->uri());
    aor->displayName() = name;
    record.mMasterProfile->setDefaultFrom(*aor);
    record.mAor = std::move(aor);
  } catch (const std::exception&) {
    writeErr(err, "setUAName() threw an exception!");
    return true;
  }
  return false;
}

}  // namespace korvane
