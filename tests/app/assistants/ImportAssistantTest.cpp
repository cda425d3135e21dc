// The import assistant under Xvfb over the real facade against the service
// simulator: alice's address book (a vCard fixture) looked up by e-mail in
// the white pages, the member found added, the others invited in one
// request that Previous and Next never send again; a cancel honoured when
// the look-up answers; an address book without addresses; the service's
// refusal of the invitations named in the summary.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include "app/assistants/ImportAssistantWindowController.h"
#include "app/assistants/ImportRecordsModel.h"
#include "app/assistants/TextEntrySheet.h"
#include "app/core/session/ContactListModel.h"
#include "testbed/service/SimXml.h"
#include "tests/app/assistants/AssistantsSessionFixture.h"
#include "tests/app/support/FakeContactRequests.h"

namespace velto {
namespace {

using ImportStep = ImportAssistantWindowController::Step;

// Carol is a member; Dave is one and already a contact; Ed has two
// addresses, Fay one in capitals; Gus has none; one card is broken.
const QByteArray kImportCards =
    "BEGIN:VCARD\nVERSION:3.0\nN:Sample;Carol\nEMAIL:carol@example.com\nEND:VCARD\n"
    "BEGIN:VCARD\nVERSION:3.0\nN:Known;Dave\nEMAIL;TYPE=HOME:dave@example.com\nEND:VCARD\n"
    "BEGIN:VCARD\nVERSION:3.0\nFN:Ed\nORG:Ed's Garage\nEMAIL:ed@example.com\nEMAIL;TYPE=WORK:ed.work@example.com\n"
    "END:VCARD\n"
    "BEGIN:VCARD\nVERSION:4.0\nN:West;Fay\nEMAIL:FAY@Example.net\nEND:VCARD\n"
    "BEGIN:VCARD\nVERSION:4.0\nN:Nomail;Gus\nTEL:+1 555 0000\nEND:VCARD\n"
    "BEGIN:VCARD\nVERSION:3.0\nthis is no property\nEND:VCARD\n";

// Walks the assistant through its steps while look-ups and invitations go to the simulator and
// additions go to a fake that records them. A test fills the address book with readCards, calls
// open, then moves on with next, previous or Return. Answers arrive through the event loop, so a
// test waits for the step it expects before it reads the window. What was sent is then counted and
// read back from the simulator's recorded requests.
class ImportAssistantTest : public test::AssistantsSessionFixture {
 protected:
  // Only the addresses of carol and dave match cards in kImportCards, so a look-up of its five
  // addresses finds these two and leaves the other three to be invited.
  std::string seed() const override {
    return "account alice alice-pw\n"
           "member carol|Carol|Sample|carol@example.com|Leeds||GB|||carol@velto.test|15559002|velto.test\n"
           "member dave|Dave|Known|dave@example.com|||US|||dave@velto.test|15559003|velto.test\n";
  }
  // The QPointer turns null once the window is gone, so a call after that does nothing.
  void closeWindows() override {
    if (window) delete window.data();
  }

  // Puts dave in the contact list before the window exists, so the look-up finds him but he is not
  // offered for adding. A failed assertion in here only leaves this method, which is why callers
  // wrap it in ASSERT_NO_FATAL_FAILURE.
  void open() {
    ContactEntry dave;
    dave.jabberId = QStringLiteral("dave@velto.test");
    dave.groups = QStringList{QStringLiteral("Friends")};
    session->contactModel().addOrUpdateContact(dave);
    ImportAssistantWindowController::Parts parts;
    parts.session = session.get();
    parts.requests = requests.get();
    parts.addressBook = &book;
    parts.settings = &settings;
    additions.answerLater = true;
    parts.contactRequests = &additions;
    window = new ImportAssistantWindowController(std::move(parts));
    window->showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    window->activateWindow();
  }
  // Return goes to the widget with the focus, as a real key press would, so the result depends on
  // where the focus is. The window itself gets the key when nothing is focused.
  void pressReturn() {
    QWidget* focus = QApplication::focusWidget();
    QTest::keyClick(focus ? focus : window.data(), Qt::Key_Return);
  }
  // Runs the event loop until the step is reached or kWait has passed. A step that is entered and
  // left again between two checks could be missed, so wait for one where the assistant rests.
  bool waitForStep(ImportStep step) {
    return test::processEventsUntil([&] { return window->step() == step; }, kWait);
  }
  QStringList column(ImportRecordsModel* model, const char* key) const {
    QStringList out;
    for (const QVariant& r : model->records()) out << r.toMap().value(key).toString();
    out.sort();
    return out;
  }
  // OK leaves the sheet open when the address is refused, so a caller that types a bad one has to
  // reject the sheet itself.
  void typeAddress(const QString& text) {
    window->manualAdd();
    TextEntrySheet* sheet = window->addressSheet();
    ASSERT_TRUE(sheet->isVisible());
    QTest::keyClicks(sheet->field(), text);
    sheet->okButton()->click();
  }

  QPointer<ImportAssistantWindowController> window;
  // The window keeps a pointer to this, and a QPointer does not own its object, so closeWindows
  // has to delete the window while the fixture's members are still alive.
  FakeContactRequests additions;
};

TEST_F(ImportAssistantTest, FindsMembersByEmailAddsThemAndInvitesTheRestOnce) {
  const QStringList problems = readCards(kImportCards);
  ASSERT_EQ(problems.size(), 1);
  EXPECT_TRUE(problems.first().contains("friends.vcf") && problems.first().contains("line 28"))
      << problems.first().toStdString();
  ASSERT_NO_FATAL_FAILURE(open());
  EXPECT_EQ(window->titleLabel()->text(), "Introduction");
  EXPECT_TRUE(window->startText()->text().startsWith("Welcome to the Add Contacts Assistant.\n\n"));
  EXPECT_FALSE(window->previousButton()->isEnabled());
  shot(window, "import-0-introduction");

  pressReturn();
  ASSERT_TRUE(waitForStep(ImportStep::ContactsFound));
  // One look-up, by all five addresses in the order of the cards.
  ASSERT_EQ(requestsFor("whitepages/search"), 1);
  EXPECT_EQ(emailsOf("whitepages/search"),
            (std::vector<std::string>{"carol@example.com", "dave@example.com", "ed@example.com", "ed.work@example.com",
                                      "FAY@Example.net"}));
  // Counts cards with an address, not addresses: Carol, Dave, Ed and Fay make 4, although Ed's
  // second address makes the look-up five long. Gus and the broken card do not count.
  EXPECT_EQ(window->contactsFound(), 4);
  // Dave is in neither list: as a contact he need not be added, and as a member he need not be
  // invited.
  EXPECT_EQ(column(window->addableModel(), "jabberId"), QStringList{"carol@velto.test"});
  EXPECT_EQ(column(window->tellableModel(), "emailAddress"),
            (QStringList{"FAY@Example.net", "ed.work@example.com", "ed@example.com"}));
  EXPECT_EQ(window->addText()->text(), "1 contact found with accounts.");
  EXPECT_EQ(window->titleLabel()->text(), "Contacts found");
  // Dave's group and the default one are offered.
  EXPECT_GE(window->groupButton()->findText("Friends"), 0);
  EXPECT_EQ(window->groupButton()->currentText(), "Friends");
  shot(window, "import-2-contacts-found");
  // The member's profile, asked of the program.
  QSignalSpy profiles(window.data(), &ImportAssistantWindowController::viewProfileRequested);
  window->addTable()->selectRow(0);
  window->viewProfileButton()->click();
  ASSERT_EQ(profiles.count(), 1);
  EXPECT_EQ(profiles.at(0).at(0).toString(), "carol@velto.test");
  // A new group for them, through the pop-up's last item.
  window->groupButton()->activated(window->groupButton()->count() - 1);
  ASSERT_TRUE(window->groupSheet()->isVisible());
  QTest::keyClicks(window->groupSheet()->field(), "Imported");
  shot(window->groupSheet(), "import-2-new-group");
  window->groupSheet()->okButton()->click();
  EXPECT_EQ(window->groupButton()->currentText(), "Imported");
  // pressReturn follows the focus, so Next gets it first; otherwise the key would go to whatever
  // widget the sheet left focused.
  window->nextButton()->setFocus();

  pressReturn();
  ASSERT_TRUE(waitForStep(ImportStep::InviteContacts));
  EXPECT_EQ(additions.ids(), QStringList{"carol@velto.test"});
  ASSERT_EQ(additions.additions.size(), 1u);
  EXPECT_EQ(additions.additions[0].groups, QStringList{"Imported"});
  // Here addresses are counted, not cards: Ed's two and Fay's one make 3.
  EXPECT_EQ(window->tellText()->text(), "3 contacts found without accounts.");

  // Ed's work address unticked: two are asked about; "No" stays.
  const QModelIndex work = window->tellableModel()->index(
      int(std::find_if(window->tellableModel()->records().begin(), window->tellableModel()->records().end(),
                       [](const QVariant& r) { return r.toMap().value("emailAddress") == "ed.work@example.com"; }) -
          window->tellableModel()->records().begin()),
      0);
  // Sets the check state through the model, as a click on the box would. The row was searched for
  // by its address, so the test does not rely on the order of the rows.
  ASSERT_TRUE(window->tellableModel()->setData(work, Qt::Unchecked, Qt::CheckStateRole));
  shot(window, "import-4-invite");
  window->next();
  ASSERT_TRUE(window->confirmSheet());
  EXPECT_EQ(window->confirmSheet()->windowTitle(), "Confirm Invitations");
  EXPECT_EQ(window->confirmSheet()->text(),
            "You are about to send email invitations to 2 contacts.  Are you sure you wish to do this?");
  shot(window->confirmSheet(), "import-4-confirm");
  for (QAbstractButton* b : window->confirmSheet()->buttons())
    if (b->text() == "No") b->click();
  // The sheet may outlast the click that answers it. Waiting until it is gone makes sure that the
  // sheet found after the second next() is a new one.
  ASSERT_TRUE(test::processEventsUntil([&] { return !window->confirmSheet(); }, kWait));
  EXPECT_EQ(window->step(), ImportStep::InviteContacts);
  window->next();
  ASSERT_TRUE(window->confirmSheet());
  for (QAbstractButton* b : window->confirmSheet()->buttons())
    if (b->text() == "Yes") b->click();
  ASSERT_TRUE(waitForStep(ImportStep::ManualEntries));

  // A malformed address is refused with its reason; Fay again in other
  // letters and a new one are taken.
  ASSERT_NO_FATAL_FAILURE(typeAddress("ab@c"));
  EXPECT_TRUE(window->addressSheet()->isVisible());
  EXPECT_TRUE(window->addressSheet()->errorLabel()->text().contains("ab@c"));
  shot(window->addressSheet(), "import-5-address-refused");
  window->addressSheet()->reject();
  ASSERT_NO_FATAL_FAILURE(typeAddress("fay@example.net"));
  ASSERT_NO_FATAL_FAILURE(typeAddress("gil@example.org"));
  // Both typed addresses are listed, although Fay is already due an invitation under other
  // capitals. The duplicate is gone by the time the request is sent.
  EXPECT_EQ(window->manualList()->count(), 2);
  shot(window, "import-5-typed-addresses");

  pressReturn();
  ASSERT_TRUE(waitForStep(ImportStep::Finished));
  // Two ticked and two typed addresses go out together in one request. Fay's typed one repeats a
  // ticked one and is dropped, and the ticked spelling is kept: 2 + 2 - 1 = 3 addresses.
  ASSERT_EQ(requestsFor("tellafriend/tellAFriend"), 1);
  // Each address once, whatever its letters.
  EXPECT_EQ(emailsOf("tellafriend/tellAFriend"),
            (std::vector<std::string>{"ed@example.com", "FAY@Example.net", "gil@example.org"}));
  for (const auto& r : sim->requests())
    if (r.operation == "tellafriend/tellAFriend") {
      EXPECT_EQ(r.param("source_address"), "alice@example.com");
      EXPECT_EQ(r.param("subject"), "Check out Velto5!");
      EXPECT_EQ(r.param("full_name"), "Alice Able");
      EXPECT_EQ(r.param("velto"), "alice");
    }
  EXPECT_EQ(window->finishText()->text(),
            "The import process has completed successfully.\n\n    1 contacts were added to your list.\n    3 friends "
            "were told about Velto5.");
  EXPECT_EQ(window->nextButton()->text(), "Finish");
  shot(window, "import-7-complete");

  // Back to the typed addresses and on again: nothing is sent twice.
  window->previous();
  EXPECT_EQ(window->step(), ImportStep::ManualEntries);
  pressReturn();
  ASSERT_TRUE(waitForStep(ImportStep::Finished));
  EXPECT_EQ(requestsFor("tellafriend/tellAFriend"), 1);
  EXPECT_EQ(window->contactsTold(), 3);
  // Nor is anyone added twice.
  window->previous();
  // Three steps back in all: from Finished to the typed addresses, then to the invitations, then
  // to the contacts found. Passing that last step again is what could add Carol a second time.
  window->previous();
  window->previous();
  ASSERT_EQ(window->step(), ImportStep::ContactsFound);
  window->next();
  ASSERT_TRUE(waitForStep(ImportStep::InviteContacts));
  EXPECT_EQ(additions.ids(), QStringList{"carol@velto.test"});
  window->next();  // Fay and Ed are told already: no sheet asks again for them
  // Either outcome is accepted: a sheet is answered with Yes, and without one the assistant has
  // moved on by itself. The request count checked below must stay 1 in both cases.
  if (window->confirmSheet())
    for (QAbstractButton* b : window->confirmSheet()->buttons())
      if (b->text() == "Yes") b->click();
  ASSERT_TRUE(waitForStep(ImportStep::ManualEntries));
  window->next();
  ASSERT_TRUE(waitForStep(ImportStep::Finished));
  EXPECT_EQ(requestsFor("tellafriend/tellAFriend"), 1);
  EXPECT_TRUE(window->finishText()->text().contains("1 contacts were added"));

  pressReturn();
  EXPECT_FALSE(window->isVisible());
}

TEST_F(ImportAssistantTest, EscapeWhileSearchingCancelsWhenTheLookUpAnswers) {
  readCards(kImportCards);
  ASSERT_NO_FATAL_FAILURE(open());
  window->next();
  // No events have run since next(), so the queued answer cannot have been handled yet and this
  // step is seen reliably.
  ASSERT_EQ(window->step(), ImportStep::Searching);
  EXPECT_FALSE(window->nextButton()->isEnabled());
  EXPECT_FALSE(window->previousButton()->isEnabled());
  EXPECT_EQ(window->activityTitle()->text(), "Searching for matching accounts…");
  EXPECT_EQ(window->activityLabel()->text(), "Contacts found: 4");
  shot(window, "import-1-searching");
  // The look-up's answer is still to come (it reaches this thread queued).
  QTest::keyClick(window->activityCancelButton(), Qt::Key_Escape);
  // Escape only notes the wish to cancel. The window stays open, and the assistant goes to its
  // last step when the answer arrives.
  EXPECT_TRUE(window->userCanceled());
  EXPECT_TRUE(window->isVisible());
  ASSERT_TRUE(waitForStep(ImportStep::Finished));
  EXPECT_EQ(window->finishText()->text(), "The import process has been canceled.");
  // Carol is a member and would have been offered, so the empty model shows that the answer was
  // dropped after the cancel.
  EXPECT_EQ(window->addableModel()->rowCount(), 0);
  EXPECT_EQ(requestsFor("tellafriend/tellAFriend"), 0);
  shot(window, "import-7-canceled");
}

TEST_F(ImportAssistantTest, AnAddressBookWithoutAddressesAsksNoOne) {
  readCards("BEGIN:VCARD\nVERSION:3.0\nN:Nomail;Gus\nTEL:+1 555 0000\nEND:VCARD\n");
  ASSERT_NO_FATAL_FAILURE(open());
  window->next();
  // With no address to ask about, the assistant goes straight to its last step, past the contacts
  // found and the invitations.
  ASSERT_TRUE(waitForStep(ImportStep::Finished));
  EXPECT_EQ(window->finishText()->text(), "The import process has completed.  No contacts where found.");
  EXPECT_EQ(requestsFor("whitepages/search"), 0);
}

TEST_F(ImportAssistantTest, TheServicesRefusalOfTheInvitationsIsShownAndNothingCounted) {
  readCards("BEGIN:VCARD\nVERSION:3.0\nN:West;Fay\nEMAIL:fay@example.net\nEND:VCARD\n");
  // The canned reply replaces the simulator's own answer for this operation. The percent sign in
  // its message would come out changed if the text were used as a format string.
  sim->setReply("tellafriend/tellAFriend",
                testbed::simxml::data(testbed::simxml::wrap("tellafriend", testbed::simxml::status(31, "Quota 100% used")))
                    .body);
  ASSERT_NO_FATAL_FAILURE(open());
  window->next();
  ASSERT_TRUE(waitForStep(ImportStep::InviteContacts));
  window->next();
  ASSERT_TRUE(window->confirmSheet());
  // With one address the title is in the singular; two addresses gave "Confirm Invitations" in the
  // first test.
  EXPECT_EQ(window->confirmSheet()->windowTitle(), "Confirm Invitation");
  for (QAbstractButton* b : window->confirmSheet()->buttons())
    if (b->text() == "Yes") b->click();
  ASSERT_TRUE(waitForStep(ImportStep::ManualEntries));
  window->next();
  ASSERT_TRUE(waitForStep(ImportStep::Finished));
  EXPECT_EQ(requestsFor("tellafriend/tellAFriend"), 1);
  EXPECT_EQ(window->contactsTold(), 0);
  EXPECT_TRUE(window->finishText()->text().contains("0 friends were told"));
  EXPECT_TRUE(window->finishText()->text().endsWith("The invitations were not sent: Quota 100% used"))
      << window->finishText()->text().toStdString();
  shot(window, "import-7-refused");
  // Not sent: going back and on asks again.
  window->previous();
  window->next();
  // Waits for the second request itself, not for a step. After a successful send the same way back
  // and on left the count at 1; after a refusal it has to rise from 1 to 2.
  ASSERT_TRUE(test::processEventsUntil([&] { return requestsFor("tellafriend/tellAFriend") == 2; }, kWait));
}

}  // namespace
}  // namespace velto
