// Add Contact… from the menu bar in the composed program: opened on a call
// chosen in the Calls view, the window takes that caller's number and name.
#include <QListView>
#include <QRegularExpression>

#include <ctime>

#include "app/account/AddContactWindowController.h"
#include "app/core/services/MenuRules.h"
#include "app/mainwindow/CallsView.h"
#include "app/mainwindow/MainWindowController.h"
#include "app/shell/AppMenus.h"
#include "tests/app/program/ProgramTestbed.h"

namespace velto::programtest {
namespace {

// The service's call list holds a single received call, and the test follows it from the Calls
// view through the menu command into the fields of the window that opens.
class ProgramAddContact : public ProgramTestbed {
 protected:
  std::string serviceData() const override {
    // Ten minutes (600 s) before the run, so the call's age does not depend on the date.
    const std::string when = std::to_string(std::time(nullptr) - 600);
    return "call alice d1|RECEIVED|READ|" + when + "|15035550123|Carol Smith|30|0\n";
  }
};

TEST_F(ProgramAddContact, TheMenusAddContactTakesTheCallChosenInTheCallsView) {
  ASSERT_NO_FATAL_FAILURE(startAndLogIn());
  MainWindowController* main = mainWindow();
  main->setCurrentView(MainWindowController::Calls);
  QListView* calls = main->callsView()->list();
  // The call arrives after log-in, and an index taken from an empty model would be invalid and
  // choose nothing.
  ASSERT_TRUE(processEventsUntil([&] { return calls->model()->rowCount() == 1; }, kDeadline));
  calls->setCurrentIndex(calls->model()->index(0, 0));

  // Refreshed after the call is chosen, because a disabled QAction ignores trigger().
  program->menus().refresh();
  QAction* add = program->menus().action(MenuCommand::AddContact);
  ASSERT_TRUE(add && add->isEnabled());
  add->trigger();
  AddContactWindowController* window = nullptr;
  // trigger() returns no window, so the visible one is looked for among the top-level widgets.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* found = qobject_cast<AddContactWindowController*>(w); found && found->isVisible()) window = found;
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  EXPECT_EQ(window->kind(), ContactKind::Pstn);
  EXPECT_FALSE(window->pstnPhoneField()->text().isEmpty());
  // Digits alone are compared, so "+1 (503) 555-0123" would pass as 15035550123.
  EXPECT_EQ(window->pstnPhoneField()->text().remove(QRegularExpression(QStringLiteral("[^0-9]"))),
            QStringLiteral("15035550123"));
  EXPECT_EQ(window->pstnFirstNameField()->text(), QStringLiteral("Carol"));
  EXPECT_EQ(window->pstnLastNameField()->text(), QStringLiteral("Smith"));
  screenshots::save(window, QStringLiteral("program-e2e"), QStringLiteral("add-contact-from-call"));
  window->close();
}

}  // namespace
}  // namespace velto::programtest
