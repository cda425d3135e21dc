#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

namespace base {

// A reader/writer lock that prefers writers, with one exception: a thread that
// already holds the read lock gets it again at once, even while a writer waits.
// Without that, a reader that re-enters (a listener replaying a roster under the
// registry's read lock) would deadlock against the waiting writer.
// The thread holding the write lock may also take the read lock.
// Each thread keeps its own record of the read locks it holds, so taking and
// releasing a read lock allocates nothing (the audio thread takes one every 10 ms).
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
  unsigned mReaderTotal = 0;                              // guarded by mMutex
  unsigned mWritersWaiting = 0;                           // guarded by mMutex
  unsigned mReadersWaiting = 0;                           // guarded by mMutex
  bool mWriterActive = false;                             // guarded by mMutex
  std::thread::id mWriter;                                // guarded by mMutex
  unsigned mWriterReads = 0;  // read locks taken by the writer; guarded by mMutex
};

}  // namespace base
