// Directory paths, the string helpers, posting to the main thread, and the
// dial-string cleaners.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <thread>

#include "app/core/bridge/FoundationAdditions.h"
#include "app/core/bridge/SIPController.h"
#include "tests/app/core/EventLoopWait.h"

namespace velto {
namespace {

TEST(FoundationAdditionsTest, CreateDirectoriesAtPath) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  const QString base = root.path();
  // Prepares the two kinds of starting point: directories that already exist, and a plain file
  // standing where a directory would be needed.
  ASSERT_TRUE(QDir().mkpath(base + "/exists/inner"));
  QFile file(base + "/file");
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();

  struct Case {
    const char* name;
    QString path;
    bool expected;
  } cases[] = {
      {"all there: nothing to make", base + "/exists/inner", true},
      {"new nested directories", base + "/new/a/b", true},
      {"under a file: the next creation fails", base + "/file/sub", false},
      {"the path is a file", base + "/file", false},
      {"empty path", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(createDirectoriesAtPath(c.path), c.expected);
  }
  EXPECT_TRUE(QFileInfo(base + "/new/a/b").isDir());

  // The permissions have to reach the directories made on the way, not just the last one, so the
  // check looks at "private" and not at "x".
  ASSERT_TRUE(createDirectoriesAtPath(base + "/private/x", QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                               QFileDevice::ExeOwner));
  // Masking with the two read flags leaves only them; an empty result means that neither the group
  // nor others can read the directory.
  EXPECT_EQ(QFileInfo(base + "/private").permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
            QFileDevice::Permissions());
}

TEST(FoundationAdditionsTest, StringHelpers) {
  struct Case {
    const char* name;
    QString text;
    QString trimmed;
  } cases[] = {
      {"user and domain", "ann@velto.test", "ann"},
      {"no @", "ann", "ann"},
      {"begins with @", "@velto.test", ""},
      {"empty", "", ""},
      {"two @", "a@b@c", "a"},
  };
  // The text is cut at the first @, so "a@b@c" gives "a", and a text beginning with @ gives an
  // empty one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(stringByTrimmingDomain(c.text), c.trimmed);
  }
  // A missing value, an empty text and a null QString all count as empty.
  EXPECT_TRUE(isEmpty(std::optional<QString>()));
  EXPECT_TRUE(isEmpty(std::optional<QString>("")));
  EXPECT_TRUE(isEmpty(QString()));
  EXPECT_FALSE(isEmpty(std::optional<QString>("x")));
}

TEST(FoundationAdditionsTest, PostOnMainThread) {
  // The test body runs on the main thread, so its id is what the task compares itself with.
  const Qt::HANDLE mainThread = QThread::currentThreadId();
  int ranOnMain = 0;
  bool ranElsewhere = false;
  auto task = [&] {
    if (QThread::currentThreadId() == mainThread) {
      ++ranOnMain;
    } else {
      ranElsewhere = true;
    }
  };
  postOnMainThread(task);
  EXPECT_EQ(ranOnMain, 1) << "on the main thread it runs at once";

  auto context = std::make_unique<QObject>();
  QPointer<QObject> alive(context.get());
  auto doomed = std::make_unique<QObject>();
  QPointer<QObject> gone(doomed.get());
  // Joining at once means all three tasks are posted while this thread handles no events, so none
  // of the two valid ones has run yet.
  std::thread([&] {
    postOnMainThread(task);
    postOnMainThread(alive, task);
    postOnMainThread(gone, task);
  }).join();
  // Deletes the context after the post but before the event loop turns, which clears the QPointer
  // the third task depends on.
  doomed.reset();
  // Three is the direct run plus the two queued tasks whose target still exists.
  ASSERT_TRUE(test::processEventsUntil([&] { return ranOnMain == 3; }));
  // One more round gives a wrongly kept third task the chance to run and raise the count to four.
  QCoreApplication::processEvents();
  EXPECT_EQ(ranOnMain, 3) << "the task of a deleted context is dropped";
  EXPECT_FALSE(ranElsewhere);
}

TEST(SIPControllerTest, DialStringCleanup) {
  struct Case {
    const char* name;
    QString in;
    QString dial;
    QString numeric;
  } cases[] = {
      {"SIP: in capitals stays", "SIP:Bob@Example.com", "SIP:Bob@Example.com", ""},
      {"punctuation dropped, letters kept", "(1) 2-3 x9", "123x9", "1239"},
      {"three characters", "411", "411", "411"},
      {"leading plus", "+1 (2) 3", "+123", "+123"},
      {"plus after a digit", "1+2", "1+2", "12"},
      {"kept symbols", "*#_+a", "*#_+a", "+"},
      {"non-ASCII letters dropped", "ü1é", "1", "1"},
  };
  // Each input goes through both cleaners. The dial form keeps ASCII letters and the symbols *, #,
  // _ and +; the numeric form keeps digits, and a plus only when no digit stands before it. So
  // "1+2" becomes "12", while "*#_+a" leaves "+".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SIPController::cleanupDialNumber(c.in), c.dial);
    EXPECT_EQ(SIPController::cleanupNumericString(c.in), c.numeric);
  }
  // A null text comes back null and not merely empty.
  EXPECT_TRUE(SIPController::cleanupDialNumber(QString()).isNull());
}

}  // namespace
}  // namespace velto
