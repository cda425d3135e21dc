/*
 * Carries SIP messages to and from a relay server over one TCP connection driven from a select
 * loop. buildFdSet() says what to wait for and, while the link is down, also trims the queue and
 * starts paced retries; process() then finishes a pending connect, or sends and receives. Outgoing
 * messages go from transmit() into a queue and from there one by one into mOut, while incoming
 * bytes pass through the framer to deliver(). A connect cycle walks a copy of the address list
 * until one answers or the list ends. mConnecting and mConnected are never both true.
 */
#include "sip/stack/ZurTransport.h"

#define VELTO_SUBSYSTEM "SIP"
#include <arpa/inet.h>
#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstring>

#include "base/Log.h"
#include "base/Random.h"
#include "sip/stack/FdSet.h"
#include "sip/stack/SipStack.h"

namespace sip {

std::vector<sockaddr_in> ZurTransport::zur_addresses;
void (*ZurTransport::zur_reconnect_callback)(void*) = nullptr;
void (*ZurTransport::zur_link_lost_callback)(void*) = nullptr;
void* ZurTransport::reconnect_data = nullptr;
void (*ZurTransport::zur_connection_failed_callback)(void*) = nullptr;
void* ZurTransport::connection_failed_data = nullptr;
const char* const ZurTransport::connectionStates[] = {"NewMessage", "ReadingHeaders", "PartialBody"};

namespace {
std::string addressText(const sockaddr_in& a) {
  char buf[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &a.sin_addr, buf, sizeof(buf));
  return std::string(buf) + ":" + std::to_string(ntohs(a.sin_port));
}
}  // namespace

ZurTransport::ZurTransport(Fifo<TransactionMessage>& stateMachineFifo, int port, IpVersion version,
                           const std::string& interfaceName)
    : InternalTransport(stateMachineFifo, port, version, interfaceName),
      mVersion(version),
      mDraw([] { return static_cast<int>(base::Random::getRandom32() % 10); }),
      mReconnectCallback(zur_reconnect_callback),
      mLinkLostCallback(zur_link_lost_callback),
      mReconnectData(reconnect_data),
      mConnectionFailedCallback(zur_connection_failed_callback),
      mConnectionFailedData(connection_failed_data) {
  InfoLog(<< "Creating zur transport host=" << interfaceName << " port=" << port
          << " ipv4=" << (version == IpVersion::V4 ? "true" : "false"));
  // Comes last because the first connect can already fail inside this call and run the
  // connection-failed callback, which the initialisers above have set.
  ZurConnect();
}

ZurTransport::~ZurTransport() {
  InfoLog(<< "Shutting down " << mTuple);
  if (mFd >= 0) {
    ::close(mFd);
    mFd = -1;
  }
}

void ZurTransport::registerWithStack() {
  SipStack::registerTransportFactory(
      TransportType::ZUR,
      [](Fifo<TransactionMessage>& fifo, int port, IpVersion version, const std::string& iface) {
        return std::make_unique<ZurTransport>(fifo, port, version, iface);
      });
}

void ZurTransport::force_re_register(void* data) {
  auto* account = static_cast<ZurAccount*>(data);
  if (!account) return;
  // We run under the stack's transport lock; the account's layer may be
  // asking the stack for transports under its own lock right now.
  account->handOver([account] {
    // Asked when the queued work runs, not when it is queued, so an account that has unregistered
    // in between is left alone.
    if (account->isRegistered()) account->reRegister();
  });
}

void ZurTransport::link_lost(void* data) {
  auto* account = static_cast<ZurAccount*>(data);
  if (!account) return;
  // Under the stack's transport lock, as force_re_register.
  account->handOver([account] { account->linkLost(); });
}

// ---- the send queue ----

void ZurTransport::transmit(const Tuple& dest, std::string data, const std::string& tid) {
  // The size is taken before data is moved from. dest is kept with the message, but sendStep()
  // writes everything to the one connected server.
  mQueuedBytes += data.size();
  mQueue.push_back(Queued{nowSecs(), SendData{dest, std::move(data), tid}});
  trimQueue();
}

void ZurTransport::trimQueue() {
  const std::time_t now = nowSecs();
  const bool down = !mConnected;
  std::size_t stale = 0;
  std::size_t over = 0;
  auto dropFront = [this] {
    mQueuedBytes -= mQueue.front().data.data.size();
    mQueue.pop_front();
  };
  // Messages are queued in time order, so the first fresh one ends the search. One queued at
  // second 100 goes once the clock reads 132.
  while (!mQueue.empty() && now - mQueue.front().at >= kStaleSecs) {
    dropFront();
    ++stale;
  }
  // The link is shown as UDP: what cannot wait is lost, and the
  // transactions retransmit or time out as they would over UDP.
  while (down && !mQueue.empty() && (mQueue.size() > kMaxQueuedMessages || mQueuedBytes > kMaxQueuedBytes)) {
    dropFront();
    ++over;
  }
  if (stale) InfoLog(<< "ZUR link: dropped " << stale << " stale queued messages");
  if (over) InfoLog(<< "ZUR link down: send queue full, dropped " << over << " oldest messages");
}

bool ZurTransport::hasPendingOutput() const { return !mOut.empty() || !mQueue.empty(); }

// ---- connecting ----

void ZurTransport::ZurConnect() {
  mConnected = false;
  InfoLog(<< "Attempting to connect to ZUR server");
  // A copy, so that a change to the static list cannot upset mAddressIndex in mid-cycle.
  mAddresses = zur_addresses;
  mAddressIndex = 0;
  tryNextAddress();
}

// Starts a connect to the address at mAddressIndex, moving on past each one that fails at once.
// When the list runs out or no socket can be made, the cycle ends in connectCycleFailed().
// process() raises the index itself before calling here again.
void ZurTransport::tryNextAddress() {
  if (mFd >= 0) {
    ::close(mFd);
    mFd = -1;
  }
  mConnecting = false;
  while (mAddressIndex < mAddresses.size()) {
    const sockaddr_in& addr = mAddresses[mAddressIndex];
    InfoLog(<< "Attempting to connect to ZUR server: " << addressText(addr));
    try {
      mFd = InternalTransport::socket(TransportType::TCP, mVersion);
    } catch (const Transport::Exception& e) {
      ErrLog(<< "cannot make a socket for the ZUR link: " << e.what());
      break;
    }
    int rc = ::connect(mFd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
    if (rc == 0) {
      connected();
      return;
    }
    if (errno == EINPROGRESS) {
      mConnecting = true;
      mConnectStarted = nowSecs();
      return;
    }
    InfoLog(<< "connect to " << addressText(addr) << " failed: " << std::strerror(errno));
    ::close(mFd);
    mFd = -1;
    ++mAddressIndex;
  }
  connectCycleFailed();
}

void ZurTransport::connected() {
  mConnecting = false;
  mConnected = true;
  const sockaddr_in& addr = mAddresses[mAddressIndex];
  mServer = Tuple(reinterpret_cast<const sockaddr&>(addr), TransportType::UDP);
  mFramer.reset();
  mState = 0;
  InfoLog(<< "Connected to ZUR server: " << addressText(addr));
  // A connect begun by the constructor leaves mReconnecting false, so it does not run the
  // reconnect callback. The callback comes last, when the state is already that of a link that is
  // up.
  if (mReconnecting) {
    mReconnecting = false;
    mAttempts = 0;
    mNextReconnect = 0;
    if (mReconnectCallback) mReconnectCallback(mReconnectData);
  }
}

void ZurTransport::connectCycleFailed() {
  mConnecting = false;
  InfoLog(<< "Could not connect to any ZUR servers");
  if (mConnectionFailedCallback) mConnectionFailedCallback(mConnectionFailedData);
  if (mReconnecting) {
    mReconnecting = false;
    ResetReconnectTime();
    InfoLog(<< "Unable to reconnect to ZUR server");
  }
}

void ZurTransport::ZurReConnect() {
  if (mConnecting) return;
  // Both zero means no retry is planned, as after CloseSocket(): this pass only sets the time, and
  // a later one connects. Without it a lost link would be retried at once.
  if (mAttempts == 0 && mNextReconnect == 0) {
    ResetReconnectTime();
    return;
  }
  if (nowSecs() < mNextReconnect) return;
  InfoLog(<< "Attempting to re-connect to ZUR Server");
  mReconnecting = true;
  ZurConnect();
}

// The draw scales the base delay from 5.5 down to 3.025 seconds, and each attempt doubles it. The
// first wait is thus 3 to 5 seconds after truncation and the second 6 to 11; at the fifth the
// range is 48.4 to 88, cut to 60.
void ZurTransport::ResetReconnectTime() {
  const int r = mDraw() % 10;
  const float f = (1.0f - (static_cast<float>(r) / 10.0f) * 0.5f) * 5.5f;
  const float x = std::pow(2.0f, static_cast<float>(mAttempts)) * f;
  ++mAttempts;
  // Compared as a float before the cast, as the power grows with each attempt and would in time
  // overflow an int.
  const int delay = x < 60.0f ? static_cast<int>(x) : 60;
  mNextReconnect = nowSecs() + delay;
  InfoLog(<< "Waiting " << delay << " seconds before reconnecting to ZUR server");
}

void ZurTransport::linkDown() {
  // CloseSocket() clears mConnected, so the old value is read first.
  const bool wasUp = mConnected;
  CloseSocket();
  // Said at once: the registrar can no longer reach us over it.
  if (wasUp && mLinkLostCallback) mLinkLostCallback(mReconnectData);
}

void ZurTransport::CloseSocket() {
  InfoLog(<< "ZUR port closed");
  mConnected = false;
  mConnecting = false;
  if (mFd >= 0) ::close(mFd);
  mFd = -1;
  mFramer.reset();
  mState = 0;
  // The rest of a half-sent message makes no sense on a new stream and is dropped; whole messages
  // stay in mQueue for the next connection.
  mOut.clear();
  mAttempts = 0;
  mNextReconnect = 0;
}

// ---- the select loop ----

void ZurTransport::buildFdSet(FdSet& fdset) {
  if (mConnecting) {
    fdset.setWrite(mFd);
    return;
  }
  if (!mConnected) {
    trimQueue();
    ZurReConnect();
    if (mConnecting) fdset.setWrite(mFd);
    // A connect can succeed at once inside ZurReConnect(); the new link is then watched in this
    // same pass.
    if (!mConnected) return;
  }
  fdset.setRead(mFd);
  if (hasPendingOutput()) fdset.setWrite(mFd);
}

void ZurTransport::process(FdSet& fdset) {
  if (mConnecting) {
    if (fdset.readyToWrite(mFd)) {
      // A non-blocking connect turns the socket writable when it ends, whether it worked or not;
      // SO_ERROR holds the result, 0 for success.
      int err = 0;
      socklen_t len = sizeof(err);
      ::getsockopt(mFd, SOL_SOCKET, SO_ERROR, &err, &len);
      if (err == 0) {
        connected();
      } else {
        InfoLog(<< "connect to " << addressText(mAddresses[mAddressIndex]) << " failed: " << std::strerror(err));
        ++mAddressIndex;
        tryNextAddress();
      }
    } else if (nowSecs() - mConnectStarted >= kConnectTimeoutSecs) {
      InfoLog(<< "connect to " << addressText(mAddresses[mAddressIndex]) << " timed out");
      ++mAddressIndex;
      tryNextAddress();
    }
    return;
  }
  if (!mConnected) return;
  sendStep(fdset);
  // sendStep() may have closed the link, which leaves mFd at -1.
  if (mConnected) receiveStep(fdset);
}

void ZurTransport::sendStep(FdSet& fdset) {
  if (!fdset.readyToWrite(mFd)) return;
  // A new message is taken only once mOut is empty. With 1000 bytes in mOut and 600 accepted by
  // send(), 400 remain and go first on the next writable pass.
  if (mOut.empty()) {
    trimQueue();
    if (mQueue.empty()) return;
    Queued next = std::move(mQueue.front());
    mQueue.pop_front();
    mQueuedBytes -= next.data.data.size();
    mOut = std::move(next.data.data);
    mOutTid = std::move(next.data.transactionId);
  }
  ssize_t n = ::send(mFd, mOut.data(), mOut.size(), MSG_NOSIGNAL);
  if (n < 0) {
    const int err = errno;
    if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR) return;  // the rest goes next time
    error(err);
    InfoLog(<< "Failed (" << err << ") sending to " << mServer);
    fail(mOutTid, err);
    linkDown();
    return;
  }
  if (static_cast<std::size_t>(n) < mOut.size()) {
    // A partial write: the rest must follow before anything else, or the
    // stream would carry half a message.
    DebugLog(<< "ZURTransport - send buffer full; " << (mOut.size() - n) << " bytes wait");
  }
  mOut.erase(0, static_cast<std::size_t>(n));
}

// Returns the byte count, 0 when there is nothing to read yet, or -1 when the link is finished.
// recv() uses 0 for an orderly close, so that case is mapped to -1 and must not reach the caller
// as 0.
long ZurTransport::read(char* buffer, unsigned long size) {
  ssize_t n = ::recv(mFd, buffer, size, 0);
  if (n > 0) return static_cast<long>(n);
  if (n == 0) {
    InfoLog(<< "Connection closed by remote " << mServer);
    return -1;
  }
  const int err = errno;
  if (err == EAGAIN || err == EWOULDBLOCK) {
    DebugLog(<< "No data ready to read");
    return 0;
  }
  switch (err) {
    case EINTR: InfoLog(<< "The call was interrupted by a signal before any data was read."); break;
    case EIO: InfoLog(<< "I/O error"); break;
    case EBADF: InfoLog(<< "fd is not a valid file descriptor or is not open for reading."); break;
    case EINVAL: InfoLog(<< "fd is attached to an object which is unsuitable for reading."); break;
    case EFAULT: InfoLog(<< "buf is outside your accessible address space."); break;
    default: InfoLog(<< "Some other error"); break;
  }
  InfoLog(<< "Failed read on " << mFd << " " << std::strerror(err));
  error(err);
  return err == EINTR ? 0 : -1;
}

void ZurTransport::receiveStep(FdSet& fdset) {
  if (!fdset.readyToRead(mFd)) return;
  char buffer[4096];
  long n = read(buffer, sizeof(buffer));
  if (n < 0) {
    linkDown();
    return;
  }
  if (n == 0) return;
  DebugLog(<< "ZUR Input: " << std::string_view(buffer, static_cast<std::size_t>(n)));
  mFramer.append(std::string_view(buffer, static_cast<std::size_t>(n)));
  std::string message;
  std::error_code ec;
  // One read can hold several messages or only part of one, so the framer is drained until it asks
  // for more; what is left stays buffered for the next read.
  for (;;) {
    auto result = mFramer.next(message, ec);
    if (result == StreamFramer::Result::NeedMore) {
      mState = mFramer.buffered() ? 1 : 0;
      break;
    }
    if (result == StreamFramer::Result::Error) {
      InfoLog(<< "Discarding preparse due to invalid SIP headers: " << ec.message());
      mFramer.reset();
      mState = 0;
      break;
    }
    if (deliver(message, mServer)) DebugLog(<< "ZUR: Message added");
  }
}

}  // namespace sip
