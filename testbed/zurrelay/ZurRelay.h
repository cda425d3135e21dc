#pragma once

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace testbed {

// A stand-in relay server for tests: listens on 127.0.0.1, and for every
// link accepted opens a TCP connection to the upstream port (kamailio's TCP
// listener) and passes bytes both ways unchanged. dropLinks() closes every
// link at once, as a relay that lost its client would; dropNewestLink() only
// the link accepted last of those still open. Owns one thread.
class ZurRelay {
 public:
  explicit ZurRelay(int upstreamPort);
  ~ZurRelay();
  ZurRelay(const ZurRelay&) = delete;
  ZurRelay& operator=(const ZurRelay&) = delete;

  int port() const { return mPort; }
  void dropLinks() { mDrop = true; }
  void dropNewestLink() { mDropNewest = true; }
  int linksAccepted() const { return mAccepted; }
  void setAccepting(bool on) { mAccepting = on; }

 private:
  void run();

  int mUpstreamPort;
  int mListenFd = -1;
  int mPort = 0;
  std::atomic<bool> mStop{false};
  std::atomic<bool> mDrop{false};
  std::atomic<bool> mDropNewest{false};
  std::atomic<bool> mAccepting{true};
  std::atomic<int> mAccepted{0};
  std::vector<std::pair<int, int>> mLinks;  // client, upstream; relay thread only
  std::thread mThread;
};

}  // namespace testbed
