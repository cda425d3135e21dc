/*
 * Runs NotificationCenter through matching, threading, removal and fault cases. Every test builds
 * its own center, so no observer carries over from one test to the next. A post calls the matching
 * observers one after another on the calling thread, and removeObserver waits for a callback that
 * another thread is running. That wait is what lets an observer's captured data be freed right
 * after its removal, and the concurrent test puts it under load. The last test ties the name
 * constants to their texts.
 */
#include "engine/facade/NotificationCenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "engine/facade/KorvaneNotifications.h"

namespace korvane {
namespace {

using namespace std::chrono_literals;

// An empty name matches every name and a null sender matches every sender; an observer is called
// only when both its name and its sender match.
TEST(NotificationCenterTest, MatchesByNameAndSender) {
  NotificationCenter center;
  int a = 0, b = 0;
  std::vector<std::string> seen;
  // The returned lambda takes who by value because record's parameter is gone by the time a post
  // runs it; seen outlives the posts and is taken by reference.
  auto record = [&](const char* who) {
    return [&seen, who](const Notification& n) { seen.push_back(std::string(who) + ":" + n.name); };
  };
  center.addObserver("one", nullptr, record("any-sender"));
  center.addObserver("one", &a, record("sender-a"));
  center.addObserver("", &b, record("all-names-b"));
  center.addObserver("two", nullptr, record("two"));

  // The first post reaches any-sender and sender-a, the second any-sender and all-names-b. The
  // third comes from a, so all-names-b, which is bound to b, stays silent and only two runs.
  center.post("one", &a);
  center.post("one", &b);
  center.post("two", &a);
  // Comparing the whole list also fixes the order: within one post, observers run in the order
  // they were added.
  EXPECT_EQ(seen, (std::vector<std::string>{"any-sender:one", "sender-a:one", "any-sender:one", "all-names-b:one",
                                            "two:two"}));
}

TEST(NotificationCenterTest, PostRunsOnThePostingThreadWithItsData) {
  NotificationCenter center;
  int sender = 0;
  std::thread::id ranOn;
  Value got;
  // Registered on the test's thread but posted from another, so the recorded thread id shows which
  // of the two runs the callback.
  center.addObserver(KorvaneClientEventNotification, &sender, [&](const Notification& n) {
    ranOn = std::this_thread::get_id();
    got = n.userInfo;
    EXPECT_EQ(n.sender, &sender);
  });
  std::thread::id poster;
  std::thread t([&] {
    poster = std::this_thread::get_id();
    Value info;
    info.set("event", 3).set("userAgentId", 0);
    center.post(KorvaneClientEventNotification, &sender, info);
    // Synchronous: the observer has run before post returns.
    EXPECT_EQ(got["event"].toInt(), 3);
  });
  // The join orders the poster's writes to ranOn, poster and got before the reads below, so plain
  // variables are enough.
  t.join();
  EXPECT_EQ(ranOn, poster);
}

TEST(NotificationCenterTest, RemovalWaitsForARunningCallback) {
  NotificationCenter center;
  std::promise<void> entered;
  std::promise<void> release;
  auto releaseFuture = release.get_future().share();
  std::atomic<bool> callbackDone{false};
  auto id = center.addObserver("n", nullptr, [&](const Notification&) {
    entered.set_value();
    releaseFuture.wait_for(10s);
    callbackDone = true;
  });
  std::thread poster([&] { center.post("n", nullptr); });
  // Without this wait the removal could win the race and take the observer out before the post
  // reached it, and no wait would be tested.
  ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready);

  // Needs a thread of its own, because removeObserver blocks until this test releases the
  // callback. The flag is read right after the removal returns, so true means that the callback
  // had ended first.
  auto removal = std::async(std::launch::async, [&] {
    center.removeObserver(id);
    return callbackDone.load();
  });
  // The removal must still be waiting while the callback runs.
  EXPECT_EQ(removal.wait_for(50ms), std::future_status::timeout);
  release.set_value();
  ASSERT_EQ(removal.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(removal.get()) << "removeObserver returned before the callback had finished";
  poster.join();

  // Removed: later posts reach nothing.
  callbackDone = false;
  center.post("n", nullptr);
  EXPECT_FALSE(callbackDone);
  EXPECT_EQ(center.observerCount(), 0u);
}

TEST(NotificationCenterTest, ACallbackMayRemoveItselfAndOthers) {
  NotificationCenter center;
  int selfCalls = 0, laterCalls = 0;
  // Both ids are captured by reference and filled in only when addObserver returns, which is
  // before the first post reads them.
  NotificationCenter::ObserverId selfId = 0, laterId = 0;
  selfId = center.addObserver("n", nullptr, [&](const Notification&) {
    ++selfCalls;
    center.removeObserver(selfId);   // must not wait for itself
    center.removeObserver(laterId);  // not yet called in this post: skipped
  });
  laterId = center.addObserver("n", nullptr, [&](const Notification&) { ++laterCalls; });
  // The first post calls the first observer, which removes itself and the second before its turn.
  // The second post finds nobody, hence one call and zero calls after two posts.
  auto done = std::async(std::launch::async, [&] {
    center.post("n", nullptr);
    center.post("n", nullptr);
  });
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready) << "a callback removing itself deadlocked";
  EXPECT_EQ(selfCalls, 1);
  EXPECT_EQ(laterCalls, 0);
}

// The throwing observer is added first, so the count of 1 proves that the post went on past the
// exception as well as keeping it from the caller.
TEST(NotificationCenterTest, AThrowingObserverDoesNotStopTheOthers) {
  NotificationCenter center;
  int calls = 0;
  center.addObserver("n", nullptr, [](const Notification&) { throw std::runtime_error("observer fault"); });
  center.addObserver("n", nullptr, [&](const Notification&) { ++calls; });
  EXPECT_NO_THROW(center.post("n", nullptr));
  EXPECT_EQ(calls, 1);
}

TEST(NotificationCenterTest, ConcurrentPostsAndRemovals) {
  NotificationCenter center;
  std::atomic<bool> stop{false};
  std::atomic<int> calls{0};
  std::vector<std::thread> posters;
  for (int i = 0; i < 3; ++i) {
    posters.emplace_back([&] {
      while (!stop) center.post("n", nullptr);
    });
  }
  for (int round = 0; round < 200; ++round) {
    // Three posters call it at once: the count is atomic.
    auto counter = std::make_unique<std::atomic<int>>(0);
    std::atomic<int>* raw = counter.get();
    // The raw pointer is copied into the lambda while the counter itself belongs to this round, so
    // the callback may use it only until removeObserver returns.
    auto id = center.addObserver("n", nullptr, [raw, &calls](const Notification&) {
      ++*raw;  // ASan catches a call after the removal freed it
      ++calls;
    });
    // Gives the posters a chance to be inside the callback when the removal starts.
    std::this_thread::yield();
    // Has to come before the reset: its return is the promise that no poster is still in the
    // callback or will enter it.
    center.removeObserver(id);
    counter.reset();
  }
  // The posters use center and stop by reference, so they are ended and joined before either goes
  // out of scope.
  stop = true;
  for (auto& t : posters) t.join();
  EXPECT_EQ(center.observerCount(), 0u);
}

// Code may register with the literal text and post with the constant, so the characters themselves
// are the contract. One text is not its constant's name: KorvaneRendezvousEventNotification holds
// "KorvaneRendezvousNotification".
TEST(NotificationCenterTest, NotificationNamesKeepTheirTexts) {
  struct Case {
    const char* constant;
    const char* text;
  } cases[] = {
      {KorvaneNetworkEventNotification, "KorvaneNetworkEventNotification"},
      {KorvaneMediaStateEventNotification, "KorvaneMediaStateEventNotification"},
      {KorvaneSessionStateNotification, "KorvaneSessionStateNotification"},
      {KorvaneClientEventNotification, "KorvaneClientEventNotification"},
      {KorvaneHelpfulStringNotification, "KorvaneHelpfulStringNotification"},
      {KorvaneSessionMediaTypeNotification, "KorvaneSessionMediaTypeNotification"},
      {KorvaneSessionStatusCodeNotification, "KorvaneSessionStatusCodeNotification"},
      {KorvaneAudioDeviceIntensityNotification, "KorvaneAudioDeviceIntensityNotification"},
      {KorvaneRendezvousEventNotification, "KorvaneRendezvousNotification"},
      {KorvaneBuddyListNotification, "KorvaneBuddyListNotification"},
      {KorvaneConferenceNotification, "KorvaneConferenceNotification"},
      {KorvaneInstantMessageNotification, "KorvaneInstantMessageNotification"},
      {KorvaneChatStateNotification, "KorvaneChatStateNotification"},
      {KorvaneMultiUserChatNotification, "KorvaneMultiUserChatNotification"},
      {KorvaneFileTransferNotification, "KorvaneFileTransferNotification"},
      {KorvaneRosterNotification, "KorvaneRosterNotification"},
      {KorvaneProfilePairNotification, "KorvaneProfilePairNotification"},
      {KorvaneRenderFrameNotification, "KorvaneRenderFrameNotification"},
  };
  NotificationCenter center;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_STREQ(c.constant, c.text);
    bool seen = false;
    // Registers by text and posts by constant, so the two have to meet by content. The removal at
    // the end of each round is needed because the callback refers to that round's seen.
    auto id = center.addObserver(c.text, nullptr, [&](const Notification&) { seen = true; });
    center.post(c.constant, nullptr);
    center.removeObserver(id);
    EXPECT_TRUE(seen);
  }
}

}  // namespace
}  // namespace korvane
