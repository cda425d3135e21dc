/*
 * Runs the dialog layer between the SIP stack and the application's handlers. A request made here
 * waits with its usage in mPending until send() files the usage in mUsages and records a
 * transaction, through which dispatchResponse() later finds the usage. Incoming messages are
 * queued as events by onStackMessages() and handled one per process() call under the layer's lock.
 * Handler calls gather in Posts during that work and run once the outermost Guard has released the
 * lock. The 2xx retransmissions and remembered ACKs have their own mutex, mRetransMutex, so that
 * the receive path does not wait for the layer's lock.
 */
#include "sip/dum/DialogUsageManager.h"

#define VELTO_SUBSYSTEM "DUM"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

#include "base/Log.h"
#include "sip/dum/BaseCreator.h"
#include "sip/dum/ClientRegistration.h"
#include "sip/dum/InviteSession.h"
#include "sip/dum/OutOfDialogReq.h"
#include "sip/dum/ServerSubscription.h"
#include "sip/stack/DnsUtil.h"
#include "sip/stack/Helper.h"
#include "sip/stack/SdpContents.h"

namespace sip {

namespace {
// Upper bound, in milliseconds, of the gap between two retransmissions of a 2xx; the doubling in
// retransmitDue() stops here.
constexpr uint64_t kT2 = 4000;
}  // namespace

// ---- BaseUsage ----

BaseUsage::BaseUsage(DialogUsageManager& dum) : mLock(dum.lock()), mDum(&dum) {}

// What a usage does when it does not override this: the request is refused with 481, as if its
// dialog were unknown.
void BaseUsage::onRequest(const SipMessage& request, Posts&) {
  mDum->sendResponse(Helper::makeResponse(request, 481));
}

// True means the caller must return without doing anything. The lock object outlives the layer, so
// it is asked first whether a layer is still there. The destructor clears that pointer under the
// lock, so the answer holds only while the caller keeps the lock.
bool BaseUsage::endedCheck(const char* operation) const {
  if (!mLock->dum) {
    InfoLog(<< operation << ": the dialog layer is gone; nothing done");
    return true;
  }
  if (mEnded) {
    InfoLog(<< operation << ": the usage has ended; nothing done");
    return true;
  }
  return false;
}

// ---- Guard ----

DialogUsageManager::Guard::Guard(DumLock& lock) : mLock(lock) {
  // The mutex is recursive, so one thread may nest Guards. depth counts them and is touched only
  // while the mutex is held.
  mLock.mutex.lock();
  ++mLock.depth;
}

// Only the outermost Guard takes the gathered calls. With send() called inside process()'s Guard,
// depth goes from 2 to 1 and the calls stay; at 0 they are swapped out. They run after the unlock,
// in the order they were added, so a handler may call back into the layer or wait for another
// thread that needs the lock.
DialogUsageManager::Guard::~Guard() {
  Posts run;
  if (--mLock.depth == 0) run.swap(mLock.posts);
  mLock.mutex.unlock();
  for (auto& call : run) call();
}

// ---- construction ----

DialogUsageManager::DialogUsageManager(SipStack& stack, Clock* clock)
    : mStack(stack),
      mOwnClock(clock ? nullptr : std::make_unique<SystemClock>()),
      mClock(clock ? clock : mOwnClock.get()),
      mMasterProfile(std::make_shared<MasterProfile>()),
      mLock(std::make_shared<DumLock>()),
      mAuth(std::make_unique<ClientAuthManager>()) {
  mLock->dum = this;
  mStack.setReceiveWake([this] { onStackMessages(); });
  // Sent messages have to come back: takeSentBack() keeps the very 2xx that was sent for
  // retransmission, which saves a copy of each one up front.
  mStack.setReturnSpentMessages(true);
  // Events already moved to mBatch still count as waiting: 10 in the queue and 5 in the batch
  // report 15. mBatched mirrors the batch size so that this callback needs no lock.
  mStack.setTuBacklog([this] { return mEvents.size() + mBatched.load(); });
  mStack.setConnectionClosed([this](const Tuple& link) {
    // Turned into an event, so the registrations are changed by process() under the layer's lock
    // and not inside the stack's callback.
    post([this, link](Posts& posts) { connectionClosed(link, posts); });
  });
}

void DialogUsageManager::connectionClosed(const Tuple& link, Posts& posts) {
  // Collected first, because linkClosed() may end a registration, and erasing it from mUsages
  // would break the loop over that map. The shared pointers also keep each one alive through its
  // call.
  std::vector<std::shared_ptr<ClientRegistration>> registrations;
  for (auto& [callId, usage] : mUsages) {
    if (auto reg = std::dynamic_pointer_cast<ClientRegistration>(usage)) registrations.push_back(reg);
  }
  for (auto& reg : registrations) reg->linkClosed(link, posts);
}

DialogUsageManager::~DialogUsageManager() {
  // The callbacks capture this, so they are taken out before anything they use is torn down.
  mStack.setReceiveWake(nullptr);
  mStack.setReturnSpentMessages(false);
  mStack.setTuBacklog(nullptr);
  mStack.setConnectionClosed(nullptr);
  {
    // Shared messages still held are freed by their last holder from now on.
    std::vector<std::unique_ptr<SipMessage>> drop;
    // drop is declared before the lock and so destroyed after it: the messages are freed with the
    // mutex already released.
    std::lock_guard<std::mutex> lock(mSpentBin->mutex);
    mSpentBin->open = false;
    drop.swap(mSpentBin->messages);
  }
  // Usages held by handles keep the lock; from now on they find no layer.
  std::lock_guard<std::recursive_mutex> lock(mLock->mutex);
  mLock->dum = nullptr;
  mLock->alive = false;
  // A usage can be filed in both mDialogs and mUsages and is then detached twice, so detach() has
  // to bear a second call. Requests made but not sent are found only in mPending.
  for (auto& [k, u] : mDialogs) u->detach();
  for (auto& [k, u] : mUsages) u->detach();
  for (auto& [k, p] : mPending) p.usage->detach();
}

Transport* DialogUsageManager::addTransport(TransportType type, int port, IpVersion version,
                                            const std::string& ipInterface, const std::string&, const std::string&) {
  Transport* t = mStack.addTransport(type, port, version, ipInterface);
  Tuple tuple = t->getTuple();
  // fillContacts() picks a transport by this type, so it must be the one the transport itself
  // reports.
  tuple.setType(t->transport());
  std::lock_guard<std::mutex> lock(mTuplesMutex);
  mTransportTuples.push_back(tuple);
  return t;
}

void DialogUsageManager::setMasterProfile(std::shared_ptr<MasterProfile> profile) {
  Guard g(*this);
  mMasterProfile = std::move(profile);
}

OutOfDialogHandler* DialogUsageManager::outOfDialogHandler(MethodTypes method) const {
  auto it = mOodHandlers.find(method);
  return it == mOodHandlers.end() ? nullptr : it->second;
}

// ---- making requests ----

void DialogUsageManager::addPending(const SipMessage& made, std::shared_ptr<BaseUsage> usage) {
  // Requests made and never sent must not pile up.
  if (mPending.size() >= kMaxPending) {
    WarningLog(<< "too many requests made but not sent; forgetting one");
    // The map is ordered by branch, so the entry forgotten is the one with the smallest branch,
    // not necessarily the oldest.
    mPending.begin()->second.usage->detach();
    // mKeysOf is keyed by the bare address. The record must go before the usage is freed, or a new
    // usage at the same address would inherit its keys; it also goes before the erase below, which
    // ends the entry the address is read from.
    mKeysOf.erase(mPending.begin()->second.usage.get());
    mPending.erase(mPending.begin());
  }
  const Data& branch = made.header(h_Vias).front().branch();
  // Noted per usage so that usageEnded() can remove its entries by key without searching the maps.
  mKeysOf[usage.get()].branches.push_back(branch);
  mPending[branch] = Pending{made.header(h_CallId).value(), std::move(usage)};
}

std::map<Data, DialogUsageManager::Pending>::iterator DialogUsageManager::findPending(const SipMessage& msg) {
  // By the branch it was made with; the caller may have edited anything else
  // (even its Call-ID, to share the registration's).
  if (!msg.header(h_Vias).empty()) {
    auto it = mPending.find(msg.header(h_Vias).front().branch());
    if (it != mPending.end()) return it;
  }
  // Its Via was replaced: by the Call-ID it was made with.
  const Data& callId = msg.header(h_CallId).value();
  // A linear search, reached only when the branch is not found and bounded by kMaxPending. It
  // compares the Call-ID the request was made with, so a message with both its Via and its Call-ID
  // replaced is not found, and send() passes it on without a usage.
  for (auto it = mPending.begin(); it != mPending.end(); ++it) {
    if (it->second.callId == callId) return it;
  }
  return mPending.end();
}

std::unique_ptr<SipMessage> DialogUsageManager::makeInviteSession(const NameAddr& target, const SdpContents* offer,
                                                                  AppDialogSet*) {
  Guard g(*this);
  auto msg = BaseCreator::makeInitialRequest(target, mMasterProfile->getDefaultFrom(), MethodTypes::INVITE,
                                             *mMasterProfile, mMasterProfile.get());
  if (offer) msg->setContents(*offer);
  // The session gets its own clone because the caller may edit the returned message. What is
  // really sent reaches it later through started().
  auto session = makeUsage<ClientInviteSession>(*this, msg->clone(), offer);
  addPending(*msg, session);
  return msg;
}

std::unique_ptr<SipMessage> DialogUsageManager::makeInviteSessionFromRefer(const SipMessage& refer,
                                                                           ServerSubscriptionHandle sub,
                                                                           const SdpContents* offer) {
  NameAddr target = refer.header(h_ReferTo);
  target.params().clear();
  target.uri().embeddedHeaders().clear();
  auto msg = makeInviteSession(target, offer);
  Guard g(*this);
  if (refer.exists(h_ReferredBy)) msg->header(h_ReferredBy) = refer.header(h_ReferredBy);
  auto it = findPending(*msg);
  // The lock was free between the two Guards, so the entry may have gone in the meantime. If it is
  // there, the static cast holds, because makeInviteSession() filed a ClientInviteSession under
  // this branch.
  if (it != mPending.end() && sub) {
    std::static_pointer_cast<ClientInviteSession>(it->second.usage)->setReferSubscription(sub.shared());
  }
  return msg;
}

std::unique_ptr<SipMessage> DialogUsageManager::makeRegistration(const NameAddr& aor) {
  Guard g(*this);
  NameAddr from = aor;
  auto msg = BaseCreator::makeInitialRequest(aor, from, MethodTypes::REGISTER, *mMasterProfile, nullptr);
  // The request line names the registrar's domain only (RFC 3261 10.2): the
  // address of record's user and its own parameters stay in To and From; a
  // transport parameter still says how to reach the registrar.
  const Uri& target = aor.uri();
  Uri ruri;
  ruri.scheme() = target.scheme();
  ruri.host() = target.host();
  ruri.port() = target.port();
  if (target.exists(p_transport)) ruri.param(p_transport) = target.param(p_transport);
  msg->header(h_RequestLine).uri() = ruri;
  msg->header(h_Expires).value() = mMasterProfile->getDefaultRegistrationTime();
  auto reg = makeUsage<ClientRegistration>(*this, msg->clone());
  addPending(*msg, reg);
  return msg;
}

std::unique_ptr<SipMessage> DialogUsageManager::makeOutOfDialogRequest(const NameAddr& target, MethodTypes method) {
  Guard g(*this);
  auto msg = BaseCreator::makeInitialRequest(target, mMasterProfile->getDefaultFrom(), method, *mMasterProfile,
                                             mMasterProfile.get());
  auto req = makeUsage<ClientOutOfDialogReq>(*this, msg->clone());
  addPending(*msg, req);
  return msg;
}

void DialogUsageManager::send(std::unique_ptr<SipMessage> msg) {
  Guard g(*this);
  if (msg->isResponse()) {
    sendResponse(std::move(msg));
    return;
  }
  // ACK and CANCEL carry the Call-ID of their INVITE, and a CANCEL its branch too, so a lookup
  // could take them for a pending INVITE and start its session.
  auto it = msg->method() == MethodTypes::CANCEL || msg->method() == MethodTypes::ACK ? mPending.end()
                                                                                      : findPending(*msg);
  if (it == mPending.end()) {
    // Not made by one of the make functions, or sent before: it goes out with its contacts filled
    // in, but no transaction is recorded for it here.
    fillContacts(*msg);
    mStack.send(std::move(msg));
    return;
  }
  // Copied before the erase, since the map entry may hold the last reference to the usage.
  std::shared_ptr<BaseUsage> usage = it->second.usage;
  mPending.erase(it);
  // Done before started(), so that the usage sees the real host and port. prepareRequest() fills
  // contacts again, which changes nothing because the host is no longer empty.
  fillContacts(*msg);
  if (auto* reg = dynamic_cast<ClientRegistration*>(usage.get())) {
    reg->started(*msg);
  } else if (auto* inv = dynamic_cast<ClientInviteSession*>(usage.get())) {
    inv->started(*msg);
  } else if (auto* ood = dynamic_cast<ClientOutOfDialogReq*>(usage.get())) {
    ood->started(*msg);
  }
  // Filed under the Call-ID as sent, which the caller may have changed. Several usages may share
  // one, hence emplace without a check for an earlier entry.
  mUsages.emplace(msg->header(h_CallId).value(), usage);
  mKeysOf[usage.get()].callIds.push_back(msg->header(h_CallId).value());
  sendRequest(std::move(msg), usage);
}

void DialogUsageManager::sendRequest(std::unique_ptr<SipMessage> msg, const std::shared_ptr<BaseUsage>& owner) {
  prepareRequest(*msg, owner);
  mStack.send(std::move(msg));
}

void DialogUsageManager::prepareRequest(SipMessage& msg, const std::shared_ptr<BaseUsage>& owner) {
  if (msg.header(h_Vias).empty()) msg.header(h_Vias).emplace_back();
  Via& via = msg.header(h_Vias).front();
  const bool cancel = msg.method() == MethodTypes::CANCEL;  // keeps its INVITE's branch
  // A branch still in use by a live transaction is replaced, as when a usage sends the same
  // request again after a challenge. Otherwise the new transaction would overwrite the old one and
  // responses could not be told apart. This must be settled before the key is recorded below.
  if (!via.hasRfc3261Branch() || (!cancel && mTransactions.count(transactionKey(msg)))) {
    via.params().set(p_branch, Helper::computeUniqueBranch());
  }
  // An ACK has no response, and responses to a CANCEL are not passed to the usage, so neither is
  // recorded. The owner is held weakly: a transaction does not keep an ended usage alive.
  if (owner && msg.method() != MethodTypes::ACK && !cancel) mTransactions[transactionKey(msg)] = Transaction{owner, false};
  if (mMasterProfile->hasUserAgent() && !msg.exists(h_UserAgent)) {
    msg.header(h_UserAgent).value() = mMasterProfile->getUserAgent();
  }
  fillContacts(msg);
}

void DialogUsageManager::sendResponse(std::unique_ptr<SipMessage> msg) {
  prepareResponse(*msg);
  mStack.send(std::move(msg));
}

void DialogUsageManager::prepareResponse(SipMessage& msg) {
  fillContacts(msg);
  if (mMasterProfile->hasUserAgent() && !msg.exists(h_Server)) {
    msg.header(h_Server).value() = mMasterProfile->getUserAgent();
  }
}

std::string DialogUsageManager::localAddressFor(const Tuple& transportTuple, const Uri& target) const {
  if (!transportTuple.isAnyInterface()) return transportTuple.presentationAddress();
  // Ask the routing table which of our addresses reaches the target (no packet is sent).
  Tuple dest(target.host(), target.port() ? target.port() : 5060, TransportType::UDP);
  // Only a valid IPv4 target is tried; anything else falls through to the loopback address at the
  // end.
  if (dest.isValid() && dest.isV4()) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
      std::string out;
      // Connecting a datagram socket makes the kernel choose a route and bind the matching source
      // address, which getsockname() then reads back.
      if (::connect(fd, &dest.getSockaddr(), dest.length()) == 0) {
        sockaddr_in local{};
        socklen_t len = sizeof(local);
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0) {
          out = Tuple(reinterpret_cast<const sockaddr&>(local), TransportType::UDP).presentationAddress();
        }
      }
      ::close(fd);
      if (!out.empty()) return out;
    }
  }
  // The last resort, also when the socket could not be opened or no route was found.
  return "127.0.0.1";
}

void DialogUsageManager::fillContacts(SipMessage& msg) {
  // Only contacts with an empty host are filled in, so this may run more than once on a message:
  // the second run leaves the first one's result alone.
  if (!msg.exists(h_Contacts)) return;
  TransportType want = TransportType::UDP;
  Uri target;
  if (msg.isRequest()) {
    // The next hop decides which of our addresses to show: the first Route if there is one, else
    // the request URI. A response goes by the source of the request it answers.
    target = msg.exists(h_Routes) ? msg.header(h_Routes).front().uri() : msg.header(h_RequestLine).uri();
    if (target.exists(p_transport)) want = toTransportType(target.param(p_transport));
  } else if (msg.getSource()) {
    want = msg.getSource()->getType();
    target.host() = msg.getSource()->presentationAddress();
  }
  for (NameAddr& contact : msg.header(h_Contacts)) {
    if (contact.isAllContacts() || !contact.uri().host().empty()) continue;
    std::vector<Tuple> tuples;
    {
      std::lock_guard<std::mutex> lock(mTuplesMutex);
      // Copied so that the mutex is free again before the stack is asked or a probing socket is
      // opened.
      tuples = mTransportTuples;
    }
    // Transports added behind our back: ask the stack (never from its own thread).
    if (tuples.empty()) tuples = mStack.transportAddresses();
    const Tuple* chosen = nullptr;
    for (const auto& t : tuples) {
      TransportType type = t.getType() == TransportType::ZUR ? TransportType::UDP : t.getType();
      if (type == want) {
        chosen = &t;
        break;
      }
    }
    // No transport of the wanted type: the first one listed stands in. With none at all the
    // contact keeps its empty host.
    if (!chosen && !tuples.empty()) chosen = &tuples.front();
    if (!chosen) continue;
    contact.uri().host() = localAddressFor(*chosen, target);
    contact.uri().port() = chosen->getPort();
    // UDP is what a sip URI without the parameter stands for, so only TCP and TLS are named.
    if (want == TransportType::TCP || want == TransportType::TLS) {
      contact.uri().param(p_transport) = Data(toString(want)).lowercase();
    }
  }
}

// ---- timers, retransmissions ----

DialogUsageManager::TimerId DialogUsageManager::addTimer(uint64_t atMs, std::function<void(Posts&)> action) {
  // The sequence number keeps keys unique: two timers for time 1000 become (1000, 7) and (1000,
  // 8), both are kept, and they run in the order they were added.
  TimerId id{atMs, ++mTimerSeq};
  const auto at = mTimers.emplace(std::make_pair(id.atMs, id.seq), std::move(action)).first;
  // process() sleeps until the timer that was first: an earlier one added
  // from another thread wakes it (an empty event).
  if (at == mTimers.begin() && mProcessThread.load() != std::this_thread::get_id()) {
    // The event holds neither message nor action, so process() does nothing with it; the next call
    // works out its wait from the new first timer.
    mEvents.add(std::make_unique<Event>());
  }
  return id;
}

// A timer that has run has already left the map, so cancelling it late does nothing.
void DialogUsageManager::cancelTimer(const TimerId& id) { mTimers.erase(std::make_pair(id.atMs, id.seq)); }

Data DialogUsageManager::transactionKey(const SipMessage& msg) {
  // RFC 3261 17.1.3: the branch and the CSeq method (a CANCEL shares its INVITE's branch).
  return msg.header(h_Vias).front().branch() + " " + getMethodName(msg.header(h_CSeq).method());
}

// Our tag is in To on a 2xx we send and on the ACK it brings, and in From on a 2xx we receive and
// on the ACK we send. An ACK repeats the CSeq number of its INVITE, so both sides of a pair give
// the same key: Call-ID c, our tag a1 and CSeq 7 make c|a1|7.
Data DialogUsageManager::retransmitKey(const SipMessage& msg, bool ourTagInTo) {
  const Data& tag = ourTagInTo ? msg.header(h_To).param(p_tag) : msg.header(h_From).param(p_tag);
  return msg.header(h_CallId).value() + "|" + tag + "|" + Data::from(uint64_t{msg.header(h_CSeq).sequence()});
}

void DialogUsageManager::startRetransmit2xx(const SipMessage& response, std::function<void(Posts&)> onTimeout) {
  const Data key = retransmitKey(response, true);
  const uint64_t now = mClock->nowMs();
  uint64_t generation;
  // Replaced outside the lock, which the stack thread takes for every ACK.
  Retransmission replaced;
  {
    std::lock_guard<std::mutex> lock(mRetransMutex);
    Retransmission& r = mRetransmissions[key];
    std::swap(r, replaced);
    // Kept only as an address, to recognise the message when the stack hands it back. The caller
    // must therefore give the stack this very object; a copy would never match and nothing would
    // be retransmitted.
    r.sent = &response;
    // A timer still waiting from an earlier start with the same key carries the old number, so
    // retransmitDue() sees the difference and stops that chain.
    r.generation = generation = ++mRetransGeneration;
    r.intervalMs = kT1Ms;
    r.dueMs = now + kT1Ms;
    r.giveUpMs = now + 64 * kT1Ms;
    r.onTimeout = std::move(onTimeout);
  }
  addTimer(now + kT1Ms, [this, key, generation](Posts& posts) { retransmitDue(key, generation, posts); });
}

void DialogUsageManager::retransmitDue(const Data& key, uint64_t generation, Posts& posts) {
  // These are declared outside the locked block, so whatever they end up holding is used and freed
  // with mRetransMutex released.
  std::unique_ptr<SipMessage> again;
  std::function<void(Posts&)> timeout;
  uint64_t next = 0;
  decltype(mRetransmissions)::node_type ended;
  // Two passes at most. If the 2xx is not held yet, the mutex is released and takeSentBack(),
  // which takes that mutex itself, looks for it; the second pass then ends whether or not it came.
  for (bool tookBack = false;; tookBack = true) {
    {
      std::lock_guard<std::mutex> lock(mRetransMutex);
      auto it = mRetransmissions.find(key);
      if (it == mRetransmissions.end() || it->second.generation != generation) return;  // ended or restarted
      Retransmission& r = it->second;
      if (r.acked) {
        ended = mRetransmissions.extract(it);
        return;
      }
      // dueMs is capped at giveUpMs when it is advanced, so the last timer falls exactly on the
      // limit and ends here instead of sending once more.
      if (r.dueMs >= r.giveUpMs) {
        timeout = std::move(r.onTimeout);
        ended = mRetransmissions.extract(it);
        break;
      }
      // The 2xx may be waiting among the messages the stack handed back.
      if (r.response || tookBack) {
        // Still not back (the stack has not sent it yet): this time is skipped.
        if (r.response) again = r.response->clone();
        // With a T1 of 500 ms the due times are 500, 1500, 3500, 7500, then every 4000 up to
        // 31500; the next would be 35500 and is cut to 32000, where the timeout runs. Each is
        // counted from the previous due time and not from now, so a late timer does not shift the
        // later ones.
        r.intervalMs = std::min(r.intervalMs * 2, kT2);
        r.dueMs = std::min(r.dueMs + r.intervalMs, r.giveUpMs);
        next = r.dueMs;
        break;
      }
    }
    takeSentBack();
  }
  // Called without mRetransMutex, since ending a session may come back to the retransmission
  // functions, and the mutex is not recursive.
  if (timeout) {
    timeout(posts);
    return;
  }
  if (again) {
    DebugLog(<< "retransmitting " << again->brief());
    mStack.send(std::move(again));
  }
  addTimer(next, [this, key, generation](Posts& p) { retransmitDue(key, generation, p); });
}

void DialogUsageManager::takeSentBack() {
  mStack.takeSpentMessages(mSentBack);
  for (auto& msg : mSentBack) {
    // Only a 2xx to an INVITE is retransmitted by this layer; other messages stay in the list and
    // are freed below.
    if (!msg->isResponse() || msg->method() != MethodTypes::INVITE || msg->statusCode() / 100 != 2) continue;
    const Data key = retransmitKey(*msg, true);
    std::lock_guard<std::mutex> lock(mRetransMutex);
    auto it = mRetransmissions.find(key);
    // The address must match, not just the key: the clones sent by retransmitDue() come back here
    // as well with the same key and are not to be kept.
    if (it != mRetransmissions.end() && it->second.sent == msg.get() && !it->second.response) {
      it->second.response = std::move(msg);
      it->second.sent = nullptr;
    }
  }
  mSentBack.clear();  // the rest, made on this thread
}

// The timer is left in place; when it fires it finds no entry and ends. An unknown key is ignored.
void DialogUsageManager::stopRetransmit2xx(const Data& key) {
  decltype(mRetransmissions)::node_type ended;  // freed outside the lock
  std::lock_guard<std::mutex> lock(mRetransMutex);
  auto it = mRetransmissions.find(key);
  if (it != mRetransmissions.end()) ended = mRetransmissions.extract(it);
}

// Sets a flag only. The entry stays until its next timer, when retransmitDue() removes it without
// sending.
void DialogUsageManager::ackArrived(const Data& key) {
  std::lock_guard<std::mutex> lock(mRetransMutex);
  auto it = mRetransmissions.find(key);
  if (it != mRetransmissions.end()) it->second.acked = true;
}

void DialogUsageManager::rememberAck(const SipMessage& ack) {
  const uint64_t now = mClock->nowMs();
  // The peer's tag is part of the key because an INVITE may fork: two 2xx with the same Call-ID,
  // our tag and CSeq but different To tags each need their own ACK.
  std::lock_guard<std::mutex> lock(mRetransMutex);
  // Key as the 2xx will show it: Call-ID, our (From) tag, CSeq number, their tag.
  mAcks.remember(retransmitKey(ack, false) + "|" + ack.header(h_To).param(p_tag), ack, now);
}

// ---- receiving ----

void DialogUsageManager::onStackMessages() {
  // All that is waiting, moved to the queue under one lock with one wake.
  std::vector<std::unique_ptr<SipMessage>> received;
  mStack.receiveAll(received);
  std::vector<std::unique_ptr<Event>> events;
  events.reserve(received.size());
  for (auto& msg : received) {
    // Parsed here, where the message is freed (and before the dialog thread
    // and its handlers read it); the const call keeps the body as received.
    std::as_const(*msg).getContents();
    // The ACK is still queued below for its dialog. Marking it here stops the retransmission even
    // when the dialog thread is behind with its events.
    if (msg->isRequest() && msg->method() == MethodTypes::ACK) {
      // Marked only: the copy is freed on the dialog thread, which made it
      // (freeing another thread's memory contends with its allocations).
      ackArrived(retransmitKey(*msg, true));
    } else if (msg->isResponse() && msg->method() == MethodTypes::INVITE && msg->statusCode() / 100 == 2) {
      std::unique_ptr<SipMessage> ack;
      {
        const uint64_t now = mClock->nowMs();
        std::lock_guard<std::mutex> lock(mRetransMutex);
        ack = mAcks.find(retransmitKey(*msg, false) + "|" + msg->header(h_To).param(p_tag), now);
      }
      // A remembered ACK means this 2xx was already handled, so it is answered here and not
      // queued. The first 2xx finds none and goes up to its usage.
      if (ack) {
        // The ACK to a 2xx is a transaction of its own, so each one sent gets a fresh branch.
        ack->header(h_Vias).front().params().set(p_branch, Helper::computeUniqueBranch());
        DebugLog(<< "2xx retransmission answered with our ACK again: " << msg->brief());
        mStack.send(std::move(ack));
        continue;
      }
    }
    events.push_back(std::make_unique<Event>(Event{std::move(msg), nullptr}));
  }
  mEvents.addAll(events);
}

bool DialogUsageManager::runDueTimer() {
  // Declared outside the Guard's block, so the action and what it captures live until the handler
  // calls it gathered have run.
  std::function<void(Posts&)> action;
  {
    Guard g(*this);
    auto it = mTimers.begin();
    // The map is ordered by due time, so if the first timer is not due, none is.
    if (it == mTimers.end() || it->first.first > mClock->nowMs()) return false;
    // Taken out of the map before it runs, so that the action may add or cancel timers freely,
    // even itself.
    action = std::move(it->second);
    mTimers.erase(it);
    action(g.posts());
  }
  return true;
}

void DialogUsageManager::post(std::function<void(Posts&)> action) {
  mEvents.add(std::make_unique<Event>(Event{nullptr, std::move(action)}));
}

DialogUsageManager::Sizes DialogUsageManager::sizes() {
  Sizes out;
  {
    Guard g(*this);
    out.transactions = mTransactions.size();
    out.timers = mTimers.size();
    out.dialogs = mDialogs.size();
    out.usages = mUsages.size();
    out.pending = mPending.size();
  }
  // Taken after the Guard has ended and not inside it, so this count may be from a slightly later
  // moment than the others.
  std::lock_guard<std::mutex> lock(mRetransMutex);
  out.rememberedAcks = mAcks.size();
  return out;
}

bool DialogUsageManager::process(int waitMs) {
  // Lets addTimer() tell this thread, which works out its wait itself, from others that have to
  // wake it.
  mProcessThread = std::this_thread::get_id();
  onStackMessages();  // in case something was queued before the wake was set
  {
    // Once a millisecond at most: the stack thread takes this lock for
    // every ACK and 2xx it passes up.
    const uint64_t now = mClock->nowMs();
    if (now != mAcksExpiredAt) {
      mAcksExpiredAt = now;
      std::lock_guard<std::mutex> lock(mRetransMutex);
      mAcks.expire(now);
    }
  }
  // Due timers come before events, one per call; true tells the caller that something was done and
  // more may be waiting.
  if (runDueTimer()) return true;
  // Events are taken from the queue a batch at a time (one lock, and a wait
  // only once all are handled) but handled one per call.
  std::unique_ptr<Event> ev;
  {
    std::lock_guard<std::mutex> lock(mBatchMutex);
    if (!mBatch.empty()) {
      ev = std::move(mBatch.front());
      mBatch.pop_front();
      mBatched = mBatch.size();
    }
  }
  if (!ev) {
    {
      // The stack thread built these and frees them; it built its own
      // responses, whose spent copies come back here.
      std::lock_guard<std::mutex> lock(mSpentBin->mutex);
      // A swap keeps the hold short, since whichever thread lets go of a message last takes this
      // mutex too.
      mRecycling.swap(mSpentBin->messages);
    }
    mStack.recycle(mRecycling);
    takeSentBack();
    if (waitMs > 0) {
      // Wake for the next timer rather than oversleep it.
      Guard g(*this);
      // A wait of 1000 with the first timer 30 ms away becomes 30, and with an overdue timer 0.
      // The Guard ends before the wait below, as other threads could not use the layer while it
      // slept; a timer they add in between wakes the queue through addTimer().
      if (!mTimers.empty()) {
        const uint64_t now = mClock->nowMs();
        const uint64_t due = mTimers.begin()->first.first;
        waitMs = due <= now ? 0 : static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(waitMs), due - now));
      }
    }
    ev = waitMs > 0 ? mEvents.getNext(waitMs) : mEvents.getNext();
    if (ev) {
      std::vector<std::unique_ptr<Event>> more;
      // One less, because ev is already the first of the batch. The rest is appended in queue
      // order, so events are handled in the order they arrived.
      mEvents.takeAll(more, kEventsPerPass - 1);
      std::lock_guard<std::mutex> lock(mBatchMutex);
      for (auto& next : more) mBatch.push_back(std::move(next));
      mBatched = mBatch.size();
    }
  }
  const bool did = ev != nullptr;
  if (ev) {
    std::shared_ptr<const SipMessage> dispatched;  // let go once the handler calls ran
    {
      Guard g(*this);
      if (ev->action) {
        ev->action(g.posts());
      } else if (ev->message) {
        // Back to the stack thread when its last holder lets go.
        std::shared_ptr<SpentBin> bin = mSpentBin;
        // The deleter holds the bin by shared pointer, so a message may outlive this manager.
        // Casting const away is allowed because the object was created non-const.
        mDispatching = std::shared_ptr<const SipMessage>(ev->message.release(), [bin](const SipMessage* msg) {
          std::unique_ptr<SipMessage> spent(const_cast<SipMessage*>(msg));
          // Locked after spent is declared: when the bin is closed, the message is freed only once
          // the mutex is released.
          std::lock_guard<std::mutex> lock(bin->mutex);
          if (bin->open) bin->messages.push_back(std::move(spent));
        });
        dispatch(*mDispatching, g.posts());
        // Moving also empties mDispatching, so share() cannot match a message whose dispatch is
        // over.
        dispatched = std::move(mDispatching);
      }
    }
  }
  DumShutdownHandler* done = nullptr;
  {
    Guard g(*this);
    // The handler is cleared as it is taken, so it is called once, and only after every dialog and
    // usage has gone.
    if (mShuttingDown && mShutdownHandler && mDialogs.empty() && mUsages.empty()) {
      done = mShutdownHandler;
      mShutdownHandler = nullptr;
    }
  }
  // Called outside the lock, and no member is read afterwards, because the handler may delete this
  // manager.
  if (done) done->onDumCanBeDeleted();
  return did;
}

std::shared_ptr<const SipMessage> DialogUsageManager::share(const SipMessage& msg) {
  // The message being dispatched is shared without a copy. For any other, only a reference is
  // known and nothing says how long it lives, so it is copied.
  if (mDispatching.get() == &msg) return mDispatching;
  return std::make_shared<const SipMessage>(msg);
}

void DialogUsageManager::dispatch(const SipMessage& msg, Posts& posts) {
  // During shutdown new requests are refused, but those with a To tag still pass, so that open
  // dialogs can finish. An ACK must not be answered.
  if (mShuttingDown && msg.isRequest() && !msg.header(h_To).exists(p_tag) && msg.method() != MethodTypes::ACK) {
    sendResponse(Helper::makeResponse(msg, 480));
    return;
  }
  if (msg.isRequest()) {
    dispatchRequest(msg, posts);
  } else {
    dispatchResponse(msg, posts);
  }
}

void DialogUsageManager::dispatchResponse(const SipMessage& msg, Posts& posts) {
  if (msg.header(h_Vias).empty()) return;
  // By its transaction only: usages may share a Call-ID.
  const Data key = transactionKey(msg);
  auto it = mTransactions.find(key);
  if (it == mTransactions.end()) {
    DebugLog(<< "response for no usage dropped: " << msg.brief());
    return;
  }
  // The strong reference keeps the usage alive through onResponse(), even if the response makes it
  // end itself. It is empty when the usage has already gone.
  auto owner = it->second.owner.lock();
  const int code = msg.statusCode();
  // A 180 leaves the transaction, a 200 to a BYE or a 486 to an INVITE ends it now, and a 200 to
  // an INVITE keeps it for the time below. It is erased before the usage is called, which may at
  // once send a new request.
  if (code >= 300 || (code >= 200 && msg.method() != MethodTypes::INVITE)) {
    mTransactions.erase(it);
  } else if (code >= 200 && !it->second.ending) {
    // The 2xx of other forks may follow for 64*T1 (RFC 6026); then it ends.
    it->second.ending = true;
    // Set for the first 2xx only, since ending is true from then on. It erases by key, which does
    // nothing if the entry has gone by then.
    addTimer(mClock->nowMs() + 64 * kT1Ms, [this, key](Posts&) { mTransactions.erase(key); });
  }
  if (owner) owner->onResponse(msg, posts);
}

// True means the refusal has been sent and the caller must stop. The scheme is checked first, then
// Contact, then the SDP, and only the first failure is answered.
bool DialogUsageManager::refuseMalformed(const SipMessage& msg) {
  const MethodTypes method = msg.method();
  // RFC 3261 8.2.2.1.
  const Data& scheme = msg.header(h_RequestLine).uri().scheme();
  if (!caseInsensitiveEqual(scheme, "sip") && !caseInsensitiveEqual(scheme, "sips")) {
    InfoLog(<< "refusing a request to a " << scheme << " URI: " << msg.brief());
    sendResponse(Helper::makeResponse(msg, 416));
    return true;
  }
  // "*" stands for every binding of a REGISTER; it is no target for a dialog.
  if (method != MethodTypes::REGISTER && msg.exists(h_Contacts)) {
    for (const NameAddr& contact : msg.header(h_Contacts)) {
      if (!contact.isAllContacts()) continue;
      InfoLog(<< "refusing Contact: * in " << msg.brief());
      sendResponse(Helper::makeResponse(msg, 400, "Bad Request (Contact: * outside REGISTER)"));
      return true;
    }
  }
  // An SDP we could not read is no missing offer: the handler would offer
  // in its answer against the peer's offer.
  if (!msg.getRawBody().empty() && msg.exists(h_ContentType) &&
      msg.header(h_ContentType) == Mime("application", "sdp") && !msg.getContents()) {
    std::string error;
    // Parsed again only to learn the reason for the log and the response.
    SdpContents::parse(msg.getRawBody(), &error);
    InfoLog(<< "refusing malformed SDP (" << error << ") in " << msg.brief());
    std::string reason = "Bad Request (malformed SDP: " + error.substr(0, 80) + ")";
    // A CR or LF here would end the status line early, so anything but printable ASCII becomes a
    // question mark. Bytes from 0x80 up are caught whether char is signed (below 0x20) or unsigned
    // (above 0x7e).
    for (char& c : reason) {
      if (c < 0x20 || c > 0x7e) c = '?';
    }
    sendResponse(Helper::makeResponse(msg, 400, reason));
    return true;
  }
  return false;
}

void DialogUsageManager::dispatchRequest(const SipMessage& msg, Posts& posts) {
  const MethodTypes method = msg.method();
  // An ACK cannot be answered and the stack answers a CANCEL itself, so neither may be refused
  // here.
  if (method != MethodTypes::ACK && method != MethodTypes::CANCEL && refuseMalformed(msg)) return;
  const Data& toTag = msg.header(h_To).param(p_tag);
  if (!toTag.empty() || method == MethodTypes::ACK) {
    auto it = mDialogs.find(DialogState::makeKey(msg.header(h_CallId).value(), toTag, msg.header(h_From).param(p_tag)));
    if (it != mDialogs.end()) {
      // Copied, because onRequest() may end the usage and take it out of mDialogs while it is
      // still running.
      std::shared_ptr<BaseUsage> usage = it->second;
      usage->onRequest(msg, posts);
      return;
    }
    if (method == MethodTypes::ACK) return;
    if (method == MethodTypes::CANCEL) {
      // CANCEL carries the INVITE's To, without our tag when we had not answered.
    } else {
      sendResponse(Helper::makeResponse(msg, 481));
      return;
    }
  }
  if (method == MethodTypes::CANCEL) {
    // The key cannot be used, as our tag may be missing. A CANCEL repeats the INVITE's Call-ID and
    // top Via branch, so both are compared with every server session.
    for (auto& [key, usage] : mDialogs) {
      auto* server = dynamic_cast<ServerInviteSession*>(usage.get());
      if (server && server->invite().header(h_CallId).value() == msg.header(h_CallId).value() &&
          server->invite().header(h_Vias).front().branch() == msg.header(h_Vias).front().branch()) {
        std::shared_ptr<BaseUsage> keep = usage;
        keep->onRequest(msg, posts);
        return;
      }
    }
    return;  // the stack answered the CANCEL; nothing of ours to end
  }
  if (!mMasterProfile->isMethodSupported(method)) {
    auto resp = Helper::makeResponse(msg, 405);
    // A 405 has to list what is allowed (RFC 3261 21.4.6); of these names only the ones the
    // profile supports are put in.
    for (const auto& name : {"INVITE", "ACK", "CANCEL", "BYE", "OPTIONS", "INFO", "REFER", "NOTIFY"}) {
      if (mMasterProfile->isMethodSupported(getMethodType(name))) resp->header(h_Allows).emplace_back(name);
    }
    sendResponse(std::move(resp));
    return;
  }
  if (mMasterProfile->validateContentEnabled() && msg.exists(h_ContentType) && !msg.getRawBody().empty()) {
    const Mime& type = msg.header(h_ContentType);
    if (!mMasterProfile->isMimeTypeSupported(type.type() + "/" + type.subType())) {
      auto resp = Helper::makeResponse(msg, 415);
      sendResponse(std::move(resp));
      return;
    }
  }
  if (mMasterProfile->validateAcceptEnabled() && msg.exists(h_Accepts) &&
      (method == MethodTypes::INVITE || method == MethodTypes::OPTIONS)) {
    bool acceptable = false;
    for (const Mime& m : msg.header(h_Accepts)) {
      const Data type = m.type() + "/" + m.subType();
      if (type == "*/*" || mMasterProfile->isMimeTypeSupported(type) ||
          (m.subType() == "*" && mMasterProfile->isMimeTypeSupported(m.type() + "/sdp"))) {
        acceptable = true;
      }
    }
    if (!acceptable) {
      sendResponse(Helper::makeResponse(msg, 406));
      return;
    }
  }
  if (method == MethodTypes::INVITE) {
    if (!mInviteHandler) {
      sendResponse(Helper::makeResponse(msg, 480));
      return;
    }
    auto session = makeUsage<ServerInviteSession>(*this, share(msg));
    // Filed before start(), so that the session can already be found for whatever start() sends or
    // ends.
    registerDialog(session->dialog().key(), session);
    session->start(posts);
    return;
  }
  if (method == MethodTypes::REFER) {
    // A missing Refer-To gives 400 even without a handler; 403 means the REFER was complete but
    // nobody here takes it.
    if (!mSubscriptionHandler || !msg.exists(h_ReferTo)) {
      sendResponse(Helper::makeResponse(msg, msg.exists(h_ReferTo) ? 403 : 400));
      return;
    }
    auto sub = makeUsage<ServerSubscription>(*this, msg, nullptr);
    ServerSubscriptionHandle h = sub->getHandle();
    ServerSubscriptionHandler* handler = mSubscriptionHandler;
    // The handler runs after the lock is released, so the call carries its own copy of the message
    // and a handle.
    SipMessage copy = msg;
    posts.push_back([handler, h, copy] { handler->onNewSubscription(h, copy); });
    return;
  }
  OutOfDialogHandler* handler = outOfDialogHandler(method);
  if (!handler) {
    // OPTIONS is answered even without a handler. The answer goes out at once, so the request
    // object lives on the stack and is not filed as a usage.
    if (method == MethodTypes::OPTIONS) {
      ServerOutOfDialogReq req(*this, msg);
      sendResponse(req.answerOptions());
      return;
    }
    sendResponse(Helper::makeResponse(msg, 405));
    return;
  }
  auto req = makeUsage<ServerOutOfDialogReq>(*this, msg);
  ServerOutOfDialogReqHandle h(req);
  SipMessage copy = msg;
  posts.push_back([handler, h, copy] { handler->onReceivedRequest(h, copy); });
}

void DialogUsageManager::usageEnded(const std::shared_ptr<BaseUsage>& usage) {
  // The keys are taken out first, so a second call for the same usage finds none and returns. The
  // caller must pass a shared pointer of its own and not one inside mDialogs, mUsages or mPending,
  // since the erases below would destroy it while it is in use.
  auto filed = mKeysOf.find(usage.get());
  if (filed == mKeysOf.end()) return;
  const UsageKeys keys = std::move(filed->second);
  mKeysOf.erase(filed);
  for (const Data& key : keys.dialogs) {
    auto it = mDialogs.find(key);
    // The key may have passed to another usage by now; only an entry that still holds this one is
    // removed.
    if (it != mDialogs.end() && it->second == usage) mDialogs.erase(it);
  }
  for (const Data& callId : keys.callIds) {
    auto [from, to] = mUsages.equal_range(callId);
    // Two registrations may share a Call-ID: when the first ends, one entry is left and its digest
    // state stays; when the second ends, the count is 0 and the state is cleared.
    bool found = false;
    for (auto it = from; it != to;) {
      if (it->second == usage) {
        it = mUsages.erase(it);
        found = true;
      } else {
        ++it;
      }
    }
    // Digest state is per Call-ID: keep it while another usage shares the Call-ID.
    if (found && mUsages.count(callId) == 0) mAuth->clear(callId);
  }
  for (const Data& branch : keys.branches) {
    auto it = mPending.find(branch);
    if (it != mPending.end() && it->second.usage == usage) mPending.erase(it);
  }
}

// ---- shutdown ----

void DialogUsageManager::shutdown(DumShutdownHandler* handler) {
  // A copy, because ending a usage changes the maps. One filed in both maps is listed twice, so
  // ending it again must do no harm.
  std::vector<std::shared_ptr<BaseUsage>> usages;
  {
    Guard g(*this);
    mShuttingDown = true;
    // Only stored here. process() calls it once the maps are empty, so the application has to keep
    // calling process() after this.
    mShutdownHandler = handler;
    for (auto& [k, u] : mDialogs) usages.push_back(u);
    for (auto& [k, u] : mUsages) usages.push_back(u);
  }
  for (auto& u : usages) {
    if (auto* s = dynamic_cast<InviteSession*>(u.get())) {
      // Sessions and registrations end through their own calls, made without the lock held here,
      // and leave the maps when they are done. The other usages are dropped at once below.
      s->end();
    } else if (auto* r = dynamic_cast<ClientRegistration*>(u.get())) {
      r->stopRegistering();
    } else {
      Guard g(*this);
      u->detach();
      usageEnded(u);
    }
  }
}

void DialogUsageManager::forceShutdown(DumShutdownHandler* handler) {
  {
    Guard g(*this);
    mShuttingDown = true;
    for (auto& [k, u] : mDialogs) u->detach();
    for (auto& [k, u] : mUsages) u->detach();
    for (auto& [k, p] : mPending) p.usage->detach();
    mDialogs.clear();
    mUsages.clear();
    mPending.clear();
    mTransactions.clear();
    mTimers.clear();
    // A handler left by an earlier shutdown() is dropped, so that process() does not report the
    // end as well; the one given here is called directly below.
    mShutdownHandler = nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(mRetransMutex);
    // The timers that would have removed these entries were cleared above. The layer's lock is
    // already released, so the two locks are not held together.
    mRetransmissions.clear();
  }
  if (handler) handler->onDumCanBeDeleted();
}

}  // namespace sip
