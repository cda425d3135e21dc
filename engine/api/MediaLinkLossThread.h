#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace korvane {

// Takes the media engine's news of a voice channel whose media link broke
// off the thread that saw it (the kit's send thread or a receive thread,
// where the engine must not be called) and runs the owner's work for it, one
// loss at a time, on a thread of its own. post: any thread, also after stop
// (then it does nothing); stop (or the destructor) drops what is still queued
// and joins.
class MediaLinkLossThread {
 public:
  using Work = std::function<void(int channel, const std::string& reason)>;
  explicit MediaLinkLossThread(Work work);
  ~MediaLinkLossThread();
  MediaLinkLossThread(const MediaLinkLossThread&) = delete;
  MediaLinkLossThread& operator=(const MediaLinkLossThread&) = delete;

  void post(int channel, std::string reason);
  void stop();

 private:
  void run();

  Work mWork;
  std::mutex mMutex;
  std::condition_variable mWake;
  std::deque<std::pair<int, std::string>> mQueue;  // guarded by mMutex
  bool mStop = false;                              // guarded by mMutex
  std::thread mThread;
};

}  // namespace korvane
