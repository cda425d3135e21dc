// A call's SDP slots, the answers (ours and the peer's), re-INVITEs, the
// SRTP decision, the LAN rendezvous check and the focus on answer.
#include <algorithm>
#include <cstdlib>
#include <mutex>

// Carries a call through its SDP exchange: it stores the peer's and our SDP, picks codecs, decides
// on SRTP, starts the media stream, settles which call has the focus and hands our SDP to the
// invite session. A call we placed is answered from the stored remote SDP; an incoming one first
// builds a local SDP from it, or makes an offer whose answer arrives in the ACK. The stream reads
// the SDP objects in the call's slots, so a slot is refilled only after the stream has stopped or
// the object it reads has moved to another slot. Codec selection must come before the SRTP
// decision and the stream start, and a re-INVITE needs a stream that already exists.
#define VELTO_SUBSYSTEM "CALLS"
#include "base/Log.h"
#include "engine/core/EventListeners.h"
#include "engine/calls/CallState.h"
#include "engine/calls/SipExtensions.h"
#include "engine/media/AVEvents.h"
#include "engine/media/MediaEngine.h"
#include "engine/net/Connection.h"
#include "engine/net/Rendezvous.h"
#include "sip/dum/InviteSession.h"

namespace korvane {

namespace {

// True on failure. A resolver supplied in CallServices takes precedence over the LAN presence
// service; with the service, `address` is written only on success, so a failed lookup leaves the
// caller's string as it was.
bool resolveWith(const RendezvousResolver& resolver, const std::string& user, const std::string& host, bool* nearby,
                 std::string& address, uint16_t* port, char* err) {
  if (resolver) return resolver(user, host, nearby, address, port, err);
  char buffer[32] = {};
  const bool failed = Rendezvous::serviceResolve(user, host, nearby, buffer, sizeof buffer, port, err);
  if (!failed) address = buffer;
  return failed;
}

}  // namespace

// With `remote` set the factory builds an answer to it, with null it builds an offer. The result
// is borrowed: mLocalSdp owns it, and it dies at the next call of this method. The old SDP is
// dropped before the new one is made, so a failure returns null and leaves the slot empty.
CallStateSdp* CallState::makeLocalSdp(char* err, CallStateSdp* remote) {
  clearCallErr(err);
  std::lock_guard<RegisteredCall> guard(*this);
  if (mMediaStream) {  // it reads the SDP being replaced
    char scratch[kErrSize] = {};
    // A failing stop is written to `scratch`, so that it isn't reported as the reason why no SDP
    // could be made.
    mMediaStream->stop(scratch);
    mMediaStream.reset();
  }
  mLocalSdp.reset();
  if (!mSdpFactory) {
    setCallErr(err, "transports not initialized");
    return nullptr;
  }
  auto sdp = remote ? mSdpFactory->getAnswerSdp(*remote, mIceSupport, err) : mSdpFactory->getOfferSdp(mIceSupport, err);
  if (!sdp) {
    ErrLog(<< "makeLocalSdp(): " << err);
    return nullptr;
  }
  if (!sdp->sdp()) {
    ErrLog(<< "makeLocalSdp(): sdp contents is null");
    return nullptr;
  }
  mLocalSdp = std::move(sdp);
  return mLocalSdp.get();
}

// Fills an empty slot only. When one is already stored it stays, since a stream may be reading it,
// and the SDP passed in is destroyed with the parameter.
bool CallState::setLocalSdp(std::unique_ptr<CallStateSdp> sdp, char* err) {
  clearCallErr(err);
  std::lock_guard<RegisteredCall> guard(*this);
  if (mLocalSdp) {
    setCallErr(err, "sdp is not null");
    return true;
  }
  mLocalSdp = std::move(sdp);
  return false;
}

// The lock covers just the read of the slot. The pointer is borrowed and goes stale when the slot
// is refilled, so a caller that keeps using it should hold the call's lock meanwhile.
CallStateSdp* CallState::getLocalSdp() {
  std::lock_guard<RegisteredCall> guard(*this);
  return mLocalSdp.get();
}

CallStateSdp* CallState::getRemoteSdp() {
  std::lock_guard<RegisteredCall> guard(*this);
  return mRemoteSdp.get();
}

CallStateSdp* CallState::getReinviteSdp() {
  std::lock_guard<RegisteredCall> guard(*this);
  return mReinviteSdp.get();
}

// Looks in the session information line of the peer's SDP for rendezvous text and, when it names
// both ports, asks the resolver whether the INVITE's To user is nearby. Nothing here is an error
// to the caller: with ICE, without text or with unreadable text it returns quietly and leaves
// mPeerNearby alone.
void CallState::checkRendezvous(CallStateSdp& sdp) {
  if (mIceSupport || !sdp.sdp() || !mInviteMsg) return;
  const std::string text = sdp.sdp()->session().information();
  if (text.empty()) return;
  std::string address = "0.0.0.0";
  unsigned sipPort = 0;
  unsigned rtpPort = 0;
  char err[kErrSize] = {};
  if (Rendezvous::parseRendezvousHeader(text, address, sipPort, rtpPort, err)) {
    DebugLog(<< "checkRendezvous(): " << err);
    return;
  }
  if (sipPort == 0 || rtpPort == 0) return;
  const sip::Uri& to = mInviteMsg->header(sip::h_To).uri();
  DebugLog(<< "checkRendezvous(): check if we can redezvous with " << to.user());
  // Cleared before the lookup, so a resolver failure leaves the peer counted as not nearby, and in
  // that case neither rendezvous event fires.
  mPeerNearby = false;
  bool nearby = false;
  std::string resolved;
  uint16_t port = 0;
  if (resolveWith(mServices.resolveNearby, to.user(), to.host(), &nearby, resolved, &port, err)) {
    ErrLog(<< "checkRendezvous(): dnssd service resolve failed with  " << err);
    return;
  }
  if (nearby) {
    mPeerNearby = true;
    // The two halves have different sources: the RTP port is the one in the peer's text, the
    // address is the one the resolver found. The address parsed from the text is not used.
    mPeerRendezvous = PeerRendezvousParams{static_cast<int>(rtpPort), resolved};
    fire(KORVSS_RENDEZVOUS_POSSIBLE, mInviteMsg.get());
  } else {
    fire(KORVSS_RENDEZVOUS_NOT_POSSIBLE, mInviteMsg.get());
  }
}

// Takes one of three paths. With a running stream the SDP goes to the re-INVITE slot; for a call
// we placed it is stored unparsed, and answerOutbound parses it later; for an incoming call it is
// parsed at once, so that the codec and video events fire before anybody answers.
bool CallState::setRemoteSdp(const sip::SdpContents& contents, char* err) {
  clearCallErr(err);
  std::lock_guard<RegisteredCall> guard(*this);
  // The flag says whether the contents are an offer: an incoming call receives the peer's offer, a
  // call we placed receives the answer to ours.
  auto sdp = std::make_unique<CallStateSdp>(contents, !mOutgoing);
  if (mMediaStream) {
    // The running stream reads the SDP it started with: keep it, parse the new one aside.
    ErrLog(<< "setRemoteSdp(): a media stream runs; the new SDP goes to the re-INVITE slot");
    // The stream may already follow the SDP in the re-INVITE slot. Moving the pointer keeps that
    // object alive at the same address; overwriting the slot directly would destroy it while the
    // stream still reads it.
    if (mReinviteSdp && mMediaStream->remoteSdp() == mReinviteSdp.get()) mRemoteSdp = std::move(mReinviteSdp);
    mReinviteSdp = std::move(sdp);
    return false;
  }
  mRemoteSdp = std::move(sdp);
  checkRendezvous(*mRemoteSdp);
  if (mOutgoing) return false;
  if (!mTables || mRemoteSdp->parseSdp(*mTables, err) || !mRemoteSdp->codecSelection()) {
    if (!err[0]) setCallErr(err, "invalid codec selected");
    ErrLog(<< "setRemoteSdp(): " << err);
    fire(KORVSS_MEDIA_NEGOTIATION_FAILED, mInviteMsg.get());
    return true;
  }
  fire(KORVSS_CODEC_AGREED, mInviteMsg.get());
  fire(mRemoteSdp->codecSelection()->mHasVideoCodec ? KORVSS_VIDEO_SUPPORTED : KORVSS_VIDEO_NOT_SUPPORTED,
       mInviteMsg.get());
  return false;
}

bool CallState::refusesOffer(const sip::SdpContents& offer, char* err) {
  clearCallErr(err);
  if (!mTables) {
    setCallErr(err, "no codec tables");
    return true;
  }
  // Parsed into a temporary with the same tests as setRemoteSdp, so the call's slots and events
  // stay untouched.
  CallStateSdp sdp(offer, true);
  if (sdp.parseSdp(*mTables, err) || !sdp.codecSelection()) {
    if (!err[0]) setCallErr(err, "invalid codec selected");
    return true;
  }
  return false;
}

// Stores the offer without choosing codecs; answerModified does that and must run afterwards.
bool CallState::setReinviteSdp(const sip::SdpContents& contents, char* err) {
  clearCallErr(err);
  std::lock_guard<RegisteredCall> guard(*this);
  if (mMediaStream && mReinviteSdp && mMediaStream->remoteSdp() == mReinviteSdp.get()) {
    // The stream follows the last re-INVITE's SDP: it becomes the remote SDP
    // before a new one takes the slot.
    mRemoteSdp = std::move(mReinviteSdp);
  }
  mReinviteSdp = std::make_unique<CallStateSdp>(contents, true);
  checkRendezvous(*mReinviteSdp);
  return false;
}

// Tells a new INVITE within this connected dialog from a retransmission of the stored one. With a
// stored CSeq of 1, an INVITE numbered 2 is a re-INVITE, while another numbered 1 from the same
// From address is not.
bool CallState::isReinvite(const sip::SipMessage& msg) {
  std::lock_guard<RegisteredCall> guard(*this);
  if (!mSessionHandle || !mSessionHandle->isConnected() || !mInviteMsg) return false;
  if (!msg.exists(sip::h_CallId) || msg.header(sip::h_CallId).value() != mInviteMsg->header(sip::h_CallId).value())
    return false;
  if (!msg.exists(sip::h_CSeq) || !msg.exists(sip::h_From)) return false;
  const auto& cseq = msg.header(sip::h_CSeq);
  if (msg.isRequest() && cseq.method() == sip::MethodTypes::INVITE) {
    if (cseq.sequence() != mInviteMsg->header(sip::h_CSeq).sequence()) return true;
    // Each side counts its own CSeq numbers, so the peer's first re-INVITE on a call we placed can
    // carry the same number as our INVITE. The From address then tells them apart.
    if (msg.header(sip::h_From).uri().getAor() != mInviteMsg->header(sip::h_From).uri().getAor()) return true;
  }
  // An ACK with a body also counts, because it can carry the SDP answer to an offer sent in a 200.
  return cseq.method() == sip::MethodTypes::ACK && msg.getContents() != nullptr;
}

// Works once per call: a second call fails even with the same mode. Until then the default,
// foreground duplex, applies when focusOnAnswer reads the mode.
bool CallState::setMediaMode(KORV_MEDIA_MODE mode, char* err) {
  clearCallErr(err);
  if (mMediaModeSet) {
    setCallErr(err, "mode already set and can be set only once!");
    return true;
  }
  mMediaMode = mode;
  mMediaModeSet = true;
  return false;
}

void CallState::initSrtpPolicy() {
  std::string value;
  // readProperty returns true on failure, so an unset property ends up here as "if possible".
  if (readProperty(kEncryptionProperty, value)) {
    mSrtpPolicy = IFPOSSIBLE;
    return;
  }
  char* end = nullptr;
  const long number = std::strtol(value.c_str(), &end, 10);
  // The whole value must be a number from 0 to 2: an empty value, "2x" and "3" all fall through to
  // the warning and "if possible".
  if (end != value.c_str() && *end == '\0' && number >= 0 && number <= 2) {
    // The property's numbers are not the enum's: property 1 is IFPOSSIBLE (enum 2) and property 2
    // is ALWAYS (enum 1). A plain cast would swap the two.
    mSrtpPolicy = number == 0 ? NEVER : number == 1 ? IFPOSSIBLE : ALWAYS;
    return;
  }
  WarningLog(<< "initSrtpPolicy(): invalid audio::security::encryption of: " << value);
  mSrtpPolicy = IFPOSSIBLE;
}

// Records the outcome of the negotiation only. The overload without arguments weighs it against
// the policy, so true under NEVER still gives plain RTP. The return value is the usual failure
// flag.
bool CallState::encryptRtp(bool negotiated) {
  DebugLog(<< "encryptRtp(): [called] with value: " << negotiated);
  std::lock_guard<RegisteredCall> guard(*this);
  mSrtpNegotiated = negotiated;
  return false;
}

// Here the result is the decision itself, not a failure flag: true means that the media is to be
// encrypted. Only IFPOSSIBLE looks at what was negotiated.
bool CallState::encryptRtp() {
  std::lock_guard<RegisteredCall> guard(*this);
  switch (mSrtpPolicy) {
    case NEVER: return false;
    case ALWAYS: return true;
    case IFPOSSIBLE: return mSrtpNegotiated;
  }
  WarningLog(<< "encryptRtp(): invalid srtp policy! " << mSrtpPolicy << " defaulting to IFPOSSIBLE");
  return mSrtpNegotiated;
}

// From the peer's message that carried its first SDP: its User-Agent marker
// says it can do SRTP (the keying text is the engine's own setting).
void CallState::runSrtpDecision() {
  const sip::SipMessage* msg = mAnswerMsg.get();
  // A response names its sender in Server, a request in User-Agent.
  const bool marker = msg && ((msg->exists(sip::h_UserAgent) && peerCanDoSrtp(msg->header(sip::h_UserAgent).value())) ||
                              (msg->exists(sip::h_Server) && peerCanDoSrtp(msg->header(sip::h_Server).value())));
  if (marker) DebugLog(<< "runSrtpDecision(): srtp possible");
  // With ALWAYS a missing key does not turn this off as it does below for IFPOSSIBLE:
  // startMediaStream then fails with kNoSrtpKeyText instead of falling back to plain RTP.
  bool on = marker && mSrtpPolicy != NEVER;
  // Without a key "if possible" is not possible: plain RTP (the start-up warned).
  if (on && mSrtpPolicy == IFPOSSIBLE && !(mServices.mediaEngine && mServices.mediaEngine->hasSrtpKeyingText())) {
    DebugLog(<< "runSrtpDecision(): no SRTP key, plain RTP");
    on = false;
  }
  encryptRtp(on);
  fire(on ? KORVSS_SRTP_ENABLED : KORVSS_SRTP_DISABLED, msg);
}

// Parses `sdp` and fires the codec events; true (with event 4) when unusable.
bool CallState::selectRemoteCodecs(CallStateSdp* sdp, const sip::SipMessage* idsOf, bool reportDtmf, char* err) {
  if (!sdp) {
    setCallErr(err, "no answer sdp available!");
    ErrLog(<< "no answer sdp available! " << err);
    fire(KORVSS_MEDIA_NEGOTIATION_FAILED, idsOf);
    return true;
  }
  // The SDP of an incoming call was normally parsed by setRemoteSdp already, so it is not parsed
  // again; an answer or a re-INVITE offer gets its first parse here.
  if (!mTables || (!sdp->isParsed() && sdp->parseSdp(*mTables, err))) {
    if (!err[0]) setCallErr(err, "invalid sdp");
    ErrLog(<< err);
    fire(KORVSS_MEDIA_NEGOTIATION_FAILED, idsOf);
    return true;
  }
  // Asked for when the SDP is the peer's answer to our offer (answerOutbound, answerFromAck), not
  // when it is the peer's offer.
  if (reportDtmf) {
    fire(sdp->rfc2833DtmfSupported() ? KORVSS_RFC2833_SUPPORTED : KORVSS_RFC2833_NOT_SUPPORTED, idsOf);
    const bool inBand = sdp->inBandDtmfSupported([this](const std::string& k, std::string& v) { return readProperty(k, v); });
    fire(inBand ? KORVSS_INBAND_DTMF_SUPPORTED : KORVSS_INBAND_DTMF_NOT_SUPPORTED, idsOf);
  }
  if (!sdp->codecSelection()) {
    ErrLog(<< "codec selection failed: " << err);
    setCallErr(err, "codec selection failed");
    fire(KORVSS_MEDIA_NEGOTIATION_FAILED, idsOf);
    return true;
  }
  fire(KORVSS_CODEC_AGREED, idsOf);
  fire(sdp->codecSelection()->mHasVideoCodec ? KORVSS_VIDEO_SUPPORTED : KORVSS_VIDEO_NOT_SUPPORTED, idsOf);
  return false;
}

bool CallState::answerOutbound(char* err) {
  clearCallErr(err);
  if (!stateFsm(CallState_ANSWER)) {
    const std::string text = "state change CallState_ANSWER not in this state";
    setCallErr(err, text.c_str());
    ErrLog(<< text);
    return false;
  }
  // The channel is reserved first because the media stream is constructed with its id.
  if (getMediaEngineVoiceChannelId(true, err) < 0) {
    ErrLog(<< "answerOutbound(): invalid channel id: " << mVoiceChannelId << " " << err);
    return true;
  }
  const sip::SipMessage* ids = mAnswerMsg ? mAnswerMsg.get() : mInviteMsg.get();
  if (selectRemoteCodecs(mRemoteSdp.get(), ids, true, err)) return true;
  char scratch[kErrSize] = {};
  // A missing video channel is only logged, with its text kept out of `err`: the call goes on with
  // voice.
  if (mRemoteSdp->codecSelection()->mHasVideoCodec && getMediaEngineVideoChannel(scratch) < 0)
    ErrLog(<< "answerOutbound(): invalid channel id: " << scratch);
  runSrtpDecision();
  bool rendezvousAllowed = false;
  if (startMediaStream("answerOutbound", rendezvousAllowed, err)) return true;
  return focusOnAnswer(false, err);
}

// True on failure. A remote SDP on hold counts as success but starts nothing, so a false result
// does not prove that mMediaStream exists.
bool CallState::startMediaStream(const char* caller, bool& rendezvousAllowed, char* err) {
  if (mRemoteSdp->isOnRfc3264Hold()) {
    WarningLog(<< caller << "(): unicast media streams on hold (RFC 3264)");
    return false;
  }
  DebugLog(<< caller << "(): start media streams");
  if (!mLocalSdp || !mServices.mediaEngine) {
    setCallErr(err, "invalid call state!");
    return true;
  }
  // Checked only before a stream is created, since the encryption choice is handed to the stream's
  // constructor and an existing stream is merely started again.
  if (!mMediaStream && encryptRtp() && !mServices.mediaEngine->hasSrtpKeyingText()) {
    setCallErr(err, kNoSrtpKeyText);
    ErrLog(<< caller << "(): " << err);
    return true;
  }
  if (!mMediaStream) {
    // The stream is given both SDPs by reference. That is why makeLocalSdp stops it before
    // replacing the local one and setRemoteSdp leaves the remote one in place while it runs.
    mMediaStream = std::make_unique<MediaStream>(*mServices.mediaEngine, *mLocalSdp, *mRemoteSdp, encryptRtp(),
                                                 mVoiceChannelId, mVideoChannelId, mUaId, mPeerNearby,
                                                 mPeerRendezvous);
  } else {
    DebugLog(<< caller << "(): existing media stream?");
  }
  return mMediaStream->start(rendezvousAllowed, err);
}

// Returns true on every path, so a failing step can return its result directly. A connected
// session is ended; one not yet connected gets a final 500 to its INVITE, after the ringing has
// stopped. `err` keeps the original reason.
bool CallState::failAnswerInbound(char* err) {
  ErrLog(<< "answerInbound(): error while answering call. end session " << err);
  sip::InviteSessionHandle session = mSessionHandle;
  if (!session) return true;
  if (session->isConnected()) {
    session->end();
  } else {
    char scratch[kErrSize] = {};
    if (mServices.avEvents && mServices.avEvents->isRinging()) {
      DebugLog(<< "answerInbound(): stopping stopRinging ...");
      mServices.avEvents->stopRinging(scratch);
    }
    session->reject(500);
  }
  return true;
}

bool CallState::answerInbound(char* err) {
  clearCallErr(err);
  if (!stateFsm(CallState_ANSWER)) {
    const std::string text = "state change CallState_ANSWER not in this state";
    setCallErr(err, text.c_str());
    ErrLog(<< text);
    return false;
  }
  if (getMediaEngineVoiceChannelId(true, err) < 0) {
    ErrLog(<< "answerInbound(): invalid channel id: " << mVoiceChannelId << " " << err);
    return failAnswerInbound(err);
  }
  // Only an INVITE with an empty body gets our offer in the 200. One that has a body but left no
  // remote SDP goes on to selectRemoteCodecs, which fails it with "no answer sdp available!".
  if (!mRemoteSdp && mInviteMsg && mInviteMsg->getRawBody().empty()) return offerInAnswer(err);
  if (selectRemoteCodecs(mRemoteSdp.get(), mInviteMsg.get(), false, err)) return failAnswerInbound(err);
  char scratch[kErrSize] = {};
  if (mRemoteSdp->codecSelection()->mHasVideoCodec && getMediaEngineVideoChannel(scratch) < 0)
    ErrLog(<< "answerInbound(): invalid channel id: " << scratch);
  runSrtpDecision();
  // Comes after codec selection, because the answer is built from the parsed remote SDP, and
  // before startMediaStream, which refuses to run without a local SDP.
  if (!makeLocalSdp(err, mRemoteSdp.get())) {
    ErrLog(<< "answerInbound(): makeOfferSdp failed! " << err);
    return failAnswerInbound(err);
  }
  // Send a dynamic codec under the number the peer offered it with.
  mapOfferedDynamicPayload(*mRemoteSdp->codecSelection());

  if (mPeerNearby) {
    DebugLog(<< "answerInbound(): re-validate rendezvous");
    // The peer was nearby when its offer came, which may be a while before the answer, so it is
    // looked up again. The flag returns to true only after every step has succeeded; a failed
    // lookup or an absent peer just means answering without rendezvous.
    mPeerNearby = false;
    const sip::Uri& from = mInviteMsg->header(sip::h_From).uri();
    bool nearby = false;
    std::string address;
    uint16_t port = 0;
    if (resolveWith(mServices.resolveNearby, from.user(), from.host(), &nearby, address, &port, scratch)) {
      WarningLog(<< "answerInbound(): rendezvous service resolve error: " << scratch);
    } else if (!nearby) {
      DebugLog(<< "answerInbound(): No rendezvous entries for " << from.user());
    } else {
      MediaConnection* chosen = nullptr;
      // Takes the first UDP or kZavTcp connection in the order offered; its local binding port
      // goes into the rendezvous text.
      for (MediaConnection* c : mLocalSdp->offeredConnections()) {
        if (c && (c->protocol() == MediaConnection::kUdp || c->protocol() == MediaConnection::kZavTcp)) {
          chosen = c;
          break;
        }
      }
      // The cast yields null for a null `chosen` too, so finding no connection and finding one of
      // another type end in the same failure.
      auto* connection = dynamic_cast<Connection*>(chosen);
      if (!connection) {
        setCallErr(err, "failed to obtain a connection pair");
        return failAnswerInbound(err);
      }
      char text[256] = {};
      if (Rendezvous::getRendezvousSipHeader(text, sizeof text, address, port, connection->getLocalBindingPort1(), err))
        return failAnswerInbound(err);
      DebugLog(<< "answerInbound(): redezvous validated");
      mLocalSdp->sdp()->session().information() = text;
      if (!mPeerRendezvous) mPeerRendezvous = PeerRendezvousParams{};
      // Only the address is refreshed; the RTP port stays the one checkRendezvous read from the
      // peer's offer.
      mPeerRendezvous->address = address;
      mPeerNearby = true;
    }
  }

  bool rendezvousAllowed = mPeerNearby;
  if (startMediaStream("answerInbound", rendezvousAllowed, err)) return failAnswerInbound(err);
  // The stream can withdraw the rendezvous while starting. The text must then leave our SDP before
  // focusAndHandOver sends it, which is why the media starts before the hand-over.
  if (mPeerNearby && !rendezvousAllowed) {
    DebugLog(<< "answerInbound(): media stream modified rendezvous status to FALSE");
    mLocalSdp->sdp()->session().information().clear();
  }
  return focusAndHandOver(false, err);
}

// There is no remote SDP yet, so no stream starts here; answerFromAck starts it. The focus is
// taken now all the same.
bool CallState::offerInAnswer(char* err) {
  if (!makeLocalSdp(err, nullptr)) {
    ErrLog(<< "answerInbound(): makeOfferSdp failed! " << err);
    return failAnswerInbound(err);
  }
  return focusAndHandOver(true, err);
}

bool CallState::focusAndHandOver(bool asOffer, char* err) {
  // The focus is settled before any SDP is handed over, so a failure can still be answered with a
  // rejection.
  if (focusOnAnswer(true, err)) return failAnswerInbound(err);
  sip::InviteSessionHandle session = mSessionHandle;
  if (!session) return false;
  // The session is already over, so this returns the failure directly instead of going through
  // failAnswerInbound, which would end or reject it.
  if (session->isTerminated()) {
    setCallErr(err, kCallTerminatedText);
    ErrLog(<< "answerInbound(): " << err);
    return true;
  }
  if (asOffer) {
    DebugLog(<< "answerInbound(): our offer goes in the 200");
    session->provideOffer(*mLocalSdp->sdp());
    mAwaitingAckAnswer = true;
  } else {
    session->provideAnswer(*mLocalSdp->sdp());
  }
  return false;
}

bool CallState::awaitingAnswerInAck() {
  std::lock_guard<RegisteredCall> guard(*this);
  return mAwaitingAckAnswer;
}

// As the answer to an offer of our INVITE, but the call was answered already.
bool CallState::answerFromAck(const sip::SipMessage& ack, const sip::SdpContents& answer, char* err) {
  clearCallErr(err);
  std::lock_guard<RegisteredCall> guard(*this);
  if (!mAwaitingAckAnswer) {
    setCallErr(err, "invalid call state");
    return true;
  }
  // Cleared before the work starts, so the ACK's answer is taken once: a second one is refused
  // even if this one fails below.
  mAwaitingAckAnswer = false;
  mRemoteSdp = std::make_unique<CallStateSdp>(answer, false);
  // Stored before runSrtpDecision, which looks for the peer's SRTP marker in mAnswerMsg.
  mAnswerMsg = ack.clone();
  checkRendezvous(*mRemoteSdp);
  if (selectRemoteCodecs(mRemoteSdp.get(), &ack, true, err)) return true;
  char scratch[kErrSize] = {};
  if (mRemoteSdp->codecSelection()->mHasVideoCodec && getMediaEngineVideoChannel(scratch) < 0)
    ErrLog(<< "answerFromAck(): invalid channel id: " << scratch);
  runSrtpDecision();
  bool rendezvousAllowed = false;
  // No focusOnAnswer here: focusAndHandOver already settled the focus when our offer went out.
  return startMediaStream("answerFromAck", rendezvousAllowed, err);
}

// Decides what happens to the call in focus when this one is answered, according to the media
// mode. Without a registry, or when this call already has the focus, there is nothing to do.
bool CallState::focusOnAnswer(bool inbound, char* err) {
  CallManager* calls = mServices.calls;
  if (!calls) return false;
  const std::string callId = getCallId();
  // The hold keeps the other call locked until this function returns, as the hold and merge
  // operations on it require.
  CallHold other = calls->fetchCallInFocus(err, true, callId);
  if (!other) {
    DebugLog(<< "no calls in focus. focus call_id: " << callId);
    return calls->focus(*this, err);
  }
  if (other.get() == this) return false;
  CallState* call = callStateOf(other);
  if (!call) return false;
  bool failed = false;
  char scratch[kErrSize] = {};
  switch (mMediaMode) {
    case KORV_MEDIA_MODE_FOREGROUND_DUPLEX:
      if (inbound) DebugLog(<< "answer call in KORV_MEDIA_MODE_FOREGROUND_DUPLEX mode: " << mMediaMode);
      // A call in focus without a voice channel (still ringing) has nothing
      // to hold: holding it failed and ended the call being answered.
      if (call->mVoiceChannelId >= 0) {
        failed = call->setVoiceCallOnHold(true, err, nullptr, true);
      } else {
        DebugLog(<< "call in focus has no media yet: not held");
      }
      // The focus moves only once the other call is held; if holding it fails, it keeps the focus
      // and the answer fails.
      if (!failed) failed = calls->focus(*this, err);
      break;
    case KORV_MEDIA_MODE_MERGED_SIMPLEX:
      if (inbound) DebugLog(<< "answer call in KORV_MEDIA_MODE_MERGED_SIMPLEX mode: " << mMediaMode);
      // True means failure, so `||` skips the merge when muting fails. In both merged modes the
      // focus is not moved: this call's channel joins the call that has it.
      failed = muteVoiceCall(true, err) || call->mergeVoiceCall(mVoiceChannelId, err);
      break;
    case KORV_MEDIA_MODE_MERGED_DUPLEX:
      if (inbound) DebugLog(<< "answer call in KORV_MEDIA_MODE_MERGED_DUPLEX mode: " << mMediaMode);
      failed = call->mergeVoiceCall(mVoiceChannelId, err);
      break;
    default:
      setCallErr(err, "invalid media mode!");
      failed = true;
  }
  (void)scratch;
  return failed;
}

// Applies a re-INVITE from the peer to the running stream. Both setReinviteSipMessage and
// setReinviteSdp must have run before it.
bool CallState::answerModified(char* err) {
  clearCallErr(err);
  if (!mReinviteMsg) {
    ErrLog(<< "answerModified(): no reinvite message located");
    setCallErr(err, "invalid call state");
    return true;
  }
  const sip::SipMessage* ids = mReinviteMsg.get();
  fire(KORVSS_REINVITE_RECEIVED, ids);
  // Every failure after KORVSS_REINVITE_RECEIVED leaves through here, so each received event is
  // followed by either KORVSS_REINVITE_FAILED or KORVSS_REINVITE_APPLIED.
  auto failed = [&] {
    fire(KORVSS_REINVITE_FAILED, ids);
    return true;
  };
  if (getMediaEngineVoiceChannelId(true, err) < 0) {
    ErrLog(<< "answerModified(): invalid channel id: " << err);
    return failed();
  }
  if (selectRemoteCodecs(mReinviteSdp.get(), mInviteMsg.get(), false, err)) return failed();
  runSrtpDecision();
  DebugLog(<< "answerModified(): start media streams");
  if (!mMediaStream) {
    ErrLog(<< "answerModified(): no existing media stream?");
    setCallErr(err, "invalid call state!");
    return failed();
  }
  // From here on the stream follows the SDP in the re-INVITE slot, which is the case
  // setReinviteSdp and setRemoteSdp check for before refilling that slot.
  if (mMediaStream->redirect(*mReinviteSdp, err)) return failed();
  // A peer that holds us (sendonly, inactive, or the connection address
  // 0.0.0.0) takes no media from us.
  mPeerHolds = mReinviteSdp->isOnRfc3264Hold();
  // Only the first audio medium decides. An offer with audio sendonly sets mPeerHolds; a later one
  // with sendrecv clears it again.
  for (const auto& medium : mReinviteSdp->sdp()->session().media()) {
    if (medium.name() != "audio") continue;
    const auto direction = medium.direction();
    mPeerHolds = mPeerHolds || direction == sip::SdpContents::Direction::SendOnly ||
                 direction == sip::SdpContents::Direction::Inactive;
    break;
  }
  // Must follow the mPeerHolds update. When the peer resumes, sending starts again only if our own
  // hold does not stop it.
  updateSending();
  fire(KORVSS_REINVITE_APPLIED, ids);
  return false;
}

sip::SdpContents CallState::answerToReinvite(const sip::SdpContents& current) {
  std::lock_guard<RegisteredCall> guard(*this);
  // Works on a copy: `current` is not changed, so the new directions and version exist only in the
  // returned SDP.
  sip::SdpContents answer = current;
  if (!mReinviteSdp || !mReinviteSdp->sdp()) return answer;
  using Direction = sip::SdpContents::Direction;
  auto sends = [](Direction d) { return d == Direction::SendRecv || d == Direction::SendOnly; };
  auto receives = [](Direction d) { return d == Direction::SendRecv || d == Direction::RecvOnly; };
  // Our own hold: inactive, or sendonly while music plays to the peer.
  const Direction ours = !mOnHold ? Direction::SendRecv : mHoldStopsSending ? Direction::Inactive : Direction::SendOnly;
  const auto& offered = mReinviteSdp->sdp()->session().media();
  bool changed = false;
  for (auto& medium : answer.session().media()) {
    // Media are paired by name, with the first offered medium of that name; one the offer does not
    // name keeps its current direction.
    auto it = std::find_if(offered.begin(), offered.end(), [&](const auto& m) { return m.name() == medium.name(); });
    if (it == offered.end()) continue;
    // We send what the peer receives and receive what it sends.
    const bool send = receives(it->direction()) && sends(ours);
    const bool receive = sends(it->direction()) && receives(ours);
    // Offered sendonly while we hold nothing: the peer takes no media, so send is false and
    // receive is true, giving recvonly. Offered sendrecv while our hold plays music (ours is
    // sendonly): send is true and receive is false, giving sendonly.
    const Direction direction = send && receive ? Direction::SendRecv
                                : send          ? Direction::SendOnly
                                : receive       ? Direction::RecvOnly
                                                : Direction::Inactive;
    if (medium.direction() == direction) continue;
    medium.setDirection(direction);
    changed = true;
  }
  // Raised by one however many media changed, and not at all when none did: in SDP offer/answer an
  // unchanged version tells the peer that the description is the same.
  if (changed) ++answer.session().origin().getVersion();
  return answer;
}

}  // namespace korvane
