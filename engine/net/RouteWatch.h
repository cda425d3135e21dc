#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace korvane {

// Tells its subscribers when the kernel reports a change of links, addresses
// or routes (rtnetlink): what TransportUtils::isNetworkAlive answers can only
// change then. One thread for the process while anyone subscribes, asleep in
// poll() with no time-out in between.
// Threads: any; the callbacks run on the watch's thread (or notify's caller),
// one at a time, and must be short (they hand the news on).
class RouteWatch {
 public:
  using Id = uint64_t;

  static RouteWatch& instance();
  ~RouteWatch();

  // 0 when the kernel's notices cannot be had (no netlink): the caller then
  // checks on a period of its own.
  Id subscribe(std::function<void()> onChange);
  // Once it returns, onChange is not running and is not called again.
  void unsubscribe(Id id);
  // Tells the subscribers on the caller's thread: what the check looks at
  // changed outside the kernel (the reachability host setting).
  void notify();

 private:
  RouteWatch() = default;
  void watch(int netlink, int wake);
  void stopLocked();  // under mLifeLock

  std::mutex mLifeLock;  // start and stop of the thread
  std::thread mThread;   // guarded by mLifeLock
  int mNetlink = -1;     // guarded by mLifeLock
  int mWake = -1;        // eventfd that ends the thread; guarded by mLifeLock

  std::mutex mLock;
  std::map<Id, std::function<void()>> mSubscribers;  // guarded by mLock
  Id mNextId = 1;                                    // guarded by mLock
};

}  // namespace korvane
