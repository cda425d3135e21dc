/*
 * Checks that the recent calls table shows the calls with the current peer and that pointer input
 * leaves it unchanged. The session holds the whole call list and narrows it to the current call
 * number; the table's data source presents that narrowed model. Changing the number on the session
 * is therefore enough to change the rows, with no call on the table itself.
 */
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include "app/core/calls/CallListModel.h"
#include "app/core/calls/CallListText.h"
#include "app/mainwindow/RecentCallsTableView.h"
#include "tests/app/mainwindow/MainWindowFixture.h"

namespace velto {
namespace {

using testing::callRecord;
using testing::MainWindowFixture;

// The calls with the current peer: the type picture, the time and the
// subject, following the session's list; presses and the wheel do nothing.
TEST(RecentCallsTableViewTest, ShowsTheCallsWithThePeerAndIgnoresThePointer) {
  VELTO_REQUIRE_WINDOWS();
  MainWindowFixture f;
  QList<QVariantMap> calls;
  // Twelve calls are more than a table 110 pixels high can show, so the wheel would have somewhere
  // to scroll if it were obeyed.
  for (int i = 0; i < 12; ++i) {
    // Call 0 is given 1 where the others have 3, for the missed-call picture looked for below. The
    // day is 10 + i padded to two digits, so the dates run from 2026-12-10 to 2026-12-21.
    QVariantMap record = callRecord(QStringLiteral("c%1").arg(i), i == 0 ? 1 : 3,
                                    QStringLiteral("2026-12-%1 14:30:00").arg(10 + i, 2, 10, QLatin1Char('0')), "Bob",
                                    "15550100");
    if (i == 1) record.insert("subject", "the <b>plan</b>");
    calls.append(record);
  }
  // Eve's date falls among Bob's, so she can be left out only by her number.
  calls.append(callRecord("other", 3, "2026-12-18 09:00:00", "Eve", "15550999"));
  f.session.updateCallList(calls);
  f.session.setCallNumber(QStringLiteral("15550100"));

  RecentCallsTableView table(f.session.connectedUserCallListModel());
  table.resize(300, 110);
  table.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&table));
  RecentCallsDataSource& data = *table.dataSource();
  ASSERT_EQ(data.rowCount(), 12);  // not Eve's
  EXPECT_EQ(data.columnCount(), 3);
  // Flags are used because the test does not fix which row a call lands in.
  bool sawMissed = false;
  bool sawSubject = false;
  for (int row = 0; row < data.rowCount(); ++row) {
    const QVariantMap record = f.session.connectedUserCallListModel().index(row, 0).data(CallListModel::RecordRole).toMap();
    EXPECT_EQ(data.index(row, RecentCallsDataSource::DateColumn).data().toString(),
              calllist::timeText(record.value("start_time").toString()));
    // Without this, two empty strings would pass the comparison above.
    EXPECT_FALSE(data.index(row, RecentCallsDataSource::DateColumn).data().toString().isEmpty());
    if (data.index(row, RecentCallsDataSource::TypeColumn).data(Qt::DecorationRole) == "call-arrow-missed") sawMissed = true;
    if (data.index(row, RecentCallsDataSource::SubjectColumn).data() == "the <b>plan</b>") sawSubject = true;
  }
  EXPECT_TRUE(sawMissed);
  EXPECT_TRUE(sawSubject);
  // Column 9 lies outside the three columns, so the index is invalid and gives an empty value.
  EXPECT_EQ(data.index(0, 9).data(), QVariant());
  screenshots::save(&table, "mainwindow-calls", "recent-calls");

  // Clicks, double clicks and the wheel change nothing.
  const int scrolled = table.verticalScrollBar()->value();
  const QPoint at = table.visualRect(data.index(1, 1)).center();
  QTest::mouseClick(table.viewport(), Qt::LeftButton, {}, at);
  QTest::mouseDClick(table.viewport(), Qt::LeftButton, {}, at);
  // The angle delta of -240 is two notches of 120 towards the user. It is sent straight to the
  // viewport, which is where a scroll area receives wheel events.
  QWheelEvent wheel(QPointF(at), table.viewport()->mapToGlobal(QPointF(at)), QPoint(), QPoint(0, -240), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(table.viewport(), &wheel);
  EXPECT_EQ(table.verticalScrollBar()->value(), scrolled);
  EXPECT_FALSE(table.currentIndex().isValid());
  EXPECT_TRUE(table.selectionModel()->selectedIndexes().isEmpty());

  // Another peer: the table follows the session's list.
  f.session.setCallNumber(QStringLiteral("15550999"));
  EXPECT_EQ(data.rowCount(), 1);
  // Without a number there is no peer, and the table is empty rather than showing every call.
  f.session.setCallNumber(std::nullopt);
  EXPECT_EQ(data.rowCount(), 0);
}

}  // namespace
}  // namespace velto
