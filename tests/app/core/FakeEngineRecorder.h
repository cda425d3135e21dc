#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/core/bridge/EngineReplies.h"
#include "engine/facade/Value.h"

namespace velto::test {

// What the engine fakes share: every operation is recorded with its
// arguments, answers what the script says (by default success, and web
// answers {"response_err": 0, "response_msg": ""}), and can be held until
// the test releases it. Each feature's fake (FakeEngineCalls, ...) derives
// from it virtually, so FakeEngineFacade, composed of all of them, has one
// record of every operation in the order entered.
//
// Script replies: commands read "success" (default true), "error" and "id";
// the status reads read "on", "mode" or "value"; web operations take the
// reply as their answer (null: no usable answer).
// Threads: thread-safe.
class FakeEngineRecorder {
 public:
  using Handler = std::function<korvane::Value(const korvane::Value& args)>;

  FakeEngineRecorder() = default;
  FakeEngineRecorder(const FakeEngineRecorder&) = delete;
  FakeEngineRecorder& operator=(const FakeEngineRecorder&) = delete;
  virtual ~FakeEngineRecorder();

  void script(const std::string& operation, Handler handler);
  void reply(const std::string& operation, korvane::Value value);
  // Calls of `operation` wait until release() (those already waiting too).
  void hold(const std::string& operation);
  void release(const std::string& operation);

  int calls(const std::string& operation) const;
  std::vector<korvane::Value> arguments(const std::string& operation) const;
  // Waits (up to `timeout`) until `operation` was entered `count` times.
  bool waitForCalls(const std::string& operation, int count,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  int inFlight() const;
  int maxInFlight() const;
  // Every operation entered so far, in the order they were entered.
  std::vector<std::string> order() const;
  // The thread each of them was entered on, index for index.
  std::vector<std::thread::id> orderThreads() const;
  // Those of them entered on `thread` (the main thread: what would block it).
  std::vector<std::string> orderOn(std::thread::id thread) const;

  // Set to true in the destructor; with the number of calls still running then.
  void watchDestruction(std::shared_ptr<std::atomic<bool>> destroyed,
                        std::shared_ptr<std::atomic<int>> callsRunningAtDestruction);

 protected:
  // Records the call, runs the script (or answers `fallback`), then waits
  // while the operation is held.
  korvane::Value invoke(const std::string& operation, korvane::Value args, korvane::Value fallback);
  EngineReply command(const std::string& operation, korvane::Value args);
  EngineIdReply idCommand(const std::string& operation, korvane::Value args);
  WebReply web(const std::string& operation, korvane::Value args);

  static korvane::Value text(const QString& s) { return korvane::Value(s.toStdString()); }
  static korvane::Value text(const std::optional<QString>& s) {
    return s ? korvane::Value(s->toStdString()) : korvane::Value();
  }
  static QString qtext(const korvane::Value& v) { return QString::fromStdString(v.toString()); }
  static std::optional<QString> optionalText(const korvane::Value& v) {
    if (v.isNull()) return std::nullopt;
    return QString::fromStdString(v.toString());
  }

 private:
  mutable std::mutex mMutex;
  mutable std::condition_variable mChanged;
  std::map<std::string, Handler> mHandlers;                   // guarded by mMutex
  std::set<std::string> mHeld;                                // guarded by mMutex
  std::map<std::string, std::vector<korvane::Value>> mCalls;  // guarded by mMutex
  int mInFlight = 0;                                          // guarded by mMutex
  int mMaxInFlight = 0;                                       // guarded by mMutex
  std::shared_ptr<std::atomic<bool>> mDestroyed;
  std::shared_ptr<std::atomic<int>> mRunningAtDestruction;
  std::vector<std::string> mOrder;             // guarded by mMutex
  std::vector<std::thread::id> mOrderThreads;  // guarded by mMutex; one per mOrder entry
};

}  // namespace velto::test
