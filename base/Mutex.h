#pragma once

#include <mutex>

namespace base {

// A plain mutex. Taking it twice on one thread deadlocks; use RecursiveMutex
// where a thread re-enters.
class Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() { mMutex.lock(); }
  void unlock() { mMutex.unlock(); }
  bool tryLock() { return mMutex.try_lock(); }
  std::mutex& native() { return mMutex; }

 private:
  std::mutex mMutex;
};

// A mutex one thread may take again while it holds it.
class RecursiveMutex {
 public:
  RecursiveMutex() = default;
  RecursiveMutex(const RecursiveMutex&) = delete;
  RecursiveMutex& operator=(const RecursiveMutex&) = delete;

  void lock() { mMutex.lock(); }
  void unlock() { mMutex.unlock(); }
  bool tryLock() { return mMutex.try_lock(); }

 private:
  std::recursive_mutex mMutex;
};

}  // namespace base
