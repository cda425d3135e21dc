#pragma once

namespace sip {

class FdSet;

// Wakes the stack thread out of its select: any thread calls interrupt(); the
// stack thread adds it to its FdSet and calls process() to drain it.
class SelectInterruptor {
 public:
  SelectInterruptor();
  ~SelectInterruptor();
  SelectInterruptor(const SelectInterruptor&) = delete;
  SelectInterruptor& operator=(const SelectInterruptor&) = delete;

  void interrupt();
  void buildFdSet(FdSet& fdset) const;
  void process(const FdSet& fdset);

 private:
  int mFd = -1;
};

}  // namespace sip
