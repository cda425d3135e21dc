/*
 * Drives the SMS invitation dialog through its real widgets and checks which recipients it hands
 * over. A contact or typed number first goes to the price check when one is set, and becomes a
 * recipient once a price comes back; a refusal raises an alert instead. Tests either answer that
 * check inside the call or park it in HeldPrices and answer it later, which exposes the states
 * between request and reply. The result leaves through the recipientsChosen signal on OK, while
 * Escape closes the dialog without sending it.
 */
#include "app/mainwindow/SMSInviteWindowController.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app/core/chat/CountryList.h"
#include "tests/support/Screenshots.h"

using velto::CountryList;
using velto::SMSInviteWindowController;

namespace {

// Offers three contacts, one with an empty number so that the filtering of the list can be seen.
// The constructor waits until the window is exposed, so simulated clicks and keys reach a window
// that is really on screen.
struct SmsInviteFixture {
  SMSInviteWindowController window{{{"bob@chat.example.net", "Bob Stone", "+1 503 555 0100"},
                          {"carol@chat.example.net", "Carol", "+44 7700 900123"},
                          {"dave@chat.example.net", "Dave", ""}},
                         "chat.example.net",
                         std::nullopt,
                         CountryList::shared()};
  SmsInviteFixture() {
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
  }
  // Finds the row by the country code stored as item data, not by the visible text. An unknown
  // code makes findData return -1, which clears the combo's selection rather than failing here.
  void chooseCountry(const char* code) {
    window.countryCombo()->setCurrentIndex(window.countryCombo()->findData(QString::fromLatin1(code)));
  }
  // Pending layout and paint events run first, so the picture shows the state the test has just
  // produced.
  void snap(const QString& name) {
    QApplication::processEvents();
    EXPECT_FALSE(screenshots::save(&window, "sms-invite", name).isEmpty());
  }
};

// Price checks held until the test answers them, as the runner would later.
struct HeldPrices {
  // One parked request. The QPointer turns null by itself when the receiver is destroyed, and an
  // empty done marks a check that has been answered.
  struct Check {
    QVariantMap entry;
    QPointer<QObject> receiver;
    SMSInviteWindowController::PriceDone done;
  };
  std::vector<Check> checks;
  // The returned function captures this object, so it may be called only while the HeldPrices is
  // alive.
  SMSInviteWindowController::PriceCheck hook() {
    return [this](const QVariantMap& entry, QObject* receiver, SMSInviteWindowController::PriceDone done) {
      checks.push_back({entry, receiver, std::move(done)});
    };
  }
  // Answers the check for `chatId` (the runner would drop it for a gone receiver).
  void answer(const QString& chatId, std::optional<double> price) {
    // The oldest unanswered check for the id wins. If Carol is asked for twice, the first answer
    // goes to the first check and the second answer skips that one and reaches the second.
    for (Check& c : checks) {
      if (c.entry.value("jabber_id").toString() != chatId || !c.done) continue;
      // The stored callback is emptied before it runs, so a check cannot be answered twice.
      // Returning straight away also matters: a callback that asks for another price may grow the
      // vector and leave c dangling.
      std::exchange(c.done, nullptr)(price);
      return;
    }
    ADD_FAILURE() << "no check for " << chatId.toStdString();
  }
};

// Returns the texts from top to bottom, so comparing the lists checks row order and count as well
// as wording.
QStringList rowTexts(const QListWidget* list) {
  QStringList texts;
  for (int row = 0; row < list->count(); ++row) texts << list->item(row)->text();
  return texts;
}

}  // namespace

TEST(SMSInviteWindowTest, ContactsWithAMobileNumberAreOfferedAndChosen) {
  SmsInviteFixture f;
  EXPECT_EQ(f.window.contactsList()->count(), 2);  // dave has no mobile number
  EXPECT_FALSE(f.window.okButton()->isEnabled());
  EXPECT_FALSE(f.window.removeButton()->isEnabled());
  EXPECT_EQ(f.window.prefixLabel()->text(), "+" + CountryList::shared().countries().first().dialPrefix);
  f.snap("empty");

  f.window.contactsList()->item(0)->setSelected(true);
  // A click on a disabled button does nothing, so the test stops here instead of failing later
  // with a less clear message.
  ASSERT_TRUE(f.window.addButton()->isEnabled());
  QTest::mouseClick(f.window.addButton(), Qt::LeftButton);
  EXPECT_EQ(f.window.contactsList()->count(), 1);
  ASSERT_EQ(f.window.recipients().size(), 1);
  EXPECT_EQ(f.window.recipients().first().value("jabber_id"), "bob@chat.example.net");
  EXPECT_TRUE(f.window.okButton()->isEnabled());

  f.window.recipientsList()->item(0)->setSelected(true);
  QTest::mouseClick(f.window.removeButton(), Qt::LeftButton);
  EXPECT_TRUE(f.window.recipients().isEmpty());
  EXPECT_EQ(f.window.contactsList()->count(), 2);
  EXPECT_FALSE(f.window.okButton()->isEnabled());
}

TEST(SMSInviteWindowTest, ATypedNumberBecomesADigitOnlyRecipient) {
  SmsInviteFixture f;
  f.chooseCountry("US");
  EXPECT_EQ(f.window.prefixLabel()->text(), "+1");
  QTest::keyClicks(f.window.numberField(), "503-5");
  EXPECT_FALSE(f.window.addNumberButton()->isEnabled());  // 5 characters
  // Appends to what is there, giving "503-555-0199", which is long enough to enable the button.
  QTest::keyClicks(f.window.numberField(), "55-0199");
  EXPECT_TRUE(f.window.addNumberButton()->isEnabled());
  QTest::mouseClick(f.window.addNumberButton(), Qt::LeftButton);
  ASSERT_EQ(f.window.recipients().size(), 1);
  // The id joins the prefix and the bare digits, 1 and 5035550199, in front of "@sms." and the
  // host. The number kept for display below retains the typed dashes.
  EXPECT_EQ(f.window.recipients().first().value("jabber_id"), "15035550199@sms.chat.example.net");
  EXPECT_EQ(f.window.recipients().first().value("standalone_mobile_number"), "+1503-555-0199");
  EXPECT_TRUE(f.window.numberField()->text().isEmpty());
  f.snap("typed-number");

  // The same number again: said so, nothing added.
  QTest::keyClicks(f.window.numberField(), "503 555 0199");
  // Spaces instead of dashes still reduce to 15035550199, so the duplicate is recognised by its
  // digits and not by its spelling.
  QTest::keyClick(f.window.numberField(), Qt::Key_Return);
  ASSERT_TRUE(f.window.alert());
  EXPECT_EQ(f.window.alert()->text(), "+1503 555 0199 has been already added");
  EXPECT_EQ(f.window.recipients().size(), 1);
  QApplication::processEvents();
  EXPECT_FALSE(screenshots::save(f.window.alert(), "sms-invite", "already-added-alert").isEmpty());
  f.window.alert()->close();

  // Letters are refused and the typed text stays.
  f.window.numberField()->setText("503-555-CALL");
  QTest::mouseClick(f.window.addNumberButton(), Qt::LeftButton);
  ASSERT_TRUE(f.window.alert());
  EXPECT_EQ(f.window.alert()->text(), velto::smsnumber::problemText(velto::smsnumber::Problem::NotDigits));
  EXPECT_EQ(f.window.numberField()->text(), "503-555-CALL");
  f.window.alert()->close();

  // A number the service refuses keeps the text and the other recipients.
  f.window.setPriceCheck([](const QVariantMap& r, QObject*, SMSInviteWindowController::PriceDone done) {
    // Answers before the click returns, so the alert can be checked at once. The British number's
    // id starts with 44 and gets no price, which stands for a refusal.
    done(r.value("jabber_id").toString().startsWith("44") ? std::nullopt : std::optional<double>(0.05));
  });
  f.chooseCountry("GB");
  f.window.numberField()->setText("7700 900999");
  QTest::mouseClick(f.window.addNumberButton(), Qt::LeftButton);
  ASSERT_TRUE(f.window.alert());
  EXPECT_EQ(f.window.alert()->text(), "SMS not Avaliable to this Number/Country (+447700 900999)");
  EXPECT_EQ(f.window.recipients().size(), 1);
  EXPECT_EQ(f.window.numberField()->text(), "7700 900999");
  f.window.alert()->close();

  QSignalSpy chosen(&f.window, &SMSInviteWindowController::recipientsChosen);
  QTest::mouseClick(f.window.okButton(), Qt::LeftButton);
  ASSERT_EQ(chosen.size(), 1);
  EXPECT_FALSE(chosen[0][0].value<std::optional<QString>>().has_value());
  EXPECT_EQ(chosen[0][1].value<QList<QVariantMap>>().size(), 1);
  EXPECT_FALSE(f.window.isVisible());
}

TEST(SMSInviteWindowTest, EscapeClosesWithoutChoosing) {
  SmsInviteFixture f;
  QSignalSpy chosen(&f.window, &SMSInviteWindowController::recipientsChosen);
  f.window.numberField()->setFocus();
  QTest::keyClicks(f.window.numberField(), "12");
  // The key goes to the number field, which has focus and holds text, yet it must still close the
  // whole dialog.
  QTest::keyClick(f.window.numberField(), Qt::Key_Escape);
  EXPECT_FALSE(f.window.isVisible());
  EXPECT_EQ(chosen.size(), 0);
  EXPECT_EQ(f.window.result(), int(QDialog::Rejected));
}

TEST(SMSInviteWindowTest, RecipientsWaitForTheirPriceAndTakeItAlong) {
  SmsInviteFixture f;
  HeldPrices held;
  f.window.setPriceCheck(held.hook());
  f.window.contactsList()->item(0)->setSelected(true);  // Bob
  QTest::mouseClick(f.window.addButton(), Qt::LeftButton);
  ASSERT_EQ(held.checks.size(), 1u);
  // The window names itself as receiver, so a runner can tell from it whether anybody is still
  // there to answer.
  EXPECT_EQ(held.checks[0].receiver, &f.window);
  // Shown as being priced, not yet chosen, and no longer offered.
  EXPECT_TRUE(f.window.recipients().isEmpty());
  EXPECT_EQ(f.window.priceChecksInFlight(), 1);
  EXPECT_EQ(rowTexts(f.window.recipientsList()), QStringList{"Bob Stone (pricing…)"});
  EXPECT_EQ(rowTexts(f.window.contactsList()), QStringList{"Carol  +44 7700 900123"});
  EXPECT_FALSE(f.window.okButton()->isEnabled());

  f.chooseCountry("US");
  QTest::keyClicks(f.window.numberField(), "503 555 0199");
  // Return in the field submits like the add button. The text stays while the price is pending,
  // which is why a second Return submits the same number again.
  QTest::keyClick(f.window.numberField(), Qt::Key_Return);
  ASSERT_EQ(held.checks.size(), 2u);
  EXPECT_EQ(held.checks[1].entry.value("jabber_id"), "15035550199@sms.chat.example.net");
  // The same number while it is priced is not asked for twice.
  QTest::keyClick(f.window.numberField(), Qt::Key_Return);
  ASSERT_TRUE(f.window.alert());
  EXPECT_EQ(f.window.alert()->text(), "+1503 555 0199 has been already added");
  f.window.alert()->close();
  EXPECT_EQ(held.checks.size(), 2u);
  // The window keeps working meanwhile: another number is being typed.
  f.window.numberField()->selectAll();
  QTest::keyClicks(f.window.numberField(), "503 555 0142");
  f.snap("pricing");

  // Answers arrive out of order here: the number was asked for second but is priced first, while
  // Bob's check stays open and keeps OK disabled.
  held.answer("15035550199@sms.chat.example.net", 0.05);
  ASSERT_EQ(f.window.recipients().size(), 1);
  EXPECT_DOUBLE_EQ(f.window.recipients()[0].value("sms_price").toDouble(), 0.05);
  EXPECT_EQ(f.window.numberField()->text(), "503 555 0142");  // not the number that was priced
  EXPECT_FALSE(f.window.okButton()->isEnabled());             // Bob still out

  // Bob's refusal says so and offers him again; the other recipient stays.
  held.answer("bob@chat.example.net", std::nullopt);
  ASSERT_TRUE(f.window.alert());
  EXPECT_EQ(f.window.alert()->text(),
            "The following contacts have invalid mobile numbers:\nBob Stone\nPlease check the numbers and try again.");
  f.window.alert()->close();
  EXPECT_EQ(f.window.contactsList()->count(), 2);
  // The row has lost its "(pricing…)" suffix, and Bob's row is gone because he is back among the
  // contacts.
  EXPECT_EQ(rowTexts(f.window.recipientsList()), QStringList{"+1503 555 0199"});
  EXPECT_TRUE(f.window.okButton()->isEnabled());

  QSignalSpy chosen(&f.window, &SMSInviteWindowController::recipientsChosen);
  QTest::mouseClick(f.window.okButton(), Qt::LeftButton);
  ASSERT_EQ(chosen.size(), 1);
  const auto out = chosen[0][1].value<QList<QVariantMap>>();
  ASSERT_EQ(out.size(), 1);
  EXPECT_DOUBLE_EQ(out[0].value("sms_price").toDouble(), 0.05);
}

TEST(SMSInviteWindowTest, AnAnswerForARemovedRecipientOrAClosedWindowAddsNothing) {
  // Declared outside the block so that the parked callbacks outlive the window and can still be
  // called after it is destroyed.
  HeldPrices held;
  {
    SmsInviteFixture f;
    f.window.setPriceCheck(held.hook());
    f.window.contactsList()->item(1)->setSelected(true);  // Carol
    QTest::mouseClick(f.window.addButton(), Qt::LeftButton);
    ASSERT_EQ(f.window.priceChecksInFlight(), 1);
    // Removed while priced: her late answer is stale.
    f.window.recipientsList()->item(0)->setSelected(true);
    QTest::mouseClick(f.window.removeButton(), Qt::LeftButton);
    EXPECT_EQ(f.window.priceChecksInFlight(), 0);
    EXPECT_EQ(f.window.recipientsList()->count(), 0);
    // Uses up the first of Carol's two checks. Removing her has already dropped that request, so a
    // valid price must not bring her back.
    held.answer("carol@chat.example.net", 0.10);
    EXPECT_TRUE(f.window.recipients().isEmpty());
    EXPECT_EQ(f.window.contactsList()->count(), 2);

    // Added again: a new check, and only its answer counts.
    f.window.contactsList()->item(1)->setSelected(true);
    QTest::mouseClick(f.window.addButton(), Qt::LeftButton);
    ASSERT_EQ(held.checks.size(), 2u);
    held.answer("carol@chat.example.net", 0.10);
    ASSERT_EQ(f.window.recipients().size(), 1);

    // Bob and a number are still out when the window is cancelled: their
    // answers find nothing, before and after the window is gone.
    f.window.contactsList()->item(0)->setSelected(true);
    QTest::mouseClick(f.window.addButton(), Qt::LeftButton);
    f.chooseCountry("US");
    f.window.numberField()->setText("503 555 0199");
    QTest::mouseClick(f.window.addNumberButton(), Qt::LeftButton);
    // Two checks for Carol, then Bob's at index 2 and the typed number's at index 3.
    ASSERT_EQ(held.checks.size(), 4u);
    QTest::keyClick(&f.window, Qt::Key_Escape);
    EXPECT_FALSE(f.window.isVisible());
    EXPECT_EQ(f.window.priceChecksInFlight(), 0);
    // While the window was open a refusal would raise an alert; after the cancel it must stay
    // silent. The one recipient left is Carol, priced earlier.
    held.answer("bob@chat.example.net", std::nullopt);
    EXPECT_FALSE(f.window.alert());
    EXPECT_EQ(f.window.recipients().size(), 1);
  }
  EXPECT_TRUE(held.checks[3].receiver.isNull());
  // The callback is called directly, without the receiver test a runner would make, so it has to
  // notice by itself that the window is gone.
  held.answer("15035550199@sms.chat.example.net", 0.05);  // must not touch the deleted window
}
