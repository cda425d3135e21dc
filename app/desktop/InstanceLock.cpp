#include "app/desktop/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <QFile>

namespace velto {

InstanceLock InstanceLock::acquire(const QString& path) {
  InstanceLock lock;
  lock.mPath = path;
  const QByteArray native = QFile::encodeName(path);
  // O_NOFOLLOW: a link planted at the place is not followed.
  const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    lock.mError = QStringLiteral("cannot open %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    return lock;
  }
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) {
    lock.mError = QStringLiteral("%1 is not the user's own file").arg(path);
    ::close(fd);
    return lock;
  }
  int result;
  do {
    result = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) {
      lock.mState = State::HeldElsewhere;
    } else {
      lock.mError = QStringLiteral("cannot lock %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(error)));
    }
    return lock;
  }
  // The holder's pid, for whoever looks at the file; the lock is what counts.
  if (::ftruncate(fd, 0) == 0) {
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    (void)!::write(fd, pid.constData(), size_t(pid.size()));
  }
  lock.mFd = fd;
  lock.mState = State::Ours;
  return lock;
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : mFd(std::exchange(other.mFd, -1)),
      mState(std::exchange(other.mState, State::Failed)),
      mPath(std::move(other.mPath)),
      mError(std::move(other.mError)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    if (mFd >= 0) ::close(mFd);
    mFd = std::exchange(other.mFd, -1);
    mState = std::exchange(other.mState, State::Failed);
    mPath = std::move(other.mPath);
    mError = std::move(other.mError);
  }
  return *this;
}

InstanceLock::~InstanceLock() {
  // Closing the last descriptor releases the lock; the file stays, so the
  // next start locks the same inode.
  if (mFd >= 0) ::close(mFd);
}

}  // namespace velto
