// The alerts window against the service simulator: flags, the first
// selection marks an alert read once at the service, links open only
// through the safe opener and only for web and mail addresses, delete.
#include <QAbstractTextDocumentLayout>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>

#include "app/account/AlertsWindowController.h"
#include "app/core/rules/AlertsModel.h"
#include "app/widgets/URLTextView.h"
#include "app/widgets/VeltoTableView.h"
#include "tests/app/account_e2e/AccountTestbed.h"

namespace velto::accounttest {
namespace {

const QString kAlertsGroup = QStringLiteral("account-alerts");

// Every anchor of the view's text with the middle of its first character.
struct ShownAnchor {
  QString href;
  QPoint at;
};
std::vector<ShownAnchor> anchorsOf(URLTextView& view) {
  std::vector<ShownAnchor> out;
  QTextDocument* doc = view.document();
  for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (!fragment.charFormat().isAnchor()) continue;
      QTextCursor cursor(doc);
      cursor.setPosition(fragment.position() + 1);
      const QRect r = view.cursorRect(cursor);
      out.push_back({fragment.charFormat().anchorHref(), QPoint(r.left() - 2, r.center().y())});
    }
  }
  return out;
}

class AlertsTestbed : public AccountTestbed {
 protected:
  size_t markRequests(const std::string& md5) const {
    size_t n = 0;
    for (const auto& r : requestsOf("velto_alerts/markAsRead")) n += r.param("messageMd5") == md5;
    return n;
  }
  QString flag(AlertsWindowController& window, int row) const {
    return window.model()->index(row, AlertsModel::FlagColumn).data(AlertsModel::FlagImageRole).toString();
  }
};

TEST_F(AlertsTestbed, FlagsReadMarksLinksAndDelete) {
  servers->addServiceData(
      "alert alice a1|CRITICAL|UNREAD|Service notice|Read https://velto.test/notice or http://velto.test/plain "
      "and write to mailto:help@velto.test but never file:///etc/passwd javascript:alert(1) "
      "ftp://files.velto.test/x velto://call/123\n"
      "alert alice a2|NORMAL|UNREAD||Your balance is low\n"
      "alert alice a3|NORMAL|READ|Old news|Nothing new\n");
  ASSERT_NO_FATAL_FAILURE(logIn());
  ASSERT_TRUE(processEventsUntil([&] { return session->alerts().size() == 3; }, kDeadline)) << servers->logs();
  AlertsWindowController* window = shell->openAlertsWindow();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  AlertsModel& model = *window->model();
  EXPECT_EQ(flag(*window, 0), "alert-flag-red.png");
  EXPECT_EQ(flag(*window, 1), "alert-flag-blue.png");
  EXPECT_EQ(flag(*window, 2), "alert-flag-grey.png");
  EXPECT_EQ(model.index(0, AlertsModel::FlagColumn).data(Qt::AccessibleTextRole), "Unread, critical");
  // No subject: listed by its text.
  EXPECT_EQ(model.index(1, AlertsModel::SubjectColumn).data().toString(), "Your balance is low");
  EXPECT_FALSE(window->deleteButton()->isEnabled());
  screenshots::save(window, kAlertsGroup, QStringLiteral("unread"));

  // The first selection marks it read at once and at the service, once.
  window->table()->selectRow(0);
  EXPECT_EQ(flag(*window, 0), "alert-flag-grey.png");
  EXPECT_TRUE(window->deleteButton()->isEnabled());
  ASSERT_TRUE(sim().waitForRequest([](const testbed::LoggedRequest& r) {
    return r.operation == "velto_alerts/markAsRead" && r.param("messageMd5") == "a1";
  }, kDeadline));
  window->table()->selectRow(2);
  window->table()->selectRow(0);
  // The read alert stays selected (its row by checksum) through the re-stores.
  ASSERT_EQ(window->table()->selectionModel()->selectedRows().size(), 1);
  EXPECT_EQ(window->table()->selectionModel()->selectedRows().first().row(), 0);
  screenshots::save(window, kAlertsGroup, QStringLiteral("selected-with-links"));

  // Only the web and mail addresses are links; each click reaches the opener.
  URLTextView& text = *window->textView();
  const auto anchors = anchorsOf(text);
  QStringList hrefs;
  for (const auto& a : anchors) hrefs.append(a.href);
  EXPECT_EQ(hrefs, QStringList({"https://velto.test/notice", "http://velto.test/plain", "mailto:help@velto.test"}));
  for (const auto& a : anchors) QTest::mouseClick(text.viewport(), Qt::LeftButton, {}, a.at);
  QStringList opened;
  for (const QUrl& url : opener.opened()) opened.append(url.toString());
  EXPECT_EQ(opened, hrefs);
  // A click on the other words opens nothing.
  const QString plain = text.toPlainText();
  ASSERT_TRUE(plain.contains("file:///etc/passwd"));
  QTextCursor fileWord(text.document());
  fileWord.setPosition(int(plain.indexOf("javascript:")) + 2);
  QTest::mouseClick(text.viewport(), Qt::LeftButton, {}, text.cursorRect(fileWord).center());
  EXPECT_EQ(opener.opened().size(), 3);

  // A download that reorders the list keeps the same alert selected.
  QList<QVariantMap> reordered = session->alerts();
  std::reverse(reordered.begin(), reordered.end());
  session->updateAlerts(reordered);
  ASSERT_EQ(window->table()->selectionModel()->selectedRows().size(), 1);
  EXPECT_EQ(window->table()->selectionModel()->selectedRows().first().data(AlertsModel::Md5Role), "a1");

  // The blue one read too, then deleted after asking: gone here at once, then at the service.
  const int balanceRow = model.rowOfMd5("a2");
  window->table()->selectRow(balanceRow);
  EXPECT_EQ(text.toPlainText(), "Your balance is low");
  // The Delete key asks as the button does.
  window->table()->setFocus();
  QTest::keyClick(window->table(), Qt::Key_Delete);
  ASSERT_TRUE(window->confirmSheet());
  screenshots::save(window->confirmSheet(), kAlertsGroup, QStringLiteral("delete-confirm"));
  window->confirmSheet()->defaultButton()->click();
  EXPECT_EQ(model.rowCount(), 2);
  EXPECT_EQ(model.rowOfMd5("a2"), -1);
  EXPECT_FALSE(window->table()->selectionModel()->hasSelection());
  EXPECT_TRUE(text.toPlainText().isEmpty());
  EXPECT_FALSE(window->deleteButton()->isEnabled());
  ASSERT_TRUE(processEventsUntil([&] {
    const auto alerts = sim().data().account(alice()).alerts;
    return std::none_of(alerts.begin(), alerts.end(), [](const auto& a) { return a.md5 == "a2"; });
  }, kDeadline));
  // The mark and the delete go out on requests of their own: the delete may be served first.
  ASSERT_TRUE(sim().waitForRequest([](const testbed::LoggedRequest& r) {
    return r.operation == "velto_alerts/markAsRead" && r.param("messageMd5") == "a2";
  }, kDeadline));
  EXPECT_EQ(markRequests("a1"), 1u);
  EXPECT_EQ(markRequests("a2"), 1u);
  // The already read alert was never marked.
  EXPECT_EQ(markRequests("a3"), 0u);
  screenshots::save(window, kAlertsGroup, QStringLiteral("after-delete"));

  // The login's end takes its windows with it.
  QPointer<AlertsWindowController> kept = window;
  shell->logOut();
  ASSERT_TRUE(processEventsUntil([&] { return kept.isNull(); }, kDeadline));
  EXPECT_EQ(shell->openAlertsWindow(), nullptr);
}

}  // namespace
}  // namespace velto::accounttest
