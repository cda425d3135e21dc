#include "sip/dum/InviteSession.h"

#define VELTO_SUBSYSTEM "DUM"
#include "base/Log.h"
#include "sip/dum/BaseCreator.h"
#include "sip/dum/DialogUsageManager.h"
#include "sip/dum/ServerSubscription.h"
#include "sip/stack/Helper.h"

namespace sip {

namespace {
const SdpContents& emptySdp() {
  static const SdpContents kEmpty;
  return kEmpty;
}
const SdpContents* sdpOf(const SipMessage& msg) { return dynamic_cast<const SdpContents*>(msg.getContents()); }
}  // namespace

InviteSession::InviteSession(DialogUsageManager& dum, bool isClient) : BaseUsage(dum), mIsClient(isClient) {}

InviteSessionHandle InviteSession::getSessionHandle() {
  return InviteSessionHandle(std::static_pointer_cast<InviteSession>(shared_from_this()));
}

void InviteSession::post(Posts& posts, std::function<void(InviteSessionHandler&, InviteSessionHandle)> call) {
  InviteSessionHandler* h = mDum->inviteHandler();
  if (!h) return;
  InviteSessionHandle self = getSessionHandle();
  posts.push_back([h, self, call = std::move(call)] { call(*h, self); });
}

const SdpContents& InviteSession::getLocalSdp() const {
  DialogUsageManager::Guard g(*mDum);
  return mLocalSdp ? *mLocalSdp : emptySdp();
}

const SdpContents& InviteSession::getRemoteSdp() const {
  DialogUsageManager::Guard g(*mDum);
  return mRemoteSdp ? *mRemoteSdp : emptySdp();
}

bool InviteSession::isConnected() const {
  DialogUsageManager::Guard g(*mDum);
  return mState == State::Connected || mState == State::SentReInvite || mState == State::ReceivedReInvite;
}

bool InviteSession::isTerminated() const { return mEnded; }

bool InviteSession::isEarly() const {
  DialogUsageManager::Guard g(*mDum);
  return mState == State::Early || mState == State::Offered;
}

NameAddr InviteSession::peerAddr() const {
  DialogUsageManager::Guard g(*mDum);
  return mDialog.remoteNameAddr;
}

std::optional<Tuple> InviteSession::peerTransportAddr() const {
  DialogUsageManager::Guard g(*mDum);
  return mPeerTuple;
}

void InviteSession::detach() {
  mEnded = true;
  mState = State::Terminated;
}

void InviteSession::terminate(InviteSessionHandler::TerminatedReason reason, const SipMessage* msg, Posts& posts) {
  if (mState == State::Terminated && mEnded) return;
  mState = State::Terminated;
  mEnded = true;
  if (!mRetransKey.empty()) mDum->stopRetransmit2xx(mRetransKey);
  std::shared_ptr<SipMessage> copy = msg ? std::shared_ptr<SipMessage>(msg->clone()) : nullptr;
  post(posts, [reason, copy](InviteSessionHandler& h, InviteSessionHandle s) { h.onTerminated(s, reason, copy.get()); });
  mDum->usageEnded(shared_from_this());
}

void InviteSession::sendBye(Posts&) {
  auto bye = mDialog.makeRequest(MethodTypes::BYE);
  mSent[bye->header(h_CSeq).sequence()] = bye->clone();  // a proxy may ask for credentials
  mDum->sendRequest(std::move(bye), shared_from_this());
}

void InviteSession::send2xx(const SipMessage& request, int code, const SdpContents* sdp, Posts& posts,
                            const ExtensionHeader* header, const StringCategory* value) {
  auto resp = Helper::makeResponse(request, code);
  resp->header(h_To).param(p_tag) = mDialog.localTag;
  resp->setSource(request.getSource());
  resp->header(h_Contacts).clear();
  resp->header(h_Contacts).push_back(mDialog.localContact);
  if (sdp) resp->setContents(*sdp);
  if (header && value) resp->header(*header).push_back(*value);
  mDum->fillContacts(*resp);
  if (request.method() == MethodTypes::INVITE) {
    mRetransKey = DialogUsageManager::retransmitKey(*resp, true);
    std::weak_ptr<BaseUsage> weak = shared_from_this();
    mDum->startRetransmit2xx(*resp, [weak](Posts& p) {
      auto me = std::static_pointer_cast<InviteSession>(weak.lock());
      if (!me || me->mEnded) return;
      WarningLog(<< "no ACK for our 2xx; ending the session");
      me->post(p, [](InviteSessionHandler& h, InviteSessionHandle s) { h.onAckNotReceived(s); });
      me->sendBye(p);
      me->terminate(InviteSessionHandler::TerminatedReason::Timeout, nullptr, p);
    });
  }
  (void)posts;
  mDum->sendResponse(std::move(resp));
}

void InviteSession::end() {
  DialogUsageManager::Guard g(*mDum);
  if (endedCheck("end")) return;
  sendBye(g.posts());
  terminate(InviteSessionHandler::TerminatedReason::LocalBye, nullptr, g.posts());
}

void InviteSession::reject(int statusCode) {
  DialogUsageManager::Guard g(*mDum);
  if (endedCheck("reject")) return;
  if (mState == State::ReceivedReInvite && mPendingReInvite) {
    mDum->sendResponse(Helper::makeResponse(*mPendingReInvite, statusCode));
    mPendingReInvite.reset();
    mState = State::Connected;
    return;
  }
  InfoLog(<< "reject: no offer to reject");
}

void InviteSession::provideOffer(const SdpContents& offer) {
  DialogUsageManager::Guard g(*mDum);
  if (endedCheck("provideOffer")) return;
  mLocalSdp = std::make_unique<SdpContents>(offer);
  if (mState == State::Connected) {
    mSentReInvite = mDialog.makeRequest(MethodTypes::INVITE);
    mSentReInvite->setContents(offer);
    mReInviteHadOffer = true;
    mState = State::SentReInvite;
    mDum->sendRequest(mSentReInvite->clone(), shared_from_this());
  } else if (mState == State::ReceivedReInvite && mPendingReInvite && !sdpOf(*mPendingReInvite)) {
    send2xx(*mPendingReInvite, 200, mLocalSdp.get(), g.posts());
    mAwaitingAckAnswer = true;
    mDialog.remoteCSeq = mPendingReInvite->header(h_CSeq).sequence();
    mPendingReInvite.reset();
    mState = State::Connected;
  }
}

void InviteSession::provideAnswer(const SdpContents& answer) {
  DialogUsageManager::Guard g(*mDum);
  if (endedCheck("provideAnswer")) return;
  mLocalSdp = std::make_unique<SdpContents>(answer);
  if (mState == State::ReceivedReInvite && mPendingReInvite) {
    send2xx(*mPendingReInvite, 200, mLocalSdp.get(), g.posts());
    mPendingReInvite.reset();
    mState = State::Connected;
  } else if (mPendingAck) {
    mPendingAck->setContents(answer);
    mDum->rememberAck(*mPendingAck);
    mDum->sendRequest(std::move(mPendingAck), nullptr);
  }
}

void InviteSession::requestOffer() {
  DialogUsageManager::Guard g(*mDum);
  if (endedCheck("requestOffer")) return;
  if (mState != State::Connected) {
    InfoLog(<< "requestOffer: not connected");
    return;
  }
  mSentReInvite = mDialog.makeRequest(MethodTypes::INVITE);
  mReInviteHadOffer = false;
  mState = State::SentReInvite;
  mDum->sendRequest(mSentReInvite->clone(), shared_from_this());
}

void InviteSession::info(const Contents& contents) {
  DialogUsageManager::Guard g(*mDum);
  if (endedCheck("info")) return;
  auto req = mDialog.makeRequest(MethodTypes::INFO);
  req->setContents(contents);
  mSent[req->header(h_CSeq).sequence()] = req->clone();
  mDum->sendRequest(std::move(req), shared_from_this());
}

void InviteSession::acceptNIT(int statusCode) {
  DialogUsageManager::Guard g(*mDum);
  if (endedCheck("acceptNIT")) return;
  if (!mPendingNit) return;
  mDum->sendResponse(Helper::makeResponse(*mPendingNit, statusCode));
  mPendingNit.reset();
}

void InviteSession::rejectNIT(int statusCode) { acceptNIT(statusCode); }

void InviteSession::refer(const NameAddr& referTo) {
  DialogUsageManager::Guard g(*mDum);
  if (endedCheck("refer")) return;
  auto req = mDialog.makeRequest(MethodTypes::REFER);
  req->header(h_ReferTo) = referTo;
  req->header(h_ReferredBy) = mDialog.localNameAddr;
  mSent[req->header(h_CSeq).sequence()] = req->clone();
  mDum->sendRequest(std::move(req), shared_from_this());
}

void InviteSession::handleAck(const SipMessage& ack, Posts& posts) {
  mDum->stopRetransmit2xx(DialogUsageManager::retransmitKey(ack, true));
  const SdpContents* sdp = sdpOf(ack);
  if (mState == State::Accepted) {
    mState = State::Connected;
    SipMessage copy = ack;
    post(posts, [copy](InviteSessionHandler& h, InviteSessionHandle s) { h.onConnected(s, copy); });
  }
  if (sdp && mAwaitingAckAnswer) {
    mAwaitingAckAnswer = false;
    mRemoteSdp = std::make_unique<SdpContents>(*sdp);
    SipMessage copy = ack;
    SdpContents body = *sdp;
    post(posts, [copy, body](InviteSessionHandler& h, InviteSessionHandle s) { h.onAnswer(s, copy, body); });
  } else if (mAwaitingAckAnswer) {
    mAwaitingAckAnswer = false;
    SipMessage copy = ack;
    post(posts, [copy](InviteSessionHandler& h, InviteSessionHandle s) { h.onIllegalNegotiation(s, copy); });
  }
}

void InviteSession::handleReInvite(const SipMessage& request, Posts& posts) {
  if (mState != State::Connected) {
    // Glare (RFC 3261 14.2) or a session not yet up.
    mDum->sendResponse(Helper::makeResponse(request, mState == State::SentReInvite ? 491 : 500));
    return;
  }
  mPendingReInvite = request.clone();
  mDialog.updateTarget(request);
  mState = State::ReceivedReInvite;
  SipMessage copy = request;
  if (const SdpContents* sdp = sdpOf(request)) {
    mRemoteSdp = std::make_unique<SdpContents>(*sdp);
    SdpContents body = *sdp;
    post(posts, [copy, body](InviteSessionHandler& h, InviteSessionHandle s) { h.onOffer(s, copy, body); });
  } else {
    post(posts, [copy](InviteSessionHandler& h, InviteSessionHandle s) { h.onOfferRequired(s, copy); });
  }
}

void InviteSession::onRequest(const SipMessage& request, Posts& posts) {
  if (mEnded) {
    if (request.method() != MethodTypes::ACK) mDum->sendResponse(Helper::makeResponse(request, 481));
    return;
  }
  if (request.getSource()) mPeerTuple = *request.getSource();
  const MethodTypes method = request.method();
  if (method != MethodTypes::ACK && method != MethodTypes::CANCEL) {
    const uint32_t cseq = request.header(h_CSeq).sequence();
    if (mDialog.remoteCSeq != 0 && cseq <= mDialog.remoteCSeq && method != MethodTypes::INVITE) {
      mDum->sendResponse(Helper::makeResponse(request, 500, "Out of order"));
      return;
    }
    if (method != MethodTypes::INVITE) mDialog.remoteCSeq = cseq;
  }
  SipMessage copy = request;
  switch (method) {
    case MethodTypes::ACK:
      handleAck(request, posts);
      return;
    case MethodTypes::BYE:
      mDum->sendResponse(Helper::makeResponse(request, 200));
      terminate(InviteSessionHandler::TerminatedReason::RemoteBye, &request, posts);
      return;
    case MethodTypes::INVITE:
      handleReInvite(request, posts);
      return;
    case MethodTypes::INFO:
      mPendingNit = request.clone();
      post(posts, [copy](InviteSessionHandler& h, InviteSessionHandle s) { h.onInfo(s, copy); });
      return;
    case MethodTypes::MESSAGE:
      mPendingNit = request.clone();
      post(posts, [copy](InviteSessionHandler& h, InviteSessionHandle s) { h.onMessage(s, copy); });
      return;
    case MethodTypes::REFER: {
      if (!request.exists(h_ReferTo)) {
        mDum->sendResponse(Helper::makeResponse(request, 400));
        return;
      }
      auto sub = std::make_shared<ServerSubscription>(*mDum, request,
                                                      std::static_pointer_cast<InviteSession>(shared_from_this()));
      ServerSubscriptionHandle sh = sub->getHandle();
      post(posts, [copy, sh](InviteSessionHandler& h, InviteSessionHandle s) { h.onRefer(s, sh, copy); });
      return;
    }
    case MethodTypes::NOTIFY:
      // Progress of a REFER we sent.
      mDum->sendResponse(Helper::makeResponse(request, 200));
      return;
    case MethodTypes::CANCEL:
      return;
    default:
      mDum->sendResponse(Helper::makeResponse(request, 501));
      return;
  }
}

void InviteSession::onResponse(const SipMessage& response, Posts& posts) { onInDialogResponse(response, posts); }

void InviteSession::onInDialogResponse(const SipMessage& response, Posts& posts) {
  const int code = response.statusCode();
  const MethodTypes method = response.method();
  // The session has ended when its BYE is answered; only a challenge still matters.
  if (mEnded && !(method == MethodTypes::BYE && (code == 401 || code == 407))) return;
  if (code < 200) return;
  SipMessage copy = response;
  if ((code == 401 || code == 407)) {
    std::unique_ptr<SipMessage> original;
    if (method == MethodTypes::INVITE && mSentReInvite) {
      original = mSentReInvite->clone();
    } else if (auto it = mSent.find(response.header(h_CSeq).sequence()); it != mSent.end()) {
      original = it->second->clone();
      mSent.erase(it);
    }
    if (original && mDum->authManager().handle(*original, response, *mDum->getMasterProfile())) {
      original->header(h_CSeq).sequence() = ++mDialog.localCSeq;
      if (method == MethodTypes::INVITE) {
        mSentReInvite = original->clone();
      } else {
        mSent[original->header(h_CSeq).sequence()] = original->clone();
      }
      mDum->sendRequest(std::move(original), shared_from_this());
      return;
    }
  }
  if (method != MethodTypes::INVITE) mSent.erase(response.header(h_CSeq).sequence());
  switch (method) {
    case MethodTypes::INVITE: {
      if (mState != State::SentReInvite || !mSentReInvite) return;
      if (code / 100 == 2) {
        mDialog.updateTarget(response);
        auto ack = mDialog.makeRequest(MethodTypes::ACK);
        ack->header(h_CSeq).sequence() = response.header(h_CSeq).sequence();
        mState = State::Connected;
        const SdpContents* sdp = sdpOf(response);
        if (mReInviteHadOffer) {
          mDum->rememberAck(*ack);
          mDum->sendRequest(std::move(ack), nullptr);
          if (sdp) {
            mRemoteSdp = std::make_unique<SdpContents>(*sdp);
            SdpContents body = *sdp;
            post(posts, [copy, body](InviteSessionHandler& h, InviteSessionHandle s) { h.onAnswer(s, copy, body); });
          } else {
            post(posts, [copy](InviteSessionHandler& h, InviteSessionHandle s) { h.onIllegalNegotiation(s, copy); });
          }
        } else if (sdp) {
          mRemoteSdp = std::make_unique<SdpContents>(*sdp);
          mPendingAck = std::move(ack);
          SdpContents body = *sdp;
          post(posts, [copy, body](InviteSessionHandler& h, InviteSessionHandle s) { h.onOffer(s, copy, body); });
        } else {
          mDum->sendRequest(std::move(ack), nullptr);
          post(posts, [copy](InviteSessionHandler& h, InviteSessionHandle s) { h.onIllegalNegotiation(s, copy); });
        }
        mSentReInvite.reset();
      } else {
        mState = State::Connected;
        mSentReInvite.reset();
        if (code == 481 || code == 408) {
          sendBye(posts);
          terminate(InviteSessionHandler::TerminatedReason::Error, &response, posts);
          return;
        }
        post(posts, [copy](InviteSessionHandler& h, InviteSessionHandle s) { h.onOfferRejected(s, copy); });
      }
      return;
    }
    case MethodTypes::INFO:
      post(posts, [copy, code](InviteSessionHandler& h, InviteSessionHandle s) {
        if (code / 100 == 2) {
          h.onInfoSuccess(s, copy);
        } else {
          h.onInfoFailure(s, copy);
        }
      });
      return;
    case MethodTypes::MESSAGE:
      post(posts, [copy, code](InviteSessionHandler& h, InviteSessionHandle s) {
        if (code / 100 == 2) {
          h.onMessageSuccess(s, copy);
        } else {
          h.onMessageFailure(s, copy);
        }
      });
      return;
    case MethodTypes::REFER:
      post(posts, [copy, code](InviteSessionHandler& h, InviteSessionHandle s) {
        if (code / 100 == 2) {
          h.onReferAccepted(s, ClientSubscriptionHandle(), copy);
        } else {
          h.onReferRejected(s, copy);
        }
      });
      return;
    default:
      return;
  }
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
  const int stale = mDum->getMasterProfile()->getDefaultStaleCallTime();
  if (stale > 0) {
    std::weak_ptr<BaseUsage> weak = shared_from_this();
    mDum->addTimer(mDum->clock().nowMs() + static_cast<uint64_t>(stale) * 1000, [weak](Posts& posts) {
      auto me = std::static_pointer_cast<ClientInviteSession>(weak.lock());
      if (!me || me->mEnded || (me->mState != State::Initial && me->mState != State::Early)) return;
      InfoLog(<< "no final response to our INVITE in time; cancelling");
      if (InviteSessionHandler* h = me->mDum->inviteHandler()) {
        ClientInviteSessionHandle self = me->getHandle();
        posts.push_back([h, self] { h->onStaleCallTimeout(self); });
      }
      me->mCancelled = true;
      me->mState = State::Cancelling;
      me->mDum->sendRequest(Helper::makeCancel(*me->mInvite), me);
    });
  }
}

void ClientInviteSession::end() {
  DialogUsageManager::Guard g(*mDum);
  if (endedCheck("end")) return;
  if (mState == State::Initial || mState == State::Early) {
    mCancelled = true;
    mState = State::Cancelling;
    mDum->sendRequest(Helper::makeCancel(*mInvite), shared_from_this());
    return;
  }
  if (mState == State::Cancelling) return;
  sendBye(g.posts());
  terminate(InviteSessionHandler::TerminatedReason::LocalBye, nullptr, g.posts());
}

void ClientInviteSession::notifyRefer(int code) {
  auto sub = mReferSub.lock();
  if (!sub || sub->isEnded()) return;
  sub->send(code);
}

void ClientInviteSession::ackAndBye(const SipMessage& response) {
  DialogState d;
  d.initAsUac(*mInvite, response);
  auto ack = d.makeRequest(MethodTypes::ACK);
  ack->header(h_CSeq).sequence() = mInvite->header(h_CSeq).sequence();
  mDum->rememberAck(*ack);
  mDum->sendRequest(std::move(ack), nullptr);
  mDum->sendRequest(d.makeRequest(MethodTypes::BYE), nullptr);
}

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
  if (response.getSource()) mPeerTuple = *response.getSource();
  SipMessage copy = response;
  ClientInviteSessionHandle self = getHandle();
  InviteSessionHandler* handler = mDum->inviteHandler();
  const SdpContents* sdp = sdpOf(response);

  if (code / 100 == 2) {
    if (mState == State::Connected || mState == State::SentReInvite || mState == State::ReceivedReInvite ||
        mState == State::Terminated) {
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
    const Data oldKey = mDialog.key();
    const uint32_t inviteCSeq = mInvite->header(h_CSeq).sequence();
    NameAddr contact = mDialog.localContact;
    mDialog.initAsUac(*mInvite, response);
    mDialog.localContact = contact;
    mDialog.localCSeq = inviteCSeq;
    if (oldKey != mDialog.key()) mDum->unregisterDialog(oldKey);
    mDum->registerDialog(mDialog.key(), shared_from_this());
    for (auto& [forkTag, fork] : mForks) {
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
    if (!mNewSessionReported && handler) {
      mNewSessionReported = true;
      auto oat = sdp ? (mLocalSdp ? OfferAnswerType::Answer : OfferAnswerType::Offer) : OfferAnswerType::None;
      posts.push_back([handler, self, oat, copy] { handler->onNewSession(self, oat, copy); });
    }
    if (handler) posts.push_back([handler, self, copy] { handler->onConnected(self, copy); });
    if (sdp && mLocalSdp) {
      mDum->rememberAck(*ack);
      mDum->sendRequest(std::move(ack), nullptr);
      mRemoteSdp = std::make_unique<SdpContents>(*sdp);
      SdpContents body = *sdp;
      post(posts, [copy, body](InviteSessionHandler& h, InviteSessionHandle s) { h.onAnswer(s, copy, body); });
    } else if (sdp) {
      mRemoteSdp = std::make_unique<SdpContents>(*sdp);
      mPendingAck = std::move(ack);
      SdpContents body = *sdp;
      post(posts, [copy, body](InviteSessionHandler& h, InviteSessionHandle s) { h.onOffer(s, copy, body); });
    } else {
      mDum->rememberAck(*ack);
      mDum->sendRequest(std::move(ack), nullptr);
    }
    notifyRefer(code);
    return;
  }

  if (mState != State::Initial && mState != State::Early && mState != State::Cancelling) return;

  if (code < 200) {
    if (code == 100) {
      if (auto* ds = mDum->dialogSetHandler()) posts.push_back([ds, copy] { ds->onTrying(AppDialogSetHandle(), copy); });
      return;
    }
    notifyRefer(code);
    if (mCancelled) return;
    if (tag.empty()) {
      if (auto* ds = mDum->dialogSetHandler()) posts.push_back([ds, copy] { ds->onNonDialogCreatingProvisional(AppDialogSetHandle(), copy); });
      return;
    }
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
        posts.push_back([handler, self, oat, copy] { handler->onNewSession(self, oat, copy); });
      }
      if (handler) posts.push_back([handler, self, copy] { handler->onProvisional(self, copy); });
      if (sdp && handler) {
        mRemoteSdp = std::make_unique<SdpContents>(*sdp);
        SdpContents body = *sdp;
        posts.push_back([handler, self, copy, body] { handler->onEarlyMedia(self, copy, body); });
      }
      return;
    }
    // A second early dialog: a fork of our INVITE.
    auto& fork = mForks[tag];
    if (!fork) {
      fork = std::make_shared<ClientInviteSession>(*mDum, mInvite->clone(), mLocalSdp.get());
      fork->mDialog.initAsUac(*mInvite, response);
      fork->mDialog.localContact = mDialog.localContact;
      fork->mState = State::Early;
      fork->mNewSessionReported = true;
      ClientInviteSessionHandle fh = fork->getHandle();
      if (handler) posts.push_back([handler, fh, copy] { handler->onNewSession(fh, OfferAnswerType::None, copy); });
    }
    ClientInviteSessionHandle fh = fork->getHandle();
    if (handler) posts.push_back([handler, fh, copy] { handler->onProvisional(fh, copy); });
    return;
  }

  // Final failure.
  if ((code == 401 || code == 407) && !mCancelled &&
      mDum->authManager().handle(*mInvite, response, *mDum->getMasterProfile())) {
    mDialog.localCSeq = mInvite->header(h_CSeq).sequence();
    mDum->sendRequest(mInvite->clone(), shared_from_this());
    return;
  }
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
  if (mCancelled) {
    terminate(InviteSessionHandler::TerminatedReason::LocalCancel, &response, posts);
    return;
  }
  if (code / 100 == 3 && handler) posts.push_back([handler, self, copy] { handler->onRedirected(self, copy); });
  if (handler) posts.push_back([handler, self, copy] { handler->onFailure(self, copy); });
  terminate(InviteSessionHandler::TerminatedReason::Rejected, &response, posts);
}

// ---- ServerInviteSession ----

ServerInviteSession::ServerInviteSession(DialogUsageManager& dum, const SipMessage& invite)
    : InviteSession(dum, false), mInvite(invite) {
  mDialog.initAsUas(invite, Helper::computeTag());
  mDialog.localContact = BaseCreator::makeContact(mDialog.remoteNameAddr, mDialog.localNameAddr, MethodTypes::INVITE,
                                                  *dum.getMasterProfile());
  if (invite.getSource()) mPeerTuple = *invite.getSource();
}

ServerInviteSessionHandle ServerInviteSession::getHandle() {
  return ServerInviteSessionHandle(std::static_pointer_cast<ServerInviteSession>(shared_from_this()));
}

void ServerInviteSession::start(Posts& posts) {
  mState = State::Offered;
  InviteSessionHandler* handler = mDum->inviteHandler();
  if (!handler) return;
  ServerInviteSessionHandle self = getHandle();
  SipMessage copy = mInvite;
  if (const SdpContents* sdp = sdpOf(mInvite)) {
    mRemoteSdp = std::make_unique<SdpContents>(*sdp);
    SdpContents body = *sdp;
    posts.push_back([handler, self, copy] { handler->onNewSession(self, OfferAnswerType::Offer, copy); });
    posts.push_back([handler, self, copy, body] { handler->onOffer(InviteSessionHandle(self), copy, body); });
  } else {
    posts.push_back([handler, self, copy] { handler->onNewSession(self, OfferAnswerType::None, copy); });
    posts.push_back([handler, self, copy] { handler->onOfferRequired(InviteSessionHandle(self), copy); });
  }
}

void ServerInviteSession::provisional(int code) {
  DialogUsageManager::Guard g(*mDum);
  if (endedCheck("provisional")) return;
  if (mState != State::Offered) return;
  auto resp = Helper::makeResponse(mInvite, code);
  resp->header(h_To).param(p_tag) = mDialog.localTag;
  resp->setSource(mInvite.getSource());
  resp->header(h_Contacts).push_back(mDialog.localContact);
  if (code == 183 && mLocalSdp) resp->setContents(*mLocalSdp);
  mDum->sendResponse(std::move(resp));
}

void ServerInviteSession::accept(int statusCode) { accept(statusCode, nullptr, nullptr); }

void ServerInviteSession::accept(int statusCode, const ExtensionHeader* header, const StringCategory* value) {
  DialogUsageManager::Guard g(*mDum);
  if (endedCheck("accept")) return;
  if (mState != State::Offered) {
    InfoLog(<< "accept: the INVITE was already answered");
    return;
  }
  if (!sdpOf(mInvite) && mLocalSdp) mAwaitingAckAnswer = true;
  send2xx(mInvite, statusCode, mLocalSdp.get(), g.posts(), header, value);
  mState = State::Accepted;
}

void ServerInviteSession::reject(int statusCode) {
  DialogUsageManager::Guard g(*mDum);
  if (endedCheck("reject")) return;
  if (mState == State::Offered) {
    auto resp = Helper::makeResponse(mInvite, statusCode);
    resp->header(h_To).param(p_tag) = mDialog.localTag;
    mDum->sendResponse(std::move(resp));
    terminate(InviteSessionHandler::TerminatedReason::Rejected, nullptr, g.posts());
    return;
  }
  InviteSession::reject(statusCode);
}

void ServerInviteSession::end() {
  bool unanswered;
  {
    DialogUsageManager::Guard g(*mDum);
    if (endedCheck("end")) return;
    unanswered = mState == State::Offered;
  }
  if (unanswered) {
    reject(480);
    return;
  }
  InviteSession::end();
}

void ServerInviteSession::onRequest(const SipMessage& request, Posts& posts) {
  if (request.method() == MethodTypes::CANCEL) {
    if (mState == State::Offered) {
      auto resp = Helper::makeResponse(mInvite, 487);
      resp->header(h_To).param(p_tag) = mDialog.localTag;
      mDum->sendResponse(std::move(resp));
      terminate(InviteSessionHandler::TerminatedReason::RemoteCancel, &request, posts);
    }
    return;
  }
  if (request.method() == MethodTypes::INVITE && mState == State::Offered) return;  // retransmission
  InviteSession::onRequest(request, posts);
}

}  // namespace sip
