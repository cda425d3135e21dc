/*
 * Backs the wake-up with a non-blocking eventfd: a write makes the descriptor readable, and one
 * read resets its counter to zero.
 */
#include "sip/stack/SelectInterruptor.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <system_error>

#include "sip/stack/FdSet.h"

namespace sip {

SelectInterruptor::SelectInterruptor() : mFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (mFd < 0) {
    throw std::system_error(errno, std::generic_category(), "eventfd");
  }
}

SelectInterruptor::~SelectInterruptor() { ::close(mFd); }

void SelectInterruptor::interrupt() {
  uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(mFd, &one, sizeof one);
}

void SelectInterruptor::buildFdSet(FdSet& fdset) const { fdset.setRead(mFd); }

void SelectInterruptor::process(const FdSet& fdset) {
  if (fdset.readyToRead(mFd)) {
    uint64_t value;
    // Three interrupt() calls before this point leave the counter at 3; this single read takes it
    // back to 0.
    [[maybe_unused]] auto n = ::read(mFd, &value, sizeof value);
  }
}

}  // namespace sip
