/*
 * Drives the login window from typed fields to a running session: sending, refusal, cancelling,
 * automatic login, the update advisory and retrying. Requests land in the fake actions, the test
 * answers them by hand, and the outcome is read from the window, the session, the settings and the
 * keychain. Keychain look-ups run in the background and come back through the event loop. Tests
 * that set a password by hand therefore often wait for the look-up to start, for the keychain to
 * fall idle, and for events to be processed, in that order.
 */
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <condition_variable>
#include <mutex>

#include "app/account/SavedAccounts.h"
#include "app/account/SecondaryAccountSheet.h"
#include "tests/app/account/AccountFixture.h"

namespace velto::test {
namespace {

using namespace std::chrono_literals;

using LoginWindowTest = AccountFixture;

// The progress texts end in the single character U+2026, not in three dots.
const QString kEllipsis = QString(QChar(0x2026));

// With this preference the window opens on the login panel, without it on the creation panel. It
// has to be set before the window is shown.
void showLoginPanel(platform::FakePreferences& preferences) { preferences.setValue("hasLoggedIn", "1"); }

// Follows one login from the keys to the stored result. The answer carries a SIP name different
// from the typed one, so a mix-up of the two would show.
TEST_F(LoginWindowTest, ReturnLogsInAndStoresTheLogin) {
  showLoginPanel(preferences);
  auto window = makeWindow();
  window->showWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  EXPECT_EQ(window->selectedPanel(), LoginWindowController::LoginPanel);
  // With no name and no password there is nothing to send.
  EXPECT_FALSE(window->acceptButton()->isEnabled());
  screenshots::save(window.get(), "account", "login-empty");

  QTest::keyClicks(window->nameField()->lineEdit(), "alice");
  QTest::keyClicks(window->passwordField(), "secret");
  // Let the name's password look-up run first: it finds nothing and must
  // not wipe what was typed after it.
  keychain->waitForIdle();
  // The look-up starts a little after the last key, so a keychain found idle straight after typing
  // may not have been asked yet. The pause covers the start, the second wait covers the end, and
  // processEvents() delivers the answer to the window.
  QTest::qWait(150);
  keychain->waitForIdle();
  QCoreApplication::processEvents();
  // Set once more so that the rest of the test doesn't depend on what the look-up did to the
  // field.
  window->passwordField()->setText("secret");
  window->passwordField()->setFocus();
  QTest::keyClick(window->passwordField(), Qt::Key_Return);

  ASSERT_EQ(actions.logins.size(), 1u);
  EXPECT_EQ(actions.logins[0].user, "alice");
  EXPECT_EQ(actions.logins[0].password, "secret");
  EXPECT_TRUE(window->isBusy());
  EXPECT_EQ(session.clientStatus(), velto::ClientStatus::Authenticating);
  EXPECT_EQ(window->progressText()->text(), "Authenticating" + kEllipsis);
  // The name is locked while the login is on its way; Cancel has to stay usable.
  EXPECT_FALSE(window->nameField()->isEnabled());
  EXPECT_TRUE(window->cancelButton()->isEnabled());
  screenshots::save(window.get(), "account", "login-authenticating");

  // The callback runs inside this call, so the checks below need no waiting.
  actions.answerLogin(loginReply("alice_sip"));
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(session.clientStatus(), velto::ClientStatus::LoggedIn);
  EXPECT_EQ(actions.sessionsBegun, 1);
  EXPECT_EQ(session.sipUserName().value_or(""), "alice_sip");
  EXPECT_EQ(session.sipDomain().value_or(""), "velto.test");
  EXPECT_TRUE(session.enableProfileEdit());
  // The saved entry and the keychain item carry the typed name.
  EXPECT_EQ(storedPassword("alice"), "secret");
  EXPECT_EQ(preferences.stringValue("lastLoginName"), "alice");
  const auto saved = loadSavedAccounts(settings);
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].name, "alice");
  EXPECT_TRUE(preferences.boolValue("hasLoggedIn"));
}

// Escape is tried twice on the same window: first with nothing sent, where it just closes the
// window, then during a login, where it must also cancel the request. That is why `cancelled` ends
// at 2 but actions.cancels at 1.
TEST_F(LoginWindowTest, EscapeCancelsTheWindowAndALoginOnItsWay) {
  showLoginPanel(preferences);
  auto window = makeWindow();
  QSignalSpy cancelled(window.get(), &LoginWindowController::cancelled);
  window->showWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  QTest::keyClick(window->nameField()->lineEdit(), Qt::Key_Escape);
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(cancelled.count(), 1);
  EXPECT_TRUE(actions.logins.empty());

  window->showWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  window->nameField()->setEditText("alice");
  window->passwordField()->setText("secret");
  QTest::keyClick(window->passwordField(), Qt::Key_Return);
  ASSERT_EQ(actions.logins.size(), 1u);
  QTest::keyClick(window.get(), Qt::Key_Escape);
  EXPECT_EQ(actions.cancels, 1);
  // Cancelling has to undo what sending the login did: the status goes back to offline and the
  // session forgets the password.
  EXPECT_EQ(session.clientStatus(), velto::ClientStatus::Offline);
  EXPECT_FALSE(window->isBusy());
  EXPECT_FALSE(session.password().has_value());
  EXPECT_EQ(cancelled.count(), 2);
  // The answer that still comes is for a window that no longer waits.
  actions.answerLogin(loginReply("alice"));
}

// `shown` is the text expected below the sheet's fixed title.
struct RefusedReply {
  const char* name;
  ProvisioningReply reply;
  QString shown;
};

// The service's text is shown letter for letter: tags aren't rendered and "%1" isn't treated as a
// placeholder.
TEST_F(LoginWindowTest, ARefusedLoginShowsTheReplysTextAsPlainTextAndKeepsTheFields) {
  const QString standard =
      "Account authorization failed.  Verify your username and password and please try again.";
  // Only a Success of exactly "1" lets a login in, so "yes" and "1 " are refusals, even with a
  // user name in the reply. A missing or empty Failure falls back to the standard text.
  const std::vector<RefusedReply> cases = {
      {"service text", {{"Success", "0"}, {"Failure", "<b>Wrong</b> password for %1"}},
       "<b>Wrong</b> password for %1"},
      {"no reply keys", {}, standard},
      {"success not 1", {{"Success", "yes"}, {"memory:string:Username", "alice"}}, standard},
      {"success with a blank", {{"Success", "1 "}}, standard},
      {"failure empty", {{"Success", "0"}, {"Failure", ""}}, standard},
  };
  showLoginPanel(preferences);
  auto window = makeWindow();
  window->showWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  int shot = 0;
  for (const RefusedReply& c : cases) {
    SCOPED_TRACE(c.name);
    window->nameField()->setEditText("alice");
    window->passwordField()->setText("wrong");
    QTest::qWait(150);  // the name's keychain look-up comes and goes
    keychain->waitForIdle();
    QCoreApplication::processEvents();
    // Set again after the look-up, which finds nothing stored for alice, so that the wrong
    // password is surely the one sent.
    window->passwordField()->setText("wrong");
    QTest::keyClick(window->passwordField(), Qt::Key_Return);
    actions.answerLogin(c.reply);
    ASSERT_NE(window->sheet(), nullptr);
    EXPECT_EQ(window->sheet()->text(), "Account authorization failed");
    EXPECT_EQ(window->sheet()->informativeText(), c.shown);
    EXPECT_TRUE(showsPlainText(window->sheet()));
    EXPECT_EQ(window->sheet()->windowModality(), Qt::WindowModal);
    EXPECT_EQ(session.clientStatus(), velto::ClientStatus::Offline);
    EXPECT_EQ(actions.sessionsBegun, 0);
    // A refused password must not stay in the session, though the field below keeps it for the
    // user to mend.
    EXPECT_FALSE(session.password().has_value());
    EXPECT_EQ(window->nameField()->currentText(), "alice");
    EXPECT_EQ(window->passwordField()->text(), "wrong");
    EXPECT_FALSE(window->isBusy());
    // Only the first row is pictured; the others differ just in their text.
    if (shot++ == 0) {
      QTest::qWait(50);
      screenshots::save(window.get(), "account", "login-refused-window");
      screenshots::save(window->sheet(), "account", "login-refused-sheet");
    }
    // Closed so that the next row has to bring up its own sheet.
    window->sheet()->close();
  }
  // After five refusals the keychain must still hold nothing, as a password is stored only once it
  // has worked.
  EXPECT_FALSE(storedPassword("alice").size());
}

// The keys typed first go to the name, Tab takes them on to the masked
// password, and after a refusal the password is the field to mend. The tab
// bar once had the focus, so a password typed "into the password field" went
// into the name field in clear.
TEST_F(LoginWindowTest, TheNameTakesTheFirstKeysAndARefusalGoesBackToThePassword) {
  showLoginPanel(preferences);
  auto window = makeWindow();
  window->showWindow();
  // Exposed isn't enough here: QApplication::focusWidget() is null until a window of the
  // application is active.
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  // Asks anew at each call, since the focus moves on between the steps.
  auto focused = [&] { return QApplication::focusWidget(); };
  ASSERT_NE(focused(), nullptr);
  // Either is right, as an editable combo box and its line edit share the focus.
  EXPECT_TRUE(focused() == window->nameField() || focused() == window->nameField()->lineEdit())
      << focused()->metaObject()->className();
  QTest::keyClicks(focused(), "alice");
  QTest::keyClick(focused(), Qt::Key_Tab);
  EXPECT_EQ(focused(), window->passwordField());
  QTest::keyClicks(focused(), "wrong");
  EXPECT_EQ(window->nameField()->currentText(), "alice");
  EXPECT_EQ(window->passwordField()->text(), "wrong");
  // Echo mode Password keeps what is typed from showing in clear.
  EXPECT_EQ(window->passwordField()->echoMode(), QLineEdit::Password);

  keychain->waitForIdle();  // the name's look-up finds nothing and leaves the typed password
  QCoreApplication::processEvents();
  QTest::keyClick(window->passwordField(), Qt::Key_Return);
  ASSERT_EQ(actions.logins.size(), 1u);
  actions.answerLogin({{"Success", "0"}});
  ASSERT_NE(window->sheet(), nullptr);
  window->sheet()->close();
  // The sheet had the activation; the window must have it back before its focus means anything.
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  EXPECT_EQ(window->focusWidget(), window->passwordField());
  // The refused password is selected, so the next key replaces it instead of adding to it.
  EXPECT_EQ(window->passwordField()->selectedText(), "wrong");
  screenshots::save(window.get(), "account", "login-refused-password-focused");
}

// Two accounts are saved, and "lastLoginName" decides which one fills the fields first. Choosing
// the other must swap both name and password and then log in with the matching pair.
TEST_F(LoginWindowTest, ASavedAccountChosenWhileTheWindowIsUpRefillsTheFields) {
  showLoginPanel(preferences);
  storeSavedAccounts(settings, {{"alice", "alice", false, {}, {}, {}}, {"bob", "bob", false, {}, {}, {}}});
  preferences.setValue("lastLoginName", "alice");
  storePassword("alice", "alice-pw");
  storePassword("bob", "bob-pw");
  auto window = makeWindow();
  window->showWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  ASSERT_TRUE(processEventsUntil([&] { return window->passwordField()->text() == "alice-pw"; }, 10s));
  EXPECT_EQ(window->nameField()->count(), 2);
  // Filling the fields from the keychain must not send a login by itself.
  EXPECT_TRUE(actions.logins.empty());  // automatic login is off

  // The account menu picks bob while the window is on screen.
  window->showWindowAndLogin(QStringLiteral("bob"), false, {}, {});
  EXPECT_EQ(window->nameField()->currentText(), "bob");
  // No password was handed over, so the login can go out only after bob's has come from the
  // keychain.
  ASSERT_TRUE(processEventsUntil([&] { return !actions.logins.empty(); }, 10s));
  EXPECT_EQ(actions.logins[0].user, "bob");
  EXPECT_EQ(actions.logins[0].password, "bob-pw");
}

// The login must not go out with an empty password while the keychain is still being read, and
// showing the window again must not start another one.
TEST_F(LoginWindowTest, AutomaticLoginWaitsForTheKeychainAndHappensOnTheFirstShowingOnly) {
  showLoginPanel(preferences);
  preferences.setValue("autoLogin", "1");
  preferences.setValue("lastLoginName", "alice");
  storePassword("alice", "alice-pw");
  auto window = makeWindow();
  window->showWindow();
  ASSERT_TRUE(processEventsUntil([&] { return !actions.logins.empty(); }, 10s));
  EXPECT_EQ(actions.logins[0].password, "alice-pw");
  // The first attempt is refused, which leaves the window up and the session offline: the state in
  // which a second automatic login could start.
  actions.answerLogin({{"Success", "0"}, {"Failure", "no"}});
  window->sheet()->close();
  window->hide();
  window->showWindow();
  // Nothing is expected to happen, so there is no condition to wait for; the pause gives an
  // unwanted login time to show up.
  QTest::qWait(200);
  keychain->waitForIdle();
  QCoreApplication::processEvents();
  EXPECT_EQ(actions.logins.size(), 1u);
}

// A locked keychain says nothing about whether a password is stored, so the remember box stays
// ticked. Only a look-up that works and finds no item may untick it.
TEST_F(LoginWindowTest, ALockedKeychainLeavesTheRememberedLoginAlone) {
  showLoginPanel(preferences);
  preferences.setValue("lastLoginName", "alice");
  storePassword("alice", "alice-pw");
  // Set after the password was stored, because from here on the store answers with this status.
  store->setForcedStatus(KeychainStatus::locked);
  auto window = makeWindow();
  window->showWindow();
  keychain->waitForIdle();
  QTest::qWait(50);
  QCoreApplication::processEvents();
  EXPECT_TRUE(window->passwordField()->text().isEmpty());
  EXPECT_TRUE(window->rememberBox()->isChecked());

  // A name without a keychain item is not remembered.
  store->setForcedStatus(KeychainStatus::ok);
  // Showing the window again makes it read the last login name anew, now one without an item.
  window->hide();
  preferences.setValue("lastLoginName", "carol");
  window->showWindow();
  ASSERT_TRUE(processEventsUntil([&] { return !window->rememberBox()->isChecked(); }, 10s));
}

// A keychain whose reads wait until the test lets them go (or 10 s pass), as
// a Secret Service waiting on its unlock prompt does.
class HeldKeychain : public FakeKeychain {
 public:
  // Works for good: mReleased isn't set back, so later reads pass without waiting.
  void release() {
    std::lock_guard<std::mutex> lock(mMutex);
    mReleased = true;
    mChanged.notify_all();
  }
  // Called from the test's thread while a read is held on another, hence the lock, and the mutable
  // mutex in a const method.
  bool reading() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mReading;
  }

 protected:
  // Runs on the thread that reads the keychain, not on the window's.
  KeychainRead find(const KeychainItem& item) override {
    {
      std::unique_lock<std::mutex> lock(mMutex);
      mReading = true;
      // Waiting gives up the mutex, so reading() and release() can get in. The predicate covers a
      // release that came before the wait as well as spurious wake-ups, and the 10 s bound lets
      // the thread end even if the test fails before releasing.
      mChanged.wait_for(lock, 10s, [this] { return mReleased; });
      mReading = false;
    }
    // The lock is gone by now, so the look-up itself doesn't hold up the test's calls.
    return FakeKeychain::find(item);
  }

 private:
  mutable std::mutex mMutex;
  std::condition_variable mChanged;
  bool mReleased = false;
  bool mReading = false;
};

TEST_F(LoginWindowTest, AKeychainThatTakesItsTimeNeverBlocksTheWindow) {
  showLoginPanel(preferences);
  preferences.setValue("lastLoginName", "alice");
  auto held = std::make_shared<HeldKeychain>();
  held->setPassword(AccountKeychain::loginItem("Velto5", "alice"), "alice-pw");
  // Replaced before makeWindow(), so that the window gets the keychain that holds its reads.
  keychain = std::make_shared<AccountKeychain>(held, QStringLiteral("Velto5"));
  auto window = makeWindow();
  window->showWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  // From here on the read is known to be under way and stuck, which makes the typing below a real
  // test of the window's thread.
  ASSERT_TRUE(processEventsUntil([&] { return held->reading(); }, 10s));
  // The read waits; the window takes typing meanwhile.
  QTest::keyClicks(window->passwordField(), "typed");
  EXPECT_EQ(window->passwordField()->text(), "typed");
  EXPECT_TRUE(held->reading());
  // A typed password is kept against a late answer, so the field has to be empty for the stored
  // one to come in.
  window->passwordField()->clear();
  held->release();
  ASSERT_TRUE(processEventsUntil([&] { return window->passwordField()->text() == "alice-pw"; }, 10s));
}

// Goes through what a changed name can do to the password field: empty it, fill it, or leave alone
// what the user typed.
TEST_F(LoginWindowTest, ANewNameTakesItsOwnPasswordAndKeepsATypedOne) {
  showLoginPanel(preferences);
  preferences.setValue("lastLoginName", "bob");
  storePassword("bob", "bob-pw");
  storePassword("dave", "dave-pw");
  auto window = makeWindow();
  window->showWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  // bob's password has to be in the field first; otherwise its going away below would prove
  // nothing.
  ASSERT_TRUE(processEventsUntil([&] { return window->passwordField()->text() == "bob-pw"; }, 10s));

  // bob's remembered password does not stay for carol, who has none.
  window->nameField()->lineEdit()->selectAll();
  QTest::keyClicks(window->nameField()->lineEdit(), "carol");
  ASSERT_TRUE(processEventsUntil([&] { return window->passwordField()->text().isEmpty(); }, 10s));
  // dave's comes in.
  window->nameField()->lineEdit()->selectAll();
  QTest::keyClicks(window->nameField()->lineEdit(), "dave");
  ASSERT_TRUE(processEventsUntil([&] { return window->passwordField()->text() == "dave-pw"; }, 10s));

  // A password typed before the look-up answers stays.
  window->nameField()->lineEdit()->selectAll();
  QTest::keyClicks(window->nameField()->lineEdit(), "erin");
  // Replaces dave's password at once, before the look-up for erin has had its say. She has no
  // item, so an answer that ignored the typing would empty the field.
  window->passwordField()->selectAll();
  QTest::keyClicks(window->passwordField(), "typed-pw");
  // Longer than the look-up's delay, so the check below comes after the answer and not before it.
  QTest::qWait(300);
  keychain->waitForIdle();
  QCoreApplication::processEvents();
  EXPECT_EQ(window->passwordField()->text(), "typed-pw");
}

// The password lives in two places during a session, in the session object and in the field, and
// the end of the session must clear both.
TEST_F(LoginWindowTest, ThePasswordIsWipedAtSessionEnd) {
  showLoginPanel(preferences);
  auto window = makeWindow();
  window->showWindow();
  window->nameField()->setEditText("alice");
  // With the box unticked the password is used for this session but not written to the keychain.
  window->rememberBox()->setChecked(false);
  QTest::qWait(150);
  keychain->waitForIdle();
  QCoreApplication::processEvents();
  window->passwordField()->setText("secret");
  QTest::keyClick(window->passwordField(), Qt::Key_Return);
  actions.answerLogin(loginReply("alice"));
  ASSERT_EQ(session.password().value_or(""), "secret");
  EXPECT_EQ(storedPassword("alice"), "");  // not remembered

  window->sessionEnded();
  EXPECT_FALSE(session.password().has_value());
  EXPECT_TRUE(window->passwordField()->text().isEmpty());
}

TEST_F(LoginWindowTest, TheWindowsPlaceIsRemembered) {
  showLoginPanel(preferences);
  QPoint where;
  {
    auto window = makeWindow();
    window->showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // Moved off the place it opened at, so a window that merely opens there again doesn't pass.
    window->move(window->pos() + QPoint(37, 23));
    // The window system may settle the move a little later, so the position is read after a pause.
    QTest::qWait(50);
    where = window->pos();
    window->hide();
  }
  // The first window is destroyed by now, so the place can only come from what it stored.
  auto again = makeWindow();
  again->showWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(again.get()));
  EXPECT_EQ(again->pos(), where);
}

// A screen reader reads these names. The window isn't shown, so fields on either panel and on the
// secondary sheet can be checked together.
TEST_F(LoginWindowTest, FieldsAndButtonsHaveAccessibleNames) {
  auto window = makeWindow();
  for (QWidget* w : std::initializer_list<QWidget*>{
           window->nameField(), window->passwordField(), window->createNameField(), window->createPasswordField(),
           window->createConfirmField(), window->createEmailField(), window->createCodeField(),
           window->securityImageView(), window->securityReloadButton(), window->secondaryOptionsButton(),
           window->secondarySheet()->serverField(), window->secondarySheet()->nameField(),
           window->secondarySheet()->passwordField()})
    EXPECT_FALSE(w->accessibleName().isEmpty()) << w->metaObject()->className();
}

// Every login asks for the update advisory first: only a required upgrade
// to a newer version stops it (with the sheet, and no login is sent); any
// other answer, or none, lets the login go on. Escape while it is asked
// leaves the window idle, and the late answer starts nothing.
struct AdvisoryCase {
  const char* name;
  bool answered;
  VersionAdvisory advisory;
  bool stops;
};

TEST_F(LoginWindowTest, TheVersionAdvisoryComesBeforeTheLogin) {
  const AdvisoryCase cases[] = {
      {"required, newer", true, {1, "4.0.0.300", "https://service.test/download", ""}, true},
      {"required, not newer", true, {1, "4.0.0.266", "https://service.test/download", ""}, false},
      {"required, no address", true, {1, "4.0.0.300", "", ""}, false},
      {"recommended", true, {2, "4.0.0.300", "https://service.test/download", ""}, false},
      {"none", true, {0, "", "", ""}, false},
      {"no answer", false, {}, false},
  };
  showLoginPanel(preferences);
  auto window = makeWindow();
  window->showWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  // From now on version checks are held, so the state between asking and answering can be looked
  // at.
  actions.versionAnswer.reset();
  window->nameField()->setEditText("alice");
  // The name's password look-up finds nothing; it must run before the typing.
  QTest::qWait(150);
  keychain->waitForIdle();
  QCoreApplication::processEvents();
  for (const AdvisoryCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The fake keeps its logins over the whole table, so each row compares with the count it
    // started from.
    const size_t logins = actions.logins.size();
    window->passwordField()->setText("secret");
    QTest::keyClick(window->passwordField(), Qt::Key_Return);
    // The sizes are equal only if every check was held and none was answered on the spot.
    ASSERT_EQ(actions.versionChecks.size(), actions.versionReplies.size());
    EXPECT_EQ(actions.versionChecks.back(), "4.0.0.266");
    // Busy while the service is asked, and nothing sent yet.
    EXPECT_TRUE(window->isBusy());
    EXPECT_EQ(window->progressText()->text(), "Checking version" + kEllipsis);
    EXPECT_EQ(actions.logins.size(), logins);
    actions.answerVersion(c.answered, c.advisory, c.answered ? QString() : QStringLiteral("no service"));
    if (c.stops) {
      EXPECT_EQ(actions.logins.size(), logins);
      EXPECT_FALSE(window->isBusy());
      EXPECT_EQ(session.clientStatus(), velto::ClientStatus::Offline);
      ASSERT_TRUE(window->sheet());
      EXPECT_EQ(window->sheet()->text(), "Version Upgrade Required");
      EXPECT_EQ(window->sheet()->informativeText(),
                "This version of Velto5 is too old to login.  Please visit our website and download the new version.");
      ASSERT_TRUE(QTest::qWaitForWindowExposed(window->sheet()));
      screenshots::save(window->sheet(), "account", "login-version-upgrade-required");
      window->sheet()->close();
      // No login was sent in this row, so there is none to answer.
      continue;
    }
    ASSERT_EQ(actions.logins.size(), logins + 1);
    EXPECT_EQ(session.clientStatus(), velto::ClientStatus::Authenticating);
    // A sheet from an earlier row may still exist, but it must not be on screen.
    EXPECT_TRUE(!window->sheet() || !window->sheet()->isVisible());
    // Refusing the login brings the window back to idle for the next row, without starting a
    // session.
    actions.answerLogin({{"Success", "0"}, {"Failure", "stop here"}});
    ASSERT_TRUE(window->sheet());
    EXPECT_EQ(window->sheet()->text(), "Account authorization failed");
    window->sheet()->close();
    QCoreApplication::processEvents();
  }

  // Escape while the advisory is asked for.
  const size_t logins = actions.logins.size();
  // The refusal left name and password in the fields, so Return is enough to ask again.
  QTest::keyClick(window->passwordField(), Qt::Key_Return);
  ASSERT_TRUE(window->isBusy());
  QTest::keyClick(window.get(), Qt::Key_Escape);
  EXPECT_FALSE(window->isBusy());
  // No login had been sent when Escape came, so there was nothing to cancel at the service.
  EXPECT_EQ(actions.cancels, 0);
  actions.answerVersion(true, VersionAdvisory{});
  EXPECT_EQ(actions.logins.size(), logins);
  EXPECT_EQ(session.clientStatus(), velto::ClientStatus::Offline);
}

}  // namespace
}  // namespace velto::test

namespace velto::test {
namespace {

// A login the service gave no answer to is tried again on the retry tick
// while the network is reachable, with the fields as they are; the first
// sheet stays until the service answers. A refusal, or the window closed,
// ends the retrying.
TEST_F(LoginWindowTest, ALoginWithoutAnAnswerIsTriedAgainUntilTheServiceAnswers) {
  // The "NoAnswer" entry is what sets silence apart from a refusal; both carry Success "0" and a
  // text.
  const ProvisioningReply noAnswer = {
      {"Success", "0"},
      {"Failure", "Cannot reach the service. Please check your internet connection and try again."},
      {"NoAnswer", "1"}};
  showLoginPanel(preferences);
  auto window = makeWindow();
  window->showWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  window->nameField()->setEditText("alice");
  QTest::qWait(150);
  keychain->waitForIdle();
  QCoreApplication::processEvents();
  window->passwordField()->setText("secret");
  QTest::keyClick(window->passwordField(), Qt::Key_Return);
  ASSERT_EQ(actions.logins.size(), 1u);
  actions.answerLogin(noAnswer);
  ASSERT_NE(window->sheet(), nullptr);
  // A QPointer, as the window may delete the sheet later; it then reads as null instead of
  // dangling.
  QPointer<QMessageBox> firstSheet = window->sheet();
  // The window adds the second paragraph to the service's text to tell the user that it keeps
  // trying.
  EXPECT_EQ(window->sheet()->informativeText(),
            "Cannot reach the service. Please check your internet connection and try again.\n\n"
            "The login is tried again as soon as the service answers.");
  EXPECT_TRUE(window->loginRetryActive());
  screenshots::save(window.get(), "account", "login-no-answer-retrying");

  // Unreachable: the tick waits. Reachable: the same login goes again.
  actions.reachable = false;
  // Calls the tick by hand; with the network down it must neither send a login nor give up the
  // retrying.
  window->retryLogin();
  EXPECT_EQ(actions.logins.size(), 1u);
  EXPECT_TRUE(window->loginRetryActive());
  actions.reachable = true;
  // This time the window's own timer has to send it. The limit is three intervals plus five
  // seconds, so a slow machine doesn't fail the test.
  ASSERT_TRUE(processEventsUntil([&] { return actions.logins.size() == 2u; },
                                 std::chrono::milliseconds(3 * LoginWindowController::kLoginRetryMs + 5000)));
  EXPECT_EQ(actions.logins.back().user, "alice");
  EXPECT_EQ(actions.logins.back().password, "secret");
  actions.answerLogin(noAnswer);
  EXPECT_EQ(window->sheet(), firstSheet.data()) << "the same silence shows no second sheet";
  EXPECT_EQ(window->progressText()->text(), "No answer from the service; trying again" + kEllipsis);

  // The service is back: the login goes through and the sheet goes.
  window->retryLogin();
  // The tick called by hand sends the third login at once, without waiting for the timer.
  ASSERT_EQ(actions.logins.size(), 3u);
  actions.answerLogin(loginReply("alice"));
  EXPECT_FALSE(window->loginRetryActive());
  // Deleted or just hidden, either way the sheet is off the screen.
  EXPECT_TRUE(processEventsUntil([&] { return !firstSheet || !firstSheet->isVisible(); }, 10s));
  EXPECT_EQ(actions.sessionsBegun, 1);
}

// Both ways of ending are run from the same start, an unanswered login with the retrying active,
// each with a window of its own.
TEST_F(LoginWindowTest, ARefusalOrClosingTheWindowEndsTheRetrying) {
  const ProvisioningReply noAnswer = {{"Success", "0"}, {"Failure", "no answer"}, {"NoAnswer", "1"}};
  for (bool refuse : {true, false}) {
    SCOPED_TRACE(refuse ? "refused" : "closed");
    showLoginPanel(preferences);
    auto window = makeWindow();
    window->showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->nameField()->setEditText("alice");
    window->passwordField()->setText("secret");
    QTest::keyClick(window->passwordField(), Qt::Key_Return);
    actions.answerLogin(noAnswer);
    ASSERT_TRUE(window->loginRetryActive());
    // The fake is shared by both rounds, so the checks count from here and not from zero.
    const size_t logins = actions.logins.size();
    if (refuse) {
      window->retryLogin();
      actions.answerLogin({{"Success", "0"}, {"Failure", "Wrong password"}});
      // The sheet now has to show the refusal itself, without the earlier text or the promise to
      // try again.
      EXPECT_EQ(window->sheet()->informativeText(), "Wrong password");
      EXPECT_EQ(actions.logins.size(), logins + 1);
    } else {
      window->close();
      // Even a tick that still arrives after closing must send nothing.
      window->retryLogin();
      EXPECT_EQ(actions.logins.size(), logins);
    }
    EXPECT_FALSE(window->loginRetryActive());
  }
}

}  // namespace
}  // namespace velto::test
