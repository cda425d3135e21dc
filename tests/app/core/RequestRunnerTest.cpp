// The request runner and SIPController's request pattern against the fake
// facade: bounded pools, the session epoch, call tokens, receivers that go
// away, and the drain at quit (timed by a test clock).
#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "app/core/bridge/RequestRunner.h"
#include "app/core/bridge/SIPController.h"
#include "base/Clock.h"
#include "tests/app/core/EventLoopWait.h"
#include "tests/app/core/FakeEngineFacade.h"

namespace velto {
namespace {

using korvane::Value;
using test::FakeEngineFacade;
using test::processEventsUntil;

// A test clock that tells when it is first read: shutdown() reads it once it
// has begun refusing work. The flag goes up only after the time was taken, so
// a test that moves the clock on seeing it never moves the reading itself.
class WatchedClock : public base::ManualClock {
 public:
  // The base class's value is returned, so the time seen by the runner is the one a test set, and
  // only the side effect on the flag is new. Worker threads and the main thread may call it at
  // once.
  uint64_t nowUs() const override {
    const uint64_t now = ManualClock::nowUs();
    read.store(true);
    return now;
  }
  // Mutable because nowUs() is const, and atomic because workers and helper threads poll it while
  // another thread reads the clock. It is never lowered again, so one clock can signal the start
  // of one drain only.
  mutable std::atomic<bool> read{false};
};

// A controller over a fake engine, with one worker unless a test asks for more, so that requests
// run in the order they were queued. The controller owns the fake; the fixture keeps a bare
// pointer to script it and two shared flags that tell when it has gone.
struct Fixture {
  explicit Fixture(int poolThreads = 1, size_t maxQueued = 4096) {
    auto owned = std::make_unique<FakeEngineFacade>();
    // Taken before the unique_ptr is moved into the controller. The pointer dangles once the
    // controller lets the facade go, so check *destroyed before using it after a Cleanup().
    fake = owned.get();
    destroyed = std::make_shared<std::atomic<bool>>(false);
    // The value -1 stands for "not destroyed yet", so that a reading of 0 proves that the
    // destructor ran and found no call in flight. Both flags are shared because they are read
    // after the fake is gone.
    runningAtDestruction = std::make_shared<std::atomic<int>>(-1);
    fake->watchDestruction(destroyed, runningAtDestruction);
    RequestRunner::Options options;
    options.poolThreads = poolThreads;
    options.maxQueued = maxQueued;
    controller = std::make_unique<SIPController>(std::move(owned), clock, options);
  }
  // Releases held calls first and destroys the controller second; in the other order the
  // controller would go while a worker still sat in a held call.
  ~Fixture() {
    // Nothing a test held may keep a worker waiting at the end.
    if (!*destroyed) {
      // The list has to name each operation that a test in here holds. A test that holds another
      // one must add it, or its worker stays blocked while the controller is torn down.
      for (const char* op : {"userLogin", "downloadBalance", "answerCall", "makeCall", "terminateCall"}) {
        fake->release(op);
      }
    }
    // Members go in reverse order of declaration, which would destroy the receiver before the
    // controller. The explicit reset makes the controller go while the receiver and the clock
    // still exist.
    controller.reset();
  }
  RequestRunner& runner() { return controller->runner(); }

  // Ends with a command queued behind everything on a one-thread pool: once
  // its completion ran, every earlier completion has run or was dropped.
  bool barrier() {
    // Tests that expect nothing to arrive need this: without it an empty result list could just
    // mean "not yet". It has to be a command without a call token, since some cases end the
    // session or close a call before they come here. With more than one worker it would prove
    // nothing, as an earlier job could still be running on another thread.
    bool done = false;
    runner().runCommand(RequestRunner::Lane::Pool, &receiver, [](EngineFacade&) { return RequestResult(); },
                        [&](const RequestResult&) { done = true; });
    return processEventsUntil([&] { return done; });
  }

  // Declared ahead of the controller that is built with it, and therefore destroyed after it.
  WatchedClock clock;
  FakeEngineFacade* fake = nullptr;
  std::shared_ptr<std::atomic<bool>> destroyed;
  std::shared_ptr<std::atomic<int>> runningAtDestruction;
  std::unique_ptr<SIPController> controller;
  QObject receiver;
};

// The engine call behind the downloads in these tests. It runs on a pool worker, so holding
// "downloadBalance" in the fake keeps that worker busy for as long as a test likes.
WebReply balance(EngineFacade& f) { return f.downloadBalance(); }

TEST(RequestRunnerTest, FiveHundredQueuedJobsRunOnABoundedPool) {
  Fixture f(4);
  // Held before the first request is queued, so that the workers pile up inside the engine and
  // their number can be counted.
  f.fake->hold("downloadBalance");
  int completed = 0;
  // Each completion overwrites this, so the check at the end sees the thread of the last one. The
  // plain int counter beside it relies on the same rule: completions run on one thread.
  Qt::HANDLE completionThread = nullptr;
  for (int i = 0; i < 500; ++i) {
    ASSERT_TRUE(f.controller->download(RequestRunner::Lane::Pool, &f.receiver, balance, [&](const RequestResult& r) {
      EXPECT_TRUE(r.success);
      EXPECT_EQ(r.responseError(), 0);
      completionThread = QThread::currentThreadId();
      ++completed;
    }));
  }
  // Four calls are inside the engine now and the other 496 wait in the queue, far below its limit
  // of 4096, which is why each request above was accepted.
  ASSERT_TRUE(f.fake->waitForCalls("downloadBalance", 4));
  EXPECT_EQ(f.fake->inFlight(), 4) << "four workers, all held";
  f.fake->release("downloadBalance");
  ASSERT_TRUE(processEventsUntil([&] { return completed == 500; })) << completed;
  EXPECT_EQ(f.fake->calls("downloadBalance"), 500);
  // The peak also covers the time after the release, when the workers race through the remaining
  // 496 jobs and the check of inFlight() above no longer helps.
  EXPECT_EQ(f.fake->maxInFlight(), 4) << "never more engine calls at once than pool threads";
  EXPECT_EQ(completionThread, QThread::currentThreadId()) << "completions run on the main thread";
}

// One worker and three queue places take four requests: one running and three waiting. The fifth
// is refused, yet its completion still hears of it.
TEST(RequestRunnerTest, AFullQueueRefusesWithAnError) {
  Fixture f(1, 3);
  f.fake->hold("downloadBalance");
  std::vector<RequestResult> results;
  auto collect = [&](const RequestResult& r) { results.push_back(r); };
  ASSERT_TRUE(f.controller->download(RequestRunner::Lane::Pool, &f.receiver, balance, collect));
  // Wait until the worker has taken the first job. While that job still sat in the queue it would
  // use one of the three places, and the last request of the loop would be refused.
  ASSERT_TRUE(f.fake->waitForCalls("downloadBalance", 1));
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(f.controller->download(RequestRunner::Lane::Pool, &f.receiver, balance, collect));
  }
  EXPECT_FALSE(f.controller->download(RequestRunner::Lane::Pool, &f.receiver, balance, collect));
  // The four accepted requests are held or queued behind the held one, so the only result that can
  // arrive here is the refusal, and results[0] is certain to be it.
  ASSERT_TRUE(processEventsUntil([&] { return results.size() == 1; }));
  EXPECT_TRUE(results[0].refused);
  EXPECT_EQ(results[0].error, RequestRunner::kRefusedQueueFull);
  f.fake->release("downloadBalance");
  // One refusal and four answers make five; a refusal costs the accepted requests nothing.
  ASSERT_TRUE(processEventsUntil([&] { return results.size() == 5; }));
}

// What reaches the receiver when something happens between request and answer.
TEST(RequestRunnerTest, ResultsOfAnotherSessionCallOrReceiverAreDropped) {
  // Each case runs against its own fixture: the operation is held, `run` makes the request and the
  // disturbance, the operation is released, and the tags that arrived are compared in order.
  struct Case {
    const char* name;
    const char* heldOperation;
    // Makes the request (its completion appends `tag`) and then what happens
    // while the engine is still busy with it.
    std::function<void(Fixture&, QObject* receiver, std::vector<std::string>& got)> run;
    std::vector<std::string> expected;
  };
  // The tag is copied into the completion while the list is held by reference, so the list must
  // outlive each completion that can still run. The barrier in the loop sees to that.
  auto record = [](std::vector<std::string>& got, std::string tag) {
    return [&got, tag](const RequestResult&) { got.push_back(tag); };
  };
  const Case cases[] = {
      {"login, logout, login as the same user: the first login's result is dropped", "userLogin",
       [&](Fixture& f, QObject* r, std::vector<std::string>& got) {
         // Both logins use the same name and password, so nothing in the results themselves tells
         // them apart; only the session each was made in does. The wait makes sure that the logout
         // hits a login the engine has already begun.
         f.controller->beginLogin();
         f.controller->login("alice", "pw", Value(), r, record(got, "first"));
         ASSERT_TRUE(f.fake->waitForCalls("userLogin", 1));
         f.controller->endSession();
         f.controller->beginLogin();
         f.controller->login("alice", "pw", Value(), r, record(got, "second"));
       },
       {"second"}},
      {"logout drops a download", "downloadBalance",
       [&](Fixture& f, QObject* r, std::vector<std::string>& got) {
         f.controller->download(RequestRunner::Lane::Pool, r, balance, record(got, "balance"));
         ASSERT_TRUE(f.fake->waitForCalls("downloadBalance", 1));
         f.controller->endSession();
       },
       {}},
      {"a download of the session arrives", "downloadBalance",
       [&](Fixture& f, QObject* r, std::vector<std::string>& got) {
         // The counterpart of the case above: the same download without a logout arrives, so the
         // drop there is due to endSession() and not to the request.
         f.controller->download(RequestRunner::Lane::Pool, r, balance, record(got, "balance"));
       },
       {"balance"}},
      {"a call's token closed: its answer is dropped", "answerCall",
       [&](Fixture& f, QObject* r, std::vector<std::string>& got) {
         // An ASSERT in these lambdas leaves only the lambda. The loop still releases the
         // operation and runs the barrier, so a failed case does not block the next one.
         const auto token = f.runner().openCall();
         f.controller->answerCall("c1", 0, token, r, record(got, "answer"));
         ASSERT_TRUE(f.fake->waitForCalls("answerCall", 1));
         f.runner().closeCall(token);
       },
       {}},
      {"a result for another call than the open one is dropped", "answerCall",
       [&](Fixture& f, QObject* r, std::vector<std::string>& got) {
         // The old token is closed before either request is made, and a newer call is open. Having
         // some call open is not enough: the result must carry the token of the open one.
         const auto old = f.runner().openCall();
         f.runner().closeCall(old);
         const auto current = f.runner().openCall();
         f.controller->answerCall("c1", 0, old, r, record(got, "old"));
         f.controller->answerCall("c2", 0, current, r, record(got, "current"));
       },
       {"current"}},
      {"a command reaches its sender after a logout", "makeCall",
       [&](Fixture& f, QObject* r, std::vector<std::string>& got) {
         // With kNoCall the request belongs to no call, so no closed token can drop it, and the
         // case tests the logout alone.
         f.controller->makeCall("bob", std::nullopt, false, 0, SIPController::kNoCall, r, record(got, "call"));
         ASSERT_TRUE(f.fake->waitForCalls("makeCall", 1));
         f.controller->endSession();
       },
       {"call"}},
      {"a deleted receiver gets nothing", "terminateCall",
       [&](Fixture& f, QObject*, std::vector<std::string>& got) {
         // A sender of its own instead of the loop's receiver, because it has to be deleted while
         // the engine still holds the call.
         auto* sender = new QObject;
         f.controller->terminateCall("", 0, SIPController::kNoCall, sender, record(got, "terminate"));
         ASSERT_TRUE(f.fake->waitForCalls("terminateCall", 1));
         delete sender;
       },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each case, so that sessions, open calls and held operations do not carry
    // over.
    Fixture f;
    QObject receiver;
    std::vector<std::string> got;
    f.fake->hold(c.heldOperation);
    c.run(f, &receiver, got);
    f.fake->release(c.heldOperation);
    // The released request and the barrier share one worker, so what the request delivers is in
    // `got` before this returns. Cases that expect an empty list depend on it.
    ASSERT_TRUE(f.barrier());
    EXPECT_EQ(got, c.expected);
  }
}

TEST(RequestRunnerTest, CallRequestsCarryTheirArguments) {
  Fixture f;
  // The scripted reply sets each field that the result takes over, with values unlike the
  // defaults, so a field that is not copied shows up.
  f.fake->script("makeCall", [](const Value&) { return Value::Dict{{"success", false}, {"error", "busy"}, {"id", "k9"}}; });
  std::vector<RequestResult> results;
  auto collect = [&](const RequestResult& r) { results.push_back(r); };
  f.controller->makeCall("bob", std::nullopt, true, 2, SIPController::kNoCall, &f.receiver, collect);
  // No receiver: the engine call is made all the same, but `collect` is not run for it.
  f.controller->terminateCall("", 0, SIPController::kNoCall, nullptr, collect);
  ASSERT_TRUE(f.barrier());
  ASSERT_EQ(results.size(), 1u) << "a request without a sender delivers nothing";
  EXPECT_FALSE(results[0].success);
  EXPECT_EQ(results[0].error, "busy");
  EXPECT_EQ(results[0].id, "k9");
  // The missing subject reaches the engine as an empty string and not as an absent key, and the
  // agent id 2 is passed on unchanged.
  EXPECT_EQ(f.fake->arguments("makeCall")[0],
            Value(Value::Dict{{"target", "bob"}, {"subject", ""}, {"directToVoicemail", true}, {"userAgentId", 2}}));
  EXPECT_EQ(f.fake->calls("terminateCall"), 1) << "made although nobody waits for it";
  EXPECT_EQ(f.fake->arguments("terminateCall")[0]["callId"], Value(""));
}

// The worker is inside the first download and the second is queued when Cleanup() starts. The
// drain waits for the first, refuses the second, and only then destroys the facade.
TEST(RequestRunnerTest, QuitDrainsBeforeTheFacadeGoes) {
  Fixture f;
  f.fake->hold("downloadBalance");
  std::vector<RequestResult> results;
  auto collect = [&](const RequestResult& r) { results.push_back(r); };
  f.controller->download(RequestRunner::Lane::Pool, &f.receiver, balance, collect);
  f.controller->download(RequestRunner::Lane::Pool, &f.receiver, balance, collect);
  ASSERT_TRUE(f.fake->waitForCalls("downloadBalance", 1));
  // The engine answers only once the drain has begun.
  std::thread releaser([&] {
    // The limit of 20 seconds runs on the real clock, so a drain that never reads the test clock
    // ends in a failed check instead of a hang.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!f.clock.read && std::chrono::steady_clock::now() < end) std::this_thread::yield();
    f.fake->release("downloadBalance");
  });
  // The 5000 ms are counted on the test clock, which nobody moves in this test, so a slow machine
  // cannot push the drain past its deadline.
  EXPECT_TRUE(f.controller->Cleanup(std::chrono::milliseconds(5000)));
  releaser.join();
  // The fake is gone from here on, so only the shared flags may be read, not f.fake.
  EXPECT_TRUE(*f.destroyed);
  EXPECT_EQ(*f.runningAtDestruction, 0) << "the facade went only after its last call returned";
  EXPECT_EQ(f.controller->korvane(), nullptr);
  // The queued download never ran; it and a late request get the refusal.
  // The one that finished during the drain delivers nothing: the session is over.
  EXPECT_FALSE(f.controller->download(RequestRunner::Lane::Pool, &f.receiver, balance, collect));
  ASSERT_TRUE(processEventsUntil([&] { return results.size() == 2; }));
  for (const auto& r : results) {
    EXPECT_TRUE(r.refused);
    EXPECT_EQ(r.error, RequestRunner::kRefusedQuitting);
  }
}

TEST(RequestRunnerTest, QuitEndsAtTheDeadlineWhileTheEngineStalls) {
  // On the heap so that the test can destroy the fixture itself and then check that this delivered
  // nothing more.
  auto f = std::make_unique<Fixture>();
  Fixture* fx = f.get();
  // The stalled call moves the test clock past the deadline once the drain has begun.
  fx->fake->script("downloadBalance", [fx](const Value&) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fx->clock.read && std::chrono::steady_clock::now() < end) std::this_thread::yield();
    // Cleanup() took its reading before the flag went up, so its deadline is that reading plus
    // 5000 ms. Moving the clock by 60000 ms is sure to pass it.
    fx->clock.advanceMs(60'000);
    return Value::Dict{{"response_err", 0}, {"response_msg", ""}};
  });
  // Keeps the call inside the engine after the script has moved the clock, so the deadline passes
  // with one call still running.
  fx->fake->hold("downloadBalance");
  std::vector<RequestResult> results;
  fx->controller->download(RequestRunner::Lane::Pool, &fx->receiver, balance,
                           [&](const RequestResult& r) { results.push_back(r); });
  ASSERT_TRUE(fx->fake->waitForCalls("downloadBalance", 1));
  EXPECT_FALSE(fx->controller->Cleanup(std::chrono::milliseconds(5000)));
  EXPECT_FALSE(*fx->destroyed) << "never freed under a running call";
  EXPECT_EQ(fx->controller->korvane(), nullptr);

  EXPECT_FALSE(fx->controller->makeCall("bob", std::nullopt, false, 0, SIPController::kNoCall, &fx->receiver,
                                        [&](const RequestResult& r) { results.push_back(r); }));
  ASSERT_TRUE(processEventsUntil([&] { return results.size() == 1; }));
  EXPECT_TRUE(results[0].refused);
  EXPECT_EQ(results[0].error, RequestRunner::kRefusedQuitting);
  // Refused before it got to the engine. Reading the fake is allowed here because the stalled call
  // still keeps the facade alive.
  EXPECT_EQ(fx->fake->calls("makeCall"), 0);

  // When the engine returns, the last worker lets the facade go.
  auto destroyed = fx->destroyed;
  auto running = fx->runningAtDestruction;
  fx->fake->release("downloadBalance");
  // This wait sleeps and does not process events, so the facade has to go without any help from
  // the main thread's event loop.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!*destroyed && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(*destroyed);
  EXPECT_EQ(*running, 0);
  // Gives a result that was posted by mistake the chance to arrive before the count is checked.
  QCoreApplication::processEvents();
  f.reset();
  EXPECT_EQ(results.size(), 1u) << "the stalled download's result is not delivered after quit";
}

TEST(RequestRunnerTest, AWaitingPostFromAWorkerIsRefusedWhileTheRunnerDrains) {
  Fixture f;
  std::atomic<int> acceptedOnMain{0};
  // Both outcomes start at -1 for "no answer yet"; the returned bool then stores 1 for accepted or
  // 0 for refused.
  std::atomic<int> before{-1};
  std::atomic<int> during{-1};
  Qt::HANDLE mainThread = QThread::currentThreadId();
  // Runs on the worker and blocks there until the posted function has run on the main thread or
  // the post was refused.
  auto post = [&](std::atomic<int>& outcome) {
    outcome = RequestRunner::postOnMainThreadAndWait([&] {
      if (QThread::currentThreadId() == mainThread) ++acceptedOnMain;
    });
  };
  // Before the drain: accepted, run on the main thread, waited for.
  f.runner().runCommand(RequestRunner::Lane::Pool, nullptr, [&](EngineFacade&) {
    post(before);
    return RequestResult();
  }, nullptr);
  // The main thread has to process events here, since the worker is waiting for it to run the
  // posted function.
  ASSERT_TRUE(processEventsUntil([&] { return before != -1; }));
  EXPECT_EQ(before, 1);
  EXPECT_EQ(acceptedOnMain, 1);

  // During the drain the main thread waits for the worker: the post is refused.
  std::atomic<bool> started{false};
  f.runner().runCommand(RequestRunner::Lane::Pool, nullptr, [&](EngineFacade&) {
    started = true;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!f.clock.read && std::chrono::steady_clock::now() < end) std::this_thread::yield();
    post(during);
    return RequestResult();
  }, nullptr);
  // The job must be running before the drain starts; a job still in the queue would be refused and
  // `during` would stay at -1.
  ASSERT_TRUE(processEventsUntil([&] { return started.load(); }));
  // Only the refusal lets this succeed: a post that waited would need the main thread, which is
  // itself waiting here for the worker.
  EXPECT_TRUE(f.controller->Cleanup(std::chrono::milliseconds(5000)));
  EXPECT_EQ(during, 0);
  EXPECT_EQ(acceptedOnMain, 1);
  bool elsewhere = true;
  // Starts as true, so only a real refusal can turn it to false. The join also makes the plain
  // bool fit to read.
  std::thread([&] { elsewhere = RequestRunner::postOnMainThreadAndWait([] {}); }).join();
  EXPECT_FALSE(elsewhere) << "refused on a thread of no runner";
}

}  // namespace
}  // namespace velto
