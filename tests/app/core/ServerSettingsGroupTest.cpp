// The upload rule of the service's settings groups: what a close uploads
// after each sequence of downloads, changes, resets and answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/core/rules/ServerSettingsGroup.h"

namespace velto {
namespace {

// Steps: "get:U" starts a download for U, "ok:U"/"fail:U" lands the last one
// while U is logged in, "stale:U" lands the one before it, "edit", "reset",
// "put" starts an upload, "put-ok"/"put-fail" answers it.
struct UploadCase {
  const char* name;
  std::vector<std::string> steps;
  // The user asked about after the last step, who may differ from the one in the steps; "" stands
  // for nobody logged in.
  const char* loggedIn;
  bool uploads;
};

// Each row runs on a fresh group, and needsUpload() is asked once, after its last step. The
// numbers handed out by startDownload() and startUpload() are kept, so that a later step can
// answer a particular request.
TEST(ServerSettingsGroupTest, UploadsOnlyWhatWasDownloadedForTheUserAndChanged) {
  const UploadCase cases[] = {
      {"never downloaded", {"edit"}, "alice", false},
      {"downloaded, unchanged", {"get:alice", "ok:alice"}, "alice", false},
      {"downloaded, changed", {"get:alice", "ok:alice", "edit"}, "alice", true},
      {"changed before the answer", {"get:alice", "edit", "ok:alice"}, "alice", false},
      {"download failed", {"get:alice", "fail:alice", "edit"}, "alice", false},
      {"download still running", {"get:alice", "edit"}, "alice", false},
      {"another user now", {"get:alice", "ok:alice", "edit"}, "bob", false},
      {"logged out", {"get:alice", "ok:alice", "edit"}, "", false},
      {"reset after the change", {"get:alice", "ok:alice", "edit", "reset"}, "alice", false},
      {"answer after a reset", {"get:alice", "reset", "ok:alice", "edit"}, "alice", false},
      {"answer of an older download", {"get:alice", "get:alice", "stale:alice", "edit"}, "alice", false},
      {"answer for the user before", {"get:alice", "ok:bob", "edit"}, "bob", false},
      {"uploaded already", {"get:alice", "ok:alice", "edit", "put"}, "alice", false},
      {"upload failed", {"get:alice", "ok:alice", "edit", "put", "put-fail"}, "alice", true},
      {"upload succeeded", {"get:alice", "ok:alice", "edit", "put", "put-ok"}, "alice", false},
      {"failed upload after a reset", {"get:alice", "ok:alice", "edit", "put", "reset", "put-fail"}, "alice", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServerSettingsGroup group;
    // A row with "stale" needs two "get" steps before it: the second moves the first one's number
    // into before, which is 0 until then.
    quint64 last = 0, before = 0, upload = 0;
    for (const std::string& step : c.steps) {
      const auto colon = step.find(':');
      const std::string verb = step.substr(0, colon);
      // "ok:bob" gives the verb "ok" and the user "bob"; "edit" has no colon, so substr() takes
      // the whole step and the user stays null.
      const QString user = colon == std::string::npos ? QString() : QString::fromStdString(step.substr(colon + 1));
      if (verb == "get") {
        before = last;
        last = group.startDownload(user);
      } else if (verb == "ok" || verb == "fail") {
        // The user here is the one logged in when the answer lands. With "get:alice", "ok:bob" the
        // two differ, and a later edit must not be uploaded for bob.
        group.finishDownload(last, user, verb == "ok");
      } else if (verb == "stale") {
        EXPECT_EQ(group.finishDownload(before, user, true), ServerSettingsGroup::Arrival::Dropped);
      } else if (verb == "edit") {
        group.markChanged();
      } else if (verb == "reset") {
        group.reset();
      } else if (verb == "put") {
        upload = group.startUpload();
      } else if (verb == "put-ok" || verb == "put-fail") {
        // After "put", "reset" the failure still carries the old number and must not bring the
        // discarded change back.
        group.finishUpload(upload, verb == "put-ok");
      } else {
        // Leaves the test at once, so a mistyped step can't pass as a step that does nothing.
        FAIL() << step;
      }
    }
    EXPECT_EQ(group.needsUpload(QString::fromUtf8(c.loggedIn)), c.uploads);
  }
}

TEST(ServerSettingsGroupTest, DownloadsOncePerUserUntilAnUploadSucceeds) {
  ServerSettingsGroup group;
  EXPECT_FALSE(group.needsDownload(""));
  ASSERT_TRUE(group.needsDownload("alice"));
  const quint64 g = group.startDownload("alice");
  EXPECT_FALSE(group.needsDownload("alice"));  // in flight
  // The running download counts for alice alone.
  EXPECT_TRUE(group.needsDownload("bob"));
  EXPECT_EQ(group.finishDownload(g, "alice", true), ServerSettingsGroup::Arrival::Applied);
  EXPECT_FALSE(group.needsDownload("alice"));
  group.markChanged();
  const quint64 u = group.startUpload();
  // The upload is started but unanswered, so what was downloaded still stands; the success below
  // is what makes a new download due.
  EXPECT_FALSE(group.needsDownload("alice"));
  EXPECT_TRUE(group.finishUpload(u, true));
  EXPECT_TRUE(group.needsDownload("alice"));
  // A failed download may be tried again at the next showing.
  const quint64 f = group.startDownload("alice");
  EXPECT_EQ(group.finishDownload(f, "alice", false), ServerSettingsGroup::Arrival::Failed);
  EXPECT_TRUE(group.needsDownload("alice"));
}

}  // namespace
}  // namespace velto
