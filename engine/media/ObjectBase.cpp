/*
 * Starts, copies and clears an object's last error without taking any lock, so a caller that
 * shares the object between threads must do its own locking.
 */
#include "engine/media/ObjectBase.h"

namespace korvane {

CKVObjectBase::CKVObjectBase() { ResetError(); }

// mLock is not in the list, so it is default-constructed.
CKVObjectBase::CKVObjectBase(const CKVObjectBase& other)
    : mLastError(other.mLastError), mLastErrorCode(other.mLastErrorCode) {}

CKVObjectBase& CKVObjectBase::operator=(const CKVObjectBase& other) {
  if (this != &other) {
    mLastError = other.mLastError;
    mLastErrorCode = other.mLastErrorCode;
    mLock = other.mLock;  // a fresh lock, see CKVCriticalSection
  }
  return *this;
}

CKVObjectBase::~CKVObjectBase() = default;

void CKVObjectBase::ResetError() {
  mLastError.clear();
  mLastErrorCode = 0;
}

}  // namespace korvane
