/*
 * Exercises the password window from the checks made before sending to the handling of the
 * engine's answer. Return in the confirmation field submits; the fake actions hold the request
 * until the test answers it, which lets a test look at the disabled window or destroy it in
 * between. A success is followed into the keychain and the session, a failure must leave both as
 * they were.
 */
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "app/account/ChangePasswordWindowController.h"
#include "tests/app/account/AccountFixture.h"

namespace velto::test {
namespace {

class ChangePasswordWindowTest : public AccountFixture {
 protected:
  // Gives the session a current password and two user names. Together with the typed login name
  // "Alice" that makes three names a keychain item could be stored under.
  void SetUp() override {
    AccountFixture::SetUp();
    session.setPassword(QStringLiteral("Old-pw"));
    session.setSipUserName(QStringLiteral("alice_sip"));
    session.setVeltoUserName(QStringLiteral("alice"));
  }
  // The default login name differs from the session's "alice" in case, so the tests can tell which
  // of the two names an item was stored under.
  std::unique_ptr<ChangePasswordWindowController> makePasswordWindow(const QString& loginName = "Alice") {
    return std::make_unique<ChangePasswordWindowController>(actions, session, settings, keychain, loginName);
  }
  // Sets the texts directly, replacing what an earlier row left in the fields.
  static void type(ChangePasswordWindowController& window, const QString& old, const QString& fresh, const QString& confirm) {
    window.oldPasswordField()->setText(old);
    window.newPasswordField()->setText(fresh);
    window.confirmPasswordField()->setText(confirm);
  }
};

struct Refusal {
  const char* name;
  QString old, fresh, confirm;
  QString title;
};

// Each row breaks one rule and must raise its own sheet without a request. The old password is
// compared with the session's including case, so "old-pw" does not match "Old-pw".
TEST_F(ChangePasswordWindowTest, ChecksBeforeSending) {
  const std::vector<Refusal> cases = {
      {"old password wrong", "old-pw", "New-pw", "New-pw", "Invalid Password"},
      {"three characters", "Old-pw", "abc", "abc", "Password is too short"},
      {"confirmation differs in case", "Old-pw", "New-pw", "new-pw", "Passwords do not match"},
  };
  auto window = makePasswordWindow();
  window->showWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  // Nothing has been typed yet, so the button is off.
  EXPECT_FALSE(window->okButton()->isEnabled());
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    type(*window, c.old, c.fresh, c.confirm);
    QTest::keyClick(window->confirmPasswordField(), Qt::Key_Return);
    EXPECT_TRUE(actions.changes.empty());
    ASSERT_NE(window->sheet(), nullptr);
    EXPECT_EQ(window->sheet()->text(), c.title);
    if (std::string(c.name) == "confirmation differs in case") {
      QTest::qWait(50);
      screenshots::save(window->sheet(), "account", "password-mismatch-sheet");
    }
    window->sheet()->close();
  }
  // Four characters are enough where the three of "abc" were refused. This is also the first
  // request of the test, so the refused rows sent none.
  type(*window, "Old-pw", "abcd", "abcd");
  QTest::keyClick(window->confirmPasswordField(), Qt::Key_Return);
  EXPECT_EQ(actions.changes.size(), 1u);
}

// Only items that exist get the new password: the one under "Alice" is replaced, and none is
// created under the session's two names.
TEST_F(ChangePasswordWindowTest, ASuccessReplacesTheKeychainItemsThatExistAndTheSessionsPassword) {
  storePassword("Alice", "Old-pw");
  auto window = makePasswordWindow();
  window->showWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  type(*window, "Old-pw", "New-pw", "New-pw");
  screenshots::save(window.get(), "account", "password-typed");
  QTest::keyClick(window->confirmPasswordField(), Qt::Key_Return);
  ASSERT_EQ(actions.changes.size(), 1u);
  EXPECT_EQ(actions.changes[0].password, "New-pw");
  // While the request is pending, the button and the field are disabled, so it cannot be sent
  // twice or edited.
  EXPECT_FALSE(window->okButton()->isEnabled());
  EXPECT_FALSE(window->newPasswordField()->isEnabled());
  EXPECT_EQ(window->progressText()->text(), "Changing password" + QString(QChar(0x2026)));
  screenshots::save(window.get(), "account", "password-sending");

  actions.answerChange(true, {});
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(session.password().value_or(""), "New-pw");
  EXPECT_EQ(actions.webLinkRefreshes, 1);
  EXPECT_EQ(storedPassword("Alice"), "New-pw");
  EXPECT_EQ(storedPassword("alice_sip"), "");  // no item before, none after
  EXPECT_EQ(storedPassword("alice"), "");
}

// The keychain update must not depend on the window or on the session's names, as both are gone
// when the answer arrives.
TEST_F(ChangePasswordWindowTest, AnAnswerAfterTheLogoutStillUpdatesTheKeychainUnderTheTypedName) {
  storePassword("Alice", "Old-pw");
  auto window = makePasswordWindow();
  window->showWindow();
  type(*window, "Old-pw", "New-pw", "New-pw");
  QTest::keyClick(window->confirmPasswordField(), Qt::Key_Return);
  ASSERT_EQ(actions.changes.size(), 1u);

  // The logout ends the session and deletes the login's windows.
  window.reset();
  // Clears what the logout would clear, so that the checks below can show whether the late answer
  // writes a password back into the session.
  session.setPassword(std::nullopt);
  session.setSipUserName(std::nullopt);
  session.setVeltoUserName(std::nullopt);

  actions.answerChange(true, {});
  // The item is found by the login name given to the window, which the pending request still has
  // to know.
  EXPECT_EQ(storedPassword("Alice"), "New-pw");
  EXPECT_FALSE(session.password().has_value());
  EXPECT_EQ(actions.webLinkRefreshes, 0);
}

// The text holds angle brackets and a "%1" to show that it is neither read as markup nor filled in
// as a placeholder.
TEST_F(ChangePasswordWindowTest, AFailureShowsTheEnginesTextAndKeepsEverything) {
  storePassword("Alice", "Old-pw");
  auto window = makePasswordWindow();
  window->showWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  type(*window, "Old-pw", "New-pw", "New-pw");
  QTest::keyClick(window->confirmPasswordField(), Qt::Key_Return);
  actions.answerChange(false, "Service <unavailable> %1");
  ASSERT_NE(window->sheet(), nullptr);
  EXPECT_EQ(window->sheet()->text(), "Password change failed");
  EXPECT_EQ(window->sheet()->informativeText(), "Your password could not be changed.  Service <unavailable> %1");
  EXPECT_TRUE(showsPlainText(window->sheet()));
  // The typed password stays and the button is on again, so the user can retry at once.
  EXPECT_EQ(window->newPasswordField()->text(), "New-pw");
  EXPECT_TRUE(window->okButton()->isEnabled());
  EXPECT_EQ(session.password().value_or(""), "Old-pw");
  EXPECT_EQ(storedPassword("Alice"), "Old-pw");
  QTest::qWait(50);
  screenshots::save(window.get(), "account", "password-failed-window");
  screenshots::save(window->sheet(), "account", "password-failed-sheet");
}

// Showing a window that is already open must not clear it, whereas showing it again after it was
// closed starts with empty fields, so no typed password lingers.
TEST_F(ChangePasswordWindowTest, EscapeClosesAndAShowingOnScreenKeepsWhatWasTyped) {
  auto window = makePasswordWindow();
  window->showWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  window->oldPasswordField()->setText("typed");
  // Still visible here, so the text has to survive.
  window->showWindow();
  EXPECT_EQ(window->oldPasswordField()->text(), "typed");
  QTest::keyClick(window->oldPasswordField(), Qt::Key_Escape);
  EXPECT_FALSE(window->isVisible());
  // Escape has closed the window, so this showing starts afresh.
  window->showWindow();
  EXPECT_TRUE(window->oldPasswordField()->text().isEmpty());
  EXPECT_FALSE(window->oldPasswordField()->accessibleName().isEmpty());
}

}  // namespace
}  // namespace velto::test
