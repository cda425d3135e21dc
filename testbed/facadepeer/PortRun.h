// A run of consecutive UDP ports free on 127.0.0.1 (a media port and the
// ones a peer binds above it, such as SIPp's RTCP and video ports).
#pragma once

#include <bitset>
#include <mutex>
#include <random>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testbed {

// Taken below the kernel's ephemeral range, so no socket bound to port 0
// elsewhere can land inside the run between this check and the peer's bind.
// Each pick is random: with a walk from a per-process start, two test
// programs whose starts lay close walked the same ports in step and could
// both find one free before either bound it. With `tcpToo` each port is free
// for TCP as well. 0 when none is free.
inline int freePortRun(int count, bool tcpToo = false) {
  constexpr int kFirst = 10000, kSlots = 2500, kStride = 8;
  static std::mutex mutex;
  static std::mt19937 random{std::random_device{}()};
  static std::bitset<kSlots> handedOut;  // this process's earlier picks: its peers may not have bound them yet
  auto bindable = [](int port, int type) {
    const int fd = ::socket(AF_INET, type, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sin.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) == 0;
    if (fd >= 0) ::close(fd);
    return ok;
  };
  for (int attempt = 0; attempt < kSlots; ++attempt) {
    int slot = 0;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (handedOut.all()) handedOut.reset();
      do {
        slot = std::uniform_int_distribution<int>(0, kSlots - 1)(random);
      } while (handedOut.test(static_cast<size_t>(slot)));
      handedOut.set(static_cast<size_t>(slot));
    }
    const int base = kFirst + slot * kStride;
    bool ok = true;
    for (int i = 0; i < count && ok; ++i) {
      ok = bindable(base + i, SOCK_DGRAM) && (!tcpToo || bindable(base + i, SOCK_STREAM));
    }
    if (ok) return base;
  }
  return 0;
}

// A port free for UDP and TCP, from the same range, whose neighbour above is
// free too: a peer given a media port binds the next one for RTCP.
inline int freePortWithNeighbour() { return freePortRun(2, true); }

}  // namespace testbed
