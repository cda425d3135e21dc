/*
 * Drives file transfers from offer to end and reports their progress through one event sink.
 * Outgoing and incoming transfers sit in two tables with a mutex each, and transfer threads in a
 * third list; final transfers leave the tables once their thread has ended. A receiver connects to
 * an offered stream host and hands the socket to a TargetThread; a sender's listening server
 * matches an incoming SOCKS5 connection by digest, parks it on the transfer, and startDirectSend
 * later gives it to an InitiatorThread. The server's loop also expires old offers. States change
 * mostly by compare-and-swap, since these threads race over them.
 */
#include "engine/xmpp/FileTransferManager.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>

#include "engine/core/EventListeners.h"
#include "engine/net/TransportUtils.h"
#include "engine/xmpp/Socks5.h"

#define VELTO_SUBSYSTEM "XMPP"
#include "base/Log.h"

namespace korvane {
namespace {

// Atomic because the sink in getInstance reads it on whichever thread fires an event, the server
// thread included.
std::atomic<EventListeners*> gListeners{nullptr};
// The key of a receiver's direct connection waiting on a transfer.
const char* const kParkedHost = "\x01direct";
std::atomic<unsigned> gUserAgentId{0};

// A blocking TCP connection to host:port made within the deadline; -1 on failure.
int connectWithin(const std::string& host, const std::string& port, int timeoutMs) {
  addrinfo hints{};
  // The socket below is AF_INET, so only IPv4 results are asked for; just the first one is tried.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || !found) return -1;
  // Non-blocking, so that connect returns at once with EINPROGRESS and the wait is bounded by poll
  // instead of the kernel's own connect timeout.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int rc = fd < 0 ? -1 : ::connect(fd, found->ai_addr, found->ai_addrlen);
  freeaddrinfo(found);
  if (fd < 0) return -1;
  if (rc != 0 && errno != EINPROGRESS) {
    close(fd);
    return -1;
  }
  if (rc != 0) {
    pollfd p{fd, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
    // POLLOUT is also raised when a connect fails, so SO_ERROR decides whether the connection
    // stands. A poll result of 0 means the deadline passed.
    if (poll(&p, 1, timeoutMs) <= 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
      close(fd);
      return -1;
    }
  }
  return fd;
}

}  // namespace

// A result of 0 with a non-empty address counts as success; otherwise the host address falls back
// to loopback until setHostIP replaces it.
FileTransferManager::FileTransferManager(EventSink sink, const base::Clock& clock)
    : mSink(std::move(sink)), mClock(clock) {
  char address[64] = {0};
  char err[256] = {0};
  if (!TransportUtils::getPlatformPrimaryInterface(address, sizeof address, err, sizeof err) && address[0])
    mHostIP = address;
  else
    mHostIP = "127.0.0.1";
}

FileTransferManager::~FileTransferManager() { stopService(); }

FileTransferManager& FileTransferManager::getInstance() {
  static FileTransferManager instance(
      [](KORV_FILETRANSFER_STATUS status, const std::string& file, const std::string& jid, const std::string& desc,
         const std::string& id, bool fromContact, int64_t fileSize) {
        // Loaded once, so that the null check and the calls below use the same pointer even if the
        // listeners are cleared in between.
        EventListeners* l = gListeners.load();
        if (!l) return;
        if (status == KORVFT_OFFER_RECEIVED) {
          l->fireFileTransferOfferReceived(file.c_str(), jid.c_str(), desc.c_str(), id.c_str(), gUserAgentId.load(),
                                           fromContact, fileSize);
        } else {
          l->fireFileTransferStatusEvent(status, file.c_str(), jid.c_str(), desc.c_str(), id.c_str(),
                                         gUserAgentId.load());
        }
      });
  return instance;
}

// The id is stored first: a sink that sees the new listeners then sees their id too, not the
// previous one.
void FileTransferManager::setEventListeners(EventListeners* listeners, unsigned userAgentId) {
  gUserAgentId.store(userAgentId);
  gListeners.store(listeners);
}

// Clears only when both the id and the pointer still match, so a late call from an earlier user
// agent leaves its successor's listeners in place.
void FileTransferManager::clearEventListeners(EventListeners* listeners, unsigned userAgentId) {
  if (!listeners || gUserAgentId.load() != userAgentId) return;
  gListeners.compare_exchange_strong(listeners, nullptr);
}

// The calls made here hold no manager mutex, so a sink can call back into the lookups without
// deadlocking. Keep it so when adding events. With no sink the event is dropped.
void FileTransferManager::fire(KORV_FILETRANSFER_STATUS status, const std::string& file, const std::string& jid,
                               const std::string& description, const std::string& id, bool fromContact,
                               int64_t fileSize) {
  if (mSink) mSink(status, file, jid, description, id, fromContact, fileSize);
}

// Each use makes a setter and a getter that copy the string under mSettingsMutex. setProxyIP is
// written out by hand because it changes more than its own field.
#define VELTO_SETTING(Name, field)                                  \
  void FileTransferManager::set##Name(const std::string& v) {      \
    std::lock_guard<std::mutex> lock(mSettingsMutex);               \
    field = v;                                                      \
  }                                                                 \
  std::string FileTransferManager::get##Name() const {              \
    std::lock_guard<std::mutex> lock(mSettingsMutex);               \
    return field;                                                   \
  }
VELTO_SETTING(HostIP, mHostIP)
VELTO_SETTING(HostPort, mHostPort)
VELTO_SETTING(HostJID, mHostJID)
VELTO_SETTING(ProxyPort, mProxyPort)
VELTO_SETTING(ProxyJID, mProxyJID)
#undef VELTO_SETTING

void FileTransferManager::setProxyIP(const std::string& v) {
  std::lock_guard<std::mutex> lock(mSettingsMutex);
  mProxyIP = v;
  // The proxy's JID defaults to its address, so setProxyJID has to come after setProxyIP to have a
  // lasting effect. An empty address turns the proxy off, which lets serveConnection match direct
  // connections again.
  mProxyJID = v;
  mUseProxy.store(!v.empty());
}

std::string FileTransferManager::getProxyIP() const {
  std::lock_guard<std::mutex> lock(mSettingsMutex);
  return mProxyIP;
}

// A server that already listens is kept and the call succeeds, whatever address or port is now
// set.
bool FileTransferManager::startService(const std::string& bindAddress) {
  std::lock_guard<std::mutex> lock(mServerMutex);
  if (mServer && mServer->listening()) return true;
  // Text that is no number gives 0, and port 0 lets the kernel choose a free one; "70000" is
  // refused.
  long port = std::strtol(getHostPort().c_str(), nullptr, 10);
  if (port < 0 || port > 65535) return false;
  auto server = std::make_unique<FileTransferServer>(*this, bindAddress, static_cast<unsigned short>(port));
  if (!server->listening()) return false;
  // Stores the port really bound, so stream hosts can be offered with it. A later restart asks for
  // this same port, even if the first start asked for 0.
  setHostPort(std::to_string(server->port()));
  server->run();
  mServer = std::move(server);
  return true;
}

bool FileTransferManager::serving() const {
  std::lock_guard<std::mutex> lock(mServerMutex);
  return mServer != nullptr;
}

// The server is moved out under the lock but destroyed after it is released: its destructor joins
// the server thread, which would deadlock if that thread were waiting for mServerMutex, say in
// wakeServer called from a sink.
void FileTransferManager::stopService() {
  stopTransfers();
  std::unique_ptr<FileTransferServer> server;
  {
    std::lock_guard<std::mutex> lock(mServerMutex);
    server = std::move(mServer);
  }
  server.reset();  // shuts down and joins
}

// The list is swapped out so that joining happens without mThreadsMutex. All threads are told to
// stop before the first join, so they wind down side by side and not one after another. Offers
// still open stay in the tables, as the cleanup removes final transfers only.
void FileTransferManager::stopTransfers() {
  std::vector<std::pair<std::string, std::unique_ptr<FileTransferThread>>> threads;
  {
    std::lock_guard<std::mutex> lock(mThreadsMutex);
    threads.swap(mThreads);
  }
  for (auto& [id, thread] : threads) thread->shutdown();
  for (auto& [id, thread] : threads) thread->join();
  // Lowered only after the joins: until then the threads still count against the limit, although
  // mThreads is already empty.
  mLiveThreads.fetch_sub(static_cast<int>(threads.size()));
  threads.clear();
  cleanupInitiatedTransfers();
  cleanupRequestTransfers();
}

// Returns 1 when the table is full, the threads are near their limit or the key is taken. The key
// pairs initiator and stream id, so two peers may use the same stream id. Check and insertion
// share one lock, so two equal offers cannot both get in.
int FileTransferManager::insert(Table& table, std::mutex& lock, const std::shared_ptr<FileTransfer>& transfer) {
  Key key{transfer->getInitiatorJID(), transfer->getStreamID()};
  std::lock_guard<std::mutex> guard(lock);
  if (table.size() >= kMaxTransfers || mLiveThreads.load() >= kMaxThreads - 1) return 1;
  if (table.count(key)) return 1;
  table.emplace(std::move(key), transfer);
  return 0;
}

int FileTransferManager::initiatedFileTransfer(const std::shared_ptr<FileTransfer>& transfer) {
  cleanupInitiatedTransfers();
  // Stamped before the state becomes FT_OFFERED: expireOffers looks at offered and waiting
  // transfers, and a stamp of 0 would make this one look as old as the clock itself.
  transfer->setOfferedUs(mClock.nowUs());
  if (insert(mInitiated, mInitiatedMutex, transfer)) return 1;
  transfer->setState(FT_OFFERED);
  wakeServer();  // its expiry is to be watched
  fire(KORVFT_OFFERED, transfer->getFilePath(), transfer->getTargetJID(), transfer->getDescription(),
       transfer->getStreamID());
  return 0;
}

int FileTransferManager::requestFileTransfer(const std::shared_ptr<FileTransfer>& transfer) {
  cleanupRequestTransfers();
  transfer->setOfferedUs(mClock.nowUs());
  if (insert(mRequest, mRequestMutex, transfer)) return 1;
  transfer->setState(FT_OFFERED);
  wakeServer();  // its expiry is to be watched
  // An incoming offer is reported by name and sender. A size of -1 means the peer gave none, which
  // keeps it apart from an empty file's 0.
  fire(KORVFT_OFFER_RECEIVED, transfer->getFileName(), transfer->getInitiatorJID(), transfer->getDescription(),
       transfer->getStreamID(), transfer->isFromContact(),
       transfer->isSizeKnown() ? static_cast<int64_t>(transfer->getFileSize()) : -1);
  return 0;
}

int FileTransferManager::acceptFileTransfer(const std::string& id, const std::string& path) {
  auto t = getRequestFileTransfer(id, true);
  // Only one caller can win this move, so a second accept, or one after a cancel or expiry,
  // returns 1 and fires nothing.
  if (!t || !t->moveState(FT_OFFERED, FT_WAITING)) return 1;
  t->setFilePath(path);
  // Restarts the lifetime, so the wait for the bytestream gets a full period and not what the
  // offer had left.
  t->setOfferedUs(mClock.nowUs());
  // The accepted event carries the size as text where other events carry the description, so 1500
  // bytes arrive as "1500".
  fire(KORVFT_ACCEPTED, t->getFileName(), t->getInitiatorJID(), std::to_string(t->getFileSize()),
       t->getStreamID());
  return 0;
}

// For the peer's acceptance of our offer. It renews the expiry stamp but leaves the state alone;
// serveConnection matches only transfers in FT_WAITING. Flowing and ended transfers are refused.
int FileTransferManager::acceptedFileTransfer(const std::string& id) {
  auto t = getInitiatedFileTransfer(id, true);
  if (!t || t->getState() > FT_WAITING) return 1;
  t->setOfferedUs(mClock.nowUs());
  fire(KORVFT_ACCEPTED, t->getFilePath(), t->getTargetJID(), std::to_string(t->getFileSize()), t->getStreamID());
  return 0;
}

int FileTransferManager::rejectFileTransfer(const std::string& id) {
  auto t = getRequestFileTransfer(id, true);
  if (!t || t->getState() > FT_WAITING) return 1;
  t->setState(FT_DECLINED);
  fire(KORVFT_REJECTED, t->getFileName(), t->getInitiatorJID(), t->getDescription(), t->getStreamID());
  return 0;
}

int FileTransferManager::rejectedFileTransfer(const std::string& id) {
  auto t = getInitiatedFileTransfer(id, true);
  if (!t || t->getState() > FT_WAITING) return 1;
  t->setState(FT_DECLINED);
  fire(KORVFT_REJECTED, t->getFilePath(), t->getTargetJID(), t->getDescription(), t->getStreamID());
  return 0;
}

int FileTransferManager::cancelTransfer(const std::shared_ptr<FileTransfer>& t, const char* text) {
  // Only an open transfer ends here; a finished one stays as it ended.
  for (;;) {
    // When another thread changes the state between the read and the swap, the swap fails and the
    // new state is judged afresh. So one caller at most cancels a transfer, and its event fires
    // once.
    int s = t->getState();
    if (s >= FT_CANCELLED) return 1;
    if (t->moveState(s, FT_CANCELLED)) break;
  }
  // A receiver's event names the file alone; a sender's gives the full path, or the name when
  // there is no path.
  std::string file = t->isReceiver() || t->getFilePath().empty() ? t->getFileName() : t->getFilePath();
  fire(KORVFT_CANCELLED, file, t->getInitiatorJID(), text ? text : t->getDescription(), t->getStreamID());
  return 0;
}

// The last two searches matter when the id is a JID: the first two then see only transfers up to
// FT_WAITING, so a flowing one is found by the later pair. Ended ones can be found too, but
// cancelTransfer refuses them.
int FileTransferManager::cancelFileTransfer(const std::string& id) {
  auto t = getRequestFileTransfer(id, true);
  if (!t) t = getInitiatedFileTransfer(id, true);
  if (!t) t = getRequestFileTransfer(id, false);
  if (!t) t = getInitiatedFileTransfer(id, false);
  if (!t) return 1;
  return cancelTransfer(t);
}

// The caller holds the table's mutex. The whole table is searched for a stream id first, so such a
// match wins over an iq id or JID match on an earlier entry.
std::shared_ptr<FileTransfer> FileTransferManager::lookup(const Table& table, const std::string& key, bool active,
                                                          bool outgoing) {
  for (const auto& [k, t] : table)
    if (k.second == key) return t;
  for (const auto& [k, t] : table) {
    if (t->getIqID() == key || (outgoing && t->getAlternateIqID() == key)) return t;
    const std::string jid = outgoing ? t->getInitiatorJID() : t->getTargetJID();
    // The active flag counts for JID matches only. A flowing transfer has state 4, above
    // FT_WAITING's 3, so it matches with active false and is passed over with active true.
    if (jid == key && (t->getState() <= FT_WAITING) == active) return t;
  }
  return nullptr;
}

std::shared_ptr<FileTransfer> FileTransferManager::getRequestFileTransfer(const std::string& key,
                                                                          bool active) const {
  std::lock_guard<std::mutex> lock(mRequestMutex);
  return lookup(mRequest, key, active, false);
}

std::shared_ptr<FileTransfer> FileTransferManager::getInitiatedFileTransfer(const std::string& key,
                                                                            bool active) const {
  std::lock_guard<std::mutex> lock(mInitiatedMutex);
  return lookup(mInitiated, key, active, true);
}

// Matches initiator and stream id exactly, unlike the looser lookup, so another peer that knows or
// reuses the stream id does not reach this transfer.
std::shared_ptr<FileTransfer> FileTransferManager::findRequest(const std::string& initiator,
                                                               const std::string& streamId) const {
  std::lock_guard<std::mutex> lock(mRequestMutex);
  auto it = mRequest.find({initiator, streamId});
  return it == mRequest.end() ? nullptr : it->second;
}

std::shared_ptr<FileTransfer> FileTransferManager::findInitiated(const std::string& streamId) const {
  std::lock_guard<std::mutex> lock(mInitiatedMutex);
  for (const auto& [k, t] : mInitiated)
    if (k.second == streamId) return t;
  return nullptr;
}

std::shared_ptr<FileTransfer> FileTransferManager::findByIqAndPeer(const std::string& iqId,
                                                                   const std::string& peer) const {
  // Transfers without an iq id hold an empty string, which an empty argument would match.
  if (iqId.empty()) return nullptr;
  {
    std::lock_guard<std::mutex> lock(mInitiatedMutex);
    for (const auto& [k, t] : mInitiated) {
      if (t->isFinal()) continue;
      if (t->getIqID() != iqId && t->getAlternateIqID() != iqId) continue;
      // The answer must come from the target: its full id, or one of the resources offered.
      const std::string target = t->getTargetJID();
      const auto slash = peer.find('/');
      // With target "u@h/desk" and peer "u@h/home", the bare parts are equal and the answer counts
      // if "home" is among the target's resources. A peer without a resource must equal the target
      // outright.
      if (target == peer || (slash != std::string::npos && target.substr(0, target.find('/')) == peer.substr(0, slash) &&
                             t->hasTargetResource(peer.substr(slash + 1))))
        return t;
    }
  }
  // The first table's lock is already released here. The two table mutexes are not held together
  // in this code, so no lock order between them is needed.
  std::lock_guard<std::mutex> lock(mRequestMutex);
  for (const auto& [k, t] : mRequest)
    if (!t->isFinal() && (t->getIqID() == iqId || t->getAlternateIqID() == iqId) && t->getInitiatorJID() == peer)
      return t;
  return nullptr;
}

// A snapshot: the shared pointers keep the transfers alive, but a state may change once the lock
// is gone, so callers must claim one with moveState.
std::vector<std::shared_ptr<FileTransfer>> FileTransferManager::getWaitingInitiatedFileTransfers() const {
  std::lock_guard<std::mutex> lock(mInitiatedMutex);
  std::vector<std::shared_ptr<FileTransfer>> out;
  for (const auto& [k, t] : mInitiated)
    if (t->getState() == FT_WAITING) out.push_back(t);
  return out;
}

size_t FileTransferManager::initiatedCount() const {
  std::lock_guard<std::mutex> lock(mInitiatedMutex);
  return mInitiated.size();
}

size_t FileTransferManager::requestCount() const {
  std::lock_guard<std::mutex> lock(mRequestMutex);
  return mRequest.size();
}

// Works in two steps, threads first and then the table. Ended threads are moved out and destroyed
// outside mThreadsMutex, and the stream ids of the others are noted for the second step.
void FileTransferManager::reap(Table& table, std::mutex& tableLock) {
  std::set<std::string> running;
  std::vector<std::unique_ptr<FileTransferThread>> finished;
  {
    std::lock_guard<std::mutex> lock(mThreadsMutex);
    for (auto it = mThreads.begin(); it != mThreads.end();) {
      if (it->second->runState() == 2) {
        finished.push_back(std::move(it->second));
        it = mThreads.erase(it);
        mLiveThreads.fetch_sub(1);
      } else {
        running.insert(it->first);
        ++it;
      }
    }
  }
  finished.clear();  // joins threads that already ended
  std::lock_guard<std::mutex> lock(tableLock);
  for (auto it = table.begin(); it != table.end();) {
    // A final transfer stays while a thread with its stream id runs, so its key remains taken and
    // a new offer cannot reuse it yet.
    if (it->second->isFinal() && !running.count(it->first.second)) it = table.erase(it);
    else ++it;
  }
}

void FileTransferManager::cleanupInitiatedTransfers() { reap(mInitiated, mInitiatedMutex); }
void FileTransferManager::cleanupRequestTransfers() { reap(mRequest, mRequestMutex); }

// Returns the milliseconds until the next open offer or waiting transfer runs out, or -1 when
// there is none; the server loop uses this as its poll timeout.
int64_t FileTransferManager::expireOffers() {
  const uint64_t now = mClock.nowUs();
  const uint64_t lifetimeUs = mOfferLifetimeMs.load() * 1000;
  std::vector<std::shared_ptr<FileTransfer>> stale;
  int64_t nextUs = -1;
  auto collect = [&](const Table& table, std::mutex& lock) {
    std::lock_guard<std::mutex> guard(lock);
    for (const auto& [k, t] : table) {
      int s = t->getState();
      if (s != FT_OFFERED && s != FT_WAITING) continue;
      // An offer stamped after `now` was read (another thread, just now) is young, not 2^64 old.
      const uint64_t offered = t->getOfferedUs();
      const uint64_t age = now > offered ? now - offered : 0;
      if (age >= lifetimeUs) {
        stale.push_back(t);
        continue;
      }
      const auto left = static_cast<int64_t>(lifetimeUs - age);
      if (nextUs < 0 || left < nextUs) nextUs = left;
    }
  };
  collect(mInitiated, mInitiatedMutex);
  collect(mRequest, mRequestMutex);
  // Done after both table locks are released, because cancelTransfer fires the sink, which may
  // look transfers up again.
  for (auto& t : stale) cancelTransfer(t, "expired");
  // Rounded up: 400 µs left gives 1 ms. Rounding down would give 0, and the server loop would spin
  // until the offer ran out.
  return nextUs < 0 ? -1 : (nextUs + 999) / 1000;
}

// The server may be in a poll without a time limit, worked out before the new offer existed;
// waking it makes it call expireOffers again. Without a server this does nothing.
void FileTransferManager::wakeServer() {
  std::lock_guard<std::mutex> lock(mServerMutex);
  if (mServer) mServer->wake();
}

bool FileTransferManager::serverIdle() const {
  std::lock_guard<std::mutex> lock(mServerMutex);
  return mServer && mServer->idle();
}

// Tries the hosts in turn and keeps the first that passes the SOCKS5 handshake. The result is also
// 0 when there are no hosts, so 0 alone does not prove a connection. The timeout applies to each
// connect: three silent hosts at 5000 ms take 15 seconds. The raw pointers belong to the transfer,
// so its hosts must not be cleaned up meanwhile.
int FileTransferManager::connectToStreamHost(const std::shared_ptr<FileTransfer>& transfer, int timeoutMs) {
  auto hosts = transfer->getStreamHosts();
  if (hosts.empty()) return 0;
  const std::string sid = transfer->getStreamID();
  const std::string initiator = transfer->getInitiatorJID();
  const std::string target = transfer->getTargetJID();
  for (StreamHost* host : hosts) {
    // Lets a cancel or expiry during a slow attempt stop the remaining ones.
    if (transfer->isFinal()) return 1;
    int fd = connectWithin(host->host, host->port, timeoutMs);
    if (fd < 0) continue;
    if (Socks5Utils::s5bClientHandshake(fd) || Socks5Utils::s5bClientHandshakeResponse(sid, initiator, target, fd)) {
      close(fd);
      continue;
    }
    // From here the transfer owns the socket, until recvFromStreamHost takes it or
    // cleanupStreamHosts closes it.
    host->socket = fd;
    host->used = true;
    fire(KORVFT_STREAMHOST_CONNECTED, transfer->getFilePath(), initiator, transfer->getDescription(), sid);
    return 0;
  }
  return 1;
}

int FileTransferManager::startThread(std::unique_ptr<FileTransferThread> thread,
                                     const std::shared_ptr<FileTransfer>& transfer) {
  FileTransferThread* raw = thread.get();
  {
    // The lock is held through run(), so reap and stopTransfers cannot meet a listed thread that
    // has not been started. Limit check and count share it too, so parallel starts cannot
    // overshoot.
    std::lock_guard<std::mutex> lock(mThreadsMutex);
    if (mLiveThreads.load() >= kMaxThreads - 1 || mThreads.size() >= static_cast<size_t>(kMaxThreads)) return 1;
    mThreads.emplace_back(transfer->getStreamID(), std::move(thread));
    mLiveThreads.fetch_add(1);
    raw->run();
  }
  return 0;
}

int FileTransferManager::recvFromStreamHost(const std::shared_ptr<FileTransfer>& transfer, StreamHost* host) {
  if (!host || host->socket < 0) return 1;
  int fd = host->socket;
  // Cleared so that cleanupStreamHosts does not close a descriptor the thread is using.
  host->socket = -1;  // the thread owns it now
  transfer->moveState(FT_WAITING, FT_FLOWING);
  auto thread = std::make_unique<TargetThread>(*this, fd, transfer);
  if (startThread(std::move(thread), transfer)) {
    // The error is reported only if the transfer was still flowing; one cancelled in the meantime
    // has had its event already.
    if (transfer->moveState(FT_FLOWING, FT_FAILED))
      fire(KORVFT_ERROR, transfer->getFileName(), transfer->getInitiatorJID(), "error", transfer->getStreamID());
    return 1;
  }
  return 0;
}

int FileTransferManager::sendFromStreamHost(int socket, const std::shared_ptr<FileTransfer>& transfer) {
  auto thread = std::make_unique<InitiatorThread>(*this, socket, transfer);
  if (startThread(std::move(thread), transfer)) {
    // moveState leaves one exact state, so each open state is tried. The break keeps it to one
    // error event, and a final state matches none of them.
    for (int s : {FT_WAITING, FT_FLOWING, FT_OFFERED})
      if (transfer->moveState(s, FT_FAILED)) {
        fire(KORVFT_ERROR, transfer->getFilePath(), transfer->getTargetJID(), "error", transfer->getStreamID());
        break;
      }
    return 1;
  }
  return 0;
}

// Takes the socket over. True means it is parked on a transfer that is now FT_FLOWING; no file
// data is sent until startDirectSend.
bool FileTransferManager::serveConnection(int socket) {
  std::string address;
  if (Socks5Utils::s5bServerHandshake(socket, &address)) {
    close(socket);
    return false;
  }
  std::shared_ptr<FileTransfer> match;
  // The SOCKS5 address is no host name but a SHA-1 digest in hex, 20 bytes written as 40
  // characters, over stream id, initiator and target. Other lengths cannot match. With a proxy
  // set, direct connections are turned away.
  if (!useProxy() && address.size() == 40) {
    for (auto& t : getWaitingInitiatedFileTransfers()) {
      if (Socks5Utils::digest(t->getStreamID(), t->getInitiatorJID(), t->getTargetJID()) == address &&
          t->moveState(FT_WAITING, FT_FLOWING)) {
        match = t;
        break;
      }
    }
  }
  if (!match) {
    DebugLog(<< "SOCKS5 request for no waiting transfer");
    // Reply code 1 is SOCKS5's general failure; 0, used below, is success.
    Socks5Utils::s5bSendCmdReply(socket, address, 1);
    close(socket);
    return false;
  }
  // The connection waits for the target's streamhost-used: a peer may read
  // bytes that come with the reply as part of it.
  auto parked = std::make_unique<StreamHost>();
  // The key starts with a control character that XML 1.0 does not allow, so it stays apart from
  // the JID of a stream host named in a stanza.
  parked->jid = kParkedHost;
  parked->socket = socket;
  // Parked before the reply goes out: the target may answer as soon as it reads the reply, and
  // startDirectSend must then find the socket. If the reply fails, the transfer already owns the
  // socket, so cleanupStreamHosts closes it.
  if (match->addStreamHost(std::move(parked)) || Socks5Utils::s5bSendCmdReply(socket, address, 0)) {
    match->cleanupStreamHosts();
    if (match->moveState(FT_FLOWING, FT_FAILED))
      fire(KORVFT_ERROR, match->getFilePath(), match->getTargetJID(), "error", match->getStreamID());
    return false;
  }
  return true;
}

// Needs a connection parked by serveConnection, and returns 1 without one. Taking the socket out
// of the host makes a second call return 1 too, instead of starting another thread on it.
int FileTransferManager::startDirectSend(const std::shared_ptr<FileTransfer>& transfer) {
  for (StreamHost* host : transfer->getStreamHosts()) {
    if (host->jid != kParkedHost || host->socket < 0) continue;
    int fd = host->socket;
    host->socket = -1;
    return sendFromStreamHost(fd, transfer);
  }
  return 1;
}

// Looks every 5 ms until the listed threads have ended, at least once even with a timeout of 0. It
// does not join them; reap and stopTransfers do.
bool FileTransferManager::waitForThreads(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    bool running = false;
    {
      std::lock_guard<std::mutex> lock(mThreadsMutex);
      for (auto& [id, t] : mThreads) running = running || t->runState() != 2;
    }
    if (!running) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// A constructor cannot return failure, so mSocket is set last, after every step that can fail, and
// startService asks listening() for the outcome.
FileTransferServer::FileTransferServer(FileTransferManager& manager, const std::string& bindAddress,
                                       unsigned short port)
    : mManager(manager) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  int one = 1;
  // Allows binding the same port again while old connections on it are still in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_ANY);
  // An empty address listens on all interfaces. Only a numeric IPv4 address is taken; a host name
  // fails here.
  if (!bindAddress.empty() && inet_pton(AF_INET, bindAddress.c_str(), &sa.sin_addr) != 1) {
    close(fd);
    return;
  }
  socklen_t len = sizeof sa;
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 16) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    DebugLog(<< " return from createListeningSocket err = " << errno);
    close(fd);
    return;
  }
  mWakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (mWakeFd < 0) {
    DebugLog(<< " no eventfd for the server: " << std::strerror(errno));
    close(fd);
    return;
  }
  mSocket = fd;
  mPort = ntohs(sa.sin_port);
}

// The thread polls both descriptors, so it is joined before they are closed; otherwise it could
// poll a number already reused for something else.
FileTransferServer::~FileTransferServer() {
  shutdown();
  join();
  if (mSocket >= 0) close(mSocket);
  if (mWakeFd >= 0) close(mWakeFd);
}

void FileTransferServer::shutdown() {
  // The flag goes first: a loop woken before it was set could find nothing to do and go back to
  // sleep.
  base::ThreadIf::shutdown();
  wake();
}

void FileTransferServer::wake() {
  if (mWakeFd < 0) return;
  const uint64_t one = 1;
  // A full counter already wakes the poll.
  [[maybe_unused]] const ssize_t n = write(mWakeFd, &one, sizeof one);
}

void FileTransferServer::thread() {
  if (mSocket < 0) return;
  while (!isShutdown()) {
    const int64_t next = mManager.expireOffers();
    // -1 sleeps until a connection or a wake. Otherwise the wait is capped at a minute, which also
    // keeps the cast to int in range: 3,600,000 ms becomes 60,000 and the loop simply asks again.
    const int timeoutMs = next < 0 ? -1 : static_cast<int>(std::min<int64_t>(next, 60'000));
    pollfd p[2] = {{mSocket, POLLIN, 0}, {mWakeFd, POLLIN, 0}};
    mIdle.store(timeoutMs < 0);
    const int rc = poll(p, 2, timeoutMs);
    mIdle.store(false);
    // A timeout or an interrupted poll goes back to the top, where expireOffers cancels what has
    // run out.
    if (rc <= 0) continue;
    if (p[1].revents & POLLIN) {
      uint64_t count = 0;
      // Reading resets the counter, so several wakes count as one; left unread, it would make
      // every later poll return at once.
      [[maybe_unused]] const ssize_t n = read(mWakeFd, &count, sizeof count);
    }
    if (!(p[0].revents & POLLIN)) continue;
    int connection = accept4(mSocket, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      DebugLog(<< " Error returned from acceptTcpConn: " << std::strerror(errno));
      continue;
    }
    serve(connection);
  }
}

// Runs on the server thread, so the handshake ends before the next poll. serveConnection takes the
// socket over, so it must not be closed here.
void FileTransferServer::serve(int connection) { mManager.serveConnection(connection); }

}  // namespace korvane
