#pragma once

#include <mutex>
#include <string>

#include "engine/media/ObjectBase.h"

namespace korvane {

// The last error number of the video half of the media kit, as the video
// objects ask it right after a failed kit call. The video engine supplies it;
// borrowed, it outlives every object that reports through it.
class VideoKitErrorSource {
 public:
  virtual ~VideoKitErrorSource() = default;
  virtual int GetLastError() = 0;
};

// Reports failed media-kit calls the same way for every media object: a
// one-line text made from the kit's error number, kept with the number as the
// object's last error, and written to the engine log. The last error is written
// and read under a lock of its own (several threads report through one video
// engine), never under mLock, which the derived classes keep for their work.
// Threads: any.
class CKVMediaObjectBase : public CKVObjectBase {
 public:
  static constexpr std::size_t kMaxErrorText = 255;

  CKVMediaObjectBase();
  CKVMediaObjectBase(const CKVMediaObjectBase& other);
  CKVMediaObjectBase& operator=(const CKVMediaObjectBase& other);
  ~CKVMediaObjectBase() override;

  std::string LastErrorText() const;
  int LastErrorCode() const;

 protected:
  // Fatal: failed becomes true; text and number become the last error.
  void HandleError(const char* name, const char* method, bool& failed, int kitError);
  // A kitError among the first warningCount warnings is only logged.
  void HandleError(const char* name, const char* method, bool& failed, int kitError, const int* warnings,
                   int warningCount);

 private:
  mutable std::mutex mErrorMutex;  // guards the inherited mLastError and mLastErrorCode
};

// A media object over the video half of the kit: asks the kit's last error
// itself. Call HandleVideoError right after the failed kit call.
class CKVVideoObjectBase : public CKVMediaObjectBase {
 public:
  explicit CKVVideoObjectBase(VideoKitErrorSource* kit);
  ~CKVVideoObjectBase() override;

 protected:
  void HandleVideoError(const char* name, const char* method, bool& failed);
  void HandleVideoError(const char* name, const char* method, bool& failed, const int* warnings, int warningCount);
  VideoKitErrorSource* videoKit() const { return mVideoKit; }

 private:
  VideoKitErrorSource* mVideoKit;  // borrowed; may be null (then the number is -1)
};

}  // namespace korvane
