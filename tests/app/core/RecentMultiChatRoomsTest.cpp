/*
 * Checks the list of recently joined rooms, kept as text in the preferences. toJson and fromJson
 * turn names into stored text and back, remember works out the new list from the old one, and
 * rememberJoined and load do this over the settings. Names are unique without regard to case, and
 * the newest stands first, so the bound cuts off the oldest.
 */
#include <gtest/gtest.h>

#include "app/core/chat/RecentMultiChatRooms.h"
#include "app/core/services/Settings.h"
#include "platform/FakePreferences.h"

namespace {

using velto::RecentMultiChatRooms;

// What cannot be used is skipped without an error: text that is no JSON array gives no names, and
// of the five entries in the broken row only the last survives, trimmed to lunch. Of two spellings
// the first read stays, here Talk.
TEST(RecentMultiChatRooms, ReadingTable) {
  struct Case {
    const char* name;
    const char* stored;
    QStringList names;
  } cases[] = {
      {"in stored order", R"([{"name":"talk"},{"name":"lunch"}])", {"talk", "lunch"}},
      {"not JSON", "talk,lunch", {}},
      {"not an array", R"({"name":"talk"})", {}},
      {"broken entries skipped", R"([{"name":""},{"title":"x"},"plain",{"name":5},{"name":" lunch "}])", {"lunch"}},
      {"a name once, whatever its case", R"([{"name":"Talk"},{"name":"talk"},{"name":"lunch"}])", {"Talk", "lunch"}},
  };
  for (const Case& c : cases) EXPECT_EQ(RecentMultiChatRooms::fromJson(QString::fromUtf8(c.stored)), c.names) << c.name;

  // A long stored list is cut to the bound.
  QStringList many;
  for (int i = 0; i < 25; ++i) many << QStringLiteral("room%1").arg(i);
  const QStringList read = RecentMultiChatRooms::fromJson(RecentMultiChatRooms::toJson(many));
  ASSERT_EQ(read.size(), RecentMultiChatRooms::kMaxRooms);
  EXPECT_EQ(read.front(), "room0");
}

// Unlike reading, joining keeps the newest spelling: Talk in the list becomes talk at the front.
TEST(RecentMultiChatRooms, AJoinedRoomGoesFirstOnceAndTheOldestFallsOff) {
  struct Case {
    const char* name;
    QStringList before;
    const char* joined;
    QStringList after;
  } cases[] = {
      {"first room", {}, "talk", {"talk"}},
      {"new room in front", {"lunch"}, "talk", {"talk", "lunch"}},
      {"again: moved to the front", {"lunch", "talk", "news"}, "talk", {"talk", "lunch", "news"}},
      {"again in another case: the new spelling", {"lunch", "Talk"}, "talk", {"talk", "lunch"}},
      {"blank name: nothing", {"lunch"}, "  ", {"lunch"}},
      {"trimmed", {}, " talk ", {"talk"}},
  };
  for (const Case& c : cases) EXPECT_EQ(RecentMultiChatRooms::remember(c.before, QString::fromUtf8(c.joined)), c.after) << c.name;

  QStringList full;
  for (int i = 0; i < RecentMultiChatRooms::kMaxRooms; ++i) full << QStringLiteral("room%1").arg(i);
  const QStringList after = RecentMultiChatRooms::remember(full, QStringLiteral("fresh"));
  ASSERT_EQ(after.size(), RecentMultiChatRooms::kMaxRooms);
  EXPECT_EQ(after.front(), "fresh");
  // The list was full, so the new name pushes out the last entry, which is the one joined longest
  // ago.
  EXPECT_FALSE(after.contains(QStringLiteral("room%1").arg(RecentMultiChatRooms::kMaxRooms - 1)));

  // Through the preferences: written as the array of names, read back in order.
  platform::FakePreferences prefs;
  velto::Settings settings{prefs};
  RecentMultiChatRooms::rememberJoined(settings, QStringLiteral("lunch"));
  RecentMultiChatRooms::rememberJoined(settings, QStringLiteral("talk"));
  EXPECT_EQ(prefs.stringValue(RecentMultiChatRooms::kKey), R"([{"name":"talk"},{"name":"lunch"}])");
  EXPECT_EQ(RecentMultiChatRooms::load(settings), QStringList({"talk", "lunch"}));
}

}  // namespace
