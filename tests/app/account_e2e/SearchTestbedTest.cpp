// The member search against the simulator's white pages: rows with names,
// place and numbers (an entry without a chat id gives none), the service's
// message for a failed search, Call through the main window's call request
// (here placed by the test as the call windows will), Add preset from the
// result.
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTableView>

#include "app/account/AddContactWindowController.h"
#include "app/account/SearchWindowController.h"
#include "app/core/bridge/EngineEvents.h"
#include "app/core/rules/MemberSearchModel.h"
#include "app/core/bridge/RequestRunner.h"
#include "app/core/bridge/SIPController.h"
#include "tests/app/account_e2e/AccountTestbed.h"

namespace velto::accounttest {
namespace {

const QString kSearchGroup = QStringLiteral("account-search");

class SearchTestbed : public AccountTestbed {
 protected:
  void selectMember(SearchWindowController& window, const QString& account) {
    QAbstractItemModel* shown = window.table()->model();
    for (int row = 0; row < shown->rowCount(); ++row) {
      if (shown->index(row, MemberSearchModel::AccountColumn).data().toString() == account) {
        window.table()->selectRow(row);
        return;
      }
    }
    ADD_FAILURE() << "no row for " << account.toStdString();
  }
};

TEST_F(SearchTestbed, ResultsErrorsCallAndAdd) {
  servers->addServiceData(
      "member bob|Bob|Builder|bob@mail.test|Springfield|IL|United States|15550001111|15550002222|bob@velto.test|"
      "15550003333|velto.test\n"
      "member zed|Zed|Other|zed@other.test|Paris||France|15550004444||zed@other.test||other.test\n"
      "member nojid|No|Chatid|nojid@mail.test||||||||\n");
  ASSERT_NO_FATAL_FAILURE(logIn());
  SearchWindowController* window = shell->openSearchWindow();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  // An empty text starts nothing.
  const size_t searchesBefore = requestsOf("whitepages/search").size();
  QTest::keyClick(window->searchField(), Qt::Key_Return);
  EXPECT_FALSE(window->isSearching());
  EXPECT_EQ(requestsOf("whitepages/search").size(), searchesBefore);

  QTest::keyClicks(window->searchField(), "mail");
  QTest::keyClick(window->searchField(), Qt::Key_Return);
  ASSERT_TRUE(processEventsUntil([&] { return !window->isSearching(); }, kDeadline)) << servers->logs();
  // bob and nojid match; nojid has no chat id and no row.
  EXPECT_EQ(window->statusText()->text(), "1 matches found");
  ASSERT_EQ(window->model()->rowCount(), 1);
  const QVariantMap bob = window->model()->rows().first();
  EXPECT_EQ(bob.value("account_name"), "bob");
  EXPECT_EQ(bob.value("first_name"), "Bob");
  EXPECT_EQ(bob.value("city"), "Springfield");
  EXPECT_EQ(bob.value("mobile"), "15550001111");
  EXPECT_FALSE(window->callAction()->isEnabled());
  screenshots::save(window, kSearchGroup, QStringLiteral("one-match"));

  window->searchMembers("test");
  ASSERT_TRUE(processEventsUntil([&] { return !window->isSearching(); }, kDeadline));
  EXPECT_EQ(window->statusText()->text(), "2 matches found");
  screenshots::save(window, kSearchGroup, QStringLiteral("two-matches"));

  // A refused search shows the service's message.
  sim().setFault("whitepages/search", testbed::SimFault::kServiceError);
  window->searchMembers("bob");
  ASSERT_TRUE(processEventsUntil([&] { return !window->isSearching(); }, kDeadline));
  sim().clearFault("whitepages/search");
  EXPECT_EQ(window->statusText()->text(), "The search failed: Simulated refusal");
  EXPECT_EQ(window->model()->rowCount(), 0);
  screenshots::save(window, kSearchGroup, QStringLiteral("service-error"));

  window->searchMembers("test");
  ASSERT_TRUE(processEventsUntil([&] { return !window->isSearching(); }, kDeadline));
  ASSERT_EQ(window->model()->rowCount(), 2);

  // Call: an own-network member by name, another by number; the main
  // window's call request, placed here as the call windows will place it.
  MainWindowController* main = shell->mainWindow();
  QSignalSpy requested(main, &MainWindowController::callRequested);
  QString callId;
  QObject::connect(main, &MainWindowController::callRequested, window, [&](const CallRequest& request) {
    shell->controller().runner().runSession(
        RequestRunner::Lane::Pool, window,
        [number = request.number](EngineFacade& f) { return RequestResult::from(f.makeCall(number, QString(), false, 0)); },
        [&](const RequestResult& r) { callId = r.success ? r.id : QStringLiteral("failed: ") + r.error; });
  });
  QList<SessionStateEvent> states;
  QObject::connect(&shell->controller().events(), &EngineEvents::sessionStateEvent, window,
                   [&](const SessionStateEvent& e) { states.append(e); });
  selectMember(*window, "bob");
  ASSERT_TRUE(window->callAction()->isEnabled());
  screenshots::save(window, kSearchGroup, QStringLiteral("member-selected"));
  window->callAction()->trigger();
  ASSERT_EQ(requested.size(), 1);
  EXPECT_EQ(requested.first().first().value<CallRequest>().number, "bob");
  ASSERT_TRUE(processEventsUntil([&] { return !callId.isEmpty(); }, kDeadline));
  // The engine takes the network name as a call string (at its SIP realm).
  EXPECT_FALSE(callId.startsWith("failed")) << callId.toStdString();
  callId.clear();
  selectMember(*window, "zed");
  ASSERT_TRUE(window->callAction()->isEnabled());
  window->callAction()->trigger();
  ASSERT_EQ(requested.size(), 2);
  EXPECT_EQ(requested.last().first().value<CallRequest>().number, "15550004444");
  // The engine placed the last one through kamailio: its call has state events.
  ASSERT_TRUE(processEventsUntil([&] { return !callId.isEmpty(); }, kDeadline));
  ASSERT_FALSE(callId.startsWith("failed")) << callId.toStdString();
  ASSERT_TRUE(processEventsUntil([&] {
    return std::any_of(states.begin(), states.end(), [&](const SessionStateEvent& e) { return e.callId == callId; });
  }, kDeadline)) << servers->logs();

  // Add: the add-contact window preset with the member's name.
  selectMember(*window, "bob");
  window->addAction()->trigger();
  ASSERT_TRUE(processEventsUntil([&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* add = qobject_cast<AddContactWindowController*>(w); add && add->isVisible()) return true;
    }
    return false;
  }, kDeadline));
  AddContactWindowController* add = shell->openAddContactWindow();
  EXPECT_EQ(add->kind(), ContactKind::VeltoName);
  EXPECT_EQ(add->nameField()->text(), "bob");
  screenshots::save(add, kSearchGroup, QStringLiteral("add-prefilled"));
  shell->controller().runner().runSession(
      RequestRunner::Lane::Pool, nullptr,
      [id = callId](EngineFacade& f) { return RequestResult::from(f.terminateCall(id, 0)); }, [](const RequestResult&) {});
}

}  // namespace
}  // namespace velto::accounttest
