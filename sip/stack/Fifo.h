#pragma once

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace sip {

// A thread-safe queue of owned items. Any thread may add; consumers take with
// or without waiting. An optional wake callback runs (outside the lock) after
// each add, so a thread sleeping in select() can be woken.
template <typename T>
class Fifo {
 public:
  Fifo() = default;
  Fifo(const Fifo&) = delete;
  Fifo& operator=(const Fifo&) = delete;

  void setWakeCallback(std::function<void()> wake) {
    std::lock_guard<std::mutex> lock(mMutex);
    mWake = std::move(wake);
  }

  void add(std::unique_ptr<T> item) {
    std::function<void()> wake;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mItems.push_back(std::move(item));
      wake = mWake;
    }
    mCondition.notify_one();
    if (wake) {
      wake();
    }
  }

  // Adds a batch under one lock, with one notification and one wake; the
  // vector is left empty.
  void addAll(std::vector<std::unique_ptr<T>>& items) {
    if (items.empty()) return;
    std::function<void()> wake;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      for (auto& item : items) mItems.push_back(std::move(item));
      wake = mWake;
    }
    items.clear();
    mCondition.notify_one();
    if (wake) {
      wake();
    }
  }

  // Moves up to max waiting items to the end of out, under one lock.
  void takeAll(std::vector<std::unique_ptr<T>>& out, std::size_t max = SIZE_MAX) {
    std::lock_guard<std::mutex> lock(mMutex);
    while (!mItems.empty() && max-- > 0) {
      out.push_back(std::move(mItems.front()));
      mItems.pop_front();
    }
  }

  // The next item, or null when empty.
  std::unique_ptr<T> getNext() {
    std::lock_guard<std::mutex> lock(mMutex);
    return popLocked();
  }

  // Waits up to ms milliseconds for an item; null on timeout.
  std::unique_ptr<T> getNext(int ms) {
    std::unique_lock<std::mutex> lock(mMutex);
    mCondition.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !mItems.empty(); });
    return popLocked();
  }

  bool messageAvailable() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return !mItems.empty();
  }

  std::size_t size() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mItems.size();
  }

 private:
  std::unique_ptr<T> popLocked() {
    if (mItems.empty()) {
      return nullptr;
    }
    auto item = std::move(mItems.front());
    mItems.pop_front();
    return item;
  }

  mutable std::mutex mMutex;
  std::condition_variable mCondition;
  std::deque<std::unique_ptr<T>> mItems;  // guarded by mMutex
  std::function<void()> mWake;            // guarded by mMutex
};

}  // namespace sip
