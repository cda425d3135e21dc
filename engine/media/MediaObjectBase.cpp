/*
 * Turns a failed kit call into one line of text, keeps that text and the kit's number as the
 * object's last error, and logs it. The video variants ask the kit for the number and pass it to
 * HandleError, whose warning overload first looks for it in a list of accepted numbers and falls
 * through to the fatal overload when it is not there. mErrorMutex covers the reads and writes of
 * the error here, and is released before the log is written.
 */
#include "engine/media/MediaObjectBase.h"

#include <cstdio>

#define VELTO_SUBSYSTEM "APP"
#include "base/Log.h"

namespace korvane {

namespace {

constexpr const char* kSource = "API/MediaObjectBase";

std::string format(const char* pattern, const char* name, const char* method, int kitError) {
  // One byte more than kMaxErrorText for the terminator; snprintf cuts longer text to 255
  // characters and still terminates it.
  char text[CKVMediaObjectBase::kMaxErrorText + 1];
  std::snprintf(text, sizeof(text), pattern, name ? name : "", method ? method : "", kitError);
  return text;
}

}  // namespace

CKVMediaObjectBase::CKVMediaObjectBase() { mLock.setName("CKVMediaObjectBase"); }

// The base is default-built rather than copied, because its copy constructor would read other's
// error without other.mErrorMutex.
CKVMediaObjectBase::CKVMediaObjectBase(const CKVMediaObjectBase& other) : CKVObjectBase() {
  mLock.setName("CKVMediaObjectBase");
  std::lock_guard<std::mutex> lock(other.mErrorMutex);
  mLastError = other.mLastError;
  mLastErrorCode = other.mLastErrorCode;
}

CKVMediaObjectBase& CKVMediaObjectBase::operator=(const CKVMediaObjectBase& other) {
  if (this == &other) return *this;
  std::string text;
  int code;
  {
    // The two error mutexes are held one after the other, never together, so a = b and b = a on
    // two threads cannot deadlock.
    std::lock_guard<std::mutex> lock(other.mErrorMutex);
    text = other.mLastError;
    code = other.mLastErrorCode;
  }
  std::lock_guard<std::mutex> lock(mErrorMutex);
  mLock = other.mLock;  // a fresh lock; the error is copied below, read under the other's lock
  mLastError = std::move(text);
  mLastErrorCode = code;
  return *this;
}

CKVMediaObjectBase::~CKVMediaObjectBase() = default;

std::string CKVMediaObjectBase::LastErrorText() const {
  std::lock_guard<std::mutex> lock(mErrorMutex);
  return mLastError;
}

int CKVMediaObjectBase::LastErrorCode() const {
  std::lock_guard<std::mutex> lock(mErrorMutex);
  return mLastErrorCode;
}

void CKVMediaObjectBase::HandleError(const char* name, const char* method, bool& failed, int kitError) {
  failed = true;
  const std::string text = format("%s(): failed. GIPS Method: %s, GIPS error: %d", name, method, kitError);
  {
    std::lock_guard<std::mutex> lock(mErrorMutex);
    mLastError = text;
    mLastErrorCode = kitError;
  }
  ErrLog(<< "[" << kSource << "] " << (name ? name : "") << text);
}

void CKVMediaObjectBase::HandleError(const char* name, const char* method, bool& failed, int kitError,
                                     const int* warnings, int warningCount) {
  // A match returns with the last error untouched and failed still at whatever value the caller
  // gave it. A null list skips the loop, so the error is fatal.
  for (int i = 0; warnings && i < warningCount; ++i) {
    if (warnings[i] != kitError) continue;
    DebugLog(<< "[" << kSource << "] " << (name ? name : "")
             << format("%s(): failed. GIPS Method: %s, GIPS error: %d.  Warning only (non-fatal and acceptable)", name,
                       method, kitError));
    return;
  }
  HandleError(name, method, failed, kitError);
}

CKVVideoObjectBase::CKVVideoObjectBase(VideoKitErrorSource* kit) : mVideoKit(kit) {}

CKVVideoObjectBase::~CKVVideoObjectBase() = default;

void CKVVideoObjectBase::HandleVideoError(const char* name, const char* method, bool& failed) {
  HandleError(name, method, failed, mVideoKit ? mVideoKit->GetLastError() : -1);
}

void CKVVideoObjectBase::HandleVideoError(const char* name, const char* method, bool& failed, const int* warnings,
                                          int warningCount) {
  HandleError(name, method, failed, mVideoKit ? mVideoKit->GetLastError() : -1, warnings, warningCount);
}

}  // namespace korvane
