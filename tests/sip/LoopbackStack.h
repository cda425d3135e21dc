#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sip/stack/SipMessage.h"
#include "sip/stack/SipStack.h"
#include "sip/stack/StackThread.h"

namespace sip::looptest {

// A stack on loopback with its own thread, stopped in the destructor.
class LoopbackStack {
 public:
  using Clock = std::chrono::steady_clock;

  explicit LoopbackStack(SecurityOptions security = {}) : stack(std::move(security)), thread(stack) {}
  ~LoopbackStack() {
    thread.shutdown();
    thread.join();
  }
  int add(TransportType type) { return stack.addTransport(type, 0, IpVersion::V4, "127.0.0.1")->port(); }
  void start() { thread.run(); }

  // The next message the stack passes up that matches, or null at the deadline.
  std::unique_ptr<SipMessage> waitFor(const std::function<bool(const SipMessage&)>& match, int ms = 5000) {
    auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      auto msg = stack.receive(static_cast<int>(std::max<int64_t>(1, left)));
      if (msg && match(*msg)) return msg;
    }
    return nullptr;
  }
  std::unique_ptr<SipMessage> waitForRequest(MethodTypes m, int ms = 5000) {
    return waitFor([m](const SipMessage& s) { return s.isRequest() && s.method() == m; }, ms);
  }
  std::unique_ptr<SipMessage> waitForFinal(MethodTypes m, int ms = 5000) {
    return waitFor([m](const SipMessage& s) { return s.isResponse() && s.method() == m && s.statusCode() >= 200; },
                   ms);
  }

  SipStack stack;
  StackThread thread;
};

// A bare socket on loopback that sends whatever bytes a test gives it and
// reads back what comes, one datagram (UDP) or one read (TCP) at a time.
class RawPeer {
 public:
  using Clock = std::chrono::steady_clock;

  RawPeer(TransportType type, int port) : mUdp(type == TransportType::UDP) {
    mFd = ::socket(AF_INET, mUdp ? SOCK_DGRAM : SOCK_STREAM, 0);
    mTo.sin_family = AF_INET;
    mTo.sin_port = htons(static_cast<uint16_t>(port));
    mTo.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!mUdp && ::connect(mFd, reinterpret_cast<sockaddr*>(&mTo), sizeof mTo) != 0) {
      ::close(mFd);
      mFd = -1;
    }
  }
  ~RawPeer() {
    if (mFd >= 0) ::close(mFd);
  }
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  bool ok() const { return mFd >= 0; }
  int fd() const { return mFd; }
  void send(const std::string& bytes) {
    if (mUdp) {
      ::sendto(mFd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&mTo), sizeof mTo);
    } else {
      ::send(mFd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
  }
  // What arrives before the deadline; empty when nothing does.
  std::string receive(int ms) {
    pollfd p{mFd, POLLIN, 0};
    if (::poll(&p, 1, ms) != 1) return {};
    std::string buf(65536, '\0');
    ssize_t n = ::recv(mFd, buf.data(), buf.size(), 0);
    buf.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return buf;
  }
  // Everything a stream peer sends until it closes the connection; `closed`
  // tells whether it did before the deadline.
  std::string receiveUntilClosed(int ms, bool& closed) {
    std::string all;
    closed = false;
    auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd p{mFd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(std::max<int64_t>(1, left))) != 1) continue;
      char buf[4096];
      ssize_t n = ::recv(mFd, buf, sizeof buf, 0);
      if (n <= 0) {
        closed = true;
        break;
      }
      all.append(buf, static_cast<std::size_t>(n));
    }
    return all;
  }

 private:
  bool mUdp;
  int mFd = -1;
  sockaddr_in mTo{};
};

}  // namespace sip::looptest
