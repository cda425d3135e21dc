#pragma once

namespace korvane {

// Wakes a receive loop that waits in poll(): the owner raises its stop flag, then
// signal(); the loop polls fd() with its sockets and, once it is readable,
// clear()s it and looks at the flag. An eventfd, so a signal given before the loop
// starts waiting is not lost, and one left from an earlier stop only makes the
// loop look at its flag once more. Should the eventfd not be made, fd() is -1
// (poll ignores it) and the loop falls back on its poll period.
// signal: any thread; clear: the loop's thread.
class StopWake {
 public:
  StopWake();
  ~StopWake();
  StopWake(const StopWake&) = delete;
  StopWake& operator=(const StopWake&) = delete;

  int fd() const { return mFd; }
  void signal() const;
  void clear() const;

 private:
  const int mFd;
};

}  // namespace korvane
