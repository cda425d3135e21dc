/*
 * Runs a derived class's thread() on a std::thread and carries the stop request to it through a
 * flag, a mutex and a condition variable.
 */
#include "base/ThreadIf.h"

#include <chrono>

namespace base {

ThreadIf::~ThreadIf() {
  // Last resort: the derived class should have joined already.
  if (mThread.joinable()) {
    // Inside this destructor the virtual call reaches ThreadIf::shutdown, not an override.
    shutdown();
    mThread.join();
  }
}

void ThreadIf::run() {
  // A thread stays joinable after thread() returns, so run() does nothing until join() or
  // detach().
  if (mThread.joinable()) return;
  mThread = std::thread([this] { thread(); });
}

void ThreadIf::join() {
  // A thread cannot join itself, so a call from thread() returns at once.
  if (mThread.joinable() && mThread.get_id() != std::this_thread::get_id()) mThread.join();
}

void ThreadIf::detach() {
  if (mThread.joinable()) mThread.detach();
}

void ThreadIf::shutdown() {
  {
    // Setting the flag under the mutex keeps a waiter from missing the notify between its check
    // and its sleep.
    std::lock_guard<std::mutex> guard(mMutex);
    mShutdown = true;
  }
  mShutdownCondition.notify_all();
}

bool ThreadIf::isShutdown() const {
  std::lock_guard<std::mutex> guard(mMutex);
  return mShutdown;
}

bool ThreadIf::waitForShutdown(int ms) const {
  std::unique_lock<std::mutex> guard(mMutex);
  return mShutdownCondition.wait_for(guard, std::chrono::milliseconds(ms < 0 ? 0 : ms),
                                     [this] { return mShutdown; });
}

void ThreadIf::resetShutdownFlag() {
  std::lock_guard<std::mutex> guard(mMutex);
  mShutdown = false;
}

}  // namespace base
