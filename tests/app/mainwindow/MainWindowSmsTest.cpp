// The SMS picker as the main window opens it.
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "app/mainwindow/SMSInviteWindowController.h"
#include "tests/app/mainwindow/MainWindowFixture.h"

using namespace velto;
using velto::testing::MainWindowFixture;

namespace {

// The constructor seeds the contact model and open() builds the window over it. Whether a contact
// can receive an SMS is not part of the contact entries: it comes from the profiles that open()
// puts into the directory, so a test needs both.
struct SmsFixture : MainWindowFixture {
  SmsFixture() {
    // bob is entered twice, under Work and under Golf, so the picker has a duplicate to fold.
    // Keyed by chat id he must give one row, not two.
    session.contactModel().resetContacts({velto::testing::contact("bob@chat.example.net", "Work"),
                                          velto::testing::contact("bob@chat.example.net", "Golf"),
                                          velto::testing::contact("carol@chat.example.net", "Work"),
                                          velto::testing::contact("dave@chat.example.net", "Work")});
  }
  // The profiles go in before the controller is constructed. The window gets the session, settings
  // and directory as plain pointers, so they stay owned by the fixture and must live as long as
  // the window does.
  MainWindowController& open() {
    MainWindowController::Parts parts;
    parts.session = &session;
    parts.settings = &settings;
    // bob and carol have a mobile number, dave none.
    const QVariantMap mobile{{"type", 2}, {"number", "+1 503 555 0100"}};
    // bob and carol share the same phone entry, so a number cannot tell them apart. The tests
    // therefore identify people by jabber_id.
    for (const auto& [id, name] : {std::pair{"bob@chat.example.net", "Bob"}, std::pair{"carol@chat.example.net", "Carol"}})
      directory.profiles[id] = QVariantMap{{"first_name", name}, {"jabber_id", id}, {"telephoneList", QVariantList{mobile}}};
    // dave's record lacks the telephoneList key altogether, which is a different input from an
    // empty list.
    directory.profiles["dave@chat.example.net"] = QVariantMap{{"first_name", "Dave"}, {"jabber_id", "dave@chat.example.net"}};
    parts.contacts = &directory;
    window = std::make_unique<MainWindowController>(std::move(parts));
    return shown();
  }
};

// Reads the ids in row order, so comparing the result with an expected list checks the order and
// the number of rows along with the ids.
QStringList chatIds(QListWidget* list) {
  QStringList ids;
  for (int row = 0; row < list->count(); ++row) ids << list->item(row)->data(SMSInviteWindowController::kChatIdRole).toString();
  return ids;
}

}  // namespace

TEST(MainWindowSmsTest, TheContactAskedFromIsChosenAndTheRecipientsReachTheWindow) {
  VELTO_REQUIRE_WINDOWS();
  SmsFixture f;
  MainWindowController& window = f.open();
  QSignalSpy chosen(&window, &MainWindowController::smsRecipientsChosen);

  window.openSMSInviteWindow(std::nullopt, QStringLiteral("carol@chat.example.net"));
  // A QPointer turns null if the picker is deleted, so it can still be tested after the second
  // request has replaced it.
  QPointer<SMSInviteWindowController> picker = window.findChild<SMSInviteWindowController*>();
  ASSERT_TRUE(picker);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(picker));
  // Only contacts with a mobile number, each once; carol chosen already.
  EXPECT_EQ(chatIds(picker->contactsList()), QStringList{"bob@chat.example.net"});
  EXPECT_EQ(chatIds(picker->recipientsList()), QStringList{"carol@chat.example.net"});
  EXPECT_FALSE(screenshots::save(picker, "sms-invite", "from-main-window").isEmpty());

  // A second request replaces the picker; without a contact nothing is chosen.
  SMSInviteWindowController* fresh = window.openSMSInviteWindow();
  // Lets the old picker's closing take effect. The check after it accepts both outcomes, a deleted
  // picker and one that is merely hidden.
  QApplication::processEvents();
  EXPECT_TRUE(picker.isNull() || !picker->isVisible());
  EXPECT_EQ(fresh->recipientsList()->count(), 0);
  // addSelectedContacts() works on the list's selection, so the row has to be selected first. With
  // nobody chosen in advance, row 0 is bob, which the jabber_id check at the end confirms.
  fresh->contactsList()->item(0)->setSelected(true);
  fresh->addSelectedContacts();
  fresh->okButton()->click();
  ASSERT_EQ(chosen.size(), 1);
  // This picker was opened without arguments, and the signal's first value is accordingly an empty
  // optional.
  EXPECT_FALSE(chosen[0][0].value<std::optional<QString>>().has_value());
  const auto recipients = chosen[0][1].value<QList<QVariantMap>>();
  ASSERT_EQ(recipients.size(), 1);
  EXPECT_EQ(recipients[0].value("jabber_id").toString(), "bob@chat.example.net");
}

// An SMS to one contact: with a mobile number the chat is asked for with the
// recipient's record and no picker; without one the picker comes up.
TEST(MainWindowSmsTest, AContactWithAMobileNumberGetsAChatWithoutThePicker) {
  VELTO_REQUIRE_WINDOWS();
  SmsFixture f;
  MainWindowController& window = f.open();
  QSignalSpy asked(&window, &MainWindowController::smsChatRequested);

  // Only the chat id is passed in. The number expected below can therefore come only from the
  // directory's profile.
  window.inviteContactToSMS(QVariantMap{{"jabber_id", "carol@chat.example.net"}});
  ASSERT_EQ(asked.size(), 1);
  const QVariantMap recipient = asked[0][0].toMap();
  EXPECT_EQ(recipient.value("jabber_id").toString(), "carol@chat.example.net");
  EXPECT_EQ(recipient.value("mobile").toString(), "+1 503 555 0100");
  EXPECT_FALSE(recipient.value("nameSort").toString().isEmpty());
  EXPECT_EQ(window.findChild<SMSInviteWindowController*>(), nullptr);

  window.inviteContactToSMS(QVariantMap{{"jabber_id", "dave@chat.example.net"}});
  // Still 1: dave's request opened the picker and asked for no chat.
  EXPECT_EQ(asked.size(), 1);
  QPointer<SMSInviteWindowController> picker = window.findChild<SMSInviteWindowController*>();
  ASSERT_TRUE(picker);
  // dave has no mobile number, so he is not put among the recipients even though the request was
  // for him.
  EXPECT_TRUE(picker->recipientsList()->count() == 0);

  // Nothing without a chat id.
  picker->close();
  // Lets dave's picker finish closing before the request with the empty map is made.
  QApplication::processEvents();
  window.inviteContactToSMS(QVariantMap{});
  EXPECT_EQ(asked.size(), 1);
}
