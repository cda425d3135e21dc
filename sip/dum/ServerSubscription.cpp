/*
 * Answers a received REFER and reports the referred call's progress in NOTIFY requests. accept has
 * to come before send: it sends the response and a first NOTIFY, and each later send adds one
 * more. A final code, a reject, or a 481 or 408 response ends the subscription through terminate.
 * Handler calls are queued in posts instead of being made in place.
 */
#include "sip/dum/ServerSubscription.h"

#define VELTO_SUBSYSTEM "DUM"
#include "base/Log.h"
#include "sip/dum/BaseCreator.h"
#include "sip/dum/DialogUsageManager.h"
#include "sip/dum/InviteSession.h"
#include "sip/stack/Helper.h"

namespace sip {

ServerSubscription::ServerSubscription(DialogUsageManager& dum, const SipMessage& refer,
                                       std::shared_ptr<InviteSession> session)
    : BaseUsage(dum), mRefer(refer), mSession(session) {
  // Without a session the REFER itself sets up a dialog, with a fresh local tag and a Contact for
  // our NOTIFYs. With a session only a weak reference is kept, so the subscription does not
  // prolong the session's life.
  if (!session) {
    mHasOwnDialog = true;
    mOwnDialog.initAsUas(refer, Helper::computeTag());
    mOwnDialog.localContact = BaseCreator::makeContact(mOwnDialog.remoteNameAddr, mOwnDialog.localNameAddr,
                                                       MethodTypes::NOTIFY, *dum.getMasterProfile());
  }
}

ServerSubscriptionHandle ServerSubscription::getHandle() {
  return ServerSubscriptionHandle(std::static_pointer_cast<ServerSubscription>(shared_from_this()));
}

Data ServerSubscription::expiresText() const {
  const ServerSubscriptionHandler* h = mDum->subscriptionHandler();
  // Falls back to 60 seconds when there is no handler or it has no default.
  return Data::from(uint64_t{h && h->hasDefaultExpires() ? h->getDefaultExpires() : 60u});
}

DialogState& ServerSubscription::dialog() {
  if (!mHasOwnDialog) {
    if (auto s = mSession.lock()) return s->dialogLocked();
  }
  return mOwnDialog;
}

void ServerSubscription::accept(int statusCode) {
  DialogUsageManager::Guard g(*mLock);
  if (endedCheck("accept")) return;
  // A second accept does nothing, so the response and the first NOTIFY go out once.
  if (mAccepted) return;
  mAccepted = true;
  auto resp = Helper::makeResponse(mRefer, statusCode);
  if (mHasOwnDialog) {
    // The response must carry the same tag as the dialog we stored, or the peer's later requests
    // would not match it.
    resp->header(h_To).param(p_tag) = mOwnDialog.localTag;
    resp->header(h_Contacts).push_back(mOwnDialog.localContact);
    // Registered before the response is sent, so that the peer's requests in the new dialog can be
    // routed to this usage.
    mDum->registerDialog(mOwnDialog.key(), shared_from_this());
  }
  resp->setSource(mRefer.getSource());
  mDum->sendResponse(std::move(resp));
  // RFC 3515 2.4.4: the first NOTIFY follows at once.
  auto notify = dialog().makeRequest(MethodTypes::NOTIFY);
  notify->header(h_Event).value() = "refer";
  notify->header(h_SubscriptionState).value() = "active";
  notify->header(h_SubscriptionState).param(p_expires) = expiresText();
  notify->setContents(PlainContents("SIP/2.0 100 Trying\r\n", Mime("message", "sipfrag")));
  mDum->sendRequest(std::move(notify), shared_from_this());
}

void ServerSubscription::reject(int statusCode) {
  DialogUsageManager::Guard g(*mLock);
  if (endedCheck("reject")) return;
  mDum->sendResponse(Helper::makeResponse(mRefer, statusCode));
  // The handler hears onTerminated for a rejected REFER as well.
  terminate(g.posts());
}

void ServerSubscription::send(int code) {
  DialogUsageManager::Guard g(*mLock);
  if (endedCheck("send")) return;
  if (!mAccepted) {
    InfoLog(<< "NOTIFY before the REFER was accepted; not sent");
    return;
  }
  if (!mHasOwnDialog) {
    auto session = mSession.lock();
    // A shared dialog can carry the NOTIFY only while its session lives. Otherwise the
    // subscription ends here, and the handler hears of it through onTerminated.
    if (!session || session->isEnded()) {
      InfoLog(<< "the REFER's session has ended; no NOTIFY");
      terminate(g.posts());
      return;
    }
  }
  auto notify = dialog().makeRequest(MethodTypes::NOTIFY);
  notify->header(h_Event).value() = "refer";
  // 180 gives an "active" NOTIFY with an expiry and leaves the subscription open; 200 or 486 gives
  // a "terminated" one and closes it below.
  const bool final = code >= 200;
  if (final) {
    notify->header(h_SubscriptionState).value() = "terminated";
    notify->header(h_SubscriptionState).param("reason") = "noresource";
  } else {
    notify->header(h_SubscriptionState).value() = "active";
    notify->header(h_SubscriptionState).param(p_expires) = expiresText();
  }
  const Data text = "SIP/2.0 " + Data::from(uint64_t(code)) + " " + Helper::getResponseCodeReason(code) + "\r\n";
  notify->setContents(PlainContents(text, Mime("message", "sipfrag")));
  mDum->sendRequest(std::move(notify), shared_from_this());
  // Comes after the send, since terminate marks the usage ended and unregisters its own dialog.
  if (final) terminate(g.posts());
}

void ServerSubscription::terminate(Posts& posts) {
  // Several paths lead here, for instance a final send followed by a 481 to its NOTIFY; the check
  // keeps onTerminated to one call.
  if (mEnded) return;
  mEnded = true;
  // A dialog shared with a session was not registered here, so it is left alone.
  if (mHasOwnDialog) mDum->unregisterDialog(mOwnDialog.key());
  if (ServerSubscriptionHandler* h = mDum->subscriptionHandler()) {
    ServerSubscriptionHandle self = getHandle();
    posts.push_back([h, self] { h->onTerminated(self); });
  }
}

void ServerSubscription::onResponse(const SipMessage& response, Posts& posts) {
  // 481 says the peer no longer knows the subscription, and 408 that it did not answer. Other
  // statuses leave it running.
  if (response.statusCode() == 481 || response.statusCode() == 408) terminate(posts);
}

void ServerSubscription::onRequest(const SipMessage& request, Posts& posts) {
  // A SUBSCRIBE or another REFER in the dialog counts as a refresh: it gets a 200 at once, and the
  // handler sees a copy later. The stored REFER stays the first one.
  if (request.method() == MethodTypes::SUBSCRIBE || request.method() == MethodTypes::REFER) {
    mDum->sendResponse(Helper::makeResponse(request, 200));
    if (ServerSubscriptionHandler* h = mDum->subscriptionHandler()) {
      ServerSubscriptionHandle self = getHandle();
      SipMessage copy = request;
      posts.push_back([h, self, copy] { h->onRefresh(self, copy); });
    }
    return;
  }
  BaseUsage::onRequest(request, posts);
}

}  // namespace sip
