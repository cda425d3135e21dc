// Speed-dial expansion: the shortcut table, chained shortcuts, empty texts,
// and addresses left alone.
#include <gtest/gtest.h>

#include "app/core/presence/CustomStatuses.h"
#include "app/core/calls/DialStringShortcuts.h"
#include "app/core/services/Settings.h"
#include "platform/FakePreferences.h"

namespace velto {
namespace {

// The keys !, $, %, ^, & and * stand for shortcut1 to shortcut6 and are replaced in that order,
// each pass working on the text left by the one before. With shortcut1 "$1" and shortcut2 "44",
// "!" becomes "$1" and then "441". A "!" that comes out of shortcut2 stays, since the pass for "!"
// is already over. Text holding an address is returned as it came.
TEST(DialStringShortcutsTest, ExpandsInOrderAndLeavesAddressesAlone) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> stored;
    QString dial;
    QString expected;
  };
  const Case cases[] = {
      {"shortcut alone", {{"shortcut1", "411"}}, "!", "411"},
      {"star code untouched", {{"shortcut1", "411"}}, "*99", "*99"},
      {"star shortcut replaces star codes", {{"shortcut6", "00"}}, "*99*", "009900"},
      {"chained: a later key in an earlier text", {{"shortcut1", "$1"}, {"shortcut2", "44"}}, "!", "441"},
      {"earlier key in a later text stays", {{"shortcut1", "9"}, {"shortcut2", "!"}}, "$", "!"},
      {"empty text keeps the key", {{"shortcut3", ""}}, "%12", "%12"},
      {"every key once", {{"shortcut1", "1"}, {"shortcut2", "2"}, {"shortcut3", "3"}, {"shortcut4", "4"},
                          {"shortcut5", "5"}, {"shortcut6", "6"}}, "!$%^&*", "123456"},
      {"nothing stored", {}, "!$%", "!$%"},
      {"address with @ untouched", {{"shortcut1", "411"}, {"shortcut5", "x"}}, "bob!&@velto.test", "bob!&@velto.test"},
      {"sip address untouched", {{"shortcut6", "00"}}, "sip:*99@pbx.test", "sip:*99@pbx.test"},
      {"empty dial", {{"shortcut1", "411"}}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets its own store, so shortcuts of one row cannot reach the next.
    platform::FakePreferences prefs(c.stored);
    const Settings settings(prefs);
    EXPECT_EQ(expandDialString(c.dial, loadDialShortcuts(settings)), c.expected);
  }
}

// The stored order is gamma, Alpha, beta and the expected order is by title. The bare 42 is no
// object and is skipped without losing its neighbours.
TEST(CustomStatusesTest, ReadsSortsAndMendsTheStoredList) {
  const QString text = QStringLiteral(
      R"([{"title":"gamma","statusNote":"g","state":3,"uuid":"U-3"},{"title":"Alpha","state":7,"uuid":"U-1"},)"
      R"(42,{"title":"beta","statusNote":"b","state":0}])");
  const std::vector<CustomStatus> list = customStatusesFromJson(text);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].title, "Alpha");
  EXPECT_FALSE(list[0].isAway());  // an unknown state is available
  EXPECT_EQ(list[1].title, "beta");
  EXPECT_FALSE(list[1].uuid.isEmpty());  // given one
  EXPECT_EQ(list[2].title, "gamma");
  EXPECT_TRUE(list[2].isAway());
  // Writing and reading back must keep the uuid that beta was given on the first read, or the
  // entry would change identity with each load.
  const std::vector<CustomStatus> again = customStatusesFromJson(customStatusesToJson(list));
  ASSERT_EQ(again.size(), 3u);
  EXPECT_EQ(again[1].uuid, list[1].uuid);
  EXPECT_EQ(again[2].statusNote, "g");
  EXPECT_TRUE(customStatusesFromJson(QStringLiteral("not json")).empty());
}

}  // namespace
}  // namespace velto
