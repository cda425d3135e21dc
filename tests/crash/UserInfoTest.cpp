// The crash user information: the append rule, what a flush stores and what
// waits for the next flush, and the stored form.
#include <gtest/gtest.h>

#include "crash/wrecklog/KVCrashController.h"
#include "crash/wrecklog/UserInfo.h"
#include "platform/IniPreferences.h"
#include "tests/platform/TempFolder.h"

namespace {

using wrecklog::KVCrashController;
using wrecklog::UserInfo;

// Follows crash user information from the controller in the host to the preferences file and back.
// The fixture's stored() opens the file afresh and decodes the record, so the tests see what
// another process would see rather than the controller's memory. Setters change memory alone,
// while an append or an explicit flush writes the record. The format tests then run the encoder
// and decoder directly, without a file.
class UserInfoStore : public ::testing::Test {
 protected:
  // What a reader of the preferences file (Wrecksend) finds.
  std::optional<UserInfo> stored() const {
    platform::IniPreferences reader(mPath);
    const auto text = reader.value(wrecklog::kUserInfoPreferencesKey);
    if (!text) return std::nullopt;
    return wrecklog::decodeUserInfo(*text);
  }

  TempFolder mFolder;
  std::string mPath = mFolder / "preferences.ini";
};

// The first append writes a line end, 14 asterisks and a line end before the text; later ones add
// the text and a line end. An empty append therefore still adds one line end.
TEST_F(UserInfoStore, AppendsStoreAtOnceUnderALineOfAsterisksThenLineByLine) {
  KVCrashController controller(mPath);
  controller.AppendExtraData("A");
  ASSERT_TRUE(stored());
  EXPECT_EQ(*stored(), (UserInfo{{"extra_data", "\n**************\nA\n"}}));
  controller.AppendExtraData("B");
  EXPECT_EQ(*stored(), (UserInfo{{"extra_data", "\n**************\nA\nB\n"}}));
  controller.AppendExtraData("");
  EXPECT_EQ(stored()->at("extra_data"), "\n**************\nA\nB\n\n");
}

TEST_F(UserInfoStore, SettersWaitForTheNextFlush) {
  KVCrashController controller(mPath);
  controller.SetProductName("velto5 (Linux)");
  controller.SetVeltoVersion("5.0.0");
  controller.SetUserName("Undefined");
  EXPECT_FALSE(stored()) << "nothing is stored before a flush";

  ASSERT_TRUE(controller.FlushUserInfoDict());
  const UserInfo first{{"kv_product", "velto5 (Linux)"}, {"kv_version", "5.0.0"}, {"kv_user_name", "Undefined"}};
  EXPECT_EQ(*stored(), first);

  controller.SetUserName("alice");
  EXPECT_EQ(*stored(), first) << "a user name set without a flush is not stored";
  controller.AppendExtraData("machine");  // an append flushes everything set before it
  EXPECT_EQ(stored()->at("kv_user_name"), "alice");
  EXPECT_EQ(stored()->at("extra_data"), "\n**************\nmachine\n");
}

TEST_F(UserInfoStore, EachProcessStartsEmptyAndAFlushReplacesTheStoredRecordWhole) {
  {
    KVCrashController earlier(mPath);
    earlier.SetUserName("bob");
    earlier.AppendExtraData("old");
  }
  // Another key goes into the same file, to show that replacing the user record leaves its
  // neighbours in place.
  platform::IniPreferences other(mPath);
  ASSERT_TRUE(other.setValue("debugLevel", "7"));

  KVCrashController controller(mPath);
  EXPECT_TRUE(controller.userInfo().empty());
  controller.AppendExtraData("new");
  // Neither "bob" nor "old" remains: the new controller did not load the earlier record, and its
  // flush does not merge with it.
  EXPECT_EQ(*stored(), (UserInfo{{"extra_data", "\n**************\nnew\n"}}));
  EXPECT_EQ(platform::IniPreferences(mPath).value("debugLevel"), "7") << "the host's other preferences stay";
}

TEST(UserInfoFormat, AnyTextSurvivesTheStoredForm) {
  // The value contains "%41", which would come back as "A" if the percent sign itself were not
  // escaped.
  const UserInfo info{{"extra_data", "line 1\nline 2\r\n=%41%\x01"},
                      {"kv_user_name", std::string("nul\0inside", 10)},
                      {"key=with%odd\nchars", ""}};
  const std::string text = wrecklog::encodeUserInfo(info);
  EXPECT_EQ(wrecklog::decodeUserInfo(text), info);
  // Empty text is a valid record without entries, unlike the malformed texts below.
  EXPECT_EQ(wrecklog::decodeUserInfo(""), UserInfo{});
}

TEST(UserInfoFormat, MalformedTextIsRefused) {
  // In turn: no equals sign, no closing line end, one hex digit instead of two, digits that are
  // not hex, and a broken escape in the key.
  for (const char* text : {"no-equals\n", "k=v", "k=%4\n", "k=%zz\n", "%=v\n"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(wrecklog::decodeUserInfo(text));
  }
}

}  // namespace
