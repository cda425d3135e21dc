#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/facade/Value.h"

namespace korvane {

// One posted notification: its name, the object that posted it (compared by
// address only, never dereferenced) and its data.
struct Notification {
  std::string name;
  const void* sender = nullptr;
  Value userInfo;
};

// Observers by name and sender; post() calls every matching observer
// synchronously on the posting thread, in the order they were added.
//
// The facade's bridges post from engine listener calls, that is on an engine
// thread while the engine holds its listener registry's read lock. An observer
// must therefore return quickly, must not wait for that thread, and must not
// call back into the engine from inside the callback (the facade refuses such
// calls): it copies what it needs and hands the work to another thread or queue.
//
// Threads: every method is thread-safe. removeObserver() returns only after
// every callback of that observer running on another thread has returned, so
// whatever the callback uses may be freed afterwards; called from inside the
// observer's own callback it does not wait for itself. An exception thrown by
// a callback is caught and dropped so that the other observers still run.
class NotificationCenter {
 public:
  using ObserverId = uint64_t;
  using Callback = std::function<void(const Notification&)>;

  NotificationCenter() = default;
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  // The process-wide centre the facade posts to.
  static NotificationCenter& defaultCenter();

  // An empty name matches every name; a null sender matches every sender.
  ObserverId addObserver(std::string_view name, const void* sender, Callback callback);
  // Unknown or already removed ids are ignored.
  void removeObserver(ObserverId id);
  void post(std::string_view name, const void* sender, const Value& userInfo = Value());
  size_t observerCount() const;

 private:
  struct Entry;
  mutable std::mutex mMutex;
  std::condition_variable mIdle;                  // signalled whenever a callback returns
  std::vector<std::shared_ptr<Entry>> mEntries;   // guarded by mMutex
  ObserverId mNextId = 1;                         // guarded by mMutex
};

}  // namespace korvane
