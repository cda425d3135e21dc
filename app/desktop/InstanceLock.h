#pragma once

#include <QString>

#include <optional>

namespace velto {

// The one running instance of a user: an exclusive flock on a file beside
// the control socket, held for the life of the process. Only the kernel
// decides who holds it, so a second start never depends on the first
// instance's event loop answering in time; a lock left by a dead process is
// released with it. The descriptor is close-on-exec, so programs started
// from here do not keep the lock.
class InstanceLock {
 public:
  enum class State { Ours, HeldElsewhere, Failed };

  // Never blocks: the lock is taken now or it is another's.
  static InstanceLock acquire(const QString& path);
  static QString pathFor(const QString& controlPath) { return controlPath + QStringLiteral(".lock"); }

  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock();

  State state() const { return mState; }
  bool ours() const { return mState == State::Ours; }
  // Why the lock could not be taken (State::Failed).
  QString error() const { return mError; }
  QString path() const { return mPath; }

 private:
  InstanceLock() = default;
  int mFd = -1;
  State mState = State::Failed;
  QString mPath;
  QString mError;
};

}  // namespace velto
