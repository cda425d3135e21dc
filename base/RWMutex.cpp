/*
 * Implements the reader/writer lock with one mutex, two condition variables and a per-thread list
 * of held read locks. The counters in the object decide who may enter; the thread's list tells a
 * re-entering reader from a new one and lets unlock work out what to release. Each lock must
 * therefore be released on the thread that took it.
 */
#include "base/RWMutex.h"

#include <cassert>
#include <cstddef>
#include <vector>

namespace base {

namespace {

// The read locks this thread holds, innermost last. Its capacity is kept, so
// after the first few locks of a thread no lock or unlock allocates.
struct HeldRead {
  const RWMutex* mutex;
  unsigned count;
};

std::vector<HeldRead>& heldReads() {
  thread_local std::vector<HeldRead> held = [] {
    std::vector<HeldRead> v;
    v.reserve(8);
    return v;
  }();
  return held;
}

// The pointer points into the thread's vector, so it is good only until the next push_back or
// erase.
HeldRead* findHeld(const RWMutex* mutex) {
  auto& held = heldReads();
  for (auto it = held.rbegin(); it != held.rend(); ++it) {
    if (it->mutex == mutex) return &*it;
  }
  return nullptr;
}

}  // namespace

void RWMutex::readlock() {
  std::unique_lock<std::mutex> guard(mMutex);
  const auto me = std::this_thread::get_id();
  if (mWriterActive && mWriter == me) {
    // Counted apart from mReaderTotal, so that unlock can give back these inner reads before the
    // write lock.
    ++mWriterReads;
    return;
  }
  if (HeldRead* held = findHeld(this)) {
    // Re-entry: never wait for a queued writer, it is waiting for us.
    ++held->count;
    ++mReaderTotal;
    return;
  }
  ++mReadersWaiting;
  // New readers also wait for queued writers, otherwise a steady flow of readers could keep a
  // writer out for good.
  mWriterDone.wait(guard, [this] { return !mWriterActive && mWritersWaiting == 0; });
  --mReadersWaiting;
  heldReads().push_back({this, 1});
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
    // After writelock, readlock, unlock, unlock, the first unlock takes mWriterReads from 1 to 0
    // and the second frees the write lock.
    if (mWriterReads > 0) {
      --mWriterReads;
      return;
    }
    mWriterActive = false;
    mWriter = std::thread::id();
    // Released before notifying, so that woken threads do not block on mMutex at once.
    guard.unlock();
    // Queued writers sleep on mReadersDone and readers on mWriterDone, so both are woken; readers
    // go back to sleep while a writer is still queued.
    mReadersDone.notify_all();
    mWriterDone.notify_all();
    return;
  }
  HeldRead* held = findHeld(this);
  assert(held != nullptr && "unlock of an RWMutex this thread does not hold");
  if (held == nullptr) return;
  --mReaderTotal;
  if (--held->count == 0) {
    auto& all = heldReads();
    all.erase(all.begin() + (held - all.data()));
  }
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
