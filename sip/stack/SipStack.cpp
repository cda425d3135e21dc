/*
 * Connects the transaction user, the transaction controller, the transports and DNS by way of
 * fifos. Work for the stack thread waits in mStateMachineFifo, mTuToStack and mKeepAlives;
 * process() drains them in limited batches, and mController calls back through transmit,
 * retransmit, resolve and onMessage. Messages going up gather in mPassedUp and reach mTuFifo when
 * the pass ends. The loop has to run buildFdSet, a select and process in that order on the same
 * FdSet.
 */
#include "sip/stack/SipStack.h"

#define VELTO_SUBSYSTEM "SIP"
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

#include "base/Log.h"
#include "sip/stack/FdSet.h"
#include "sip/stack/SipMessage.h"
#include "sip/stack/TcpTransport.h"
#include "sip/stack/TlsTransport.h"
#include "sip/stack/UdpTransport.h"

namespace sip {

namespace {
std::mutex gFactoriesMutex;
std::map<TransportType, SipStack::TransportFactory>& factories() {
  static std::map<TransportType, SipStack::TransportFactory> f;
  return f;
}
// Work per pass, so a flood on one side cannot starve the others.
constexpr int kMaxMessagesPerPass = 64;
}  // namespace

// mClock binds to *mOwnClock when no clock is given, which relies on mOwnClock being declared
// before it; a clock passed in stays the caller's and must outlive the stack. DNS answers return
// to the controller under the id given to lookup.
SipStack::SipStack(SecurityOptions security, Clock* clock, TimerSettings timers)
    : mSecurity(std::move(security)),
      mOwnClock(clock ? nullptr : std::make_unique<SystemClock>()),
      mClock(clock ? *clock : *mOwnClock),
      mController(mClock, *this, *this, timers),
      mDns([this](const std::string& id, std::vector<Tuple> targets) { mController.targetsResolved(id, targets); }) {
  mTuToStack.setWakeCallback([this] { wakeForQueued(); });
  mKeepAlives.setWakeCallback([this] { wakeForQueued(); });
}

SipStack::~SipStack() = default;

// The exchange lets one interrupt serve a burst: of three messages queued during one wait, the
// first finds mWaiting true and interrupts, the other two find it false. While mLoopTracksWaiting
// is still false, as with a loop that never calls waitForWork, each item interrupts.
void SipStack::wakeForQueued() {
  // A stack busy in process() sees the queue before it waits again.
  if (!mLoopTracksWaiting.load() || mWaiting.exchange(false)) mInterruptor.interrupt();
}

void SipStack::waitForWork(FdSet& fdset) {
  mLoopTracksWaiting.store(true);
  mWaiting.store(true);
  // After the flag: what is queued from now on wakes the select.
  int wait = 0;
  if (!mTuToStack.messageAvailable() && !mStateMachineFifo.messageAvailable() && !mKeepAlives.messageAvailable()) {
    int64_t t = mController.timeUntilNextTimerMs();
    int dns = mDns.timeoutMs();
    // -1 stands for no deadline and gives way to the first one found. With a timer due in 500 ms,
    // no DNS deadline and a transport check due in 200 ms, next goes -1, 500, 500, 200. If it
    // stays -1 the select has no time limit.
    int64_t next = -1;
    if (t >= 0) next = t;
    if (dns >= 0) next = next < 0 ? dns : std::min<int64_t>(next, dns);
    {
      std::lock_guard<std::mutex> lock(mTransportsMutex);
      for (auto& transport : mTransports) {
        int due = transport->timeUntilNextCheckMs();
        if (due >= 0) next = next < 0 ? due : std::min<int64_t>(next, due);
      }
    }
    wait = static_cast<int>(std::min<int64_t>(next, std::numeric_limits<int>::max()));
  }
  fdset.selectMilliSeconds(wait);
  mWaiting.store(false);
}

void SipStack::setReturnSpentMessages(bool on) {
  // Declared before the lock, so it is destroyed after the lock is released and the messages are
  // freed outside mSpentMutex.
  std::vector<std::unique_ptr<SipMessage>> drop;
  std::lock_guard<std::mutex> lock(mSpentMutex);
  mReturnSpent = on;
  if (!on) drop.swap(mSpentFromTu);
}

// Leaves spent empty on both paths. When the stack has already collected the last batch the
// vectors are just swapped; otherwise the pointers are appended to what still waits.
void SipStack::recycle(std::vector<std::unique_ptr<SipMessage>>& spent) {
  if (spent.empty()) return;
  {
    std::lock_guard<std::mutex> lock(mSpentMutex);
    if (mSpentToStack.empty()) {
      mSpentToStack.swap(spent);
      return;
    }
    for (auto& msg : spent) mSpentToStack.push_back(std::move(msg));
  }
  spent.clear();
}

void SipStack::takeSpentMessages(std::vector<std::unique_ptr<SipMessage>>& out) {
  std::lock_guard<std::mutex> lock(mSpentMutex);
  if (out.empty()) {
    out.swap(mSpentFromTu);
    return;
  }
  for (auto& msg : mSpentFromTu) out.push_back(std::move(msg));
  mSpentFromTu.clear();
}

// A later registration for the same type replaces the earlier one. Entries for UDP, TCP and TLS
// are never consulted, since addTransport builds those itself.
void SipStack::registerTransportFactory(TransportType type, TransportFactory factory) {
  std::lock_guard<std::mutex> lock(gFactoriesMutex);
  factories()[type] = std::move(factory);
}

Transport* SipStack::addTransport(TransportType type, int port, IpVersion version, const std::string& ipInterface) {
  std::unique_ptr<Transport> t;
  try {
    switch (type) {
      case TransportType::UDP:
        t = std::make_unique<UdpTransport>(mStateMachineFifo, port, version, ipInterface);
        break;
      case TransportType::TCP:
        t = std::make_unique<TcpTransport>(mStateMachineFifo, port, version, ipInterface);
        break;
      case TransportType::TLS:
        t = std::make_unique<TlsTransport>(mStateMachineFifo, port, version, ipInterface, mSecurity);
        break;
      default: {
        TransportFactory factory;
        {
          std::lock_guard<std::mutex> lock(gFactoriesMutex);
          auto it = factories().find(type);
          // Copied so that the factory runs after gFactoriesMutex is released; it may then
          // register another factory without deadlock.
          if (it != factories().end()) factory = it->second;
        }
        if (!factory) throw Transport::Exception(std::string("no transport of kind ") + toString(type), 0);
        t = factory(mStateMachineFifo, port, version, ipInterface);
        if (!t) throw Transport::Exception(std::string("no transport of kind ") + toString(type), 0);
        break;
      }
    }
  } catch (const Transport::Exception& e) {
    ErrLog(<< "Failed to create transport: " << (version == IpVersion::V4 ? "V4" : "V6") << " " << toString(type)
           << " " << port << " on " << (ipInterface.empty() ? "any" : ipInterface) << ": " << e.what());
    throw;
  }
  // Taken before the move. The pointer survives growth of mTransports, because the vector moves
  // the unique_ptrs and not the transports.
  Transport* raw = t.get();
  {
    std::lock_guard<std::mutex> lock(mTransportsMutex);
    mTransports.push_back(std::move(t));
    if (type == TransportType::ZUR && !mRelayLink) mRelayLink = raw;
  }
  // A select in progress was set up without the new transport's descriptors; waking it gets them
  // into the next buildFdSet.
  mInterruptor.interrupt();
  return raw;
}

std::vector<Tuple> SipStack::transportAddresses() const {
  std::lock_guard<std::mutex> lock(mTransportsMutex);
  std::vector<Tuple> out;
  for (auto& t : mTransports) {
    Tuple tuple = t->getTuple();
    tuple.setType(t->transport());
    out.push_back(tuple);
  }
  return out;
}

void SipStack::send(const SipMessage& msg) { send(msg.clone()); }

void SipStack::send(std::unique_ptr<SipMessage> msg) { mTuToStack.add(std::move(msg)); }

void SipStack::sendKeepAlive(const Tuple& target) { mKeepAlives.add(std::make_unique<Tuple>(target)); }

std::unique_ptr<SipMessage> SipStack::receive() { return mTuFifo.getNext(); }

void SipStack::receiveAll(std::vector<std::unique_ptr<SipMessage>>& out, std::size_t max) {
  mTuFifo.takeAll(out, max);
}

std::unique_ptr<SipMessage> SipStack::receive(int waitMs) { return mTuFifo.getNext(waitMs); }

void SipStack::onMessage(std::unique_ptr<SipMessage> msg) {
  if (mInPass) {
    mPassedUp.push_back(std::move(msg));
  } else {
    mTuFifo.add(std::move(msg));
  }
}

std::size_t SipStack::backlog() const {
  std::size_t waiting = mTuFifo.size();
  // Called under the lock: the TU clears it when it goes.
  std::lock_guard<std::mutex> lock(mTuBacklogMutex);
  // The callback runs with mTuBacklogMutex held, so it must not call setTuBacklog, which would
  // lock the same mutex again.
  if (mTuBacklog) waiting += mTuBacklog();
  return waiting;
}

void SipStack::setTuHighWater(std::size_t messages) { mController.setTuHighWater(messages); }

// Waits for a callback that is running. Once a call with an empty function returns, the old
// callback is no longer in use and what it refers to may go.
void SipStack::setTuBacklog(std::function<std::size_t()> backlog) {
  std::lock_guard<std::mutex> lock(mTuBacklogMutex);
  mTuBacklog = std::move(backlog);
}

bool SipStack::setDnsServers(const std::string& csv) { return mDns.setServers(csv); }

void SipStack::setDnsFallback(DnsFallback* fallback) { mDns.setFallback(fallback); }

void SipStack::shutdown() {
  // Just a request: the transports are closed by the next process(), on the stack thread. The flag
  // is set before the interrupt so that the woken pass sees it.
  mShutdown = true;
  mInterruptor.interrupt();
}

void SipStack::buildFdSet(FdSet& fdset) {
  mInterruptor.buildFdSet(fdset);
  {
    std::lock_guard<std::mutex> lock(mTransportsMutex);
    for (auto& t : mTransports) t->buildFdSet(fdset);
  }
  mDns.buildFdSet(fdset);
}

int SipStack::getTimeTillNextProcessMS() {
  if (mTuToStack.messageAvailable() || mStateMachineFifo.messageAvailable() || mKeepAlives.messageAvailable()) {
    return 0;
  }
  int64_t t = mController.timeUntilNextTimerMs();
  int dns = mDns.timeoutMs();
  // One second is the ceiling, and negative values mean nothing is due: a timer in 3200 ms and DNS
  // in 150 ms give 150, neither gives 1000.
  int64_t wait = 1000;
  if (t >= 0) wait = std::min<int64_t>(wait, t);
  if (dns >= 0) wait = std::min<int64_t>(wait, dns);
  return static_cast<int>(wait);
}

void SipStack::process(FdSet& fdset) {
  {
    std::vector<std::unique_ptr<SipMessage>> drop;
    {
      std::lock_guard<std::mutex> lock(mSpentMutex);
      drop.swap(mSpentToStack);
    }
  }
  mInPass = true;
  mInterruptor.process(fdset);
  {
    // Held while the transports work, so addTransport on another thread waits. Code reached from
    // here must not call selectTransport, which takes the same mutex.
    std::lock_guard<std::mutex> lock(mTransportsMutex);
    if (mShutdown && !mTransportsShutDown) {
      mTransportsShutDown = true;
      for (auto& t : mTransports) t->shutdown();
    }
    for (auto& t : mTransports) t->process(fdset);
  }
  mDns.process(fdset);
  for (int i = 0; i < kMaxMessagesPerPass; ++i) {
    auto item = mStateMachineFifo.getNext();
    if (!item) break;
    if (auto* received = dynamic_cast<ReceivedMessage*>(item.get())) {
      mController.receive(std::move(received->message));
    } else if (auto* failure = dynamic_cast<TransportFailure*>(item.get())) {
      mController.transportFailed(failure->transactionId, failure->reason);
    } else if (auto* closed = dynamic_cast<ConnectionClosed*>(item.get())) {
      if (mConnectionClosed && !mShutdown) mConnectionClosed(closed->peer);
    }
  }
  // What exceeds the limit stays queued and makes the next wait zero: 150 messages go in passes of
  // 64, 64 and 22.
  mTuToStack.takeAll(mSendBatch, kMaxMessagesPerPass);
  for (auto& msg : mSendBatch) mController.sendKeepingResponse(msg);
  {
    std::lock_guard<std::mutex> lock(mSpentMutex);
    for (auto& msg : mSendBatch) {
      // A pointer still set here is a message the controller left in place in sendKeepingResponse.
      // With mReturnSpent off it stays in mSendBatch and the clear() below frees it outside the
      // lock.
      if (msg && mReturnSpent) mSpentFromTu.push_back(std::move(msg));
    }
  }
  mSendBatch.clear();
  for (int i = 0; i < kMaxMessagesPerPass; ++i) {
    auto target = mKeepAlives.getNext();
    if (!target) break;
    if (mShutdown || !target->isValid() || target->isAnyInterface()) continue;
    if (Transport* transport = selectTransport(*target)) {
      transport->transmit(*target, "\r\n\r\n", std::string());
    }
  }
  // Runs before mInPass is cleared, so what it passes up joins the batch handed over below.
  mController.process();
  mInPass = false;
  mTuFifo.addAll(mPassedUp);
}

// The first added transport of the right kind and IP version wins; Unknown counts as UDP. The
// pointer is used after the lock is released, which works because transports are not removed
// before the stack is destroyed.
Transport* SipStack::selectTransport(const Tuple& target) {
  TransportType want = target.getType() == TransportType::Unknown ? TransportType::UDP : target.getType();
  std::lock_guard<std::mutex> lock(mTransportsMutex);
  for (auto& t : mTransports) {
    if (t->transport() == want && t->ipVersion() == target.ipVersion()) return t.get();
  }
  // Behind the relay link every target is reached through the relay server,
  // whatever kind the peer asked for (a proxy's Record-Route says tcp for the
  // side the link arrives on).
  if (mRelayLink && mRelayLink->ipVersion() == target.ipVersion()) return mRelayLink;
  return nullptr;
}

std::string SipStack::localAddressFor(const Transport& transport, const Tuple& target) const {
  if (!transport.getTuple().isAnyInterface()) return transport.getTuple().presentationAddress();
  // Bound to all interfaces: ask the kernel which source address it would use.
  int fd = ::socket(target.isV4() ? AF_INET : AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  std::string out = target.isV4() ? "127.0.0.1" : "::1";
  if (fd >= 0) {
    // Connecting a UDP socket sends nothing; it makes the kernel pick a route and fix the local
    // address, which getsockname then reads. If any step fails the loopback address is returned.
    if (::connect(fd, &target.getSockaddr(), target.length()) == 0) {
      sockaddr_storage local{};
      socklen_t len = sizeof local;
      if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0) {
        out = Tuple(reinterpret_cast<const sockaddr&>(local), TransportType::UDP).presentationAddress();
      }
    }
    ::close(fd);
  }
  return out;
}

// Returns the bytes as encoded, which retransmit can send again unchanged; an empty string means
// nothing was given to a transport.
std::string SipStack::transmit(SipMessage& msg, const Tuple& target, const std::string& tid) {
  if (mShutdown) return {};
  if (!target.isValid() || target.isAnyInterface() || target.getPort() == 0) {
    WarningLog(<< "no usable address (" << target << ") for " << msg.brief());
    return {};
  }
  Transport* transport = selectTransport(target);
  if (!transport) {
    WarningLog(<< "no transport for " << target << "; cannot send " << msg.brief());
    return {};
  }
  if (msg.isRequest() && msg.exists(h_Vias)) {
    Via& via = msg.header(h_Vias).front();
    via.transport() = toString(transport->transport() == TransportType::ZUR ? TransportType::UDP : transport->transport());
    if (via.sentHost().empty()) {
      via.sentHost() = localAddressFor(*transport, target);
      via.sentPort() = transport->port();
    }
    // A bare rport asks the peer to send responses to the port the request came from (RFC 3581),
    // which lets them back through a NAT.
    if (!transport->isReliable() && !via.exists(p_rport)) {
      via.params().setFlag(p_rport);
    }
  }
  std::string bytes;
  // Most messages fit without regrowing; and a request under glibc's large
  // chunks (1,024 bytes) spares the fastbin consolidation such a malloc does.
  bytes.reserve(999);
  msg.encode(bytes);
  DebugLog(<< "sending to " << target << ": " << msg.brief());
  if (!transport->transmitNow(target, bytes, tid)) transport->transmit(target, bytes, tid);
  return bytes;
}

// Sends bytes as given, without encoding again or touching the Via. The transport is looked up
// anew; when there is none the call does nothing.
void SipStack::retransmit(const std::string& bytes, const Tuple& target, const std::string& tid) {
  if (mShutdown) return;
  if (Transport* transport = selectTransport(target)) {
    if (!transport->transmitNow(target, bytes, tid)) transport->transmit(target, bytes, tid);
  }
}

void SipStack::resolve(const std::string& tid, const Uri& uri) {
  // A URI that names no transport goes over UDP when the stack has it (the
  // relay link counts as UDP), else over what it has.
  TransportType fallback = TransportType::Unknown;
  {
    std::lock_guard<std::mutex> lock(mTransportsMutex);
    // The order is the preference: a stack with TLS added first and TCP second yields TCP. With
    // just a relay link no kind matches, fallback stays Unknown and UDP is used.
    for (TransportType want : {TransportType::UDP, TransportType::TCP, TransportType::TLS}) {
      for (auto& t : mTransports) {
        if (t->transport() == want) {
          fallback = want;
          break;
        }
      }
      if (fallback != TransportType::Unknown) break;
    }
  }
  mDns.setDefaultTransport(fallback == TransportType::Unknown ? TransportType::UDP : fallback);
  mDns.lookup(tid, uri);
}

}  // namespace sip
