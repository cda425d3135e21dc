/*
 * Checks that a lock file admits one holder at a time, that it comes free both when the holding
 * object ends and when the holding process is killed, and that an unusable path gives a failed
 * state with a reason. The cases share nothing, as each works in a temporary folder of its own.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/desktop/InstanceLock.h"

namespace velto {
namespace {

using State = InstanceLock::State;

TEST(InstanceLock, OneHolderAtATimeAndFreeAgainWhenItEnds) {
  QTemporaryDir dir;
  const QString path = InstanceLock::pathFor(dir.path() + "/velto5-control");
  EXPECT_EQ(path, dir.path() + "/velto5-control.lock");
  {
    InstanceLock first = InstanceLock::acquire(path);
    ASSERT_EQ(first.state(), State::Ours) << first.error().toStdString();
    // Another open of the same file (as a second process would) finds it held.
    EXPECT_EQ(InstanceLock::acquire(path).state(), State::HeldElsewhere);
    // Moved, it is still held.
    InstanceLock moved = std::move(first);
    EXPECT_EQ(InstanceLock::acquire(path).state(), State::HeldElsewhere);
    EXPECT_EQ(QFile(path).permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup), 0);
  }
  EXPECT_EQ(InstanceLock::acquire(path).state(), State::Ours);
}

TEST(InstanceLock, AHolderThatDiesReleasesItWithoutAnyCleanUp) {
  QTemporaryDir dir;
  const QString path = dir.path() + "/velto5-control.lock";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  // The pipe is the handshake: the child writes its byte only after acquire has returned, so the
  // parent does not try the lock before the child's attempt is decided.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    InstanceLock held = InstanceLock::acquire(path);
    const char byte = held.ours() ? 'y' : 'n';
    (void)!::write(ready[1], &byte, 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  // With the parent's own write end closed, a child that dies early makes this read return 0
  // instead of blocking.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(byte, 'y');
  EXPECT_EQ(InstanceLock::acquire(path).state(), State::HeldElsewhere);
  // Killed: no destructor ran, the kernel let go.
  ::kill(child, SIGKILL);
  int status = 0;
  // Waits until the child is really gone, since kill only sends the signal and the lock may still
  // be held when it returns.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(InstanceLock::acquire(path).state(), State::Ours);
}

TEST(InstanceLock, APlaceItCannotUseIsAFailureWithItsReason) {
  QTemporaryDir dir;
  const QString missing = dir.path() + "/no-such-folder/velto5-control.lock";
  const QString link = dir.path() + "/link.lock";
  // The link dangles: the test never creates its target, so a file found there later could only
  // come from following the link.
  ASSERT_TRUE(QFile::link(dir.path() + "/elsewhere", link));
  const QString folder = dir.path() + "/a-folder.lock";
  ASSERT_TRUE(QDir().mkdir(folder));
  for (const QString& path : {missing, link, folder}) {
    const InstanceLock lock = InstanceLock::acquire(path);
    EXPECT_EQ(lock.state(), State::Failed) << path.toStdString();
    EXPECT_TRUE(lock.error().contains(path)) << lock.error().toStdString();
  }
  // The link was not followed: nothing was made where it points.
  EXPECT_FALSE(QFile::exists(dir.path() + "/elsewhere"));
}

}  // namespace
}  // namespace velto
