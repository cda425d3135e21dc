/*
 * Drives an SMS chat window through its public calls and real key and mouse events, and answers
 * its price and send requests by hand. Adding a recipient whose price is not known queues a
 * request in the fake service; the test's answer puts the recipient in the list or raises an
 * alert. Sending queues one request per listed recipient, and the answers decide what the
 * transcript says and whether the typed text stays. Requests are answered by their index in asking
 * order, which differs from the list's order by id. Credit and sender names live in a shared fake
 * session that tests change after the window is built.
 */
#include "app/chat/SMSChatObject.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QContextMenuEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "app/chat/SMSParticipantsModel.h"
#include "app/chat/TranscriptView.h"
#include "app/core/services/Settings.h"
#include "app/widgets/WindowFurniture.h"
#include "platform/FakePreferences.h"
#include "tests/app/chat/ChatTestSupport.h"
#include "tests/app/support/FakeSessionState.h"
#include "tests/app/support/FakeSmsRequests.h"
#include "tests/support/WindowTests.h"

using namespace velto;

namespace {

// Builds a fresh window, fake service and session for each test. The window keeps pointers to the
// fixture's settings, profile, session and requests, so these must outlive it.
class SMSChatObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VELTO_REQUIRE_WINDOWS();
    profile = std::make_unique<TranscriptProfile>(qEnvironmentVariable("VELTO_RESOURCES"));
    SMSChatObject::Parts parts;
    parts.settings = &settings;
    parts.transcripts = profile.get();
    // Covers the dearest message sent to the two standard recipients here: 200 characters cost
    // 0.30. Tests about missing credit lower it themselves.
    session.credit = QStringLiteral("1.00");
    session.fullName = QStringLiteral("Alice Liddell");
    session.userName = QStringLiteral("alice");
    parts.session = &session;
    // Every price and send waits until the test answers it.
    parts.requests = &sms;
    chat = std::make_unique<SMSChatObject>(std::move(parts), "My SMS Chat (1)@sms.chat.example.net");
    // The spy needs a live window to attach to, so it comes after the window's construction.
    buys = std::make_unique<QSignalSpy>(chat.get(), &SMSChatObject::buyCallOutRequested);
    chat->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(chat.get()));
  }
  // Members are destroyed in reverse order of declaration, which would take the session and the
  // requests away before the window that points to them. Resetting the window here, ahead of the
  // profile, avoids that. GoogleTest also calls this after a failed SetUp, when the pointers may
  // still be null; reset accepts that.
  void TearDown() override {
    chat.reset();
    profile.reset();
  }
  // bob at 0.05 and a typed number at 0.10, priced by the "service".
  void addTwoRecipients() {
    // Bob is asked first, so his price request is index 0, yet he ends up in row 1, because the
    // typed number's id starts with a digit and sorts before his. An ASSERT in here leaves just
    // this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop as well.
    chat->addRecipient({"bob@chat.example.net", "Bob", "+15035550100", false, std::nullopt, {}});
    chat->addRecipient({"447700900123@sms.chat.example.net", {}, "+447700900123", true, std::nullopt, {}});
    ASSERT_EQ(sms.prices.size(), 2u);
    // Both recipients are still unpriced at this point, and the open requests keep Send disabled.
    EXPECT_EQ(chat->requestsInFlight(), 2);
    EXPECT_FALSE(chat->sendButton()->isEnabled());
    sms.answerPrice(0, 0.05);
    sms.answerPrice(1, 0.10);
    ASSERT_EQ(chat->recipients().size(), 2);
  }
  // Waits for the page to be ready, then reads the text as rendered, so markup typed in a message
  // is found here only if the page shows it as plain characters. The wait is an EXPECT because
  // ASSERT cannot be used in a function that returns a value.
  QString transcriptText() {
    EXPECT_TRUE(chattests::waitReady(*chat->transcript()));
    return chattests::ask(*chat->transcript(), "document.getElementById('contents').innerText").toString();
  }

  // Must be declared before the settings, which take a reference to it when they are constructed.
  platform::FakePreferences prefs;
  velto::Settings settings{prefs};
  std::unique_ptr<TranscriptProfile> profile;
  std::unique_ptr<SMSChatObject> chat;
  FakeSmsRequests sms;
  FakeSessionState session;  // the credit and the sender's name
  std::unique_ptr<QSignalSpy> buys;
};

// Long enough for a second segment: two segments hold 320 characters, so the counter shows 120
// left.
const QString kTwoHundred = QString(200, u'x');

// The rows as the list shows them: id | name | number | country | price.
QStringList smsRowTexts(const SMSParticipantsModel& model) {
  // Reads through the model's roles, as a view would, and not through the window's own recipient
  // list. Joining the fields lets one comparison cover a whole row, and a role without a value
  // leaves an empty field between the bars.
  QStringList rows;
  for (int row = 0; row < model.rowCount(); ++row) {
    const QModelIndex i = model.index(row);
    rows << QStringList{i.data(SMSParticipantsModel::UserIdRole).toString(), i.data(Qt::DisplayRole).toString(),
                        i.data(SMSParticipantsModel::NumberRole).toString(),
                        i.data(SMSParticipantsModel::CountryRole).toString(),
                        i.data(SMSParticipantsModel::PriceRole).toString()}
                .join(QStringLiteral(" | "));
  }
  return rows;
}

// Keeps the order given, so comparing the result checks the sorting as well as the membership.
QStringList smsRecipientIds(const QList<SMSChatObject::Recipient>& recipients) {
  QStringList ids;
  for (const SMSChatObject::Recipient& r : recipients) ids << r.chatId;
  return ids;
}

TEST_F(SMSChatObjectTest, TheCounterCountsTheSegmentsThePriceCharges) {
  EXPECT_EQ(chat->counterLabel()->text(), "SMS #1: 160 characters left");
  // With no recipient the field is closed; the first priced one opens it.
  EXPECT_FALSE(chat->inputField()->isEnabled());
  EXPECT_FALSE(chat->sendButton()->isEnabled());
  ASSERT_NO_FATAL_FAILURE(addTwoRecipients());
  EXPECT_TRUE(chat->inputField()->isEnabled());
  // The boundary case: exactly 160 characters still fit one segment, so the counter stays at #1
  // with 0 left and does not open a second one.
  chat->inputField()->setPlainText(QString(160, u'a'));
  EXPECT_EQ(chat->counterLabel()->text(), "SMS #1: 0 characters left");
  chat->inputField()->setPlainText(kTwoHundred);
  EXPECT_EQ(chat->counterLabel()->text(), "SMS #2: 120 characters left");
  EXPECT_TRUE(chat->sendButton()->isEnabled());
  EXPECT_FALSE(chattests::shot(chat.get(), "sms-chat", "two-recipients-200-characters").isEmpty());
}

TEST_F(SMSChatObjectTest, TheFieldAndTheButtonsSitOnTheFooterStrips) {
  // Both strips are looked up by object name, so renaming either one in the window makes the
  // search return null and stops the test at the asserts below.
  auto* input = chat->findChild<UnifiedWindowFooterView*>(QStringLiteral("smsInputFooter"));
  auto* right = chat->findChild<UnifiedWindowFooterView*>(QStringLiteral("smsRightFooter"));
  ASSERT_TRUE(input);
  ASSERT_TRUE(right);
  // The casts give the list a single element type, which the range-for over a braced list needs.
  for (QWidget* w : {static_cast<QWidget*>(chat->inputField()), static_cast<QWidget*>(chat->counterLabel()),
                     static_cast<QWidget*>(chat->sendButton())})
    EXPECT_TRUE(input->isAncestorOf(w)) << w->objectName().toStdString();
  for (const char* name : {"smsBuy", "smsAddRecipients"}) {
    auto* button = chat->findChild<QPushButton*>(QString::fromLatin1(name));
    ASSERT_TRUE(button) << name;
    EXPECT_TRUE(right->isAncestorOf(button)) << name;
  }
  // Both strips end at the chat's bottom edge.
  chat->show();
  // Positions are compared only once the window is on screen and its layout has been applied.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(chat.get()));
  const int bottom = chat->rect().bottom();
  // mapTo turns the strip's own corner into window coordinates. QRect's bottom is top + height - 1
  // on both sides of the comparison, so equal values mean that no gap is left.
  EXPECT_EQ(input->mapTo(chat.get(), input->rect().bottomLeft()).y(), bottom);
  EXPECT_EQ(right->mapTo(chat.get(), right->rect().bottomLeft()).y(), bottom);
}

TEST_F(SMSChatObjectTest, TooLittleCreditSendsNothingAndKeepsTheText) {
  ASSERT_NO_FATAL_FAILURE(addTwoRecipients());
  // 200 characters: two segments to each, 0.30 in all.
  session.credit = QStringLiteral("0.29");
  // Two segments at 0.05 and two at 0.10 make 0.10 + 0.20 = 0.30, one cent more than the credit.
  // Counting a single segment each would give 0.15 and let the message through.
  chat->inputField()->setPlainText(kTwoHundred);
  EXPECT_FALSE(chat->sendText());
  EXPECT_TRUE(sms.sends.empty());
  EXPECT_EQ(chat->inputField()->toPlainText(), kTwoHundred);
  // The alert is already there when sendText has returned, so it does not hold up the caller while
  // it waits for an answer.
  ASSERT_TRUE(chat->alert());
  EXPECT_TRUE(chat->alert()->text().startsWith("You do not have enough Call Out credit"));
  EXPECT_FALSE(chattests::shot(chat.get(), "sms-chat", "not-enough-credit").isEmpty());
  // "Yes" goes to the purchase.
  for (QAbstractButton* b : chat->alert()->buttons())
    if (b->text() == "Yes") b->click();
  // Lets events posted by the click run before the purchase signal is counted.
  QApplication::processEvents();
  EXPECT_EQ(buys->count(), 1);
  // No balance known: nothing either.
  session.credit.reset();
  // The text and both recipients are still in place from the refused attempt, so the missing
  // balance is what stops this one.
  EXPECT_FALSE(chat->sendText());
  EXPECT_TRUE(sms.sends.empty());
}

TEST_F(SMSChatObjectTest, EachRecipientGetsARequestAndAResultWhileTheWindowStaysUsable) {
  ASSERT_NO_FATAL_FAILURE(addTwoRecipients());
  QSignalSpy sent(chat.get(), &SMSChatObject::smsSent);
  // Attached after the price answers have come in, so it counts the settling of the sends alone.
  QSignalSpy settled(chat.get(), &SMSChatObject::requestsSettled);
  chat->inputField()->setFocus();
  // Real key events pass through the field's own key handling, which setPlainText would bypass;
  // the Return check below depends on that.
  QTest::keyClicks(chat->inputField(), "see you at <b>8</b>");
  // Return sends nothing (a paid send is the Send button's): it breaks the line.
  QTest::keyClick(chat->inputField(), Qt::Key_Return);
  EXPECT_TRUE(sms.sends.empty());
  EXPECT_EQ(chat->inputField()->toPlainText(), "see you at <b>8</b>\n");
  // Takes the line break out again, so the message compared below ends at the closing tag.
  QTest::keyClick(chat->inputField(), Qt::Key_Backspace);
  ASSERT_TRUE(chat->sendButton()->isEnabled());
  QTest::mouseClick(chat->sendButton(), Qt::LeftButton);
  // In the list's order (by id: the typed number's digits before bob).
  ASSERT_EQ(sms.sends.size(), 2u);
  EXPECT_EQ(sms.sends[0].fromName, "Alice Liddell");
  // The service takes the numbers' digits, and a typed number without a chat id.
  EXPECT_EQ(sms.sends[0].toNumber, "447700900123");
  EXPECT_EQ(sms.sends[0].toJid, "");
  EXPECT_EQ(sms.sends[1].toNumber, "15035550100");
  EXPECT_EQ(sms.sends[1].toJid, "bob@chat.example.net");
  EXPECT_EQ(sms.sends[0].message, "see you at <b>8</b>");
  EXPECT_EQ(sms.sends[1].message, "see you at <b>8</b>");
  // While the answers are out Send waits, and the window still takes input.
  EXPECT_FALSE(chat->sendButton()->isEnabled());
  // The refusal is in sendText itself and not just in the disabled button, so a direct call cannot
  // charge twice while answers are out.
  EXPECT_FALSE(chat->sendText());
  // Typing during the wait changes the field but not the messages already queued.
  QTest::keyClicks(chat->inputField(), "!");
  EXPECT_EQ(chat->inputField()->toPlainText(), "see you at <b>8</b>!");
  EXPECT_EQ(sms.sends.size(), 2u);
  EXPECT_FALSE(chattests::shot(chat.get(), "sms-chat", "sending").isEmpty());

  // Index 0 is the typed number, first in the list although it was added second. Its refusal must
  // not count as a sent message.
  sms.answerSend(0, false, "Destination refused");
  EXPECT_EQ(sent.size(), 0);
  sms.answerSend(1, true);
  // Settling is signalled once for the pair of answers, not once for each.
  ASSERT_EQ(settled.size(), 1);
  EXPECT_EQ(sent.size(), 1);
  const QString text = transcriptText();
  EXPECT_TRUE(text.contains("see you at <b>8</b>")) << text.toStdString();
  EXPECT_TRUE(text.contains("Sent to Bob (+15035550100)")) << text.toStdString();
  EXPECT_TRUE(text.contains("Not sent to +447700900123: the service refused it")) << text.toStdString();
  // The service's own wording stays out of the transcript, which gives a fixed phrase instead. A
  // refused price differs: its reason is shown in the alert.
  EXPECT_FALSE(text.contains("Destination refused")) << text.toStdString();
  // One success among the answers is enough to empty the field; when nothing was sent, the text is
  // kept for another try.
  EXPECT_TRUE(chat->inputField()->toPlainText().isEmpty());
  // Looks for elements instead of text: had the message been inserted as HTML, its tags would have
  // become a b element.
  EXPECT_EQ(chattests::ask(*chat->transcript(), "document.querySelectorAll('#contents b, #contents script').length").toInt(), 0);
  EXPECT_FALSE(chattests::shot(chat.get(), "sms-chat", "one-sent-one-refused").isEmpty());
}

// A profile without a full name sends under the user name.
TEST_F(SMSChatObjectTest, WithoutAFullNameTheUserNameSends) {
  // Cleared after the window was built, so this passes only if the name is read from the session
  // later than that.
  session.fullName.clear();
  chat->addRecipient({"bob@chat.example.net", "Bob", "+15035550100", false, std::nullopt, {}});
  ASSERT_EQ(sms.prices.size(), 1u);
  sms.answerPrice(0, 0.05);
  chat->inputField()->setPlainText("hello");
  ASSERT_TRUE(chat->sendText());
  ASSERT_EQ(sms.sends.size(), 1u);
  EXPECT_EQ(sms.sends[0].fromName, "alice");
}

TEST_F(SMSChatObjectTest, NothingSentKeepsTheTextAndARefusedPriceKeepsTheOthers) {
  chat->addRecipient({"bob@chat.example.net", "Bob", "+15035550100", false, std::nullopt, {}});
  chat->addRecipient({"carol@chat.example.net", "Carol", "+15035550111", false, std::nullopt, {}});
  ASSERT_EQ(sms.prices.size(), 2u);
  sms.answerPrice(0, 0.05);
  // Carol's refusal arrives after Bob was accepted and must leave him listed.
  sms.answerPrice(1, false, {{"sms_error", "not served"}});
  ASSERT_EQ(chat->recipients().size(), 1);
  ASSERT_TRUE(chat->alert());
  EXPECT_TRUE(chat->alert()->text().contains("+15035550111"));
  chat->alert()->close();
  // A recipient without a number is refused at once.
  chat->addRecipient({"dave@chat.example.net", "Dave", "", false, std::nullopt, {}});
  // Still two: the missing number is caught before a request is made.
  EXPECT_EQ(sms.prices.size(), 2u);

  chat->inputField()->setPlainText("hello");
  ASSERT_TRUE(chat->sendText());
  ASSERT_EQ(sms.sends.size(), 1u);
  // Attaching the spy after sendText loses nothing, because no result exists until the answer on
  // the next line.
  QSignalSpy sent(chat.get(), &SMSChatObject::smsSent);
  sms.answerSend(0, false);
  EXPECT_EQ(sent.size(), 0);
  EXPECT_EQ(chat->inputField()->toPlainText(), "hello");
  // With the text kept, the request settled and Bob still listed, the user can send again straight
  // away.
  EXPECT_TRUE(chat->sendButton()->isEnabled());
  EXPECT_TRUE(transcriptText().contains("Not sent to Bob (+15035550100): the service refused it"));
}

// Only a success with a price of zero or more prices a recipient; the
// service's reason shows with a refusal.
TEST_F(SMSChatObjectTest, ThePriceAnswerAsTheServiceFillsIt) {
  // Each row holds the success flag, the values the service fills in, whether the recipient joins
  // the list, and the reason the alert must show. The refused row carries a valid price too, which
  // proves that the flag outweighs it.
  const struct {
    const char* name;
    bool success;
    QVariantMap filled;
    bool joins;
    const char* reason;
  } cases[] = {
      {"priced", true, {{"sms_price", 0.05}}, true, ""},
      {"free", true, {{"sms_price", 0.0}}, true, ""},
      {"no price", true, {}, false, ""},
      {"not a number", true, {{"sms_price", "n/a"}}, false, ""},
      {"negative", true, {{"sms_price", -1.0}}, false, ""},
      {"refused", false, {{"sms_price", 0.05}, {"sms_error", "not served"}}, false, "not served"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    // A fresh id and number for each row keep recipients accepted in earlier rounds from being
    // mistaken for the current one.
    const QString id = QStringLiteral("r%1@chat.example.net").arg(i);
    chat->addRecipient({id, "R", "+1 503-555-01" + QString::number(10 + i), false, std::nullopt, {}});
    ASSERT_EQ(sms.prices.size(), i + 1);
    // The service is asked with digits alone: for row 0, "+1 503-555-0110" becomes "15035550110".
    EXPECT_EQ(sms.prices[i].contact.value("sms_number").toString(), "150355501" + QString::number(10 + i));
    sms.answerPrice(i, c.success, c.filled);
    const QList<SMSChatObject::Recipient> recipients = chat->recipients();
    const bool listed = std::any_of(recipients.begin(), recipients.end(),
                                    [&](const SMSChatObject::Recipient& r) { return r.chatId == id; });
    EXPECT_EQ(listed, c.joins);
    // Visibility is checked as well as the pointer, so an alert closed in an earlier round does
    // not count as a new one.
    const bool alerted = chat->alert() && chat->alert()->isVisible();
    EXPECT_EQ(alerted, !c.joins);
    if (alerted) {
      const QString text = chat->alert()->text();
      // The alert repeats the number as it was entered, with its space and dashes, unlike the
      // digits sent to the service.
      EXPECT_TRUE(text.startsWith("SMS not Avaliable to this Number/Country (+1 503-555-01")) << text.toStdString();
      // A line break appears exactly when there is a reason to show. This carries the check for
      // the empty reasons, since a search for an empty string succeeds in whatever text it is
      // given.
      EXPECT_EQ(text.contains("\n"), *c.reason != 0) << text.toStdString();
      EXPECT_TRUE(text.contains(c.reason)) << text.toStdString();
      // Closed so that the next round starts with no alert visible.
      chat->alert()->close();
    }
  }
  // Refused and unusable answers must lower the count as well; one left open would keep Send
  // disabled.
  EXPECT_EQ(chat->requestsInFlight(), 0);
}

TEST_F(SMSChatObjectTest, TheListShowsEachPricedRecipientAsARowInIdOrder) {
  SMSParticipantsModel& model = *chat->recipientsModel();
  // Attached before the first row goes in, so it checks the model's signals and indexes at each
  // change below and aborts on the first breach.
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  ASSERT_EQ(chat->recipientsView()->model(), &model);
  // Priced by the picker already: listed at once with the country it named.
  chat->addRecipient({"carol@chat.example.net", "Carol", "+15035550111", false, 0.07, "Canada"});
  // The others wait for their answers.
  chat->addRecipient({"bob@chat.example.net", "Bob", "+15035550100", false, std::nullopt, {}});
  chat->addRecipient({"447700900123@sms.chat.example.net", {}, "+447700900123", true, std::nullopt, {}});
  chat->addRecipient({"01234567@sms.chat.example.net", {}, "+01234567", true, std::nullopt, {}});
  // Without a mobile number: said, and no row.
  chat->addRecipient({"dave@chat.example.net", "Dave", " ", false, 0.05, {}});
  ASSERT_TRUE(chat->alert());
  EXPECT_EQ(chat->alert()->text(), "Dave has no mobile number.");
  chat->alert()->close();
  // Only Carol is listed. Dave's number is a single space, which counts as none even though a
  // price came with him.
  EXPECT_EQ(smsRowTexts(model),
            QStringList{"carol@chat.example.net | Carol | +15035550111 | Canada | SMS Price: $0.07 each"});
  ASSERT_EQ(sms.prices.size(), 3u);
  // Answered out of asking order, to make rows go in at different places: 447700900123 before
  // Carol, then Bob between the two, then 01234567 at the top. Appending rows would fail the
  // comparison below.
  sms.answerPrice(1, 0.10);
  sms.answerPrice(0, 0.05);
  sms.answerPrice(2, 0.2);
  // The country comes from the number when nobody named it; a number of
  // no known country says so.
  const QStringList rows{
      "01234567@sms.chat.example.net | 01234567 | +01234567 | Unspecified | SMS Price: $0.20 each",
      "447700900123@sms.chat.example.net | 447700900123 | +447700900123 | United Kingdom | SMS Price: $0.10 each",
      "bob@chat.example.net | Bob | +15035550100 | United States | SMS Price: $0.05 each",
      "carol@chat.example.net | Carol | +15035550111 | Canada | SMS Price: $0.07 each"};
  // Typed numbers were added without a name, so their rows show the part of the id before the @.
  EXPECT_EQ(smsRowTexts(model), rows);
  EXPECT_EQ(smsRecipientIds(chat->recipients()),
            (QStringList{"01234567@sms.chat.example.net", "447700900123@sms.chat.example.net", "bob@chat.example.net",
                         "carol@chat.example.net"}));
  // No count in the title of an SMS chat's list.
  EXPECT_EQ(model.headerData(0, Qt::Horizontal, Qt::DisplayRole), QVariant());
  EXPECT_TRUE(model.index(1).data(SMSParticipantsModel::StandaloneRole).toBool());
  EXPECT_FALSE(model.index(2).data(SMSParticipantsModel::StandaloneRole).toBool());
  // The gap between cells is part of the row's height, so the view needs no spacing of its own to
  // reach this figure.
  for (int row = 0; row < model.rowCount(); ++row)
    EXPECT_EQ(chat->recipientsView()->visualRect(model.index(row)).height(), SMSMucContactCell::kRowHeight + SMSMucContactCell::kGap);
  // Bob is selected now so that the update of Carol's row below can show that it leaves the
  // selection alone; a model reset would clear it.
  chat->recipientsView()->selectionModel()->select(model.index(2), QItemSelectionModel::ClearAndSelect);
  EXPECT_FALSE(chattests::shot(chat.get(), "sms-chat", "recipient-rows").isEmpty());

  // Picked again with the same number: the row shows the new name and
  // country where it was, the price stays, nothing is asked, bob stays selected.
  chat->addRecipient({"CAROL@chat.example.net", "Carol Lewis", "+15035550111", false, std::nullopt, "United States"});
  EXPECT_EQ(sms.prices.size(), 3u);
  ASSERT_EQ(model.rowCount(), 4);
  // The ids match regardless of case, so Carol is updated and not added twice, and the row takes
  // over the new spelling of the id.
  EXPECT_EQ(smsRowTexts(model)[3], "CAROL@chat.example.net | Carol Lewis | +15035550111 | United States | SMS Price: $0.07 each");
  const QModelIndexList selected = chat->recipientsView()->selectionModel()->selectedRows();
  ASSERT_EQ(selected.size(), 1);
  EXPECT_EQ(selected[0].data(SMSParticipantsModel::UserIdRole).toString(), "bob@chat.example.net");
  // A new number is priced again and shows with its answer.
  chat->addRecipient({"carol@chat.example.net", "Carol Lewis", "+447700900555", false, std::nullopt, {}});
  // The price belonged to the old number, so the same id with another number needs a new request.
  // The list of requests keeps the answered ones, hence index 3.
  ASSERT_EQ(sms.prices.size(), 4u);
  EXPECT_EQ(sms.prices[3].contact.value("sms_number").toString(), "447700900555");
  sms.answerPrice(3, 0.12);
  EXPECT_EQ(smsRowTexts(model)[3], "carol@chat.example.net | Carol Lewis | +447700900555 | United Kingdom | SMS Price: $0.12 each");
  // value_or turns a missing price into -1, which fails the comparison instead of throwing.
  EXPECT_EQ(chat->recipients()[3].price.value_or(-1), 0.12);
}

TEST_F(SMSChatObjectTest, WithoutAPriceRequestTheRowSaysThePriceIsUnknown) {
  // Neither requests nor a session is set here. The window still borrows the fixture's settings
  // and profile, and being local it is gone before TearDown releases the profile.
  SMSChatObject::Parts parts;
  parts.settings = &settings;
  parts.transcripts = profile.get();
  SMSChatObject unpriced(std::move(parts), "My SMS Chat (2)@sms.chat.example.net");
  QAbstractItemModelTester tester(unpriced.recipientsModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  unpriced.addRecipient({"bob@chat.example.net", "Bob", "+15035550100", false, std::nullopt, {}});
  // Nobody can answer for a price, so the recipient is listed at once instead of waiting for one.
  EXPECT_EQ(smsRowTexts(*unpriced.recipientsModel()),
            QStringList{"bob@chat.example.net | Bob | +15035550100 | United States | SMS Price: price unknown"});
}

TEST_F(SMSChatObjectTest, TheMenuAndDeleteRemoveTheSingleSelectedRecipient) {
  ASSERT_NO_FATAL_FAILURE(addTwoRecipients());
  SMSParticipantsModel& model = *chat->recipientsModel();
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  QListView* view = chat->recipientsView();
  QAction* remove = chat->removeRecipientAction();
  // None or several selected: nothing to remove.
  chat->validateRecipientMenu();
  // Without a usable selection the action is greyed out but stays in the menu.
  EXPECT_FALSE(remove->isEnabled());
  EXPECT_TRUE(remove->isVisible());
  view->selectAll();
  EXPECT_EQ(view->selectionModel()->selectedRows().size(), 2);
  EXPECT_FALSE(remove->isEnabled());

  // The menu on bob's row, chosen from the keyboard.
  view->selectionModel()->select(model.index(1), QItemSelectionModel::ClearAndSelect);
  // No call to validateRecipientMenu comes before this: the change of selection alone has to
  // update the action.
  EXPECT_TRUE(remove->isEnabled());
  // visualRect gives viewport coordinates, so the event goes to the viewport, with the same point
  // mapped to the screen as its global position.
  const QPoint at = view->visualRect(model.index(1)).center();
  QContextMenuEvent opened(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
  QApplication::sendEvent(view->viewport(), &opened);
  QMenu* menu = chat->recipientMenu();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
  EXPECT_EQ(remove->text(), "Remove from SMS");
  EXPECT_FALSE(chattests::shot(menu, "sms-chat", "recipient-menu").isEmpty());
  // Down moves to the first enabled entry and Return triggers it.
  QTest::keyClick(menu, Qt::Key_Down);
  QTest::keyClick(menu, Qt::Key_Return);
  // Waits for the row to go, so the checks below hold even if the menu delivers the choice through
  // the event loop.
  ASSERT_TRUE(QTest::qWaitFor([&] { return model.rowCount() == 1; }, 10000));
  EXPECT_EQ(smsRecipientIds(chat->recipients()), QStringList{"447700900123@sms.chat.example.net"});
  EXPECT_EQ(model.index(0).data(SMSParticipantsModel::UserIdRole).toString(), "447700900123@sms.chat.example.net");
  // One recipient is left, which is enough to keep the field open.
  EXPECT_TRUE(chat->inputField()->isEnabled());
  EXPECT_FALSE(chattests::shot(chat.get(), "sms-chat", "bob-removed").isEmpty());

  // An answer still due for a removed recipient adds nothing.
  QSignalSpy settled(chat.get(), &SMSChatObject::requestsSettled);
  chat->addRecipient({"erin@chat.example.net", "Erin", "+15035550122", false, std::nullopt, {}});
  ASSERT_EQ(sms.prices.size(), 3u);
  // Erin is removed while her price is still being asked, under an id in different case. She has
  // no row yet, so the removal has to reach the pending request too.
  chat->removeRecipient("Erin@chat.example.net");
  sms.answerPrice(2, 0.05);
  // The late answer still settles its request, which brings the count back to zero although no row
  // appears.
  EXPECT_EQ(settled.size(), 1);
  EXPECT_EQ(model.rowCount(), 1);
  EXPECT_EQ(chat->requestsInFlight(), 0);

  // Delete in the list removes the last one: nothing left to send to.
  view->setFocus();
  // Home makes the remaining row current and selected, which Delete needs; the enabled action
  // confirms it.
  QTest::keyClick(view, Qt::Key_Home);
  EXPECT_TRUE(remove->isEnabled());
  QTest::keyClick(view, Qt::Key_Delete);
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_TRUE(chat->recipients().isEmpty());
  // Removing the last recipient brings the window back to its opening state, with the field and
  // both actions disabled.
  EXPECT_FALSE(chat->inputField()->isEnabled());
  EXPECT_FALSE(chat->sendButton()->isEnabled());
  EXPECT_FALSE(remove->isEnabled());
}

}  // namespace
