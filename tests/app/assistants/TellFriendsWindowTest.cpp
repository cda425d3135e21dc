// The tell-friends window under Xvfb over the real facade against the
// service simulator: addresses typed and picked from the address book, each
// once whatever its letter case; the customised sender and text; one
// invitation request; the service's refusal shown as it stands.
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "app/assistants/TellFriendsWindowController.h"
#include "app/assistants/TextEntrySheet.h"
#include "app/core/services/Settings.h"
#include "app/desktop/SpellChecker.h"
#include "app/desktop/SpellChecking.h"
#include "testbed/service/SimXml.h"
#include "tests/app/assistants/AssistantsSessionFixture.h"
#include "tests/support/SpellingMarks.h"

namespace velto {
namespace {

// Gathers addresses in the window, typed through its sheet or ticked in the address book list,
// until Send puts them into one request to the simulator. The answer comes through the event loop:
// success hides the window, while a refusal leaves it open with its addresses for another try.
// open builds a window only when there is none, so calling it again also serves to look at the
// state after a send.
class TellFriendsWindowTest : public test::AssistantsSessionFixture {
 protected:
  void closeWindows() override {
    if (window) delete window.data();
  }
  void open() {
    if (!window) {
      TellFriendsWindowController::Parts parts;
      parts.session = session.get();
      parts.requests = requests.get();
      parts.addressBook = &book;
      parts.settings = &settings;
      parts.spelling = spelling;
      window = new TellFriendsWindowController(std::move(parts));
    }
    window->showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  }
  // Return accepts the address and closes the sheet; a refused one leaves it open, and the caller
  // has to reject it.
  void type(const QString& text) {
    window->add();
    ASSERT_TRUE(window->addressSheet()->isVisible());
    QTest::keyClicks(window->addressSheet()->field(), text);
    QTest::keyClick(window->addressSheet()->field(), Qt::Key_Return);
  }

  QPointer<TellFriendsWindowController> window;
  SpellChecking* spelling = nullptr;
};

TEST_F(TellFriendsWindowTest, EachAddressOnceOneRequestAndAFreshWindowAfterwards) {
  readCards("BEGIN:VCARD\nVERSION:3.0\nN:Three;Tia\nEMAIL:tia@home.example\nEMAIL:tia@work.example\n"
            "EMAIL:tia@old.example\nEND:VCARD\n");
  ASSERT_NO_FATAL_FAILURE(open());
  EXPECT_TRUE(window->countLabel()->text().isEmpty());
  EXPECT_FALSE(window->sendButton()->isEnabled());
  EXPECT_FALSE(window->removeButton()->isEnabled());
  EXPECT_EQ(window->fullName(), "Alice Able");
  shot(window, "tellfriends-empty");

  ASSERT_NO_FATAL_FAILURE(type("Bob@Example.com"));
  EXPECT_TRUE(window->sendButton()->isEnabled());
  ASSERT_NO_FATAL_FAILURE(type("bob@example.COM"));
  // Refused with its reason, the sheet stays.
  ASSERT_NO_FATAL_FAILURE(type("b@@x.y"));
  EXPECT_TRUE(window->addressSheet()->isVisible());
  EXPECT_FALSE(window->addressSheet()->errorLabel()->text().isEmpty());
  window->addressSheet()->reject();
  // Of the three typed addresses one is left: the second is the first in other letters and is
  // dropped without a complaint, and the third was refused. The spelling typed first is kept.
  EXPECT_EQ(window->emailAddresses(), QStringList{"Bob@Example.com"});
  EXPECT_EQ(window->countLabel()->text(), "1 email addresses selected");

  // Two of Tia's three addresses picked.
  window->import();
  ASSERT_TRUE(window->importSheet()->isVisible());
  // The list has a row for each address, not for each card, so Tia's single card gives three.
  ASSERT_EQ(window->importList()->count(), 3);
  window->importList()->item(0)->setCheckState(Qt::Checked);
  window->importList()->item(2)->setCheckState(Qt::Checked);
  shot(window->importSheet(), "tellfriends-address-book");
  window->importOkButton()->click();
  EXPECT_FALSE(window->importSheet()->isVisible());
  EXPECT_EQ(window->emailAddresses(), (QStringList{"Bob@Example.com", "tia@home.example", "tia@old.example"}));

  // An empty sender name is refused; the old one stays.
  window->customize();
  ASSERT_TRUE(window->customizeSheet()->isVisible());
  window->customizeFrom()->clear();
  window->customizeOkButton()->click();
  EXPECT_TRUE(window->customizeSheet()->isVisible());
  // The refused OK changed nothing in the window: the name is taken over only when the sheet is
  // accepted.
  EXPECT_EQ(window->fullName(), "Alice Able");
  window->customizeFrom()->setText("Alice A.");
  window->customizeBody()->setPlainText("Come and talk: 100% free");
  window->customizeOkButton()->click();
  EXPECT_FALSE(window->customizeSheet()->isVisible());
  EXPECT_EQ(window->fullName(), "Alice A.");
  shot(window, "tellfriends-filled");

  // The last address removed disables Send.
  window->addressList()->setCurrentRow(0);
  EXPECT_TRUE(window->removeButton()->isEnabled());
  window->remove();
  // Row 0 was Bob, so only Tia's two picked addresses remain.
  EXPECT_EQ(window->emailAddresses(), (QStringList{"tia@home.example", "tia@old.example"}));
  // Bob can be typed again once he is removed, now in lower case. The request below lists him
  // first although he was entered last, so the order sent is not the order of typing.
  ASSERT_NO_FATAL_FAILURE(type("bob@example.com"));

  QSignalSpy sent(window.data(), &TellFriendsWindowController::invitationsSent);
  window->sendButton()->click();
  // Checked before any events run, so the answer cannot have arrived yet. With Add and Send
  // disabled meanwhile, the list cannot be changed or sent twice through these buttons.
  EXPECT_TRUE(window->sending());
  EXPECT_FALSE(window->addButton()->isEnabled());
  EXPECT_FALSE(window->sendButton()->isEnabled());
  // The window hides itself once the service has accepted, so this wait also makes the signal and
  // request counts below ready to read.
  ASSERT_TRUE(test::processEventsUntil([&] { return !window->isVisible(); }, kWait));
  ASSERT_EQ(sent.count(), 1);
  ASSERT_EQ(requestsFor("tellafriend/tellAFriend"), 1);
  EXPECT_EQ(emailsOf("tellafriend/tellAFriend"),
            (std::vector<std::string>{"bob@example.com", "tia@home.example", "tia@old.example"}));
  for (const auto& r : sim->requests())
    if (r.operation == "tellafriend/tellAFriend") {
      EXPECT_EQ(r.param("full_name"), "Alice A.");
      EXPECT_EQ(r.param("body"), "Come and talk: 100% free");
      EXPECT_EQ(r.param("subject"), "Check out Velto5!");
      EXPECT_EQ(r.param("source_address"), "alice@example.com");
    }

  ASSERT_NO_FATAL_FAILURE(open());
  EXPECT_TRUE(window->emailAddresses().isEmpty());
  EXPECT_TRUE(window->countLabel()->text().isEmpty());
  // The name "Alice A." held for the one invitation only; the window is back to the account's own
  // name.
  EXPECT_EQ(window->fullName(), "Alice Able");
  EXPECT_FALSE(window->sendButton()->isEnabled());
}

TEST_F(TellFriendsWindowTest, TheServicesRefusalShowsItsMessageAsItStands) {
  // Each odd part would betray a different handling: %1 an argument substitution, %s a format
  // string, and the tags a display as rich text.
  const std::string message = "Sorry: %1 %s 100% <b>refused</b>";
  sim->setReply("tellafriend/tellAFriend",
                testbed::simxml::data(testbed::simxml::wrap("tellafriend", testbed::simxml::status(31, message))).body);
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_NO_FATAL_FAILURE(type("fay@example.net"));
  window->send();
  ASSERT_TRUE(test::processEventsUntil([&] { return window->failureSheet() != nullptr; }, kWait));
  QMessageBox* failure = window->failureSheet();
  EXPECT_EQ(failure->windowTitle(), "Invite Friend Failed");
  EXPECT_EQ(failure->text(), QString::fromStdString(message));
  // Plain text has to be set explicitly, since a message box otherwise detects markup by itself
  // and would show the tagged word in bold.
  EXPECT_EQ(failure->textFormat(), Qt::PlainText);
  EXPECT_TRUE(window->isVisible());
  // The address is kept and Send is enabled again, so the same invitation can be tried once more
  // without typing.
  EXPECT_EQ(window->emailAddresses(), QStringList{"fay@example.net"});
  EXPECT_TRUE(window->sendButton()->isEnabled());
  EXPECT_TRUE(window->addButton()->isEnabled());
  EXPECT_FALSE(window->progress()->isVisible());
  shot(window, "tellfriends-refused");
  shot(failure, "tellfriends-failure-sheet");
}

TEST_F(TellFriendsWindowTest, TheCustomisedTextIsSpellCheckedWhileTheDefaultIsOn) {
  // Hides the fixture's settings with an object of the test's own over the same preferences. The
  // defaults are registered first, because the test relies on spell checking being on without
  // setting it.
  Settings settings(prefs);
  settings.registerDefaults();
  SpellChecking checking(settings, [] { return std::make_unique<SpellChecker>(QStringList{"en_US"}); });
  // Has to be set before open, as the window receives the pointer when it is built. It points to a
  // local that ends with this test's body, before the fixture is torn down.
  spelling = &checking;
  ASSERT_NO_FATAL_FAILURE(open());
  window->customize();
  ASSERT_TRUE(window->customizeSheet()->isVisible());
  QPlainTextEdit* body = window->customizeBody();
  body->setPlainText("Come and tlak with me tomorow");
  // The marks are there as soon as the text is set, with no wait for events, and only on the two
  // misspelt words.
  EXPECT_EQ(spellingmarks::markedWords(*body->document()), (QStringList{"tlak", "tomorow"}));
  settings.setBool("checkSpellingAsYouType", false);
  // Passes the changed setting on to the open text, whose marks are then taken away without any
  // edit.
  checking.post();
  EXPECT_TRUE(spellingmarks::markedWords(*body->document()).isEmpty());
  closeWindows();  // before the checking it follows
}

}  // namespace
}  // namespace velto
