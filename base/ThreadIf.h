#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

namespace base {

// Base of the engine's long-running threads. run() starts a thread that calls
// thread(); shutdown() raises a flag that thread() polls through isShutdown()
// or sleeps on with waitForShutdown(); join() waits for the thread to end.
// After join(), resetShutdownFlag() and run() start it again.
// A derived class must shutdown() and join() in its own destructor, since
// thread() must not run while the derived part is being destroyed.
// run/join/detach: owner thread. shutdown/isShutdown/waitForShutdown: any thread.
class ThreadIf {
 public:
  ThreadIf() = default;
  virtual ~ThreadIf();
  ThreadIf(const ThreadIf&) = delete;
  ThreadIf& operator=(const ThreadIf&) = delete;

  void run();
  void join();
  void detach();
  virtual void shutdown();
  bool isShutdown() const;
  // Waits up to ms milliseconds; true when shutdown was asked for.
  bool waitForShutdown(int ms) const;
  bool isRunning() const { return mThread.joinable(); }
  void resetShutdownFlag();

  virtual void thread() = 0;

 private:
  std::thread mThread;
  mutable std::mutex mMutex;
  mutable std::condition_variable mShutdownCondition;
  bool mShutdown = false;  // guarded by mMutex
};

}  // namespace base
