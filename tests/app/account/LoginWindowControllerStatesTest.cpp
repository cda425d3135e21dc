/*
 * Covers the login window outside the plain login: a user still logged in, a server that demands a
 * newer version, the agreement sheet, and a window that can't create accounts. The tests work the
 * window by keys, clicks and direct calls, then read the outcome from the window, the fake actions
 * and the shared session. Where the real program would report progress, such as agents shutting
 * down, the test emits the client events or sets the session status itself, and their order
 * matters.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "app/account/SecondaryAccountSheet.h"
#include "tests/app/account/AccountFixture.h"

namespace velto::test {
namespace {

using LoginWindowStatesTest = AccountFixture;

// With a secondary user name in the session there are two SIP agents to wait for. Return ends the
// running session first, and the new login is held back until both have reported their clean-up.
TEST_F(LoginWindowStatesTest, AcceptingWhileLoggedInWaitsForBothSipCleanupsThenLogsIn) {
  preferences.setValue("hasLoggedIn", "1");
  auto window = makeWindow();
  window->showWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  session.setClientStatus(velto::ClientStatus::LoggedIn);
  session.setSecondaryUserName(QStringLiteral("alice2"));
  window->setLoginAfterLogout(true);
  window->nameField()->setEditText("bob");
  // A changed name starts a delayed keychain look-up for its password. It must be over before the
  // password is set below, or its answer could still change the field.
  QTest::qWait(150);
  keychain->waitForIdle();
  QCoreApplication::processEvents();
  window->passwordField()->setText("bob-pw");
  QTest::keyClick(window->passwordField(), Qt::Key_Return);
  EXPECT_EQ(actions.sessionsEnded, 1);
  EXPECT_EQ(session.clientStatus(), velto::ClientStatus::Stopping);
  EXPECT_TRUE(window->isBusy());
  EXPECT_EQ(window->progressText()->text(), "Stopping agent" + QString(QChar(0x2026)));
  screenshots::save(window.get(), "account", "login-stopping-agent");

  // The XMPP clean-up doesn't count towards the wait. The SIP event with 0 leaves one agent open,
  // and the one with 1 is the last that the login waits for.
  emit actions.clientEvent(korvane::KORVCET_XMPP_ASYNC_CLEANUP_DONE, 0);
  emit actions.clientEvent(korvane::KORVCET_SIP_ASYNC_CLEANUP_DONE, 0);
  EXPECT_TRUE(actions.logins.empty());  // the secondary agent is still up
  emit actions.clientEvent(korvane::KORVCET_SIP_ASYNC_CLEANUP_DONE, 1);
  // The login goes out inside the last event, so no waiting is needed before this check.
  ASSERT_EQ(actions.logins.size(), 1u);
  EXPECT_EQ(actions.logins[0].user, "bob");
  EXPECT_EQ(actions.logins[0].password, "bob-pw");
  EXPECT_EQ(session.clientStatus(), velto::ClientStatus::Authenticating);
}

// The login takes two passes here: the first asks for the log-out and sends nothing, the second
// sends the login once the session is offline.
TEST_F(LoginWindowStatesTest, LoggingInAgainAsAnotherUserLogsTheCurrentUserOutFirst) {
  preferences.setValue("hasLoggedIn", "1");
  auto window = makeWindow();
  window->setLoggingAgain(true);
  window->showWindow();
  window->nameField()->setEditText("bob");
  QTest::qWait(150);
  keychain->waitForIdle();
  QCoreApplication::processEvents();
  window->passwordField()->setText("bob-pw");
  QTest::keyClick(window->passwordField(), Qt::Key_Return);
  EXPECT_EQ(actions.logouts, 1);
  EXPECT_TRUE(actions.logins.empty());
  EXPECT_EQ(window->progressText()->text(), "Logging out" + QString(QChar(0x2026)));
  // The application timer, once every agent is down.
  session.setClientStatus(velto::ClientStatus::Offline);
  // The name and password are still in the fields from the first pass, so accepting again needs no
  // new input.
  window->doAcceptLogin();
  ASSERT_EQ(actions.logins.size(), 1u);
  // The flag is down once the login is sent, so a later accept isn't taken for another change of
  // user.
  EXPECT_FALSE(window->isLoggingAgain());
}

// Versions are compared as numbers, part by part. Against 266, 99 is older and 1000 is newer,
// though a comparison as text would give the opposite in both cases.
TEST_F(LoginWindowStatesTest, AServerThatRequiresANewerVersionStopsTheLogin) {
  preferences.setValue("hasLoggedIn", "1");
  auto window = makeWindow();
  window->showWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  window->checkVersionComplete({1, "4.0.0.99", "https://service.test/download", ""});
  EXPECT_EQ(window->sheet(), nullptr);  // 99 is older than 266
  window->checkVersionComplete({1, "4.0.0.1000", "https://service.test/download", ""});
  ASSERT_NE(window->sheet(), nullptr);
  EXPECT_EQ(window->sheet()->text(), "Version Upgrade Required");
  EXPECT_EQ(window->sheet()->informativeText(),
            "This version of Velto5 is too old to login.  Please visit our website and download the new version.");
  QTest::qWait(50);
  screenshots::save(window->sheet(), "account", "login-upgrade-required-sheet");
}

TEST_F(LoginWindowStatesTest, TheAgreementSheetTicksAndUnticksTheBox) {
  auto window = makeWindow();
  window->showWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  ASSERT_EQ(window->selectedPanel(), LoginWindowController::CreatePanel);
  QPushButton* license = nullptr;
  // The button is found by its text among the window's children.
  for (QPushButton* b : window->findChildren<QPushButton*>())
    if (b->text() == "Terms of Service") license = b;
  ASSERT_NE(license, nullptr);
  license->click();
  QDialog* sheet = nullptr;
  // Only a visible dialog counts, as a sheet closed earlier may live on as a hidden child with the
  // same title.
  for (QDialog* d : window->findChildren<QDialog*>())
    if (d->windowTitle() == "Terms of Service" && d->isVisible()) sheet = d;
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
  QTest::qWait(50);
  screenshots::save(sheet, "account", "create-agreement-sheet");
  // Accepting the sheet ticks the agreement box without a click on the box itself.
  sheet->accept();
  EXPECT_TRUE(window->createAgreedBox()->isChecked());
  license->click();
  for (QDialog* d : window->findChildren<QDialog*>())
    if (d->windowTitle() == "Terms of Service" && d->isVisible()) sheet = d;
  // Escape rejects a QDialog, and a rejected sheet takes back the agreement given before.
  QTest::keyClick(sheet, Qt::Key_Escape);
  EXPECT_FALSE(window->createAgreedBox()->isChecked());
  EXPECT_FALSE(window->acceptButton()->isEnabled());
}

// "hasLoggedIn" isn't set, which would otherwise open the creation panel; with account creation
// off, the login panel must come up all the same.
TEST_F(LoginWindowStatesTest, TheLoginOnlyWindowHasNoCreationPanel) {
  LoginWindowController::Options options;
  options.allowAccountCreate = false;
  options.serviceHost = "service.test";
  // Built directly because the options differ from those of the other tests.
  LoginWindowController window(actions, session, settings, keychain, network, options);
  window.showWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_EQ(window.selectedPanel(), LoginWindowController::LoginPanel);
  // The security image belongs to creating an account, so this window must not ask for it.
  EXPECT_TRUE(actions.imageReplies.empty());
  screenshots::save(&window, "account", "login-only");
}

}  // namespace
}  // namespace velto::test
