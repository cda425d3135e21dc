#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "base/Lock.h"

namespace {

using namespace std::chrono_literals;

// Polls cond until it holds or the deadline passes.
template <typename F>
bool eventually(F cond, std::chrono::milliseconds deadline = 5000ms) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return cond();
}

// Whether another thread could take m right now: one try, no waiting.
template <typename M>
bool freeForOthers(M& m) {
  return std::async(std::launch::async, [&m] {
    if (!m.tryLock()) return false;
    m.unlock();
    return true;
  }).get();
}

TEST(RecursiveMutex, ReentersOnOwnerAndExcludesOthers) {
  base::RecursiveMutex m;
  std::atomic<bool> otherGotIt{false};
  std::thread other;
  {
    base::RecursiveLock outer(m);
    base::RecursiveLock inner(m);  // would deadlock on a plain mutex
    EXPECT_FALSE(freeForOthers(m)) << "another thread could enter while the owner held the lock";
    // Dropping one level must not release it either.
    {
      base::RecursiveLock again(m);
    }
    EXPECT_FALSE(freeForOthers(m));
    other = std::thread([&] {
      base::RecursiveLock l(m);
      otherGotIt = true;
    });
  }
  // The waiting thread gets it once every level is released, and is joined
  // before m goes away (it unlocks m on its way out).
  if (!eventually([&] { return otherGotIt.load(); })) {
    ADD_FAILURE() << "the lock was never released";
    std::abort();  // other still waits on m
  }
  other.join();
  EXPECT_TRUE(freeForOthers(m));
}

TEST(RWMutex, ReaderReentersWhileWriterWaits) {
  base::RWMutex m;
  std::atomic<bool> writerDone{false};
  m.readlock();
  std::thread writer([&] {
    base::WriteLock w(m);
    writerDone = true;
  });
  ASSERT_TRUE(eventually([&] { return m.writerWaiting(); }));
  // Same thread takes the read lock again while the writer queues: must not block.
  std::atomic<bool> reentered{false};
  std::thread guard([&] {
    // Fails the test instead of hanging if re-entry deadlocks.
    if (!eventually([&] { return reentered.load(); }, 3000ms)) std::abort();
  });
  m.readlock();
  reentered = true;
  guard.join();
  EXPECT_FALSE(writerDone);
  m.unlock();
  // One level is still held: the writer is still queued, not through.
  EXPECT_EQ(m.readerCount(), 1u);
  EXPECT_TRUE(m.writerWaiting()) << "writer ran while a read lock was still held";
  EXPECT_FALSE(writerDone);
  m.unlock();
  writer.join();
  EXPECT_TRUE(writerDone);
}

TEST(RWMutex, NewReaderWaitsBehindQueuedWriter) {
  base::RWMutex m;
  std::atomic<int> order{0};
  std::atomic<int> writerAt{-1};
  std::atomic<int> readerAt{-1};
  m.readlock();
  std::thread writer([&] {
    base::WriteLock w(m);
    writerAt = order++;
  });
  ASSERT_TRUE(eventually([&] { return m.writerWaiting(); }));
  std::thread reader([&] {
    base::ReadLock r(m);
    readerAt = order++;
  });
  EXPECT_TRUE(eventually([&] { return m.readersWaiting() == 1; })) << "a fresh reader overtook the waiting writer";
  EXPECT_EQ(readerAt, -1);
  m.unlock();
  writer.join();
  reader.join();
  EXPECT_LT(writerAt, readerAt);
  EXPECT_EQ(m.readersWaiting(), 0u);
}

TEST(RWMutex, ReadersShareAndWriterExcludes) {
  base::RWMutex m;
  std::atomic<int> inside{0};
  std::atomic<int> maxInside{0};
  std::atomic<bool> overlap{false};
  int counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        if (i % 10 == 0) {
          base::WriteLock w(m);
          if (inside.load() != 0) overlap = true;
          ++counter;
        } else {
          base::ReadLock r(m);
          int now = ++inside;
          int prev = maxInside.load();
          while (now > prev && !maxInside.compare_exchange_weak(prev, now)) {}
          --inside;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(overlap);
  EXPECT_EQ(counter, 4 * 20);
  EXPECT_EQ(m.readerCount(), 0u);
}

TEST(RWMutex, WriterMayTakeReadLock) {
  base::RWMutex m;
  base::WriteLock w(m);
  base::ReadLock r(m);  // must not deadlock
  SUCCEED();
}

}  // namespace
