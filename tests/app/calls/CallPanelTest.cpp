// The call panel's recent calls with the peer fold away under their title
// bar; the shell keeps the state in "collapseRecentCalls".

#include <QDateTime>
#include <QLabel>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/calls/CallPanel.h"
#include "tests/support/Screenshots.h"
#include "tests/support/WindowTests.h"

namespace velto {
namespace {

// Drives a shown call panel and checks what follows from its state: the foldable table of recent
// calls, and the status label with the hold button. The fold test changes the table's model and
// clicks the disclosure button, counting the signal that reports each change. The status test
// passes one changing CurrentCall through setCall and reads the label after each step.
TEST(CallPanelTest, TheRecentCallsFoldAndSayWhenTheUserFoldsThem) {
  VELTO_REQUIRE_WINDOWS();
  CallPanel panel;
  QStandardItemModel rows(0, 1);
  auto* table = new QTableView;
  table->setModel(&rows);
  panel.setRecentCalls(table, true);
  CurrentCall call;
  call.token = 1;  // a call followed
  call.isCallActive = true;
  panel.setCall(call);
  panel.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
  EXPECT_FALSE(panel.recentCallsTitleBar()->isVisible());  // no calls: nothing to fold
  // Nothing is called on the panel here: the title bar has to appear from the model's own change.
  rows.appendRow(new QStandardItem("00:01:05"));
  EXPECT_TRUE(panel.recentCallsTitleBar()->isVisible());
  EXPECT_TRUE(panel.recentCallsCollapsed());
  EXPECT_FALSE(table->isVisible());
  QSignalSpy folds(&panel, &CallPanel::recentCallsCollapsedChanged);
  QTest::mouseClick(panel.recentCallsDisclosureButton(), Qt::LeftButton);
  ASSERT_EQ(folds.size(), 1);
  EXPECT_FALSE(folds.first().first().toBool());
  EXPECT_TRUE(table->isVisible());
  EXPECT_FALSE(panel.recentCallsDisclosureButton()->accessibleName().isEmpty());
  EXPECT_FALSE(screenshots::save(&panel, QStringLiteral("calls-panel"), "recent-calls-open").isEmpty());
  // The setter reports the change as a click does, so the count goes from 1 to 2.
  panel.setRecentCallsCollapsed(true);
  EXPECT_FALSE(table->isVisible());
  ASSERT_EQ(folds.size(), 2);
  EXPECT_TRUE(folds.last().first().toBool());
}

// The status line follows the call through its states, hold among them.
TEST(CallPanelTest, TheStatusSaysWhereTheCallStands) {
  VELTO_REQUIRE_WINDOWS();
  CallPanel panel;
  auto* status = panel.findChild<QLabel*>(QStringLiteral("callStatus"));
  ASSERT_NE(status, nullptr);
  CurrentCall call;
  call.token = 1;
  call.callNumber = QStringLiteral("5551234");
  struct Step {
    bool active, connected, onHold;
    CallType type;
    QString shown;
  } steps[] = {
      {true, false, false, CallType::Outgoing, QString::fromUtf8("Calling\u2026 5551234")},
      {false, false, false, CallType::IncomingRinging, "Incoming call from 5551234"},
      {true, true, false, CallType::Outgoing, QString::fromUtf8("On the Phone\u2026 5551234")},
      {true, true, true, CallType::Outgoing, QString::fromUtf8("On Hold\u2026 5551234")},
      {true, true, false, CallType::Outgoing, QString::fromUtf8("On the Phone\u2026 5551234")},
  };
  // One call object serves all steps, so each step sets every field it depends on. The last row
  // repeats the third after a hold, which shows that the text and the button come back.
  for (const Step& step : steps) {
    call.isCallActive = step.active;
    call.callType = step.type;
    call.onHold = step.onHold;
    // Only this field tells the first row from the third: both are active, outgoing and not held,
    // yet one reads "Calling" and the other "On the Phone".
    call.connectedAt = step.connected ? std::optional<QDateTime>(QDateTime::currentDateTimeUtc()) : std::nullopt;
    panel.setCall(call);
    EXPECT_EQ(status->text(), step.shown);
    EXPECT_EQ(panel.holdButton()->isChecked(), step.onHold);
  }
}

}  // namespace
}  // namespace velto
