// The dial field's recent-numbers menu: titles, headings, the ten-item cap
// per list, no title twice, the empty mark; a chosen item hands its address
// on, and a "&" in a peer's name shows as itself.
#include <QAction>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include "app/calls/RecentNumbersMenu.h"
#include "tests/support/Screenshots.h"
#include "tests/support/WindowTests.h"

namespace velto {
namespace {

// Builds a call the way a stored record would, through CallListItem::fromRecord. The tests below
// leave type at 0 for dialled calls and pass 1 for missed ones.
CallListItem recentCall(const QString& name, const QString& address, int type = 0) {
  QVariantMap record{{"type", type}, {"remote_call_address", address}, {"dialog_id", name + address}};
  // Tests for null, not empty: QString() leaves the name key out of the record altogether, while
  // "" would still store an empty name.
  if (!name.isNull()) record.insert("remote_full_name", name);
  return CallListItem::fromRecord(record);
}

using Item = RecentNumbersMenu::Item;

TEST(RecentNumbersMenuTest, TitlesHeadingsAndDuplicates) {
  const Item dialedHeading{"Recent Dialed Calls", "", true};
  const Item missedHeading{"Recent Missed Calls", "", true};
  // Each row gives both input lists and the whole menu expected. A dialled title joins name and
  // address, as in "Bob (bob)", but is the address alone when there is no name, when the name is
  // one character ("X" gives "carol") or when both are equal ("dave"). Missed calls differ: a
  // nameless one is dropped even with a long address, and "Z" stays as the bare title.
  const struct {
    const char* name;
    QList<CallListItem> dialed;
    QList<CallListItem> missed;
    QList<Item> expected;
  } cases[] = {
      {"nothing", {}, {}, {{"No Recent Calls or Favorites", "", true}}},
      {"dialled titles",
       {recentCall("Bob", "bob"), recentCall(QString(), "5551234"), recentCall("X", "carol"),
        recentCall("dave", "dave")},
       {},
       {dialedHeading, {"Bob (bob)", "bob", false}, {"5551234", "5551234", false}, {"carol", "carol", false},
        {"dave", "dave", false}}},
      {"short titles and empty addresses skipped",
       {recentCall(QString(), "7"), recentCall("Eve", ""), recentCall("Bob", "bob"), recentCall("Bob", "bob")},
       {},
       {dialedHeading, {"Bob (bob)", "bob", false}}},
      {"missed needs a name and keeps a short one",
       {},
       {recentCall(QString(), "5551234", 1), recentCall("Z", "zed", 1), recentCall("Amy", "amy", 1)},
       {missedHeading, {"Z", "zed", false}, {"Amy (amy)", "amy", false}}},
      {"a title in both lists shows once",
       {recentCall("Bob", "bob")},
       {recentCall("Bob", "bob", 1), recentCall("Carol", "carol", 1)},
       {dialedHeading, {"Bob (bob)", "bob", false}, missedHeading, {"Carol (carol)", "carol", false}}},
      {"headings even when every entry is skipped", {recentCall(QString(), "")}, {}, {dialedHeading}},
  };
  for (const auto& c : cases) {
    // A failed EXPECT lets the loop go on, so the trace tells which row it came from.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RecentNumbersMenu::items(c.dialed, c.missed), c.expected);
  }
}

TEST(RecentNumbersMenuTest, AtMostTenFromEachList) {
  QList<CallListItem> dialed, missed;
  for (int i = 0; i < 14; ++i) {
    dialed.append(recentCall(QStringLiteral("Dial %1").arg(i), QStringLiteral("d%1").arg(i)));
    missed.append(recentCall(QStringLiteral("Miss %1").arg(i), QStringLiteral("m%1").arg(i), 1));
  }
  // Skipped entries do not count against the ten.
  dialed.prepend(recentCall(QString(), ""));
  // Both lists hold more than the cap. Had the blank first entry used up a slot, the dialled part
  // would end at d8 and the total would be 21, not 22.
  const QList<Item> items = RecentNumbersMenu::items(dialed, missed);
  // Must stop the test on failure, because the at() calls below need all 22 entries.
  ASSERT_EQ(items.size(), 2 + 2 * RecentNumbersMenu::kMaxPerList);
  // Index 0 is the dialled heading, 1 to 10 are d0 to d9, 11 is the missed heading and 12 to 21
  // are m0 to m9.
  EXPECT_EQ(items.at(1).address, "d0");
  EXPECT_EQ(items.at(10).address, "d9");
  EXPECT_TRUE(items.at(11).heading);
  EXPECT_EQ(items.at(21).address, "m9");
}

TEST(RecentNumbersMenuTest, AChosenItemHandsItsAddressOnAndNamesStayText) {
  VELTO_REQUIRE_WINDOWS();
  QMenu menu;
  QStringList chosen;
  RecentNumbersMenu::fill(menu,
                          RecentNumbersMenu::items({recentCall("Bob & Co", "sip:bob@example.test")},
                                                   {recentCall("<b>Carol</b>", "carol", 1)}),
                          [&](const QString& address) { chosen.append(address); });
  const QList<QAction*> actions = menu.actions();
  ASSERT_EQ(actions.size(), 4);
  EXPECT_FALSE(actions.at(0)->isEnabled());
  EXPECT_FALSE(actions.at(2)->isEnabled());
  // Qt reads a single "&" in action text as a shortcut marker, so a literal one has to be doubled;
  // iconText() gives the text with the markers resolved.
  EXPECT_EQ(actions.at(1)->text().trimmed(), "Bob && Co (sip:bob@example.test)");
  EXPECT_EQ(actions.at(1)->iconText().trimmed(), "Bob & Co (sip:bob@example.test)");
  // popup() returns at once, unlike exec(), so the test can go on while the menu is open.
  menu.popup(QPoint(100, 100));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
  screenshots::save(&menu, QStringLiteral("calls"), QStringLiteral("recents-menu"));
  actions.at(1)->trigger();
  actions.at(3)->trigger();
  actions.at(0)->trigger();  // a heading: nothing
  EXPECT_EQ(chosen, (QStringList{"sip:bob@example.test", "carol"}));
  // Filled again: the old items are gone.
  RecentNumbersMenu::fill(menu, RecentNumbersMenu::items({}, {}), {});
  // Asks the menu again, since the earlier list still holds the pointers from before the refill.
  // The empty callback is enough here: the one entry left is a heading.
  ASSERT_EQ(menu.actions().size(), 1);
  EXPECT_EQ(menu.actions().at(0)->text(), "No Recent Calls or Favorites");
}

}  // namespace
}  // namespace velto
