/*
 * Formats error texts, waits for a socket with poll() and completes a connect() within a time
 * limit. connectSocket() builds on waitFor(). The functions share no state, and failures come back
 * as return values with an error text or errno.
 */
#include "engine/net/TransportShared.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/Timer.h"
#include "engine/core/KorvaneErrors.h"

namespace korvane::transport {

void setErr(char* err, const char* fmt, ...) {
  if (!err) return;
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(err, kEngineErrSize, fmt, ap);
  va_end(ap);
}

void clearErr(char* err) {
  if (err) err[0] = '\0';
}

int waitFor(int socket, short events, int timeoutMs, char* err) {
  const uint64_t deadline = base::Timer::getMonotonicMs() + static_cast<uint64_t>(std::max(timeoutMs, 0));
  for (;;) {
    int left = timeoutMs;
    if (timeoutMs >= 0) {
      uint64_t now = base::Timer::getMonotonicMs();
      // With timeoutMs 500 and a signal after 200 ms, the next poll() gets 300, so repeated
      // signals cannot stretch the wait.
      left = now >= deadline ? 0 : static_cast<int>(deadline - now);
    }
    pollfd p{socket, events, 0};
    int rc = poll(&p, 1, left);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0 || (rc > 0 && (p.revents & POLLNVAL))) {
      // poll() reports a descriptor that is not open as an event, so it is turned into EBADF here.
      int e = rc < 0 ? errno : EBADF;
      setErr(err, "select error: %d - %s", e, strerror(e));
      return -1;
    }
    // Errors and hang-ups count as ready: the next call reports them.
    return rc > 0 ? 1 : 0;
  }
}

int connectSocket(int fd, const sockaddr_in& addr, int waitMs) {
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return 0;
  if (errno != EINPROGRESS && errno != EINTR) return -1;
  if (waitFor(fd, POLLOUT, waitMs, nullptr) != 1) {
    errno = ETIMEDOUT;
    return -1;
  }
  int soErr = 0;
  socklen_t len = sizeof soErr;
  // A socket also becomes writable when its connect fails. SO_ERROR holds the outcome, which goes
  // into errno as a plain connect() would leave it.
  getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len);
  if (soErr != 0) {
    errno = soErr;
    return -1;
  }
  return 0;
}

}  // namespace korvane::transport
