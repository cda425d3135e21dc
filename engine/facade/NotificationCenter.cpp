/*
 * Keeps a list of observers and calls those whose name and sender filters match a posted
 * notification. A post copies the matching entries under the mutex and runs the callbacks with it
 * released, so a callback may itself add, remove or post. Each entry records which threads are
 * inside its callback; removal marks the entry and waits on that record before it returns.
 */
#include "engine/facade/NotificationCenter.h"

#include <algorithm>
#include <thread>

namespace korvane {

struct NotificationCenter::Entry {
  ObserverId id = 0;
  std::string name;
  const void* sender = nullptr;
  Callback callback;
  bool removed = false;                    // guarded by the centre's mutex
  std::vector<std::thread::id> running;    // guarded by the centre's mutex
};

NotificationCenter& NotificationCenter::defaultCenter() {
  static NotificationCenter center;
  return center;
}

NotificationCenter::ObserverId NotificationCenter::addObserver(std::string_view name, const void* sender,
                                                               Callback callback) {
  auto entry = std::make_shared<Entry>();
  entry->name = std::string(name);
  entry->sender = sender;
  entry->callback = std::move(callback);
  std::lock_guard lock(mMutex);
  entry->id = mNextId++;
  mEntries.push_back(entry);
  return entry->id;
}

void NotificationCenter::removeObserver(ObserverId id) {
  std::unique_lock lock(mMutex);
  auto it = std::find_if(mEntries.begin(), mEntries.end(), [id](const auto& e) { return e->id == id; });
  if (it == mEntries.end()) return;
  // Keeps the entry alive through the wait, once the list has let go of it.
  std::shared_ptr<Entry> entry = *it;
  mEntries.erase(it);
  entry->removed = true;
  const auto self = std::this_thread::get_id();
  mIdle.wait(lock, [&] {
    return std::all_of(entry->running.begin(), entry->running.end(), [&](auto t) { return t == self; });
  });
}

void NotificationCenter::post(std::string_view name, const void* sender, const Value& userInfo) {
  std::vector<std::shared_ptr<Entry>> matching;
  {
    std::lock_guard lock(mMutex);
    for (const auto& e : mEntries) {
      if ((e->name.empty() || e->name == name) && (!e->sender || e->sender == sender)) matching.push_back(e);
    }
  }
  if (matching.empty()) return;
  const Notification note{std::string(name), sender, userInfo};
  const auto self = std::this_thread::get_id();
  for (const auto& e : matching) {
    {
      std::lock_guard lock(mMutex);
      if (e->removed) continue;  // removed by an earlier observer of this post
      // Marked under the same lock that checked removed, so a removal either stops this call or
      // sees it and waits.
      e->running.push_back(self);
    }
    try {
      e->callback(note);
    } catch (...) {
    }
    {
      std::lock_guard lock(mMutex);
      // Erases one mark only: a callback that posts again can have this thread listed twice, once
      // for each nested call.
      e->running.erase(std::find(e->running.begin(), e->running.end(), self));
    }
    mIdle.notify_all();
  }
}

size_t NotificationCenter::observerCount() const {
  std::lock_guard lock(mMutex);
  return mEntries.size();
}

}  // namespace korvane
