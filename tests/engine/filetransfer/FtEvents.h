#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "engine/xmpp/FileTransferManager.h"

namespace testing_ft {

struct FtEvent {
  korvane::KORV_FILETRANSFER_STATUS status;
  std::string file, jid, desc, id;
  bool fromContact = false;
  int64_t size = -1;  // an offer's size, -1 when unknown
};

// Records one manager's file-transfer events; waits have deadlines. A hook
// runs after each event is recorded, outside the lock.
class FtEvents {
 public:
  korvane::FileTransferManager::EventSink sink();
  bool waitFor(korvane::KORV_FILETRANSFER_STATUS status, const std::string& id, int timeoutMs = 20000);
  // Until one event of any of `statuses` has come for `id`.
  bool waitForAny(std::initializer_list<korvane::KORV_FILETRANSFER_STATUS> statuses, const std::string& id,
                  int timeoutMs = 20000);
  std::vector<FtEvent> all() const;
  std::vector<FtEvent> of(korvane::KORV_FILETRANSFER_STATUS status, const std::string& id) const;
  void setHook(std::function<void(const FtEvent&)> hook);

 private:
  mutable std::mutex mMutex;
  std::condition_variable mCv;
  std::vector<FtEvent> mEvents;
  std::function<void(const FtEvent&)> mHook;
};

// A folder of its own under the system's temporary folder, removed at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return mPath; }
  std::filesystem::path operator/(const std::string& name) const { return mPath / name; }

 private:
  std::filesystem::path mPath;
};

std::string sha256OfFile(const std::filesystem::path& path);
// Deterministic bytes of the given size.
void writePattern(const std::filesystem::path& path, size_t size, unsigned seed = 1);

}  // namespace testing_ft
