/*
 * Hands work from posting threads to a single worker: post queues a pair and wakes run, which
 * takes entries in order until stop sets the flag under the same mutex.
 */
#include "engine/api/MediaLinkLossThread.h"

namespace korvane {

MediaLinkLossThread::MediaLinkLossThread(Work work) : mWork(std::move(work)), mThread([this] { run(); }) {}

MediaLinkLossThread::~MediaLinkLossThread() { stop(); }

void MediaLinkLossThread::stop() {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mStop = true;
    mQueue.clear();
  }
  mWake.notify_all();
  // The work itself may call stop, and a thread that joins itself would never finish.
  if (mThread.joinable() && mThread.get_id() != std::this_thread::get_id()) mThread.join();
}

void MediaLinkLossThread::post(int channel, std::string reason) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mStop) return;
    mQueue.emplace_back(channel, std::move(reason));
  }
  mWake.notify_one();
}

void MediaLinkLossThread::run() {
  std::unique_lock<std::mutex> lock(mMutex);
  for (;;) {
    mWake.wait(lock, [this] { return mStop || !mQueue.empty(); });
    if (mStop) return;
    auto [channel, reason] = std::move(mQueue.front());
    mQueue.pop_front();
    // Unlocked during the work, so post never waits for it.
    lock.unlock();
    if (mWork) mWork(channel, reason);
    lock.lock();
  }
}

}  // namespace korvane
