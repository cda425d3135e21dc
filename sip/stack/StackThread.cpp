/*
 * Builds a fresh FdSet for each pass of the stack's loop; shutdown() interrupts the stack because
 * its wait may have no time limit.
 */
#include "sip/stack/StackThread.h"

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
    mStack.waitForWork(fdset);
    mStack.process(fdset);
  }
}

}  // namespace sip
