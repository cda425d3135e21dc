/*
 * Runs an INVITE session from the first offer to the BYE: an in-dialog part shared by both ends, a
 * calling side that also follows forks, and a called side that answers. Received messages and
 * timers come in with the layer lock held and a Posts list to fill, while the application's
 * operations take the lock through a Guard and fill its list. State changes at once under the
 * lock; handler calls wait in the list until the lock is free, holding a handle and a shared
 * message so that both still exist by then. Outgoing messages pass through readyToSend, which lets
 * the handler edit them and keeps later ones behind an ACK not yet sent. An ending queues its BYE
 * or final response first and then calls terminate, so the message precedes onTerminated.
 */
#include "sip/dum/InviteSession.h"

#define VELTO_SUBSYSTEM "DUM"
#include "base/Log.h"
#include "base/Random.h"
#include "sip/dum/BaseCreator.h"
#include "sip/dum/DialogUsageManager.h"
#include "sip/dum/ServerSubscription.h"
#include "sip/stack/Helper.h"

namespace sip {

namespace {
// Static, so the reference stays valid after the call; the SDP getters copy it when nothing has
// been negotiated yet.
const SdpContents& emptySdp() {
  static const SdpContents kEmpty;
  return kEmpty;
}
// Null when there is no body or the body is not SDP. The pointer belongs to msg, so code that
// needs it later has to keep the message alive too.
const SdpContents* sdpOf(const SipMessage& msg) { return dynamic_cast<const SdpContents*>(msg.getContents()); }

// A random time in [fromMs, toMs] in units of 10 ms (RFC 3261 14.1, 14.2).
uint64_t randomWaitMs(uint64_t fromMs, uint64_t toMs) {
  // Both ends can come up: 2100 to 4000 has 1900 / 10 + 1 = 191 steps, and the largest, 190, gives
  // 2100 + 1900 = 4000. toMs must not be below fromMs, as the unsigned difference would wrap.
  return fromMs + 10 * (base::Random::getRandom32() % ((toMs - fromMs) / 10 + 1));
}

// 500 with a Retry-After of 0 to 10 s: an out-of-order request, or a
// re-INVITE while one is still being answered.
std::unique_ptr<SipMessage> tryLater(const SipMessage& request, const char* reason) {
  auto resp = Helper::makeResponse(request, 500, reason);
  // The division cuts to whole seconds, as Retry-After wants: 9990 ms becomes 9, and only a draw
  // of exactly 10000 ms gives 10.
  resp->header(ExtensionHeader("Retry-After")).push_back(StringCategory(Data::from(randomWaitMs(0, 10000) / 1000)));
  return resp;
}
}  // namespace

InviteSession::InviteSession(DialogUsageManager& dum, bool isClient) : BaseUsage(dum), mIsClient(isClient) {}

// Needs a shared_ptr to own the session already, so it cannot be called from a constructor.
InviteSessionHandle InviteSession::getSessionHandle() {
  return InviteSessionHandle(std::static_pointer_cast<InviteSession>(shared_from_this()));
}

// Queues a handler call for after the lock is released. The handle in the closure keeps the
// session alive until then, even if it ends in the meantime. Without a handler the call is
// dropped.
void InviteSession::post(Posts& posts, std::function<void(InviteSessionHandler&, InviteSessionHandle)> call) {
  InviteSessionHandler* h = mDum->inviteHandler();
  if (!h) return;
  InviteSessionHandle self = getSessionHandle();
  posts.push_back([h, self, call = std::move(call)] { call(*h, self); });
}

SdpContents InviteSession::getLocalSdp() const {
  // The result is returned by value because the SDP may be replaced as soon as the lock is
  // released.
  DialogUsageManager::Guard g(*mLock);
  return mLocalSdp ? *mLocalSdp : emptySdp();
}

SdpContents InviteSession::getRemoteSdp() const {
  DialogUsageManager::Guard g(*mLock);
  return mRemoteSdp ? *mRemoteSdp : emptySdp();
}

DialogState InviteSession::dialog() const {
  DialogUsageManager::Guard g(*mLock);
  return mDialog;
}

InviteSession::State InviteSession::state() const {
  DialogUsageManager::Guard g(*mLock);
  return mState;
}

// Sends a message after the handler's last edit. before, when given, runs under the lock on the
// edited message just ahead of the stack's send, so what it records is what goes out. Without a
// handler there is nothing to wait for, and the message leaves at once under the caller's lock.
void InviteSession::readyToSend(std::unique_ptr<SipMessage> msg, Posts& posts, BeforeSend before) {
  InviteSessionHandler* h = mDum->inviteHandler();
  if (!h) {
    if (before) before(*mDum, *msg);
    mDum->getSipStack().send(std::move(msg));
    return;
  }
  // The handler runs without the lock; the message goes out after it, in the
  // order the session made its messages.
  // Held so the job can hand the message itself to the stack (a job runs once).
  auto out = std::make_shared<std::unique_ptr<SipMessage>>(std::move(msg));
  InviteSessionHandle self = getSessionHandle();
  const bool ack = (*out)->isRequest() && (*out)->method() == MethodTypes::ACK;
  // The gate is shared with the jobs, since a job may run on another thread, after the session has
  // moved on.
  std::shared_ptr<AckGate> gate = mAckGate;
  auto job = [h, self, out, ack, gate, lock = mLock, before = std::move(before)] {
    if (!*out) return;
    // No lock is needed for the edit: the message belongs to this job alone until the stack takes
    // it.
    h->onReadyToSend(self, **out);
    Posts held;
    {
      DialogUsageManager::Guard g(*lock);
      // The ACK is on its way, so the gate opens and the messages held behind it are taken over
      // under the lock. They run after the block, because each of them calls the handler, which
      // must happen without the lock.
      if (ack) {
        gate->open = true;
        held.swap(gate->held);
      }
      DialogUsageManager* dum = g.dum();
      // The layer may have gone while the job waited; then this message and the held ones are
      // dropped.
      if (!dum) return;
      if (before) before(*dum, **out);
      dum->getSipStack().send(std::move(*out));
    }
    for (auto& next : held) next();
  };
  // An ACK is queued but not sent. Its job may sit in another thread's list, so list order alone
  // would let this message overtake it. Example: provideAnswer queues the ACK, end() on another
  // thread makes a BYE; the BYE waits here and the ACK's job runs it right after sending.
  if (!gate->open) {
    gate->held.push_back(std::move(job));
    return;
  }
  // Closed under the lock when the ACK is queued, so whatever the session makes from now on waits
  // for it.
  if (ack) gate->open = false;
  posts.push_back(std::move(job));
}

void InviteSession::sendRequest(std::unique_ptr<SipMessage> msg, Posts& posts, bool expectResponse) {
  // Prepared before the handler sees it, so the handler edits a complete message. Without an
  // owner, responses do not come back to the session.
  mDum->prepareRequest(*msg, expectResponse ? shared_from_this() : nullptr);
  readyToSend(std::move(msg), posts);
}

void InviteSession::sendResponse(std::unique_ptr<SipMessage> msg, Posts& posts) {
  mDum->prepareResponse(*msg);
  readyToSend(std::move(msg), posts);
}

// An ACK gets no response, so it has no owner. It is remembered after the handler's edit, which
// makes the ACK repeated for a retransmitted 2xx the same as the first.
void InviteSession::sendAck(std::unique_ptr<SipMessage> ack, Posts& posts) {
  mDum->prepareRequest(*ack, nullptr);
  readyToSend(std::move(ack), posts, [](DialogUsageManager& dum, const SipMessage& out) { dum.rememberAck(out); });
}

bool InviteSession::isConnected() const {
  // A re-INVITE under way in either direction still counts as connected. Accepted does not: our
  // 2xx is out, but its ACK has not come.
  DialogUsageManager::Guard g(*mLock);
  return mState == State::Connected || mState == State::SentReInvite || mState == State::ReceivedReInvite;
}

bool InviteSession::isTerminated() const { return mEnded; }

bool InviteSession::isEarly() const {
  DialogUsageManager::Guard g(*mLock);
  // Early is the calling side after a provisional response with a To tag, Offered the called side
  // before its final answer.
  return mState == State::Early || mState == State::Offered;
}

NameAddr InviteSession::peerAddr() const {
  DialogUsageManager::Guard g(*mLock);
  return mDialog.remoteNameAddr;
}

std::optional<Tuple> InviteSession::peerTransportAddr() const {
  DialogUsageManager::Guard g(*mLock);
  return mPeerTuple;
}

// Marks the session ended without queueing onTerminated or telling the layer, unlike terminate.
// Timers still queued find mEnded set and do nothing.
void InviteSession::detach() {
  mEnded = true;
  mState = State::Terminated;
}

// The common end of a session. A second call returns at once, so onTerminated is queued only once.
// Callers queue their BYE or final response before calling this.
void InviteSession::terminate(InviteSessionHandler::TerminatedReason reason, const SipMessage* msg, Posts& posts) {
  if (mState == State::Terminated && mEnded) return;
  mState = State::Terminated;
  mEnded = true;
  releaseTimers();
  // The key is set only once an INVITE was answered with a 2xx. Without this the 2xx would go on
  // being repeated for a session that is over.
  if (!mRetransKey.empty()) mDum->stopRetransmit2xx(mRetransKey);
  // msg is only borrowed for this call, while the handler reads it later.
  std::shared_ptr<const SipMessage> copy = msg ? mDum->share(*msg) : nullptr;
  post(posts, [reason, copy](InviteSessionHandler& h, InviteSessionHandle s) { h.onTerminated(s, reason, copy.get()); });
  mDum->usageEnded(shared_from_this());
}

void InviteSession::sendBye(Posts& posts) {
  // A 2xx is ACKed even when we hang up before answering its offer.
  if (mPendingAck) sendAck(std::move(mPendingAck), posts);
  // If an ACK was queued just above, the gate is closed and the BYE goes out behind it.
  auto bye = mDialog.makeRequest(MethodTypes::BYE);
  // Kept beyond terminate: onInDialogResponse still accepts a 401 or 407 to the BYE of an ended
  // session and finds the request here by its CSeq.
  mSent[bye->header(h_CSeq).sequence()] = bye->clone();  // a proxy may ask for credentials
  sendRequest(std::move(bye), posts);
}

// Answers with the tag and contact of our dialog. A 2xx to an INVITE is also repeated until its
// ACK comes; for other methods it is sent once.
void InviteSession::send2xx(const SipMessage& request, int code, const SdpContents* sdp, Posts& posts,
                            const ExtensionHeader* header, const StringCategory* value) {
  auto resp = Helper::makeResponseWithTag(request, code, mDialog.localTag);
  resp->setSource(request.getSource());
  resp->header(h_Contacts).clear();
  resp->header(h_Contacts).push_back(mDialog.localContact);
  if (sdp) resp->setContents(*sdp);
  if (header && value) resp->header(*header).push_back(*value);
  mDum->prepareResponse(*resp);
  if (request.method() != MethodTypes::INVITE) {
    readyToSend(std::move(resp), posts);
    return;
  }
  // Our tag is in the To header of both this response and the peer's ACK, so handleAck arrives at
  // the same key and can stop the retransmissions.
  mRetransKey = DialogUsageManager::retransmitKey(*resp, true);
  // Weak, so that pending retransmissions do not keep an ended session in memory.
  std::weak_ptr<BaseUsage> weak = shared_from_this();
  // Retransmitted as the handler left it.
  readyToSend(std::move(resp), posts, [weak](DialogUsageManager& dum, const SipMessage& out) {
    auto me = weak.lock();
    // The session may have ended between queueing and sending. The 2xx still goes out, but
    // repeating must not start: terminate has already made its stop call and nothing would make
    // another.
    if (!me || me->isEnded()) return;
    dum.startRetransmit2xx(out, [weak](Posts& p) {
      auto session = std::static_pointer_cast<InviteSession>(weak.lock());
      if (!session || session->mEnded) return;
      WarningLog(<< "no ACK for our 2xx; ending the session");
      // The handler hears of the missing ACK first, then the BYE is sent, then onTerminated
      // follows with Timeout.
      session->post(p, [](InviteSessionHandler& h, InviteSessionHandle s) { h.onAckNotReceived(s); });
      session->sendBye(p);
      session->terminate(InviteSessionHandler::TerminatedReason::Timeout, nullptr, p);
    });
  });
}

void InviteSession::end() {
  DialogUsageManager::Guard g(*mLock);
  if (endedCheck("end")) return;
  sendBye(g.posts());
  terminate(InviteSessionHandler::TerminatedReason::LocalBye, nullptr, g.posts());
}

// Here only a re-INVITE can be refused, and the session stays connected with what was agreed
// before. The first INVITE is refused in ServerInviteSession::reject.
void InviteSession::reject(int statusCode) {
  DialogUsageManager::Guard g(*mLock);
  if (endedCheck("reject")) return;
  if (mState == State::ReceivedReInvite && mPendingReInvite) {
    sendResponse(Helper::makeResponse(*mPendingReInvite, statusCode), g.posts());
    mPendingReInvite.reset();
    mState = State::Connected;
    return;
  }
  InfoLog(<< "reject: no offer to reject");
}

// When connected, the offer goes out in a re-INVITE. When the peer sent a re-INVITE without SDP,
// it goes out in our 2xx and the answer comes in the ACK. In other states the SDP is only stored;
// a session still being offered uses it in provisional(183) and accept.
void InviteSession::provideOffer(const SdpContents& offer) {
  DialogUsageManager::Guard g(*mLock);
  if (endedCheck("provideOffer")) return;
  mLocalSdp = std::make_unique<SdpContents>(offer);
  if (mState == State::Connected) {
    mGlareReInvite.reset();  // this offer replaces one waiting to be sent again
    mGlareRetries = 0;
    mSentReInvite = mDialog.makeRequest(MethodTypes::INVITE);
    mSentReInvite->setContents(offer);
    mReInviteHadOffer = true;
    mState = State::SentReInvite;
    // A clone is sent, since mSentReInvite is needed again if the peer asks for credentials or
    // answers 491.
    sendRequest(mSentReInvite->clone(), g.posts());
  } else if (mState == State::ReceivedReInvite && mPendingReInvite && !sdpOf(*mPendingReInvite)) {
    send2xx(*mPendingReInvite, 200, mLocalSdp.get(), g.posts());
    // Tells handleAck that SDP in the coming ACK is the answer to this offer.
    mAwaitingAckAnswer = true;
    mDialog.remoteCSeq = mPendingReInvite->header(h_CSeq).sequence();
    mPendingReInvite.reset();
    mState = State::Connected;
  }
}

// The answer travels in whichever message is open: the 2xx to the peer's re-INVITE, or the ACK
// held back because the peer's 2xx carried the offer. Otherwise it is only stored, which is how
// accept gets its SDP.
void InviteSession::provideAnswer(const SdpContents& answer) {
  DialogUsageManager::Guard g(*mLock);
  if (endedCheck("provideAnswer")) return;
  mLocalSdp = std::make_unique<SdpContents>(answer);
  if (mState == State::ReceivedReInvite && mPendingReInvite) {
    send2xx(*mPendingReInvite, 200, mLocalSdp.get(), g.posts());
    mPendingReInvite.reset();
    mState = State::Connected;
  } else if (mPendingAck) {
    mPendingAck->setContents(answer);
    sendAck(std::move(mPendingAck), g.posts());
  }
}

// Sends a re-INVITE without SDP, so the peer makes the offer in its 2xx. The ACK is then held
// until provideAnswer supplies the answer.
void InviteSession::requestOffer() {
  DialogUsageManager::Guard g(*mLock);
  if (endedCheck("requestOffer")) return;
  if (mState != State::Connected) {
    InfoLog(<< "requestOffer: not connected");
    return;
  }
  mGlareReInvite.reset();
  mGlareRetries = 0;
  mSentReInvite = mDialog.makeRequest(MethodTypes::INVITE);
  // Makes the 2xx handling read the SDP as an offer rather than an answer.
  mReInviteHadOffer = false;
  mState = State::SentReInvite;
  sendRequest(mSentReInvite->clone(), g.posts());
}

void InviteSession::info(const Contents& contents) {
  DialogUsageManager::Guard g(*mLock);
  if (endedCheck("info")) return;
  auto req = mDialog.makeRequest(MethodTypes::INFO);
  req->setContents(contents);
  // Filed by CSeq so that a challenge can be answered by sending the request again; a final
  // response removes it.
  mSent[req->header(h_CSeq).sequence()] = req->clone();
  sendRequest(std::move(req), g.posts());
}

// Answers the INFO or MESSAGE last received. The slot is emptied, so a second call does nothing.
void InviteSession::acceptNIT(int statusCode) {
  DialogUsageManager::Guard g(*mLock);
  if (endedCheck("acceptNIT")) return;
  if (!mPendingNit) return;
  sendResponse(Helper::makeResponse(*mPendingNit, statusCode), g.posts());
  mPendingNit.reset();
}

// The status code alone makes it a refusal; the path is the same.
void InviteSession::rejectNIT(int statusCode) { acceptNIT(statusCode); }

// The final response arrives as onReferAccepted or onReferRejected. NOTIFYs about its progress are
// answered with 200 in onRequest and not passed on.
void InviteSession::refer(const NameAddr& referTo) {
  DialogUsageManager::Guard g(*mLock);
  if (endedCheck("refer")) return;
  auto req = mDialog.makeRequest(MethodTypes::REFER);
  req->header(h_ReferTo) = referTo;
  req->header(h_ReferredBy) = mDialog.localNameAddr;
  mSent[req->header(h_CSeq).sequence()] = req->clone();
  sendRequest(std::move(req), g.posts());
}

// The first ACK moves Accepted to Connected. An ACK to a later 2xx, or a repeated one, finds
// another state and reports no new connection.
void InviteSession::handleAck(const SipMessage& ack, Posts& posts) {
  mDum->stopRetransmit2xx(DialogUsageManager::retransmitKey(ack, true));
  const SdpContents* sdp = sdpOf(ack);
  if (mState == State::Accepted) {
    mState = State::Connected;
    const auto copy = mDum->share(ack);
    post(posts, [copy](InviteSessionHandler& h, InviteSessionHandle s) { h.onConnected(s, *copy); });
  }
  // SDP in an ACK counts only if our 2xx carried the offer. Clearing the flag keeps a repeated ACK
  // from reporting the answer twice.
  if (sdp && mAwaitingAckAnswer) {
    mAwaitingAckAnswer = false;
    mRemoteSdp = std::make_shared<const SdpContents>(*sdp);
    const auto copy = mDum->share(ack);
    // Points at the SDP inside copy while sharing ownership of the whole message, so the body
    // lives as long as the handler call needs it.
    const std::shared_ptr<const SdpContents> body(copy, sdpOf(*copy));
    post(posts, [copy, body](InviteSessionHandler& h, InviteSessionHandle s) { h.onAnswer(s, *copy, *body); });
  } else if (mAwaitingAckAnswer) {
    mAwaitingAckAnswer = false;
    const auto copy = mDum->share(ack);
    post(posts, [copy](InviteSessionHandler& h, InviteSessionHandle s) { h.onIllegalNegotiation(s, *copy); });
  }
}

void InviteSession::handleReInvite(const SipMessage& request, Posts& posts) {
  if (mState == State::SentReInvite) {
    sendResponse(Helper::makeResponse(request, 491), posts);  // glare (RFC 3261 14.2)
    return;
  }
  // Either the last re-INVITE still waits for provideOffer, provideAnswer or reject, or our first
  // 2xx has no ACK yet. A second exchange cannot start until that is done.
  if (mState != State::Connected) {
    sendResponse(tryLater(request, "Previous INVITE not answered"), posts);
    return;
  }
  mPendingReInvite = request.clone();
  // A re-INVITE may move the peer to a new contact, and later requests have to go there.
  mDialog.updateTarget(request);
  mState = State::ReceivedReInvite;
  const auto copy = mDum->share(request);
  if (const SdpContents* sdp = sdpOf(request)) {
    mRemoteSdp = std::make_shared<const SdpContents>(*sdp);
    const std::shared_ptr<const SdpContents> body(copy, sdpOf(*copy));
    post(posts, [copy, body](InviteSessionHandler& h, InviteSessionHandle s) { h.onOffer(s, *copy, *body); });
  } else {
    post(posts, [copy](InviteSessionHandler& h, InviteSessionHandle s) { h.onOfferRequired(s, *copy); });
  }
}

void InviteSession::onRequest(const SipMessage& request, Posts& posts) {
  if (mEnded) {
    // An ACK never gets a response. The layer sends the 481 directly, without onReadyToSend.
    if (request.method() != MethodTypes::ACK) mDum->sendResponse(Helper::makeResponse(request, 481));
    return;
  }
  if (request.getSource()) mPeerTuple = *request.getSource();
  const MethodTypes method = request.method();
  // ACK and CANCEL carry the CSeq number of the INVITE they belong to, so this check would wrongly
  // refuse them.
  if (method != MethodTypes::ACK && method != MethodTypes::CANCEL) {
    // RFC 3261 12.2.2: a number below the last one is out of order.
    const uint32_t cseq = request.header(h_CSeq).sequence();
    // Zero means no number from the peer is known yet. With 5 as the last one, a 4 or an INFO
    // numbered 5 gets 500, an INVITE numbered 5 is ignored as a repeat, and 6 or 9 is taken, since
    // gaps are allowed.
    if (mDialog.remoteCSeq != 0) {
      if (cseq < mDialog.remoteCSeq || (cseq == mDialog.remoteCSeq && method != MethodTypes::INVITE)) {
        sendResponse(tryLater(request, "Out of order"), posts);
        return;
      }
      if (cseq == mDialog.remoteCSeq) return;  // the same INVITE again; its transaction answers it
    }
    mDialog.remoteCSeq = cseq;
  }
  const auto copy = mDum->share(request);
  switch (method) {
    case MethodTypes::ACK:
      handleAck(request, posts);
      return;
    case MethodTypes::BYE:
      sendResponse(Helper::makeResponse(request, 200), posts);
      terminate(InviteSessionHandler::TerminatedReason::RemoteBye, &request, posts);
      return;
    case MethodTypes::INVITE:
      handleReInvite(request, posts);
      return;
    case MethodTypes::INFO:
      // Answered later, when the application calls acceptNIT or rejectNIT.
      mPendingNit = request.clone();
      post(posts, [copy](InviteSessionHandler& h, InviteSessionHandle s) { h.onInfo(s, *copy); });
      return;
    case MethodTypes::MESSAGE:
      mPendingNit = request.clone();
      post(posts, [copy](InviteSessionHandler& h, InviteSessionHandle s) { h.onMessage(s, *copy); });
      return;
    case MethodTypes::REFER: {
      if (!request.exists(h_ReferTo)) {
        sendResponse(Helper::makeResponse(request, 400), posts);
        return;
      }
      // The subscription is tied to this session; the handler accepts or rejects the REFER through
      // its handle.
      auto sub = makeUsage<ServerSubscription>(*mDum, request,
                                                      std::static_pointer_cast<InviteSession>(shared_from_this()));
      ServerSubscriptionHandle sh = sub->getHandle();
      post(posts, [copy, sh](InviteSessionHandler& h, InviteSessionHandle s) { h.onRefer(s, sh, *copy); });
      return;
    }
    case MethodTypes::NOTIFY:
      // Progress of a REFER we sent.
      sendResponse(Helper::makeResponse(request, 200), posts);
      return;
    case MethodTypes::CANCEL:
      return;
    default:
      sendResponse(Helper::makeResponse(request, 501), posts);
      return;
  }
}

void InviteSession::onResponse(const SipMessage& response, Posts& posts) { onInDialogResponse(response, posts); }

// Handles final responses to requests sent inside the dialog. A challenge is tried again with
// credentials where possible; anything else is reported by method. Provisional responses are
// ignored.
void InviteSession::onInDialogResponse(const SipMessage& response, Posts& posts) {
  const int code = response.statusCode();
  const MethodTypes method = response.method();
  // The session has ended when its BYE is answered; only a challenge still matters.
  if (mEnded && !(method == MethodTypes::BYE && (code == 401 || code == 407))) return;
  if (code < 200) return;
  const auto copy = mDum->share(response);
  if ((code == 401 || code == 407)) {
    std::unique_ptr<SipMessage> original;
    if (method == MethodTypes::INVITE && mSentReInvite) {
      original = mSentReInvite->clone();
    } else if (auto it = mSent.find(response.header(h_CSeq).sequence()); it != mSent.end()) {
      original = it->second->clone();
      // The retry gets a new number and is filed under that. An INFO sent as 7 and challenged
      // leaves as 8 if nothing else was sent since.
      mSent.erase(it);
    }
    // When no credentials can be given, the code goes on below and the challenge is reported like
    // any other failure.
    if (original && mDum->authManager().handle(*original, response, *mDum->getMasterProfile())) {
      original->header(h_CSeq).sequence() = ++mDialog.localCSeq;
      if (method == MethodTypes::INVITE) {
        mSentReInvite = original->clone();
      } else {
        mSent[original->header(h_CSeq).sequence()] = original->clone();
      }
      sendRequest(std::move(original), posts);
      return;
    }
  }
  if (method != MethodTypes::INVITE) mSent.erase(response.header(h_CSeq).sequence());
  switch (method) {
    case MethodTypes::INVITE: {
      // A repeated 2xx finds the state back at Connected and stops here.
      if (mState != State::SentReInvite || !mSentReInvite) return;
      if (code / 100 == 2) {
        mDialog.updateTarget(response);
        auto ack = mDialog.makeRequest(MethodTypes::ACK);
        // The ACK to a 2xx must carry the number of its INVITE, not the dialog's next one.
        ack->header(h_CSeq).sequence() = response.header(h_CSeq).sequence();
        mState = State::Connected;
        const SdpContents* sdp = sdpOf(response);
        // If we offered, the ACK goes out now and the SDP is the answer. If we did not, the SDP is
        // an offer and the ACK waits for provideAnswer. A 2xx without SDP breaks the exchange in
        // both cases: it is still acknowledged, then reported as illegal.
        if (mReInviteHadOffer) {
          sendAck(std::move(ack), posts);
          if (sdp) {
            mRemoteSdp = std::make_shared<const SdpContents>(*sdp);
            const std::shared_ptr<const SdpContents> body(copy, sdpOf(*copy));
            post(posts, [copy, body](InviteSessionHandler& h, InviteSessionHandle s) { h.onAnswer(s, *copy, *body); });
          } else {
            post(posts, [copy](InviteSessionHandler& h, InviteSessionHandle s) { h.onIllegalNegotiation(s, *copy); });
          }
        } else if (sdp) {
          mRemoteSdp = std::make_shared<const SdpContents>(*sdp);
          mPendingAck = std::move(ack);
          const std::shared_ptr<const SdpContents> body(copy, sdpOf(*copy));
          post(posts, [copy, body](InviteSessionHandler& h, InviteSessionHandle s) { h.onOffer(s, *copy, *body); });
        } else {
          sendAck(std::move(ack), posts);
          post(posts, [copy](InviteSessionHandler& h, InviteSessionHandle s) { h.onIllegalNegotiation(s, *copy); });
        }
        mSentReInvite.reset();
        mGlareRetries = 0;
      } else {
        // A refused re-INVITE leaves the session as it was before.
        mState = State::Connected;
        // Both sides sent a re-INVITE at once. Ours is set aside and tried again after a random
        // wait, without telling the handler, until the retries are used up; then the 491 is
        // reported as a rejected offer.
        if (code == 491 && mGlareRetries < kMaxGlareRetries) {
          mGlareReInvite = std::move(mSentReInvite);
          scheduleGlareRetry();
          return;
        }
        mSentReInvite.reset();
        // These two say that the peer no longer knows the dialog or does not answer, so the whole
        // session ends and not just the re-INVITE.
        if (code == 481 || code == 408) {
          sendBye(posts);
          terminate(InviteSessionHandler::TerminatedReason::Error, &response, posts);
          return;
        }
        post(posts, [copy](InviteSessionHandler& h, InviteSessionHandle s) { h.onOfferRejected(s, *copy); });
      }
      return;
    }
    case MethodTypes::INFO:
      post(posts, [copy, code](InviteSessionHandler& h, InviteSessionHandle s) {
        if (code / 100 == 2) {
          h.onInfoSuccess(s, *copy);
        } else {
          h.onInfoFailure(s, *copy);
        }
      });
      return;
    case MethodTypes::MESSAGE:
      post(posts, [copy, code](InviteSessionHandler& h, InviteSessionHandle s) {
        if (code / 100 == 2) {
          h.onMessageSuccess(s, *copy);
        } else {
          h.onMessageFailure(s, *copy);
        }
      });
      return;
    case MethodTypes::REFER:
      post(posts, [copy, code](InviteSessionHandler& h, InviteSessionHandle s) {
        if (code / 100 == 2) {
          h.onReferAccepted(s, ClientSubscriptionHandle(), *copy);
        } else {
          h.onReferRejected(s, *copy);
        }
      });
      return;
    default:
      return;
  }
}

void InviteSession::scheduleGlareRetry() {
  // Counts each wait, including those where retryGlareReInvite found the session still busy, so
  // the attempts stay bounded.
  ++mGlareRetries;
  // RFC 3261 14.1: the owner of the Call-ID (the caller) waits 2.1 to 4 s, the other 0 to 2 s.
  const uint64_t waitMs = mIsClient ? randomWaitMs(2100, 4000) : randomWaitMs(0, 2000);
  std::weak_ptr<BaseUsage> weak = shared_from_this();
  mDum->addTimer(mDum->clock().nowMs() + waitMs, [weak](Posts& posts) {
    auto me = std::static_pointer_cast<InviteSession>(weak.lock());
    // A newer provideOffer or requestOffer clears mGlareReInvite, and then this timer has nothing
    // to do.
    if (me && !me->mEnded && me->mGlareReInvite) me->retryGlareReInvite(posts);
  });
}

void InviteSession::retryGlareReInvite(Posts& posts) {
  if (mState != State::Connected) {
    // Still busy with the peer's re-INVITE: wait again, a bounded number of times.
    if (mGlareRetries < kMaxGlareRetries) {
      scheduleGlareRetry();
      return;
    }
    mGlareReInvite.reset();
    InfoLog(<< "re-INVITE given up after repeated glare");
    return;
  }
  std::unique_ptr<SipMessage> previous = std::move(mGlareReInvite);
  // A new request is made from the dialog as it is now, since number and target may have changed
  // during the wait; only the SDP is taken from the old one.
  mSentReInvite = mDialog.makeRequest(MethodTypes::INVITE);
  if (const SdpContents* sdp = sdpOf(*previous)) {
    mSentReInvite->setContents(*sdp);
    mLocalSdp = std::make_unique<SdpContents>(*sdp);
  }
  mReInviteHadOffer = sdpOf(*previous) != nullptr;
  mState = State::SentReInvite;
  sendRequest(mSentReInvite->clone(), posts);
}

// ---- ClientInviteSession ----

ClientInviteSession::ClientInviteSession(DialogUsageManager& dum, std::unique_ptr<SipMessage> invite,
                                         const SdpContents* offer)
    : InviteSession(dum, true), mInvite(std::move(invite)) {
  if (offer) mLocalSdp = std::make_unique<SdpContents>(*offer);
}

ClientInviteSessionHandle ClientInviteSession::getHandle() {
  return ClientInviteSessionHandle(std::static_pointer_cast<ClientInviteSession>(shared_from_this()));
}

SipMessage ClientInviteSession::invite() const {
  DialogUsageManager::Guard g(*mLock);
  return *mInvite;
}

// Takes the dialog's first values from the INVITE as it was sent, so edits made to it before
// sending count. The remote tag stays empty until a response brings one.
void ClientInviteSession::started(const SipMessage& sent) {
  *mInvite = sent;
  mDialog.callId = sent.header(h_CallId).value();
  mDialog.localTag = sent.header(h_From).param(p_tag);
  mDialog.localNameAddr = sent.header(h_From);
  mDialog.localNameAddr.remove(p_tag);
  mDialog.remoteNameAddr = sent.header(h_To);
  mDialog.localCSeq = sent.header(h_CSeq).sequence();
  if (sent.exists(h_Contacts)) mDialog.localContact = sent.header(h_Contacts).front();
  if (const SdpContents* sdp = sdpOf(sent)) mLocalSdp = std::make_unique<SdpContents>(*sdp);
  // In seconds, with zero or less meaning no limit: 180 gives a timer 180000 ms from now.
  const int stale = mDum->getMasterProfile()->getDefaultStaleCallTime();
  if (stale > 0) {
    std::weak_ptr<BaseUsage> weak = shared_from_this();
    mStaleTimer = mDum->addTimer(mDum->clock().nowMs() + static_cast<uint64_t>(stale) * 1000, [weak](Posts& posts) {
      auto me = std::static_pointer_cast<ClientInviteSession>(weak.lock());
      // The timer has run, so its id is dropped before anything tries to cancel it.
      if (me) me->mStaleTimer.reset();
      if (!me || me->mEnded || (me->mState != State::Initial && me->mState != State::Early)) return;
      InfoLog(<< "no final response to our INVITE in time; cancelling");
      if (InviteSessionHandler* h = me->mDum->inviteHandler()) {
        ClientInviteSessionHandle self = me->getHandle();
        posts.push_back([h, self] { h->onStaleCallTimeout(self); });
      }
      me->mCancelled = true;
      me->mState = State::Cancelling;
      // The session does not end here. It stays in Cancelling until the INVITE gets its final
      // response, and onInviteResponse then terminates it.
      me->sendRequest(Helper::makeCancel(*me->mInvite), posts);
    });
  }
}

void ClientInviteSession::cancelStaleTimer() {
  // A queued timer would hold this session's memory for the whole stale-call time.
  if (mStaleTimer) mDum->cancelTimer(*mStaleTimer);
  mStaleTimer.reset();
}

void ClientInviteSession::end() {
  DialogUsageManager::Guard g(*mLock);
  if (endedCheck("end")) return;
  // A BYE needs an answered INVITE, so before that a CANCEL is sent. If a 2xx crosses it on the
  // way, onInviteResponse sends ACK and BYE instead.
  if (mState == State::Initial || mState == State::Early) {
    mCancelled = true;
    mState = State::Cancelling;
    sendRequest(Helper::makeCancel(*mInvite), g.posts());
    return;
  }
  if (mState == State::Cancelling) return;
  sendBye(g.posts());
  terminate(InviteSessionHandler::TerminatedReason::LocalBye, nullptr, g.posts());
}

// Passes the call's progress to whoever sent the REFER that started it, if one did. A final code
// is the last to be reported, so the member is released; the local pointer keeps the subscription
// alive for that send.
void ClientInviteSession::notifyRefer(int code) {
  std::shared_ptr<ServerSubscription> sub = mReferSub;
  if (!sub) return;
  if (code >= 200) mReferSub.reset();
  if (!sub->isEnded()) sub->send(code);
}

// Ends a dialog nobody wants: a 2xx has to be acknowledged even then. A temporary DialogState is
// used so the session's own dialog stays untouched, and neither request has an owner.
void ClientInviteSession::ackAndBye(const SipMessage& response) {
  DialogState d;
  d.initAsUac(*mInvite, response);
  auto ack = d.makeRequest(MethodTypes::ACK);
  ack->header(h_CSeq).sequence() = mInvite->header(h_CSeq).sequence();
  mDum->rememberAck(*ack);
  mDum->sendRequest(std::move(ack), nullptr);
  mDum->sendRequest(d.makeRequest(MethodTypes::BYE), nullptr);
}

// Responses to the first INVITE are told from those to re-INVITEs by their CSeq. The answer to a
// CANCEL means nothing here, as the INVITE's own final response decides.
void ClientInviteSession::onResponse(const SipMessage& response, Posts& posts) {
  if (response.method() == MethodTypes::INVITE &&
      response.header(h_CSeq).sequence() == mInvite->header(h_CSeq).sequence()) {
    onInviteResponse(response, posts);
    return;
  }
  if (response.method() == MethodTypes::CANCEL) return;
  InviteSession::onResponse(response, posts);
}

void ClientInviteSession::onInviteResponse(const SipMessage& response, Posts& posts) {
  const int code = response.statusCode();
  const Data& tag = response.header(h_To).param(p_tag);
  if (code >= 200) cancelStaleTimer();
  if (response.getSource()) mPeerTuple = *response.getSource();
  const auto copy = mDum->share(response);
  ClientInviteSessionHandle self = getHandle();
  InviteSessionHandler* handler = mDum->inviteHandler();
  const SdpContents* sdp = sdpOf(response);

  if (code / 100 == 2) {
    if (mState == State::Connected || mState == State::SentReInvite || mState == State::ReceivedReInvite ||
        mState == State::Terminated) {
      // Another tag means that a second fork answered too; it is hung up at once. The same tag is
      // a repeat for a live session and needs nothing more here.
      if (tag != mDialog.remoteTag || mState == State::Terminated) {
        InfoLog(<< "2xx from another fork or after the end; ACK and BYE: " << response.brief());
        ackAndBye(response);
      }
      return;
    }
    if (mCancelled) {
      ackAndBye(response);
      terminate(InviteSessionHandler::TerminatedReason::LocalCancel, &response, posts);
      return;
    }
    // The fork that answers need not be the one whose early dialog this session had taken, so the
    // key may change and the old entry must go.
    const Data oldKey = mDialog.key();
    const uint32_t inviteCSeq = mInvite->header(h_CSeq).sequence();
    // initAsUac fills the whole dialog state anew, so the contact we sent is put back afterwards.
    NameAddr contact = mDialog.localContact;
    mDialog.initAsUac(*mInvite, response);
    mDialog.localContact = contact;
    mDialog.localCSeq = inviteCSeq;
    if (oldKey != mDialog.key()) mDum->unregisterDialog(oldKey);
    mDum->registerDialog(mDialog.key(), shared_from_this());
    for (auto& [forkTag, fork] : mForks) {
      // Marked ended directly instead of through terminate, so the handler gets onForkDestroyed
      // and no onTerminated.
      fork->mEnded = true;
      fork->mState = State::Terminated;
      mDum->unregisterDialog(fork->mDialog.key());
      // The winner's dialog lives on in this session, so every fork object ends.
      if (handler) {
        ClientInviteSessionHandle fh = fork->getHandle();
        posts.push_back([handler, fh] { handler->onForkDestroyed(fh); });
      }
    }
    mForks.clear();
    auto ack = mDialog.makeRequest(MethodTypes::ACK);
    ack->header(h_CSeq).sequence() = inviteCSeq;
    mState = State::Connected;
    // Without an earlier provisional response this 2xx is the first the handler hears of the
    // session, so onNewSession goes ahead of the other calls.
    if (!mNewSessionReported && handler) {
      mNewSessionReported = true;
      // SDP in the 2xx answers our offer if we made one and is the peer's offer if we did not.
      auto oat = sdp ? (mLocalSdp ? OfferAnswerType::Answer : OfferAnswerType::Offer) : OfferAnswerType::None;
      posts.push_back([handler, self, oat, copy] { handler->onNewSession(self, oat, *copy); });
    }
    // The answer (or offer) of the 2xx is handed over before the session is
    // reported connected: media is set up from it first.
    const auto connected = [handler, self, copy] { handler->onConnected(self, *copy); };
    if (sdp && mLocalSdp) {
      sendAck(std::move(ack), posts);
      mRemoteSdp = std::make_shared<const SdpContents>(*sdp);
      const std::shared_ptr<const SdpContents> body(copy, sdpOf(*copy));
      post(posts, [copy, body](InviteSessionHandler& h, InviteSessionHandle s) { h.onAnswer(s, *copy, *body); });
    } else if (sdp) {
      mRemoteSdp = std::make_shared<const SdpContents>(*sdp);
      // Held until provideAnswer puts our answer into it; sendBye sends it without one if the
      // session ends first.
      mPendingAck = std::move(ack);
      const std::shared_ptr<const SdpContents> body(copy, sdpOf(*copy));
      post(posts, [copy, body](InviteSessionHandler& h, InviteSessionHandle s) { h.onOffer(s, *copy, *body); });
    } else {
      sendAck(std::move(ack), posts);
    }
    if (handler) posts.push_back(connected);
    notifyRefer(code);
    return;
  }

  // A late provisional or failure must not disturb a session that is already connected or over.
  if (mState != State::Initial && mState != State::Early && mState != State::Cancelling) return;

  if (code < 200) {
    if (code == 100) {
      if (auto* ds = mDum->dialogSetHandler()) posts.push_back([ds, copy] { ds->onTrying(AppDialogSetHandle(), *copy); });
      return;
    }
    notifyRefer(code);
    // After our CANCEL only the final response matters to the handler.
    if (mCancelled) return;
    if (tag.empty()) {
      if (auto* ds = mDum->dialogSetHandler()) posts.push_back([ds, copy] { ds->onNonDialogCreatingProvisional(AppDialogSetHandle(), *copy); });
      return;
    }
    // The first tagged response gives its dialog to this session. Example: 180 with tag a is this
    // session, 180 with tag b makes an entry in mForks, and 183 with tag a comes back here.
    if (mDialog.remoteTag.empty() || mDialog.remoteTag == tag) {
      if (mDialog.remoteTag.empty()) {
        NameAddr contact = mDialog.localContact;
        mDialog.initAsUac(*mInvite, response);
        mDialog.localContact = contact;
        mDum->registerDialog(mDialog.key(), shared_from_this());
      }
      mState = State::Early;
      if (!mNewSessionReported && handler) {
        mNewSessionReported = true;
        auto oat = sdp ? OfferAnswerType::Answer : OfferAnswerType::None;
        posts.push_back([handler, self, oat, copy] { handler->onNewSession(self, oat, *copy); });
      }
      if (handler) posts.push_back([handler, self, copy] { handler->onProvisional(self, *copy); });
      if (sdp && handler) {
        mRemoteSdp = std::make_shared<const SdpContents>(*sdp);
        const std::shared_ptr<const SdpContents> body(copy, sdpOf(*copy));
        posts.push_back([handler, self, copy, body] { handler->onEarlyMedia(self, *copy, *body); });
      }
      return;
    }
    // A second early dialog: a fork of our INVITE.
    auto& fork = mForks[tag];
    if (!fork) {
      fork = makeUsage<ClientInviteSession>(*mDum, mInvite->clone(), mLocalSdp.get());
      fork->mDialog.initAsUac(*mInvite, response);
      fork->mDialog.localContact = mDialog.localContact;
      fork->mState = State::Early;
      // onNewSession is queued right below, so the fork counts as reported.
      fork->mNewSessionReported = true;
      ClientInviteSessionHandle fh = fork->getHandle();
      if (handler) posts.push_back([handler, fh, copy] { handler->onNewSession(fh, OfferAnswerType::None, *copy); });
    }
    ClientInviteSessionHandle fh = fork->getHandle();
    if (handler) posts.push_back([handler, fh, copy] { handler->onProvisional(fh, *copy); });
    return;
  }

  // Final failure.
  if ((code == 401 || code == 407) && !mCancelled &&
      mDum->authManager().handle(*mInvite, response, *mDum->getMasterProfile())) {
    // The layer's auth manager has changed mInvite in place. The dialog takes over the number it
    // now carries, and the session goes on waiting in its present state.
    mDialog.localCSeq = mInvite->header(h_CSeq).sequence();
    sendRequest(mInvite->clone(), posts);
    return;
  }
  // The INVITE failed as a whole, so the early dialogs of the other forks are over as well.
  for (auto& [forkTag, fork] : mForks) {
    fork->mEnded = true;
    fork->mState = State::Terminated;
    if (handler) {
      ClientInviteSessionHandle fh = fork->getHandle();
      posts.push_back([handler, fh] { handler->onForkDestroyed(fh); });
    }
  }
  mForks.clear();
  notifyRefer(code);
  // The expected outcome of our own CANCEL, so it is reported as LocalCancel and without
  // onFailure.
  if (mCancelled) {
    terminate(InviteSessionHandler::TerminatedReason::LocalCancel, &response, posts);
    return;
  }
  // A 302, for example, brings onRedirected, onFailure and then onTerminated with Rejected, in
  // that order.
  if (code / 100 == 3 && handler) posts.push_back([handler, self, copy] { handler->onRedirected(self, *copy); });
  if (handler) posts.push_back([handler, self, copy] { handler->onFailure(self, *copy); });
  terminate(InviteSessionHandler::TerminatedReason::Rejected, &response, posts);
}

// ---- ServerInviteSession ----

ServerInviteSession::ServerInviteSession(DialogUsageManager& dum, std::shared_ptr<const SipMessage> received)
    : InviteSession(dum, false), mInvite(std::move(received)) {
  const SipMessage& invite = *mInvite;
  // The tag is chosen once here, and the session's provisional, 2xx and refusing responses to this
  // INVITE carry it, so the caller sees a single dialog.
  mDialog.initAsUas(invite, Helper::computeTag());
  mDialog.localContact = BaseCreator::makeContact(mDialog.remoteNameAddr, mDialog.localNameAddr, MethodTypes::INVITE,
                                                  *dum.getMasterProfile());
  if (invite.getSource()) mPeerTuple = *invite.getSource();
}

ServerInviteSessionHandle ServerInviteSession::getHandle() {
  return ServerInviteSessionHandle(std::static_pointer_cast<ServerInviteSession>(shared_from_this()));
}

// Kept apart from the constructor because getHandle needs the session to be owned by a shared_ptr
// already.
void ServerInviteSession::start(Posts& posts) {
  mState = State::Offered;
  InviteSessionHandler* handler = mDum->inviteHandler();
  if (!handler) return;
  ServerInviteSessionHandle self = getHandle();
  // The handler calls, which run after the lock is released, read the INVITE the session keeps.
  const std::shared_ptr<const SipMessage>& copy = mInvite;
  if (const SdpContents* sdp = sdpOf(*mInvite)) {
    // Shares ownership of the stored INVITE and points at its body, which spares a copy of the
    // SDP.
    mRemoteSdp = std::shared_ptr<const SdpContents>(mInvite, sdp);
    const std::shared_ptr<const SdpContents>& body = mRemoteSdp;
    // Capturing a reference by name copies what it refers to, so each closure holds its own
    // shared_ptr.
    posts.push_back([handler, self, copy] { handler->onNewSession(self, OfferAnswerType::Offer, *copy); });
    posts.push_back([handler, self, copy, body] { handler->onOffer(InviteSessionHandle(self), *copy, *body); });
  } else {
    posts.push_back([handler, self, copy] { handler->onNewSession(self, OfferAnswerType::None, *copy); });
    posts.push_back([handler, self, copy] { handler->onOfferRequired(InviteSessionHandle(self), *copy); });
  }
}

void ServerInviteSession::provisional(int code) { provisional(code, nullptr, nullptr); }

// May be called repeatedly until the INVITE is finally answered; the state does not change.
void ServerInviteSession::provisional(int code, const ExtensionHeader* header, const StringCategory* value) {
  DialogUsageManager::Guard g(*mLock);
  if (endedCheck("provisional")) return;
  if (mState != State::Offered) return;
  auto resp = Helper::makeResponseWithTag(*mInvite, code, mDialog.localTag);
  resp->setSource(mInvite->getSource());
  resp->header(h_Contacts).push_back(mDialog.localContact);
  // Early media needs SDP stored before by provideAnswer or provideOffer; without it the 183 goes
  // out with no body.
  if (code == 183 && mLocalSdp) resp->setContents(*mLocalSdp);
  if (header && value) resp->header(*header).push_back(*value);
  sendResponse(std::move(resp), g.posts());
}

void ServerInviteSession::accept(int statusCode) { accept(statusCode, nullptr, nullptr); }

void ServerInviteSession::accept(int statusCode, const ExtensionHeader* header, const StringCategory* value) {
  DialogUsageManager::Guard g(*mLock);
  if (endedCheck("accept")) return;
  if (mState != State::Offered) {
    InfoLog(<< "accept: the INVITE was already answered");
    return;
  }
  // The INVITE had no offer, so our SDP in the 2xx is the offer and the answer must come in the
  // ACK.
  if (!sdpOf(*mInvite) && mLocalSdp) mAwaitingAckAnswer = true;
  send2xx(*mInvite, statusCode, mLocalSdp.get(), g.posts(), header, value);
  // Connected follows only when handleAck sees the ACK; if none comes, the timeout set up in
  // send2xx ends the session.
  mState = State::Accepted;
}

void ServerInviteSession::reject(int statusCode) {
  DialogUsageManager::Guard g(*mLock);
  if (endedCheck("reject")) return;
  if (mState == State::Offered) {
    auto resp = Helper::makeResponseWithTag(*mInvite, statusCode, mDialog.localTag);
    sendResponse(std::move(resp), g.posts());
    terminate(InviteSessionHandler::TerminatedReason::Rejected, nullptr, g.posts());
    return;
  }
  // The base takes the lock again inside ours. Guards may nest, and the posted calls run when the
  // outermost one is released.
  InviteSession::reject(statusCode);
}

void ServerInviteSession::end() {
  bool unanswered;
  {
    DialogUsageManager::Guard g(*mLock);
    if (endedCheck("end")) return;
    unanswered = mState == State::Offered;
  }
  if (unanswered) {
    // An INVITE not yet answered is refused with 480 rather than ended with a BYE.
    reject(480);
    return;
  }
  InviteSession::end();
}

void ServerInviteSession::onRequest(const SipMessage& request, Posts& posts) {
  if (request.method() == MethodTypes::CANCEL) {
    if (mState == State::Offered) {
      // The 487 answers the INVITE, not the CANCEL. Once we have accepted, a CANCEL has no effect.
      auto resp = Helper::makeResponseWithTag(*mInvite, 487, mDialog.localTag);
      sendResponse(std::move(resp), posts);
      terminate(InviteSessionHandler::TerminatedReason::RemoteCancel, &request, posts);
    }
    return;
  }
  if (request.method() == MethodTypes::INVITE && mState == State::Offered) return;  // retransmission
  InviteSession::onRequest(request, posts);
}

}  // namespace sip
