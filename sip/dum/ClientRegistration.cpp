/*
 * Drives a registration as a loop: sendLocked derives the next REGISTER from mRequest, and
 * onResponse answers a challenge, raises the expiry, schedules a refresh or puts the failure to
 * the handler. The timer then leads back to sendLocked. State changes under the layer's lock,
 * while handler calls are queued as posts to run after its release.
 */
#include "sip/dum/ClientRegistration.h"

#define VELTO_SUBSYSTEM "DUM"
#include <algorithm>

#include "base/Log.h"
#include "sip/dum/DialogUsageManager.h"

namespace sip {

ClientRegistration::ClientRegistration(DialogUsageManager& dum, std::unique_ptr<SipMessage> request)
    : BaseUsage(dum), mRequest(std::move(request)) {}

ClientRegistrationHandle ClientRegistration::getHandle() {
  return ClientRegistrationHandle(std::static_pointer_cast<ClientRegistration>(shared_from_this()));
}

bool ClientRegistration::isRegistered() const {
  DialogUsageManager::Guard g(*mLock);
  return mRegistered;
}

SipMessage ClientRegistration::lastRequest() const {
  DialogUsageManager::Guard g(*mLock);
  return *mRequest;
}

void ClientRegistration::started(const SipMessage& sent) { *mRequest = sent; }

void ClientRegistration::sendLocked(bool unregister) {
  // A timer still queued now holds an old generation, so its callback sends nothing and cannot
  // follow this REGISTER with a second one.
  ++mTimerGeneration;
  auto msg = mRequest->clone();
  msg->header(h_CSeq).sequence() = mRequest->header(h_CSeq).sequence() + 1;
  msg->remove(h_Authorizations);
  msg->remove(h_ProxyAuthorizations);
  msg->header(h_Vias).clear();
  if (unregister) {
    msg->header(h_Expires).value() = 0;
    // A Contact's own expires parameter outranks the Expires header, so a leftover one would
    // defeat the zero.
    for (auto& c : msg->header(h_Contacts)) c.remove(p_expires);
  } else {
    // Never below what the registrar told us it takes (423).
    msg->header(h_Expires).value() = std::max(mDum->getMasterProfile()->getDefaultRegistrationTime(), mMinExpires);
  }
  *mRequest = *msg;
  // mRequest already holds a copy, which onResponse needs for resending and for reading the expiry
  // asked for.
  mDum->sendRequest(std::move(msg), shared_from_this());
}

void ClientRegistration::removeMyBindings(bool stopRegisteringWhenDone) {
  DialogUsageManager::Guard g(*mLock);
  if (endedCheck("removeMyBindings")) return;
  // Set before sending, so that the 2xx is read as a removal and a closing link does not register
  // us again.
  mRemoving = true;
  mStopWhenRemoved = stopRegisteringWhenDone;
  sendLocked(true);
}

void ClientRegistration::requestRefresh() {
  DialogUsageManager::Guard g(*mLock);
  if (endedCheck("requestRefresh")) return;
  sendLocked(false);
}

void ClientRegistration::stopRegistering() {
  DialogUsageManager::Guard g(*mLock);
  if (endedCheck("stopRegistering")) return;
  end(g.posts());
}

// Needs the lock and a living layer, as it reaches through mDum. The usage is marked ended and its
// timer cancelled before the layer is told.
void ClientRegistration::end(Posts&) {
  if (mKeepAliveTarget && mDum->keepAliveManager()) mDum->keepAliveManager()->remove(*mKeepAliveTarget);
  mKeepAliveTarget.reset();
  mEnded = true;
  mRegistered = false;
  ++mTimerGeneration;
  cancelTimer(*mDum);
  mDum->usageEnded(shared_from_this());
}

void ClientRegistration::linkClosed(const Tuple& link, Posts& posts) {
  if (mEnded || mRemoving || !mKeepAliveTarget) return;
  const Tuple& mine = *mKeepAliveTarget;
  // Connection ids decide when both sides have one: ids 7 and 9 differ even at the same address.
  // Otherwise transport type, address and port must match.
  const bool same = mine.connectionId() != 0 && link.connectionId() != 0
                        ? mine.connectionId() == link.connectionId()
                        : mine.getType() == link.getType() && mine.sameAddressAndPort(link);
  if (!same) return;
  InfoLog(<< "registration link " << link << " closed; registering again");
  if (mDum->keepAliveManager()) mDum->keepAliveManager()->remove(mine);
  // With the target cleared, a second report of the same closing returns early, and the next 2xx
  // can record the new link.
  mKeepAliveTarget.reset();
  mRegistered = false;
  ClientRegistrationHandler* handler = mDum->registrationHandler();
  ClientRegistrationHandle self = getHandle();
  if (handler) posts.push_back([handler, self] { handler->onConnectionLost(self); });
  sendLocked(false);
}

void ClientRegistration::scheduleSend(DialogUsageManager& dum, uint64_t inMs) {
  cancelTimer(dum);
  const uint64_t gen = ++mTimerGeneration;
  // Held weakly, so a queued timer does not keep the usage alive.
  std::weak_ptr<BaseUsage> weak = shared_from_this();
  mTimer = dum.addTimer(dum.clock().nowMs() + inMs, [weak, gen](Posts&) {
    auto me = std::static_pointer_cast<ClientRegistration>(weak.lock());
    if (me) me->mTimer.reset();
    if (me && !me->mEnded && me->mTimerGeneration == gen) me->sendLocked(false);
  });
}

void ClientRegistration::cancelTimer(DialogUsageManager& dum) {
  if (mTimer) dum.cancelTimer(*mTimer);
  mTimer.reset();
}

void ClientRegistration::onResponse(const SipMessage& response, Posts& posts) {
  if (mEnded) return;
  const int code = response.statusCode();
  if (code < 200) return;
  ClientRegistrationHandler* handler = mDum->registrationHandler();
  ClientRegistrationHandle self = getHandle();
  auto profile = mDum->getMasterProfile();
  if (code == 401 || code == 407) {
    // The request is edited in place, so mRequest keeps the new CSeq and credentials and a clone
    // is sent. When the challenge is not answered, the response falls through to the failure path.
    if (mDum->authManager().handle(*mRequest, response, *profile)) {
      mDum->sendRequest(mRequest->clone(), shared_from_this());
      return;
    }
  }
  // 423 (RFC 3261 10.2.8): again with the Min-Expires asked for, a bounded
  // number of times and only when it raises what we asked.
  if (code == 423 && response.exists(h_MinExpires) && !mRemoving &&
      response.header(h_MinExpires).value() > mRequest->header(h_Expires).value() &&
      mIntervalRetries < kMaxIntervalRetries) {
    // Having asked for 60 and been told 300, we ask for 300, and later refreshes stay at or above
    // it. A second 423 with 300 raises nothing and counts as a failure.
    ++mIntervalRetries;
    mMinExpires = response.header(h_MinExpires).value();
    mRequest->header(h_Expires).value() = mMinExpires;
    for (auto& c : mRequest->header(h_Contacts)) c.remove(p_expires);
    mRequest->header(h_CSeq).sequence() += 1;
    mRequest->header(h_Vias).clear();
    mRequest->remove(h_Authorizations);
    mRequest->remove(h_ProxyAuthorizations);
    mDum->sendRequest(mRequest->clone(), shared_from_this());
    return;
  }
  mIntervalRetries = 0;
  if (code / 100 == 2) {
    if (mRemoving) {
      mRemoving = false;
      mRegistered = false;
      if (mKeepAliveTarget && mDum->keepAliveManager()) mDum->keepAliveManager()->remove(*mKeepAliveTarget);
      mKeepAliveTarget.reset();
      if (handler) posts.push_back([handler, self] { handler->onRemoved(self); });
      // Without this flag the usage lives on unregistered, and requestRefresh can register it
      // again.
      if (mStopWhenRemoved) end(posts);
      return;
    }
    // Our binding's expiry: its Contact's expires, else Expires, else what we
    // asked. The registrar lists every binding of the address of record, other
    // devices' too (even on our host), so ours is found by its whole URI.
    uint32_t expires = mRequest->header(h_Expires).value();
    if (response.exists(h_Expires)) expires = response.header(h_Expires).value();
    if (mRequest->exists(h_Contacts)) {
      const Uri& mine = mRequest->header(h_Contacts).front().uri();
      for (const auto& c : response.header(h_Contacts)) {
        if (c.exists(p_expires) && !c.isAllContacts() && c.uri() == mine) {
          expires = static_cast<uint32_t>(c.param(p_expires).convertUInt64());
          break;
        }
      }
    }
    mRegistered = true;
    // Only a reliable transport has a link to keep open; a target already recorded stays.
    if (!mKeepAliveTarget && mDum->keepAliveManager() && response.getSource() &&
        isReliable(response.getSource()->getType())) {
      mKeepAliveTarget = *response.getSource();
      mDum->keepAliveManager()->add(*mKeepAliveTarget);
    }
    if (expires > 0) {
      // Refresh ahead of expiry: at 90 %, but no later than 5 s before.
      uint64_t inMs = std::min<uint64_t>(expires * 900ULL, expires > 5 ? (expires - 5) * 1000ULL : expires * 500ULL);
      // 3600 s gives a refresh after 3240 s. Below 50 s the 5 s margin decides, so 30 s gives 25
      // s; at 5 s or less half the time is used, so 4 s gives 2 s.
      scheduleSend(*mDum, inMs);
    }
    SipMessage copy = response;
    if (handler) posts.push_back([handler, self, copy] { handler->onSuccess(self, copy); });
    return;
  }
  // Failure: ask the handler whether and when to try again.
  mRegistered = false;
  int retry = profile->getDefaultRegistrationRetryTime();
  // The registrar's Retry-After replaces the profile's default, but either is only a proposal to
  // the handler.
  if (auto after = response.headerText("Retry-After")) retry = after->convertInt();
  SipMessage copy = response;
  std::weak_ptr<BaseUsage> weak = shared_from_this();
  std::shared_ptr<DumLock> layer = mLock;
  // The lock is not held while the handler decides, so the usage may end meanwhile. Hence the weak
  // pointer and the new check under the lock, which the shared pointer keeps in existence even if
  // the layer goes.
  posts.push_back([handler, self, copy, retry, weak, layer] {
    // No handler counts as a refusal to retry and ends the usage.
    int after = handler ? handler->onRequestRetry(self, retry, copy) : -1;
    if (after < 0) {
      {
        DialogUsageManager::Guard g(*layer);
        auto me = std::static_pointer_cast<ClientRegistration>(weak.lock());
        if (me && !me->endedCheck("retry")) me->end(g.posts());
      }
      // Called once the guard's scope has closed, with the usage already ended.
      if (handler) handler->onFailure(self, copy);
      return;
    }
    DialogUsageManager::Guard g(*layer);
    auto me = std::static_pointer_cast<ClientRegistration>(weak.lock());
    if (!me || me->endedCheck("retry")) return;
    me->scheduleSend(*g.dum(), static_cast<uint64_t>(after) * 1000);
  });
}

}  // namespace sip
