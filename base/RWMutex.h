#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace base {

// A reader/writer lock that prefers writers, with one exception: a thread that
// already holds the read lock gets it again at once, even while a writer waits.
// Without that, a reader that re-enters (a listener replaying a roster under the
// registry's read lock) would deadlock against the waiting writer.
// The thread holding the write lock may also take the read lock.
// Thread-safe.
class RWMutex {
 public:
  RWMutex() = default;
  RWMutex(const RWMutex&) = delete;
  RWMutex& operator=(const RWMutex&) = delete;

  void readlock();
  void writelock();
  void unlock();  // releases whichever this thread holds, innermost first

  // For tests and assertions.
  unsigned readerCount() const;
  bool writerWaiting() const;
  unsigned readersWaiting() const;  // new readers queued behind a writer

 private:
  mutable std::mutex mMutex;
  std::condition_variable mReadersDone;
  std::condition_variable mWriterDone;
  std::unordered_map<std::thread::id, unsigned> mReaders;  // guarded by mMutex
  unsigned mReaderTotal = 0;                              // guarded by mMutex
  unsigned mWritersWaiting = 0;                           // guarded by mMutex
  unsigned mReadersWaiting = 0;                           // guarded by mMutex
  bool mWriterActive = false;                             // guarded by mMutex
  std::thread::id mWriter;                                // guarded by mMutex
  unsigned mWriterReads = 0;  // read locks taken by the writer; guarded by mMutex
};

}  // namespace base
