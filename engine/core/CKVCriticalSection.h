#pragma once

#include <pthread.h>

#include <memory>
#include <string>

namespace korvane {

// A recursive lock: the thread that holds it may lock it again and must unlock
// it as often. Used by calls, the XMPP client and the video objects.
// Lock()/Unlock(): any thread. Init(), InitLock(), DeleteLock(), copying and
// assignment replace the lock itself: only while no thread uses it.
// Copying never shares a lock: the copy gets a fresh, unlocked one and keeps
// its own name.
class CKVCriticalSection {
 public:
  CKVCriticalSection();
  CKVCriticalSection(const CKVCriticalSection& other);
  CKVCriticalSection& operator=(const CKVCriticalSection& other);
  virtual ~CKVCriticalSection();

  void Init();      // name "<not set>" and a new lock
  void InitLock();  // drops the current lock and makes a new one
  void DeleteLock();

  // The platform's result: 0 on success (EPERM when unlocking a lock this
  // thread does not hold, EINVAL when there is no lock).
  int Lock();
  int Unlock();

  const std::string& name() const { return mName; }
  void setName(std::string name) { mName = std::move(name); }

 private:
  struct LockBlock;
  struct LockBlockDeleter {
    void operator()(LockBlock* block) const;
  };
  std::unique_ptr<LockBlock, LockBlockDeleter> mLock;  // null while the object has no lock
  std::string mName;
};

}  // namespace korvane
