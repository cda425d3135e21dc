#include "engine/net/StopWake.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#define VELTO_SUBSYSTEM "NET"
#include "base/Log.h"

namespace korvane {

StopWake::StopWake() : mFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (mFd < 0) WarningLog(<< "StopWake: no eventfd (errno " << errno << "); stops wait for the poll period");
}

StopWake::~StopWake() {
  if (mFd >= 0) ::close(mFd);
}

void StopWake::signal() const {
  if (mFd < 0) return;
  const uint64_t one = 1;
  // Only fails when the counter is full, and then the loop is woken anyway.
  (void)!::write(mFd, &one, sizeof(one));
}

void StopWake::clear() const {
  if (mFd < 0) return;
  uint64_t count = 0;
  (void)!::read(mFd, &count, sizeof(count));
}

}  // namespace korvane
