/*
 * Drives the login window and its secondary-account sheet, and checks when the secondary account
 * starts, how its failures come back and how the sheet treats its fields. The first three tests
 * share logInWithSecondary(), which leaves alice logged in with the secondary account not yet
 * started, then emit client events by hand in the engine's place. Outcomes are read from the
 * counters in actions and from session. The second argument of clientEvent tells the agents apart:
 * 0 is the main account's, 1 the secondary one's.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "app/account/SecondaryAccountSheet.h"
#include "tests/app/account/AccountFixture.h"

namespace velto::test {
namespace {

using namespace std::chrono_literals;

class SecondaryAccountTest : public AccountFixture {
 protected:
  // Logs alice in with a secondary account at the second realm.
  std::unique_ptr<LoginWindowController> logInWithSecondary() {
    // Everything is stored before makeWindow(), so that the window comes up with the box checked
    // and the sheet filled in.
    preferences.setValue("hasLoggedIn", "1");
    preferences.setValue("lastSecondaryEnabled", "1");
    preferences.setValue("lastSecondaryServer", "sip2.velto.test");
    preferences.setValue("lastSecondaryName", "alice2");
    store->setPassword(AccountKeychain::secondaryItem("sip2.velto.test", "alice2"), "second-pw");
    auto window = makeWindow();
    window->showWindow();
    // EXPECT, not ASSERT: a fatal assertion needs a void function and this one returns the window.
    // A failure is reported, but the helper runs on.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_TRUE(window->secondaryBox()->isChecked());
    // The stored password needn't be in the field as soon as the window shows, so poll for it.
    EXPECT_TRUE(
        processEventsUntil([&] { return window->secondarySheet()->passwordField()->text() == "second-pw"; }, 10s));
    window->nameField()->setEditText("alice");
    // Work set off by the name edit has to settle before the password is typed; a late keychain
    // result could otherwise replace "secret".
    QTest::qWait(150);
    keychain->waitForIdle();
    QCoreApplication::processEvents();
    window->passwordField()->setText("secret");
    QTest::keyClick(window->passwordField(), Qt::Key_Return);
    EXPECT_EQ(actions.logins.size(), 1u);
    actions.answerLogin(loginReply("alice"));
    EXPECT_EQ(actions.sessionsBegun, 1);
    EXPECT_FALSE(window->isBusy());
    return window;
  }
};

TEST_F(SecondaryAccountTest, StartsWhenTheMainAccountRegisters) {
  auto window = logInWithSecondary();
  EXPECT_EQ(actions.secondaryStarts, 0);
  emit actions.clientEvent(korvane::KORVCET_XMPP_CLIENT_REGISTERED, 0);  // chat up: not yet
  EXPECT_EQ(actions.secondaryStarts, 0);
  emit actions.clientEvent(korvane::KORVCET_SIP_CLIENT_REGISTERED, 0);
  EXPECT_EQ(actions.secondaryStarts, 1);
  EXPECT_EQ(session.secondaryUserName().value_or(""), "alice2");
  EXPECT_EQ(session.secondaryServer().value_or(""), "sip2.velto.test");
  EXPECT_EQ(session.secondaryPassword().value_or(""), "second-pw");
  // A second registration of the main account starts nothing more.
  emit actions.clientEvent(korvane::KORVCET_SIP_CLIENT_REGISTERED, 0);
  EXPECT_EQ(actions.secondaryStarts, 1);

  // The key joins the main name, the secondary server and the secondary name. It is written before
  // agent 1 registers, so the value is in place for that event.
  preferences.setValue("callOutUserAgent alice sip2.velto.test alice2", "2");
  emit actions.clientEvent(korvane::KORVCET_SIP_CLIENT_REGISTERED, 1);
  EXPECT_EQ(session.callOutUserAgent(), -1);  // 2 is no choice: ask
  EXPECT_FALSE(session.secondaryLoginFailureString().has_value());
  EXPECT_EQ(storedPassword("alice"), "secret");
}

TEST_F(SecondaryAccountTest, AFailedStartReachesTheWindow) {
  auto window = logInWithSecondary();
  // The spy must exist before the events, as it records only what is emitted after its creation.
  QSignalSpy failed(window.get(), &LoginWindowController::secondaryLoginFailed);
  emit actions.clientEvent(korvane::KORVCET_SIP_CLIENT_REGISTERED, 0);
  ASSERT_EQ(actions.secondaryStarts, 1);
  emit actions.secondaryStartFinished(false, "403 Forbidden");
  // Fatal on purpose: failed.at(0) below needs a recorded signal.
  ASSERT_EQ(failed.count(), 1);
  const QString text = session.secondaryLoginFailureString().value_or("");
  EXPECT_EQ(text,
            "Sorry, the login to a secondary account failed due to the following error: 403 Forbidden.  As a result, "
            "the secondary account will not be used for this session.");
  EXPECT_EQ(failed.at(0).at(0).toString(), text);
  // The failed account is dropped from the session, and calls go out through agent 0 without
  // asking.
  EXPECT_FALSE(session.secondaryUserName().has_value());
  EXPECT_EQ(session.callOutUserAgent(), 0);
}

TEST_F(SecondaryAccountTest, ARegistrationFailureOfTheSecondaryAgentShutsItDown) {
  auto window = logInWithSecondary();
  QSignalSpy failed(window.get(), &LoginWindowController::secondaryLoginFailed);
  emit actions.clientEvent(korvane::KORVCET_SIP_CLIENT_REGISTERED, 0);
  // The start itself succeeds here; the failure comes only with the later registration event for
  // agent 1, and must leave the main agent running.
  emit actions.secondaryStartFinished(true, {});
  EXPECT_EQ(failed.count(), 0);
  emit actions.clientEvent(korvane::KORVCET_SIP_CLIENT_REGISTRATION_FAILED, 1);
  EXPECT_EQ(failed.count(), 1);
  EXPECT_EQ(actions.secondaryShutdowns, 1);
  EXPECT_EQ(actions.primaryShutdowns, 0);
  EXPECT_TRUE(session.secondaryLoginFailureString().value_or("").startsWith("Sorry, the login to a secondary"));
}

TEST_F(SecondaryAccountTest, EventsReachingAnIdleWindowWithoutASecondaryAccountChangeNothing) {
  // No secondary preference is set and nobody logs in, so the session has to stay offline through
  // all three events.
  preferences.setValue("hasLoggedIn", "1");
  auto window = makeWindow();
  window->showWindow();
  emit actions.clientEvent(korvane::KORVCET_SIP_CLIENT_REGISTERED, 0);
  emit actions.clientEvent(korvane::KORVCET_SIP_CLIENT_REGISTRATION_FAILED, 0);
  emit actions.clientEvent(korvane::KORVCET_SIP_ASYNC_CLEANUP_DONE, 0);
  EXPECT_EQ(actions.secondaryStarts, 0);
  EXPECT_EQ(actions.primaryShutdowns, 0);
  EXPECT_EQ(session.clientStatus(), velto::ClientStatus::Offline);
  EXPECT_TRUE(window->isVisible());
}

TEST_F(SecondaryAccountTest, TheSheetChecksItsFieldsAndADeclineRestoresThem) {
  preferences.setValue("hasLoggedIn", "1");
  auto window = makeWindow();
  window->showWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  SecondaryAccountSheet* sheet = window->secondarySheet();
  window->secondaryBox()->click();
  ASSERT_TRUE(sheet->isVisible());
  EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
  // Name and password stay filled in while the server goes from three characters to four, so its
  // length alone decides whether the button is enabled.
  sheet->serverField()->setText("abc");
  sheet->nameField()->setText("alice2");
  sheet->passwordField()->setText("pw");
  EXPECT_FALSE(sheet->acceptButton()->isEnabled());
  sheet->serverField()->setText("abcd");
  EXPECT_TRUE(sheet->acceptButton()->isEnabled());
  QTest::qWait(50);
  screenshots::save(sheet, "account", "secondary-sheet");
  // Escape declines. Nothing was accepted before, so the box goes back to unchecked and the server
  // to empty.
  QTest::keyClick(sheet->serverField(), Qt::Key_Escape);
  EXPECT_FALSE(sheet->isVisible());
  EXPECT_FALSE(window->secondaryBox()->isChecked());
  EXPECT_TRUE(sheet->serverField()->text().isEmpty());

  window->secondaryBox()->click();
  sheet->serverField()->setText("sip2.velto.test");
  sheet->nameField()->setText("alice2");
  sheet->passwordField()->setText("pw");
  QTest::keyClick(sheet->passwordField(), Qt::Key_Return);
  EXPECT_FALSE(sheet->isVisible());
  EXPECT_TRUE(window->secondaryBox()->isChecked());
  // Declining the options sheet leaves the box as it was.
  window->secondaryOptionsButton()->click();
  sheet->serverField()->setText("other.test");
  // Now there is an accepted state to return to: "other.test" is discarded for the server accepted
  // above.
  sheet->reject();
  EXPECT_TRUE(window->secondaryBox()->isChecked());
  EXPECT_EQ(sheet->serverField()->text(), "sip2.velto.test");
}

}  // namespace
}  // namespace velto::test
