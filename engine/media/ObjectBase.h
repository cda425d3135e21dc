#pragma once

#include <string>

#include "engine/core/CKVCriticalSection.h"

namespace korvane {

// Last error (text and code) and a recursive lock, for calls and media objects.
// The base's own operations take no lock: mLock is for derived classes, which
// say what it guards. Copying copies the error, never the lock: the target keeps
// a fresh, unlocked lock of its own.
class CKVObjectBase {
 public:
  CKVObjectBase();
  CKVObjectBase(const CKVObjectBase& other);
  CKVObjectBase& operator=(const CKVObjectBase& other);
  virtual ~CKVObjectBase();

  void ResetError();

  std::string mLastError;
  int mLastErrorCode = 0;
  CKVCriticalSection mLock;  // named "<not set>" until a derived class names it
};

}  // namespace korvane
