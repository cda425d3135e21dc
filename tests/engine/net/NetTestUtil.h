/*
 * Helpers for tests that talk over loopback: sockets are bound to port 0, the port the kernel
 * chose is read back with localPort(), and descriptors travel in an Fd that closes them. Failures
 * are not reported apart: an accept gives an empty Fd, a read gives what had arrived and a write
 * just stops, so callers check the descriptor or the text.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <utility>

namespace nettest {

// Owns one descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : mFd(fd) {}
  Fd(Fd&& o) noexcept : mFd(std::exchange(o.mFd, -1)) {}
  // The source is emptied before reset() closes the old descriptor, so moving an object onto
  // itself keeps it: 5 is taken out, -1 is left, nothing is closed and 5 goes back.
  Fd& operator=(Fd&& o) noexcept {
    reset(std::exchange(o.mFd, -1));
    return *this;
  }
  ~Fd() { reset(); }
  void reset(int fd = -1) {
    if (mFd >= 0) ::close(mFd);
    mFd = fd;
  }
  int get() const { return mFd; }
  int release() { return std::exchange(mFd, -1); }

 private:
  int mFd = -1;
};

inline sockaddr_in loopback(unsigned short port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return sa;
}

inline unsigned short localPort(int fd) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  return ntohs(sa.sin_port);
}

// A TCP listener on 127.0.0.1 with a kernel-chosen port.
inline Fd listenLoopback(unsigned short& port) {
  Fd fd(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in sa = loopback(0);
  ::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  ::listen(fd.get(), 8);
  port = localPort(fd.get());
  return fd;
}

// A loopback port that nothing listens on (TCP or UDP): bound once, then released.
inline unsigned short deadPort(int type) {
  Fd fd(::socket(AF_INET, type, 0));
  sockaddr_in sa = loopback(0);
  ::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  return localPort(fd.get());
}

// Accepts one connection within the deadline, or returns an empty Fd.
inline Fd acceptWithin(int listener, std::chrono::milliseconds deadline) {
  pollfd p{listener, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(deadline.count())) != 1) return Fd();
  return Fd(::accept(listener, nullptr, nullptr));
}

// Reads until `end` is seen, the peer closes or the deadline passes.
inline std::string readUntil(int fd, const std::string& end, std::chrono::milliseconds deadline) {
  std::string got;
  auto stop = std::chrono::steady_clock::now() + deadline;
  // The whole text is searched again after each read because end may arrive split over two of
  // them; the result can also run past end.
  while (got.find(end) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(stop - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) != 1) break;
    char buf[512];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

inline void writeAll(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; the SIGPIPE would
    // otherwise end the test process.
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

}  // namespace nettest
