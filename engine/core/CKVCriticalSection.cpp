/*
 * Keeps a recursive pthread mutex in a heap block that is replaced as a whole. Both constructors
 * and assignment end in InitLock(), which drops the old block first and stores the new one only
 * when its mutex is ready. While the pointer is null, as after DeleteLock(), Lock() and Unlock()
 * return EINVAL instead of touching a mutex.
 */
#include "engine/core/CKVCriticalSection.h"

#include <cerrno>

namespace korvane {

struct CKVCriticalSection::LockBlock {
  pthread_mutexattr_t attributes;
  pthread_mutex_t mutex;
};

// The mutex must be unlocked here: POSIX leaves destroying a locked one undefined.
void CKVCriticalSection::LockBlockDeleter::operator()(LockBlock* block) const {
  pthread_mutex_destroy(&block->mutex);
  pthread_mutexattr_destroy(&block->attributes);
  delete block;
}

CKVCriticalSection::CKVCriticalSection() { Init(); }

CKVCriticalSection::CKVCriticalSection(const CKVCriticalSection& /*other*/) { Init(); }

CKVCriticalSection& CKVCriticalSection::operator=(const CKVCriticalSection& other) {
  // Assigning an object to itself keeps its lock.
  if (this != &other) InitLock();
  return *this;
}

CKVCriticalSection::~CKVCriticalSection() { DeleteLock(); }

void CKVCriticalSection::Init() {
  mName = "<not set>";
  InitLock();
}

void CKVCriticalSection::InitLock() {
  DeleteLock();
  // Plain delete is enough for this temporary owner; mLock's deleter takes over once the mutex
  // exists.
  auto block = std::unique_ptr<LockBlock>(new LockBlock);
  pthread_mutexattr_init(&block->attributes);
  // Error checking comes with the recursive type: unlocking a lock the thread
  // does not hold fails with EPERM instead of corrupting it.
  pthread_mutexattr_settype(&block->attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&block->mutex, &block->attributes);
  mLock.reset(block.release());
}

void CKVCriticalSection::DeleteLock() { mLock.reset(); }

int CKVCriticalSection::Lock() { return mLock ? pthread_mutex_lock(&mLock->mutex) : EINVAL; }

int CKVCriticalSection::Unlock() { return mLock ? pthread_mutex_unlock(&mLock->mutex) : EINVAL; }

}  // namespace korvane
