#pragma once

// Helpers TransportUtils' socket side (TransportUtils.cpp) and its proxy tunnel
// (ProxyTunnel.cpp) share. Not for use outside engine/net.

#include <netinet/in.h>

namespace korvane::transport {

// The engine's error texts, printf-style, cut to the error size; nothing when err is null.
void setErr(char* err, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void clearErr(char* err);

// Waits for `events` on one socket: 1 ready, 0 time-out, -1 error (text in err).
// timeoutMs < 0 waits without limit. Interruptions keep the original deadline.
int waitFor(int socket, short events, int timeoutMs, char* err);

// connect(); a non-blocking or interrupted connect is waited for (bounded).
int connectSocket(int fd, const sockaddr_in& addr, int waitMs);

}  // namespace korvane::transport
