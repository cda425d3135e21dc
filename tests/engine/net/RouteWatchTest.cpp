// The route watch: a subscriber hears of a change of the reachability setting
// at once, of the kernel's link, address and route changes (loopback brought
// up in a network namespace of one thread of this test), and of nothing once
// it has left.
#include <sched.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "engine/net/RouteWatch.h"

namespace korvane {
namespace {

using namespace std::chrono_literals;

template <typename Pred>
bool waitUntil(Pred pred, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(RouteWatch, ASubscriberHearsOfChangesUntilItLeaves) {
  std::string skip;
  std::thread([&] {
    // Only this thread (and what it starts: the watch, ip) sees the new namespace.
    if (unshare(CLONE_NEWNET) != 0) {
      skip = "cannot make a network namespace (not root?)";
      return;
    }
    RouteWatch& watch = RouteWatch::instance();
    std::atomic<int> heard{0};
    const RouteWatch::Id id = watch.subscribe([&] { ++heard; });
    if (id == 0) {
      skip = "no rtnetlink";
      return;
    }
    watch.notify();
    EXPECT_EQ(heard.load(), 1) << "told on the caller's thread";
    const int rc = std::system("ip link set lo up >/dev/null 2>&1");
    if (WIFEXITED(rc) && WEXITSTATUS(rc) == 0) {
      EXPECT_TRUE(waitUntil([&] { return heard.load() > 1; }, 10s)) << "the kernel's notice";
    } else {
      skip = "ip cannot bring loopback up";
    }
    watch.unsubscribe(id);
    const int left = heard.load();
    watch.notify();
    EXPECT_EQ(heard.load(), left) << "not told after leaving";
  }).join();
  if (!skip.empty()) GTEST_SKIP() << skip;
}

}  // namespace
}  // namespace korvane
