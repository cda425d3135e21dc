// A run of consecutive UDP ports free on 127.0.0.1 (a media port and the
// ones a peer binds above it, such as SIPp's RTCP and video ports).
#pragma once

#include <atomic>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testbed {

// Taken below the kernel's ephemeral range, so no socket bound to port 0
// elsewhere can land inside the run between this check and the peer's bind;
// the pid spreads concurrent tests over the range. 0 when none is free.
inline int freePortRun(int count) {
  static std::atomic<unsigned> next{static_cast<unsigned>(::getpid()) * 7919u};
  constexpr int kFirst = 10000, kSlots = 2500, kStride = 8;
  for (int attempt = 0; attempt < kSlots; ++attempt) {
    const int base = kFirst + static_cast<int>(next++ % kSlots) * kStride;
    std::vector<int> held;
    bool ok = true;
    for (int i = 0; i < count && ok; ++i) {
      const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in sin{};
      sin.sin_family = AF_INET;
      sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      sin.sin_port = htons(static_cast<uint16_t>(base + i));
      ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) == 0;
      if (fd >= 0) held.push_back(fd);
    }
    for (int fd : held) ::close(fd);
    if (ok) return base;
  }
  return 0;
}

}  // namespace testbed
