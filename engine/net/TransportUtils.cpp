/*
 * Opens, reads, writes and closes the engine's IPv4 TCP and UDP sockets, and finds out which local
 * address and route the device would use. The methods that open sockets or move data and return a
 * bool use true for failure, with a text in err. Waiting goes through waitFor(), and one frame is
 * sent by sendFrame() or read by readPacket(), each under its own time limits. The openTcpConn()
 * overloads that take a host or a list end in the one taking a sockaddr_in, which tries the proxy
 * first and then a direct connection. The state shared here is the reachability host, read and
 * written under settingsLock().
 */
#include "engine/net/TransportUtils.h"

#define VELTO_SUBSYSTEM "NET"
#include "base/Base64.h"
#include "base/Digest.h"
#include "base/Random.h"
#include "base/Lock.h"
#include "base/Log.h"
#include "base/Timer.h"
#include "engine/net/PrimaryInterface.h"
#include "engine/net/RouteWatch.h"
#include "engine/net/TransportShared.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace korvane {

namespace {

using namespace transport;

constexpr long TIMEOUT_SEC = 10;
constexpr long TIMEOUT_USEC = 0;
constexpr int BACKLOG = 5;
// Size of the local buffers handed on as err. setErr() writes up to kEngineErrSize bytes whatever
// buffer it gets, so this must not be smaller than that constant.
constexpr int kErrSize = 256;

// Converts to the milliseconds waitFor() takes. Null becomes -1, a wait without limit.
// Microseconds round up, so a tiny wait does not turn into a mere poll: {0, 1500} gives 2 and {0,
// 1} gives 1. Negative times become 0 and huge ones stop at INT32_MAX.
int msFrom(const timeval* tv) {
  if (!tv) return -1;
  long long ms = static_cast<long long>(tv->tv_sec) * 1000 + (tv->tv_usec + 999) / 1000;
  return ms > INT32_MAX ? INT32_MAX : static_cast<int>(ms < 0 ? 0 : ms);
}

// Where isNetworkAlive looks; kept for the process.
struct Settings {
  std::string reachabilityHost = "www.velto.com";
};

// A function-local static is built on first use and thread-safely, so the mutex exists even for a
// caller that runs during static initialisation.
base::Mutex& settingsLock() {
  static base::Mutex m;
  return m;
}

// The caller must hold settingsLock() for as long as it uses the reference.
Settings& settings() {
  static Settings s;
  return s;
}

// Returns true on success, the reverse of the public open methods. It leaves fd open on failure,
// so the caller closes it.
bool applyOptions(int fd, bool noDelay, int sendBufferSize, int receiveBufferSize, bool nonBlocking, char* err) {
  // This has to be set before connect(): a non-blocking connect returns EINPROGRESS at once, and
  // connectSocket() then bounds the wait. On a blocking socket, connect() itself takes as long as
  // the kernel allows.
  if (nonBlocking) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
  int one = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
    setErr(err, "TransportUtils::openTcpConn(): Error at setsockopt(SO_REUSEADDR)");
    return false;
  }
  if (noDelay && setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
    setErr(err, "TransportUtils::openTcpConn(): Error at setsockopt(TCP_NODELAY)");
    return false;
  }
  // A size of 0 or less keeps the kernel's own TCP buffer sizing. openUdpConn() differs, as it
  // puts its own default there.
  if (sendBufferSize > 0 && setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBufferSize, sizeof sendBufferSize) != 0) {
    setErr(err, "TransportUtils::openTcpConn(): Error at setsockopt(SO_SNDBUF)");
    return false;
  }
  if (receiveBufferSize > 0 &&
      setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBufferSize, sizeof receiveBufferSize) != 0) {
    setErr(err, "TransportUtils::openTcpConn(): Error at setsockopt(SO_RCVBUF)");
    return false;
  }
  return true;
}

std::string toText(const sockaddr_in& a) {
  char buf[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a.sin_addr, buf, sizeof buf);
  return std::string(buf) + ":" + std::to_string(ntohs(a.sin_port));
}

}  // namespace

// A negative descriptor is skipped. The number is passed by value, so the caller has to reset its
// own copy: closing it a second time could hit a new socket that was given the same number.
bool TransportUtils::closeSocket(int socket, char* err) {
  clearErr(err);
  if (socket >= 0) close(socket);
  return false;
}

int TransportUtils::Select(int nfds, fd_set* readSet, fd_set* writeSet, fd_set* errorSet, timeval* timeout,
                           char* err) {
  fd_set r, w, e;
  const fd_set* sets[3] = {readSet, writeSet, errorSet};
  fd_set* copies[3] = {&r, &w, &e};
  // Null sets are skipped, and their copies stay uninitialised. The restore below makes the same
  // null checks, so those copies are not read.
  for (int i = 0; i < 3; ++i)
    if (sets[i]) *copies[i] = *sets[i];
  for (;;) {
    timeval tv{};
    // Linux select() writes the time left into its timeout. Working on a copy keeps the caller's
    // value intact, and a retry after a signal starts with the full time again.
    if (timeout) tv = *timeout;
    int rc = select(nfds, readSet, writeSet, errorSet, timeout ? &tv : nullptr);
    if (rc < 0 && errno == EINTR) {
      // select() leaves the sets undefined after an interruption: start again.
      if (readSet) *readSet = r;
      if (writeSet) *writeSet = w;
      if (errorSet) *errorSet = e;
      continue;
    }
    if (rc < 0) setErr(err, "select error: %d - %s", errno, strerror(errno));
    return rc;
  }
}

// True means that the device has a route, not that the host answers.
bool TransportUtils::isNetworkAlive() {
  // Takes a copy under the lock, so the mutex is not held while the hosts file and the routing
  // table are read.
  std::string host = reachabilityHost();
  // The check must send nothing, so no DNS: a literal address or a name from the
  // hosts file is checked against the routing table; any other name is taken as
  // reachable when a default route is up on an interface with an address.
  auto addrs = KorvaneDNS::HostToIPFromHostsFile(host, 80);
  if (addrs.empty()) {
    const std::string primary = netinfo::defaultRouteInterface(netinfo::readRouteTable());
    const bool routed = netinfo::primaryAddress(primary, netinfo::readInterfaceAddresses()).has_value();
    DebugLog(<< "isNetworkAlive(): " << host << (routed ? " reachable by the default route" : " has no route"));
    return routed;
  }
  // A UDP connect() only asks the routing table; nothing goes on the wire.
  int fd = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (fd < 0) return false;
  sockaddr_in sa = KorvaneDNS::toSockaddr(addrs.front());
  // connect() fails here when the routing table has no way to the address, which is the answer
  // wanted.
  bool alive = connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
  close(fd);
  DebugLog(<< "isNetworkAlive(): " << host << (alive ? " reachable" : " unreachable"));
  return alive;
}

void TransportUtils::setReachabilityHost(const std::string& host) {
  {
    // The inner block frees the mutex before notify(). Code that reacts to it by calling
    // isNetworkAlive() takes the same mutex in reachabilityHost() and would block if it were still
    // held.
    base::Lock lock(settingsLock());
    settings().reachabilityHost = host;
  }
  // Those who check on route changes only look again now.
  RouteWatch::instance().notify();
}

std::string TransportUtils::reachabilityHost() {
  base::Lock lock(settingsLock());
  return settings().reachabilityHost;
}

// Sends one datagram after waiting up to 10 s for room. The return value reports a failed wait or
// a null sent. A time-out returns false with *sent at 0, and a failed sendto() returns false with
// *sent at -1, so callers have to look at both.
bool TransportUtils::sendToBuffer(int socket, sockaddr_in* to, int toLength, const void* data, long length,
                                  long* sent, char* err) {
  clearErr(err);
  if (!sent) {
    setErr(err, "TransportUtils::sendToBuffer(): bytesSent cannot be null!");
    return true;
  }
  *sent = 0;
  timeval tv{TIMEOUT_SEC, TIMEOUT_USEC};
  int rc = waitFor(socket, POLLOUT, msFrom(&tv), err);
  if (rc < 0) {
    ErrLog(<< "TransportUtils::sendToBuffer() ERROR while select: " << err);
    return true;
  }
  if (rc > 0)
    *sent = sendto(socket, data, static_cast<size_t>(length), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(to),
                   static_cast<socklen_t>(toLength));
  return false;
}

bool TransportUtils::sendBuffer(int socket, const char* data, long length, long* sent, char* err, timeval* timeout) {
  if (err) err[0] = '\0';
  if (!sent) {
    setErr(err, "TransportUtils::sendBuffer(): bytesSent cannot be null!");
    return true;
  }
  timeval def{1, 0};
  // A null timeout means 1 s here, while readChars() and readChar() take null as a wait without
  // limit.
  int rc = waitFor(socket, POLLOUT, msFrom(timeout ? timeout : &def), err);
  if (rc < 0) {
    ErrLog(<< "TransportUtils::sendBuffer() ERROR while select: " << err);
    return true;
  }
  // There is one send() and no loop, so *sent may be less than length, or -1 if it failed.
  // sendFrame() is the method that carries on until all bytes are out. MSG_NOSIGNAL turns a write
  // to a closed connection into EPIPE, where SIGPIPE would end the process by default.
  if (rc > 0) *sent = send(socket, data, static_cast<size_t>(length), MSG_NOSIGNAL);
  return false;
}

// Sends all length bytes or fails, with a single deadline for the whole frame. The count in
// *written is kept up to date after each partial send, so after a failure it tells whether the
// peer has received the start of a frame whose rest is missing. A timeoutMs of 0 or less sends
// what fits at once and fails if anything is left.
bool TransportUtils::sendFrame(int socket, const char* data, long length, char* err, int timeoutMs, long* written) {
  clearErr(err);
  const uint64_t deadline = base::Timer::getMonotonicMs() + static_cast<uint64_t>(std::max(timeoutMs, 0));
  long done = 0;
  long unused = 0;
  long& out = written ? *written : unused;
  out = 0;
  while (done < length) {
    // A socket with room takes the frame at once; the wait is for a full one.
    ssize_t n = send(socket, data + done, static_cast<size_t>(length - done), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += n;
      out = done;
      continue;
    }
    // An interruption or a full socket is no failure. Both fall through to the wait below, which
    // returns at once if there is room.
    if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      // Saved first because formatting and logging may change errno.
      int e = errno;
      setErr(err, "frame not sent whole: %ld of %ld bytes, %s", done, length, strerror(e));
      ErrLog(<< "TransportUtils::sendFrame(): " << err);
      errno = e;  // the caller tells a closed link from other failures by it
      return true;
    }
    uint64_t now = base::Timer::getMonotonicMs();
    // With timeoutMs 3000, a frame that has used 1200 ms gets a wait of at most 1800 ms. A peer
    // that drains the socket slowly therefore cannot restart the clock with each partial send.
    int left = now >= deadline ? 0 : static_cast<int>(deadline - now);
    int rc = waitFor(socket, POLLOUT, left, err);
    if (rc < 0) return true;
    if (rc == 0) {
      setErr(err, "frame not sent whole: %ld of %ld bytes, timed out", done, length);
      ErrLog(<< "TransportUtils::sendFrame(): " << err);
      errno = ETIMEDOUT;
      return true;
    }
  }
  return false;
}

// Waits, then does one recv(), so fewer than size bytes may arrive. A positive result is the
// count. With *failed set, 0 means that the wait failed or the peer closed the connection, and -1
// means a time-out or a failed recv().
int TransportUtils::readChars(int socket, char* buffer, int size, bool* failed, char* err, timeval* timeout) {
  *failed = false;
  int rc = waitFor(socket, POLLIN, msFrom(timeout), err);
  if (rc < 0) {
    *failed = true;
    ErrLog(<< "TransportUtils::readChars(): " << err);
    return 0;
  }
  if (rc == 0) {
    *failed = true;
    setErr(err, "recv failed. socket timed out!");
    ErrLog(<< "TransportUtils::readChars(): " << err << " select: " << rc);
    return -1;
  }
  ssize_t n;
  do {
    n = recv(socket, buffer, static_cast<size_t>(size), 0);
  } while (n < 0 && errno == EINTR);
  if (n >= 1) return static_cast<int>(n);
  *failed = true;
  setErr(err, "failed on recv() ");
  ErrLog(<< "TransportUtils::readChars(): " << err << n);
  return static_cast<int>(n);
}

namespace {

// One wait and one recv() of up to n bytes, with readChar's texts: the count,
// or 0 (closed, wait failed) / -1 (timed out, recv failed) with *failed set.
// tryFirst: bytes likely there already (the rest of a frame whose start came)
// are taken without the wait; the wait comes only when none are.
int receiveSome(int socket, char* buffer, int n, bool* failed, char* err, int timeoutMs, bool tryFirst = false) {
  *failed = false;
  // Repeats an interrupted recv() straight away. The flags decide whether it may block:
  // MSG_DONTWAIT for the early try, 0 once waitFor() has reported the socket ready.
  const auto take = [&](int flags) {
    ssize_t got;
    do {
      got = recv(socket, buffer, static_cast<size_t>(n), flags);
    } while (got < 0 && errno == EINTR);
    return got;
  };
  const auto recvFailed = [&](ssize_t got) {
    *failed = true;
    setErr(err, "TransportUtils::readChar(): failed on recv() ");
    ErrLog(<< "TransportUtils::readChar(): return from 'recv': " << got << ", errno: " << errno);
    return static_cast<int>(got);
  };
  // For bytes that have already arrived this saves the poll() call.
  if (tryFirst) {
    const ssize_t got = take(MSG_DONTWAIT);
    if (got >= 1) return static_cast<int>(got);
    // A result of 0 is a closed connection and has to be tested before errno, which recv() sets
    // only when it returns -1. EAGAIN just means that nothing is there yet, so the code goes on to
    // the wait.
    if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return recvFailed(got);
  }
  int rc = waitFor(socket, POLLIN, timeoutMs, err);
  if (rc < 0) {
    *failed = true;
    ErrLog(<< "TransportUtils::readChar(): " << err);
    return 0;
  }
  if (rc == 0) {
    *failed = true;
    setErr(err, "TransportUtils::readChar(): failed. socket timed out!");
    ErrLog(<< err << ", errno: " << errno);
    return -1;
  }
  const ssize_t got = take(0);
  if (got >= 1) return static_cast<int>(got);
  return recvFailed(got);
}

}  // namespace

int TransportUtils::readChar(int socket, char* byte, bool* failed, char* err, timeval* timeout) {
  return receiveSome(socket, byte, 1, failed, err, msFrom(timeout));
}

// Reads up to and including the line feed, so "OK\n" gives a count of 3. The terminating zero goes
// after the last byte, so buffer needs capacity + 1 bytes. A line that fills capacity without a
// line feed ends the loop and returns false, and the rest of it stays in the socket.
bool TransportUtils::readLine(int socket, char* buffer, int capacity, int* count, char* err) {
  clearErr(err);
  int n = 0;
  bool failed = false;
  bool lineFeed = false;
  *count = 0;
  buffer[0] = '\0';
  while (n < capacity && !lineFeed && !failed) {
    char c = 0;
    // The 5 s apply to each byte, not to the whole line.
    timeval tv{5, 0};
    // Reading a single byte at a time leaves whatever follows the line feed in the socket for the
    // next reader.
    int rc = readChars(socket, &c, 1, &failed, err, &tv);
    if (rc > 0) {
      buffer[n++] = c;
      lineFeed = c == '\n';
    } else if (rc == 0) {
      ErrLog(<< "TransportUtils::readLine(): " << err << " total_read: " << n << " rc: 0");
      failed = true;
    } else {
      failed = true;
      // A time-out or a failed recv() gets this general text in place of the one from readChars().
      // A closed connection keeps the text it came with.
      setErr(err, "failed to read data");
      ErrLog(<< "TransportUtils::readLine(): " << err << " rc: " << rc << " errno: " << errno);
    }
    *count = n;
    buffer[n] = '\0';
  }
  return failed;
}

// Reads one frame: eight digits, a space, then the payload. From "00000005 hello" the header gives
// length 5, payload receives "hello" and raw all 14 bytes. limit counts the header too, so a limit
// of 65544 admits a payload of 65535 bytes. raw needs limit + 1 bytes for its terminating zero,
// and payload needs room for the largest payload plus one.
bool TransportUtils::readPacket(int socket, char* payload, int* payloadLength, char* raw, int* rawLength, int limit,
                                char* err) {
  clearErr(err);
  constexpr int kHeader = 9;
  constexpr int kByteWaitMs = 3000;
  // Stays at -1 until the header is complete. The size of the next read uses it only from read 9
  // onwards, when it has been set.
  int length = -1;
  int got = 0;
  int read = 0;
  bool failed = false;
  // Each recv() takes at most what is left of the header or of this frame's
  // payload, so the next frame stays in the socket; every wait is 3 s, so a link
  // that stalls for 3 s fails as it would reading byte by byte.
  while (read < limit && !failed) {
    // With 3 header bytes in, this asks for the other 6. With the header complete and 2 of 5
    // payload bytes in, it asks for 3.
    int want = read < kHeader ? kHeader - read : length - got;
    want = std::min(want, limit - read);
    bool f = false;
    // Once a frame has begun, its rest has usually come with it.
    int rc = receiveSome(socket, raw + read, want, &f, err, kByteWaitMs, read > 0);
    if (rc > 0) {
      const int before = read;
      read += rc;
      if (before < kHeader) {
        // Checks just the digits that arrived in this round. If 3 bytes were there and 6 more
        // came, it looks at indexes 3 to 7. A wrong character fails at once, without waiting for
        // the rest of the header.
        for (int i = before; i < std::min(read, kHeader - 1); ++i) {
          if (raw[i] < '0' || raw[i] > '9') {
            failed = true;
            setErr(err, "invalid packet length in TransportUtils::readPacket()");
            ErrLog(<< err);
            break;
          }
        }
        if (failed || read < kHeader) continue;
        length = 0;
        // Eight digits give at most 99999999, which fits an int, so the conversion cannot
        // overflow.
        std::from_chars(raw, raw + 8, length);
        if (length > limit - kHeader) {
          // The rest of this packet cannot be taken: the link is out of step.
          failed = true;
          setErr(err, "packet of %d bytes exceeds the limit in TransportUtils::readPacket()", length);
          ErrLog(<< err);
        } else if (length == 0) {
          // An empty frame ends here. Another round would ask recv() for 0 bytes, and its result
          // of 0 would be taken for a closed connection.
          break;
        }
      } else {
        // A header read stops at byte 9, so bytes received in this branch are payload alone and
        // can be copied without sorting out where the header ends.
        std::memcpy(payload + got, raw + before, static_cast<size_t>(rc));
        got += rc;
        if (got == length) break;
      }
    } else if (rc == 0) {
      failed = true;
      // With nothing read, the link ended between frames and gets this general text. Once a frame
      // has begun, the text from receiveSome() stays.
      if (read == 0) setErr(err, "Error while readChar in TransportUtils::readPacket()");
      ErrLog(<< "TransportUtils::readPacket(): " << err);
    } else {
      setErr(err, "Error while readChar in TransportUtils::readPacket() (2)");
      ErrLog(<< err);
      return true;
    }
  }
  payload[got] = '\0';
  raw[read] = '\0';
  *payloadLength = got;
  *rawLength = read;
  return failed;
}

// With wait set, it returns 0 if nothing arrives within 2 s. An empty datagram gives 0 as well, so
// the two look alike to the caller. Without wait, a socket from openUdpConn() returns -1 at once
// when its queue is empty, because it is non-blocking.
int TransportUtils::recvFrom(int socket, char* buffer, int size, sockaddr* from, socklen_t* fromLength, bool wait) {
  if (wait) {
    char err[kErrSize] = {};
    int rc = waitFor(socket, POLLIN, 2000, err);
    if (rc < 0) {
      ErrLog(<< "TransportUtils::recvFrom: " << err);
      return -1;
    }
    if (rc == 0) return 0;
  }
  ssize_t n = recvfrom(socket, buffer, static_cast<size_t>(size), 0, from, fromLength);
  if (n < 0) LogSocketRecvError(socket);
  return static_cast<int>(n);
}

// Logs errno as it stands, so it has to be called directly after the failed receive, before
// another call can change it.
void TransportUtils::LogSocketRecvError(int socket) {
  ErrLog(<< "ERROR while recvfrom: " << errno << " fd: " << socket);
}

bool TransportUtils::openUdpConn(unsigned short port, bool /*unused*/, int sendBufferSize, int receiveBufferSize,
                                 int* socketOut, char* err, bool doBind) {
  DebugLog(<< "openUdpConn():  called with port: " << port);
  clearErr(err);
  if (!socketOut) {
    setErr(err, "openUdpConn(): socket fd cannot be null!");
    return true;
  }
  int fd = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (fd < 0) {
    setErr(err, "openUdpConn(): Error at socket()");
    ErrLog(<< err);
    return true;
  }
  bool failed = false;
  int one = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
    setErr(err, "openUdpConn(): Error at setsockopt(SO_REUSEADDR)");
    failed = true;
  } else {
    // Media comes in bursts (a relay catching up, a receive thread that stalled):
    // the kernel's default queue of about 250 small datagrams drops them before
    // they are read. The kernel caps the request at net.core.[rw]mem_max.
    const int sendBytes = sendBufferSize > 0 ? sendBufferSize : kUdpSendBufferBytes;
    const int receiveBytes = receiveBufferSize > 0 ? receiveBufferSize : kUdpReceiveBufferBytes;
    // The results are not checked: a socket with smaller queues still works, so a refused size
    // does not stop it from opening.
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBytes, sizeof sendBytes);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBytes, sizeof receiveBytes);
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
  if (doBind && !failed) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    // Port 0 lets the kernel choose a free port. The caller can learn it with getsockname().
    sa.sin_port = htons(port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      ErrLog(<< "openUdpConn(): error at connect!! " << errno);
      setErr(err, "openUdpConn(): Error at connect( ... )");
      failed = true;
    }
  }
  if (failed) {
    // A socket that failed to open is of no use to the caller: do not leak it.
    ErrLog(<< err);
    close(fd);
    *socketOut = -1;
    return true;
  }
  *socketOut = fd;
  return false;
}

bool TransportUtils::createListeningSocket(const char* address, unsigned short port, bool noDelay,
                                           int sendBufferSize, int receiveBufferSize, bool nonBlocking,
                                           int* socketOut, char* err) {
  DebugLog(<< "createListeningSocket(): Bind and listen on: " << (address ? address : "") << ":" << port);
  clearErr(err);
  if (!socketOut) {
    setErr(err, "TransportUtils::createListeningSocket(): socket fd cannot be null!");
    return true;
  }
  int fd = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (fd < 0) {
    setErr(err, "TransportUtils::createListeningSocket(): Error at socket()");
    ErrLog(<< err);
    return true;
  }
  // Shared exit for errors after the socket exists. It logs errno before close(), which could
  // change it, and returns true so that callers can return its result directly.
  auto fail = [&](const char* text) {
    setErr(err, "%s", text);
    ErrLog(<< "createListeningSocket(): " << err << " errno: " << errno);
    close(fd);
    return true;
  };
  if (nonBlocking) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
  int one = 1;
  // Must come before bind(). It lets the port be bound again while connections from an earlier
  // listener are still in TIME_WAIT.
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
    return fail("TransportUtils::createListeningSocket(): Error at setsockopt(SO_REUSEADDR)");
  if (noDelay && setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0)
    return fail("TransportUtils::createListeningSocket(): Error at setsockopt(TCP_NODELAY)");
  // Accepted connections take over the buffer sizes of the listening socket, and TCP window
  // scaling is settled in the handshake. Both sizes therefore have to be in place before listen().
  if (sendBufferSize > 0 && setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBufferSize, sizeof sendBufferSize) != 0)
    return fail("TransportUtils::createListeningSocket(): Error at setsockopt(SO_SNDBUF)");
  if (receiveBufferSize > 0 &&
      setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBufferSize, sizeof receiveBufferSize) != 0)
    return fail("TransportUtils::createListeningSocket(): Error at setsockopt(SO_RCVBUF)");
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_ANY);
  sa.sin_port = htons(port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
    return fail("createListeningSocket(): Error at bind( ... )");
  if (listen(fd, BACKLOG) != 0) return fail("createListeningSocket(): Error at listen( ... )");
  *socketOut = fd;
  return false;
}

// On a blocking listening socket this waits until a connection comes. On a non-blocking one with
// none pending it returns -1 with the error text. On Linux the accepted socket does not inherit
// O_NONBLOCK, so it starts out blocking.
int TransportUtils::acceptTcpConn(int listeningSocket, char* err) {
  clearErr(err);
  if (listeningSocket == -1) {
    setErr(err, "TransportUtils::acceptTcpConn(): socket is invalid!");
    ErrLog(<< err);
    return -1;
  }
  DebugLog(<< "acceptTcpConn():  waiting for accept on socket " << listeningSocket);
  int fd;
  do {
    fd = accept(listeningSocket, nullptr, nullptr);
  } while (fd < 0 && errno == EINTR);
  DebugLog(<< "acceptTcpConn():  accept socket = " << fd);
  if (fd == -1) {
    ErrLog(<< "acceptTcpConn(): error at accept!! " << errno);
    setErr(err, "acceptTcpConn(): Error at accept( ... )");
  } else {
    DebugLog(<< "acceptTcpConn():  connection accepted on socket " << fd);
  }
  return fd;
}

bool TransportUtils::parseIpAddrPortString(const char* text, char* host, unsigned int size, long* port) {
  if (!text || !host || size == 0) return false;
  const char* colon = strchr(text, ':');
  size_t hostLen = colon ? static_cast<size_t>(colon - text) : strlen(text);
  // Keeps one byte for the terminating zero and cuts a longer host. A size of 16 leaves 15
  // characters, just enough for the longest dotted IPv4 address.
  hostLen = std::min<size_t>(hostLen, size - 1);
  memcpy(host, text, hostLen);
  host[hostLen] = '\0';
  // -1 says that the text named no port. Text after the colon that does not start with a number
  // gives 0.
  if (port) *port = colon ? atol(colon + 1) : -1;
  return false;
}

namespace {

// The source address the kernel would use toward host:port; empty when the
// host is not a dotted IPv4 address or there is no route to it.
std::string localAddressToward(const char* host, long port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  // Nothing is sent to this port, so a value outside 1 to 65535 gives way to a fixed one. The cast
  // alone would wrap it: 65616 would become 80.
  to.sin_port = htons(static_cast<uint16_t>(port > 0 && port < 65536 ? port : 9));
  // inet_pton() accepts a dotted address and no names, so this function does not cause a DNS
  // lookup.
  if (!host || inet_pton(AF_INET, host, &to.sin_addr) != 1) return {};
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  std::string found;
  sockaddr_in local{};
  socklen_t len = sizeof local;
  // Connecting a datagram socket only chooses the route; nothing is sent.
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 && local.sin_addr.s_addr != INADDR_ANY) {
    char text[INET_ADDRSTRLEN] = "";
    if (inet_ntop(AF_INET, &local.sin_addr, text, sizeof text)) found = text;
  }
  close(fd);
  return found;
}

}  // namespace

// Prefers the source address the kernel picks toward destHost, since with several interfaces the
// server may be reached by another one than the default route. Without a usable destHost it falls
// back to the address of the default route's interface. The address buffer should hold
// INET_ADDRSTRLEN bytes, or snprintf() cuts the text.
bool TransportUtils::getPlatformPrimaryInterface(char* address, int addressSize, char* err, int errSize,
                                                 const char* destHost, long destPort) {
  DebugLog(<< "getPlatformPrimaryInterface(): [ called ]");
  // err comes with its own size here, so it is written with snprintf() and errSize. setErr() would
  // assume kEngineErrSize.
  if (err && errSize > 0) err[0] = '\0';
  if (const std::string toward = localAddressToward(destHost, destPort); !toward.empty() && address &&
                                                                          addressSize > 0) {
    DebugLog(<< "getPlatformPrimaryInterface(): toward the server, ip address = " << toward);
    snprintf(address, static_cast<size_t>(addressSize), "%s", toward.c_str());
    return false;
  }
  std::string primary = netinfo::defaultRouteInterface(netinfo::readRouteTable());
  auto found = netinfo::primaryAddress(primary, netinfo::readInterfaceAddresses());
  if (!found || !address || addressSize <= 0) {
    if (err && errSize > 0) snprintf(err, static_cast<size_t>(errSize), "no primary network interface found");
    ErrLog(<< "getPlatformPrimaryInterface(): no primary network interface found");
    return true;
  }
  DebugLog(<< "getPlatformPrimaryInterface(): interface = '" << primary << "', ip address = " << *found);
  snprintf(address, static_cast<size_t>(addressSize), "%s", found->c_str());
  return false;
}

// Runs the loop at most twice: once with the proxy, if one is in use, and once directly. If no
// proxy is in use, the first socket goes straight on to the direct connect. *socketOut is written
// only on success, and the caller then owns the descriptor. connectWaitMs applies to the direct
// connect and is not passed to the proxy tunnel.
bool TransportUtils::openTcpConn(sockaddr_in addr, bool noDelay, int sendBufferSize, int receiveBufferSize,
                                 bool nonBlocking, int* socketOut, char* err, int connectWaitMs) {
  DebugLog(<< "openTcpConn(): Attempting Connect of: " << toText(addr));
  clearErr(err);
  if (!socketOut) {
    setErr(err, "TransportUtils::openTcpConn(): socket fd cannot be null!");
    return true;
  }
  bool viaProxy = true;
  for (;;) {
    int fd = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (fd < 0) {
      setErr(err, "TransportUtils::openTcpConn(): Error at socket()");
      ErrLog(<< err);
      return true;
    }
    // Runs for each new socket, because options set on the one used for the proxy attempt do not
    // carry over to its replacement.
    if (!applyOptions(fd, noDelay, sendBufferSize, receiveBufferSize, nonBlocking, err)) {
      ErrLog(<< err);
      close(fd);
      return true;
    }
    if (viaProxy) {
      // Cleared before the attempt, so that the continue after a failed tunnel goes direct and
      // cannot loop on the proxy.
      viaProxy = false;
      checkProxySettings();
      if (isHttpsProxyServerInUse()) {
        DebugLog(<< "openTcpConn(): connecting via HTTPS proxy server ... ");
        char dest[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &addr.sin_addr, dest, sizeof dest);
        char tunnelErr[kErrSize] = {};
        // A false result is success. The tunnel gets the address of fd, so fd has to be read again
        // afterwards, both for *socketOut and for the close below.
        if (!httpsProxyConnOpen(dest, ntohs(addr.sin_port), &fd, tunnelErr, false)) {
          DebugLog(<< "openTcpConn(): proxy connection established");
          *socketOut = fd;
          return false;
        }
        ErrLog(<< "openTcpConn(): proxy connection failed. " << tunnelErr);
        DebugLog(<< "openTcpConn(): reinit socket ...");
        if (fd >= 0) close(fd);  // a tunnel that failed before connecting leaves it open
        continue;                // go direct on a new socket
      }
    }
    DebugLog(<< "openTcpConn():  connecting to (no proxy) " << toText(addr));
    if (connectSocket(fd, addr, connectWaitMs) != 0) {
      setErr(err, "error at connect!! %d\n", errno);
      ErrLog(<< "openTcpConn(): " << err);
      close(fd);
      DebugLog(<< "openTcpConn(): result = 1");
      return true;
    }
    *socketOut = fd;
    DebugLog(<< "openTcpConn(): result = 0");
    return false;
  }
}

// Tries just the first address the lookup returns. The overload taking a list goes on to the next
// address when one fails.
bool TransportUtils::openTcpConn(const char* host, unsigned short port, bool noDelay, int sendBufferSize,
                                 int receiveBufferSize, bool nonBlocking, int* socketOut, char* err) {
  auto addrs = KorvaneDNS::HostToIP(std::string(host ? host : ""), port);
  if (addrs.empty()) {
    ErrLog(<< "openTcpConn(): no address for " << (host ? host : ""));
    return true;
  }
  return openTcpConn(KorvaneDNS::toSockaddr(addrs.front()), noDelay, sendBufferSize, receiveBufferSize, nonBlocking,
                     socketOut, err);
}

// On success, chosen points at the address that connected. If all fail, it equals list.end() and
// must not be dereferenced. It points into the caller's vector, so changing that vector can
// invalidate it.
bool TransportUtils::openTcpConn(std::vector<KorvaneDNS::ipv4_addr>& list,
                                 std::vector<KorvaneDNS::ipv4_addr>::iterator& chosen, bool noDelay,
                                 int sendBufferSize, int receiveBufferSize, bool nonBlocking, int* socketOut,
                                 char* err) {
  DebugLog(<< "openTcpConn(): ip_list size: " << list.size());
  clearErr(err);
  for (chosen = list.begin(); chosen != list.end(); ++chosen) {
    // Each attempt clears err, so after a complete failure it holds the text of the last address
    // tried. Attempts run one after another, and their connect waits add up.
    if (!openTcpConn(KorvaneDNS::toSockaddr(*chosen), noDelay, sendBufferSize, receiveBufferSize, nonBlocking,
                     socketOut, err))
      return false;
  }
  // With an empty list no attempt was made to leave a text, so one is set here.
  if (list.empty()) setErr(err, "TransportUtils::openTcpConn(): no address to connect to");
  return true;
}

// ---- decimal text ----

namespace {
template <typename T>
char* decimal(T value, char* buffer, int size) {
  if (!buffer || size <= 0) return buffer;
  // The longest 64-bit long, -9223372036854775808, has 20 characters, so the conversion has room
  // to spare.
  char text[32];
  auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  size_t n = ec == std::errc() ? static_cast<size_t>(end - text) : 0;
  // The extra one is for the terminating zero, which to_chars() does not write. 12345 fits a
  // buffer of 6. With 5 the result is an empty string, since cut digits would read as a different
  // number.
  if (n + 1 > static_cast<size_t>(size)) {
    ErrLog(<< "itoa(): " << n << " digits do not fit a buffer of " << size);
    buffer[0] = '\0';
    return buffer;
  }
  memcpy(buffer, text, n);
  buffer[n] = '\0';
  return buffer;
}
}  // namespace

// Returns the caller's buffer, so the call can stand directly inside an expression. The text lives
// as long as that buffer.
char* itoa(int value, char* buffer, int size) { return decimal(value, buffer, size); }
char* ltoa(long value, char* buffer, int size) { return decimal(value, buffer, size); }

}  // namespace korvane
