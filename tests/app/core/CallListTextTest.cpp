/*
 * Runs call and text message records, given as loose key-value maps, through the formatting that
 * yields the five strings of a list row, then checks the duration and time helpers on their own.
 * The table holds a record beside its expected row, and one loop compares them field by field.
 * Stored times are UTC, so the table passes UTC as the display zone and the last check converts to
 * another one.
 */
#include "app/core/calls/CallListText.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace velto {
namespace {

using namespace calllist;

TEST(CallListTextTest, NamesDurationsAndLines) {
  const QTimeZone utc = QTimeZone::utc();
  struct Case {
    QVariantMap record;
    CallRowText text;
  };
  const Case cases[] = {
      // A missed call shows no duration even with one stored.
      {{{"type", 1}, {"remote_full_name", "Bob"}, {"start_time", "2026-03-05 14:30:00"}, {"duration_string", "00:01:23"}},
       {"call-arrow-missed", "Bob", "", "05 Mar 02:30 PM", "no subject"}},
      {{{"type", 3}, {"remote_full_name", "Unlisted"}, {"remote_call_address", "sip:200@x"},
        {"start_time", "2026-03-05 14:30:00"}, {"duration_string", "00:12:05"}, {"callout", true},
        {"sipmin_charge", "0.12"}, {"subject", "<b>plans</b>"}},
       {"call-arrow-out", "sip:200@x", " (Call Out)", "05 Mar 02:30 PM, Duration: 12:05, $0.12",
        "\u201C\u2068<b>plans</b>\u2069\u201D"}},
      {{{"type", 2}, {"remote_full_name", "B"}, {"remote_number_formatted", "+49 30 1"}, {"callin", true},
        {"start_time", "Mar 05, 2026 02:30 PM"}, {"duration_string", "01:02:03"}},
       {"call-arrow-in", "+49 30 1", " (Call In)", "05 Mar 02:30 PM, Duration: 1:02:03", "no subject"}},
      {{{"type", 0}, {"remote_velto", "carol"}, {"start_time", "garbage"}},
       {"call-arrow-out", "carol", "", "", "no subject"}},
      {{{"type", 4}, {"display_name", "Dave"}, {"sms_sendtime_utc", "2026-03-05 14:30:00"}, {"sms_cost", "0.10"}},
       {"sms_icon_16", "Dave", "", "05 Mar 02:30 PM", "$0.10 (SMS)"}},
      {{{"type", 4}, {"display_name", "Eve"}, {"sms_cost", QVariant(0.05f)}}, {"sms_icon_16", "Eve", "", "", "$0.05 (SMS)"}},
      {{{"type", 4}, {"display_name", "Eve"}, {"sms_cost", 0.0125}}, {"sms_icon_16", "Eve", "", "", "$0.0125 (SMS)"}},
      {{{"type", 2}}, {"call-arrow-in", "", "", "", "no subject"}},  // a record without a number: empty name
  };
  for (const Case& c : cases) {
    const CallRowText t = rowText(c.record, utc);
    EXPECT_EQ(t.picture, c.text.picture);
    // The full name can yield: "Unlisted" gives way to sip:200@x, and the call-in record shows +49
    // 30 1 instead of "B".
    EXPECT_EQ(t.title, c.text.title);
    EXPECT_EQ(t.mark, c.text.mark);
    // Parts that are absent drop out together with their comma; an unreadable start_time such as
    // "garbage" leaves the string empty.
    EXPECT_EQ(t.second, c.text.second);
    // A cost of 0.05f must read $0.05, without the stray digits of a float widened to double,
    // while 0.0125 keeps its four decimals.
    EXPECT_EQ(t.third, c.text.third);
  }
  // Zero hours disappear and the leading field loses its padding, but later fields keep two
  // digits.
  EXPECT_EQ(shownDuration("00:01:23"), "1:23");
  EXPECT_EQ(shownDuration("00:12:05"), "12:05");
  EXPECT_EQ(shownDuration("01:02:03"), "1:02:03");
  EXPECT_EQ(shownDuration("12:00:00"), "12:00:00");
  // Local time: the stored time is UTC.
  EXPECT_EQ(timeText("2026-03-05 14:30:00", QTimeZone("Europe/Berlin")), "05 Mar 03:30 PM");
}

}  // namespace
}  // namespace velto
