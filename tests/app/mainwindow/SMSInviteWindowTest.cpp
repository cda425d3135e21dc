/*
 * Drives the invite window through its own widgets with simulated clicks and keys, then checks the
 * lists, the buttons' enabled state, the recipients' maps and the alerts. Each test builds a fresh
 * fixture whose constructor shows the window and waits for it, since the input needs an exposed
 * window. Recipients collect from picked contacts or typed numbers and leave the window only
 * through recipientsChosen when OK is clicked.
 */
#include "app/mainwindow/SMSInviteWindow.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "app/core/CountryList.h"
#include "tests/support/Screenshots.h"

using velto::CountryList;
using velto::SMSInviteWindow;

namespace {

struct SmsInviteFixture {
  SMSInviteWindow window{{{"bob@chat.example.net", "Bob Stone", "+1 503 555 0100"},
                          {"carol@chat.example.net", "Carol", "+44 7700 900123"},
                          {"dave@chat.example.net", "Dave", ""}},
                         "chat.example.net",
                         std::nullopt,
                         CountryList::shared()};
  SmsInviteFixture() {
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
  }
  // Finds the row by the country code stored as item data, not by its visible text. An unknown
  // code makes findData return -1, which clears the selection without failing here.
  void chooseCountry(const char* code) {
    window.countryCombo()->setCurrentIndex(window.countryCombo()->findData(QString::fromLatin1(code)));
  }
  // Pending layout and paint events run first so that the picture shows the state just checked.
  void snap(const QString& name) {
    QApplication::processEvents();
    EXPECT_FALSE(screenshots::save(&window, "sms-invite", name).isEmpty());
  }
};

}  // namespace

TEST(SMSInviteWindowTest, ContactsWithAMobileNumberAreOfferedAndChosen) {
  SmsInviteFixture f;
  EXPECT_EQ(f.window.contactsList()->count(), 2);  // dave has no mobile number
  EXPECT_FALSE(f.window.okButton()->isEnabled());
  EXPECT_FALSE(f.window.removeButton()->isEnabled());
  // The starting prefix belongs to the first country of the shared list, so the test reads it
  // there and does not fix a country.
  EXPECT_EQ(f.window.prefixLabel()->text(), "+" + CountryList::shared().countries().first().dialPrefix);
  f.snap("empty");

  f.window.contactsList()->item(0)->setSelected(true);
  ASSERT_TRUE(f.window.addButton()->isEnabled());
  QTest::mouseClick(f.window.addButton(), Qt::LeftButton);
  // Adding moves the contact: the list drops from 2 to 1, and removing the recipient below brings
  // it back to 2.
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
  QTest::keyClicks(f.window.numberField(), "55-0199");
  EXPECT_TRUE(f.window.addNumberButton()->isEnabled());
  QTest::mouseClick(f.window.addNumberButton(), Qt::LeftButton);
  ASSERT_EQ(f.window.recipients().size(), 1);
  // The address is the prefix and the typed digits without separators: "+1" and "503-555-0199"
  // give 15035550199, followed by "@sms." and the domain. The standalone number below keeps the
  // dashes as typed.
  EXPECT_EQ(f.window.recipients().first().value("jabber_id"), "15035550199@sms.chat.example.net");
  EXPECT_EQ(f.window.recipients().first().value("standalone_mobile_number"), "+1503-555-0199");
  EXPECT_TRUE(f.window.numberField()->text().isEmpty());
  f.snap("typed-number");

  // The same number again: said so, nothing added.
  QTest::keyClicks(f.window.numberField(), "503 555 0199");
  // Return adds like the button. Spaces instead of dashes still give 15035550199, so the number
  // counts as a duplicate.
  QTest::keyClick(f.window.numberField(), Qt::Key_Return);
  ASSERT_TRUE(f.window.alert());
  EXPECT_EQ(f.window.alert()->text(), "+1503 555 0199 has been already added");
  EXPECT_EQ(f.window.recipients().size(), 1);
  QApplication::processEvents();
  EXPECT_FALSE(screenshots::save(f.window.alert(), "sms-invite", "already-added-alert").isEmpty());
  f.window.alert()->close();

  // Letters are refused and the typed text stays.
  f.window.numberField()->setText("503-555-CALL");
  // At 12 characters the text is long enough for the button; the letters are found only when
  // adding.
  QTest::mouseClick(f.window.addNumberButton(), Qt::LeftButton);
  ASSERT_TRUE(f.window.alert());
  EXPECT_EQ(f.window.alert()->text(), velto::smsnumber::problemText(velto::smsnumber::Problem::NotDigits));
  EXPECT_EQ(f.window.numberField()->text(), "503-555-CALL");
  f.window.alert()->close();

  // A number the service refuses keeps the text and the other recipients.
  f.window.setPriceCheck([](const QVariantMap& r) { return !r.value("jabber_id").toString().startsWith("44"); });
  f.chooseCountry("GB");
  f.window.numberField()->setText("7700 900999");
  QTest::mouseClick(f.window.addNumberButton(), Qt::LeftButton);
  ASSERT_TRUE(f.window.alert());
  EXPECT_EQ(f.window.alert()->text(), "SMS not Avaliable to this Number/Country (+447700 900999)");
  EXPECT_EQ(f.window.recipients().size(), 1);
  EXPECT_EQ(f.window.numberField()->text(), "7700 900999");
  f.window.alert()->close();

  // The spy must exist before the click, as it records only later signals.
  QSignalSpy chosen(&f.window, &SMSInviteWindow::recipientsChosen);
  QTest::mouseClick(f.window.okButton(), Qt::LeftButton);
  ASSERT_EQ(chosen.size(), 1);
  EXPECT_FALSE(chosen[0][0].value<std::optional<QString>>().has_value());
  EXPECT_EQ(chosen[0][1].value<QList<QVariantMap>>().size(), 1);
  EXPECT_FALSE(f.window.isVisible());
}

TEST(SMSInviteWindowTest, EscapeClosesWithoutChoosing) {
  SmsInviteFixture f;
  QSignalSpy chosen(&f.window, &SMSInviteWindow::recipientsChosen);
  f.window.numberField()->setFocus();
  QTest::keyClicks(f.window.numberField(), "12");
  QTest::keyClick(f.window.numberField(), Qt::Key_Escape);
  EXPECT_FALSE(f.window.isVisible());
  EXPECT_EQ(chosen.size(), 0);
  // Rejected is 0, which is also a dialog's initial result, so the visibility check above is what
  // shows that Escape closed it.
  EXPECT_EQ(f.window.result(), int(QDialog::Rejected));
}
