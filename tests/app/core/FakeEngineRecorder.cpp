/*
 * Carries every fake operation along one path: a feature's method calls invoke(), directly or
 * through command(), idCommand() or web(), which supply a default reply and shape the result.
 * Tests script, hold and watch those calls, usually from another thread. One mutex guards the
 * shared state, and one condition variable announces new calls, finished calls and releases, so
 * each waiter rechecks its own condition.
 */
#include "tests/app/core/FakeEngineRecorder.h"

#include <algorithm>

namespace velto::test {

using korvane::Value;

FakeEngineRecorder::~FakeEngineRecorder() {
  std::lock_guard<std::mutex> lock(mMutex);
  // The count is stored before the flag, so a test that sees the flag set can already read the
  // count.
  if (mRunningAtDestruction) mRunningAtDestruction->store(mInFlight);
  if (mDestroyed) mDestroyed->store(true);
}

void FakeEngineRecorder::watchDestruction(std::shared_ptr<std::atomic<bool>> destroyed,
                                          std::shared_ptr<std::atomic<int>> callsRunningAtDestruction) {
  std::lock_guard<std::mutex> lock(mMutex);
  mDestroyed = std::move(destroyed);
  mRunningAtDestruction = std::move(callsRunningAtDestruction);
}

void FakeEngineRecorder::script(const std::string& operation, Handler handler) {
  std::lock_guard<std::mutex> lock(mMutex);
  mHandlers[operation] = std::move(handler);
}

void FakeEngineRecorder::reply(const std::string& operation, Value value) {
  // The handler ignores the arguments and gives the same value to each call until another script
  // replaces it.
  script(operation, [value](const Value&) { return value; });
}

void FakeEngineRecorder::hold(const std::string& operation) {
  std::lock_guard<std::mutex> lock(mMutex);
  mHeld.insert(operation);
}

void FakeEngineRecorder::release(const std::string& operation) {
  std::lock_guard<std::mutex> lock(mMutex);
  // Held names form a set, so one release ends the hold however often hold() was called.
  mHeld.erase(operation);
  mChanged.notify_all();
}

int FakeEngineRecorder::calls(const std::string& operation) const {
  std::lock_guard<std::mutex> lock(mMutex);
  auto it = mCalls.find(operation);
  return it == mCalls.end() ? 0 : static_cast<int>(it->second.size());
}

std::vector<Value> FakeEngineRecorder::arguments(const std::string& operation) const {
  std::lock_guard<std::mutex> lock(mMutex);
  auto it = mCalls.find(operation);
  return it == mCalls.end() ? std::vector<Value>() : it->second;
}

bool FakeEngineRecorder::waitForCalls(const std::string& operation, int count,
                                      std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mMutex);
  return mChanged.wait_for(lock, timeout, [&] {
    auto it = mCalls.find(operation);
    // Calls entered before the wait began count too, and more than `count` also satisfies it.
    return it != mCalls.end() && static_cast<int>(it->second.size()) >= count;
  });
}

int FakeEngineRecorder::inFlight() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mInFlight;
}

std::vector<std::string> FakeEngineRecorder::order() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mOrder;
}

std::vector<std::thread::id> FakeEngineRecorder::orderThreads() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mOrderThreads;
}

std::vector<std::string> FakeEngineRecorder::orderOn(std::thread::id thread) const {
  std::lock_guard<std::mutex> lock(mMutex);
  std::vector<std::string> on;
  for (size_t i = 0; i < mOrder.size(); ++i)
    if (mOrderThreads[i] == thread) on.push_back(mOrder[i]);
  return on;
}

int FakeEngineRecorder::maxInFlight() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mMaxInFlight;
}

Value FakeEngineRecorder::invoke(const std::string& operation, Value args, Value fallback) {
  Handler handler;
  {
    std::unique_lock<std::mutex> lock(mMutex);
    mCalls[operation].push_back(args);
    mOrder.push_back(operation);
    mOrderThreads.push_back(std::this_thread::get_id());
    ++mInFlight;
    // The peak never falls: two overlapping calls leave it at 2 after both have ended.
    mMaxInFlight = std::max(mMaxInFlight, mInFlight);
    mChanged.notify_all();
    auto it = mHandlers.find(operation);
    // The handler is copied out so that it runs without the mutex; a script can then use this
    // recorder itself without deadlock.
    if (it != mHandlers.end()) handler = it->second;
  }
  // The answer is settled before the hold, so a script set while this call waits affects later
  // calls only.
  Value result = handler ? handler(args) : std::move(fallback);
  std::unique_lock<std::mutex> lock(mMutex);
  // A held call is already recorded and still counts as in flight, so a test can use
  // waitForCalls(), look at the state in between, then release it.
  mChanged.wait(lock, [&] { return mHeld.count(operation) == 0; });
  --mInFlight;
  mChanged.notify_all();
  return result;
}

EngineReply FakeEngineRecorder::command(const std::string& operation, Value args) {
  Value r = invoke(operation, std::move(args), Value::Dict{{"success", true}, {"error", ""}});
  const Value* success = r.find("success");
  return EngineReply{success ? success->toBool() : true, qtext(r["error"])};
}

EngineIdReply FakeEngineRecorder::idCommand(const std::string& operation, Value args) {
  // Unscripted calls all answer "id-1"; a test that needs distinct ids must script them.
  Value r = invoke(operation, std::move(args), Value::Dict{{"success", true}, {"error", ""}, {"id", "id-1"}});
  const Value* success = r.find("success");
  return EngineIdReply{success ? success->toBool() : true, qtext(r["error"]), qtext(r["id"])};
}

WebReply FakeEngineRecorder::web(const std::string& operation, Value args) {
  Value r = invoke(operation, std::move(args), Value::Dict{{"response_err", 0}, {"response_msg", ""}});
  // Scripting a null value is how a test simulates a web request without a usable answer.
  if (r.isNull()) return std::nullopt;
  return r;
}

}  // namespace velto::test
