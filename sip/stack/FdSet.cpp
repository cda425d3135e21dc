/*
 * Keeps one pollfd per descriptor, found through a map from descriptor to index, so repeated
 * requests for one descriptor merge into one events mask.
 */
#include "sip/stack/FdSet.h"

#include <cerrno>

namespace sip {

pollfd& FdSet::entry(int fd) {
  auto it = mIndex.find(fd);
  if (it != mIndex.end()) {
    return mFds[it->second];
  }
  // An index, unlike a pointer, stays valid when mFds grows.
  mIndex.emplace(fd, mFds.size());
  mFds.push_back(pollfd{fd, 0, 0});
  return mFds.back();
}

short FdSet::revents(int fd) const {
  auto it = mIndex.find(fd);
  return it == mIndex.end() ? 0 : mFds[it->second].revents;
}

int FdSet::selectMilliSeconds(int timeoutMs) {
  for (auto& p : mFds) {
    p.revents = 0;
  }
  int rc;
  do {
    rc = ::poll(mFds.data(), mFds.size(), timeoutMs);
  } while (rc < 0 && errno == EINTR);
  return rc;
}

}  // namespace sip
