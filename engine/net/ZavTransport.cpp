/*
 * Obtains a relay from a server, points it at a peer and receives the media that then arrives over
 * TCP. Each control exchange runs on its own connection: one enciphered line out and one back,
 * within a single deadline. requestRelay picks the server and stores the relay id that the later
 * commands send; setDestination keeps its connection as the media link, which thread() reads until
 * it ends or is stopped. The link's descriptor is shared under mLinkLock, and servers that ran out
 * of time are remembered for the whole process. init must succeed before the commands, and
 * requestRelay must come before the other relay commands.
 */
#include "engine/net/ZavTransport.h"

#define VELTO_SUBSYSTEM "NET"
#include "base/Lock.h"
#include "base/Log.h"
#include "base/Timer.h"
#include "engine/core/KorvaneProperties.h"
#include "engine/media/MediaEngine.h"
#include "engine/net/CBlowFish.h"
#include "engine/net/StreamMediaReceiver.h"
#include "engine/net/TransportUtils.h"
#include "engine/net/ZavCmdObject.h"
#include "engine/net/ZavLine.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace korvane {

namespace {

// An error buffer passed in must have room for this many bytes, because setErr formats up to this
// size and cannot know the real one.
constexpr size_t kErrSize = 256;
constexpr char kNotInitialised[] = "cannot call this func before calling init()";

void setErr(char* err, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// A null buffer is allowed and drops the text; a text that is too long is cut to 255 characters
// and a terminator.
void setErr(char* err, const char* fmt, ...) {
  if (!err) return;
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(err, kErrSize, fmt, ap);
  va_end(ap);
}

void clearErr(char* err) {
  if (err) err[0] = '\0';
}

// The result is never negative, because poll takes a negative time-out as endless. A deadline of
// 5000 gives 800 at time 4200, and 0 at 5000 or later; comparing first keeps the unsigned
// subtraction from wrapping.
int leftMs(uint64_t deadline) {
  const uint64_t now = base::Timer::getMonotonicMs();
  return now >= deadline ? 0 : static_cast<int>(std::min<uint64_t>(deadline - now, INT32_MAX));
}

// Waits for events on one socket until the deadline: 1 ready, 0 time-out, -1 error.
int waitUntil(int socket, short events, uint64_t deadline) {
  // The time left is worked out anew on each pass, so signals that interrupt poll do not stretch
  // the wait. With no time left poll still looks once, and a socket that is ready is reported as
  // such.
  for (;;) {
    pollfd p{socket, events, 0};
    int rc = ::poll(&p, 1, leftMs(deadline));
    if (rc < 0 && errno == EINTR) continue;
    // poll counts a descriptor that is not open as ready, so that case is turned into an error
    // here. Other error events stay ready, and the send or recv that follows reports the cause.
    if (rc > 0 && (p.revents & POLLNVAL)) return -1;
    return rc < 0 ? -1 : rc;
  }
}

void setBlocking(int socket) { ::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL, 0) & ~O_NONBLOCK); }

// Relay servers that let an exchange run out of time, with the monotonic time
// until which no transport tries them again: each retry of a silent server
// would cost its caller the whole deadline once more.
struct SilentServers {
  std::mutex mutex;
  // Keyed by address and port, so two ports on one host are held off separately. An entry whose
  // time is over stays until a lookup, a new mark or forgetSilentServers removes or replaces it.
  std::map<std::pair<uint32_t, uint16_t>, uint64_t> until;  // guarded by mutex
  // Atomic because setSilentServerHoldOffMs stores it without taking the mutex. Zero or less turns
  // the hold-off off.
  std::atomic<int> holdOffMs{ZavTransport::kSilentHoldOffMs};
};

SilentServers& silentServers() {
  // Built on first use and shared by all transports in the process, so one transport's time-out
  // spares the others the same wait.
  static SilentServers s;
  return s;
}

std::pair<uint32_t, uint16_t> keyOf(const KorvaneDNS::ipv4_addr& a) { return {a.sin_addr.s_addr, a.sin_port}; }

// Milliseconds left of a server's hold-off, 0 when it may be tried.
uint64_t silentFor(const KorvaneDNS::ipv4_addr& server) {
  auto& s = silentServers();
  std::lock_guard lock(s.mutex);
  auto it = s.until.find(keyOf(server));
  const uint64_t now = base::Timer::getMonotonicMs();
  if (it == s.until.end()) return 0;
  // An entry that ends exactly now counts as over, so a result other than 0 is enough to tell the
  // caller to skip the server. With a hold-off of 3000 ms set at time 10000, a call at 11000 gives
  // 2000, and one at 13000 erases the entry.
  if (it->second <= now) {
    s.until.erase(it);
    return 0;
  }
  return it->second - now;
}

// Marking a server again replaces its end time and does not add to it. When the hold-off is turned
// off, a silent server takes the erase branch too, so an older entry does not linger.
void markSilent(const KorvaneDNS::ipv4_addr& server, bool silent) {
  auto& s = silentServers();
  std::lock_guard lock(s.mutex);
  if (silent && s.holdOffMs > 0) {
    s.until[keyOf(server)] = base::Timer::getMonotonicMs() + static_cast<uint64_t>(s.holdOffMs.load());
  } else {
    s.until.erase(keyOf(server));
  }
}

// A request that does not fit one control line (a credential of ~1 KB).
bool requestTooLong(const std::string& request, char* err) {
  // The same limit as in zavline::encode, so a request that passes here is not refused for its
  // length once a connection is open.
  if (request.size() <= zavline::kMaxMessageBytes) return false;
  setErr(err, "request too long");
  return true;
}

// Leaves -1 in the caller's variable, so a second call does nothing and cannot close a number that
// the system has since given to something else. The close has its own error buffer, which keeps
// the caller's error text intact.
void closeFd(int& socket) {
  if (socket >= 0) {
    char err[kErrSize];
    TransportUtils::closeSocket(socket, err);
  }
  socket = -1;
}

}  // namespace

const char* ZavTransport::protocolName(ZavTransportProtocol protocol) {
  switch (protocol) {
    case ZavTransport_UDP_Relayed:
      return "ZavTransport_UDP_Relayed";
    case ZavTransport_UDP_NotRelayed:
      return "ZavTransport_UDP_NotRelayed";
    case ZavTransport_TCP:
      return "ZavTransport_TCP";
  }
  return "unknown";
}

// The credential is joined as user, password and domain with colons between them. init runs here,
// and its failure is only logged, since a constructor returns nothing; callers learn of it from
// the first command that checks mInitialized.
ZavTransport::ZavTransport(const std::string& userName, const std::string& domain, const std::string& password,
                           const std::string& relayServers, MediaEngine* engine)
    : mMediaEngine(engine),
      mId(base::Timer::getTimeMs()),
      mRelayServers(relayServers),
      mUserName(userName),
      mDomain(domain),
      mPassword(password),
      mCredential(userName + ":" + password + ":" + domain) {
  DebugLog(<< "ZavTransport(): called for for: " << userName << " domain: " << domain);
  if (!engine) DebugLog(<< "ZavTransport(): zav constructed withOUT ME reference");
  char err[kErrSize] = "";
  if (init(err)) {
    // Without a key the relays are skipped where they would be used (each says so).
    if (linkKeyProvisioned()) {
      ErrLog(<< "ZavTransport(): failed to init zav: " << err);
    } else {
      DebugLog(<< "ZavTransport(): failed to init zav: " << err);
    }
  }
}

bool ZavTransport::linkKeyProvisioned() {
  char key[128] = "";
  char keyErr[kErrSize] = "";
  // getPropertyValue returns true on failure, hence the negation; an unreadable property and an
  // empty one both count as no key.
  const bool present = !KorvaneProperties::getPropertyValue(kLinkKeyProperty, key, sizeof key, keyErr) && key[0] != '\0';
  std::memset(key, 0, sizeof key);
  return present;
}

// The order matters: shutdown asks the receive loop to stop, join waits until it has left, and
// only then is the link closed. Closed earlier, its descriptor number could be reused while the
// loop still reads from it.
ZavTransport::~ZavTransport() {
  shutdown();
  join();
  closeLink();
}

// Sets mInitialized last, once the server list and the cipher both exist, because the commands
// take that flag as proof that mCipher can be dereferenced.
bool ZavTransport::init(char* err) {
  clearErr(err);
  DebugLog(<< "init(): [called]");
  mResolved = KorvaneDNS::HostToIP(mRelayServers, 0);
  if (mResolved.empty()) {
    setErr(err, "KorvaneDNS failed!");
    ErrLog(<< "init(): " << err);
    return true;
  }
  char key[128] = "";
  char keyErr[kErrSize] = "";
  if (KorvaneProperties::getPropertyValue(kLinkKeyProperty, key, sizeof key, keyErr) || key[0] == '\0') {
    setErr(err, "relay link key not set (%s)", kLinkKeyProperty);
    ErrLog(<< "init(): " << err);
    return true;
  }
  std::string why;
  mCipher = CBlowFish::create(key, SBlock{}, &why);
  std::memset(key, 0, sizeof key);
  if (!mCipher) {
    setErr(err, "relay link cipher: %s", why.c_str());
    ErrLog(<< "init(): " << err);
    return true;
  }
  mVoiceChannel = -1;
  mVideoChannel = -1;
  mInitialized = true;
  DebugLog(<< "init(): [returning] err: 0");
  return false;
}

// ---- control connections and lines ----

uint64_t ZavTransport::exchangeDeadline() const {
  // An absolute time lets connect, send and reply share one budget: out of 5000 ms, a connect that
  // takes 2000 leaves 3000 for the rest. A negative setting counts as no time at all.
  return base::Timer::getMonotonicMs() + static_cast<uint64_t>(std::max(mExchangeMs, 0));
}

// Affects marks made from now on; servers already held off keep the end time they were given.
void ZavTransport::setSilentServerHoldOffMs(int ms) { silentServers().holdOffMs = ms; }

void ZavTransport::forgetSilentServers() {
  auto& s = silentServers();
  std::lock_guard lock(s.mutex);
  s.until.clear();
}

// With anyServer set, goes through the resolved servers in order and stores the first that accepts
// in mRelayServer. Otherwise it tries mRelayServer alone, so that later commands reach the server
// that allocated the relay. The caller owns the returned socket; -1 means that none could be
// reached.
int ZavTransport::connectControl(bool anyServer, uint64_t deadline, char* err) {
  std::vector<KorvaneDNS::ipv4_addr> single{mRelayServer};
  const auto& list = anyServer ? mResolved : single;
  setErr(err, "failed to connect");
  for (const auto& server : list) {
    if (const uint64_t hold = silentFor(server)) {
      setErr(err, "relay server %s did not answer in time; not tried again for %llu ms",
             KorvaneDNS::addr2str(server).c_str(), static_cast<unsigned long long>(hold));
      DebugLog(<< "connectControl(): " << err);
      continue;
    }
    // The servers share the deadline, so one that uses it up leaves nothing for those behind it
    // and the search ends.
    const int wait = leftMs(deadline);
    if (wait <= 0) {
      setErr(err, "failed to connect: no time left in the exchange");
      break;
    }
    int socket = -1;
    if (!TransportUtils::openTcpConn(KorvaneDNS::toSockaddr(server), false, -1, -1, true, &socket, err, wait)) {
      // sendLine and receiveLine pass MSG_DONTWAIT and keep their deadline in either mode;
      // blocking is the mode the socket carries into its use as the media link.
      setBlocking(socket);
      if (anyServer) mRelayServer = server;
      return socket;
    }
    // A quick refusal leaves time over and is not marked. A server marked here is skipped by the
    // next call, which then has its full time for the servers after it; this is how the search
    // gets past a silent first entry.
    if (leftMs(deadline) == 0) markSilent(server, true);  // it let the connect run out of time
    DebugLog(<< "connectControl(): " << server << " refused: " << err);
  }
  ErrLog(<< "connectControl(): " << err);
  return -1;
}

// Sends the line in as many pieces as the socket accepts. mCipher must exist: writeData checks it
// directly, the relay commands through mInitialized. A failure can leave part of a line sent, so
// the relay commands close the socket after one.
bool ZavTransport::sendLine(int socket, std::string_view message, uint64_t deadline, char* err) {
  clearErr(err);
  DebugLog(<< "writeData(): [called] buff_size: " << message.size());
  std::string line;
  if (zavline::encode(*mCipher, message, line, err)) return true;
  size_t done = 0;
  while (done < line.size()) {
    int rc = waitUntil(socket, POLLOUT, deadline);
    if (rc <= 0) {
      setErr(err, "failed to send data: %s after %zu of %zu bytes", rc == 0 ? "timed out" : "socket error", done,
             line.size());
      ErrLog(<< "writeData(): " << err);
      return true;
    }
    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE,
    // which by default ends the process. MSG_DONTWAIT keeps a full send buffer from holding the
    // call beyond the deadline.
    ssize_t n = ::send(socket, line.data() + done, line.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      setErr(err, "failed to send data: %s", strerror(errno));
      ErrLog(<< "writeData(): " << err);
      return true;
    }
    done += static_cast<size_t>(n);
  }
  DebugLog(<< "writeData(): written: " << done);
  return false;
}

// Reads up to and including the line feed and never past it: after a
// set-destination reply the same connection carries media frames.
bool ZavTransport::receiveLine(int socket, std::string& message, uint64_t deadline, char* err) {
  clearErr(err);
  message.clear();
  std::string line;
  char chunk[zavline::kMaxLineChars + 1];
  for (;;) {
    int rc = waitUntil(socket, POLLIN, deadline);
    if (rc == 0) {
      setErr(err, "no reply from the relay within %d ms", mExchangeMs);
      ErrLog(<< "readData(): " << err << " (" << line.size() << " characters read)");
      return true;
    }
    if (rc < 0) {
      setErr(err, "failed to read data: socket error");
      ErrLog(<< "readData(): " << err);
      return true;
    }
    // At least 1 on each pass, since the loop ends once the line is full. A request for zero bytes
    // would return 0 and look like a closed connection.
    const size_t room = zavline::kMaxLineChars - line.size();
    // Looks at the waiting bytes without taking them, then reads just as far as the line feed.
    // With 40 bytes waiting and the line feed at index 32, 33 are taken and the 7 media bytes stay
    // in the socket.
    ssize_t n = ::recv(socket, chunk, room, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) {
      setErr(err, n == 0 ? "the relay closed the connection before its reply was complete"
                         : "failed to read data");
      ErrLog(<< "readData(): " << err << " (" << line.size() << " characters read)");
      return true;
    }
    const char* lf = static_cast<const char*>(std::memchr(chunk, '\n', static_cast<size_t>(n)));
    const size_t take = lf ? static_cast<size_t>(lf - chunk) + 1 : static_cast<size_t>(n);
    ssize_t got = ::recv(socket, chunk, take, MSG_DONTWAIT);
    // The peek has shown that these bytes are queued, so a shorter read is treated as a failure
    // and not tried again.
    if (got != static_cast<ssize_t>(take)) {
      setErr(err, "failed to read data");
      ErrLog(<< "readData(): " << err);
      return true;
    }
    line.append(chunk, take);
    if (lf) break;
    // Reached when 2047 characters have come without a line feed; going on would leave no room for
    // the next read.
    if (line.size() >= zavline::kMaxLineChars) {
      setErr(err, "reply too long");
      ErrLog(<< "readData(): " << err);
      return true;
    }
  }
  if (zavline::decode(*mCipher, line, message, err)) return true;
  DebugLog(<< "readData(): decrypted read bytes: " << message.size());
  return false;
}

// Starts a fresh deadline on each call, so a write and the read after it each get the full time,
// unlike the steps of a relay command.
bool ZavTransport::writeData(int socket, const char* data, unsigned long length, char* err) {
  if (!mCipher) {
    setErr(err, kNotInitialised);
    return true;
  }
  return sendLine(socket, std::string_view(data, length), exchangeDeadline(), err);
}

// The length includes a terminator: a message of 100 characters needs a length of at least 101.
// The buffer is zeroed first, which ends the text and leaves only zeros after a failure. A message
// that does not fit has already been taken off the socket.
bool ZavTransport::readData(int socket, char* buffer, unsigned long length, char* err) {
  if (length > 0) std::memset(buffer, 0, length);
  if (!mCipher) {
    setErr(err, kNotInitialised);
    return true;
  }
  std::string message;
  if (receiveLine(socket, message, exchangeDeadline(), err)) return true;
  if (message.size() + 1 > length) {
    setErr(err, "reply too long");
    return true;
  }
  std::memcpy(buffer, message.data(), message.size());
  return false;
}

// Fails both when no usable reply came and when its status is not 200. In the second case err gets
// the code alone, while the server's message goes to the log at failLevel. The socket stays open
// in either case, and the caller closes or keeps it.
template <typename Reply>
bool ZavTransport::exchange(int socket, const std::string& request, Reply& reply, const char* label, int failLevel,
                            uint64_t deadline, char* err) {
  DebugLog(<< "exchange(): " << label << " request: " << ZavCmdObject::maskUserPassword(request));
  if (sendLine(socket, request, deadline, err)) {
    // Only a failure that used up the deadline counts as silence; a connection reset with time to
    // spare does not hold the server off.
    if (leftMs(deadline) == 0) markSilent(mRelayServer, true);
    ErrLog(<< "exchange(): failed on sendBuffer (" << err << ")");
    return true;
  }
  std::string text;
  if (receiveLine(socket, text, deadline, err)) {
    if (leftMs(deadline) == 0) markSilent(mRelayServer, true);
    return true;
  }
  // A complete line that could be deciphered shows that the server answers, so the mark goes
  // before the reply is judged: a refusal does not hold the server off.
  markSilent(mRelayServer, false);
  if (reply.parseBuffer(text, err)) return true;
  if (!reply.isSuccess()) {
    setErr(err, "ZAV returned a status code of %s", reply.statusCode().c_str());
    VELTO_LOG(failLevel, << label << " Response code is: [FAILURE] " << reply.statusCode() << " "
                         << reply.statusMessage());
    return true;
  }
  return false;
}

// ---- relay control ----

bool ZavTransport::requestRelay(ZavTransportProtocol protocol, char* relayAddress, ZavRelayType relayType,
                                unsigned short* rtpPort, unsigned short* rtcpPort, int rtpSocket, int rtcpSocket,
                                char* err) {
  clearErr(err);
  DebugLog(<< "requestRelay(): [called] mId: " << mId);
  // The call takes over both sockets and closes them even if it then fails. The parameters are
  // copies, so the caller's variables keep the old numbers and must not be closed again.
  if (rtpSocket > 0) closeFd(rtpSocket);
  if (rtcpSocket > 0) closeFd(rtcpSocket);
  if (!mInitialized) {
    setErr(err, kNotInitialised);
    ErrLog(<< "requestRelay(): " << err);
    return true;
  }
  if (!relayAddress || !rtpPort || !rtcpPort) {
    setErr(err, "args to ZavTransport::requestRelay() are null!");
    ErrLog(<< "requestRelay(): " << err);
    return true;
  }
  transportProtocol(protocol);
  // No relay is needed in this mode, so the call succeeds with the address and port outputs
  // untouched; the mode itself has been stored.
  if (protocol == ZavTransport_UDP_NotRelayed) return false;
  const std::string protocolText = protocol == ZavTransport_UDP_Relayed ? "UDP" : "TCP";
  const std::string typeText = relayType != ZavRelayType_FT ? "RTP" : "FT";

  // Built first: a request that cannot go out costs no connection.
  auto request = ZavCmdAlloc::constructRequest(mCredential, protocolText, typeText, err);
  if (!request || requestTooLong(request->buffer(), err)) {
    ErrLog(<< "requestRelay(): failed on sendBuffer (" << err << ")");
    return true;
  }
  const uint64_t deadline = exchangeDeadline();
  DebugLog(<< "requestRelay(): attempting to connect ...");
  int socket = connectControl(true, deadline, err);
  if (socket < 0) return true;
  DebugLog(<< "requestRelay(): connected");
  mRelayIpAddress = KorvaneDNS::addr2str(mRelayServer);
  std::snprintf(relayAddress, 16, "%s", mRelayIpAddress.c_str());
  // Records that a server has been reached, not that a connection is open: this socket is closed
  // below, and each later command connects again.
  mRelayServerConnected = true;

  ZavCmdAllocResponse reply;
  bool failed = exchange(socket, request->buffer(), reply, "ALLOC", base::kLogDebug, deadline, err);
  // A 200 status alone is not enough. The later commands name the relay by its id, and the
  // protocol must be the one asked for.
  if (!failed && reply.relayId().empty()) {
    setErr(err, "the relay's allocation reply carries no relay id");
    failed = true;
  } else if (!failed && reply.protocol() != protocolText) {
    setErr(err, "the relay allocated protocol %s where %s was asked", reply.protocol().c_str(),
           protocolText.c_str());
    failed = true;
  }
  if (!failed) {
    // The stored id and ports and the caller's ports change only after all the checks, so a failed
    // request leaves them as they were.
    mRelayId = reply.relayId();
    mRelayRtpPort = reply.rtpPort();
    mRelayRtcpPort = reply.rtcpPort();
    *rtpPort = mRelayRtpPort;
    *rtcpPort = mRelayRtcpPort;
    DebugLog(<< "requestRelay(): RTP [relay] port: " << mRelayRtpPort);
    DebugLog(<< "requestRelay(): RTCP [relay] port: " << mRelayRtcpPort);
  } else {
    ErrLog(<< "requestRelay(): " << err);
  }
  closeFd(socket);
  DebugLog(<< "requestRelay(): [finished] err: " << failed);
  return failed;
}

// Both commands send the same fields; they differ in what becomes of the connection. A successful
// set-destination keeps it as the media link and stores the destination, while a redirect closes
// it and leaves the link and the stored destination alone.
bool ZavTransport::destinationExchange(bool redirect, const std::string& address, unsigned short rtpPort,
                                       unsigned short rtcpPort, char* err) {
  const char* op = redirect ? "redirectDestination(): " : "setDestination(): ";
  clearErr(err);
  DebugLog(<< op << " mId: " << mId << "called with ipaddr: " << address << " rtp: " << rtpPort
           << " rtcp: " << rtcpPort);
  if (!mInitialized) {
    setErr(err, kNotInitialised);
    ErrLog(<< op << err);
    return true;
  }
  DebugLog(<< op << (redirect ? "attemtping to connect" : "attempting connection"));
  if (!mRelayServerConnected) {
    ErrLog(<< op << "cannot call this func before requestRelay call");
    return true;
  }
  std::unique_ptr<ZavCmdObject> request;
  if (redirect) {
    request = ZavCmdRedirect::constructRequest(mCredential, mRelayId, address, rtpPort, rtcpPort, err);
  } else {
    request = ZavCmdSetDest::constructRequest(mCredential, mRelayId, address, rtpPort, rtcpPort, err);
  }
  if (!request || requestTooLong(request->buffer(), err)) {
    ErrLog(<< op << "failed on sendBuffer (" << err << ")");
    return true;
  }
  const uint64_t deadline = exchangeDeadline();
  int socket = connectControl(false, deadline, err);
  if (socket < 0) return true;

  bool failed = true;
  if (redirect) {
    ZavCmdRedirectResponse reply;
    failed = exchange(socket, request->buffer(), reply, "REDIR", base::kLogErr, deadline, err);
    // A success that names another relay says nothing about this one, so it counts as a failure.
    if (!failed && reply.relayId() != mRelayId) {
      setErr(err, "the relay answered for another relay id");
      failed = true;
    }
    if (!failed) DebugLog(<< op << "REDIR Response code is: [SUCCESS!] " << reply.statusCode());
  } else {
    ZavCmdSetDestResponse reply;
    failed = exchange(socket, request->buffer(), reply, "SDEST", base::kLogWarning, deadline, err);
    if (!failed && reply.relayId() != mRelayId) {
      setErr(err, "the relay answered for another relay id");
      failed = true;
    }
  }
  if (failed || redirect) {
    if (failed) ErrLog(<< op << err);
    closeFd(socket);
    return failed;
  }
  {
    // The member names the new socket before the old one is closed, all under the write lock, so
    // rtpConnSocket returns either the old link while it is open or the new one. From here on the
    // link owns the socket, and closeLink closes it.
    base::WriteLock lock(mLinkLock);
    int old = mLinkSocket;
    mLinkSocket = socket;
    closeFd(old);
  }
  mDestIpAddress = address;
  mDestRtpPort = rtpPort;
  mDestRtcpPort = rtcpPort;
  DebugLog(<< op << "dest_ip: " << address << " rtp: " << rtpPort << " rtcp: " << rtcpPort);
  return false;
}

bool ZavTransport::setDestination(const std::string& address, unsigned short rtpPort, unsigned short rtcpPort,
                                  const std::string& /*secondAddress*/, char* err) {
  return destinationExchange(false, address, rtpPort, rtcpPort, err);
}

bool ZavTransport::redirectDestination(const std::string& address, unsigned short rtpPort, unsigned short rtcpPort,
                                       const std::string& /*secondAddress*/, char* err) {
  return destinationExchange(true, address, rtpPort, rtcpPort, err);
}

// Once initialised, closes the media link whatever the outcome, so a relay that cannot be reached
// still costs the local side its link. The relay id is kept, and a second call would send the
// command again.
bool ZavTransport::teardownRelay(char* err) {
  clearErr(err);
  DebugLog(<< "teardownRelay(): mId: " << mId << "[starting]");
  if (!mInitialized) {
    setErr(err, kNotInitialised);
    ErrLog(<< "teardownRelay(): " << err);
    return true;
  }
  bool failed = false;
  if (mRelayId.empty()) {
    setErr(err, "no relay obtained to teardown");
    ErrLog(<< "teardownRelay(): " << err);
    failed = true;
  } else if (!mRelayServerConnected) {
    ErrLog(<< "teardownRelay(): cannot call this func before requestRelay call");
    failed = true;
  } else {
    DebugLog(<< "teardownRelay(): attempting connection");
    auto request = ZavCmdTearDown::constructRequest(mCredential, mRelayId, err);
    int socket = -1;
    if (!request || requestTooLong(request->buffer(), err)) {
      failed = true;
    } else {
      const uint64_t deadline = exchangeDeadline();
      socket = connectControl(false, deadline, err);
      if (socket < 0) {
        failed = true;
      } else {
        ZavCmdTearDownResponse reply;
        failed = exchange(socket, request->buffer(), reply, "TEARD", base::kLogErr, deadline, err);
        if (!failed && reply.relayId() != mRelayId) {
          setErr(err, "the relay answered for another relay id");
          failed = true;
        }
      }
    }
    // Still -1 when no connection was made, which closeFd ignores.
    closeFd(socket);
    if (failed) ErrLog(<< "teardownRelay(): " << err);
  }
  closeLink();
  DebugLog(<< "teardownRelay(): finished.");
  return failed;
}

// ---- media link, channels, accessors ----

void ZavTransport::closeLink() {
  base::WriteLock lock(mLinkLock);
  closeFd(mLinkSocket);
}

// Refuses each change of protocol and leaves the stored one as it is.
bool ZavTransport::mutateIf(ZavTransportProtocol protocol) {
  DebugLog(<< "mutateIf(): [called] with new_prot: " << protocol);
  ErrLog(<< "mutateIf(): TCP relays do not mutate!");
  return true;
}

// The number goes to the media engine with each received packet; init sets it back to -1.
bool ZavTransport::setMediaEngineVoiceChannel(int channel, char* err) {
  clearErr(err);
  DebugLog(<< "setMediaEngineVoiceChannel(): [called] for channel: " << channel);
  if (!mInitialized) {
    setErr(err, kNotInitialised);
    ErrLog(<< "setMediaEngineVoiceChannel(): " << err);
    return true;
  }
  mVoiceChannel = channel;
  return false;
}

bool ZavTransport::setMediaEngineVideoChannel(int channel, char* err) {
  clearErr(err);
  DebugLog(<< "setMediaEngineVideoChannel(): [called] for channel: " << channel);
  if (!mInitialized) {
    setErr(err, kNotInitialised);
    ErrLog(<< "setMediaEngineVideoChannel(): " << err);
    return true;
  }
  mVideoChannel = channel;
  return false;
}

// Has nothing to open, because the media link comes from a successful setDestination.
bool ZavTransport::openLinks(char* /*err*/) {
  DebugLog(<< "openLinks(): [called] [returning]");
  return false;
}

// Drops the local connection only. No tear-down command is sent and the relay id stays, so
// teardownRelay can still follow.
bool ZavTransport::closeLinks(char* err) {
  clearErr(err);
  if (!mInitialized) {
    setErr(err, kNotInitialised);
    ErrLog(<< "closeLinks(): " << err);
    return true;
  }
  closeLink();
  DebugLog(<< "closeLinks(): [returning] err: 0");
  return false;
}

void ZavTransport::shutdown() {
  base::ThreadIf::shutdown();
  mStopWake.signal();  // after the flag: the woken loop must find it raised
}

// Prepares the object for another run, so the previous receive loop must have ended first. A flag
// or wake signal left raised would stop the next loop, and with the relay id cleared a new
// requestRelay has to supply one.
void ZavTransport::resetShutdownFlag() {
  DebugLog(<< "resetShutdownFlag(): [called]");
  base::ThreadIf::resetShutdownFlag();
  mStopWake.clear();
  closeLink();
  mRelayId.clear();
  DebugLog(<< "resetShutdownFlag(): [returning]");
}

// Does not close the socket it replaces, unlike destinationExchange, so the caller has to deal
// with that one. The new socket will be closed by closeLink.
void ZavTransport::rtpConnSocket(int socket) {
  base::WriteLock lock(mLinkLock);
  mLinkSocket = socket;
}

// The lock covers reading the number, not its use afterwards: the result is good only until the
// link is closed or replaced.
int ZavTransport::rtpConnSocket() {
  base::ReadLock lock(mLinkLock);
  return mLinkSocket;
}

// RTP and RTCP share the one TCP connection, so both pairs of accessors work on the same socket.
int ZavTransport::rtcpConnSocket() { return rtpConnSocket(); }

void ZavTransport::rtcpConnSocket(int socket) { rtpConnSocket(socket); }

std::string ZavTransport::destIpAddress() { return mDestIpAddress; }
unsigned short ZavTransport::destRtpPort() { return mDestRtpPort; }
unsigned short ZavTransport::destRtcpPort() { return mDestRtcpPort; }

std::string ZavTransport::relayIpAddress() {
  DebugLog(<< "relayIpAddress(): [called] returning: " << mRelayIpAddress);
  return mRelayIpAddress;
}

unsigned short ZavTransport::relayRtpPort() {
  DebugLog(<< "relayRtpPort(): [called] returning: " << mRelayRtpPort);
  return mRelayRtpPort;
}

unsigned short ZavTransport::relayRtcpPort() {
  DebugLog(<< "relayRtcpPort(): [called] returning: " << mRelayRtcpPort);
  return mRelayRtcpPort;
}

ZavTransport::ZavTransportProtocol ZavTransport::transportProtocol() {
  base::ReadLock lock(mProtocolLock);
  return mProtocol;
}

void ZavTransport::transportProtocol(ZavTransportProtocol protocol) {
  base::WriteLock lock(mProtocolLock);
  mProtocol = protocol;
}

bool ZavTransport::getPendingByteCount(int socket, unsigned long& count) {
  count = 0;
  int pending = 0;
  if (::ioctl(socket, FIONREAD, &pending) != 0) {
    ErrLog(<< "getPendingByteCount(): ioctl error: " << errno);
    return true;
  }
  count = static_cast<unsigned long>(pending);
  return false;
}

// With allocate set, the buffer is a new array sized by the bytes now pending, and the caller
// frees it with delete[]. Without it, *buffer must point at *length writable bytes, which are
// zeroed before the read.
bool ZavTransport::rtpConnIteration(void** buffer, long* length, bool* /*gotPacket*/, bool allocate, bool /*rtcp*/) {
  if (transportProtocol() != ZavTransport_TCP) {
    ErrLog(<< "rtpConnIteration(): invalid transport type ZavTransport_UDP");
    return true;
  }
  if (!buffer || !length) return true;
  std::unique_ptr<char[]> owned;
  if (allocate) {
    unsigned long pending = 0;
    if (getPendingByteCount(rtpConnSocket(), pending)) return true;
    owned = std::make_unique<char[]>(pending + 1);
    *length = static_cast<long>(pending);
  } else {
    std::memset(*buffer, 0, static_cast<size_t>(*length));
  }
  char* payload = allocate ? owned.get() : static_cast<char*>(*buffer);
  const int limit = static_cast<int>(std::min<long>(*length, StreamMediaReceiver::kMaxPayload + 9));
  std::vector<char> raw(static_cast<size_t>(limit) + 1);
  int payloadLength = 0;
  int rawLength = 0;
  char err[kErrSize] = "";
  if (TransportUtils::readPacket(rtpConnSocket(), payload, &payloadLength, raw.data(), &rawLength, limit, err))
    return true;
  *length = payloadLength;
  // Ownership passes to the caller only after a successful read; on the earlier returns the array
  // is freed here and *buffer keeps its value.
  if (allocate) *buffer = owned.release();
  return false;
}

// ---- receive thread ----

void ZavTransport::deliverPacket(char* data, int length, bool rtcp, MediaOrigin origin) {
  // Without a media engine the packet is dropped.
  if (mMediaEngine) mMediaEngine->receivedPacket(mVoiceChannel, mVideoChannel, data, length, mUaSlot, rtcp, origin);
}

// The order is fixed: the engine hears of the end first, then beforeOwner drops the link, and the
// owner's callback comes last, when the link is already shut down. A stop that was asked for calls
// none of them.
void ZavTransport::receiveEnded(MediaReceiveEnd end, const std::string& detail,
                                const std::function<void()>& beforeOwner) {
  const bool failed = end != MediaReceiveEnd::kStopped;
  if (failed) {
    ErrLog(<< "thread(): media link ended: " << mediaReceiveEndText(end) << " " << detail);
    if (mMediaEngine) mMediaEngine->onMediaReceiveEnded(mVoiceChannel, mediaReceiveEndText(end));
    if (beforeOwner) beforeOwner();
    if (mLinkEnded) mLinkEnded(end, detail);
  }
  DebugLog(<< "thread(): [exiting] err: " << failed);
}

void ZavTransport::thread() {
  DebugLog(<< "thread(): [called] transport: " << protocolName(transportProtocol()));
  if (!mInitialized) {
    ErrLog(<< "thread(): " << kNotInitialised);
    return;
  }
  StreamMediaReceiver receiver;
  std::string detail;
  // The socket is fetched through a callback under the link lock, so the receiver gets the current
  // link and not a number fixed at the start.
  const MediaReceiveEnd end = receiver.run(
      [this] { return rtpConnSocket(); }, [this] { return isShutdown(); },
      [this](char* data, int length, bool rtcp, MediaOrigin origin) { deliverPacket(data, length, rtcp, origin); },
      &detail, &mStopWake);
  // The link is out of step or gone: drop it, so the relay frees the relay and the
  // kit's sends on it fail at once. The socket itself is closed by its owner. Only
  // after the event: a send failing on the dropped link would report it as closed
  // by the far end, whatever the real reason.
  receiveEnded(end, detail, [this] {
    // The read lock keeps closeLink and a link swap, which need the write lock, from closing the
    // descriptor between the test and the shutdown; the number could by then belong to something
    // else.
    base::ReadLock lock(mLinkLock);
    if (mLinkSocket >= 0) ::shutdown(mLinkSocket, SHUT_RDWR);
  });
}

}  // namespace korvane
