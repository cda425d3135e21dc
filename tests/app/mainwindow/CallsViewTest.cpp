/*
 * Feeds call records and SMS history into the fixture's session and checks what the calls view of
 * a real main window makes of them. The view's filters, list and empty label are read back
 * directly, while the chosen filter is read from the session. A second path is the stored
 * preference for the last seen call, written when the view opens.
 */
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QButtonGroup>
#include <QAbstractButton>
#include <QTest>

#include <gtest/gtest.h>

#include "app/core/calls/CallListModel.h"
#include "app/mainwindow/CallsView.h"
#include "tests/app/mainwindow/MainWindowFixture.h"

namespace velto {
namespace {

using testing::callRecord;
using testing::MainWindowFixture;

const QString kCallsGroup = QStringLiteral("mainwindow-calls");

TEST(CallsViewTest, EachFilterShowsItsListOrSaysItIsEmpty) {
  VELTO_REQUIRE_WINDOWS();
  MainWindowFixture f;
  MainWindowController& w = f.shown();
  w.setCurrentView(MainWindowController::Calls);
  CallsView& calls = *w.callsView();
  EXPECT_TRUE(calls.emptyLabel()->isVisible());
  f.snap(kCallsGroup, "empty");

  QVariantMap dialed = callRecord("d1", 3, "2026-12-18 09:15:00", "Bob <b>Builder</b>", "+4930111");
  dialed.insert("subject", "the <i>plan</i>");
  dialed.insert("callout", true);
  dialed.insert("sipmin_charge", "0.12");
  dialed.insert("duration_string", "00:12:05");
  QVariantMap unlisted = callRecord("r1", 2, "2026-12-18 08:00:00", "Unlisted", "+15550100");
  QVariantMap missed = callRecord("m1", 1, "2026-12-18 10:30:00", "Carol", "+4930222");
  missed.insert("remote_velto", "carol");
  f.session.updateCallList({dialed, unlisted, missed});
  f.session.updateSmsHistory({QVariantMap{{"sms_id", "s1"},
                                          {"sms_sendtime_utc", "20261218110000"},
                                          {"sms_sendtime_local", "2026-12-18 12:00:00"},
                                          {"sms_to_number", "+49170333"},
                                          {"display_name", "Dave"},
                                          {"sms_cost", "0.10"}}});
  // The history is handed over first and synced second; the total of 4 below is the three calls
  // plus this one message.
  f.session.syncSmsList();
  calls.filterCalls(CallsView::All);
  EXPECT_FALSE(calls.emptyLabel()->isVisible());
  EXPECT_EQ(calls.list()->model()->rowCount(), 4);
  EXPECT_EQ(calls.list()->visualRect(calls.list()->model()->index(0, 0)).height(), 48);
  f.snap(kCallsGroup, "all");

  const char* names[] = {"all", "dialed", "received", "missed", "sms"};
  // Both arrays are indexed by the filter's value, which is also the button's id, so their order
  // has to follow the enum from All to Sms.
  const int counts[] = {4, 1, 1, 1, 1};
  for (int filter = CallsView::All; filter <= CallsView::Sms; ++filter) {
    QTest::mouseClick(calls.filterButtons()->button(filter), Qt::LeftButton);
    EXPECT_EQ(f.session.callListSelection(), filter);
    EXPECT_EQ(calls.list()->model()->rowCount(), counts[filter]) << names[filter];
    f.snap(kCallsGroup, QStringLiteral("filter-%1").arg(names[filter]));
  }

  // One row puts its dial string into the dial field.
  calls.filterCalls(CallsView::Missed);
  calls.list()->setCurrentIndex(calls.list()->model()->index(0, 0));
  // The record also has the number +4930222; its remote_velto name is what reaches the dial field.
  EXPECT_EQ(w.dialField()->text(), "carol");
  f.snap(kCallsGroup, "missed-selected");
}

TEST(CallsViewTest, OpeningTheViewMarksTheCallsSeen) {
  VELTO_REQUIRE_WINDOWS();
  MainWindowFixture f;
  f.session.updateCallList({callRecord("m1", 1, "2026-12-18 10:30:00", "Carol", "+4930222")});
  MainWindowController& w = f.shown();
  // The list is already filled and the window shown, yet nothing is stored: only opening the Calls
  // view writes the date.
  EXPECT_FALSE(f.prefs.value("lastSeenCallDate alice"));
  w.setCurrentView(MainWindowController::Calls);
  EXPECT_EQ(f.prefs.stringValue("lastSeenCallDate alice"), "2026-12-18 10:30:00 +0000");
}

}  // namespace
}  // namespace velto
