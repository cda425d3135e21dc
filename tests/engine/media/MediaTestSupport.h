/*
 * Gives the media tests a polling wait, a listener that records what the engine fires, and
 * loopback sockets that close themselves. Engine callbacks may come from other threads, so the
 * listener stores events under a mutex and hands out copies, while the level counters are atomic.
 * The socket helpers bind to port 0 and read the chosen port back, so tests running side by side
 * do not compete for fixed ports. A helper that fails returns empty descriptors instead of
 * throwing.
 */
#pragma once

// Listeners that record engine events, loopback sockets, tones and deadlines for
// the media engine tests.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/KorvaneListeners.h"
#include "tests/support/ToneAnalysis.h"

namespace korvane::mediatest {

using namespace std::chrono_literals;

// Waits until pred holds or the deadline passes.
template <typename Pred>
bool waitFor(Pred pred, std::chrono::milliseconds deadline) {
  // The steady clock keeps the deadline right even if the system time is changed during the wait.
  const auto until = std::chrono::steady_clock::now() + deadline;
  // The condition is tested before the deadline, so it runs at least once even with a deadline of
  // zero. It runs on the caller's thread, so state changed by other threads must be atomic or
  // locked.
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Each callback returns false after recording. Tests read the events through media() and client(),
// whose copies stay valid while new events arrive.
class RecordingListener : public KorvaneMediaStateEventListener,
                          public KorvaneClientEventListener,
                          public KorvaneAudioDeviceIntensityListener {
 public:
  bool fireEventReceived(KorvaneMediaEvent event, KorvaneMediaType type, const char* message) override {
    std::lock_guard<std::mutex> lock(mMutex);
    // A null message is stored as empty text, since a std::string cannot be built from a null
    // pointer.
    mediaEvents.push_back({static_cast<int>(event), static_cast<int>(type), message ? message : ""});
    return false;
  }
  bool fireEventReceived(KORV_CLIENT_EVENT_TYPE event, unsigned userAgentId) override {
    std::lock_guard<std::mutex> lock(mMutex);
    clientEvents.push_back({static_cast<int>(event), static_cast<int>(userAgentId)});
    return false;
  }
  bool fireSpkrEventReceived(long level, long minLevel, long maxLevel, unsigned) override {
    // Both ends of the range count, so a level equal to maxLevel is recorded and one above it is
    // not.
    if (level >= minLevel && level <= maxLevel) ++spkrEvents;
    return false;
  }
  bool fireMicEventReceived(long level, long minLevel, long maxLevel, unsigned) override {
    if (level >= minLevel && level <= maxLevel) ++micEvents;
    return false;
  }

  struct MediaEvent {
    int event;
    int type;
    std::string text;
  };
  std::vector<MediaEvent> media() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mediaEvents;
  }
  std::vector<std::pair<int, int>> client() {
    std::lock_guard<std::mutex> lock(mMutex);
    return clientEvents;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mMutex);
    mediaEvents.clear();
    clientEvents.clear();
    spkrEvents = 0;
    micEvents = 0;
  }

  std::atomic<int> spkrEvents{0};
  std::atomic<int> micEvents{0};

 private:
  std::mutex mMutex;
  std::vector<MediaEvent> mediaEvents;
  std::vector<std::pair<int, int>> clientEvents;
};

// A socket closed with the fixture.
struct Fd {
  // -1 means that no descriptor is held, and the destructor then closes nothing.
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  // The source is emptied so that the descriptor has one owner and is closed once.
  Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
  Fd& operator=(Fd&& o) noexcept {
    // The swap hands the old descriptor to the source, whose destructor closes it.
    std::swap(fd, o.fd);
    return *this;
  }
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

inline Fd udpSocket() {
  Fd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  // The port stays zero, which lets the system pick a free one; localPort reads it back.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(s.fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) return Fd();
  return s;
}

inline unsigned short localPort(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof(addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  // The port is kept in network byte order; a failed query leaves the zeroed address, so the
  // result is 0.
  return ntohs(addr.sin_port);
}

// Both ends of one TCP connection on 127.0.0.1.
inline std::pair<Fd, Fd> tcpLink() {
  Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The backlog lets connect finish before accept4 is called, so one thread can set up both ends.
  if (::bind(listener.fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(listener.fd, 1) != 0) {
    return {};
  }
  // The address still holds port 0 from the bind, so the real port must be filled in before
  // connecting.
  addr.sin_port = htons(localPort(listener.fd));
  Fd a(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (::connect(a.fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) return {};
  // The accepted connection has its own descriptor and stays open when the listener closes on
  // return.
  Fd b(::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC));
  return {std::move(a), std::move(b)};
}

using testsupport::dominantFrequency;
using testsupport::goertzelPower;
using testsupport::makeTone;

}  // namespace korvane::mediatest
