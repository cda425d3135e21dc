#pragma once

#include "base/ThreadIf.h"

namespace sip {

class SipStack;

// Runs a stack's select loop until shutdown. The stack must outlive the
// thread; the owner calls shutdown() and join() (the destructor does both).
class StackThread : public base::ThreadIf {
 public:
  explicit StackThread(SipStack& stack) : mStack(stack) {}
  ~StackThread() override;

  void thread() override;
  void shutdown() override;

 private:
  SipStack& mStack;
};

}  // namespace sip
