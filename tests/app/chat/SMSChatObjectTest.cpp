#include "app/chat/SMSChatObject.h"

#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "app/chat/TranscriptView.h"
#include "platform/FakePreferences.h"
#include "tests/app/chat/ChatTestSupport.h"
#include "tests/support/WindowTests.h"

using namespace velto;

namespace {

// The session's runner as the test holds it: every price and send request
// waits until the test answers it.
struct HeldRequests {
  struct Send {
    QString from;
    SMSChatObject::Recipient to;
    QString text;
    SMSChatObject::SendDone done;
  };
  QList<std::pair<SMSChatObject::Recipient, SMSChatObject::PriceDone>> prices;
  QList<Send> sends;
};

class SMSChatObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VELTO_REQUIRE_WINDOWS();
    profile = std::make_unique<TranscriptProfile>(qEnvironmentVariable("VELTO_RESOURCES"));
    SMSChatObject::Parts parts;
    parts.preferences = &prefs;
    parts.transcripts = profile.get();
    parts.balance = [this] { return balance; };
    parts.senderName = [] { return QStringLiteral("Alice Liddell"); };
    parts.price = [this](const SMSChatObject::Recipient& r, SMSChatObject::PriceDone done) {
      held.prices.append({r, std::move(done)});
    };
    parts.send = [this](const QString& from, const SMSChatObject::Recipient& to, const QString& text,
                        SMSChatObject::SendDone done) { held.sends.append({from, to, text, std::move(done)}); };
    parts.buyCallOut = [this] { ++buys; };
    chat = std::make_unique<SMSChatObject>(std::move(parts), "My SMS Chat (1)@sms.chat.example.net");
    chat->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(chat.get()));
  }
  void TearDown() override {
    chat.reset();
    profile.reset();
  }
  // bob at 0.05 and a typed number at 0.10, priced by the "service".
  void addTwoRecipients() {
    chat->addRecipient({"bob@chat.example.net", "Bob", "+15035550100", false, std::nullopt});
    chat->addRecipient({"447700900123@sms.chat.example.net", {}, "+447700900123", true, std::nullopt});
    ASSERT_EQ(held.prices.size(), 2);
    EXPECT_EQ(chat->requestsInFlight(), 2);
    EXPECT_FALSE(chat->sendButton()->isEnabled());
    held.prices[0].second(true, 0.05, {});
    held.prices[1].second(true, 0.10, {});
    ASSERT_EQ(chat->recipients().size(), 2);
  }
  QString transcriptText() {
    EXPECT_TRUE(chattests::waitReady(*chat->transcript()));
    return chattests::ask(*chat->transcript(), "document.getElementById('contents').innerText").toString();
  }

  platform::FakePreferences prefs;
  std::unique_ptr<TranscriptProfile> profile;
  std::unique_ptr<SMSChatObject> chat;
  HeldRequests held;
  std::optional<QString> balance = QStringLiteral("1.00");
  int buys = 0;
};

const QString kTwoHundred = QString(200, u'x');

}  // namespace

TEST_F(SMSChatObjectTest, TheCounterCountsTheSegmentsThePriceCharges) {
  EXPECT_EQ(chat->counterLabel()->text(), "SMS #1: 160 characters left");
  EXPECT_FALSE(chat->inputField()->isEnabled());
  EXPECT_FALSE(chat->sendButton()->isEnabled());
  ASSERT_NO_FATAL_FAILURE(addTwoRecipients());
  EXPECT_TRUE(chat->inputField()->isEnabled());
  chat->inputField()->setPlainText(QString(160, u'a'));
  EXPECT_EQ(chat->counterLabel()->text(), "SMS #1: 0 characters left");
  chat->inputField()->setPlainText(kTwoHundred);
  EXPECT_EQ(chat->counterLabel()->text(), "SMS #2: 120 characters left");
  EXPECT_TRUE(chat->sendButton()->isEnabled());
  EXPECT_FALSE(chattests::shot(chat.get(), "sms-chat", "two-recipients-200-characters").isEmpty());
}

TEST_F(SMSChatObjectTest, TooLittleCreditSendsNothingAndKeepsTheText) {
  ASSERT_NO_FATAL_FAILURE(addTwoRecipients());
  // 200 characters: two segments to each, 0.30 in all.
  balance = QStringLiteral("0.29");
  chat->inputField()->setPlainText(kTwoHundred);
  EXPECT_FALSE(chat->sendText());
  EXPECT_TRUE(held.sends.isEmpty());
  EXPECT_EQ(chat->inputField()->toPlainText(), kTwoHundred);
  ASSERT_TRUE(chat->alert());
  EXPECT_TRUE(chat->alert()->text().startsWith("You do not have enough Call Out credit"));
  EXPECT_FALSE(chattests::shot(chat.get(), "sms-chat", "not-enough-credit").isEmpty());
  // "Yes" goes to the purchase.
  for (QAbstractButton* b : chat->alert()->buttons())
    if (b->text() == "Yes") b->click();
  QApplication::processEvents();
  EXPECT_EQ(buys, 1);
  // No balance known: nothing either.
  balance.reset();
  EXPECT_FALSE(chat->sendText());
  EXPECT_TRUE(held.sends.isEmpty());
}

TEST_F(SMSChatObjectTest, EachRecipientGetsARequestAndAResultWhileTheWindowStaysUsable) {
  ASSERT_NO_FATAL_FAILURE(addTwoRecipients());
  QSignalSpy sent(chat.get(), &SMSChatObject::smsSent);
  QSignalSpy settled(chat.get(), &SMSChatObject::requestsSettled);
  chat->inputField()->setFocus();
  QTest::keyClicks(chat->inputField(), "see you at <b>8</b>");
  // Return sends.
  QTest::keyClick(chat->inputField(), Qt::Key_Return);
  ASSERT_EQ(held.sends.size(), 2);
  EXPECT_EQ(held.sends[0].from, "Alice Liddell");
  EXPECT_EQ(held.sends[0].to.number, "+15035550100");
  EXPECT_EQ(held.sends[1].to.number, "+447700900123");
  EXPECT_EQ(held.sends[1].text, "see you at <b>8</b>");
  // While the answers are out Send waits, and the window still takes input.
  EXPECT_FALSE(chat->sendButton()->isEnabled());
  EXPECT_FALSE(chat->sendText());
  QTest::keyClicks(chat->inputField(), "!");
  EXPECT_EQ(chat->inputField()->toPlainText(), "see you at <b>8</b>!");
  EXPECT_EQ(held.sends.size(), 2);
  EXPECT_FALSE(chattests::shot(chat.get(), "sms-chat", "sending").isEmpty());

  held.sends[1].done(false, "Destination refused");
  EXPECT_EQ(sent.size(), 0);
  held.sends[0].done(true, {});
  ASSERT_EQ(settled.size(), 1);
  EXPECT_EQ(sent.size(), 1);
  const QString text = transcriptText();
  EXPECT_TRUE(text.contains("see you at <b>8</b>")) << text.toStdString();
  EXPECT_TRUE(text.contains("Sent to Bob (+15035550100)")) << text.toStdString();
  EXPECT_TRUE(text.contains("Not sent to +447700900123: Destination refused")) << text.toStdString();
  EXPECT_TRUE(chat->inputField()->toPlainText().isEmpty());
  EXPECT_EQ(chattests::ask(*chat->transcript(), "document.querySelectorAll('#contents b, #contents script').length").toInt(), 0);
  EXPECT_FALSE(chattests::shot(chat.get(), "sms-chat", "one-sent-one-refused").isEmpty());
}

TEST_F(SMSChatObjectTest, NothingSentKeepsTheTextAndARefusedPriceKeepsTheOthers) {
  chat->addRecipient({"bob@chat.example.net", "Bob", "+15035550100", false, std::nullopt});
  chat->addRecipient({"carol@chat.example.net", "Carol", "+15035550111", false, std::nullopt});
  ASSERT_EQ(held.prices.size(), 2);
  held.prices[0].second(true, 0.05, {});
  held.prices[1].second(false, 0, "not served");
  ASSERT_EQ(chat->recipients().size(), 1);
  ASSERT_TRUE(chat->alert());
  EXPECT_TRUE(chat->alert()->text().contains("+15035550111"));
  chat->alert()->close();
  // A recipient without a number is refused at once.
  chat->addRecipient({"dave@chat.example.net", "Dave", "", false, std::nullopt});
  EXPECT_EQ(held.prices.size(), 2);

  chat->inputField()->setPlainText("hello");
  ASSERT_TRUE(chat->sendText());
  ASSERT_EQ(held.sends.size(), 1);
  QSignalSpy sent(chat.get(), &SMSChatObject::smsSent);
  held.sends[0].done(false, {});
  EXPECT_EQ(sent.size(), 0);
  EXPECT_EQ(chat->inputField()->toPlainText(), "hello");
  EXPECT_TRUE(chat->sendButton()->isEnabled());
  EXPECT_TRUE(transcriptText().contains("Not sent to Bob (+15035550100): the service refused it"));
}
