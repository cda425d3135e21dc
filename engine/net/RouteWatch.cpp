/*
 * Listens to rtnetlink on one background thread and runs the subscribed callbacks when a notice
 * arrives. The first subscription opens the socket and an eventfd and starts the thread; removing
 * the last one writes the eventfd, joins the thread and closes both. Where both locks are held,
 * mLifeLock is taken before mLock. The thread itself takes only mLock, so it can be joined under
 * mLifeLock.
 */
#include "engine/net/RouteWatch.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#define VELTO_SUBSYSTEM "NET"
#include "base/Log.h"

namespace korvane {

RouteWatch& RouteWatch::instance() {
  static RouteWatch watch;
  return watch;
}

RouteWatch::~RouteWatch() {
  std::lock_guard<std::mutex> life(mLifeLock);
  stopLocked();
}

RouteWatch::Id RouteWatch::subscribe(std::function<void()> onChange) {
  std::lock_guard<std::mutex> life(mLifeLock);
  if (!mThread.joinable()) {
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0) {
      WarningLog(<< "RouteWatch: no rtnetlink socket: " << std::strerror(errno));
      return 0;
    }
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    const int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || wake < 0) {
      WarningLog(<< "RouteWatch: cannot listen to rtnetlink: " << std::strerror(errno));
      ::close(fd);
      if (wake >= 0) ::close(wake);
      // No thread was started, so the next subscribe() tries again from the beginning.
      return 0;
    }
    mNetlink = fd;
    mWake = wake;
    mThread = std::thread([this, fd, wake] { watch(fd, wake); });
  }
  std::lock_guard<std::mutex> lock(mLock);
  const Id id = mNextId++;
  mSubscribers.emplace(id, std::move(onChange));
  return id;
}

void RouteWatch::unsubscribe(Id id) {
  if (id == 0) return;
  std::lock_guard<std::mutex> life(mLifeLock);
  bool last;
  {
    // Waits for a callback under way.
    std::lock_guard<std::mutex> lock(mLock);
    mSubscribers.erase(id);
    last = mSubscribers.empty();
  }
  // mLock is released by now: the thread may still need it in notify() before it returns to poll()
  // and sees the wake, and the join would otherwise never end.
  if (last) stopLocked();
}

void RouteWatch::stopLocked() {
  if (!mThread.joinable()) return;
  const uint64_t one = 1;
  (void)!::write(mWake, &one, sizeof one);
  mThread.join();
  ::close(mNetlink);
  ::close(mWake);
  mNetlink = mWake = -1;
}

void RouteWatch::watch(int netlink, int wake) {
  char buffer[16384];
  for (;;) {
    pollfd fds[2] = {{netlink, POLLIN, 0}, {wake, POLLIN, 0}};
    const int rc = ::poll(fds, 2, -1);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0 || fds[1].revents) return;
    // Only that something changed matters. ENOBUFS (notices lost) is a change too.
    bool changed = false;
    // Drains the non-blocking socket, so five notices queued together lead to one notify() call.
    for (;;) {
      const ssize_t n = ::recv(netlink, buffer, sizeof buffer, 0);
      if (n > 0 || (n < 0 && errno == ENOBUFS)) {
        changed = true;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      break;
    }
    if (changed) notify();
  }
}

void RouteWatch::notify() {
  std::lock_guard<std::mutex> lock(mLock);
  // Runs with mLock held: a callback that calls subscribe() or notify() would block on its own
  // thread.
  for (auto& [id, onChange] : mSubscribers) onChange();
}

}  // namespace korvane
