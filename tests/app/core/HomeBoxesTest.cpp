/*
 * Checks the functions that turn account data into what the home boxes show: a picture, a text, a
 * link text and whether the box is enabled. Absent data greys a box out, and for call-in numbers
 * that differs from a list that is present but empty. The functions take their data, and for
 * missed calls the current time, as arguments, so fixed inputs give fixed results.
 */
#include "app/core/rules/HomeBoxes.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace velto {
namespace {

using namespace homeboxes;

TEST(HomeBoxesTest, Balance) {
  struct Case {
    std::optional<QString> value;
    const char* statusBar;
    const char* text;
    const char* picture;
  };
  // Absent and empty values look the same. An amount is rounded to two decimals, and the box adds
  // a thousands separator and the currency that the status bar leaves out: 1234.567 gives $1234.57
  // there and $1,234.57 USD here.
  const Case cases[] = {
      {std::nullopt, "n/a", "Call Out Balance: n/a", "callout-button-grey"},
      {QString(""), "n/a", "Call Out Balance: n/a", "callout-button-grey"},
      {QString("12.5"), "$12.50", "Call Out Balance: $12.50 USD", "callout-button"},
      {QString("1234.567"), "$1234.57", "Call Out Balance: $1,234.57 USD", "callout-button"},
      {QString("n/a"), "n/a", "Call Out Balance: n/a", "callout-button"},
      {QString("lots"), "lots", "Call Out Balance: lots", "callout-button"},  // shown as it came
  };
  for (const Case& c : cases) {
    const Balance b = balance(c.value);
    EXPECT_EQ(b.statusBarTitle, c.statusBar);
    EXPECT_EQ(b.box.text, c.text);
    EXPECT_EQ(b.box.picture, c.picture);
    // Only the presence of a value enables the box, not whether it is a number: "lots" and a
    // literal "n/a" enable it too.
    EXPECT_EQ(b.box.enabled, c.value.has_value() && !c.value->isEmpty());
  }
}

TEST(HomeBoxesTest, CallInNumbers) {
  EXPECT_EQ(callInNumbers(std::nullopt), (HomeBox{"callin-button-grey", false, "", "", false, 1}));
  // An empty list is an answer, so unlike the absent one above the box is live and offers "Add
  // Number".
  EXPECT_EQ(callInNumbers(QVariantList{}), (HomeBox{"callin-button", true, "Call In Numbers: None", "Add Number", true, 1}));
  const HomeBox three = callInNumbers(QVariantList{QVariantMap{{"number", "+1 512 555"}, {"expires", "2027-01-01"}},
                                                   QVariantMap{{"number", "+49 30 1"}, {"expires", "2027-02-01"}},
                                                   QVariantMap{{"number", "+44 20 2"}, {"expires", "2027-03-01"}}});
  // One line for each of the three numbers and one for "Add Number".
  EXPECT_EQ(three.lines, 4);
  EXPECT_EQ(three.text, "Call In Numbers:");
  EXPECT_EQ(three.link, "+1 512 555, expires 2027-01-01\n+49 30 1, expires 2027-02-01\n+44 20 2, expires 2027-03-01\nAdd Number");
}

TEST(HomeBoxesTest, Alerts) {
  EXPECT_EQ(alerts({}), (HomeBox{"alerts-button-grey", false, "Alerts: 0", "", false, 1}));
  // Three of the four are unread. "Old" is critical but already read, so it adds neither to the
  // count nor to the names.
  const QList<QVariantMap> list{{{"status", "UNREAD"}, {"subject", "Maintenance"}},
                                {{"status", "READ"}, {"subject", "Old"}, {"priority", "CRITICAL"}},
                                {{"status", "UNREAD"}, {"subject", "<b>Outage</b>"}, {"priority", "CRITICAL"}},
                                {{"status", "UNREAD"}, {"subject", "Prices"}}};
  const HomeBox box = alerts(list);
  EXPECT_EQ(box.picture, "alerts-button-red");
  EXPECT_EQ(box.text, "Unread Alerts: 3");
  EXPECT_EQ(box.link, "Maintenance, <b>Outage</b>, Prices");
  QList<QVariantMap> calm = list;
  // This removes "Outage", the only alert both unread and critical. The critical one left has been
  // read, so the picture turns blue.
  calm.removeAt(2);
  EXPECT_EQ(alerts(calm).picture, "alerts-button-blue");
}

TEST(HomeBoxesTest, MissedCallsCountOnlyNewOnesOfTheLastWeek) {
  // A week before this moment is 12 December, 08:00, which leaves Eve's call outside.
  const QDateTime now(QDate(2026, 12, 19), QTime(8, 0), QTimeZone::utc());
  auto missed = [](const char* id, const char* start, const char* name) {
    return CallListItem::fromRecord({{"dialog_id", id}, {"type", 1}, {"start_time", start}, {"remote_full_name", name}});
  };
  const QList<CallListItem> list{missed("1", "2026-12-18 10:00:00", "Bob"), missed("2", "2026-12-18 11:00:00", "Bob"),
                                 missed("3", "2026-12-17 09:00:00", "Carol"),
                                 missed("4", "2026-12-11 07:00:00", "Eve")};  // eight days ago
  const HomeBox all = missedCalls(list, std::nullopt, now);
  // Calls are counted singly, but each caller is named once: three calls, two names.
  EXPECT_EQ(all.text, "Recent Missed Calls: 3");
  EXPECT_EQ(all.link, "Bob, Carol");
  EXPECT_EQ(all.picture, "missed-button");
  // Looked at the Calls view after carol's call: only bob's two count.
  const HomeBox seen = missedCalls(list, readLastSeen("2026-12-17 09:00:00 +0000"), now);
  EXPECT_EQ(seen.text, "Recent Missed Calls: 2");
  EXPECT_EQ(seen.link, "Bob");
  // The last look falls on the very second of the newest call, and that call no longer counts:
  // only later ones are new.
  const HomeBox none = missedCalls(list, readLastSeen("2026-12-18 11:00:00 +0000"), now);
  EXPECT_EQ(none, (HomeBox{"missed-button-grey", false, "Recent Missed Calls: 0", "", false, 1}));
}

TEST(HomeBoxesTest, OwnNameAndPlan) {
  EXPECT_EQ(ownName("alice", QString("Alice Liddell")), "Alice Liddell (alice)");
  // A full name of a single letter is treated like no name, and the id stands alone.
  EXPECT_EQ(ownName("alice", QString("A")), "alice");
  EXPECT_EQ(ownName("alice", std::nullopt), "alice");
  EXPECT_EQ(planStatus(true).link, "Active");
  EXPECT_EQ(planStatus(false).picture, "ztl_inactive");
}

}  // namespace
}  // namespace velto
