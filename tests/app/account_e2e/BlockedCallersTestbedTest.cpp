// The blocked-callers window against the service simulator: every change
// goes to the service, and the window's list is the service's after each
// answer; refusals keep the list and show the service's message.
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include "app/mainwindow/MainWindowController.h"

#include <algorithm>

#include "app/account/BlockedCallersWindowController.h"
#include "app/core/rules/BlockedCallersModel.h"
#include "app/widgets/VeltoTableView.h"
#include "tests/app/account_e2e/AccountTestbed.h"

namespace velto::accounttest {
namespace {

const QString kBlockedGroup = QStringLiteral("account-blocked-callers");

class BlockedCallersTestbed : public AccountTestbed {
 protected:
  // The numbers the window lists, sorted.
  QStringList windowNumbers() const {
    QStringList out;
    for (const QVariantMap& entry : session->blockedCallers()) out.append(entry.value("sip_number").toString());
    out.sort();
    return out;
  }
  QStringList serviceNumbers() {
    QStringList out;
    for (const auto& b : sim().data().account(alice()).blocked) out.append(QString::fromStdString(b.user));
    out.sort();
    return out;
  }
  int rowOf(BlockedCallersWindowController& window, const QString& shown) const {
    for (int row = 0; row < window.model()->rowCount(); ++row) {
      if (window.model()->index(row).data().toString() == shown) return row;
    }
    return -1;
  }
  void addThroughSheet(BlockedCallersWindowController& window, const QString& text, const QString& shot = QString()) {
    window.addButton()->click();
    ASSERT_TRUE(window.addSheet()->isVisible());
    EXPECT_FALSE(window.addOkButton()->isEnabled());
    QTest::keyClicks(window.addField(), text);
    ASSERT_TRUE(window.addOkButton()->isEnabled());
    if (!shot.isEmpty()) screenshots::save(window.addSheet(), kBlockedGroup, shot);
    window.addOkButton()->click();
    EXPECT_FALSE(window.addSheet()->isVisible());
  }
  // The answer came: the busy state ended.
  void waitIdle(BlockedCallersWindowController& window) {
    ASSERT_TRUE(processEventsUntil([&] { return !window.isBusy(); }, kDeadline)) << servers->logs();
  }
};

TEST_F(BlockedCallersTestbed, AddDeleteAndRefusalsFollowTheServicesList) {
  servers->addServiceData("block alice ann|ann|ann\n"
                          "block alice 15551110001|1-555-111-0001|\n");
  ASSERT_NO_FATAL_FAILURE(logIn());
  // The login's download brings the service's two entries.
  ASSERT_TRUE(processEventsUntil([&] { return session->blockedCallers().size() == 2; }, kDeadline))
      << servers->logs();
  BlockedCallersWindowController* window = shell->openBlockedCallersWindow();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  EXPECT_EQ(window->model()->rowCount(), 2);
  EXPECT_FALSE(window->deleteButton()->isEnabled());
  screenshots::save(window, kBlockedGroup, QStringLiteral("downloaded"));

  // By name, then by number: each shows once the service's list comes back.
  ASSERT_NO_FATAL_FAILURE(addThroughSheet(*window, QStringLiteral("bob"), QStringLiteral("add-sheet")));
  EXPECT_TRUE(window->isBusy());
  EXPECT_EQ(window->progressText()->text(), "Adding blocked caller…");
  EXPECT_FALSE(window->addButton()->isEnabled());
  screenshots::save(window, kBlockedGroup, QStringLiteral("adding"));
  ASSERT_NO_FATAL_FAILURE(waitIdle(*window));
  EXPECT_EQ(windowNumbers(), serviceNumbers());
  EXPECT_TRUE(windowNumbers().contains("bob"));
  ASSERT_NO_FATAL_FAILURE(addThroughSheet(*window, QStringLiteral("15552220002")));
  ASSERT_NO_FATAL_FAILURE(waitIdle(*window));
  EXPECT_EQ(windowNumbers(), serviceNumbers());
  ASSERT_EQ(window->model()->rowCount(), 4);
  // Sorted by what is shown, ignoring case: names after the digits.
  QStringList shown;
  for (int row = 0; row < 4; ++row) shown.append(window->model()->index(row).data().toString());
  EXPECT_EQ(shown, QStringList({"1-555-111-0001", "15552220002", "ann", "bob"}));
  EXPECT_TRUE(window->progressText()->text().isEmpty());
  screenshots::save(window, kBlockedGroup, QStringLiteral("after-adds"));

  // The main window's card blocks a caller by name: the window follows the service's list.
  emit shell->mainWindow()->blockCallerRequested("dora");
  ASSERT_TRUE(processEventsUntil([&] { return windowNumbers().contains("dora"); }, kDeadline));
  EXPECT_EQ(windowNumbers(), serviceNumbers());
  ASSERT_EQ(window->model()->rowCount(), 5);
  window->table()->selectRow(rowOf(*window, "dora"));
  window->deleteSelected();
  ASSERT_TRUE(window->confirmSheet());
  window->confirmSheet()->defaultButton()->click();
  ASSERT_TRUE(processEventsUntil([&] { return !serviceNumbers().contains("dora"); }, kDeadline));
  ASSERT_EQ(window->model()->rowCount(), 4);

  // A duplicate: the service's error 15; the list stays, its message shows.
  ASSERT_NO_FATAL_FAILURE(addThroughSheet(*window, QStringLiteral("bob")));
  ASSERT_NO_FATAL_FAILURE(waitIdle(*window));
  EXPECT_EQ(window->progressText()->text(), "Already blocked");
  EXPECT_EQ(window->model()->rowCount(), 4);
  EXPECT_EQ(windowNumbers(), serviceNumbers());
  screenshots::save(window, kBlockedGroup, QStringLiteral("duplicate"));

  // A faulted request: the list stays, the refusal shows.
  sim().setFault("settings/getCallBlocking", testbed::SimFault::kServiceError);
  ASSERT_NO_FATAL_FAILURE(addThroughSheet(*window, QStringLiteral("carol")));
  ASSERT_NO_FATAL_FAILURE(waitIdle(*window));
  sim().clearFault("settings/getCallBlocking");
  EXPECT_EQ(window->progressText()->text(), "Simulated refusal");
  EXPECT_EQ(window->model()->rowCount(), 4);
  EXPECT_EQ(windowNumbers(), serviceNumbers());
  EXPECT_FALSE(serviceNumbers().contains("carol"));
  screenshots::save(window, kBlockedGroup, QStringLiteral("service-error"));

  // Delete asks first; the entry goes at once, then at the service.
  const int bobRow = rowOf(*window, "bob");
  ASSERT_GE(bobRow, 0);
  window->table()->selectRow(bobRow);
  EXPECT_TRUE(window->deleteButton()->isEnabled());
  window->deleteButton()->click();
  ASSERT_TRUE(window->confirmSheet());
  screenshots::save(window->confirmSheet(), kBlockedGroup, QStringLiteral("delete-confirm"));
  window->confirmSheet()->defaultButton()->click();
  EXPECT_EQ(window->model()->rowCount(), 3);
  EXPECT_EQ(rowOf(*window, "bob"), -1);
  EXPECT_FALSE(window->deleteButton()->isEnabled());
  ASSERT_TRUE(processEventsUntil([&] { return !serviceNumbers().contains("bob"); }, kDeadline));
  ASSERT_TRUE(processEventsUntil([&] { return windowNumbers() == serviceNumbers(); }, kDeadline))
      << windowNumbers().join(',').toStdString();
  screenshots::save(window, kBlockedGroup, QStringLiteral("after-delete"));

  // An entry the service does not know (16): the message shows and the
  // service's list comes back, without the entry the window had removed.
  QVariantMap stale;
  stale["sip_number"] = "15559990009";
  session->editableBlockedCallers().append(stale);
  session->saveBlockedCallers();
  const int staleRow = rowOf(*window, "15559990009");
  ASSERT_GE(staleRow, 0);
  window->table()->selectRow(staleRow);
  const size_t listsBefore = requestsOf("settings/getCallBlocking").size();
  window->deleteSelected();
  ASSERT_TRUE(window->confirmSheet());
  window->confirmSheet()->defaultButton()->click();
  ASSERT_TRUE(processEventsUntil([&] { return window->progressText()->text() == "Not blocked"; }, kDeadline))
      << window->progressText()->text().toStdString();
  // The deletion, then the download of the list.
  ASSERT_TRUE(processEventsUntil([&] { return requestsOf("settings/getCallBlocking").size() >= listsBefore + 2; },
                                 kDeadline));
  ASSERT_TRUE(processEventsUntil([&] { return windowNumbers() == serviceNumbers(); }, kDeadline))
      << windowNumbers().join(',').toStdString();
  EXPECT_EQ(window->progressText()->text(), "Not blocked");
  screenshots::save(window, kBlockedGroup, QStringLiteral("unknown-entry"));

  // The window's place outlives it: the next window of the login takes it.
  window->setGeometry(QRect(QPoint(123, 87), QSize(360, 420)));
  ASSERT_TRUE(processEventsUntil([&] { return window->geometry().topLeft() == QPoint(123, 87); }, kDeadline));
  const QRect placed = window->geometry();
  window->close();
  delete window;
  BlockedCallersWindowController* again = shell->openBlockedCallersWindow();
  ASSERT_NE(again, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(again));
  EXPECT_EQ(again->geometry(), placed);
}

}  // namespace
}  // namespace velto::accounttest
