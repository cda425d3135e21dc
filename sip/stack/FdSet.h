#pragma once

#include <poll.h>

#include <unordered_map>
#include <vector>

namespace sip {

// The descriptors one pass of the stack's select loop waits on, and what was
// ready afterwards. Built on poll(), so descriptor numbers have no upper limit.
// Used by one thread at a time.
class FdSet {
 public:
  void setRead(int fd) { entry(fd).events |= POLLIN; }
  void setWrite(int fd) { entry(fd).events |= POLLOUT; }
  void setExcept(int fd) { entry(fd).events |= POLLPRI; }

  // After select(): POLLERR/POLLHUP count as readable so the owner reads the error.
  bool readyToRead(int fd) const { return revents(fd) & (POLLIN | POLLERR | POLLHUP | POLLNVAL); }
  bool readyToWrite(int fd) const { return revents(fd) & (POLLOUT | POLLERR | POLLNVAL); }
  bool hasException(int fd) const { return revents(fd) & (POLLPRI | POLLERR | POLLNVAL); }

  // Waits up to timeoutMs (negative: forever); returns poll()'s result.
  int selectMilliSeconds(int timeoutMs);
  void clear() {
    mFds.clear();
    mIndex.clear();
  }
  bool empty() const { return mFds.empty(); }

 private:
  pollfd& entry(int fd);
  short revents(int fd) const;

  std::vector<pollfd> mFds;
  std::unordered_map<int, std::size_t> mIndex;
};

}  // namespace sip
