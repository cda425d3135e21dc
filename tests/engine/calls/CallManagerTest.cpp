// The call registry: registration, focus, locked hand-out, answering and
// hanging up, and calls held by one thread while another deletes them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "engine/calls/CallManager.h"

namespace korvane {
namespace {

// Drives the call registry with a fake call whose answers come from public fields, so a test can
// steer what the registry sees. Tests build a fresh CallManager for a scenario, register fakes
// with newCall, then act through focus, fetch, hangup or deletion and check the registry's own
// counts and queries. newCall, focus and hangupFocused return true for a failure and put its text
// in the caller's buffer. Whether a call is locked is probed from a second thread, and its
// lifetime is followed through an optional counter that must outlive the fake.
class FakeCall : public RegisteredCall {
 public:
  FakeCall(std::string id, unsigned ua = 0, uint64_t created = 0, std::atomic<int>* alive = nullptr)
      : mId(std::move(id)), mUa(ua), mCreated(created), mAlive(alive) {
    if (mAlive) ++*mAlive;
  }
  ~FakeCall() override {
    if (mAlive) --*mAlive;
  }
  std::string getCallId() const override { return mId; }
  bool hasInvite() const override { return invite; }
  unsigned uaId() const override { return mUa; }
  int getSessionProtocol() const override { return CallManager::kSessionProtocol; }
  uint64_t createTimeMs() const override { return mCreated; }
  bool isTerminating() const override { return terminating; }
  std::string peerAddress(bool placedByUs) const override { return placedByUs ? to : from; }
  std::string dialogId() const override { return "d-" + mId; }
  // Returns false for success and reports the preset result through how; the registry decides from
  // that result whether the call stays registered.
  bool end(EndResult* how, char*) override {
    ++ends;
    *how = endResult;
    return false;
  }
  // Whether another thread holds the call's lock now.
  bool lockedElsewhere() {
    // The try runs on a thread of its own because the calling thread may be the one holding the
    // lock. A successful try is undone at once, so the probe leaves the lock as it found it.
    return std::async(std::launch::async, [this] {
             if (!tryLock()) return true;
             unlock();
             return false;
           }).get();
  }

  bool invite = true;
  bool terminating = false;
  std::string to = "peer@example";
  std::string from = "me@example";
  EndResult endResult = EndResult::ByeSent;
  int ends = 0;

 private:
  std::string mId;
  unsigned mUa;
  uint64_t mCreated;
  std::atomic<int>* mAlive;
};

TEST(CallManager, RegistrationRefusals) {
  CallManager m;
  char err[256];
  auto noInvite = std::make_shared<FakeCall>("a");
  noInvite->invite = false;
  // A refused call must leave nothing behind: the same id "a" is registered successfully a few
  // lines below.
  EXPECT_TRUE(m.newCall(noInvite, err));
  EXPECT_STREQ(err, "invalid call state. missing invite sip message");
  EXPECT_TRUE(m.newCall(std::make_shared<FakeCall>(""), err));
  EXPECT_STREQ(err, "missing call id header in sip message");
  ASSERT_FALSE(m.newCall(std::make_shared<FakeCall>("a"), err));
  EXPECT_TRUE(m.newCall(std::make_shared<FakeCall>("a"), err));
  EXPECT_STREQ(err, "duplicate call state to newCall");
  EXPECT_EQ(m.numCalls(0), 1u);
  // Deleting an unknown id is no failure and leaves the one registered call alone.
  EXPECT_FALSE(m.deleteCallState("unknown", err));
  EXPECT_EQ(m.numCalls(0), 1u);
  EXPECT_TRUE(m.exists("a"));
  EXPECT_EQ(m.numCalls(2), m.numCalls(0));
}

TEST(CallManager, Focus) {
  CallManager m;
  char err[256];
  EXPECT_TRUE(m.focus("x", err));
  EXPECT_STREQ(err, "Cannot focus a call that does not exist!");
  ASSERT_FALSE(m.newCall(std::make_shared<FakeCall>("b"), err));
  EXPECT_FALSE(m.focus("b", err));
  // Focusing a call twice succeeds and still counts once.
  EXPECT_FALSE(m.focus("b", err));
  EXPECT_EQ(m.numCallsInFocus(0), 1u);
  EXPECT_TRUE(m.isFocused("b"));
  // Deletion has to clear the focus too, or the focus count would name a call that is gone.
  m.deleteCallState("b", err);
  EXPECT_FALSE(m.isFocused("b"));
  EXPECT_EQ(m.numCallsInFocus(0), 0u);
}

TEST(CallManager, FetchLocksUnlessItIsTheCallsOwnCode) {
  CallManager m;
  char err[256];
  auto call = std::make_shared<FakeCall>("c");
  ASSERT_FALSE(m.newCall(call, err));
  EXPECT_FALSE(m.fetchCallState("nope"));
  {
    // Both fetches here pass the call's own id last; the second argument makes the difference.
    // With true the hold comes without the lock, with false it is locked as usual.
    CallHold self = m.fetchCallState("c", true, "c");
    ASSERT_TRUE(self);
    EXPECT_FALSE(self.locked());
    EXPECT_FALSE(call->lockedElsewhere());
  }
  {
    CallHold h = m.fetchCallState("c", false, "c");
    EXPECT_TRUE(h.locked());
    EXPECT_TRUE(call->lockedElsewhere());
    // Probed inside the block, so the lock is seen to go with this release and not with the
    // destruction of the hold.
    CallManager::releaseCallStateEx(h);
    EXPECT_FALSE(call->lockedElsewhere());
  }
}

TEST(CallManager, CallHeldByAnotherThreadOutlivesItsDeletion) {
  CallManager m;
  char err[256];
  std::atomic<int> alive{0};
  // The test keeps no pointer of its own, so the counter shows only what the registry and the
  // worker's hold keep alive.
  ASSERT_FALSE(m.newCall(std::make_shared<FakeCall>("d", 0, 0, &alive), err));
  // The two promises fix the order: the worker has its hold before the deletion, and looks at the
  // call only after it.
  std::promise<void> held;
  std::promise<void> deleted;
  std::thread worker([&] {
    CallHold h = m.fetchCallState("d");
    held.set_value();
    deleted.get_future().wait();
    // Still a live object: ASan would report a use after free otherwise.
    EXPECT_EQ(h->getCallId(), "d");
    EXPECT_EQ(alive.load(), 1);
  });
  held.get_future().wait();
  m.deleteCallState("d", err);
  EXPECT_FALSE(m.exists("d"));
  deleted.set_value();
  worker.join();
  // The worker's hold ended with its thread, and with it the last owner, so the count goes from 1
  // to 0.
  EXPECT_EQ(alive.load(), 0);
}

TEST(CallManager, DeleteWhileTheCallIsLockedDoesNotWaitForIt) {
  // A thread holding a call may ask for another call's deletion, and a
  // deletion never waits for a call's lock.
  CallManager m;
  char err[256];
  ASSERT_FALSE(m.newCall(std::make_shared<FakeCall>("e"), err));
  ASSERT_FALSE(m.newCall(std::make_shared<FakeCall>("f"), err));
  // This hold keeps "e" locked on the main thread while the worker, holding "f", deletes "e". The
  // deletion takes "e" out of the registry although it is still held.
  CallHold e = m.fetchCallState("e");
  auto done = std::async(std::launch::async, [&] {
    CallHold f = m.fetchCallState("f");
    m.deleteCallState("e", err);
    return m.exists("e");
  });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(done.get());
}

TEST(CallManager, GetCallToAnswer) {
  char err[256];
  bool failed = false;
  {
    CallManager m;
    EXPECT_FALSE(m.getCallToAnswer(nullptr, failed, err));
    EXPECT_TRUE(failed);
    // The text speaks of more than one call, yet an empty registry gives it as well.
    EXPECT_STREQ(err, "more than one call waiting.  Need a call id string to answer the call!");
  }
  {
    CallManager m;
    // Reset by the test, so nothing below relies on a successful call clearing the flag.
    failed = false;
    ASSERT_FALSE(m.newCall(std::make_shared<FakeCall>("g"), err));
    // With a single call registered no id is needed; the hold comes back locked and the call is
    // put in focus.
    CallHold h = m.getCallToAnswer(nullptr, failed, err);
    ASSERT_TRUE(h);
    EXPECT_FALSE(failed);
    EXPECT_TRUE(h.locked());
    EXPECT_TRUE(m.isFocused("g"));
    h.release();
    h = m.getCallToAnswer(nullptr, failed, err);
    EXPECT_TRUE(h);
    h.release();
    ASSERT_FALSE(m.newCall(std::make_shared<FakeCall>("h"), err));
    // With "g" and "h" registered a null id is ambiguous and fails; naming "h" settles it.
    EXPECT_FALSE(m.getCallToAnswer(nullptr, failed, err));
    EXPECT_TRUE(failed);
    failed = false;
    EXPECT_TRUE(m.getCallToAnswer("h", failed, err));
    EXPECT_FALSE(failed);
  }
}

TEST(CallManager, FocusMostRecent) {
  CallManager m;
  char err[256];
  EXPECT_TRUE(m.focusMostRecent(2, err));
  EXPECT_STREQ(err, "failed to focus a call. could not find a call state to focus");
  // Creation time must decide, 200 over 100. Taking the last id in sorted order would pick "z-old"
  // instead.
  auto older = std::make_shared<FakeCall>("z-old", 0, 100);
  auto newer = std::make_shared<FakeCall>("a-new", 0, 200);
  ASSERT_FALSE(m.newCall(older, err));
  ASSERT_FALSE(m.newCall(newer, err));
  EXPECT_FALSE(m.focusMostRecent(2, err));
  EXPECT_TRUE(m.isFocused("a-new"));
  EXPECT_FALSE(m.isFocused("z-old"));
  // Neither the chosen call nor the one passed over may stay locked after the search.
  EXPECT_FALSE(older->lockedElsewhere());
  EXPECT_FALSE(newer->lockedElsewhere());
  EXPECT_TRUE(m.focusMostRecent(2, err));  // one is in focus already
}

TEST(CallManager, PeerAddressLookup) {
  CallManager m;
  char err[256];
  auto placed = std::make_shared<FakeCall>("p");
  placed->to = "bob@example";
  ASSERT_FALSE(m.newCall(placed, err));
  // The temporary hold ends with this statement, so the lock is free again for the check below.
  EXPECT_EQ(m.fetchCallStateByPeerAddr(true, "bob@example").get(), placed.get());
  EXPECT_FALSE(m.fetchCallStateByPeerAddr(false, "bob@example"));
  EXPECT_FALSE(placed->lockedElsewhere());
}

TEST(CallManager, HangupEndsTheCallAsItsStateAllows) {
  char err[256];
  const struct {
    const char* name;
    RegisteredCall::EndResult how;
    bool stillRegistered;
  } cases[] = {{"connected", RegisteredCall::EndResult::ByeSent, true},
               {"caller cancels", RegisteredCall::EndResult::Cancelled, false},
               {"callee rejects", RegisteredCall::EndResult::Rejected, false}};
  for (const auto& c : cases) {
    CallManager m;
    auto call = std::make_shared<FakeCall>("k");
    call->endResult = c.how;
    ASSERT_FALSE(m.newCall(call, err));
    ASSERT_FALSE(m.focus("k", err));
    EXPECT_FALSE(m.hangupFocused(0, err, nullptr));
    EXPECT_EQ(call->ends, 1) << c.name;
    // The fake's end() does not unregister anything, so a missing call here was removed by
    // hangupFocused.
    EXPECT_EQ(m.exists("k"), c.stillRegistered) << c.name;
    EXPECT_FALSE(call->lockedElsewhere()) << c.name;
  }
  {
    // Another slot's call, or one already ending, is left alone.
    CallManager m;
    auto other = std::make_shared<FakeCall>("o", 1);
    auto ending = std::make_shared<FakeCall>("t");
    ending->terminating = true;
    ASSERT_FALSE(m.newCall(other, err));
    ASSERT_FALSE(m.newCall(ending, err));
    // False only means no error, not that a call was ended; the end counts below tell the two
    // apart.
    EXPECT_FALSE(m.hangupFocused(0, err, "o"));
    EXPECT_FALSE(m.hangupFocused(0, err, "t"));
    EXPECT_EQ(other->ends + ending->ends, 0);
    EXPECT_TRUE(m.exists("o"));
    EXPECT_FALSE(other->lockedElsewhere());
    EXPECT_FALSE(m.hangupFocused(0, err, nullptr));  // nothing in focus
  }
}

TEST(CallManager, DialogIdIsTheSameOnBothEnds) {
  const std::string a = CallManager::makeDialogId("c1", "u1", "h1", "", "u2", "h2", "");
  // The two ends compute the id separately. The fixed value catches a changed algorithm that would
  // still pass the swapped comparison below.
  EXPECT_EQ(a, "c4c7f212b3ada3088f27f98bc2d600fe");
  EXPECT_EQ(CallManager::makeDialogId("c1", "u2", "h2", "", "u1", "h1", ""), a);
  EXPECT_NE(CallManager::makeDialogId("c2", "u1", "h1", "", "u2", "h2", ""), a);
}

TEST(CallManager, CleanupDestroysEveryCall) {
  CallManager m;
  char err[256];
  std::atomic<int> alive{0};
  ASSERT_FALSE(m.newCall(std::make_shared<FakeCall>("x", 0, 0, &alive), err));
  ASSERT_FALSE(m.newCall(std::make_shared<FakeCall>("y", 0, 0, &alive), err));
  // One call is in focus and one is not, so cleanup has to let go of both kinds.
  ASSERT_FALSE(m.focus("x", err));
  m.cleanup();
  EXPECT_EQ(alive.load(), 0);
  EXPECT_EQ(m.numCalls(0), 0u);
  EXPECT_EQ(m.numCallsInFocus(0), 0u);
}

}  // namespace
}  // namespace korvane
