// The login's assistants end to end under Xvfb: alice logs in through
// ShellSession (as the program wires it, assistants at login) with the real
// facade against the facade testbed. Her first login brings the find-friends
// wizard and the getting-started window; the Help menu's "Getting Started"
// and the File menu's "Find Friends…" open them; the echo test asks the main
// window for a call to "echo"; the session's end takes the windows; the next
// login brings the wizard alone.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "app/assistants/FindFriendsWindowController.h"
#include "app/assistants/GettingStartedWindowController.h"
#include "app/assistants/ImportAssistantWindowController.h"
#include "app/assistants/TellFriendsWindowController.h"
#include "app/core/services/FakeKeychain.h"
#include "app/core/session/LoginSession.h"
#include "app/core/services/SafeOpener.h"
#include "app/core/lifecycle/UserAgentManager.h"
#include "app/core/services/Settings.h"
#include "app/mainwindow/MainWindowController.h"
#include "app/shell/AppController.h"
#include "app/shell/AppMenus.h"
#include "app/shell/SessionAssistants.h"
#include "app/shell/ShellSession.h"
#include "app/shell/StartOptions.h"
#include "engine/facade/Korvane.h"
#include "platform/FakePreferences.h"
#include "testbed/facadepeer/FacadeTestbed.h"
#include "tests/app/core/EventLoopWait.h"
#include "tests/app/core/PrivateDataHome.h"
#include "tests/app/engine/ShellMenusTestbed.h"
#include "tests/app/engine/ShellTestbed.h"
#include "tests/app/engine/TestbedController.h"
#include "tests/platform/TempFolder.h"
#include "tests/support/Screenshots.h"
#include "tests/support/WindowTests.h"

namespace velto {
namespace {

using test::processEventsUntil;
constexpr auto kDeadline = std::chrono::seconds(60);
const QString kGroup = QStringLiteral("assistants-e2e");

class AssistantsTestbed : public shelltestbed::ShellMenusTestbed {
 protected:
  void SetUp() override {
    VELTO_REQUIRE_WINDOWS();
    if (const std::string missing = testbedcontroller::missingServers(); !missing.empty()) GTEST_SKIP() << missing;
    ASSERT_NO_FATAL_FAILURE(startServers());
    ShellSession::Options options = shellOptions();
    options.assistantsAtLogin = true;
    ASSERT_NO_FATAL_FAILURE(makeShell(std::make_shared<FakeKeychain>(), std::move(options)));
    attachControllerAndMenus();
  }

  void logIn() {
    ASSERT_NO_FATAL_FAILURE(startAndTypeAliceLogin());
    ASSERT_TRUE(processEventsUntil([&] { return primaryAgentsRunning(); }, kDeadline)) << servers->logs();
    ASSERT_NE(shell->assistants(), nullptr);
  }
  void logOut() {
    shell->logOut();
    ASSERT_TRUE(processEventsUntil(
        [&] { return session->clientStatus() == velto::ClientStatus::Offline && shell->userAgents().AreAllUserAgentsShutDown(); }, kDeadline))
        << servers->logs();
  }

};

TEST_F(AssistantsTestbed, TheFirstLoginBringsBothAndTheMenusOpenThem) {
  ASSERT_NO_FATAL_FAILURE(logIn());
  QPointer<FindFriendsWindowController> wizard = shell->assistants()->findFriendsWindow();
  QPointer<GettingStartedWindowController> welcome = shell->assistants()->gettingStartedWindow();
  ASSERT_TRUE(wizard);
  ASSERT_TRUE(welcome);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(welcome));
  EXPECT_TRUE(wizard->isVisible());
  // The wizard's network list came from the service.
  ASSERT_TRUE(processEventsUntil([&] { return wizard->continueButton(FindFriendsWindowController::StepOne)->isEnabled(); },
                                 kDeadline));
  EXPECT_EQ(wizard->networksModel()->rowCount(), 2);
  EXPECT_TRUE(settings->boolValue(SessionAssistants::firstLoginKey(session->sipUserName().value_or(QString()))));
  EXPECT_FALSE(screenshots::save(welcome, kGroup, "getting-started-at-first-login").isEmpty());
  EXPECT_FALSE(screenshots::save(wizard, kGroup, "find-friends-at-login").isEmpty());

  // The echo test: the main window is asked for a call to "echo".
  MainWindowController* main = shell->mainWindow();
  ASSERT_NE(main, nullptr);
  ASSERT_TRUE(processEventsUntil([&] { return main->canMakeCalls(); }, kDeadline));
  std::optional<CallRequest> call;
  QObject::connect(main, &MainWindowController::callRequested, main, [&](const CallRequest& r) { call = r; });
  welcome->testCallButton()->click();
  ASSERT_TRUE(call.has_value());
  EXPECT_EQ(call->number, QStringLiteral("echo"));
  EXPECT_FALSE(call->subject.has_value());
  EXPECT_FALSE(call->directToVoicemail);
  EXPECT_EQ(call->userAgentId, 0);
  EXPECT_FALSE(call->isVideoCall);

  // Closed, each comes back from its menu item.
  welcome->close();
  wizard->close();
  ASSERT_TRUE(processEventsUntil([&] { return welcome.isNull() && wizard.isNull(); }, kDeadline));
  menus->refresh();
  QAction* gettingStarted = menus->action(MenuCommand::GettingStarted);
  QAction* findFriends = menus->action(MenuCommand::FindFriends);
  ASSERT_TRUE(gettingStarted && findFriends);
  ASSERT_TRUE(processEventsUntil([&] {
    menus->refresh();
    return gettingStarted->isEnabled() && findFriends->isEnabled();
  }, kDeadline));
  gettingStarted->trigger();
  findFriends->trigger();
  welcome = shell->assistants()->gettingStartedWindow();
  wizard = shell->assistants()->findFriendsWindow();
  ASSERT_TRUE(welcome && wizard);
  EXPECT_TRUE(welcome->isVisible());
  EXPECT_TRUE(wizard->isVisible());

  // The session's end takes them; the next login brings the wizard alone.
  ASSERT_NO_FATAL_FAILURE(logOut());
  EXPECT_TRUE(welcome.isNull());
  EXPECT_TRUE(wizard.isNull());
  EXPECT_FALSE(controller->hasMenuTarget(MenuCommand::GettingStarted));
  ASSERT_NO_FATAL_FAILURE(logIn());
  wizard = shell->assistants()->findFriendsWindow();
  ASSERT_TRUE(wizard);
  EXPECT_EQ(shell->assistants()->gettingStartedWindow(), nullptr);
  // Its box turned off, the wizard stays away at the next login.
  ASSERT_TRUE(wizard->showAtLoginBox()->isChecked());
  QTest::mouseClick(wizard->showAtLoginBox(), Qt::LeftButton, {}, wizard->showAtLoginBox()->rect().center());
  EXPECT_TRUE(settings->boolValue("showFindFriends"));
  ASSERT_NO_FATAL_FAILURE(logOut());
  ASSERT_NO_FATAL_FAILURE(logIn());
  EXPECT_EQ(shell->assistants()->findFriendsWindow(), nullptr);
  EXPECT_EQ(shell->assistants()->gettingStartedWindow(), nullptr);
}

TEST_F(AssistantsTestbed, TheMainWindowsRequestsOpenTheImportAssistantAndTellFriends) {
  ASSERT_NO_FATAL_FAILURE(logIn());
  // The File menu's two items go to the main window, which asks for the
  // own e-mail address before it signals.
  EXPECT_TRUE(controller->hasMenuTarget(MenuCommand::ImportAssistant));
  EXPECT_TRUE(controller->hasMenuTarget(MenuCommand::InviteFriend));
  MainWindowController* main = shell->mainWindow();
  ASSERT_NE(main, nullptr);
  emit main->importAssistantRequested();
  emit main->inviteFriendRequested();
  QPointer<ImportAssistantWindowController> import = shell->assistants()->importAssistantWindow();
  QPointer<TellFriendsWindowController> tell = shell->assistants()->tellFriendsWindow();
  ASSERT_TRUE(import && tell);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(import));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(tell));
  EXPECT_EQ(import->step(), ImportAssistantWindowController::Introduction);
  EXPECT_FALSE(screenshots::save(import, kGroup, "import-assistant-from-main-window").isEmpty());
  EXPECT_FALSE(screenshots::save(tell, kGroup, "tell-friends-from-main-window").isEmpty());
  // A second request brings the same windows forward.
  emit main->inviteFriendRequested();
  EXPECT_EQ(shell->assistants()->tellFriendsWindow(), tell.data());

  ASSERT_NO_FATAL_FAILURE(logOut());
  EXPECT_TRUE(import.isNull());
  EXPECT_TRUE(tell.isNull());
  EXPECT_FALSE(controller->hasMenuTarget(MenuCommand::ImportAssistant));
  EXPECT_FALSE(controller->hasMenuTarget(MenuCommand::InviteFriend));
}

}  // namespace
}  // namespace velto
