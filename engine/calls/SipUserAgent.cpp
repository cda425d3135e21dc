/*
 * Carries INVITE sessions between the dialog layer and the engine's calls. A callback finds its
 * call in mCalls by Call-ID, passes the message or SDP on to that CallState, and then answers,
 * refuses or ends the session and reports events to the listeners. An interceptor registered for a
 * Call-ID can take over many of these callbacks. An incoming call passes through onNewSession(),
 * then onOffer() or onOfferRequired(), then ringOrAnswer() or the user's answer(), and ends in
 * onTerminated(). Operations returning bool return true for failure, while the yes-or-no questions
 * such as doNotDisturb() return their answer. A process-wide map from realm to slot tells which
 * account a message belongs to.
 */
#include "engine/calls/SipUserAgent.h"

#include <cstdio>
#include <cstring>

#define VELTO_SUBSYSTEM "CALLS"
#include "base/Lock.h"
#include "base/Log.h"
#include "engine/core/EventListeners.h"
#include "engine/core/KorvaneProperties.h"
#include "engine/calls/CallManager.h"
#include "engine/calls/CallState.h"
#include "engine/calls/InviteSessionInterceptor.h"
#include "engine/calls/SipExtensions.h"
#include "engine/media/AVEvents.h"
#include "engine/media/MediaEngine.h"
#include "sip/dum/DialogUsageManager.h"
#include "sip/dum/InviteSession.h"
#include "sip/dum/ServerSubscription.h"

namespace korvane {

namespace {

using StringMap = std::map<std::string, unsigned>;

// The realm of every live user agent and its slot.
base::RWMutex& realmMapMutex() {
  // The mutex is allocated once and not destroyed, so a user agent that goes away during process
  // exit can still lock it. The map below is kept the same way.
  static base::RWMutex& m = *new base::RWMutex;
  return m;
}
StringMap& realmMap() {
  static StringMap& m = *new StringMap;
  return m;
}

void writeErr(char* err, const char* text) {
  // Accepts a null buffer. Any other must hold kEngineErrSize characters; longer text is cut and
  // still terminated.
  if (err) std::snprintf(err, kEngineErrSize, "%s", text);
}

// A message without a Call-ID gives an empty string, which the callers then use as an ordinary key
// for their lookups.
std::string callIdOf(const sip::SipMessage& msg) {
  return msg.exists(sip::h_CallId) ? std::string(msg.header(sip::h_CallId).value()) : std::string();
}

// BYE when the session is up, else a refusal with code.
template <class Handle>
void endOrReject(const Handle& session, int code) {
  // An invalid handle means there is no session left to end, so nothing is sent.
  if (!session.isValid()) return;
  if (session->isConnected()) {
    session->end();
  } else {
    session->reject(code);
  }
}

const char* reasonText(sip::InviteSessionHandler::TerminatedReason reason) {
  using R = sip::InviteSessionHandler::TerminatedReason;
  switch (reason) {
    case R::RemoteBye:
    case R::RemoteCancel:
      return "PeerEnded";
    case R::LocalBye:
    case R::LocalCancel:
    case R::Referred:
    case R::Replaced:
      return "Ended";
    case R::Error:
    case R::Timeout:
    case R::Rejected:
      return "GeneralFailure";
  }
  // Reached only by a value outside the listed reasons. The switch has no default, so a compiler
  // can warn when a new reason is not handled.
  return "Unknown!";
}

}  // namespace

SipUserAgent::SipUserAgent(Params p)
    : mUaId(p.uaId),
      mAccountName(p.accountName),
      mUserIdString(p.userIdString),
      mRealm(p.realm),
      mDum(p.dum),
      mOutOfDialogHandler(p.outOfDialogHandler),
      mMasterProfile(std::move(p.masterProfile)),
      mAvEvents(p.avEvents),
      mRelayServerList(p.relayServers),
      mMediaEngine(p.mediaEngine),
      mApi(p.api),
      mEventListeners(p.listeners),
      mCalls(p.calls),
      mSipUser(p.accountName),
      mPassword(p.password),
      mOwnJabberId(p.ownJabberId),
      mCallServices(p.callServices),
      mConnectTypeCallback(p.mediaEngine) {
  {
    base::WriteLock lock(realmMapMutex());
    // The last agent created for a realm owns its entry: a second one replaces the slot of the
    // first. The destructor allows for this.
    realmMap()[mRealm] = mUaId;
  }
  DebugLog(<< "SipUserAgent(): created uid: " << mUaId << " account_1: " << mRealm << " account_2: " << mRealm);
}

SipUserAgent::~SipUserAgent() {
  {
    base::WriteLock lock(realmMapMutex());
    auto it = realmMap().find(mRealm);
    // Erases the entry only while it still names this slot; after another agent has taken over the
    // realm, the entry belongs to that one.
    if (it != realmMap().end() && it->second == mUaId) realmMap().erase(it);
  }
  {
    // Interceptors still registered can never be called again: their
    // sessions went with the dialog layer.
    base::WriteLock lock(mInterceptorMutex);
    // Interceptors still in the map are owned by it and deleted here. One that was taken out with
    // removeISInterceptor() is not touched.
    for (auto& [callId, isi] : mInterceptors) delete isi;
    mInterceptors.clear();
  }
  base::Lock lock(mConnectionTypeMutex);
  if (mConnectionTypeThread) {
    // The thread must be told to stop before it is joined, or join() would wait for it to finish
    // by itself. It holds a pointer to mConnectTypeCallback, so it has to be gone before this
    // object's members are.
    mConnectionTypeThread->shutdown();
    mConnectionTypeThread->join();
    mConnectionTypeThread.reset();
  }
}

// The realm alone decides; the user name goes into the log. Two accounts in the same realm
// therefore count as the same one.
bool SipUserAgent::isAlreadyRunning(const std::string& sipUser, const std::string& realm) {
  DebugLog(<< "isAlreadyRunning(): " << sipUser << "@" << realm);
  base::ReadLock lock(realmMapMutex());
  return realmMap().count(realm) != 0;
}

// Gives the slot whose realm is the host of the From header, which names our own account on the
// messages of an outgoing call. For a call that came in, From names the caller; arrivalSlot()
// looks at To instead. A missing header or unknown realm gives this agent's slot.
unsigned SipUserAgent::getFromUriUserAgentId(const sip::SipMessage& msg) const {
  if (!msg.exists(sip::h_From)) {
    DebugLog(<< "missing from header. returning default uid: " << mUaId);
    return mUaId;
  }
  const std::string host = msg.header(sip::h_From).uri().host();
  base::ReadLock lock(realmMapMutex());
  auto it = realmMap().find(host);
  if (it != realmMap().end()) return it->second;
  DebugLog(<< "account realm: " << host << " not found. returning default uid: " << mUaId);
  return mUaId;
}

unsigned SipUserAgent::arrivalSlot(const sip::SipMessage& msg) const {
  if (!msg.exists(sip::h_To)) return mUaId;
  const std::string host = msg.header(sip::h_To).uri().host();
  base::ReadLock lock(realmMapMutex());
  auto it = realmMap().find(host);
  return it != realmMap().end() ? it->second : mUaId;
}

// ---------------------------------------------------------------------------
// Bandwidth test

void SipUserAgent::ConnectTypeCallback::setConnectionType(EnConnectionType type, long bitsPerSecond) {
  // Without a media engine there is nobody to tell, and the result is dropped.
  if (!mMediaEngine) return;
  char err[kEngineErrSize] = "";
  // A negative rate wraps when it becomes unsigned: -1 arrives as the largest unsigned long long.
  if (mMediaEngine->setConnectionType(type, static_cast<unsigned long long>(static_cast<long long>(bitsPerSecond)),
                                      err)) {
    ErrLog(<< "setConnectionType(): " << err);
  }
}

// Starts the bandwidth test, replacing one that is still there. The old thread is stopped and
// joined first, so two tests do not report through mConnectTypeCallback at the same time. The
// mutex is held throughout, which keeps testConnectionType() from seeing a half-replaced thread.
void SipUserAgent::initConnectionType(const std::string& user, const std::string& realm,
                                      const std::string& password, const std::string& bandwidthTesters, char*) {
  base::Lock lock(mConnectionTypeMutex);
  if (mConnectionTypeThread) {
    if (!mConnectionTypeThread->isShutdown()) mConnectionTypeThread->shutdown();
    mConnectionTypeThread->join();
    mConnectionTypeThread.reset();
  }
  InetConnectionType::Options options;
  options.mediaEngine = mMediaEngine;
  // Captures mCalls itself and not this object. Without a call registry the count is 0.
  options.callCount = [calls = mCalls] { return calls ? static_cast<int>(calls->numCalls(0)) : 0; };
  mConnectionTypeThread = std::make_unique<InetConnectionType>(&mConnectTypeCallback, user, realm, password,
                                                               bandwidthTesters, std::move(options));
  // Hands the media engine the values the test object starts with. This has to precede run():
  // afterwards it could overwrite a newer result from the thread.
  mConnectTypeCallback.setConnectionType(mConnectionTypeThread->getConnectionType(),
                                         mConnectionTypeThread->getBitsPerSecond());
  mConnectionTypeThread->run();
}

bool SipUserAgent::testConnectionType(long* secondsUntilTest, char* err) {
  // One lock for all user agents, since it is static, so retests are requested one at a time
  // across accounts. It is taken before mConnectionTypeMutex; keep that order.
  static base::Mutex& testConnectionTypeFuncMutex = *new base::Mutex;
  base::Lock funcLock(testConnectionTypeFuncMutex);
  if (err) std::memset(err, 0, kEngineErrSize);
  base::Lock lock(mConnectionTypeMutex);
  if (!mConnectionTypeThread) {
    writeErr(err, "connection type test not running");
    return true;
  }
  return mConnectionTypeThread->forceDelayedRetest(secondsUntilTest, err, 30);
}

// ---------------------------------------------------------------------------
// Helpers

void SipUserAgent::fire(KORV_SESSION_STATE state, const sip::SipMessage& msg) {
  if (!mEventListeners) return;
  const std::string callId = callIdOf(msg);
  const std::string dialogId = dialogIdOf(msg);
  mEventListeners->fireEventReceived(state, callId.c_str(), dialogId.c_str(), getFromUriUserAgentId(msg), true);
}

bool SipUserAgent::doNotDisturb(unsigned slot) const { return mApi && mApi->isDoNotDisturb(slot); }

bool SipUserAgent::autoAnswer(unsigned slot) const {
  return mApi && mApi->isAutoAnswer(slot);
}

// With an engine object the services are made anew for this slot on each call; otherwise the ones
// given at construction are used.
CallServices SipUserAgent::services() const { return mApi ? mApi->makeCallServices(mUaId) : mCallServices; }

// Stays -1 when there is no engine object. The callers cast the result to uint64_t, where -1
// becomes the largest value, the one cqbmForQuality() turns into the base mask without a quality
// flag.
int64_t SipUserAgent::networkQuality() const {
  long quality = -1;
  char err[kEngineErrSize] = "";
  if (mApi) mApi->getNetworkQuality(&quality, err, false);
  return quality;
}

// Returns true when the sound device is missing. The listeners are told here, so a caller just has
// to refuse the call. A null call is allowed and is reported with an empty Call-ID and slot 0.
bool SipUserAgent::checkSoundCard(CallState* call, char* err) {
  // Without an engine object there is no sound device of ours to check.
  const bool failed = mApi ? mApi->checkSoundCard(1, 1, err) : false;
  if (failed) {
    ErrLog(<< "checkSoundCard(): " << (err ? err : ""));
    if (mEventListeners) {
      const std::string callId = call ? call->getCallId() : std::string();
      mEventListeners->fireEventReceived(KORVSS_NO_SOUND_DEVICE, callId.c_str(), "", call ? call->uaId() : 0, true);
    }
  }
  return failed;
}

// The caller must already hold mInterceptorMutex; passing true keeps the two lookups from locking
// it a second time. Null means that our own handling goes on.
InviteSessionInterceptor* SipUserAgent::interceptorLocked(const std::string& callId) {
  if (!isInterceptorPresent(callId, true)) return nullptr;
  InviteSessionInterceptor* isi = getISInterceptor(callId, true);
  if (!isi) ErrLog(<< "null value for map. critical error isInterceptorPresent value differs from map!");
  return isi;
}

// Runs the interceptor's handling of the event instead of ours when the
// Call-ID has one, and returns. The lock is taken for writing in every
// callback: an interceptor may erase its own entry (lockHeld) and delete
// itself in any of its operations, and no other thread may read the map
// meanwhile. After the call the interceptor may be gone: nothing touches it.
#define KORV_INTERCEPT(CALLID, CALL)                                  \
  do {                                                                \
    base::WriteLock lock_(mInterceptorMutex);                         \
    if (InviteSessionInterceptor* isi_ = interceptorLocked(CALLID)) { \
      isi_->CALL;                                                     \
      return;                                                         \
    }                                                                 \
  } while (0)

// ---------------------------------------------------------------------------
// Interceptors

bool SipUserAgent::addISInterceptor(const std::string& callId, InviteSessionInterceptor* isi, char* err) {
  // The check and the insertion share one write lock, so two threads cannot both find the Call-ID
  // free.
  base::WriteLock lock(mInterceptorMutex);
  if (mInterceptors.count(callId)) {
    writeErr(err, "already an interceptor present for this call-id");
    ErrLog(<< "already an interceptor present for this call-id");
    return true;
  }
  mInterceptors[callId] = isi;
  return false;
}

bool SipUserAgent::addISInterceptor(const sip::SipMessage& invite, InviteSessionInterceptor* isi, char* err) {
  return addISInterceptor(callIdOf(invite), isi, err);
}

// Takes the entry out without deleting the interceptor, so an interceptor can call it on itself
// and go on running. From inside a callback lockHeld must be true, because the callback already
// holds the write lock. A missing entry is logged and still returns false.
bool SipUserAgent::removeISInterceptor(const std::string& callId, bool lockHeld) {
  auto erase = [&] {
    if (mInterceptors.erase(callId) == 0) DebugLog(<< "isi not found in map!");
  };
  if (lockHeld) {
    erase();
  } else {
    base::WriteLock lock(mInterceptorMutex);
    erase();
  }
  return false;
}

bool SipUserAgent::isInterceptorPresent(const std::string& callId, bool lockHeld) {
  if (lockHeld) return mInterceptors.count(callId) != 0;
  base::ReadLock lock(mInterceptorMutex);
  return mInterceptors.count(callId) != 0;
}

// With lockHeld false the read lock ends on return and no longer protects the pointer. Code that
// goes on to use the interceptor should hold the lock itself and pass true, as interceptorLocked()
// does.
InviteSessionInterceptor* SipUserAgent::getISInterceptor(const std::string& callId, bool lockHeld) {
  auto find = [&]() -> InviteSessionInterceptor* {
    auto it = mInterceptors.find(callId);
    return it == mInterceptors.end() ? nullptr : it->second;
  };
  if (lockHeld) return find();
  base::ReadLock lock(mInterceptorMutex);
  return find();
}

// ---------------------------------------------------------------------------
// Outgoing calls

void SipUserAgent::onNewSession(sip::ClientInviteSessionHandle session, OfferAnswerType oat,
                                const sip::SipMessage& msg) {
  // The interceptor is asked first here, before the call is even looked up, so it can handle
  // sessions that have no CallState. In the version for incoming calls it comes last.
  const std::string callId = callIdOf(msg);
  KORV_INTERCEPT(callId, onNewSession(session, oat, msg));
  char err[kEngineErrSize] = "";
  bool failed = false;
  {
    // The hold lasts for this block only; the session may be ended further down, and that is done
    // with the call no longer held.
    CallHold hold = mCalls->fetchCallState(callId);
    CallState* call = callStateOf(hold);
    if (!call) {
      DebugLog(<< "stray sip message: " << msg.brief());
      failed = true;
    } else if (!msg.exists(sip::h_CSeq)) {
      ErrLog(<< "missing cseq header");
      failed = true;
    } else if (msg.isResponse() && msg.statusCode() / 100 == 2 &&
               msg.header(sip::h_CSeq).method() == sip::MethodTypes::INVITE) {
      DebugLog(<< "non provisional response");
    } else {
      const unsigned slot = getFromUriUserAgentId(msg);
      // Progress tones stay silent while the slot has do-not-disturb or auto-answer on.
      const bool playTones = !doNotDisturb(slot) && !autoAnswer(slot);
      failed = call->setInProgress(sip::InviteSessionHandle(session), msg, playTones, err);
      if (failed) ErrLog(<< "setInProgress(): " << err);
    }
  }
  if (!failed) {
    // Asked again because the call may have been removed once the hold was gone. In that case the
    // session has no owner and is ended below.
    if (mCalls->exists(callId)) return;
    DebugLog(<< "stray sip_msg: " << msg.brief());
  }
  ErrLog(<< "failed to process (stray?) sip_msg: " << msg.brief());
  endOrReject(session, 608);
}

void SipUserAgent::onFailure(sip::ClientInviteSessionHandle session, const sip::SipMessage& msg) {
  KORV_INTERCEPT(callIdOf(msg), onFailure(session, msg));
  DebugLog(<< "onFailure(): " << msg.brief());
  if (mAvEvents) {
    char err[kEngineErrSize] = "";
    // Tones are stopped before the refusal is reported, and each only when it is playing.
    if (mAvEvents->isRingBack()) mAvEvents->stopRingBack(err);
    if (mAvEvents->isRinging()) mAvEvents->stopRinging(err);
  }
  // The peer's refusal with its reason and warnings, so the application can
  // say why the call failed; it comes before the call's end.
  if (mEventListeners && msg.isResponse()) {
    // Builds one line from the reason phrase and each Warning value, joined by "; ". A reason
    // "Busy Here" with one warning w becomes "Busy Here; w".
    std::string text(msg.header(sip::h_StatusLine).reason());
    const sip::ExtensionHeader warning("Warning");
    if (msg.exists(warning))
      for (const auto& value : msg.header(warning)) text += std::string("; ") + std::string(value.value());
    // The From realm is just the fallback; the call's own slot is better when the call still
    // exists. The inner block drops the hold before the listener runs.
    unsigned slot = getFromUriUserAgentId(msg);
    {
      CallHold hold = mCalls->fetchCallState(callIdOf(msg));
      if (CallState* call = callStateOf(hold)) slot = call->uaId();
    }
    mEventListeners->fireStatusCodeEvent(msg.statusCode(), text.c_str(), slot);
  }
  // The call ends in onTerminated.
}

void SipUserAgent::onEarlyMedia(sip::ClientInviteSessionHandle, const sip::SipMessage& msg, const sip::SdpContents&) {
  DebugLog(<< "onEarlyMedia(): " << msg.brief());
}

void SipUserAgent::onProvisional(sip::ClientInviteSessionHandle session, const sip::SipMessage& msg) {
  const std::string callId = callIdOf(msg);
  KORV_INTERCEPT(callId, onProvisional(session, msg));
  // A provisional response for a call we no longer have ends its session, so that the peer does
  // not go on ringing for nobody.
  if (mCalls->exists(callId)) {
    fire(KORVSS_IN_PROGRESS, msg);
  } else {
    if (session.isValid()) session->end();
    DebugLog(<< "stray " << msg.brief());
  }
}

void SipUserAgent::onTrying(sip::AppDialogSetHandle, const sip::SipMessage& msg) {
  if (!mCalls->exists(callIdOf(msg))) {
    DebugLog(<< "stray " << msg.brief());
    return;
  }
  const sip::ExtensionHeader sessionType(kSessionTypeHeader);
  // front() needs an element, hence the check for an empty header list. Just the first value
  // counts, and a missing header is reported as not a toll call.
  const bool toll = msg.exists(sessionType) && !msg.header(sessionType).empty() &&
                    isTollSessionType(msg.header(sessionType).front().value());
  fire(toll ? KORVSS_TOLL_CALL : KORVSS_NOT_TOLL_CALL, msg);
}

void SipUserAgent::onNonDialogCreatingProvisional(sip::AppDialogSetHandle, const sip::SipMessage& msg) {
  DebugLog(<< "onNonDialogCreatingProvisional(): " << msg.brief());
}

void SipUserAgent::onConnected(sip::ClientInviteSessionHandle session, const sip::SipMessage& msg) {
  const std::string callId = callIdOf(msg);
  KORV_INTERCEPT(callId, onConnected(session, msg));
  CallHold hold = mCalls->fetchCallState(callId);
  CallState* call = callStateOf(hold);
  // The call can be gone by the time the 2xx arrives, for example when the user hung up meanwhile.
  if (!call) {
    DebugLog(<< "call has gone away!");
    return;
  }
  char err[kEngineErrSize] = "";
  if (call->setConnected(sip::InviteSessionHandle(session), msg, err)) ErrLog(<< "setConnected(): " << err);
}

void SipUserAgent::onStaleCallTimeout(sip::ClientInviteSessionHandle) { DebugLog(<< "onStaleCallTimeout()"); }

void SipUserAgent::onForkDestroyed(sip::ClientInviteSessionHandle) { DebugLog(<< "onForkDestroyed()"); }

void SipUserAgent::onRedirected(sip::ClientInviteSessionHandle, const sip::SipMessage& msg) {
  DebugLog(<< "onRedirected(): " << msg.brief());
}

// Sorts out which offer this SDP answers. The order of the tests matters: our own hold or resume
// offer comes first, then the offer sent in a 200, then a re-INVITE, and last the answer to a new
// outgoing call. Branches that succeed return; the others fall out of the block, which drops the
// hold, and the session is ended or refused with 606.
void SipUserAgent::onAnswer(sip::InviteSessionHandle session, const sip::SipMessage& msg,
                            const sip::SdpContents& sdp) {
  const std::string callId = callIdOf(msg);
  KORV_INTERCEPT(callId, onAnswer(session, msg, sdp));
  char err[kEngineErrSize] = "";
  {
    CallHold hold = mCalls->fetchCallState(callId);
    CallState* call = callStateOf(hold);
    if (!call) {
      ErrLog(<< "critical error. call state is null! unable to proceed further.");
    } else if (call->holdOfferPending()) {
      // The peer answered our own hold or resume re-INVITE.
      if (call->localOfferAnswered(msg, sdp, err)) ErrLog(<< "localOfferAnswered(): " << err);
      // Returns on failure too: a failed hold or resume does not bring down the established call.
      return;
    } else if (call->awaitingAnswerInAck()) {
      // The ACK answers the offer of our 200.
      DebugLog(<< "answering ...");
      if (!call->answerFromAck(msg, sdp, err)) return;
      ErrLog(<< "answerFromAck(): " << err);
    } else if (call->isReinvite(msg)) {
      DebugLog(<< "this is a reinvite");
      // The SDP of a re-INVITE is applied in onDialogModified(), so nothing is left to do here.
      return;
    } else if (!call->setRemoteSdp(sdp, err) && !call->setAnswerSipMessage(msg, err)) {
      // With an SDP update still pending the call is not answered yet; the session is left as it
      // is.
      if (call->isSdpUpdatePending()) return;
      DebugLog(<< "answering ...");
      if (!call->answer(err)) return;
      ErrLog(<< "answer(): " << err);
    } else {
      ErrLog(<< "onAnswer(): " << err);
    }
  }
  ErrLog(<< "rejecting call due to error");
  endOrReject(session, 606);
}

// ---------------------------------------------------------------------------
// Incoming calls

void SipUserAgent::onNewSession(sip::ServerInviteSessionHandle session, OfferAnswerType oat,
                                const sip::SipMessage& msg) {
  if (msg.exists(sip::h_Supporteds)) {
    for (const auto& token : msg.header(sip::h_Supporteds)) {
      if (token.value() == "ICE") DebugLog(<< "remote peer supports I.C.E");
    }
  }
  const std::string callId = callIdOf(msg);
  // The slot comes from the To header, since From names the caller.
  const unsigned slot = arrivalSlot(msg);
  char err[kEngineErrSize] = "";
  // The call is shared with the registry from newCall() on. Until then this is the sole reference,
  // so the early refusals just reset it and have no entry to remove.
  auto call = std::make_shared<CallState>(services(), false, &msg, false, mDum,
                                          static_cast<uint64_t>(networkQuality()), slot);
  if (checkSoundCard(call.get(), err)) {
    ErrLog(<< "No audio devices available.  Rejecting call.");
    call.reset();
    session->reject(603);
    return;
  }
  // An offer we can only refuse is refused before the phone rings.
  const auto* offer = dynamic_cast<const sip::SdpContents*>(msg.getContents());
  // Applies when the INVITE carries an offer that could be parsed. An INVITE without one goes on
  // and is handled in onOfferRequired().
  if (oat == OfferAnswerType::Offer && offer && call->refusesOffer(*offer, err)) {
    InfoLog(<< "refusing an offer we cannot answer: " << err);
    call.reset();
    session->reject(488);
    return;
  }
  // Every INVITE gets a final answer: one we cannot keep a record of is refused.
  if (mCalls->newCall(call, err)) {
    ErrLog(<< "newCall(): " << err);
    // An INVITE without a Call-ID is the sender's mistake (400); any other failure to register is
    // ours (500).
    session->reject(callId.empty() ? 400 : 500);
    return;
  }
  CallHold hold = mCalls->fetchCallState(callId);
  // With another call in focus, the new one is registered but waits unfocused. ringOrAnswer()
  // relies on this: it does not auto-answer a call that has no focus.
  if (mCalls->numCallsInFocus(CallManager::kSessionProtocol) != 0) {
    DebugLog(<< "call waiting. do not focus");
  } else if (mCalls->focus(callId, err)) {
    ErrLog(<< "focus(): " << err);
    // The hold is dropped before the session is refused, so that the end of the session does not
    // find the call still held by us. The other refusals in these callbacks keep the same order.
    hold.release();
    session->reject(500);
    return;
  }
  if (call->setInProgress(sip::InviteSessionHandle(session), msg, true, err)) {
    ErrLog(<< "setInProgress(): " << err);
    hold.release();
    session->reject(480);
    return;
  }
  // Comes last, so the interceptor sees a call that is already registered and in progress. It must
  // also stay the last statement, as the macro returns when an interceptor is found.
  KORV_INTERCEPT(callId, onNewSession(session, oat, msg));
}

void SipUserAgent::onOffer(sip::InviteSessionHandle session, const sip::SipMessage& msg, const sip::SdpContents& sdp) {
  const std::string callId = callIdOf(msg);
  KORV_INTERCEPT(callId, onOffer(session, msg, sdp));
  char err[kEngineErrSize] = "";
  CallHold hold = mCalls->fetchCallState(callId);
  CallState* call = callStateOf(hold);
  if (!call) {
    // onNewSession() may have refused the INVITE already; the handle is then invalid and no second
    // answer is due.
    if (!session.isValid()) {
      DebugLog(<< "onOffer(): the session was refused already");
      return;
    }
    ErrLog(<< "critical error. call state is null! unable to proceed further.");
    endOrReject(session, 481);
    return;
  }
  if (call->isReinvite(msg)) {
    DebugLog(<< "this is a reinvite");
    // On failure an established session gets a BYE, as endOrReject() uses the 605 just for one not
    // yet connected.
    if (onDialogModified(session, msg, *call)) {
      hold.release();
      endOrReject(session, 605);
    }
    return;
  }
  // answer() takes the offer from the stored INVITE when the user is faster than this callback.
  // Applying it a second time here would disturb a call that has already been answered.
  if (call->getRemoteSdp()) {
    DebugLog(<< "the offer was taken when the user answered");
    return;
  }
  // The message is stored only once its SDP has been accepted, as || stops at the first failure.
  if (call->setRemoteSdp(sdp, err) || call->setAnswerSipMessage(msg, err)) {
    // The offer cannot be used: refuse the INVITE rather than leave it ringing.
    ErrLog(<< "onOffer(): " << err);
    hold.release();
    endOrReject(session, 488);
    return;
  }
  ringOrAnswer(session, msg, hold);
}

// Decides what a new incoming call does once its offer is known, or known to be absent.
// Do-not-disturb wins over auto-answer, and both come before the sound device check. When none of
// them applies, nothing is sent and the call keeps ringing until the user acts. The hold is the
// caller's, passed by reference so that it can be released here before the session is touched.
void SipUserAgent::ringOrAnswer(sip::InviteSessionHandle session, const sip::SipMessage& msg, CallHold& hold) {
  const std::string callId = callIdOf(msg);
  char err[kEngineErrSize] = "";
  // The switches of the slot the call is for (the one whose realm its To
  // names, else the one it arrived on): the caller's From must not pick
  // another account's.
  const unsigned slot = arrivalSlot(msg);
  if (doNotDisturb(slot)) {
    DebugLog(<< "DND is on. rejecting call.");
    hold.release();
    session->reject(603);
    return;
  }
  if (autoAnswer(slot)) {
    // answer() fetches its own hold on the call, so ours is given up first.
    hold.release();
    // A waiting call has no focus: it is left ringing even with auto-answer on, and the call in
    // progress is not interrupted.
    if (mCalls->isFocused(callId)) {
      if (answer(KORV_MEDIA_MODE_FOREGROUND_DUPLEX, err, callId.c_str())) {
        ErrLog(<< "auto answer: " << err);
        endOrReject(session, 606);
      }
    }
    return;
  }
  // Must run while the hold is in place, since the event it reports takes its Call-ID and slot
  // from the call.
  if (checkSoundCard(callStateOf(hold), err)) {
    ErrLog(<< "No audio devices available.  Rejecting call.");
    hold.release();
    session->reject(606);
  }
}

// Applies a re-INVITE to an established call and answers it. True means that it could not be
// applied and that no answer was sent; onOffer() then ends the session.
bool SipUserAgent::onDialogModified(sip::InviteSessionHandle session, const sip::SipMessage& msg, CallState& call) {
  char err[kEngineErrSize] = "";
  // The cast gives null for a message without a body as well as for a body of another type.
  const sip::SdpContents* sdp = dynamic_cast<const sip::SdpContents*>(msg.getContents());
  if (!sdp) {
    ErrLog(<< "invalid sdp!");
    return true;
  }
  // The order counts: the new SDP, then its message, then the change of the media. The first
  // failure stops the rest.
  if (call.setReinviteSdp(*sdp, err) || call.setReinviteSipMessage(msg, err) || call.answerModified(err)) {
    ErrLog(<< "onDialogModified(): " << err);
    return true;
  }
  // SDP in an ACK is itself an answer, and an answer must not be answered.
  if (msg.isRequest() && msg.method() == sip::MethodTypes::ACK) return false;
  DebugLog(<< "answer");
  // The media moved to the peer's new SDP; our side of the session stays as
  // it was, its directions answering the offer's.
  session->provideAnswer(call.answerToReinvite(session->getLocalSdp()));
  return false;
}

void SipUserAgent::onOfferRequired(sip::InviteSessionHandle session, const sip::SipMessage& msg) {
  CallHold hold = mCalls->fetchCallState(callIdOf(msg));
  // Without a call nothing can supply an offer, so the session is refused, or ended if it was
  // already up.
  if (!hold) {
    DebugLog(<< "call state is null!");
    endOrReject(session, 605);
    return;
  }
  if (!session->isConnected()) {
    if (!msg.getRawBody().empty()) {
      // A body that is no offer we can read: refused rather than left ringing.
      DebugLog(<< "initial INVITE without a usable offer");
      hold.release();
      session->reject(488);
      return;
    }
    // A new call without an offer: ours goes in the 200 when the call is
    // answered, and the peer answers in its ACK.
    DebugLog(<< "initial INVITE without an offer");
    ringOrAnswer(session, msg, hold);
    return;
  }
  // From here on the session is connected, so this is a re-INVITE asking us for an offer. The SDP
  // already in use is offered again, which leaves our side unchanged.
  hold.release();
  DebugLog(<< "answer");
  session->provideOffer(session->getLocalSdp());
}

void SipUserAgent::onOfferRejected(sip::InviteSessionHandle, const sip::SipMessage& msg) {
  DebugLog(<< "onOfferRejected(): " << msg.brief());
  CallHold hold = mCalls->fetchCallState(callIdOf(msg));
  CallState* call = callStateOf(hold);
  char err[kEngineErrSize] = "";
  // Matters just for our own hold or resume offer; the call is told so that it no longer waits for
  // an answer. The session itself stays up.
  if (call && call->holdOfferPending() && call->localOfferRejected(&msg, err)) {
    ErrLog(<< "localOfferRejected(): " << err);
  }
}

void SipUserAgent::onConnected(sip::InviteSessionHandle session, const sip::SipMessage& msg) {
  const std::string callId = callIdOf(msg);
  CallHold hold = mCalls->fetchCallState(callId);
  CallState* call = callStateOf(hold);
  if (!call) {
    DebugLog(<< "call state is null");
    return;
  }
  char err[kEngineErrSize] = "";
  // Here the call is updated first and the interceptor follows, in contrast to the version for
  // outgoing calls. An interceptor is not told when the call could not be connected.
  if (call->setConnected(session, msg, err)) {
    ErrLog(<< "setConnected(): " << err);
    return;
  }
  KORV_INTERCEPT(callId, onConnected(session, msg));
}

// ---------------------------------------------------------------------------
// End of a session

void SipUserAgent::onTerminated(sip::InviteSessionHandle session, TerminatedReason reason,
                                const sip::SipMessage* msg) {
  DebugLog(<< "onTerminated reason: " << reasonText(reason));
  // The session's own Call-ID finds the call whether or not a message ended it.
  std::string callId = session ? std::string(session->dialog().callId) : std::string();
  if (callId.empty() && msg) callId = callIdOf(*msg);
  CallHold hold = mCalls->fetchCallState(callId);
  CallState* call = callStateOf(hold);
  if (!call) {
    {
      base::WriteLock lock(mInterceptorMutex);
      // KORV_INTERCEPT does not fit here, since the entry also has to leave the map. The
      // interceptor may have deleted itself during the callback, so the removal uses the Call-ID
      // alone; an entry already gone is harmless.
      if (InviteSessionInterceptor* isi = interceptorLocked(callId)) {
        isi->onTerminated(session, reason, msg);
        removeISInterceptor(callId, true);
        return;
      }
    }
    DebugLog(<< "abnormal call termination or stay SIP signal");
    return;
  }
  std::unique_ptr<sip::SipMessage> invite;
  // A copy taken before terminate(), so the dialog id below does not depend on what the call keeps
  // after it ends.
  if (const sip::SipMessage* stored = call->getInviteSipMessage()) invite = stored->clone();
  {
    base::WriteLock lock(mInterceptorMutex);
    if (InviteSessionInterceptor* isi = interceptorLocked(callId)) {
      isi->onTerminated(session, reason, msg);
      removeISInterceptor(callId, true);
      // The call is neither terminated nor deleted in this case; that is left to the interceptor.
      return;
    }
  }
  // Ended and reported already: by the registry's hang-up, or by an earlier
  // report of this session's end (our BYE crossing the peer's reports it twice).
  if (call->isTerminating()) {
    DebugLog(<< "call already ended and reported");
    return;
  }
  char err[kEngineErrSize] = "";
  if (call->terminate(err)) WarningLog(<< "terminate(): " << err);
  // Read while the call is still held, because the events go out after the hold is released.
  const unsigned slot = call->uaId();
  const std::string dialogId = invite ? dialogIdOf(*invite) : std::string();
  hold.release();
  if (mEventListeners) {
    // Listeners get two events, first the changed state and then the cause. The call leaves the
    // registry after both, so it can still be looked up from a listener.
    mEventListeners->fireEventReceived(KORVSS_TERMINATED, callId.c_str(), dialogId.c_str(), slot, true);
    mEventListeners->fireEventReceived("Hung up", KORVHSI_NORMAL, slot, callId.c_str());
  }
  const bool failed = mCalls->deleteCallState(callId, err);
  DebugLog(<< "cleanup " << (failed ? "failed" : "done"));
}

void SipUserAgent::onAckNotReceived(sip::InviteSessionHandle session) {
  // Without the ACK the session cannot count as established at the peer, so it is closed with a
  // BYE. Cleaning up the call is left to onTerminated().
  if (session.isValid() && session->isConnected()) session->end();
}

// ---------------------------------------------------------------------------
// In-dialog requests

void SipUserAgent::onInfo(sip::InviteSessionHandle session, const sip::SipMessage& msg) {
  const sip::Contents* body = msg.getContents();
  const ConferenceInfoKind kind =
      body ? conferenceInfoKind(body->getType().type(), body->getType().subType()) : ConferenceInfoKind::Other;
  // An INFO without a body counts as Other and gets 422, like any other unknown content type.
  const int code = conferenceInfoResponse(kind);
  if (code / 100 == 2) {
    // The request is answered before the body is parsed: a malformed record shortens the list of
    // events but does not change the 200.
    session->acceptNIT(code);
  } else {
    session->rejectNIT(code);
    return;
  }
  if (!mEventListeners) return;
  // The body cannot be null here, as that case was refused above. The events own their strings, so
  // they outlive the temporary body text.
  for (const ConferenceEvent& e : parseConferenceInfo(kind, std::string(body->getBodyData()))) {
    mEventListeners->fireConferenceEventReceived(e.room.c_str(), e.user.c_str(),
                                                 static_cast<KORV_AUDIO_MUC_EVENT>(e.first),
                                                 static_cast<KORV_AUDIO_MUC_EVENT>(e.second), e.domain.c_str());
  }
}

// A transfer goes ahead only for a connected call and to a target the
// application accepts; the REFER always gets its answer (404 without a call,
// 488 before the call is connected, 603 when refused), and an accepted one a
// final NOTIFY.
void SipUserAgent::onRefer(sip::InviteSessionHandle session, sip::ServerSubscriptionHandle sub,
                           const sip::SipMessage& refer) {
  const std::string oldCallId = callIdOf(refer);
  KORV_INTERCEPT(oldCallId, onRefer(session, sub, refer));
  char err[kEngineErrSize] = "";
  CallHold oldHold = mCalls->fetchCallState(oldCallId);
  CallState* oldCall = callStateOf(oldHold);
  if (!oldCall) {
    ErrLog(<< "critical error. call state is null! unable to proceed further.");
    sub->reject(404);
    return;
  }
  if (!oldCall->getLocalSdp()) {
    ErrLog(<< "invalid initial offer sdp");
    sub->reject(488);
    return;
  }
  // Only an established call is handed on: one still ringing or being set up
  // has no peer that could have agreed to it.
  if (oldCall->state() != CallState::CallState_CONNECTED) {
    DebugLog(<< "transfer of a call that is not connected refused");
    sub->reject(488);
    return;
  }
  const std::string target =
      refer.exists(sip::h_ReferTo) ? std::string(refer.header(sip::h_ReferTo).uri().toString()) : std::string();
  // Without an engine object nobody can agree to the transfer, so it is declined. A REFER without
  // a target is put to the application as an empty string.
  if (!mApi || !mApi->askTransfer(oldCallId.c_str(), target.c_str(), oldCall->uaId())) {
    DebugLog(<< "transfer to " << target << " declined");
    sub->reject(603);
    return;
  }
  // The new call makes its own offer: the old call's media connection stays
  // with the old call until that one ends.
  auto newCall = std::make_shared<CallState>(services(), false, nullptr, true, mDum,
                                             static_cast<uint64_t>(networkQuality()), oldCall->uaId());
  // Made before the REFER is accepted, so that a failure can still be its direct answer (500).
  // After accept() a failure can be reported by NOTIFY alone.
  CallStateSdp* offer = newCall->makeLocalSdp(err, nullptr);
  if (!offer || !offer->sdp()) {
    ErrLog(<< "transfer offer: " << err);
    sub->reject(500);
    return;
  }
  sub->accept(202);
  // Accepted but not carried out: the transferor learns it from the last NOTIFY.
  const auto failed = [&sub] { sub->send(500); };
  DebugLog(<< "calling  mDumCallBack->makeInviteSessionFromRefer");
  std::unique_ptr<sip::SipMessage> invite = mDum->makeInviteSessionFromRefer(refer, sub, offer->sdp());
  if (!invite) {
    ErrLog(<< "makeInviteSessionFromRefer failed");
    failed();
    return;
  }
  // The new call was built without an INVITE, so this has to come before its Call-ID is read for
  // the registry.
  if (newCall->setInviteSipMessage(*invite, err)) {
    ErrLog(<< "transfer: " << err);
    failed();
    return;
  }
  const std::string newCallId = newCall->getCallId();
  if (mCalls->newCall(newCall, err)) {
    ErrLog(<< " newCall failed: " << err);
    failed();
    return;
  }
  // The INVITE is passed to the call once more after focusing, and before it is sent, since send()
  // takes ownership of it.
  if (mCalls->focus(newCallId, err) || newCall->updateInviteSipMessage(*invite, err)) {
    ErrLog(<< " focus failed: " << err);
    // The call is registered by now and has to be taken out again. The failures above happened
    // before that and had nothing to undo.
    mCalls->deleteCallState(newCallId, err);
    failed();
    return;
  }
  DebugLog(<< "invite referred user-agent");
  mDum->send(std::move(invite));
  // The old call goes last, once the new INVITE is on its way; a failure before this point leaves
  // it running. Our hold is released first, so that the deletion does not meet it.
  oldHold.release();
  if (mCalls->deleteCallState(oldCallId, err)) ErrLog(<< " deleteIf failed: " << err);
}

// ---------------------------------------------------------------------------
// Operations from the engine's caller

bool SipUserAgent::answer(KORV_MEDIA_MODE mode, char* err, const char* callId) {
  if (err) std::memset(err, 0, kEngineErrSize);
  bool failed = false;
  CallHold hold = mCalls->getCallToAnswer(callId, failed, err);
  // In this case err already holds the reason; the text below is for a lookup that succeeds
  // without finding a call.
  if (failed) return true;
  CallState* call = callStateOf(hold);
  if (!call) {
    writeErr(err, "could not locate a call to answer!");
    ErrLog(<< "could not locate a call to answer!");
    return true;
  }
  DebugLog(<< "getting the sip message");
  // The user may answer as soon as the call rings, before the dialog thread
  // has taken the INVITE's offer: take it from the stored INVITE then.
  if (!call->isOutgoing() && !call->getRemoteSdp()) {
    const sip::SipMessage* invite = call->getInviteSipMessage();
    const auto* offer = invite ? dynamic_cast<const sip::SdpContents*>(invite->getContents()) : nullptr;
    // An INVITE without an offer passes through here with no remote SDP set; the call then makes
    // the offer itself and the peer answers in its ACK.
    if (offer && (call->setRemoteSdp(*offer, err) || call->setAnswerSipMessage(*invite, err))) {
      ErrLog(<< "answer(): " << err);
      return true;
    }
  }
  // The mode is set before the media start, and a failure there keeps answer() from running.
  failed = call->setMediaMode(mode, err) || call->answer(err);
  if (failed) {
    ErrLog(<< "answer(): " << err);
    return true;
  }
  // Our JabberID goes along only for slot 0, and only when there is one.
  failed = call->acceptOrReject(true, mUaId == 0 && !mOwnJabberId.empty(), mOwnJabberId, err);
  if (failed) ErrLog(<< "acceptOrReject(): " << err);
  return failed;
}

bool SipUserAgent::reject(char* err, const char* callId) {
  if (err) std::memset(err, 0, kEngineErrSize);
  sip::InviteSessionHandle session;
  {
    // Without a Call-ID the call in focus is meant. The block copies the session handle and drops
    // the hold before the session is ended.
    CallHold hold = callId ? mCalls->fetchCallState(callId) : mCalls->fetchCallInFocus(err);
    CallState* call = callStateOf(hold);
    if (!call) {
      writeErr(err, "could not find an active call to reject");
      ErrLog(<< "could not find an active call to reject");
      return true;
    }
    session = call->getSessionHandle();
  }
  if (!session) {
    writeErr(err, "failed to reject call. invalid call state");
    return true;
  }
  DebugLog(<< " call rejected with a 603 ... ");
  // A call that is still ringing gets the 603; one that is already connected is ended with a BYE.
  endOrReject(session, 603);
  return false;
}

// Sends the body as an INFO inside the call's dialog. A false result means that it was handed to
// the session, not that the peer accepted it. The error buffer is not filled; a missing session is
// logged.
bool SipUserAgent::sendInfoPacket(CallState& call, const sip::Contents& body, char*) {
  const sip::InviteSessionHandle session = call.getSessionHandle();
  if (!session.isValid()) {
    ErrLog(<< "missing invite session handle!");
    return true;
  }
  session->info(body);
  return false;
}

}  // namespace korvane
