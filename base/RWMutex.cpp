#include "base/RWMutex.h"

#include <cassert>

namespace base {

void RWMutex::readlock() {
  std::unique_lock<std::mutex> guard(mMutex);
  const auto me = std::this_thread::get_id();
  if (mWriterActive && mWriter == me) {
    ++mWriterReads;
    return;
  }
  auto it = mReaders.find(me);
  if (it != mReaders.end()) {
    // Re-entry: never wait for a queued writer, it is waiting for us.
    ++it->second;
    ++mReaderTotal;
    return;
  }
  ++mReadersWaiting;
  mWriterDone.wait(guard, [this] { return !mWriterActive && mWritersWaiting == 0; });
  --mReadersWaiting;
  mReaders[me] = 1;
  ++mReaderTotal;
}

void RWMutex::writelock() {
  std::unique_lock<std::mutex> guard(mMutex);
  ++mWritersWaiting;
  mReadersDone.wait(guard, [this] { return !mWriterActive && mReaderTotal == 0; });
  --mWritersWaiting;
  mWriterActive = true;
  mWriter = std::this_thread::get_id();
}

void RWMutex::unlock() {
  std::unique_lock<std::mutex> guard(mMutex);
  const auto me = std::this_thread::get_id();
  if (mWriterActive && mWriter == me) {
    if (mWriterReads > 0) {
      --mWriterReads;
      return;
    }
    mWriterActive = false;
    mWriter = std::thread::id();
    guard.unlock();
    mReadersDone.notify_all();
    mWriterDone.notify_all();
    return;
  }
  auto it = mReaders.find(me);
  assert(it != mReaders.end() && "unlock of an RWMutex this thread does not hold");
  if (it == mReaders.end()) return;
  --mReaderTotal;
  if (--it->second == 0) mReaders.erase(it);
  if (mReaderTotal == 0) {
    guard.unlock();
    mReadersDone.notify_all();
  }
}

unsigned RWMutex::readerCount() const {
  std::lock_guard<std::mutex> guard(mMutex);
  return mReaderTotal;
}

bool RWMutex::writerWaiting() const {
  std::lock_guard<std::mutex> guard(mMutex);
  return mWritersWaiting > 0;
}

unsigned RWMutex::readersWaiting() const {
  std::lock_guard<std::mutex> guard(mMutex);
  return mReadersWaiting;
}

}  // namespace base
