/*
 * Runs a set of non-blocking stream connections that carry SIP messages, with TLS on top when the
 * constructor gets a context. Each turn, buildFdSet asks for the events a connection's state needs
 * and process acts on them: finish a connect, step a handshake, write, then read. Outgoing data
 * goes from transmit into a per-connection buffer that onWritable empties; incoming bytes go
 * through the framer to deliver. A connection ends in close, which destroys the object, so helpers
 * return false to make their callers let go of the reference.
 */
#include "sip/stack/TcpTransport.h"

#define VELTO_SUBSYSTEM "SIP"
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "base/Log.h"
#include "base/Timer.h"
#include "sip/stack/BadRequest.h"
#include "sip/stack/DnsUtil.h"
#include "sip/stack/FdSet.h"

namespace sip {

namespace {
// Starts at 1 because findConnection reads id 0 as no particular connection. The counter is shared
// by the transports in the process, so two of them do not hand out the same id.
std::atomic<uint64_t> gNextConnectionId{1};

FramerLimits streamLimits() {
  FramerLimits limits;
  limits.maxHeaderBytes = Transport::kMaxMessageBytes;
  limits.maxBodyBytes = Transport::kMaxMessageBytes;
  return limits;
}

bool hasPrefix(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// A request that its transaction answers (every one but ACK).
bool isAnsweredRequest(std::string_view bytes) { return !hasPrefix(bytes, "SIP/") && !hasPrefix(bytes, "ACK "); }

// A final response (2xx to 6xx).
bool isFinalResponse(std::string_view bytes) {
  // The prefix fills bytes 0 to 7, so byte 8 is the first status digit: "SIP/2.0 180" gives '1'
  // and is not final, "SIP/2.0 200" gives '2' and is.
  return hasPrefix(bytes, "SIP/2.0 ") && bytes.size() > 8 && bytes[8] >= '2' && bytes[8] <= '6';
}

std::string sslErrors() {
  std::string out;
  unsigned long e;
  while ((e = ERR_get_error()) != 0) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    if (!out.empty()) out += "; ";
    out += buf;
  }
  return out;
}
}  // namespace

TcpTransport::TcpTransport(Fifo<TransactionMessage>& stateMachineFifo, int port, IpVersion version,
                           const std::string& interfaceAddress)
    : TcpTransport(stateMachineFifo, port, version, interfaceAddress, TransportType::TCP, nullptr) {}

// The type is passed in because the virtual transport() still answers TCP while this constructor
// runs. mTls owns the context before the body starts, so a throw from the body frees it.
TcpTransport::TcpTransport(Fifo<TransactionMessage>& stateMachineFifo, int port, IpVersion version,
                           const std::string& interfaceAddress, TransportType type, SSL_CTX* tls)
    : InternalTransport(stateMachineFifo, port, version, interfaceAddress), mTls(tls) {
  mTuple.setType(type);
  mFd = socket(TransportType::TCP, version);
  int on = 1;
  ::setsockopt(mFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  bind();
  if (::listen(mFd, 64) != 0) {
    int err = errno;
    throw Exception("listen failed on " + mTuple.presentationFormat() + ": " + std::strerror(err), err);
  }
  mReadBuffer.resize(16 * 1024);
  InfoLog(<< "Creating " << toString(type) << " transport " << mTuple);
}

void TcpTransport::ContextFree::operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }

// A Connection holds its descriptor and SSL object as raw handles that its own destruction does
// not release, so each must go through close before the map dies. After shutdown the map is empty
// and nothing is left to do.
TcpTransport::~TcpTransport() { closeAll(); }

void TcpTransport::shutdown() { closeAll(); }

void TcpTransport::closeAll() {
  mClosingAll = true;
  while (!mConnections.empty()) {
    close(*mConnections.begin()->second, "transport shut down");
  }
}

void TcpTransport::buildFdSet(FdSet& fdset) {
  fdset.setRead(mFd);
  for (auto& [id, c] : mConnections) {
    switch (c->state) {
      case State::Connecting:
        fdset.setWrite(c->fd);
        break;
      case State::Handshaking:
        fdset.setRead(c->fd);
        if (c->wantWrite) fdset.setWrite(c->fd);
        break;
      case State::Up:
        fdset.setRead(c->fd);
        if (!c->out.empty()) fdset.setWrite(c->fd);
        break;
    }
  }
}

void TcpTransport::transmit(const Tuple& dest, std::string data, const std::string& tid) {
  Connection* c = findConnection(dest);
  if (!c) {
    c = connect(dest);
  }
  if (!c) {
    fail(tid, ECONNREFUSED);
    return;
  }
  // A final answer from a transaction settles one request the connection owes.
  if (!mDelivering && !tid.empty() && c->answersOwed > 0 && isFinalResponse(data)) {
    // The count is not tied to particular requests: with two owed, a 180 leaves 2 and a 200 makes
    // it 1. The test for more than zero keeps the unsigned counter from wrapping.
    --c->answersOwed;
  }
  SendData send{dest, std::move(data), tid};
  queue(*c, send);
}

// Gives the milliseconds until closeIdle may have work, or -1 without connections. A connection
// that began draining at 5000 is due at 37000, so at 36000 the result is 1000 if no other is due
// sooner.
int TcpTransport::timeUntilNextCheckMs() const {
  if (mConnections.empty()) return -1;
  auto after = [](uint64_t at, uint64_t ms) { return at > UINT64_MAX - ms ? UINT64_MAX : at + ms; };
  uint64_t due = UINT64_MAX;
  for (const auto& [id, c] : mConnections) {
    due = std::min(due, c->draining ? after(c->drainingSinceMs, kDrainTimeoutMs) : after(c->lastActivityMs, mIdleTimeoutMs));
  }
  // closeIdle looks no more often than this.
  due = std::max(due, after(mLastIdleCheckMs, std::min<uint64_t>(1000, mIdleTimeoutMs / 2)));
  const uint64_t now = base::Timer::getMonotonicMs();
  return due <= now ? 0 : static_cast<int>(std::min<uint64_t>(due - now, INT32_MAX));
}

void TcpTransport::closeIdle() {
  uint64_t now = base::Timer::getMonotonicMs();
  // With the default idle timeout of 900000 ms this looks at most once a second.
  // timeUntilNextCheckMs applies the same floor; without it the loop could be woken with 0 again
  // and again while this returns early.
  if (now - mLastIdleCheckMs < std::min<uint64_t>(1000, mIdleTimeoutMs / 2)) return;
  mLastIdleCheckMs = now;
  std::vector<std::pair<uint64_t, const char*>> stale;
  for (auto& [id, c] : mConnections) {
    if (c->draining && now - c->drainingSinceMs >= kDrainTimeoutMs) {
      stale.emplace_back(id, "answers not sent in time after unframeable input");
    } else if (now - c->lastActivityMs >= mIdleTimeoutMs) {
      stale.emplace_back(id, "idle");
    }
  }
  for (auto [id, why] : stale) {
    close(*mConnections[id], why);
  }
}

void TcpTransport::process(FdSet& fdset) {
  closeIdle();
  if (fdset.readyToRead(mFd)) {
    acceptConnections();
  }
  // Collect ids first: handlers may close (erase) connections.
  std::vector<uint64_t> ids;
  ids.reserve(mConnections.size());
  for (auto& [id, c] : mConnections) ids.push_back(id);
  for (uint64_t id : ids) {
    auto it = mConnections.find(id);
    if (it == mConnections.end()) continue;
    Connection& c = *it->second;
    bool readable = fdset.readyToRead(c.fd);
    bool writable = fdset.readyToWrite(c.fd);
    if (!readable && !writable) continue;
    if (c.state == State::Connecting) {
      if (!writable) continue;
      // Writability says only that the connect attempt ended; SO_ERROR says how.
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &err, &len);
      if (err != 0) {
        error(err);
        close(c, "connect failed");
        continue;
      }
      if (mTls) {
        if (!startTls(c)) continue;
      } else {
        c.state = State::Up;
        DebugLog(<< "connected to " << c.peer);
      }
      if (c.state == State::Up && !onWritable(c)) continue;
      continue;
    }
    if (c.state == State::Handshaking) {
      if (!handshake(c)) continue;
      if (c.state != State::Up) continue;
      if (!c.out.empty() && !onWritable(c)) continue;
    }
    if (writable && !c.out.empty() && !onWritable(c)) continue;
    // Comes after the write, so a draining connection whose last answer has just left closes now,
    // without waiting for another event.
    if (!closeIfDrained(c)) continue;
    if (readable) onReadable(c);
  }
}

void TcpTransport::acceptConnections() {
  for (int i = 0; i < 16; ++i) {
    sockaddr_storage from{};
    socklen_t len = sizeof from;
    int fd = ::accept4(mFd, reinterpret_cast<sockaddr*>(&from), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) error(errno);
      return;
    }
    if (mConnections.size() >= kMaxConnections) {
      WarningLog(<< "too many connections on " << mTuple << "; refusing one");
      ::close(fd);
      continue;
    }
    auto c = std::make_unique<Connection>();
    c->framer = StreamFramer(streamLimits());
    c->id = gNextConnectionId++;
    c->fd = fd;
    c->server = true;
    c->lastActivityMs = base::Timer::getMonotonicMs();
    c->peer = Tuple(reinterpret_cast<const sockaddr&>(from), transport());
    c->peer.setConnectionId(c->id);
    DebugLog(<< "accepted connection from " << c->peer);
    Connection& ref = *c;
    mConnections.emplace(c->id, std::move(c));
    if (mTls) {
      // The map must own the connection before this call, since a failed handshake makes close
      // erase it by id. ref may dangle afterwards, so it is not used again.
      startTls(ref);
    } else {
      ref.state = State::Up;
    }
  }
}

// An id names the exact connection a request came in on. When that one has gone, or no id is set,
// a connection to the same address and port serves, whatever its state.
TcpTransport::Connection* TcpTransport::findConnection(const Tuple& dest) {
  if (dest.connectionId() != 0) {
    auto it = mConnections.find(dest.connectionId());
    if (it != mConnections.end()) return it->second.get();
  }
  for (auto& [id, c] : mConnections) {
    if (c->peer.sameAddressAndPort(dest)) return c.get();
  }
  return nullptr;
}

TcpTransport::Connection* TcpTransport::connect(const Tuple& dest) {
  if (dest.ipVersion() != ipVersion()) {
    WarningLog(<< "cannot reach " << dest << " over " << mTuple);
    return nullptr;
  }
  if (mConnections.size() >= kMaxConnections) {
    WarningLog(<< "too many connections on " << mTuple);
    return nullptr;
  }
  int fd;
  try {
    fd = socket(TransportType::TCP, ipVersion());
  } catch (const Exception& e) {
    WarningLog(<< e.what());
    return nullptr;
  }
  if (!mTuple.isAnyInterface()) {
    // Leave from the configured interface (any port).
    Tuple local = mTuple;
    local.setPort(0);
    if (::bind(fd, &local.getSockaddr(), local.length()) != 0) error(errno);
  }
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (::connect(fd, &dest.getSockaddr(), dest.length()) != 0 && errno != EINPROGRESS) {
    int err = errno;
    error(err);
    WarningLog(<< "connect to " << dest << " failed: " << std::strerror(err));
    ::close(fd);
    return nullptr;
  }
  auto c = std::make_unique<Connection>();
  c->framer = StreamFramer(streamLimits());
  c->id = gNextConnectionId++;
  c->fd = fd;
  c->peer = dest;
  c->lastActivityMs = base::Timer::getMonotonicMs();
  c->peer.setType(transport());
  // Replaces any id dest carried, so ConnectionClosed and later lookups name this connection. The
  // state stays Connecting even if the connect finished at once; process moves it on.
  c->peer.setConnectionId(c->id);
  DebugLog(<< "connecting to " << c->peer);
  Connection* raw = c.get();
  mConnections.emplace(c->id, std::move(c));
  return raw;
}

void TcpTransport::queue(Connection& c, SendData& data) {
  // Refuses the whole message rather than cutting it, which would break the peer's framing. With
  // 1,000,000 bytes queued, another 60,000 exceeds 1,048,576 and the transaction fails with
  // ENOBUFS.
  if (c.out.size() + data.data.size() > kMaxQueuedBytes) {
    WarningLog(<< "send queue to " << c.peer << " full; dropping message");
    fail(data.transactionId, ENOBUFS);
    return;
  }
  if (!data.destination.targetDomain().empty() && c.peer.targetDomain().empty()) {
    // startTls checks the certificate against this name, so a connection still being set up can
    // gain it from a later message.
    c.peer.setTargetDomain(data.destination.targetDomain());
  }
  c.out += data.data;
  // Entered even with an empty tid, so the byte counts in outTids add up to out.size(), which
  // onWritable relies on.
  c.outTids.emplace_back(data.transactionId, data.data.size());
}

bool TcpTransport::onWritable(Connection& c) {
  while (!c.out.empty()) {
    ssize_t n;
    if (c.ssl) {
      ERR_clear_error();
      int r = SSL_write(c.ssl, c.out.data(), static_cast<int>(c.out.size()));
      if (r <= 0) {
        int e = SSL_get_error(c.ssl, r);
        if (e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_WANT_READ) return true;
        WarningLog(<< "TLS write to " << c.peer << " failed: " << sslErrors());
        close(c, "write failed");
        return false;
      }
      n = r;
    } else {
      n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return true;
        int err = errno;
        error(err);
        WarningLog(<< "Failed (" << err << ") sending to " << c.peer);
        close(c, "write failed");
        return false;
      }
    }
    c.lastActivityMs = base::Timer::getMonotonicMs();
    c.out.erase(0, static_cast<std::size_t>(n));
    auto left = static_cast<std::size_t>(n);
    // Charges the written bytes to messages in queue order. With A at 300 and B at 500, a write of
    // 400 removes A and leaves B at 400; if the connection closes now, only B's transaction fails.
    while (left > 0 && !c.outTids.empty()) {
      auto& front = c.outTids.front();
      std::size_t take = std::min(left, front.second);
      front.second -= take;
      left -= take;
      if (front.second == 0) c.outTids.pop_front();
    }
  }
  return true;
}

bool TcpTransport::onReadable(Connection& c) {
  // At most four reads of 16 KiB per pass, so one busy peer cannot starve the others.
  for (int round = 0; round < 4; ++round) {
    ssize_t n;
    if (c.ssl) {
      ERR_clear_error();
      int r = SSL_read(c.ssl, mReadBuffer.data(), static_cast<int>(mReadBuffer.size()));
      if (r <= 0) {
        int e = SSL_get_error(c.ssl, r);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return true;
        close(c, e == SSL_ERROR_ZERO_RETURN ? "closed by peer" : "TLS read failed");
        return false;
      }
      n = r;
    } else {
      n = ::recv(c.fd, mReadBuffer.data(), mReadBuffer.size(), 0);
      if (n == 0) {
        close(c, "closed by peer");
        return false;
      }
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return true;
        error(errno);
        close(c, "read failed");
        return false;
      }
    }
    c.lastActivityMs = base::Timer::getMonotonicMs();
    if (c.draining) {
      // Read and dropped: unread bytes at close would turn the FIN into a
      // reset that can take the answers still in flight with it.
      continue;
    }
    c.framer.append(std::string_view(mReadBuffer.data(), static_cast<std::size_t>(n)));
    std::string msg;
    std::error_code ec;
    StreamFramer::Result r;
    while ((r = c.framer.next(msg, ec)) == StreamFramer::Result::Message) {
      mDelivering = true;
      bool passedUp = deliver(msg, c.peer);
      mDelivering = false;
      // Counted only if the request was passed up; responses and ACK add nothing, since no answer
      // to them will follow.
      if (passedUp && isAnsweredRequest(msg)) ++c.answersOwed;
    }
    if (r == StreamFramer::Result::Error) {
      return stopReading(c, ec);
    }
    // A part-filled buffer means the socket is probably empty. Bytes OpenSSL has already decrypted
    // do not make the descriptor readable, so SSL_pending earns another round.
    if (static_cast<std::size_t>(n) < mReadBuffer.size() && !(c.ssl && SSL_pending(c.ssl) > 0)) {
      return true;
    }
  }
  return true;
}

bool TcpTransport::stopReading(Connection& c, std::error_code ec) {
  // Has to read pending() before the framer is reset below.
  std::string answer = BadRequest::errorResponse(c.framer.pending(), ec, std::string_view());
  WarningLog(<< "disconnecting " << c.peer << " after its answers: " << ec.message()
             << (answer.empty() ? "" : " (answered with 400)"));
  if (!answer.empty()) {
    mDelivering = true;
    transmit(c.peer, std::move(answer), std::string());
    mDelivering = false;
  }
  c.draining = true;
  c.drainingSinceMs = base::Timer::getMonotonicMs();
  c.framer.reset();
  return closeIfDrained(c);
}

bool TcpTransport::closeIfDrained(Connection& c) {
  // True means c is still open, also when it is not draining. Both counts matter: an answer owed
  // may not be queued yet, and a queued one may not be written.
  if (!c.draining || c.answersOwed > 0 || !c.out.empty()) return true;
  close(c, "unframeable input");
  return false;
}

bool TcpTransport::startTls(Connection& c) {
  c.ssl = SSL_new(mTls.get());
  if (!c.ssl) {
    WarningLog(<< "SSL_new failed: " << sslErrors());
    close(c, "TLS set-up failed");
    return false;
  }
  SSL_set_fd(c.ssl, c.fd);
  if (c.server) {
    SSL_set_accept_state(c.ssl);
    // Overrides the context's SSL_VERIFY_PEER, which on the accepting side would ask the client
    // for a certificate.
    SSL_set_verify(c.ssl, SSL_VERIFY_NONE, nullptr);
  } else {
    SSL_set_connect_state(c.ssl);
    // The certificate must name the host we meant to reach.
    const std::string& host = c.peer.targetDomain().empty() ? c.peer.presentationAddress() : c.peer.targetDomain();
    // An address is matched with the certificate's IP entries and sent without server name
    // indication, which carries host names only.
    if (DnsUtil::isIpAddress(host)) {
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(c.ssl), host.c_str());
    } else {
      SSL_set_tlsext_host_name(c.ssl, host.c_str());
      SSL_set1_host(c.ssl, host.c_str());
    }
  }
  c.state = State::Handshaking;
  return handshake(c);
}

bool TcpTransport::handshake(Connection& c) {
  ERR_clear_error();
  int r = SSL_do_handshake(c.ssl);
  if (r == 1) {
    c.state = State::Up;
    c.wantWrite = false;
    DebugLog(<< "TLS up with " << c.peer);
    return true;
  }
  int e = SSL_get_error(c.ssl, r);
  if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
    c.wantWrite = e == SSL_ERROR_WANT_WRITE;
    return true;
  }
  long verify = SSL_get_verify_result(c.ssl);
  WarningLog(<< "TLS handshake with " << c.peer << " failed: " << sslErrors()
             << (verify != X509_V_OK ? std::string(" (") + X509_verify_cert_error_string(verify) + ")" : ""));
  // The user is told why the server could not be reached.
  close(c, "TLS handshake failed",
        verify != X509_V_OK ? std::string("TLS certificate not trusted: ") + X509_verify_cert_error_string(verify)
                            : std::string("TLS handshake failed"));
  return false;
}

// The caller must not touch c after this, and c.peer has to be read for ConnectionClosed before
// the erase. why is only logged; failure goes to the waiting transactions.
void TcpTransport::close(Connection& c, const char* why, const std::string& failure) {
  DebugLog(<< "closing connection " << c.peer << ": " << why);
  for (auto& [tid, left] : c.outTids) {
    if (!tid.empty()) fail(tid, ECONNRESET, failure);
  }
  if (c.ssl) {
    // SSL_free does not close a descriptor given with SSL_set_fd, so the close below is still
    // needed.
    SSL_free(c.ssl);
  }
  ::close(c.fd);
  // A connection that never came up is reported only through the transactions failed above.
  if (c.state == State::Up && !mClosingAll) mStateMachineFifo.add(std::make_unique<ConnectionClosed>(c.peer));
  mConnections.erase(c.id);  // destroys c
}

}  // namespace sip
