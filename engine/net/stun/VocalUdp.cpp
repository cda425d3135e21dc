/*
 * Opens IPv4 UDP sockets and sends and receives single datagrams on them, for a caller that keeps
 * the descriptor between calls. The descriptor from the open step is handed to the send and
 * receive functions, which convert between host-order addresses and the network-order sockaddr_in
 * the system calls take. Failures come back as -1 or false, with the reason going to the log at
 * most, and a failed send or receive leaves the socket open.
 */
#include "engine/net/stun/VocalUdp.h"

#define VELTO_SUBSYSTEM "NET"
#include "base/Log.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace korvane::VocalUdp {

namespace {
constexpr unsigned int kAnyMarker = 0x0100007F;
}

int openPort(unsigned short port, unsigned int localIp, bool verbose) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    ErrLog(<< "Could not create a UDP socket:" << errno);
    return -1;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = (localIp == 0 || localIp == kAnyMarker) ? htonl(INADDR_ANY) : htonl(localIp);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // Copied first, because the logging and close calls below may overwrite errno.
    int e = errno;
    if (e == EADDRINUSE) {
      ErrLog(<< "Port " << port << " for receiving UDP is in use");
    } else if (e == EADDRNOTAVAIL) {
      if (verbose) DebugLog(<< "Cannot assign requested address");
    } else if (e == 0) {
      ErrLog(<< "Could not bind socket");
    } else {
      ErrLog(<< "Could not bind UDP receive port" << "Error=" << e << " " << std::strerror(e));
    }
    ::close(fd);
    return -1;
  }
  DebugLog(<< "Opened port " << port << " with fd " << fd);
  return fd;
}

bool sendMessage(int sock, const char* data, int size, unsigned int toIp, unsigned short toPort, bool verbose) {
  ssize_t sent;
  if (toPort != 0) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(toPort);
    to.sin_addr.s_addr = htonl(toIp);
    if (verbose) DebugLog(<< "sending stun message: " << size << " bytes");
    sent = ::sendto(sock, data, size, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  } else {
    sent = ::send(sock, data, size, 0);
  }
  if (sent < 0) {
    int e = errno;
    // These three mean the peer cannot be reached; the caller gets false without a log line.
    if (e == ECONNREFUSED || e == EHOSTDOWN || e == EHOSTUNREACH) return false;
    if (e == EAFNOSUPPORT) {
      ErrLog(<< "err EAFNOSUPPORT in send");
    } else {
      ErrLog(<< "err " << e << " " << std::strerror(e) << " in send");
    }
    return false;
  }
  if (sent == 0) {
    ErrLog(<< "no data sent in send");
    return false;
  }
  if (sent != size) {
    if (verbose) ErrLog(<< "only " << sent << " out of " << size << " bytes sent");
    return false;
  }
  return true;
}

bool getMessage(int sock, char* data, int* size, unsigned int* fromIp, unsigned short* fromPort, bool verbose,
                int waitMs) {
  const int capacity = *size;
  std::memset(data, 0, capacity);
  pollfd p{sock, POLLIN, 0};
  // A quiet wait returns 0 and is logged as error 0, so only the log tells it from a failed poll;
  // the caller sees false and size 0 for both.
  int ready = ::poll(&p, 1, waitMs);
  if (ready <= 0) {
    ErrLog(<< "socket error! " << (ready == 0 ? 0 : errno));
    *size = 0;
    return false;
  }
  sockaddr_in from{};
  socklen_t fromLen = sizeof from;
  ssize_t got = ::recvfrom(sock, data, capacity, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
  if (got < 0) {
    int e = errno;
    if (e == ENOTSOCK) {
      ErrLog(<< "Error fd not a socket");
    } else if (e == ECONNRESET || e == ECONNREFUSED) {
      DebugLog(<< "Error connection reset - host not reachable");
    } else {
      ErrLog(<< "Socket Error = " << e);
    }
    *size = 0;
    return false;
  }
  if (got == 0) {
    ErrLog(<< "socket closed? zero len");
    *size = 0;
    return false;
  }
  // recvfrom cuts an overlong datagram without reporting an error, so a nearly full buffer counts
  // as too large. With capacity 2048, 2046 bytes are accepted and 2047 refused.
  if (got + 1 >= capacity) {
    ErrLog(<< "Received a message that was too large");
    *size = 0;
    return false;
  }
  data[got] = 0;
  *size = static_cast<int>(got);
  if (fromIp) *fromIp = ntohl(from.sin_addr.s_addr);
  if (fromPort) *fromPort = ntohs(from.sin_port);
  if (verbose) DebugLog(<< "got " << got << " bytes");
  return true;
}

}  // namespace korvane::VocalUdp
