// Presence items: the engine's presence number and the refresh in place.
#include <gtest/gtest.h>

#include "engine/xmpp/PresenceItem.h"

namespace korvane {
namespace {

// The show value decides first, and the message only refines "available". "Idle" therefore gives
// KORVPS_IDLE when available but leaves "away" and "unavailable" as they are. The word has to
// stand alone, so "Idleness" stays online, and case counts: "on the phone" is not "On the Phone".
TEST(PresenceItemTest, PresenceState) {
  const struct {
    const char* name;
    // An int instead of the enum, so that the table can also hold 42, a value outside the named
    // ones, which must come out as online.
    int show;
    const char* message;
    KORV_PRESENCE_STATE state;
  } cases[] = {
      {"unavailable", KVX_SHOW_UNAVAILABLE, "Idle", KORVPS_OFFLINE},
      {"available", KVX_SHOW_AVAILABLE, nullptr, KORVPS_ONLINE},
      {"idle alone", KVX_SHOW_AVAILABLE, "Idle", KORVPS_IDLE},
      {"idle with a note", KVX_SHOW_AVAILABLE, "Idle since noon", KORVPS_IDLE},
      {"idle glued to a word", KVX_SHOW_AVAILABLE, "Idleness", KORVPS_ONLINE},
      {"on the phone", KVX_SHOW_AVAILABLE, "On the Phone", KORVPS_ON_THE_PHONE},
      {"on the phone, other case", KVX_SHOW_AVAILABLE, "on the phone", KORVPS_ONLINE},
      {"chat", KVX_SHOW_CHAT, nullptr, KORVPS_CHAT},
      {"away", KVX_SHOW_AWAY, "Idle", KORVPS_AWAY},
      {"extended away", KVX_SHOW_XA, nullptr, KORVPS_EXTENDED_AWAY},
      {"do not disturb", KVX_SHOW_DND, nullptr, KORVPS_DO_NOT_DISTURB},
      {"invisible", KVX_SHOW_INVISIBLE, nullptr, KORVPS_INVISIBLE},
      {"unknown show", 42, nullptr, KORVPS_ONLINE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PresenceItem item("bob@velto.test/desk", static_cast<kvx_showtype>(c.show), KVX_TYPE_AVAILABLE, c.message,
                      nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(item.presenceState(), c.state);
  }
}

TEST(PresenceItemTest, FieldsAndNullTexts) {
  PresenceItem item("bob@velto.test/desk", KVX_SHOW_AWAY, KVX_TYPE_AVAILABLE, "out", "0123abcd", "node", "ver", "ext");
  EXPECT_EQ(item.jid.bare, "bob@velto.test");
  EXPECT_EQ(item.jid.resource, "desk");
  EXPECT_EQ(item.message, "out");
  EXPECT_EQ(item.avatarSha1, "0123abcd");
  EXPECT_EQ(item.nodeCaps, "node");
  EXPECT_EQ(item.nodeVersion, "ver");
  EXPECT_EQ(item.nodeFeatureExtensions, "ext");
  EXPECT_EQ(item.sub, KVX_TYPE_AVAILABLE);

  // Null texts must turn into empty strings, and a null chat id into an invalid one, without a
  // crash.
  PresenceItem empty(nullptr, KVX_SHOW_AVAILABLE, KVX_TYPE_NONE, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_TRUE(empty.jid.invalid);
  EXPECT_TRUE(empty.message.empty());
  EXPECT_TRUE(empty.nodeFeatureExtensions.empty());
}

TEST(PresenceItemTest, RefreshKeepsTheFirstSeenTime) {
  PresenceItem listed("bob@velto.test/desk", KVX_SHOW_AVAILABLE, KVX_TYPE_AVAILABLE, nullptr, nullptr, nullptr,
                      nullptr, nullptr);
  listed.createdAt = 1000;  // as if seen long ago
  PresenceItem newer("bob@velto.test/desk", KVX_SHOW_DND, KVX_TYPE_AVAILABLE, "busy", "ff", nullptr, nullptr,
                     nullptr);
  // Assignment is the refresh: show, message and avatar hash come from the newer item, while
  // createdAt keeps the 1000 of the listed one.
  listed = newer;
  EXPECT_EQ(listed.createdAt, 1000);
  EXPECT_EQ(listed.show, KVX_SHOW_DND);
  EXPECT_EQ(listed.message, "busy");
  EXPECT_EQ(listed.avatarSha1, "ff");

  // An assignment that cleared its strings before copying them would lose "busy" here.
  PresenceItem& same = listed;
  listed = same;  // self-assignment leaves it alone
  EXPECT_EQ(listed.message, "busy");

  // Clears the item back to unavailable with an empty id, but createdAt survives this too.
  listed.init();
  EXPECT_EQ(listed.createdAt, 1000);
  EXPECT_TRUE(listed.jid.bare.empty());
  EXPECT_EQ(listed.show, KVX_SHOW_UNAVAILABLE);
}

}  // namespace
}  // namespace korvane
