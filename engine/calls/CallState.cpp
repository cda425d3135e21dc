// The call's object, state machine, progress/connect/terminate drivers,
// stored messages and identity.
#include "engine/calls/CallState.h"

#include <chrono>
#include <cstring>
#include <mutex>

#define VELTO_SUBSYSTEM "CALLS"
#include "base/Log.h"
#include "engine/core/EventListeners.h"
#include "engine/core/KorvaneProperties.h"
#include "engine/calls/SipExtensions.h"
#include "engine/media/AVEvents.h"
#include "engine/media/CallStatsMgr.h"
#include "sip/dum/DialogUsageManager.h"
#include "sip/dum/InviteSession.h"
#include "sip/stack/Helper.h"

namespace korvane {

namespace {

// Steady clock, so changes of the system time do not disturb the order of calls. The value suits
// comparing ages within this process and is no time of day.
uint64_t nowMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// Value of the header's first occurrence; empty when the header is absent. Callers that must tell
// absent from empty ask hasHeader first.
std::string firstValue(const sip::SipMessage& msg, const char* name) {
  const sip::ExtensionHeader header(name);
  if (!msg.exists(header) || msg.header(header).empty()) return {};
  return msg.header(header).front().value();
}

bool hasHeader(const sip::SipMessage& msg, const char* name) { return msg.exists(sip::ExtensionHeader(name)); }

}  // namespace

// Computes the dialog id from a message's Call-ID, From and To. Returns an empty string when one
// of them is missing; err may be null when the reason does not matter. Both directions of a dialog
// give the same id, because makeDialogId sorts the addresses.
std::string dialogIdOf(const sip::SipMessage& msg, char* err) {
  if (err) clearCallErr(err);
  if (!msg.exists(sip::h_CallId)) {
    if (err) setCallErr(err, "failed to find call id header in sip message");
    return {};
  }
  if (!msg.exists(sip::h_From)) {
    if (err) setCallErr(err, "failed to find from header in sip message");
    return {};
  }
  if (!msg.exists(sip::h_To)) {
    if (err) setCallErr(err, "failed to find to header in sip message");
    return {};
  }
  const sip::Uri& from = msg.header(sip::h_From).uri();
  const sip::Uri& to = msg.header(sip::h_To).uri();
  // The tags are URI parameters (normally absent), not the headers' tags: the
  // id stays the same for the dialog's whole life on both ends.
  auto uriParam = [](const sip::Uri& uri, const char* name) {
    return uri.exists(name) ? std::string(uri.param(name)) : std::string();
  };
  return CallManager::makeDialogId(msg.header(sip::h_CallId).value(), from.user(), from.host(),
                                   uriParam(from, "from-tag"), to.user(), to.host(), uriParam(to, "to-tag"));
}

// The INVITE may be null; the call then has no Call-ID, and the registry refuses it until
// setInviteSipMessage supplies one. The call keeps its own copy of the message.
CallState::CallState(const CallServices& services, bool iceSupport, const sip::SipMessage* invite, bool outgoing,
                     sip::DialogUsageManager* dum, uint64_t networkQuality, unsigned uaId)
    : mServices(services),
      mTables(services.codecTables),
      mCreateTimeMs(nowMs()),
      mUaId(uaId),
      mOutgoing(outgoing),
      mDum(dum),
      mNetworkQuality(networkQuality),
      mIceSupport(iceSupport) {
  DebugLog(<< "CallState(): [called] new call state for: " << (outgoing ? "outgoing" : "incoming")
           << "  user_agent: " << uaId);
  initSrtpPolicy();
  if (invite) mInviteMsg = invite->clone();
  // The call makes its own codec tables only when the services bring none and there is a media
  // engine to ask. With neither, no SDP factory is made.
  if (!mTables && mServices.mediaEngine) {
    mOwnTables = std::make_unique<MediaEngineCodecTables>(*mServices.mediaEngine);
    mTables = mOwnTables.get();
  }
  if (mTables) mSdpFactory = std::make_unique<SdpFactory>(*mTables, mServices.connections);
}

CallState::~CallState() {
  // The lock is in the base class, which is destroyed after this body, so the guard can still
  // unlock it at the end.
  std::lock_guard<RegisteredCall> guard(*this);
  char scratch[kErrSize] = {};
  // The stream goes before the SDPs it reads; the channels after the stream.
  // A call that leaves without being ended (a transferred one) stops its
  // stream here: its connection goes back to the pool with the stream's
  // reader stopped, or that reader takes the next call's STUN answers.
  if (mMediaStream && mMediaStream->started()) mMediaStream->stop(scratch);
  mMediaStream.reset();
  // A negative channel id means that the call has no such channel.
  if (mServices.mediaEngine && mVoiceChannelId >= 0) mServices.mediaEngine->releaseCall(mVoiceChannelId, scratch);
  if (mServices.videoEngine && mVideoChannelId >= 0) mServices.videoEngine->ReleaseCall(mVideoChannelId, scratch);
}

const char* CallState::stateName(CallStateEnum state) {
  switch (state) {
    case CallState_START: return "CallState_START";
    case CallState_INPROGRESS: return "CallState_INPROGRESS";
    case CallState_ANSWER: return "CallState_ANSWER";
    case CallState_CONNECTED: return "CallState_CONNECTED";
    case CallState_TERMINATED: return "CallState_TERMINATED";
  }
  return "CallState_?";
}

// Applies an event to the call's state and returns whether it was accepted; a refused event
// changes nothing. CONNECTED is refused in START, so setInProgress must come before setConnected.
// A second INPROGRESS is refused too, which keeps a repeated ringing message from firing its
// events twice. TERMINATED accepts nothing more.
bool CallState::stateFsm(CallStateEnum event) {
  CallStateEnum next = mState;
  bool accepted = false;
  switch (mState) {
    case CallState_START:
      accepted = event == CallState_INPROGRESS || event == CallState_ANSWER || event == CallState_TERMINATED;
      // ANSWER is an event and not a state to rest in: from START it leads to INPROGRESS, and in
      // INPROGRESS the state stays as it is.
      next = event == CallState_TERMINATED ? CallState_TERMINATED : CallState_INPROGRESS;
      break;
    case CallState_INPROGRESS:
      accepted = event == CallState_ANSWER || event == CallState_CONNECTED || event == CallState_TERMINATED;
      next = event == CallState_ANSWER ? CallState_INPROGRESS : event;
      break;
    case CallState_CONNECTED:
      accepted = event == CallState_TERMINATED;
      next = CallState_TERMINATED;
      break;
    default:
      break;
  }
  if (!accepted) return false;
  DebugLog(<< stateName(mState) << " --- (" << stateName(event) << ") ---> " << stateName(next));
  mState = next;
  return true;
}

namespace {
// A refused event is no failure: the text names it and the driver does nothing.
bool refused(CallState::CallStateEnum event, char* err) {
  std::string text = std::string("state change ") + CallState::stateName(event) + " not in this state";
  setCallErr(err, text.c_str());
  ErrLog(<< text);
  return false;
}
}  // namespace

// Reports a session state with the Call-ID and dialog id taken from the message, not from the
// stored INVITE. Without a message, or one lacking a Call-ID, both go out as empty strings.
void CallState::fire(int sessionState, const sip::SipMessage* msg) {
  if (!mServices.listeners) return;
  std::string callId;
  std::string dialog;
  if (msg && msg->exists(sip::h_CallId)) {
    callId = msg->header(sip::h_CallId).value();
    dialog = dialogIdOf(*msg);
  }
  mServices.listeners->fireEventReceived(static_cast<KORV_SESSION_STATE>(sessionState), callId.c_str(),
                                         dialog.c_str(), mUaId, true);
}

void CallState::fireHelpful(const char* text) {
  if (!mServices.listeners) return;
  const std::string callId = getCallId();
  mServices.listeners->fireEventReceived(text, KORVHSI_NORMAL, mUaId, callId.c_str());
}

// True on failure. A properties hook in the services takes the place of KorvaneProperties
// entirely: when it fails, there is no second try there. The built-in path leaves `value`
// untouched on failure and reads through a 128-byte buffer.
bool CallState::readProperty(const std::string& key, std::string& value) const {
  if (mServices.properties) return mServices.properties(key, value);
  char buffer[128] = {};
  char scratch[kErrSize] = {};
  if (KorvaneProperties::getPropertyValue(key.c_str(), buffer, sizeof buffer, scratch)) return true;
  value = buffer;
  return false;
}

// Moves the call to INPROGRESS, plays the tone, stores what the message's extra headers say and
// fires the matching events; for an incoming call it also sends the 180. A refused event returns
// false with a text in err. True means that the tones or the master profile could not be used.
bool CallState::setInProgress(sip::InviteSessionHandle session, const sip::SipMessage& msg, bool playTones,
                              char* err) {
  clearCallErr(err);
  if (!stateFsm(CallState_INPROGRESS)) return refused(CallState_INPROGRESS, err);
  setSessionHandle(session);
  bool failed = false;
  if (playTones) {
    AVEvents* tones = mServices.avEvents;
    if (!tones) {
      failed = true;
      setCallErr(err, "AVEvents not initialized");
    } else if (!mOutgoing) {
      // Below two registered calls the phone rings, from two on the call waiting tone plays. With
      // this call registered beside one already up, the count is 2 and the user hears call
      // waiting. Without a registry the call counts as alone.
      const unsigned calls = mServices.calls ? mServices.calls->numCalls(kSip) : 1;
      failed = calls < 2 ? tones->playRinging(err) : tones->playCallWaiting(err);
    } else if (!tones->isRingBack()) {
      failed = tones->playRingBack(err);
    }
    if (failed) {
      ErrLog(<< "setInProgress(): " << err);
      return true;
    }
  }
  // An incoming call is announced before its progress, so listeners learn of the call first.
  if (!mOutgoing) fire(KORVSS_INCOMING_CALL, &msg);
  fire(KORVSS_IN_PROGRESS, &msg);
  if (hasHeader(msg, kCqbmHeader)) {
    {
      // Stored before the event is fired, so a listener that asks for the peer's bit mask in its
      // callback finds it. The lock taken here covers the store only.
      std::lock_guard<RegisteredCall> guard(*this);
      mPeerCqbm = firstValue(msg, kCqbmHeader);
    }
    fire(KORVSS_CQBM_RECEIVED, &msg);
  }
  if (hasHeader(msg, kRemoteIpHeader)) {
    {
      std::lock_guard<RegisteredCall> guard(*this);
      mRemoteIp = firstValue(msg, kRemoteIpHeader);
      // Kept apart from the address because the header can be present with an empty value.
      // getLbsValue refuses to work until this is set.
      mRemoteIpSet = true;
    }
    fire(KORVSS_REMOTEIP_RECEIVED, &msg);
  }
  // The rest answers the caller, so it concerns incoming calls only.
  if (mOutgoing) return false;

  // Null when there is no session or it is not a server one; the 180 is then built from the
  // request below.
  auto* server = dynamic_cast<sip::ServerInviteSession*>(mSessionHandle.get());
  if (!mDum || !mDum->getMasterProfile()) {
    ErrLog(<< "setInProgress(): master profile is null");
    return true;
  }
  // The session's own 180 keeps its To tag and Contact for the 200 that follows.
  const sip::ExtensionHeader cqbm(kCqbmHeader);
  const sip::StringCategory quality(cqbmForQuality(mNetworkQuality));
  if (server) {
    server->provisional(180, &cqbm, &quality);
  } else {
    auto ringing = sip::Helper::makeResponse(msg, 180);
    // The hand-built response gets the profile's default From as its Contact if it has none yet.
    if (!ringing->exists(sip::h_Contacts)) ringing->header(sip::h_Contacts).push_back(mDum->getMasterProfile()->getDefaultFrom());
    ringing->header(cqbm).push_back(quality);
    mDum->send(std::move(ringing));
  }
  if (msg.exists(sip::h_Subject)) {
    {
      std::lock_guard<RegisteredCall> guard(*this);
      mSubject = msg.header(sip::h_Subject).value();
    }
    fire(KORVSS_SUBJECT_RECEIVED, &msg);
  }
  if (hasHeader(msg, kJabberIdHeader)) {
    const std::string claimed = firstValue(msg, kJabberIdHeader);
    const sip::Uri& from = msg.header(sip::h_From).uri();
    // A claim of the caller's: shown only when it maps to the address the call came from.
    if (jabberIdMatchesCaller(claimed, from.user(), from.host(), mServices.sipRealm, mServices.xmppRealm)) {
      setJabberIdReceived(claimed);
      fire(KORVSS_JABBERID_RECEIVED, &msg);
    } else {
      WarningLog(<< "setInProgress(): JabberID " << claimed << " does not match the caller; ignored");
    }
  }
  return false;
}

// Moves the call to CONNECTED, stops the waiting tone, fires the connected events and registers
// the call for statistics. It needs setInProgress to have run before, or the event is refused.
bool CallState::setConnected(sip::InviteSessionHandle session, const sip::SipMessage& msg, char* err) {
  clearCallErr(err);
  if (!stateFsm(CallState_CONNECTED)) return refused(CallState_CONNECTED, err);
  char scratch[kErrSize] = {};
  if (AVEvents* tones = mServices.avEvents) {
    // Each direction stops the tone it may have started: ring-back for an outgoing call, ringing
    // for an incoming one. A tone that will not stop is only logged, through scratch, and does not
    // fail the connection.
    if (mOutgoing && tones->isRingBack() && tones->stopRingBack(scratch)) ErrLog(<< "setConnected(): " << scratch);
    if (!mOutgoing && tones->isRinging() && tones->stopRinging(scratch)) ErrLog(<< "setConnected(): " << scratch);
  }
  setSessionHandle(session);
  // An incoming call has already read this header in setInProgress.
  if (mOutgoing && hasHeader(msg, kJabberIdHeader)) {
    setJabberIdReceived(firstValue(msg, kJabberIdHeader));
    fire(KORVSS_JABBERID_RECEIVED, &msg);
  }
  // The session can end before this runs. The state is CONNECTED by now, but no connected event is
  // fired and no statistics are registered.
  if (mSessionHandle && mSessionHandle->isTerminated()) {
    WarningLog(<< "setConnected(): call was disconnected/terminated!");
    return false;
  }
  fire(KORVSS_CONNECTED, &msg);
  if (mServices.listeners) {
    const std::string callId = msg.exists(sip::h_CallId) ? std::string(msg.header(sip::h_CallId).value()) : "";
    mServices.listeners->fireEventReceived("Connected", KORVHSI_NORMAL, mUaId, callId.c_str());
  }
  if (mServices.callStats) {
    mServices.callStats->Register(getCallId().c_str(), mUaId, mVoiceChannelId, mVideoChannelId);
    updateCallStats();
  }
  return false;
}

// Releases what a call uses while it runs: statistics, tones, mute, hold, file mixing and the
// media stream. The state machine lets it through once; later calls are refused and do nothing. It
// does not itself fire KORVSS_TERMINATED, so whoever ends the call sees to that report, as
// hangupFocused does for a cancelled or rejected call.
bool CallState::terminate(char* err) {
  clearCallErr(err);
  if (!stateFsm(CallState_TERMINATED)) return refused(CallState_TERMINATED, err);
  isTerminating(true);
  // Read once at the start and used for both statistics calls, the last of them after the media
  // has stopped.
  const std::string callId = getCallId();
  if (mServices.callStats) {
    mServices.callStats->Unregister(callId.c_str(), true, true);
    gatherStats();
  }
  char scratch[kErrSize] = {};
  if (AVEvents* tones = mServices.avEvents) {
    // Tones are stopped before the checks below, so a call without a channel, or one already
    // shutting down, falls silent too.
    if (tones->isRingBack()) {
      if (tones->stopRingBack(scratch)) ErrLog(<< "terminate(): " << scratch);
    } else if (tones->isRinging() && tones->stopRinging(scratch)) {
      ErrLog(<< "terminate(): " << scratch);
    }
  }
  // The flag may have been set through isShuttingDown(true) by another path, which then takes care
  // of the media.
  if (isShuttingDown()) {
    WarningLog(<< "terminate(): already shutting down");
    return false;
  }
  isShuttingDown(true);
  bool failed = false;
  // A call that ended before it got a voice channel has no media to stop. It is reported as a
  // failure, yet the state is already TERMINATED and the tones are off.
  if (mVoiceChannelId < 0) {
    setCallErr(err, "no channel id set!");
    WarningLog(<< "terminate(): no channel id set!");
    failed = true;
  } else {
    // Mute, hold and mixing are undone while the stream still exists; stopping it comes last.
    if (isVoiceCallMuted(scratch)) muteVoiceCall(false, scratch);
    if (isVoiceCallOnHold()) applyLocalHold(false, nullptr, true, scratch);
    if (mMixingFile) mixAudioWithCall(false, nullptr, scratch, 1.0f);
    if (mMediaStream) {
      DebugLog(<< "terminate(): stop media streams");
      // A failure is remembered rather than returned at once, so the statistics are still
      // uploaded.
      if (mMediaStream->stop(err)) {
        ErrLog(<< "terminate(): " << err);
        failed = true;
      }
    }
  }
  if (mServices.callStats) mServices.callStats->UploadCallStatsToServer(callId.c_str());
  return failed;
}

bool CallState::acceptOrReject(bool, bool addJabberId, const std::string& jabberId, char* err) {
  clearCallErr(err);
  // Works on a copy of the handle taken under the lock, so the lock this took is not kept while
  // the session is called.
  sip::InviteSessionHandle session = getSessionHandle();
  if (!session) return false;
  if (session->isTerminated()) {
    const std::string text = std::string(kCallTerminatedText) + ", callid: " + getCallId();
    setCallErr(err, text.c_str());
    ErrLog(<< "acceptOrReject(): " << text);
    return true;
  }
  // Only an incoming call has a server session, so accepting an outgoing one fails here.
  auto* server = dynamic_cast<sip::ServerInviteSession*>(session.get());
  if (!server) {
    setCallErr(err, "invalid call state");
    return true;
  }
  if (addJabberId) {
    const sip::ExtensionHeader header(kJabberIdHeader);
    const sip::StringCategory value(jabberId);
    server->accept(200, &header, &value);
  } else {
    server->accept(200);
  }
  return false;
}

// Reads a conference message into `events` and returns the response value that
// conferenceInfoResponse gives for its kind. Events from an earlier use are dropped first; a
// message without a content type, or of another kind, leaves the list empty.
int CallState::readConferenceInfo(const sip::SipMessage& info, std::vector<ConferenceEvent>& events) {
  events.clear();
  if (!info.exists(sip::h_ContentType)) return conferenceInfoResponse(ConferenceInfoKind::Other);
  const sip::Mime& type = info.header(sip::h_ContentType);
  const ConferenceInfoKind kind = conferenceInfoKind(type.type(), type.subType());
  if (kind != ConferenceInfoKind::Other) events = parseConferenceInfo(kind, info.getRawBody());
  return conferenceInfoResponse(kind);
}

bool CallState::answer(char* err) { return mOutgoing ? answerOutbound(err) : answerInbound(err); }

// ---- messages and identity ----

bool CallState::setInviteSipMessage(const sip::SipMessage& msg, char* err) {
  clearCallErr(err);
  std::lock_guard<RegisteredCall> guard(*this);
  // The clone replaces the earlier message, so a pointer obtained from getInviteSipMessage before
  // this must not be used afterwards. The Call-ID and dialog id follow the new message.
  mInviteMsg = msg.clone();
  return false;
}

bool CallState::updateInviteSipMessage(const sip::SipMessage& msg, char* err) { return setInviteSipMessage(msg, err); }

bool CallState::setAnswerSipMessage(const sip::SipMessage& msg, char* err) {
  clearCallErr(err);
  std::lock_guard<RegisteredCall> guard(*this);
  mAnswerMsg = msg.clone();
  return false;
}

bool CallState::setReinviteSipMessage(const sip::SipMessage& msg, char* err) {
  clearCallErr(err);
  std::lock_guard<RegisteredCall> guard(*this);
  mReinviteMsg = msg.clone();
  return false;
}

// The call keeps ownership and the lock is released on return. The pointer holds until the message
// is replaced or the call goes, so keep the call held while using it. The answer and re-INVITE
// getters work the same way.
const sip::SipMessage* CallState::getInviteSipMessage() {
  std::lock_guard<RegisteredCall> guard(*this);
  return mInviteMsg.get();
}

const sip::SipMessage* CallState::getAnswerSipMessage() {
  std::lock_guard<RegisteredCall> guard(*this);
  return mAnswerMsg.get();
}

const sip::SipMessage* CallState::getReinviteSipMessage() {
  std::lock_guard<RegisteredCall> guard(*this);
  return mReinviteMsg.get();
}

bool CallState::setSessionHandle(sip::InviteSessionHandle session) {
  std::lock_guard<RegisteredCall> guard(*this);
  mSessionHandle = std::move(session);
  return false;
}

sip::InviteSessionHandle CallState::getSessionHandle() {
  std::lock_guard<RegisteredCall> guard(*this);
  return mSessionHandle;
}

// The Call-ID of the stored INVITE, or empty without one. The lock is recursive, so code that
// already holds the call may use this; the cast is there because lock() is not const.
std::string CallState::getCallId() const {
  std::lock_guard<RegisteredCall> guard(const_cast<CallState&>(*this));
  if (!mInviteMsg) {
    DebugLog(<< "getCallId(): Invalid call state.  Missing invite sip message");
    return {};
  }
  if (!mInviteMsg->exists(sip::h_CallId)) {
    ErrLog(<< "getCallId(): missing call id header in sip message");
    return {};
  }
  return mInviteMsg->header(sip::h_CallId).value();
}

// Compares by Call-ID. A call without an INVITE differs from every call, itself included.
bool CallState::operator!=(CallState& other) {
  if (!hasInvite() || !other.hasInvite()) return true;
  return getCallId() != other.getCallId();
}

bool CallState::hasInvite() const {
  std::lock_guard<RegisteredCall> guard(const_cast<CallState&>(*this));
  return mInviteMsg != nullptr;
}

// Gives "user@host" without scheme, port or parameters. fetchCallStateByPeerAddr compares it
// exactly, so its callers must pass the same form.
std::string CallState::peerAddress(bool placedByUs) const {
  std::lock_guard<RegisteredCall> guard(const_cast<CallState&>(*this));
  if (!mInviteMsg) return {};
  const sip::Uri& uri = placedByUs ? mInviteMsg->header(sip::h_To).uri() : mInviteMsg->header(sip::h_From).uri();
  return std::string(uri.user()) + "@" + std::string(uri.host());
}

std::string CallState::dialogId() const {
  std::lock_guard<RegisteredCall> guard(const_cast<CallState&>(*this));
  return mInviteMsg ? dialogIdOf(*mInviteMsg) : std::string();
}

// Ends the call as its state allows and tells the caller through `how` whether more will come.
// After ByeSent the dialog layer still reports the end; after Cancelled or Rejected the call is
// over at once and hangupFocused removes it.
bool CallState::end(EndResult* how, char* err) {
  clearCallErr(err);
  std::lock_guard<RegisteredCall> guard(*this);
  sip::InviteSessionHandle session = mSessionHandle;
  // A connected call is not terminated here; that is left until the dialog layer reports the end.
  if (session && session->isConnected()) {
    if (how) *how = EndResult::ByeSent;
    session->end();
    return false;
  }
  // Over before the request leaves: the dialog layer's report of the end,
  // which may come on this thread, finds the call already terminating.
  char scratch[kErrSize] = {};
  // The result is dropped on purpose: a call not yet answered may have no voice channel, for which
  // terminate returns true, and the hang-up must go on regardless.
  terminate(scratch);
  if (mOutgoing) {
    if (how) *how = EndResult::Cancelled;
    // With a live session the dialog layer ends the attempt itself. Without one, the CANCEL is
    // built from the stored INVITE, which it has to match.
    if (session && session.isValid()) {
      session->end();
    } else if (mDum && mInviteMsg) {
      mDum->send(sip::Helper::makeCancel(*mInviteMsg));
    }
  } else {
    // Only the caller cancels: the callee that has not answered declines.
    if (how) *how = EndResult::Rejected;
    if (auto* server = dynamic_cast<sip::ServerInviteSession*>(session.get()); server && session.isValid())
      server->reject(603);
  }
  return false;
}

// Fills in the other party's name and host: To for a call we placed, From for one we received. The
// sizes include the closing zero and must be at least 1, because the subtraction below is
// unsigned.
bool CallState::getCallerId(char* name, unsigned nameSize, char* host, unsigned hostSize, char* err) {
  clearCallErr(err);
  std::lock_guard<RegisteredCall> guard(*this);
  if (!mInviteMsg || !mInviteMsg->exists(sip::h_From)) {
    setCallErr(err, "no caller id available for this call.");
    return true;
  }
  const sip::NameAddr& peer = mOutgoing ? mInviteMsg->header(sip::h_To) : mInviteMsg->header(sip::h_From);
  const std::string user = peer.uri().user();
  const std::string display = peer.displayName();
  // Display name "Ann" with user "100" gives "Ann (100)". An empty display name, or one equal to
  // the user, gives just "100".
  std::string text = display.empty() ? user : display == user ? display : display + " (" + user + ")";
  const std::string hostText = peer.uri().host();
  // Both lengths are checked before either copy, so a failure leaves both buffers as they were.
  // "Ann (100)" has 9 characters and fits a buffer of 10.
  if (text.size() > nameSize - 1) {
    setCallErr(err, "buffer size too small for call username line!");
    return true;
  }
  if (hostText.size() > hostSize - 1) {
    setCallErr(err, "buffer size too small for call host line!");
    return true;
  }
  std::memcpy(name, text.c_str(), text.size() + 1);
  std::memcpy(host, hostText.c_str(), hostText.size() + 1);
  return false;
}

// Empty until setInProgress has seen the header in a message.
std::string CallState::getPeerNetQualityBitMask(char* err) {
  clearCallErr(err);
  std::lock_guard<RegisteredCall> guard(*this);
  return mPeerCqbm;
}

std::string CallState::callSubject() {
  std::lock_guard<RegisteredCall> guard(*this);
  return mSubject;
}

std::string CallState::callerJabberId() {
  std::lock_guard<RegisteredCall> guard(*this);
  return mJabberIdReceived;
}

void CallState::setJabberIdReceived(const std::string& jabberId) {
  std::lock_guard<RegisteredCall> guard(*this);
  mJabberIdReceived = jabberId;
}

bool CallState::isTerminating() const {
  std::lock_guard<RegisteredCall> guard(const_cast<CallState&>(*this));
  return mTerminating;
}

void CallState::isTerminating(bool on) {
  std::lock_guard<RegisteredCall> guard(*this);
  // One-way: passing false is ignored, so a call once marked as terminating stays so.
  // isShuttingDown(bool), in contrast, can also clear its flag.
  if (on) mTerminating = true;
}

bool CallState::isShuttingDown() {
  std::lock_guard<RegisteredCall> guard(*this);
  return mShuttingDown;
}

void CallState::isShuttingDown(bool on) {
  DebugLog(<< "isShuttingDown(): [called] with value: " << on);
  std::lock_guard<RegisteredCall> guard(*this);
  mShuttingDown = on;
}

std::string CallState::remoteIp() {
  std::lock_guard<RegisteredCall> guard(*this);
  return mRemoteIp;
}

// Looks a key up in the location data for the peer's address, which setInProgress must have stored
// first. The values are fetched on first use and kept for the call's life. The lookup runs under
// the call's lock, so other threads that want this call wait for it.
bool CallState::getLbsValue(const std::string& key, char* value, unsigned size, char* err) {
  clearCallErr(err);
  std::lock_guard<RegisteredCall> guard(*this);
  if (!mRemoteIpSet) {
    setCallErr(err, "lbs remote ip not set to make this call!");
    return true;
  }
  if (!mLbsFetched) {
    if (!mServices.locationLookup) {
      setCallErr(err, "location service not available");
      return true;
    }
    // Clears whatever a failed earlier lookup may have left behind.
    mLbsValues.clear();
    const bool failed = mServices.locationLookup(mRemoteIp, mLbsValues, err);
    if (failed) return true;  // tried again next time
    mLbsFetched = true;
  }
  auto it = mLbsValues.find(key);
  // An unknown key is no failure: the result is false, err stays clear and `value` is not written,
  // so the caller should set the buffer beforehand.
  if (it == mLbsValues.end()) return false;
  if (it->second.size() >= size - 1) {
    setCallErr(err, "value buffer too small to fit data");
    return true;
  }
  std::memcpy(value, it->second.c_str(), it->second.size() + 1);
  return false;
}

}  // namespace korvane
