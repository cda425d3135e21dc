#pragma once
// The calling thread, and every thread and process it starts from here on, in
// a network namespace of the test's own with its loopback up, so a peer may
// sit at a second loopback address (127.0.0.2) or packets may be dropped there
// without touching anything else; the thread goes back when this goes. ok() is
// false when no namespace could be made (not root).
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

namespace testsupport {

class OwnNetwork {
 public:
  OwnNetwork() {
    mHome = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (mHome < 0 || ::unshare(CLONE_NEWNET) != 0) return;
    mMoved = true;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq lo{};
    std::snprintf(lo.ifr_name, sizeof lo.ifr_name, "lo");
    if (fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &lo) == 0) {
      lo.ifr_flags |= IFF_UP;
      mUp = ::ioctl(fd, SIOCSIFFLAGS, &lo) == 0;
    }
    if (fd >= 0) ::close(fd);
  }
  ~OwnNetwork() {
    if (mMoved) ::setns(mHome, CLONE_NEWNET);
    if (mHome >= 0) ::close(mHome);
  }
  OwnNetwork(const OwnNetwork&) = delete;
  OwnNetwork& operator=(const OwnNetwork&) = delete;
  bool ok() const { return mMoved && mUp; }

 private:
  int mHome = -1;
  bool mMoved = false;
  bool mUp = false;
};

}  // namespace testsupport
