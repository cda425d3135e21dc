/*
 * Ties a lock to a scope, so that early returns and exceptions release it too. A guard keeps a
 * reference, so the mutex must outlive it, and it cannot be copied, since the copy would unlock a
 * second time.
 */
#pragma once

#include "base/Mutex.h"
#include "base/RWMutex.h"

namespace base {

// Scoped guards. Lock works on anything with lock()/unlock().
template <typename M>
class BasicLock {
 public:
  explicit BasicLock(M& m) : mM(m) { mM.lock(); }
  ~BasicLock() { mM.unlock(); }
  BasicLock(const BasicLock&) = delete;
  BasicLock& operator=(const BasicLock&) = delete;

 private:
  M& mM;
};

using Lock = BasicLock<Mutex>;
using RecursiveLock = BasicLock<RecursiveMutex>;

class ReadLock {
 public:
  explicit ReadLock(RWMutex& m) : mM(m) { mM.readlock(); }
  ~ReadLock() { mM.unlock(); }
  ReadLock(const ReadLock&) = delete;
  ReadLock& operator=(const ReadLock&) = delete;

 private:
  RWMutex& mM;
};

// Do not take this while the same thread holds a ReadLock on the same mutex: writelock() waits for
// all counted readers, this thread included, and would never return.
class WriteLock {
 public:
  explicit WriteLock(RWMutex& m) : mM(m) { mM.writelock(); }
  ~WriteLock() { mM.unlock(); }
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;

 private:
  RWMutex& mM;
};

}  // namespace base
