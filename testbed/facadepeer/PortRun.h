// A run of consecutive UDP ports free on 127.0.0.1 (a media port and the
// ones a peer binds above it, such as SIPp's RTCP and video ports).
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <random>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace testbed {

// Claims a slot for this process's lifetime across every test program on the
// machine: a free port checked here stays unbound until the peer or engine
// given it binds it (an engine first probes it with STUN and lets it go), and
// another test program picking it meanwhile made the engine move its SIP port.
// An abstract socket name needs no file and goes when the process does.
inline bool claimPortSlot(int slot) {
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;  // no claim possible: the bind checks still hold
  sockaddr_un name{};
  name.sun_family = AF_UNIX;
  const int length = std::snprintf(name.sun_path + 1, sizeof name.sun_path - 1, "velto-test-port-slot-%d", slot);
  const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&name), size) != 0) {
    ::close(fd);
    return false;
  }
  return true;  // kept open on purpose
}

// Taken below the kernel's ephemeral range, so no socket bound to port 0
// elsewhere can land inside the run between this check and the peer's bind.
// Each pick is random: with a walk from a per-process start, two test
// programs whose starts lay close walked the same ports in step and could
// both find one free before either bound it. With `tcpToo` each port is free
// for TCP as well. A slot is claimed before its ports are checked, so two
// test programs never hand out the same one. 0 when none is free.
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
    if (!claimPortSlot(slot)) continue;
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
