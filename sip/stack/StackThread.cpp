#include "sip/stack/StackThread.h"

#include <algorithm>

#include "sip/stack/FdSet.h"
#include "sip/stack/SipStack.h"

namespace sip {

StackThread::~StackThread() {
  shutdown();
  join();
}

void StackThread::shutdown() {
  base::ThreadIf::shutdown();
  mStack.interrupt();
}

void StackThread::thread() {
  while (!isShutdown()) {
    FdSet fdset;
    mStack.buildFdSet(fdset);
    fdset.selectMilliSeconds(std::max(0, mStack.getTimeTillNextProcessMS()));
    mStack.process(fdset);
  }
}

}  // namespace sip
