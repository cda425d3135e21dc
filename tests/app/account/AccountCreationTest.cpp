/*
 * Drives the login window's creation panel with key events and checks what reaches the fakes:
 * creation requests, the login that follows, image fetches and keychain items. Requests are held
 * by the fake actions until a test answers them, so the states between request and reply can be
 * checked too. A test that submits the form first opens the panel and has its image request
 * answered, because the accept button stays off without the session identifier in that reply. The
 * remaining tests cover which image addresses may be fetched, which pictures are accepted and when
 * a refresh may ask for a new one.
 */
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "app/account/SavedAccounts.h"
#include "tests/app/account/AccountFixture.h"

namespace velto::test {
namespace {

using namespace std::chrono_literals;

// The host equals the fixture's serviceHost, so this address passes the loader's address check.
const QString kImage = QStringLiteral("https://service.test/captcha/1.png");

class AccountCreationTest : public AccountFixture {
 protected:
  // The first start opens on the creation panel and loads a security image.
  std::unique_ptr<LoginWindowController> openCreatePanel() {
    auto window = makeWindow();
    window->showWindow();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_EQ(window->selectedPanel(), LoginWindowController::CreatePanel);
    // The window asks for an image by itself when shown. The reply carries only an address and a
    // session identifier; the picture is fetched from that address afterwards, hence the wait
    // below.
    EXPECT_EQ(actions.imageReplies.size(), 1u);
    actions.answerImage(imageReply(kImage));
    EXPECT_TRUE(processEventsUntil([&] { return window->hasSecurityImage(); }, 10s));
    return window;
  }
  // Keys add to what a field already holds, so this expects empty fields. The confirmation is a
  // parameter so that a caller can make it differ from the password.
  static void fill(LoginWindowController& window, const QString& confirm = QStringLiteral("Secret1")) {
    QTest::keyClicks(window.createNameField(), "alice");
    QTest::keyClicks(window.createPasswordField(), "Secret1");
    QTest::keyClicks(window.createConfirmField(), confirm);
    QTest::keyClicks(window.createEmailField(), "alice@example.org");
    QTest::keyClicks(window.createCodeField(), "x7Kq2");
    window.createAgreedBox()->setChecked(true);
  }
};

// A refused creation puts the suggested name into the name field, leaves the passwords and the
// address alone, and starts no login.
TEST_F(AccountCreationTest, ATakenNameShowsTheServersTextAndItsSuggestionAndKeepsTheFields) {
  auto window = openCreatePanel();
  EXPECT_EQ(network.requested.size(), 1u);
  // S-1 is the identifier imageReply() gives by default. The request checked below must carry the
  // same one, since the typed code belongs to that image.
  EXPECT_EQ(window->sessionID(), "S-1");
  fill(*window);
  screenshots::save(window.get(), "account", "create-filled");
  // Return in the last field submits the form just as the accept button would.
  QTest::keyClick(window->createCodeField(), Qt::Key_Return);
  ASSERT_EQ(actions.creations.size(), 1u);
  const AccountRequest& sent = actions.creations[0];
  EXPECT_EQ(sent.name, "alice");
  EXPECT_EQ(sent.password, "Secret1");
  EXPECT_EQ(sent.email, "alice@example.org");
  EXPECT_EQ(sent.securityCode, "x7Kq2");
  EXPECT_EQ(sent.sessionID, "S-1");
  EXPECT_EQ(session.clientStatus(), velto::ClientStatus::CreatingAccount);
  screenshots::save(window.get(), "account", "create-creating");

  // The tags in the failure text are there for the plain-text check: the sheet has to show them as
  // characters.
  actions.answerCreate({{"Success", "0"},
                        {"Failure", "The name <i>alice</i> is already taken."},
                        {"SuggestedUsernameString", "alice7"}});
  ASSERT_NE(window->sheet(), nullptr);
  EXPECT_EQ(window->sheet()->text(), "Account creation failed");
  EXPECT_EQ(window->sheet()->informativeText(), "The name <i>alice</i> is already taken.");
  EXPECT_TRUE(showsPlainText(window->sheet()));
  EXPECT_EQ(window->createNameField()->text(), "alice7");
  EXPECT_EQ(window->createPasswordField()->text(), "Secret1");
  EXPECT_EQ(window->createConfirmField()->text(), "Secret1");
  EXPECT_EQ(window->createEmailField()->text(), "alice@example.org");
  EXPECT_FALSE(window->isBusy());
  EXPECT_TRUE(actions.logins.empty());
  // The code is used up: another image is asked for.
  EXPECT_EQ(actions.imageReplies.size(), 2u);
  EXPECT_FALSE(window->hasSecurityImage());
  // Lets the sheet get drawn before the pictures are taken.
  QTest::qWait(50);
  screenshots::save(window.get(), "account", "create-name-taken-window");
  screenshots::save(window->sheet(), "account", "create-name-taken-sheet");
}

struct FieldCheck {
  const char* name;
  QString password, confirm, email;
  QString title;  // empty: accepted
};

// A row with a title must raise that sheet and send nothing; a row without one must send a
// request. The rows sit on the limits: a password of two characters fails and one of three passes,
// an address of five characters passes, and 95 letters plus the six of "@b.org" make 101, which
// fails.
TEST_F(AccountCreationTest, FieldChecksAndAConfirmationComparedExactly) {
  const std::vector<FieldCheck> cases = {
      {"confirmation differs in case", "Secret1", "secret1", "a@b.org", "Passwords do not match"},
      {"confirmation differs", "Secret1", "Secret2", "a@b.org", "Passwords do not match"},
      {"two characters", "ab", "ab", "a@b.org", "Password is too short"},
      {"three characters", "abc", "abc", "a@b.org", ""},
      {"no dot after the at sign", "Secret1", "Secret1", "alice@example", "Invalid email address"},
      {"two at signs", "Secret1", "Secret1", "a@b@c.org", "Invalid email address"},
      {"five characters", "Secret1", "Secret1", "a@b.c", ""},
      {"101 characters", "Secret1", "Secret1", QString(95, 'a') + "@b.org", "Invalid email address"},
  };
  auto window = openCreatePanel();
  // Counts the rows accepted so far. The fake keeps earlier requests, so a refused row is
  // recognised by an unchanged total, not by an empty list.
  std::size_t creations = 0;
  for (const FieldCheck& c : cases) {
    SCOPED_TRACE(c.name);
    // One window serves all rows; setText() replaces what the row before left, where typed keys
    // would add to it.
    window->createNameField()->setText("alice");
    window->createPasswordField()->setText(c.password);
    window->createConfirmField()->setText(c.confirm);
    window->createEmailField()->setText(c.email);
    window->createCodeField()->setText("x7Kq2");
    window->createAgreedBox()->setChecked(true);
    QTest::keyClick(window->createCodeField(), Qt::Key_Return);
    if (c.title.isEmpty()) {
      ASSERT_EQ(actions.creations.size(), ++creations);
      // A failure reply ends the pending creation without logging in, so the next row can submit
      // again. It is answered with a sheet as well, which is why the closing below is not limited
      // to refused rows.
      actions.answerCreate({{"Success", "0"}, {"Failure", "try again"}});
    } else {
      EXPECT_EQ(actions.creations.size(), creations);
      ASSERT_NE(window->sheet(), nullptr);
      EXPECT_EQ(window->sheet()->text(), c.title);
      if (std::string(c.name) == "confirmation differs in case") {
        QTest::qWait(50);
        screenshots::save(window->sheet(), "account", "create-mismatch-sheet");
      }
    }
    // A sheet left open would be mistaken for the next row's result.
    if (window->sheet()) window->sheet()->close();
    QCoreApplication::processEvents();
  }
}

// The service may register another name than the one typed. The returned name is then used for the
// login, the keychain, the preferences and the saved accounts, while the password in the reply is
// ignored in favour of the typed one.
TEST_F(AccountCreationTest, LogsInWithTheReturnedNameAndTheTypedPasswordAndStoresThose) {
  auto window = openCreatePanel();
  fill(*window);
  QTest::keyClick(window->createCodeField(), Qt::Key_Return);
  ASSERT_EQ(actions.creations.size(), 1u);
  actions.answerCreate({{"Success", "1"},
                        {"memory:string:Username", "alice_2"},
                        {"memory:password:Password", "not-the-typed-one"}});
  ASSERT_EQ(actions.logins.size(), 1u);
  EXPECT_EQ(actions.logins[0].user, "alice_2");
  EXPECT_EQ(actions.logins[0].password, "Secret1");
  EXPECT_EQ(session.clientStatus(), velto::ClientStatus::Authenticating);
  actions.answerLogin(loginReply("alice_2"));
  EXPECT_EQ(session.clientStatus(), velto::ClientStatus::LoggedIn);
  // storedPassword() waits for the keychain to finish its work, so the item can be read right
  // after the login reply. An empty result for the typed name shows that nothing was stored under
  // it.
  EXPECT_EQ(storedPassword("alice_2"), "Secret1");
  EXPECT_EQ(storedPassword("alice"), "");
  EXPECT_EQ(preferences.stringValue("lastLoginName"), "alice_2");
  const auto saved = loadSavedAccounts(settings);
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].name, "alice_2");
}

// The form is filled in before the image reply arrives, so the missing identifier is the one thing
// that keeps the button off.
TEST_F(AccountCreationTest, TheAcceptButtonNeedsAnIdentifierAndTheAgreement) {
  auto window = makeWindow();
  window->showWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  fill(*window);
  EXPECT_FALSE(window->acceptButton()->isEnabled());  // no identifier yet
  actions.answerImage(imageReply(kImage));
  // No events are processed in between: the reply alone enables the button, without a wait for the
  // picture.
  EXPECT_TRUE(window->acceptButton()->isEnabled());
  window->createAgreedBox()->setChecked(false);
  EXPECT_FALSE(window->acceptButton()->isEnabled());
}

struct RefusedAddress {
  const char* name;
  QString url;
};

// The addresses are checked twice, first against the loader's rule alone and then through the
// window, where a refusal must show as an unavailable code and leave the network untouched.
TEST_F(AccountCreationTest, AnImageFromAnotherHostOrWithoutHttpsIsNeverFetched) {
  const std::vector<RefusedAddress> cases = {
      {"http", "http://service.test/captcha/1.png"},
      {"foreign host", "https://elsewhere.test/captcha/1.png"},
      {"host as a prefix", "https://service.test.elsewhere.test/1.png"},
      {"file", "file:///etc/passwd"},
      {"user information", "https://someone@service.test/1.png"},
      {"relative", "/captcha/1.png"},
      {"empty", ""},
  };
  for (const RefusedAddress& c : cases) {
    SCOPED_TRACE(c.name);
    // refusalFor() returns the reason for a refusal, so an empty text means that the address may
    // be fetched.
    EXPECT_FALSE(SecurityImageLoader::refusalFor(QUrl(c.url), "service.test").isEmpty());
  }
  // Host names compare without regard to case.
  EXPECT_TRUE(SecurityImageLoader::refusalFor(QUrl("https://SERVICE.test/c.png"), "service.test").isEmpty());

  // A service host with a port (as the shell is given it): the host alone
  // compares, and the address must use that port.
  struct WithPort {
    const char* name;
    QString url;
    bool allowed;
  };
  const std::vector<WithPort> withPort = {
      {"the service's port", "https://service.test:8443/c.png", true},
      {"another port", "https://service.test:9443/c.png", false},
      {"no port (443)", "https://service.test/c.png", false},
      {"foreign host, same port", "https://elsewhere.test:8443/c.png", false},
  };
  for (const WithPort& c : withPort) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SecurityImageLoader::refusalFor(QUrl(c.url), "service.test:8443").isEmpty(), c.allowed);
  }
  // An https address without a port means 443, so it matches a service host that spells out 443.
  EXPECT_TRUE(SecurityImageLoader::refusalFor(QUrl("https://service.test/c.png"), "service.test:443").isEmpty());

  auto window = makeWindow();
  window->showWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  for (const RefusedAddress& c : cases) {
    SCOPED_TRACE(c.name);
    window->securityReloadButton()->show();
    // Fires the refresh by hand, so that each row gets a request of its own to answer without
    // waiting for the timer.
    window->securityImageTimerFired();
    actions.answerImage(imageReply(c.url, "S-2"));
    ASSERT_TRUE(processEventsUntil([&] { return window->securityCodeLabel()->text() == "Code unavailable."; }, 10s));
    EXPECT_TRUE(window->securityReloadButton()->isVisible());
    EXPECT_FALSE(window->hasSecurityImage());
  }
  // Checked after all rows: not one of the addresses led to a request.
  EXPECT_TRUE(network.requested.empty());
  screenshots::save(window.get(), "account", "create-code-unavailable");
}

// The address is valid in each row, so it is the body that gets refused: by its byte count, by its
// dimensions or because it does not decode.
TEST_F(AccountCreationTest, AnOversizeImageIsRefused) {
  struct Oversize {
    const char* name;
    QByteArray body;
    bool announceLength;
  };
  // 300 * 1024 is 307200 bytes, sent with and without an announced length, since a limit that
  // trusts the announcement alone would miss the second row.
  const std::vector<Oversize> cases = {
      {"too many bytes, announced", QByteArray(300 * 1024, 'x'), true},
      {"too many bytes, unannounced", QByteArray(300 * 1024, 'x'), false},
      {"a huge picture in a small file", codePicture(4000, 40), true},
      {"not a picture", QByteArray("<html>hello</html>"), true},
  };
  auto window = makeWindow();
  window->showWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  for (const Oversize& c : cases) {
    SCOPED_TRACE(c.name);
    network.body = c.body;
    network.announceLength = c.announceLength;
    window->securityImageTimerFired();
    // Taken after the refresh but before the reply, because the fetch starts only once the address
    // is known. One more request proves that the address was accepted.
    const std::size_t before = network.requested.size();
    actions.answerImage(imageReply(kImage));
    EXPECT_EQ(network.requested.size(), before + 1);
    ASSERT_TRUE(processEventsUntil([&] { return window->securityCodeLabel()->text() == "Code unavailable."; }, 10s));
    EXPECT_FALSE(window->hasSecurityImage());
  }
  QString reason;
  // A picture of 4000 by 40 is refused for its width alone: 40 is below the 512 allowed, but 4000
  // is above 1024. The default 200 by 45 fits both ways.
  EXPECT_TRUE(SecurityImageLoader::decode(codePicture(4000, 40), QSize(1024, 512), &reason).isNull());
  EXPECT_FALSE(reason.isEmpty());
  EXPECT_FALSE(SecurityImageLoader::decode(codePicture(), QSize(1024, 512), &reason).isNull());
}

// A new image would make a half-typed code worthless, so a refresh that fires while the code field
// holds text sends no request and keeps the session identifier.
TEST_F(AccountCreationTest, TheRefreshDoesNotSwapTheImageWhileTheCodeIsTyped) {
  auto window = openCreatePanel();
  EXPECT_TRUE(window->securityImageTimerActive());
  screenshots::save(window.get(), "account", "create-image");
  QTest::keyClicks(window->createCodeField(), "x7");
  window->securityImageTimerFired();
  EXPECT_EQ(actions.imageReplies.size(), 1u);
  EXPECT_EQ(window->sessionID(), "S-1");
  // With the field empty again, the same timer call does ask for a second image, and the label
  // shows the loading text until the reply comes.
  window->createCodeField()->clear();
  window->securityImageTimerFired();
  EXPECT_EQ(actions.imageReplies.size(), 2u);
  EXPECT_EQ(window->securityCodeLabel()->text(), "Loading" + QString(QChar(0x2026)));
}

}  // namespace
}  // namespace velto::test
