#include "sip/stack/TransactionController.h"

#define VELTO_SUBSYSTEM "SIP"
#include <algorithm>
#include <array>
#include <utility>

#include "base/Log.h"
#include "sip/stack/DnsUtil.h"
#include "sip/stack/Helper.h"
#include "sip/stack/SipMessage.h"

namespace sip {

namespace {

// Client transactions are found by the branch we put in and the CSeq method.
std::string clientKey(const SipMessage& msg) {
  const auto& vias = msg.header(h_Vias);
  std::string branch = vias.empty() ? std::string() : std::string(vias.front().branch());
  return branch + "|" + std::string(msg.header(h_CSeq).methodName());
}

// Server transactions by RFC 3261 17.2.3: the top Via's branch and sent-by
// with the CSeq method (an ACK belongs to its INVITE). Without the magic
// cookie (RFC 2543 peers) by From tag, Call-ID, CSeq number and top Via: the
// fields a response repeats, so that the TU's response finds its transaction;
// the Request-URI and To tag are compared separately (matches()).
std::string serverKey(const SipMessage& msg) {
  MethodTypes m = msg.method();
  std::string_view method = m == MethodTypes::ACK ? std::string_view("INVITE") : msg.header(h_CSeq).methodName().view();
  const auto& vias = msg.header(h_Vias);
  static const Via kNoVia;
  const Via& via = vias.empty() ? kNoVia : vias.front();
  std::string key;
  if (!via.hasRfc3261Branch()) {
    key += "2543|";
    key += msg.header(h_From).param(p_tag);
    key += '|';
    key += msg.header(h_CallId).value();
    key += '|';
    key += std::to_string(msg.header(h_CSeq).sequence());
    key += '|';
  }
  key += via.branch();
  key += '|';
  key += via.sentHost();
  key += ':';
  key += std::to_string(via.sentPort());
  key += '|';
  key += method;
  return key;
}

std::string requestUriText(const SipMessage& msg) {
  std::string out;
  msg.header(h_RequestLine).uri().encode(out);
  return out;
}

// What one server transaction costs besides its key and kept response: the
// map node and each queued timer, with the allocator's header of a block.
// Checked against the heap in bench_sip_runtime.
constexpr std::size_t kAllocatorBytes = 16;
constexpr std::size_t kMapNodeBytes = 80;
constexpr std::size_t kTimerBytes = 80;
constexpr std::size_t kMaxTimers = 2;  // per transaction

// The heap a string holds (none while it fits in the string itself).
std::size_t heapOf(const std::string& s) {
  return s.capacity() > std::string().capacity() ? s.capacity() + 1 + kAllocatorBytes : 0;
}

std::string inviteKeyOf(const std::string& key) {
  auto bar = key.rfind('|');
  return key.substr(0, bar) + "|INVITE";
}

}  // namespace

enum class TransactionController::State { Calling, Trying, Proceeding, Completed, Accepted, Confirmed, Terminated };

struct TransactionController::ClientTransaction {
  bool invite = false;
  bool stateless = false;  // an ACK to a 2xx: sent once, nothing kept
  State state = State::Calling;
  std::unique_ptr<SipMessage> request;
  std::string bytes;
  std::vector<Tuple> targets;
  std::size_t targetIndex = 0;
  bool reliable = false;
  bool sent = false;
  bool waitingForProvisional = false;  // a CANCEL held until its INVITE has a 1xx
  uint64_t interval = 0;
  TimerSlots timers;
  std::string ackBytes;  // ACK to a non-2xx final, resent on retransmissions
  const Tuple& target() const { return targets[targetIndex]; }
  // A final response came: nothing is sent from the request any more (RFC
  // 6026: Accepted only passes further 2xx up; Completed resends ackBytes).
  void keepOnlyWhatFinalStatesNeed() {
    request.reset();
    std::string().swap(bytes);
    if (targetIndex != 0 || targets.size() > 1) {
      targets = {target()};
      targetIndex = 0;
    }
  }
};

struct TransactionController::ServerTransaction {
  bool invite = false;
  bool outOfDialog = false;  // counted in mOutOfDialogMemory too
  State state = State::Trying;
  bool reliable = false;
  std::string lastResponse;  // kept only while it may have to be repeated
  Tuple responseTarget;
  uint64_t interval = 0;
  std::size_t footprint = 0;
  TimerSlots timers;
  // RFC 2543 matching only: the creating request's URI and To tag, and the
  // To tag of the final response (an ACK must carry it).
  struct Rfc2543Match {
    std::string requestUri;
    std::string toTag;
    std::string responseToTag;
  };
  std::unique_ptr<Rfc2543Match> rfc2543;
};

TransactionController::TransactionController(Clock& clock, TransactionWire& wire, TransactionUser& tu,
                                             TimerSettings timers)
    : mClock(clock), mWire(wire), mTu(tu), mTimers(timers) {}

TransactionController::~TransactionController() = default;

void TransactionController::addTimer(TimerSlots& slots, uint64_t delayMs, TimerEntry entry) {
  static_assert(std::tuple_size_v<decltype(slots.queued)> == kMaxTimers);
  if (slots.count == kMaxTimers) {
    ErrLog(<< "a transaction has more than " << kMaxTimers << " timers; dropping its oldest");
    mTimerQueue.erase(slots.queued[0]);
    slots.queued[0] = slots.queued[1];
    --slots.count;
  }
  slots.queued[slots.count++] = mTimerQueue.emplace(mClock.nowMs() + delayMs, entry);
}

void TransactionController::cancelTimers(TimerSlots& slots) {
  for (std::size_t i = 0; i < slots.count; ++i) mTimerQueue.erase(slots.queued[i]);
  slots.count = 0;
}

void TransactionController::scheduleClient(TimerKind kind, ClientMap::iterator it, uint64_t delayMs) {
  addTimer(it->second->timers, delayMs, TimerEntry{kind, true, it, ServerMap::iterator()});
}

void TransactionController::scheduleServer(TimerKind kind, ServerMap::iterator it, uint64_t delayMs) {
  addTimer(it->second->timers, delayMs, TimerEntry{kind, false, ClientMap::iterator(), it});
  updateFootprint(it);
}

void TransactionController::cancelServerTimers(ServerMap::iterator it) {
  cancelTimers(it->second->timers);
  updateFootprint(it);
}

void TransactionController::eraseClient(ClientMap::iterator it) {
  cancelTimers(it->second->timers);
  mClients.erase(it);
}

std::size_t TransactionController::clientRequestsKept() const {
  return static_cast<std::size_t>(std::count_if(mClients.begin(), mClients.end(), [](const auto& entry) {
    return entry.second->request || !entry.second->bytes.empty();
  }));
}

void TransactionController::passUp(std::unique_ptr<SipMessage> msg) { mTu.onMessage(std::move(msg)); }

int64_t TransactionController::timeUntilNextTimerMs() const {
  if (mTimerQueue.empty()) return -1;
  uint64_t now = mClock.nowMs();
  uint64_t when = mTimerQueue.begin()->first;
  return when <= now ? 0 : static_cast<int64_t>(when - now);
}

void TransactionController::process() {
  uint64_t now = mClock.nowMs();
  while (!mTimerQueue.empty() && mTimerQueue.begin()->first <= now) {
    auto due = mTimerQueue.begin();
    const TimerEntry entry = due->second;
    TimerSlots& slots = entry.client ? entry.clientTx->second->timers : entry.serverTx->second->timers;
    const auto end = slots.queued.begin() + static_cast<std::ptrdiff_t>(slots.count);
    auto slot = std::find(slots.queued.begin(), end, due);
    if (slot != end) {
      std::move(slot + 1, end, slot);
      --slots.count;
    }
    mTimerQueue.erase(due);
    if (entry.client) {
      fireClient(entry.kind, entry.clientTx);
    } else {
      updateFootprint(entry.serverTx);
      fireServer(entry.kind, entry.serverTx);
    }
  }
}

// ---- sending from the TU ----

void TransactionController::send(std::unique_ptr<SipMessage> msg) {
  if (msg->isRequest()) {
    sendRequest(std::move(msg));
  } else {
    sendResponse(*msg);
  }
}

void TransactionController::sendKeepingResponse(std::unique_ptr<SipMessage>& msg) {
  if (msg->isRequest()) {
    sendRequest(std::move(msg));
  } else {
    sendResponse(*msg);
  }
}

void TransactionController::sendRequest(std::unique_ptr<SipMessage> msg) {
  if (msg->header(h_Vias).empty()) {
    msg->header(h_Vias).emplace_back();
  }
  Via& via = msg->header(h_Vias).front();
  if (!via.hasRfc3261Branch()) {
    via.params().set(p_branch, Helper::computeUniqueBranch());
  }
  std::string key = clientKey(*msg);
  MethodTypes method = msg->method();
  auto tx = std::make_unique<ClientTransaction>();
  tx->invite = method == MethodTypes::INVITE;
  tx->stateless = method == MethodTypes::ACK;
  tx->state = tx->invite ? State::Calling : State::Trying;
  tx->request = std::move(msg);
  if (mClients.count(key)) {
    WarningLog(<< "request reuses the branch of a running transaction; dropped: " << tx->request->brief());
    return;
  }
  auto at = mClients.emplace(key, std::move(tx)).first;
  ClientTransaction& ref = *at->second;
  if (method == MethodTypes::CANCEL) {
    // Same target as the INVITE, and not before it has a provisional response (RFC 3261 9.1).
    auto invite = mClients.find(inviteKeyOf(key));
    if (invite != mClients.end() && !invite->second->targets.empty()) {
      ClientTransaction& inv = *invite->second;
      ref.targets = {inv.target()};
      if (inv.state == State::Calling) {
        ref.waitingForProvisional = true;
        scheduleClient(TimerKind::F, at, 64 * mTimers.T1);
        return;
      }
      startClient(at);
      return;
    }
  }
  // Next hop: the top Route (loose routing), else the request URI.
  const SipMessage& req = *ref.request;
  const Uri& nextHop = req.exists(h_Routes) ? req.header(h_Routes).front().uri() : req.header(h_RequestLine).uri();
  mWire.resolve(key, nextHop);
}

void TransactionController::targetsResolved(const std::string& tid, const std::vector<Tuple>& targets) {
  auto it = mClients.find(tid);
  if (it == mClients.end() || !it->second->targets.empty()) {
    return;
  }
  if (targets.empty()) {
    InfoLog(<< "no target for " << it->second->request->brief());
    endClient(tid, 503);
    return;
  }
  it->second->targets = targets;
  startClient(it);
}

void TransactionController::startClient(ClientMap::iterator it) {
  ClientTransaction& tx = *it->second;
  const std::string& key = it->first;
  tx.reliable = isReliable(tx.target().getType());
  // A held CANCEL keeps the timer F it has run since it was sent to us; an
  // earlier target's timers end.
  bool keepTimerF = tx.waitingForProvisional;
  tx.waitingForProvisional = false;
  if (!keepTimerF) cancelTimers(tx.timers);
  if (!transmitClient(tx, key)) {
    transportFailed(key);
    return;
  }
  if (tx.stateless) {
    eraseClient(it);
    return;
  }
  tx.interval = mTimers.T1;
  if (tx.invite) {
    if (!tx.reliable) scheduleClient(TimerKind::A, it, tx.interval);
    scheduleClient(TimerKind::B, it, 64 * mTimers.T1);
  } else {
    if (!tx.reliable) scheduleClient(TimerKind::E, it, tx.interval);
    if (!keepTimerF) scheduleClient(TimerKind::F, it, 64 * mTimers.T1);
  }
}

bool TransactionController::transmitClient(ClientTransaction& tx, const std::string& key) {
  tx.bytes = mWire.transmit(*tx.request, tx.target(), key);
  tx.sent = true;
  return !tx.bytes.empty();
}

void TransactionController::sendResponse(SipMessage& msg) {
  std::string key = serverKey(msg);
  auto it = mServers.find(key);
  if (it == mServers.end()) {
    // Retransmitted 2xx from the dialog layer, or a late answer: by Via alone.
    Tuple target = responseTarget(msg, msg.getSource() ? msg.getSource().get() : nullptr);
    mWire.transmit(msg, target, std::string());
    return;
  }
  sendServerResponse(it, msg);
}

void TransactionController::sendServerResponse(ServerMap::iterator it, SipMessage& msg) {
  ServerTransaction& tx = *it->second;
  const std::string& key = it->first;
  int code = msg.statusCode();
  if (tx.state == State::Completed || tx.state == State::Confirmed) {
    DebugLog(<< "response after the final one dropped: " << msg.brief());
    return;
  }
  if (tx.state == State::Accepted && !(code >= 200 && code < 300)) {
    return;
  }
  if (tx.rfc2543 && code >= 200) tx.rfc2543->responseToTag = std::as_const(msg).header(h_To).param(p_tag);
  std::string bytes = mWire.transmit(msg, tx.responseTarget, key);
  // A 2xx to INVITE is repeated by the TU, not here: nothing to keep (and
  // nothing to shrink, which would copy it once more).
  if (tx.invite && code >= 200 && code < 300) {
    setLastResponse(it, std::string());
  } else {
    bytes.shrink_to_fit();
    setLastResponse(it, std::move(bytes));
  }
  if (code < 200) {
    tx.state = State::Proceeding;
    return;
  }
  if (tx.state == State::Accepted) return;  // the TU repeating its 2xx
  // The timers of the state left behind (the TU's deadline) are moot now.
  cancelServerTimers(it);
  if (tx.invite) {
    if (code < 300) {
      tx.state = State::Accepted;
      scheduleServer(TimerKind::L, it, 64 * mTimers.T1);
    } else {
      tx.state = State::Completed;
      tx.interval = mTimers.T1;
      if (!tx.reliable) scheduleServer(TimerKind::G, it, tx.interval);
      scheduleServer(TimerKind::H, it, 64 * mTimers.T1);
    }
  } else {
    tx.state = State::Completed;
    scheduleServer(TimerKind::J, it, tx.reliable ? 0 : 64 * mTimers.T1);
  }
}

Tuple TransactionController::responseTarget(const SipMessage& response, const Tuple* source) {
  if (source && isReliable(source->getType())) {
    return *source;  // back over the same connection
  }
  TransportType type = source ? source->getType() : TransportType::UDP;
  const auto& vias = response.header(h_Vias);
  if (vias.empty()) {
    return source ? *source : Tuple();
  }
  const Via& via = vias.front();
  std::string host = via.exists(p_received) ? std::string(via.param(p_received)) : std::string(via.sentHost());
  int port = via.sentPort() ? via.sentPort() : 5060;
  if (via.exists(p_rport) && !via.param(p_rport).empty()) {
    port = via.param(p_rport).convertInt();
  }
  Tuple target(host, port, type);
  if (!target.isValid()) {
    // A host name in sent-by: the source address is where the request came from.
    if (source) {
      target = *source;
      target.setPort(port);
    }
  }
  return target;
}

// ---- receiving from the wire ----

void TransactionController::receive(std::unique_ptr<SipMessage> msg) {
  if (msg->isRequest()) {
    receiveRequest(std::move(msg));
  } else {
    receiveResponse(std::move(msg));
  }
}

void TransactionController::setLastResponse(ServerMap::iterator it, std::string bytes) {
  it->second->lastResponse = std::move(bytes);
  updateFootprint(it);
}

void TransactionController::updateFootprint(ServerMap::iterator it) {
  ServerTransaction& tx = *it->second;
  std::size_t now = kMapNodeBytes + heapOf(it->first) + sizeof(ServerTransaction) + kAllocatorBytes +
                    tx.timers.count * kTimerBytes + heapOf(tx.lastResponse);
  if (tx.rfc2543) {
    now += sizeof(ServerTransaction::Rfc2543Match) + kAllocatorBytes + heapOf(tx.rfc2543->requestUri) +
           heapOf(tx.rfc2543->toTag) + heapOf(tx.rfc2543->responseToTag);
  }
  mServerMemory = mServerMemory - tx.footprint + now;
  if (tx.outOfDialog) mOutOfDialogMemory = mOutOfDialogMemory - tx.footprint + now;
  tx.footprint = now;
}

void TransactionController::eraseServer(ServerMap::iterator it) {
  ServerTransaction& tx = *it->second;
  cancelTimers(tx.timers);
  mServerMemory -= tx.footprint;
  if (tx.outOfDialog) mOutOfDialogMemory -= tx.footprint;
  mServers.erase(it);
}

bool TransactionController::matches(const ServerTransaction& tx, const SipMessage& request) {
  if (!tx.rfc2543) return true;  // branch and sent-by are the whole key
  if (requestUriText(request) != tx.rfc2543->requestUri) return false;
  const Data& toTag = request.header(h_To).param(p_tag);
  if (request.method() == MethodTypes::ACK) {
    // An ACK to a 2xx is the TU's; one to a failure carries that response's tag.
    return tx.state != State::Completed && tx.state != State::Confirmed ? true : toTag == tx.rfc2543->responseToTag;
  }
  return toTag == tx.rfc2543->toTag;
}

void TransactionController::respondStateless(const SipMessage& request, int code) {
  auto response = Helper::makeResponse(request, code);
  if (code == 503) {
    response->header(ExtensionHeader("Retry-After")).emplace_back(std::to_string(kRetryAfterSeconds));
  }
  Tuple target = responseTarget(*response, request.getSource() ? request.getSource().get() : nullptr);
  mWire.transmit(*response, target, std::string());
}

void TransactionController::receiveRequest(std::unique_ptr<SipMessage> msg) {
  std::string key = serverKey(*msg);
  MethodTypes method = msg->method();
  auto it = mServers.find(key);
  if (method == MethodTypes::ACK) {
    if (it != mServers.end() && matches(*it->second, *msg)) {
      ServerTransaction& tx = *it->second;
      if (tx.state == State::Completed) {
        // No more repeats (G) nor waiting for the ACK (H); only absorbing its copies.
        tx.state = State::Confirmed;
        cancelServerTimers(it);
        setLastResponse(it, std::string());
        scheduleServer(TimerKind::I, it, tx.reliable ? 0 : mTimers.T4);
        return;
      }
      if (tx.state == State::Confirmed) return;
    }
    passUp(std::move(msg));  // ACK to a 2xx: the dialog layer's
    return;
  }
  if (it != mServers.end()) {
    if (!matches(*it->second, *msg)) {
      // Same From tag, Call-ID, CSeq and Via but another request: RFC 3261 8.2.2.2.
      InfoLog(<< "request merged with a running transaction; refusing " << msg->brief());
      respondStateless(*msg, 482);
      return;
    }
    // A retransmission: repeat what we last said, if anything.
    ServerTransaction& tx = *it->second;
    if (!tx.lastResponse.empty() && tx.state != State::Accepted) {
      mWire.retransmit(tx.lastResponse, tx.responseTarget, key);
    }
    return;
  }
  if (method == MethodTypes::CANCEL) {
    auto invite = mServers.find(inviteKeyOf(key));
    if (invite == mServers.end()) {
      respondStateless(*msg, 481);
      return;
    }
  }
  if (method == MethodTypes::INVITE && !msg->header(h_To).exists(p_tag) &&
      (mTu.backlog() >= mTuHighWater || mServerMemory >= mServerMemoryLimit / 4 * 3)) {
    ++mCallsShed;
    if (mCallsShed % 1000 == 1) {
      WarningLog(<< "overloaded (" << mTu.backlog() << " messages waiting, " << mServerMemory
                 << " bytes in server transactions); refusing new calls, " << mCallsShed << " so far");
    }
    respondStateless(*msg, 503);
    return;
  }
  auto tx = std::make_unique<ServerTransaction>();
  tx->invite = method == MethodTypes::INVITE;
  tx->outOfDialog = !tx->invite && method != MethodTypes::CANCEL && !msg->header(h_To).exists(p_tag);
  if (!msg->header(h_Vias).front().hasRfc3261Branch()) {
    tx->rfc2543 = std::make_unique<ServerTransaction::Rfc2543Match>();
    tx->rfc2543->requestUri = requestUriText(*msg);
    tx->rfc2543->toTag = std::as_const(*msg).header(h_To).param(p_tag);
  }
  // Checked at the most it may hold before it has a response to keep.
  std::size_t atMost = kMapNodeBytes + heapOf(key) + sizeof(ServerTransaction) + kAllocatorBytes +
                       kMaxTimers * kTimerBytes;
  if (tx->rfc2543) {
    atMost += sizeof(ServerTransaction::Rfc2543Match) + kAllocatorBytes + heapOf(tx->rfc2543->requestUri) +
              heapOf(tx->rfc2543->toTag);
  }
  if (mServerMemory + atMost > mServerMemoryLimit ||
      (tx->outOfDialog && mOutOfDialogMemory + atMost > mServerMemoryLimit / 2)) {
    WarningLog(<< "server transactions hold " << mServerMemory << " bytes; refusing " << msg->brief());
    respondStateless(*msg, 503);
    return;
  }
  tx->state = tx->invite ? State::Proceeding : State::Trying;
  // Responses repeat the request's Via, so their destination is known now.
  tx->responseTarget = responseTarget(*msg, msg->getSource() ? msg->getSource().get() : nullptr);
  tx->reliable = isReliable(tx->responseTarget.getType());
  auto at = mServers.emplace(key, std::move(tx)).first;
  updateFootprint(at);
  if (!at->second->invite) {
    // The client gives up after 64*T1 (timer F); a request the TU never
    // answers must not keep its transaction for ever.
    scheduleServer(TimerKind::Unanswered, at, 64 * mTimers.T1);
  }
  if (at->second->invite) {
    // Stops the client's INVITE retransmissions at once (RFC 3261 17.2.1).
    sendServerResponse(at, *Helper::makeResponse(*msg, 100));
  } else if (method == MethodTypes::CANCEL) {
    // The CANCEL itself is answered here; the TU answers the INVITE with 487.
    sendServerResponse(at, *Helper::makeResponse(*msg, 200));
  }
  passUp(std::move(msg));
}

void TransactionController::receiveResponse(std::unique_ptr<SipMessage> msg) {
  std::string key = clientKey(*msg);
  int code = msg->statusCode();
  auto it = mClients.find(key);
  if (it == mClients.end()) {
    if (code >= 200 && code < 300 && msg->method() == MethodTypes::INVITE) {
      passUp(std::move(msg));  // a 2xx retransmission or a forked 2xx: the dialog layer ACKs it
    } else {
      DebugLog(<< "stray response dropped: " << msg->brief());
    }
    return;
  }
  ClientTransaction& tx = *it->second;
  if (tx.invite) {
    switch (tx.state) {
      case State::Calling:
      case State::Proceeding:
        if (code < 200) {
          // No more retransmissions (A), and no timeout (B) once the peer is working on it.
          if (tx.state == State::Calling) cancelTimers(tx.timers);
          tx.state = State::Proceeding;
          passUp(std::move(msg));
          sendPendingCancel(key);
        } else if (code < 300) {
          tx.state = State::Accepted;
          tx.keepOnlyWhatFinalStatesNeed();
          cancelTimers(tx.timers);
          scheduleClient(TimerKind::M, it, 64 * mTimers.T1);
          passUp(std::move(msg));
          sendPendingCancel(key);
        } else {
          auto ack = Helper::makeFailureAck(*tx.request, *msg);
          tx.ackBytes = mWire.transmit(*ack, tx.target(), key);
          tx.state = State::Completed;
          tx.keepOnlyWhatFinalStatesNeed();
          cancelTimers(tx.timers);
          scheduleClient(TimerKind::D, it, tx.reliable ? 0 : 32000);
          passUp(std::move(msg));
          sendPendingCancel(key);
        }
        break;
      case State::Completed:
        if (code >= 300 && !tx.ackBytes.empty()) mWire.retransmit(tx.ackBytes, tx.target(), key);
        break;
      case State::Accepted:
        if (code >= 200 && code < 300) passUp(std::move(msg));
        break;
      default:
        break;
    }
    return;
  }
  if (tx.state == State::Trying || tx.state == State::Proceeding) {
    if (code < 200) {
      tx.state = State::Proceeding;
    } else {
      tx.state = State::Completed;
      tx.keepOnlyWhatFinalStatesNeed();
      cancelTimers(tx.timers);
      scheduleClient(TimerKind::K, it, tx.reliable ? 0 : mTimers.T4);
    }
    passUp(std::move(msg));
  }
}

void TransactionController::sendPendingCancel(const std::string& inviteKey) {
  auto bar = inviteKey.rfind('|');
  std::string cancelKey = inviteKey.substr(0, bar) + "|CANCEL";
  auto it = mClients.find(cancelKey);
  if (it != mClients.end() && it->second->waitingForProvisional) {
    startClient(it);
  }
}

void TransactionController::transportFailed(const std::string& tid, const std::string& reason) {
  if (tid.empty()) return;
  auto c = mClients.find(tid);
  if (c != mClients.end()) {
    ClientTransaction& tx = *c->second;
    // Only before any answer: another address of the same target may work (RFC 3263 4.3).
    if ((tx.state == State::Calling || tx.state == State::Trying) && tx.targetIndex + 1 < tx.targets.size()) {
      ++tx.targetIndex;
      InfoLog(<< "trying next target " << tx.target() << " for " << tx.request->brief());
      startClient(c);
      return;
    }
    if (tx.state == State::Calling || tx.state == State::Trying || tx.state == State::Proceeding) {
      endClient(tid, 503, reason);
    } else {
      eraseClient(c);
    }
    return;
  }
  auto s = mServers.find(tid);
  if (s != mServers.end()) {
    InfoLog(<< "transport failure ends server transaction " << tid);
    eraseServer(s);
  }
}

void TransactionController::endClient(std::string key, int code, const std::string& reason) {
  auto it = mClients.find(key);
  if (it == mClients.end()) return;
  cancelTimers(it->second->timers);
  std::unique_ptr<ClientTransaction> tx = std::move(it->second);
  mClients.erase(it);
  if (code != 0 && !tx->stateless) {
    passUp(Helper::makeResponse(*tx->request, code, reason));
  }
  if (tx->invite) {
    // A CANCEL still waiting for a provisional response will never get one.
    auto bar = key.rfind('|');
    auto cancel = mClients.find(key.substr(0, bar) + "|CANCEL");
    if (cancel != mClients.end() && cancel->second->waitingForProvisional) {
      endClient(cancel->first, code ? code : 408);
    }
  }
}

// ---- timers ----

void TransactionController::fireClient(TimerKind kind, ClientMap::iterator it) {
  ClientTransaction& tx = *it->second;
  const std::string key = it->first;
  switch (kind) {
    case TimerKind::A:
      if (tx.state == State::Calling) {
        mWire.retransmit(tx.bytes, tx.target(), key);
        tx.interval *= 2;
        scheduleClient(TimerKind::A, it, tx.interval);
      }
      break;
    case TimerKind::B:
      if (tx.state == State::Calling) {
        InfoLog(<< "timer B: no answer to " << tx.request->brief());
        endClient(key, 408);
      }
      break;
    case TimerKind::E:
      if (tx.state == State::Trying || tx.state == State::Proceeding) {
        if (tx.waitingForProvisional) break;
        mWire.retransmit(tx.bytes, tx.target(), key);
        tx.interval = tx.state == State::Trying ? std::min(2 * tx.interval, mTimers.T2) : mTimers.T2;
        scheduleClient(TimerKind::E, it, tx.interval);
      }
      break;
    case TimerKind::F:
      if (tx.state == State::Trying || tx.state == State::Proceeding) {
        InfoLog(<< "timer F: no answer to " << tx.request->brief());
        endClient(key, 408);
      }
      break;
    case TimerKind::D:
    case TimerKind::K:
    case TimerKind::M:
      if (tx.state == State::Completed || tx.state == State::Accepted) {
        eraseClient(it);
      }
      break;
    default:
      break;
  }
}

void TransactionController::fireServer(TimerKind kind, ServerMap::iterator it) {
  ServerTransaction& tx = *it->second;
  const std::string& key = it->first;
  switch (kind) {
    case TimerKind::G:
      if (tx.state == State::Completed) {
        mWire.retransmit(tx.lastResponse, tx.responseTarget, key);
        tx.interval = std::min(2 * tx.interval, mTimers.T2);
        scheduleServer(TimerKind::G, it, tx.interval);
      }
      break;
    case TimerKind::H:
      if (tx.state == State::Completed) {
        InfoLog(<< "timer H: no ACK for the failure sent in " << key);
        eraseServer(it);
      }
      break;
    case TimerKind::I:
    case TimerKind::J:
    case TimerKind::L:
      eraseServer(it);
      break;
    case TimerKind::Unanswered:
      if (tx.state == State::Trying || tx.state == State::Proceeding) {
        InfoLog(<< "no answer from the TU within 64*T1; dropping " << key);
        eraseServer(it);
      }
      break;
    default:
      break;
  }
}

}  // namespace sip
