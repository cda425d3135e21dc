/*
 * Runs a tabbed chat window on fakes for the session, contacts, message requests and SMS requests,
 * with a real transcript page and a history store in a temporary folder. Messages, presence and
 * profile changes are fed in through the window's methods; the results are read from the tab bar,
 * the web page, the recorded requests, the history and the window's signals. Time comes from two
 * fake clocks that the tests move forward by hand. The page works asynchronously, so a test waits
 * until it is ready and polls it before comparing. Parameterized tables cover tab widths, the
 * closing questions and the presence lines.
 */
#include "app/chat/TabbedChatWindowController.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QCheckBox>
#include <QMessageBox>
#include <QBuffer>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

#include "app/chat/ChatCloseConfirm.h"
#include "app/chat/ChatInputField.h"
#include "app/chat/ChatTabBar.h"
#include "app/chat/ChatTabView.h"
#include "app/chat/EmoticonWindowController.h"
#include "app/chat/SMSChatObject.h"
#include "app/chat/SmsChatTab.h"
#include "app/chat/TranscriptScheme.h"
#include "app/chat/TranscriptView.h"
#include "app/core/chat/HistoryStore.h"
#include "app/core/services/SafeOpener.h"
#include "app/core/services/Settings.h"
#include "app/widgets/WindowFurniture.h"
#include "platform/FakePreferences.h"
#include "tests/app/support/FakeChatRequests.h"
#include "tests/app/support/FakeContactDirectory.h"
#include "tests/app/support/FakeSessionState.h"
#include "tests/app/support/FakeSmsRequests.h"
#include "tests/app/chat/ChatTestSupport.h"
#include "tests/app/core/EventLoopWait.h"
#include "tests/support/WindowTests.h"

namespace {

using velto::ChatTabBar;
using velto::ChatTabView;
using velto::TabbedChatWindowController;

// One row of the width table: the space available, the number of tabs, and the expected width of a
// tab and number of tabs shown.
struct ChatWidthCase {
  int available;
  int count;
  int width;
  int shown;
};

class ChatTabWidths : public ::testing::TestWithParam<ChatWidthCase> {};

// A tab is 130 pixels wide while the space allows, then shares the space down to 90, and below
// that fewer tabs are shown. With 478 pixels, four tabs get 478 / 4 = 119 each. Six would get 79,
// so five are shown, each 95 wide.
TEST_P(ChatTabWidths, PreferredThenSqueezedThenOverflow) {
  const ChatWidthCase& c = GetParam();
  const ChatTabBar::Layout l = ChatTabBar::layoutFor(c.available, c.count);
  EXPECT_EQ(l.shown, c.shown);
  // When no tab is shown the width has no effect on screen, so the rows for zero tabs and for 89
  // pixels leave it unchecked.
  if (c.shown > 0) {
    EXPECT_EQ(l.width, c.width);
  }
}

// The rows sit in pairs around the limits: 390 and 389 for three tabs at full width, 450 and 449
// for five tabs at the minimum. In the last pair 450 / 5 is exactly 90 and is kept, while 449 / 5
// is 89, so four tabs of 112 are shown.
INSTANTIATE_TEST_SUITE_P(Table, ChatTabWidths,
                         ::testing::Values(ChatWidthCase{478, 0, 130, 0}, ChatWidthCase{478, 1, 130, 1},
                                           ChatWidthCase{478, 3, 130, 3}, ChatWidthCase{390, 3, 130, 3},
                                           ChatWidthCase{389, 3, 129, 3},  // 390 is not below 390
                                           ChatWidthCase{478, 4, 119, 4}, ChatWidthCase{478, 5, 95, 5},
                                           ChatWidthCase{478, 6, 95, 5},  // 79 would be below 90
                                           ChatWidthCase{450, 5, 90, 5}, ChatWidthCase{449, 5, 112, 4},
                                           ChatWidthCase{89, 3, 130, 0}, ChatWidthCase{131, 1, 130, 1},
                                           ChatWidthCase{130, 1, 130, 1}));

// The session's side of the window. Bob is online; numbers on the SMS
// domain are SMS chats.
struct ChatFakeSession : velto::FakeSessionState {
  // These defaults decide how an id is treated: an id starting with "bob@" is online and one
  // ending in the SMS suffix is an SMS chat. The tests choose their peers by these patterns.
  ChatFakeSession() {
    ownId = QStringLiteral("alice@example.org");
    onlinePrefixes = {QStringLiteral("bob@")};
    smsSuffixes = {QStringLiteral("@sms.example.org")};
    credit = QStringLiteral("10.00");  // the SMS chats' sends
    fullName = QStringLiteral("Alice");
  }
  // Milliseconds for the typing timers. It is kept apart from the wall time below, so that a test
  // can move one without affecting the other.
  qint64 clock = 1000;
  QDateTime wall;  // invalid: the system's clock
};

// Encodes an image in memory, in the form a contact's profile carries it. The buffer writes
// straight into the byte array, so the array is complete when save() returns.
QByteArray pngOf(const QImage& image) {
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return png;
}

// Builds the window with its parts and puts spies on three of its signals. The helpers turn
// recorded requests and signals into short strings, so that a test can compare a whole sequence at
// once and see an unexpected extra entry.
class ChatWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VELTO_REQUIRE_WINDOWS();
    ASSERT_TRUE(data.isValid());
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    profile = std::make_unique<velto::TranscriptProfile>(qEnvironmentVariable("VELTO_RESOURCES"));
    // Made after the data folder was redirected, so that the messages stored by one test stay in
    // its own temporary folder and are gone with it.
    history = std::make_unique<velto::HistoryStore>(QStringLiteral("alice"), QStringLiteral("example.org"));
    TabbedChatWindowController::Parts parts{.settings = settings, .transcripts = *profile,
                                            .session = fake, .contacts = contacts,
                                            .requests = requests, .opener = opener};
    // The window gets a plain pointer while the fixture keeps the ownership, so the history must
    // live until the window has been reset.
    parts.history = history.get();
    // Only bob's profile is known: his name; the others show their user part.
    contacts.profiles[QStringLiteral("bob@example.org")] = QVariantMap{{"full_name", "Bob & Co"}};
    requests.error = QStringLiteral("not connected");  // when a send fails
    // The clocks are functions that read the fake each time they are called. A test moves time by
    // changing the field, with no need to tell the window.
    parts.nowMs = [this] { return fake.clock; };
    parts.now = [this] { return fake.wall.isValid() ? fake.wall : QDateTime::currentDateTime(); };
    // As the session's SMS chats do: a chat for the sender, priced as it joins, in a tab.
    parts.openSmsChat = [this](const QString& senderId, const QString& number) -> velto::SmsChatPort* {
      // The SMS chat gets the same settings, profile and session as the window, but sends through
      // the fake SMS requests. A text that wrongly went out as a chat message would therefore turn
      // up in the other recorder.
      velto::SMSChatObject::Parts p;
      p.settings = &settings;
      p.transcripts = profile.get();
      p.session = &fake;
      p.requests = &sms;
      auto* chat = new velto::SMSChatObject(std::move(p), senderId.section(u'@', 0, 0) + QStringLiteral(" - SMS@sms.example.org"));
      // The recipient is added before the chat goes into a tab, so the chat already lists the
      // sender when the window looks for a chat to put the sender's reply in.
      chat->addRecipient({senderId, {}, number, true, std::nullopt, {}});
      // If the window does not take the chat, nobody else owns it, so it is deleted here and null
      // tells the caller that no chat was opened.
      if (!window->addHostedChat(velto::smsChatTab(chat), true)) {
        delete chat;
        return nullptr;
      }
      // Kept as a guarded pointer, because the chat belongs to the window side from here on and
      // the entry turns null when the chat is deleted.
      smsChats.push_back(chat);
      return chat;
    };
    // The lambda above uses the window member although it is still empty when the lambda is made.
    // That works because it is called later, when a reply arrives and the window exists.
    window = std::make_unique<TabbedChatWindowController>(std::move(parts));
    notices = std::make_unique<QSignalSpy>(window.get(), &TabbedChatWindowController::backgroundMessageArrived);
    noticesEnded = std::make_unique<QSignalSpy>(window.get(), &TabbedChatWindowController::messageNotificationEnded);
    unreadChats = std::make_unique<QSignalSpy>(window.get(), &TabbedChatWindowController::unreadChatsChanged);
  }
  // Takes things down in reverse: the spies, then the window they listen to, then the history and
  // the profile that the window was given.
  void TearDown() override {
    unreadChats.reset();
    noticesEnded.reset();
    notices.reset();
    window.reset();
    history.reset();
    profile.reset();
    qunsetenv("XDG_DATA_HOME");
  }

  // innerText is the text as the page displays it. If it contains "<b>" literally, the message was
  // shown as text and not taken as markup, which many tests below rely on. A page that does not
  // become ready is reported as a failure, but the question is still asked.
  QString transcriptText(ChatTabView* view) {
    EXPECT_TRUE(chattests::waitReady(*view->transcript()));
    return chattests::ask(*view->transcript(), QStringLiteral("document.getElementById('contents').innerText")).toString();
  }

  // What went out: "peer|text" per message, the typing states in order.
  QStringList sent() const {
    // Besides collecting the messages it checks on each one that it is for a person and not a
    // room, and that the window is the receiver of the answer. Tests that call it get these checks
    // without asking for them.
    QStringList out;
    for (const velto::FakeChatRequests::Message& m : requests.messages) {
      EXPECT_FALSE(m.roomId) << m.text.toStdString();
      EXPECT_EQ(m.receiver.data(), static_cast<QObject*>(window.get())) << m.text.toStdString();
      out << m.userId.value_or(QStringLiteral("(none)")) + QLatin1Char('|') + m.text;
    }
    return out;
  }
  // The numbers are those of the typing states sent to the peer. As the tests below show, 1 goes
  // out when typing starts, 2 after a pause, 3 after a longer one and 4 when the tab is closed.
  std::vector<std::pair<int, QString>> states() const {
    std::vector<std::pair<int, QString>> out;
    for (const velto::FakeChatRequests::State& s : requests.states) {
      EXPECT_FALSE(s.roomId);
      out.emplace_back(s.state, s.userId.value_or(QStringLiteral("(none)")));
    }
    return out;
  }
  // The background notices: "peer|text" each.
  QStringList notified() const {
    // The signal carries the peer's id, the name as shown and the text. The name in the middle is
    // left out here; the one test that needs it reads it from the spy.
    QStringList out;
    for (const QList<QVariant>& n : *notices) out << n.at(0).toString() + QLatin1Char('|') + n.at(2).toString();
    return out;
  }
  // The last unread count the window told.
  int unread() const { return unreadChats->isEmpty() ? 0 : unreadChats->last().at(0).toInt(); }
  // Indexing creates the profile if the person has none yet, so this works for a new person as
  // well. The window is not told; a test calls profileChanged() when the new picture should be
  // noticed.
  void setPicture(const QString& uid, const QImage& image) {
    contacts.profiles[uid].insert(QStringLiteral("avatar_binvalue"), pngOf(image));
  }

  QTemporaryDir data;
  platform::FakePreferences prefs;
  velto::Settings settings{prefs};
  ChatFakeSession fake;
  velto::FakeContactDirectory contacts;
  velto::FakeChatRequests requests;
  velto::FakeSmsRequests sms;
  // Every SMS chat opened through the callback, in order, so the size also tells how many chats
  // were opened for the replies received.
  std::vector<QPointer<velto::SMSChatObject>> smsChats;
  velto::FakeSafeOpener opener;
  std::unique_ptr<velto::TranscriptProfile> profile;
  std::unique_ptr<velto::HistoryStore> history;
  std::unique_ptr<TabbedChatWindowController> window;
  std::unique_ptr<QSignalSpy> notices;
  std::unique_ptr<QSignalSpy> noticesEnded;
  std::unique_ptr<QSignalSpy> unreadChats;
};

// Bob's chat is in front in the active window while carol writes, so her message lands in a tab
// nobody is looking at. The test follows her tab from the notice, through the blinking, to the
// moment it is selected.
TEST_F(ChatWindowTest, BackgroundMessageMarksUnreadNotifiesAndBlinksUntilSeen) {
  ChatTabView* bob = window->showChatForUser(QStringLiteral("bob@example.org"));
  ASSERT_TRUE(bob);
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  EXPECT_FALSE(window->tabBar()->isBlinking());
  window->receiveMessage(QStringLiteral("hi <b>alice</b>"), QStringLiteral("carol@example.org/phone"), {}, {}, false);
  ASSERT_EQ(window->chatCount(), 2);
  ChatTabView* carol = window->findChat(QStringLiteral("carol@example.org"));
  ASSERT_TRUE(carol);
  EXPECT_EQ(window->currentChat(), bob);
  EXPECT_TRUE(carol->chat().isUnread());
  // The chat is found by the bare id, but it keeps the address with the resource she last wrote
  // from.
  EXPECT_EQ(carol->chat().fullUid(), QStringLiteral("carol@example.org/phone"));
  EXPECT_EQ(unread(), 1);
  EXPECT_EQ(notified(), QStringList{"carol@example.org|hi <b>alice</b>"});
  EXPECT_EQ(notices->first().at(1).toString(), QStringLiteral("carol"));  // her name as the tab shows it
  EXPECT_TRUE(window->tabBar()->isBlinking());
  EXPECT_EQ(window->tabBar()->accessibleTabName(1), QStringLiteral("carol, unread"));
  EXPECT_FALSE(chattests::shot(window.get(), "chat", "window-unread-tab").isEmpty());
  // A message to the chat in front, in the active window: no notice.
  window->receiveMessage(QStringLiteral("there?"), QStringLiteral("bob@example.org"), {}, {}, false);
  // The count still stands at one, from carol's message, so bob's message in the visible chat
  // added nothing.
  EXPECT_EQ(notified().size(), 1);
  window->tabBar()->setCurrentIndex(1);
  EXPECT_FALSE(carol->chat().isUnread());
  EXPECT_EQ(unread(), 0);
  EXPECT_FALSE(window->tabBar()->isBlinking());
  // Seen: her notice is over.
  ASSERT_FALSE(noticesEnded->isEmpty());
  EXPECT_EQ(noticesEnded->last().at(0).toString(), QStringLiteral("carol@example.org"));
  // The tags she typed are visible as characters, so her message did not become markup in the
  // page.
  EXPECT_TRUE(transcriptText(carol).contains(QStringLiteral("hi <b>alice</b>")));
  EXPECT_EQ(window->windowTitle(), QStringLiteral("carol"));
  // A link of her transcript goes to the safe opener.
  emit carol->transcript()->linkActivated(QUrl(QStringLiteral("https://example.org/a")));
  EXPECT_EQ(opener.opened(), QList<QUrl>{QUrl(QStringLiteral("https://example.org/a"))});
}

// A message that did not go out after its tab closed (or that came from
// outside the window) opens its chat behind the others, marked, the text
// back in the field; an open tab is left to its own send's answer.
TEST_F(ChatWindowTest, AnUnsentMessageWithoutItsTabOpensTheChatMarked) {
  // Bob's tab is opened first so that there is a chat in front which carol's must not push aside.
  ChatTabView* bob = window->showChatForUser(QStringLiteral("bob@example.org"));
  ASSERT_TRUE(bob);
  // The id comes with a resource, yet the new tab is found by the bare id. The text goes into the
  // field so that it can be sent again, and into the transcript with the note that it was not
  // sent.
  window->messageNotSent(QStringLiteral("carol@example.org/phone"), QStringLiteral("see you at 5"),
                         QStringLiteral("not connected"));
  ChatTabView* carol = window->findChat(QStringLiteral("carol@example.org"));
  ASSERT_TRUE(carol);
  EXPECT_EQ(window->currentChat(), bob);
  EXPECT_TRUE(carol->chat().isUnread());
  EXPECT_EQ(carol->input()->toPlainText(), QStringLiteral("see you at 5"));
  EXPECT_TRUE(transcriptText(carol).contains(QStringLiteral("This message was not sent: see you at 5")));

  window->messageNotSent(QStringLiteral("bob@example.org"), QStringLiteral("from elsewhere"), QStringLiteral("not connected"));
  // Two chats, as before: the call for bob opens nothing and, as the next lines check, leaves his
  // transcript and field alone, because his tab is open and reports on its own sends.
  EXPECT_EQ(window->chatCount(), 2);
  EXPECT_FALSE(transcriptText(bob).contains(QStringLiteral("from elsewhere")));
  EXPECT_TRUE(bob->input()->toPlainText().isEmpty());
  EXPECT_FALSE(chattests::shot(window.get(), "chat", "unsent-without-tab").isEmpty());
}

// A message from outside the window goes out from the peer's tab: the open
// one is brought to the front, a new one waits behind the others unread;
// the answer says whether it went.
TEST_F(ChatWindowTest, AMessageFromOutsideGoesOutFromThePeersTab) {
  // The answers are collected in the order they come, so the size after each group of sends shows
  // that each call was answered exactly once.
  std::vector<std::pair<bool, QString>> answers;
  auto answer = [&answers](bool ok, const QString& why) { answers.emplace_back(ok, why); };
  window->sendMessageTo(QStringLiteral("first"), QStringLiteral("bob@example.org"), answer);
  ChatTabView* bob = window->findChat(QStringLiteral("bob@example.org"));
  ASSERT_TRUE(bob);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->currentChat(), bob);
  // With no other tab open the new chat is in front at once, and a chat the user can see is not
  // marked unread.
  EXPECT_FALSE(bob->chat().isUnread());

  window->sendMessageTo(QStringLiteral("second"), QStringLiteral("carol@example.org"), answer);
  ChatTabView* carol = window->findChat(QStringLiteral("carol@example.org"));
  ASSERT_TRUE(carol);
  EXPECT_EQ(window->currentChat(), bob);
  EXPECT_TRUE(carol->chat().isUnread());
  EXPECT_EQ(unread(), 1);

  window->sendMessageTo(QStringLiteral("third"), QStringLiteral("carol@example.org"), answer);
  // Carol's tab already exists when the third message is sent, so this time it is brought to the
  // front. The second message had to create it and left bob's in front.
  EXPECT_EQ(window->currentChat(), carol);
  EXPECT_EQ(window->chatCount(), 2);
  EXPECT_EQ(sent(), (QStringList{"bob@example.org|first", "carol@example.org|second", "carol@example.org|third"}));
  ASSERT_EQ(answers.size(), 3u);
  for (const auto& [ok, why] : answers) EXPECT_TRUE(ok) << why.toStdString();
  EXPECT_TRUE(transcriptText(carol).contains(QStringLiteral("third")));

  // Not sent: the tab marks it and the answer says why; logged out: refused.
  requests.result = false;
  window->sendMessageTo(QStringLiteral("fourth"), QStringLiteral("bob@example.org"), answer);
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_FALSE(answers.back().first);
  EXPECT_EQ(answers.back().second, QStringLiteral("not connected"));
  // The text is put back into bob's field, as it is for a message typed there, so it can be sent
  // again.
  EXPECT_EQ(bob->input()->toPlainText(), QStringLiteral("fourth"));
  fake.loggedIn = false;
  window->sendMessageTo(QStringLiteral("fifth"), QStringLiteral("dave@example.org"), answer);
  ASSERT_EQ(answers.size(), 5u);
  EXPECT_FALSE(answers.back().first);
  // The refusal when logged out comes before a tab is made, so no empty chat for dave is left
  // behind.
  EXPECT_EQ(window->findChat(QStringLiteral("dave@example.org")), nullptr);
}

// The first message carries our own id with other capitals and a resource, and must still be
// recognised as ours: it opens no chat. The rest checks how a message delivered late is dated.
TEST_F(ChatWindowTest, OwnEchoIsDroppedAndADelayedStampIsShown) {
  window->receiveMessage(QStringLiteral("echo"), QStringLiteral("Alice@Example.org/desk"), {}, {}, false);
  EXPECT_EQ(window->chatCount(), 0);
  window->receiveMessage(QStringLiteral("late"), QStringLiteral("dave@example.org"), {}, QStringLiteral("20240229T23:59:58"),
                         false);
  ChatTabView* dave = window->findChat(QStringLiteral("dave@example.org"));
  ASSERT_TRUE(dave);
  // The stamp is read as UTC and shown in local time. The day line is therefore computed from the
  // local date, which in zones east of Greenwich is already 1 March. The leap day also checks that
  // 29 February is accepted.
  const QDateTime stamp(QDate(2024, 2, 29), QTime(23, 59, 58), Qt::UTC);
  const QString text = transcriptText(dave);
  EXPECT_TRUE(text.contains(QLocale().toString(stamp.toLocalTime().date(), QLocale::LongFormat))) << text.toStdString();
  EXPECT_TRUE(text.contains(TabbedChatWindowController::timeText(stamp))) << text.toStdString();
  // A stamp that cannot be read shows the message as now.
  window->receiveMessage(QStringLiteral("odd stamp"), QStringLiteral("dave@example.org"), {}, QStringLiteral("yesterday"), false);
  EXPECT_TRUE(transcriptText(dave).contains(QStringLiteral("odd stamp")));
}

// Checks the geometry of a tab's lower edge: field and button are children of the strip, so they
// move with it.
TEST_F(ChatWindowTest, TheFieldAndItsButtonSitOnTheFooterStrip) {
  ChatTabView* bob = window->showChatForUser(QStringLiteral("bob@example.org"));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  auto* footer = bob->findChild<UnifiedWindowFooterView*>(QStringLiteral("chatFooter"));
  ASSERT_TRUE(footer);
  EXPECT_EQ(bob->input()->parentWidget(), footer);
  EXPECT_EQ(bob->emoticonButton()->parentWidget(), footer);
  // The strip runs along the tab's bottom edge, the tab's full width.
  EXPECT_EQ(footer->geometry().bottom(), bob->rect().bottom());
  EXPECT_EQ(footer->width(), bob->width());
  EXPECT_GT(bob->input()->geometry().top(), 1);  // below the strip's two lines
}

// Types into the field as a user does and checks three places after each send: the recorded
// requests, the transcript and the history file. They differ on purpose, since a failed send
// appears in the first two but is not stored.
TEST_F(ChatWindowTest, ReturnSendsShiftReturnBreaksAndAFailedSendIsMarkedWithItsTextKept) {
  ChatTabView* bob = window->showChatForUser(QStringLiteral("bob@example.org"));
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  velto::ChatInputField* field = bob->input();
  field->setFocus();
  QTest::keyClicks(field, QStringLiteral("one"));
  QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
  QTest::keyClicks(field, QStringLiteral("two <i>"));
  // Taken while two lines are in the field, from the same field, so that the height after sending
  // can be compared with one line in the current font.
  const int oneLine = field->heightForLines(1);
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_EQ(sent(), QStringList{"bob@example.org|one\ntwo <i>"});
  EXPECT_TRUE(field->toPlainText().isEmpty());
  EXPECT_EQ(field->sizeHint().height(), oneLine);
  // Spaces alone are no message.
  QTest::keyClicks(field, QStringLiteral("   "));
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_EQ(sent().size(), 1);
  field->clear();
  requests.result = false;
  QTest::keyClicks(field, QStringLiteral("lost?"));
  QTest::keyClick(field, Qt::Key_Return);
  // The text stays in the field after a failure, so the next Return sends it again without any
  // typing.
  EXPECT_EQ(field->toPlainText(), QStringLiteral("lost?"));
  // Logged out, Return keeps what was typed for when the login is back.
  fake.loggedIn = false;
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_EQ(field->toPlainText(), QStringLiteral("lost?"));
  // Two requests so far, the first message and the failed "lost?". Pressing Return while logged
  // out added none.
  EXPECT_EQ(sent().size(), 2);
  fake.loggedIn = true;
  requests.result = true;
  QTest::keyClick(field, Qt::Key_Return);
  ASSERT_EQ(sent().size(), 3);
  EXPECT_TRUE(field->toPlainText().isEmpty());
  requests.result = false;
  const QString text = transcriptText(bob);
  EXPECT_TRUE(text.contains(QStringLiteral("one\ntwo <i>"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("This message was not sent: lost?"))) << text.toStdString();
  // Only the messages that went out are in the history file: the failed
  // "lost?" once, as it went out the second time.
  const QList<velto::HistoryStore::Entry> stored = history->recentMessages(QStringLiteral("bob@example.org"), 10);
  // Three requests were made and two of them succeeded, so the history holds two entries.
  ASSERT_EQ(stored.size(), 2);
  EXPECT_EQ(stored.front().text, QStringLiteral("one\ntwo <i>"));
  EXPECT_EQ(stored.back().text, QStringLiteral("lost?"));
  // Three lines grow the field, inside the window.
  field->clear();
  QTest::keyClicks(field, QStringLiteral("a"));
  QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
  QTest::keyClicks(field, QStringLiteral("b"));
  QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
  QTest::keyClicks(field, QStringLiteral("c"));
  // Two line breaks make three lines, and the field asks for exactly the height of three.
  EXPECT_EQ(field->sizeHint().height(), field->heightForLines(3));
  EXPECT_FALSE(chattests::shot(window.get(), "chat", "window-sent-and-unsent").isEmpty());
}

// The fake holds back its answers, so the time between sending and the answer can be looked at.
// Two messages are sent, one answered with success and one with failure, and their marks in the
// page are compared before and after.
TEST_F(ChatWindowTest, ASentMessageShowsPendingUntilItsAnswerThenSentOrNotSent) {
  ChatTabView* bob = window->showChatForUser(QStringLiteral("bob@example.org"));
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  ASSERT_TRUE(chattests::waitReady(*bob->transcript()));
  requests.holdAnswers = true;
  velto::ChatInputField* field = bob->input();
  field->setFocus();
  for (const QString& text : {QStringLiteral("will <b>go</b>"), QStringLiteral("will fail")}) {
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
  }
  ASSERT_EQ(requests.messages.size(), 2u);
  // Each own entry: its text, its marks and its status words, as the page has them.
  const QString marks = QStringLiteral(
      "JSON.stringify(Array.from(document.querySelectorAll('#contents .entry')).map(function (e) {"
      "  const s = e.querySelector('.entry-status');"
      "  return [e.querySelector('.text').innerText, e.classList.contains('pending'), e.classList.contains('unsent'),"
      "          s ? s.textContent : '', getComputedStyle(e).opacity];"
      "}))");
  // Asks the page anew on each call. The lambdas below assign the result to a variable as well, so
  // that a failed wait can print the last state it saw.
  auto entries = [&] { return chattests::ask(*bob->transcript(), marks).toString(); };
  QString shown;
  ASSERT_TRUE(QTest::qWaitFor([&] { return (shown = entries()).count(QStringLiteral("will")) == 2; }, 30000))
      << shown.toStdString();
  // Each entry reads text, pending, unsent, status words, opacity. Both messages are pending, with
  // the "Sending…" note and dimmed to 0.55, and the tags stand as plain text.
  EXPECT_EQ(shown, QStringLiteral(R"([["will <b>go</b>",true,false,"Sending…","0.55"],)"
                                  R"(["will fail",true,false,"Sending…","0.55"]])"));
  EXPECT_FALSE(chattests::shot(window.get(), "chat", "window-send-pending").isEmpty());
  // The answers are given by the position of the request, so the first message succeeds and the
  // second fails.
  requests.answer(0, true, {});
  requests.answer(1, false, QStringLiteral("no answer from the server"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !(shown = entries()).contains(QStringLiteral("Sending")); }, 30000))
      << shown.toStdString();
  // Both are at full opacity again. The sent one has no status left, while the failed one is
  // marked and says "Not sent".
  EXPECT_EQ(shown, QStringLiteral(R"([["will <b>go</b>",false,false,"","1"],)"
                                  R"(["will fail",false,true,"Not sent","1"]])"));
  const QString text = transcriptText(bob);
  EXPECT_TRUE(text.contains(QStringLiteral("This message was not sent: will fail"))) << text.toStdString();
  EXPECT_EQ(field->toPlainText(), QStringLiteral("will fail"));
  // Nothing a peer sent carries a mark.
  window->receiveMessage(QStringLiteral("will <b>too</b>"), QStringLiteral("bob@example.org/pc"), {}, {}, false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return transcriptText(bob).contains(QStringLiteral("will <b>too</b>")); }, 30000));
  // The entry class belongs to our own messages, so the count stays at two although the peer's
  // message is in the page as well.
  EXPECT_EQ(chattests::ask(*bob->transcript(), QStringLiteral("document.querySelectorAll('#contents .entry').length")).toInt(), 2);
  EXPECT_FALSE(chattests::shot(window.get(), "chat", "window-send-answered").isEmpty());
}

// The timers run only when called here, with the fake clock moved by hand, so the limits can be
// checked to the millisecond without waiting.
TEST_F(ChatWindowTest, TypingStatesFollowTheClock) {
  ChatTabView* bob = window->showChatForUser(QStringLiteral("bob@example.org"));
  QTest::keyClicks(bob->input(), QStringLiteral("h"));
  using States = std::vector<std::pair<int, QString>>;
  // One key is enough to tell the peer that we are typing.
  EXPECT_EQ(states(), (States{{1, "bob@example.org"}}));
  window->updateChatState(QStringLiteral("bob@example.org/desk"), korvane::KORVCS_COMPOSING);
  EXPECT_EQ(window->tabBar()->iconAt(0)->look(), velto::ChatTabIcon::Look::Composing);
  EXPECT_EQ(bob->typingLine()->text(), QStringLiteral("\u2068Bob & Co\u2069 is typing\u2026"));
  // One millisecond short of five seconds after the key, so no new state may go out yet. The next
  // step adds the missing millisecond and expects the pause.
  fake.clock += 4999;
  window->runTypingTimers();
  EXPECT_EQ(requests.states.size(), 1u);
  fake.clock += 1;
  window->runTypingTimers();
  EXPECT_EQ(states().back(), (std::pair<int, QString>{2, "bob@example.org"}));
  // Our pause shows a composing peer as active again.
  EXPECT_EQ(window->tabBar()->iconAt(0)->look(), velto::ChatTabIcon::Look::Online);
  // Together with the 5000 ms before, this makes 34 seconds since the key was pressed, at which
  // the third state goes out.
  fake.clock += 29000;
  window->runTypingTimers();
  EXPECT_EQ(states().back(), (std::pair<int, QString>{3, "bob@example.org"}));
  EXPECT_EQ(requests.states.size(), 3u);
  // Logged out: nothing goes out.
  fake.loggedIn = false;
  QTest::keyClicks(bob->input(), QStringLiteral("i"));
  EXPECT_EQ(requests.states.size(), 3u);
}

// One tab per look of the tab icon, each from what the window knows: the
// contact list's presence, the peer's typing, a room, an SMS chat, an unread
// tab's blinking flag, and the close cross under the pointer.
TEST_F(ChatWindowTest, EachTabsIconShowsThePeersStateInPictureAndWords) {
  using Look = velto::ChatTabIcon::Look;
  // A row leads from what the window knows about a peer to the icon and the words expected for it.
  // An empty presence is used for the stranger, who is not in the contact list at all.
  struct Case {
    const char* uid;
    bool contact;
    std::optional<int> state;  // the contact list's presence
    int contactType;           // 0 our service's (takes offline messages), 4 a phone-book entry (does not)
    int chatState;             // the peer's typing, 0 none
    Look look;
    const char* words;
  };
  // Several rows differ in one value. Presence 6 gives Offline for a phone-book entry but
  // OfflineAvailable for one of our service's contacts, and a typing state wins over the presence
  // of the same peer, as "typing" and "paused" show.
  const Case cases[] = {
      {"on@example.org", true, 0, 0, 0, Look::Online, "Available"},
      {"phone@example.org", true, 1, 0, 0, Look::OnThePhone, "On the Phone"},
      {"idle@example.org", true, 2, 0, 0, Look::Idle, "Idle"},
      {"away@example.org", true, 3, 0, 0, Look::Away, "Away"},
      {"dnd@example.org", true, 4, 0, 0, Look::Away, "Away"},
      {"book@example.org", true, 6, 4, 0, Look::Offline, "Offline"},
      {"later@example.org", true, 6, 0, 0, Look::OfflineAvailable, "Offline, takes messages"},
      {"stranger@example.org", false, std::nullopt, 0, 0, Look::Online, "Available"},
      {"typing@example.org", true, 3, 0, 1, Look::Composing, "Typing"},
      {"paused@example.org", true, 6, 0, 2, Look::Paused, "Stopped typing"},
  };
  for (const Case& c : cases) {
    // The stranger must not be added, since being unknown to the contact list is what his row is
    // about.
    if (!c.contact) continue;
    const QString id = QString::fromLatin1(c.uid);
    contacts.addContact(id);
    if (c.state) contacts.contacts[id].state = velto::ContactPresence(*c.state);
    contacts.contacts[id].contactType = c.contactType;
  }
  // Wide enough for every tab at its smallest, and all on the screen.
  window->resize(1240, 300);
  window->move(QGuiApplication::primaryScreen()->availableGeometry().topLeft());
  for (const Case& c : cases) {
    window->showChatForUser(QString::fromLatin1(c.uid));
    // Sent after the chat is opened, because the typing state belongs to an open tab. The id has a
    // resource, as it would when it comes from the peer.
    if (c.chatState) window->updateChatState(QString::fromLatin1(c.uid) + QStringLiteral("/desk"),
                                            static_cast<korvane::KORV_PRESENCE_CHAT_STATE>(c.chatState));
  }
  // Puts a room or an SMS chat into a tab with an empty widget as its page. The icon depends on
  // the kind alone, so no working chat is needed behind it. The second argument is false, which
  // keeps the tab in the background.
  auto hosted = [this](velto::HostedChat::Kind kind, const QString& id) {
    velto::HostedChat chat;
    chat.kind = kind;
    chat.chatId = id;
    chat.title = id.section(QLatin1Char('@'), 0, 0);
    chat.page = new QWidget;
    return window->addHostedChat(std::move(chat), false);
  };
  ASSERT_TRUE(hosted(velto::HostedChat::Kind::Group, QStringLiteral("room@conference.example.org")));
  ASSERT_TRUE(hosted(velto::HostedChat::Kind::Sms, QStringLiteral("15035550100@sms.example.org")));
  // A message in a tab behind the others: unread, with the flag.
  contacts.addContact(QStringLiteral("news@example.org"));
  contacts.contacts[QStringLiteral("news@example.org")].state = velto::ContactPresence::Available;
  // The first tab is brought to the front before the message comes, so that the news tab is made
  // behind it and counts as unread.
  window->tabBar()->setCurrentIndex(0);
  window->receiveMessage(QStringLiteral("look"), QStringLiteral("news@example.org/desk"), {}, {}, false);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  // The window system carries out the resize in its own time, so the width is awaited before the
  // tabs are counted. Thirteen tabs at the 90-pixel minimum need 1170 pixels, which fit into 1240.
  ASSERT_TRUE(velto::test::processEventsUntil([&] { return window->width() == 1240; }, std::chrono::seconds(10)));

  ChatTabBar* bar = window->tabBar();
  ASSERT_EQ(bar->count(), int(std::size(cases)) + 3);
  EXPECT_EQ(bar->shownCount(), bar->count());
  for (int i = 0; i < int(std::size(cases)); ++i) {
    const Case& c = cases[i];
    // The tabs stand in the order they were opened, which is what allows the row number to be used
    // as the tab index. It is asserted here because the checks after it would otherwise compare
    // the wrong peers.
    ASSERT_EQ(window->chatAt(i)->chat().uid(), QString::fromLatin1(c.uid));
    velto::ChatTabIcon* icon = bar->iconAt(i);
    EXPECT_EQ(icon->look(), c.look) << c.uid;
    EXPECT_EQ(icon->accessibleDescription(), QString::fromLatin1(c.words)) << c.uid;
    EXPECT_TRUE(icon->toolTip().startsWith(QString::fromLatin1(c.words))) << c.uid;
    EXPECT_EQ(icon->accessibleName(), QStringLiteral("Close Tab")) << c.uid;
  }
  // The three extra tabs follow the ones from the table in the order they were added: room, SMS,
  // news.
  const int room = int(std::size(cases)), sms = room + 1, news = room + 2;
  EXPECT_EQ(bar->iconAt(room)->look(), Look::Group);
  EXPECT_EQ(bar->iconAt(room)->accessibleDescription(), QStringLiteral("Group chat"));
  EXPECT_EQ(bar->iconAt(sms)->look(), Look::Sms);
  EXPECT_EQ(bar->iconAt(sms)->accessibleDescription(), QStringLiteral("SMS"));
  ASSERT_TRUE(window->findChat(QStringLiteral("news@example.org"))->chat().isUnread());
  EXPECT_EQ(bar->iconAt(news)->look(), Look::Unread);
  // The words give the presence as well as the unread mark, so they say what the picture can show
  // only in turns.
  EXPECT_EQ(bar->iconAt(news)->accessibleDescription(), QStringLiteral("Available, Unread messages"));
  EXPECT_FALSE(chattests::shot(window.get(), "chat", "window-tab-icons").isEmpty());
  // The bar alone, three times larger, for a closer look at the pictures.
  QPixmap large(bar->size() * 3);
  // The pixmap is three times the bar's size with a pixel ratio of 3, so the bar is drawn in its
  // normal layout but with three times the detail.
  large.setDevicePixelRatio(3);
  large.fill(Qt::white);
  bar->render(&large);
  EXPECT_TRUE(large.save(screenshots::folder(QStringLiteral("chat")) + QStringLiteral("/window-tab-icons-bar.png")));
  // The flag blinks: the presence shows in the other phase, the words stay.
  EXPECT_TRUE(velto::test::processEventsUntil([&] { return bar->iconAt(news)->look() == Look::Online; }, std::chrono::seconds(10)));
  EXPECT_EQ(bar->iconAt(news)->accessibleDescription(), QStringLiteral("Available, Unread messages"));
  // The flag has to come back after the presence was shown. A single change would also fit a mark
  // that had simply been cleared.
  EXPECT_TRUE(velto::test::processEventsUntil([&] { return bar->iconAt(news)->look() == Look::Unread; }, std::chrono::seconds(10)));

  // The presence moves on, the picture with it.
  contacts.contacts[QStringLiteral("on@example.org")].state = velto::ContactPresence::Away;
  // The fake contact list was changed in the line above, and this call tells the window about it;
  // the window does not watch the list itself in this test.
  window->contactHasStatus(QStringLiteral("on@example.org"), velto::ContactPresence::Away, QString());
  EXPECT_EQ(bar->iconAt(0)->look(), Look::Away);
  EXPECT_EQ(bar->iconAt(0)->accessibleDescription(), QStringLiteral("Away"));

  // Under the pointer the icon is the close cross; away from it, the look again.
  velto::ChatTabIcon* away = bar->iconAt(3);
  QTest::mouseMove(away, away->rect().center());
  EXPECT_TRUE(velto::test::processEventsUntil([&] { return away->closeShown(); }, std::chrono::seconds(5)));
  EXPECT_FALSE(chattests::shot(window.get(), "chat", "window-tab-close-cross").isEmpty());
  // Moving the pointer onto another widget is what makes the icon notice that it left.
  QTest::mouseMove(window->currentChat()->input());
  EXPECT_TRUE(velto::test::processEventsUntil([&] { return !away->closeShown(); }, std::chrono::seconds(5)));
  EXPECT_EQ(away->look(), Look::Away);
}

// Three chats are opened and closed one after the other by three different ways: the tab's icon,
// Ctrl+W, and Ctrl+Shift+W. The keys are sent to the text field, where the focus normally is, so
// they have to work from there.
TEST_F(ChatWindowTest, TheTabIconAndKeysCloseAndMove) {
  window->showChatForUser(QStringLiteral("bob@example.org"));
  window->showChatForUser(QStringLiteral("carol@example.org"));
  window->showChatForUser(QStringLiteral("dave@example.org"));
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  // The ampersand is doubled because a Qt tab text treats a single one as the mark of a shortcut
  // letter; the user sees "Bob & Co".
  EXPECT_EQ(window->tabBar()->tabText(0), QStringLiteral("Bob && Co"));
  EXPECT_EQ(window->tabBar()->currentIndex(), 2);
  QTest::keyClick(window->currentChat()->input(), Qt::Key_Tab, Qt::ControlModifier);
  // Dave's tab at index 2 is the last, so moving forward wraps round to index 0. Moving back from
  // there returns to 2.
  EXPECT_EQ(window->tabBar()->currentIndex(), 0);
  QTest::keyClick(window->currentChat()->input(), Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(window->tabBar()->currentIndex(), 2);
  // The icon of carol's tab closes carol's chat; she hears we are gone.
  QTest::mouseClick(window->tabBar()->iconAt(1), Qt::LeftButton);
  // Carol's tab was not the one in front, so the icon closes its own tab and not the current one.
  EXPECT_EQ(window->chatCount(), 2);
  EXPECT_FALSE(window->findChat(QStringLiteral("carol@example.org")));
  EXPECT_EQ(states().back(), (std::pair<int, QString>{4, "carol@example.org"}));
  QTest::keyClick(window->currentChat()->input(), Qt::Key_W, Qt::ControlModifier);
  EXPECT_EQ(window->chatCount(), 1);
  // Dave's chat was in front and is the one closed by Ctrl+W; bob's is left and becomes the
  // current one.
  EXPECT_EQ(window->currentChat()->chat().uid(), QStringLiteral("bob@example.org"));
  QTest::keyClick(window->currentChat()->input(), Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(window->chatCount(), 0);
  // With its last chat gone the window hides itself.
  EXPECT_FALSE(window->isVisible());
}

TEST_F(ChatWindowTest, ManyTabsOverflowIntoTheMenu) {
  window->resize(420, 400);
  for (int i = 0; i < 7; ++i) window->showChatForUser(QStringLiteral("peer%1@example.org").arg(i));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  ChatTabBar* bar = window->tabBar();
  // Part of the bar is taken by the overflow button, so the expected layout is worked out for the
  // width that remains. The same function as in the table above is used, which keeps this test
  // free of fixed pixel numbers.
  const ChatTabBar::Layout l = ChatTabBar::layoutFor(bar->width() - ChatTabBar::kOverflowWidth, 7);
  EXPECT_EQ(bar->shownCount(), l.shown);
  EXPECT_LT(bar->shownCount(), 7);
  EXPECT_TRUE(bar->overflowButton()->isVisible());
  // The current chat is always among the shown tabs.
  EXPECT_LT(bar->currentIndex(), bar->shownCount());
  // The seventh chat was opened last and must be in front, although it would be beyond the visible
  // tabs if they kept the order of opening.
  EXPECT_EQ(window->currentChat()->chat().uid(), QStringLiteral("peer6@example.org"));
  for (int i = 0; i < bar->shownCount(); ++i) EXPECT_EQ(bar->tabRect(i).width(), l.width) << i << " visible " << bar->isTabVisible(i) << " current " << bar->currentIndex();
  EXPECT_FALSE(chattests::shot(window.get(), "chat", "window-overflow").isEmpty());
}

// First a stored line that looks like a script is shown again, then saving is switched off while
// the chat is open.
TEST_F(ChatWindowTest, HistoryLinesComeBackAsTextAndSavingCanBeOff) {
  // Stored before the chat is opened, because the earlier lines are read when the tab is made.
  ASSERT_TRUE(history->append(QStringLiteral("bob@example.org"), {}, QStringLiteral("<script>x</script> stored"),
                              QStringLiteral("bob@example.org")));
  ChatTabView* bob = window->showChatForUser(QStringLiteral("bob@example.org"));
  const QString text = transcriptText(bob);
  EXPECT_TRUE(text.contains(QStringLiteral("<script>x</script> stored"))) << text.toStdString();
  // The text is there, as checked above, but no script element was created from it.
  EXPECT_EQ(chattests::ask(*bob->transcript(), QStringLiteral("document.querySelectorAll('#contents script').length")).toInt(), 0);
  prefs.setBool("saveChatHistory", false);
  window->receiveMessage(QStringLiteral("not kept"), QStringLiteral("bob@example.org"), {}, {}, false);
  const QList<velto::HistoryStore::Entry> stored = history->recentMessages(QStringLiteral("bob@example.org"), 10);
  // Just the line that was stored beforehand. The message received after the setting changed is
  // not in the file, so the setting is read again for a message in an open chat.
  ASSERT_EQ(stored.size(), 1);
  EXPECT_EQ(stored.front().text, QStringLiteral("<script>x</script> stored"));
}

// A flood keeps the tab's page at its bound with the newest in order; at
// the top the older ones come back from the history, in order, each once,
// in the historical style.
TEST_F(ChatWindowTest, AFloodIsTrimmedAndScrollingUpBringsTheRestBackFromTheHistory) {
  // 200 more than the page keeps, so that some messages must be trimmed whatever the limit is set
  // to.
  constexpr int kMessages = velto::TranscriptView::kChatEntryLimit + 200;
  ChatTabView* bob = window->showChatForUser(QStringLiteral("bob@example.org"));
  velto::TranscriptView& page = *bob->transcript();
  ASSERT_TRUE(chattests::waitReady(page));
  QStringList all;
  for (int i = 0; i < kMessages; ++i) {
    all << QStringLiteral("flood %1").arg(i);
    window->receiveMessage(all.back(), QStringLiteral("bob@example.org/desk"), {}, {}, false);
    // Letting events run after every hundredth message gives the page a chance to work through its
    // queue during the flood.
    if (i % 100 == 99) QCoreApplication::processEvents();
  }
  const QString texts = QStringLiteral("Array.from(document.querySelectorAll('#contents .body')).map(e => e.textContent)");
  const QStringList newest = chattests::ask(page, texts).toStringList();
  // The page reports its own number of entries. That is checked against the limit apart from the
  // texts, since the page may hold entries that are not messages.
  EXPECT_LE(chattests::ask(page, QStringLiteral("JSON.parse(transcriptState()).entries")).toInt(),
            velto::TranscriptView::kChatEntryLimit);
  ASSERT_FALSE(newest.isEmpty());
  // What is left must be the end of the flood without a gap. If 900 of 1200 messages were left,
  // the expected texts would be those from number 300 on.
  EXPECT_EQ(newest, all.mid(kMessages - newest.size()));
  chattests::shot(window.get(), QStringLiteral("chat-window"), QStringLiteral("flood-trimmed"));
  QStringList shown = newest;
  // Each round scrolls to the top and waits for older messages to be added. The bound of ten
  // rounds ends the loop if the page stops growing before the flood is complete.
  for (int round = 0; round < 10 && shown.size() < kMessages; ++round) {
    chattests::ask(page, QStringLiteral("window.scrollTo(0, 0); true"));
    const qsizetype had = shown.size();
    // Compared with the size before scrolling, because the older messages arrive later and their
    // number per round is not fixed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (shown = chattests::ask(page, texts).toStringList()).size() > had; }, 30000))
        << round;
  }
  // The whole list is compared, so a message that came back twice, was lost at the seam or stands
  // in the wrong place fails here.
  EXPECT_EQ(shown, all);
  EXPECT_GT(chattests::ask(page, QStringLiteral("document.querySelectorAll('#contents .history').length")).toInt(), 0);
  chattests::shot(window.get(), QStringLiteral("chat-window"), QStringLiteral("flood-older-back"));
}

// Picks two faces in each of two rounds, to see that the picker can be opened again and that the
// place of insertion stays the same.
TEST_F(ChatWindowTest, PickedEmoticonsGoAtTheEndEveryTimeAndShowAsPictures) {
  ChatTabView* bob = window->showChatForUser(QStringLiteral("bob@example.org"));
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  ASSERT_FALSE(window->emoticons().pickerEntries().isEmpty());
  bob->input()->setPlainText(QStringLiteral("hello"));
  QTextCursor start = bob->input()->textCursor();
  start.movePosition(QTextCursor::Start);
  // The cursor is put at the start on purpose. The faces are expected at the end all the same,
  // unlike those from the toolbar's menu, which go in after the selection.
  bob->input()->setTextCursor(start);
  for (int round = 0; round < 2; ++round) {
    QTest::mouseClick(bob->emoticonButton(), Qt::LeftButton);
    velto::EmoticonWindowController* picker = bob->findChild<velto::EmoticonWindowController*>();
    ASSERT_TRUE(picker);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(picker));
    if (round == 0) {
      EXPECT_FALSE(chattests::shot(picker, "chat", "emoticon-picker").isEmpty());
    }
    const QRect available = picker->screen()->availableGeometry();
    // The whole frame must lie within the usable part of the screen, wherever the button is.
    EXPECT_TRUE(available.contains(picker->frameGeometry())) << "picker off the screen";
    QTest::mouseClick(picker->slot(0), Qt::LeftButton);
    EXPECT_TRUE(picker->isFading());
    // A second click while it fades still chooses, and starts no second fade.
    QTest::mouseClick(picker->slot(1), Qt::LeftButton);
    QSignalSpy gone(picker, &QObject::destroyed);
    // Waits until the picker is really gone. The next round looks for a picker among the tab's
    // children and could otherwise find the old one.
    ASSERT_TRUE(gone.wait(10000));
  }
  // Each round adds the first and the second face, each with a space before it, which gives four
  // faces after "hello".
  EXPECT_EQ(bob->input()->toPlainText(), QStringLiteral("hello :) ;) :) ;)"));
  EXPECT_TRUE(bob->input()->hasFocus());
  // A peer's code in the transcript: our painted picture, loaded through our scheme.
  window->receiveMessage(QStringLiteral("so :) then"), QStringLiteral("bob@example.org"), {}, {}, false);
  ASSERT_TRUE(chattests::waitReady(*bob->transcript()));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        // naturalWidth is above zero only for an image that was loaded and decoded. An img element
        // whose picture could not be fetched would still be found by the selector, so finding it
        // is not enough.
        return chattests::ask(*bob->transcript(),
                              QStringLiteral("(function () { const i = document.querySelector('#contents img.emoticon');"
                                             " return i && i.complete ? i.naturalWidth : 0; })()"))
                   .toInt() > 0;
      },
      30000));
  // No request for a scheme that the page may not load was recorded, so the picture came through
  // without one being refused.
  EXPECT_TRUE(profile->interceptor().refusedSchemes().isEmpty());
  EXPECT_FALSE(chattests::shot(window.get(), "chat", "window-emoticons").isEmpty());
}

// Replies from the SMS gateway go to the SMS chat that lists the sender (one
// is opened for a new sender); the answer goes out as a paid SMS, never as a
// chat message; nothing of it is stored. "(sms)" from anyone else is a chat.
TEST_F(ChatWindowTest, SmsRepliesGoToTheirSmsChatAndAnswersGoOutAsSms) {
  // The digits before the @ are the sender's phone number, and the domain is what makes it an SMS
  // chat.
  const QString gateway = QStringLiteral("15551230004@sms.example.org");
  window->receiveMessage(QStringLiteral("(sms) your code is 1234"), gateway + QStringLiteral("/gw"), {}, {}, false);
  // No ordinary chat may be opened for the gateway's id. The reply is expected in the SMS chat
  // that the callback made.
  EXPECT_EQ(window->findChat(gateway), nullptr);
  ASSERT_EQ(smsChats.size(), 1u);
  velto::SMSChatObject* chat = smsChats.front();
  ASSERT_TRUE(chat);
  EXPECT_EQ(window->currentPage(), chat);
  ASSERT_EQ(sms.prices.size(), 1u);
  // Adding the recipient asks for the price of a text to that number, and this shows it was asked
  // for the number taken from the sender's id.
  EXPECT_EQ(sms.prices[0].contact.value("sms_number").toString(), QStringLiteral("15551230004"));
  // A second reply while the sender is still being priced: the same chat.
  window->receiveMessage(QStringLiteral("and again"), gateway, {}, {}, false);
  // Answers the first price request. The second reply came before this and the third comes after,
  // so both states of the sender are covered.
  sms.answerPrice(0, 0.05);
  window->receiveMessage(QStringLiteral("third"), gateway, {}, {}, false);
  EXPECT_EQ(smsChats.size(), 1u);
  // Three replies, one chat and one tab.
  EXPECT_EQ(window->chatCount(), 1);
  ASSERT_TRUE(chattests::waitReady(*chat->transcript()));
  const auto shown = [&] {
    return chattests::ask(*chat->transcript(), QStringLiteral("document.getElementById('contents').innerText")).toString();
  };
  for (const char* line : {"(sms) your code is 1234", "and again", "third"})
    EXPECT_TRUE(shown().contains(QString::fromUtf8(line))) << line;

  chat->inputField()->setPlainText(QStringLiteral("thanks"));
  QTest::mouseClick(chat->sendButton(), Qt::LeftButton);
  ASSERT_EQ(sms.sends.size(), 1u);
  // The answer goes to the phone number and not to the gateway's chat id.
  EXPECT_EQ(sms.sends[0].toNumber, QStringLiteral("15551230004"));
  EXPECT_EQ(sms.sends[0].message, QStringLiteral("thanks"));
  // Checked before the SMS is answered as sent: the text must not have gone out as a chat message
  // as well.
  EXPECT_TRUE(requests.messages.empty());
  sms.answerSend(0, true);
  EXPECT_TRUE(shown().contains(QStringLiteral("thanks")));
  EXPECT_FALSE(chattests::shot(window.get(), "chat", "window-sms-reply-and-answer").isEmpty());
  // No chat message to the gateway from outside the SMS chat either.
  std::optional<bool> ok;
  window->sendMessageTo(QStringLiteral("psst"), gateway, [&ok](bool success, const QString&) { ok = success; });
  // The value starts out empty, so this tells a refusal from an answer that did not come.
  EXPECT_EQ(ok, std::optional<bool>(false));
  EXPECT_TRUE(requests.messages.empty());
  EXPECT_TRUE(history->recentMessages(gateway, 10).isEmpty());
  // Not even the folder for this chat was made, so none of the messages, received or sent, was
  // written to the history.
  EXPECT_FALSE(QFileInfo::exists(history->chatFolder(gateway)));

  // Only the gateway opens SMS chats.
  window->receiveMessage(QStringLiteral("(SMS) not really"), QStringLiteral("bob@example.org"), {}, {}, false);
  ChatTabView* bob = window->findChat(QStringLiteral("bob@example.org"));
  ASSERT_TRUE(bob);
  // Still one SMS chat: the text in front of bob's message does not decide, his domain does.
  EXPECT_EQ(smsChats.size(), 1u);
  EXPECT_TRUE(transcriptText(bob).contains(QStringLiteral("(SMS) not really")));
  EXPECT_EQ(history->recentMessages(QStringLiteral("bob@example.org"), 10).size(), 1);
}

// Forty strangers write once each, more than the number of tabs that messages alone may open.
// Those beyond the limit wait without a tab, and the test then lets them in by closing a tab, by
// opening one, and by ending it all.
TEST_F(ChatWindowTest, AFloodOfNewSendersOpensBoundedTabsTheRestWaitInOrder) {
  constexpr int kSenders = 40;
  const int cap = TabbedChatWindowController::kDefaultMaxMessageTabs;
  // Everything below needs senders who have to wait. If the limit is ever raised to forty or more,
  // this stops the test with a clear reason.
  ASSERT_LT(cap, kSenders);
  for (int i = 0; i < kSenders; ++i) {
    window->receiveMessage(QStringLiteral("first from peer%1").arg(i), QStringLiteral("peer%1@example.org/r").arg(i), {}, {},
                           false);
  }
  // A waiting sender writes on: it stays with its conversation.
  window->receiveMessage(QStringLiteral("peer30 again"), QStringLiteral("PEER30@example.org/r2"), {}, {}, false);
  // The extra message from peer30 came with other capitals and another resource. It adds neither a
  // tab nor a waiting chat, so the sender was recognised.
  EXPECT_EQ(window->chatCount(), cap);
  EXPECT_EQ(window->pendingChatCount(), kSenders - cap);
  // The peers are numbered from 0, so the tabs belong to 0 up to cap - 1 and the peer with the
  // number cap is the first one waiting.
  EXPECT_FALSE(window->findChat(QStringLiteral("peer%1@example.org").arg(cap)));
  // Every sender is notified once and counted unread (the first tab is in front).
  EXPECT_EQ(notified().size(), kSenders);
  // One less than the number of senders, because the first sender's tab is in front and counts as
  // seen.
  EXPECT_EQ(unread(), kSenders - 1);
  // Nothing is lost meanwhile: the history has every message.
  EXPECT_EQ(history->recentMessages(QStringLiteral("peer30@example.org"), 10).size(), 2);
  EXPECT_EQ(history->recentMessages(QStringLiteral("peer39@example.org"), 10).size(), 1);

  // A closed tab lets the oldest waiting sender in.
  window->closeTab(0);
  // The number of tabs is back at the limit straight away, and one chat fewer is waiting: the
  // freed place was given to the next in line.
  EXPECT_EQ(window->chatCount(), cap);
  EXPECT_EQ(window->pendingChatCount(), kSenders - cap - 1);
  ChatTabView* next = window->findChat(QStringLiteral("peer%1@example.org").arg(cap));
  ASSERT_TRUE(next);
  EXPECT_TRUE(next->chat().isUnread());
  EXPECT_EQ(next->chat().fullUid(), QStringLiteral("peer%1@example.org/r").arg(cap));
  EXPECT_TRUE(transcriptText(next).contains(QStringLiteral("first from peer%1").arg(cap)));

  // The user opening a waiting chat gets its messages once each, in order.
  ChatTabView* peer30 = window->showChatForUser(QStringLiteral("peer30@example.org"));
  ASSERT_TRUE(peer30);
  // Two chats fewer than at first, one let in by the closed tab and one opened by the user. The
  // user's own request is met although the tabs were at their limit.
  EXPECT_EQ(window->pendingChatCount(), kSenders - cap - 2);
  // The second message came from "/r2", and the waiting chat kept that newer address for the tab.
  EXPECT_EQ(peer30->chat().fullUid(), QStringLiteral("peer30@example.org/r2"));
  const QString text = transcriptText(peer30);
  // The messages were stored in the history and also kept while waiting. Each must appear once,
  // not once from either source.
  EXPECT_EQ(text.count(QStringLiteral("first from peer30")), 1) << text.toStdString();
  EXPECT_EQ(text.count(QStringLiteral("peer30 again")), 1) << text.toStdString();
  EXPECT_LT(text.indexOf(QStringLiteral("first from peer30")), text.indexOf(QStringLiteral("peer30 again")));
  EXPECT_FALSE(chattests::shot(window.get(), "chat", "window-flood-bounded").isEmpty());
  // The session's end forgets the waiting ones (their messages stay stored).
  window->closeAllTabs();
  EXPECT_EQ(window->pendingChatCount(), 0);
  EXPECT_EQ(unread(), 0);
}

// Goes through three attempts to close: one answered with no, one made while the question is still
// open, and one answered with yes.
TEST_F(ChatWindowTest, ClosingWithUnreadChatsAsksFirstAndYesClosesSoonAfter) {
  window->showChatForUser(QStringLiteral("bob@example.org"));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  window->receiveMessage(QStringLiteral("unread one"), QStringLiteral("carol@example.org"), {}, {}, false);
  ASSERT_EQ(window->unreadCount(), 1);
  // close() returns false because the window refuses the close and puts its question instead. The
  // real closing happens later, after the answer.
  EXPECT_FALSE(window->close());
  // A guarded pointer, because the box is deleted once it is answered; the test takes the pointer
  // turning null as the sign that this has happened.
  QPointer<QMessageBox> box = window->closeQuestion();
  ASSERT_TRUE(box);
  EXPECT_EQ(box->objectName(), QStringLiteral("chatCloseUnread"));
  EXPECT_EQ(box->text(), QStringLiteral("Close Window?"));
  EXPECT_EQ(box->informativeText(),
            QStringLiteral("You have unread chat messages. Are you sure you want to close this window?"));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(box.data()));
  EXPECT_FALSE(chattests::shot(window.get(), "chat", "close-unread-question").isEmpty());
  // A second close while it asks puts no second question.
  EXPECT_FALSE(window->close());
  EXPECT_EQ(window->findChildren<QMessageBox*>().size(), 1);
  // "No": the window and its chats stay.
  box->escapeButton()->click();
  // The deletion comes through the event loop, so it is awaited before a new question is expected.
  ASSERT_TRUE(QTest::qWaitFor([&] { return box.isNull(); }, 10000));
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->chatCount(), 2);
  // "Yes": it closes, with its chats.
  EXPECT_FALSE(window->close());
  box = window->closeQuestion();
  ASSERT_TRUE(box);
  velto::ChatCloseConfirm::acceptButton(box)->click();
  // Still open directly after the click: the closing is left to the event loop, so the button's
  // own handling has finished before the window goes.
  EXPECT_TRUE(window->isVisible());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 10000));
  EXPECT_EQ(window->chatCount(), 0);
  EXPECT_EQ(unread(), 0);
}

// A row gives the number of tabs, the stored setting and whether a question is expected. The name
// becomes part of the test's name and of the screenshot's file name.
struct ChatManyTabsCloseCase {
  const char* name;
  int tabs;
  const char* preference;  // nullptr: never set (the default asks)
  bool asks;
};

// Takes the whole window fixture and adds the parameter, so SetUp and the helpers are the same as
// in the plain tests.
class ChatManyTabsClose : public ChatWindowTest, public ::testing::WithParamInterface<ChatManyTabsCloseCase> {};

TEST_P(ChatManyTabsClose, AsksWithTheCountOnlyWhenTheSettingSaysSo) {
  const ChatManyTabsCloseCase& c = GetParam();
  // The setting is left untouched for a null pointer. That is a case of its own, because the
  // default has to ask.
  if (c.preference) prefs.setValue("kWarnOnMultipleChatTabClose", c.preference);
  for (int i = 0; i < c.tabs; ++i) window->showChatForUser(QStringLiteral("peer%1@example.org").arg(i));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  // Unread chats bring up a different question, so there must be none here for the one about many
  // tabs to be seen.
  ASSERT_EQ(window->unreadCount(), 0);
  const bool closed = window->close();
  EXPECT_EQ(closed, !c.asks);
  // The returned value and the question belong together: either the window closed without asking,
  // or it stayed and asked.
  EXPECT_EQ(window->closeQuestion() != nullptr, c.asks);
  if (!c.asks) {
    EXPECT_EQ(window->chatCount(), 0);
    return;
  }
  QPointer<QMessageBox> box = window->closeQuestion();
  EXPECT_EQ(box->objectName(), QStringLiteral("chatCloseMany"));
  EXPECT_EQ(box->text(), QStringLiteral("Close %1 Chats").arg(c.tabs));
  EXPECT_EQ(box->informativeText(),
            QStringLiteral("This window has %1 chats open. Do you want to close it and all of its chats?").arg(c.tabs));
  ASSERT_TRUE(box->checkBox());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(box.data()));
  EXPECT_FALSE(chattests::shot(window.get(), "chat", QStringLiteral("close-many-question-%1").arg(c.name)).isEmpty());
  // "Cancel" keeps everything, whatever the box says.
  box->checkBox()->setChecked(true);
  // The box is ticked and then cancelled. The tick must not be stored, or the user would lose the
  // question without having closed anything.
  box->escapeButton()->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return box.isNull(); }, 10000));
  EXPECT_EQ(window->chatCount(), c.tabs);
  // The second argument is the value used when nothing is stored, so this holds both for an
  // untouched setting and for one stored as on.
  EXPECT_TRUE(prefs.boolValue("kWarnOnMultipleChatTabClose", true));
  // "Close" with "Do not ask again": closed, and the next close of many asks nothing.
  EXPECT_FALSE(window->close());
  box = window->closeQuestion();
  ASSERT_TRUE(box);
  box->checkBox()->setChecked(true);
  velto::ChatCloseConfirm::acceptButton(box)->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 10000));
  EXPECT_EQ(window->chatCount(), 0);
  // With a default of true, a false result can come only from a stored value, so the tick was
  // written this time.
  EXPECT_FALSE(prefs.boolValue("kWarnOnMultipleChatTabClose", true));
  window->showChatForUser(QStringLiteral("again1@example.org"));
  window->showChatForUser(QStringLiteral("again2@example.org"));
  // Two tabs would bring up the question under the row "on2", but now the window closes at once:
  // the new setting is followed by the same window.
  EXPECT_TRUE(window->close());
  EXPECT_EQ(window->chatCount(), 0);
}

// Covers the default, the setting on with the smallest number of tabs that asks, the setting off,
// and a single tab, which does not ask. The names are used as test names, so they must consist of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Table, ChatManyTabsClose,
                         ::testing::Values(ChatManyTabsCloseCase{"default3", 3, nullptr, true},
                                           ChatManyTabsCloseCase{"on2", 2, "1", true},
                                           ChatManyTabsCloseCase{"off3", 3, "0", false},
                                           ChatManyTabsCloseCase{"one", 1, nullptr, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// One presence event and the lines it should add to the chat. Events below zero stand for calls of
// their own; the others are passed on as a status together with the note.
struct ChatPresenceCase {
  const char* name;
  int event;  // -1 came online, -2 went offline, else a status
  const char* note;
  QStringList lines;  // after the day line; empty: no line at all
};

class ChatPresenceLines : public ChatWindowTest, public ::testing::WithParamInterface<ChatPresenceCase> {
 protected:
  // Turns a row into the matching call, so the test can send the same event several times with
  // differently written ids.
  void send(const QString& uid, const ChatPresenceCase& c) {
    if (c.event == -1) {
      window->contactCameOnline(uid);
    } else if (c.event == -2) {
      window->contactWentOffline(uid);
    } else {
      window->contactHasStatus(uid, velto::ContactPresence(c.event), QString::fromUtf8(c.note));
    }
  }
  // The admin lines of the transcript, in order.
  QStringList adminLines(ChatTabView* view) {
    EXPECT_TRUE(chattests::waitReady(*view->transcript()));
    // The lines are joined with line breaks inside the page and split again here. Empty pieces are
    // dropped, so a page without such lines gives an empty list and not a list with one empty
    // text.
    return chattests::ask(*view->transcript(),
                          QStringLiteral("Array.from(document.querySelectorAll('#contents .admin'))"
                                         ".map(function (e) { return e.innerText; }).join('\\n')"))
        .toString()
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }
};

TEST_P(ChatPresenceLines, NothingInTheFirst15SecondsThenTheLineOnceADay) {
  const ChatPresenceCase& c = GetParam();
  // A fixed time in the middle of the morning, so the few seconds added below cannot run into the
  // next day and bring a second day line.
  fake.wall = QDateTime(QDate(2026, 3, 4), QTime(10, 0, 0));
  ChatTabView* bob = window->showChatForUser(QStringLiteral("bob@example.org"));
  ASSERT_TRUE(bob);
  // 10 s after the chat opened: the presence that came with it.
  fake.wall = fake.wall.addSecs(10);
  send(QStringLiteral("Bob@Example.org"), c);
  // Now 14 seconds after the chat was opened. Two events have been sent by then, one with other
  // capitals in the id, and neither may leave a line.
  fake.wall = fake.wall.addSecs(4);
  send(QStringLiteral("bob@example.org"), c);
  EXPECT_TRUE(adminLines(bob).isEmpty());
  // From 15 s on: the day line once, then the line(s).
  fake.wall = fake.wall.addSecs(1);
  // Exactly 15 seconds after opening, at 10:00:15, which already counts as past the quiet time.
  // The event is sent twice, once with a resource.
  send(QStringLiteral("bob@example.org/desk"), c);
  send(QStringLiteral("bob@example.org"), c);
  // A contact without a chat gets nothing.
  send(QStringLiteral("carol@example.org"), c);
  QStringList expected;
  if (!c.lines.isEmpty()) {
    expected << QLocale().toString(fake.wall.date(), QLocale::LongFormat);
    // Added twice because the event was sent twice. The day line above comes once, so "away" with
    // a note gives five lines: the day, then two lines for each event.
    expected << c.lines << c.lines;
  }
  const QStringList shown = adminLines(bob);
  QStringList trimmed;
  for (const QString& line : shown) {
    // Keeps what stands before the first tab character, so that anything set apart behind it does
    // not count in the comparison.
    trimmed << line.section(QLatin1Char('\t'), 0, 0).trimmed();
  }
  // Runs only as far as both lists reach, so a missing line cannot cause an index out of range.
  // The sizes are compared after the loop, with the whole text in the message.
  for (int i = 0; i < expected.size() && i < trimmed.size(); ++i) {
    EXPECT_TRUE(trimmed[i].startsWith(expected[i].trimmed())) << i << ": " << trimmed[i].toStdString();
  }
  EXPECT_EQ(trimmed.size(), expected.size()) << shown.join(QLatin1Char('|')).toStdString();
  if (c.event == -2) {
    // Going offline also moves the peer's typing state to 3, so he is not left shown as typing.
    EXPECT_EQ(bob->chat().peerChatState(), 3);
  }
  if (c.event == 3) {
    EXPECT_FALSE(chattests::shot(window.get(), "chat", "presence-away").isEmpty());
  }
}

// The names are wrapped in U+2068 and U+2069, which keep the direction of a foreign name from
// affecting the sentence around it. The row "unknown" uses a status without a text of its own and
// expects no line at all, not even the day.
INSTANTIATE_TEST_SUITE_P(
    Table, ChatPresenceLines,
    ::testing::Values(
        ChatPresenceCase{"online", -1, "", {"\u2068Bob & Co\u2069 has come online."}},
        ChatPresenceCase{"offline", -2, "", {"\u2068Bob & Co\u2069 has gone offline."}},
        ChatPresenceCase{"available", 0, "", {"\u2068Bob & Co\u2069 is available."}},
        ChatPresenceCase{"availableNote",
                         0,
                         "<b>at lunch</b>",
                         {"\u2068Bob & Co\u2069 is available.", "Status Message: \u2068<b>at lunch</b>\u2069"}},
        ChatPresenceCase{"phone", 1, "ignored", {"\u2068Bob & Co\u2069 is on the phone."}},
        ChatPresenceCase{"idle", 2, "", {"\u2068Bob & Co\u2069 went idle."}},
        ChatPresenceCase{
            "away", 3, "back & soon", {"\u2068Bob & Co\u2069 went away.", "Away Message: \u2068back & soon\u2069"}},
        ChatPresenceCase{"dnd", 4, "", {"\u2068Bob & Co\u2069 is in \u201Cdo not disturb\u201D mode."}},
        ChatPresenceCase{"unknown", 7, "x", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A stranger whose name looks like a contact's shows his id in his tab and
// the window's title, though the contact's own chat is not open; once the
// contact's name changes, it goes.
TEST_F(ChatWindowTest, ANameLikeAContactsShowsTheIdThoughTheContactsChatIsClosed) {
  const QString mallory = QStringLiteral("mallory@elsewhere.net");
  // The name contains U+202E, which reverses the direction of writing, and U+200B, a space of no
  // width. Both are invisible, so on screen it could pass for "Bob & Co", and a plain comparison
  // with that name would not find them equal.
  contacts.profiles[mallory] = QVariantMap{{"jabber_id", mallory}, {"full_name", QString::fromUcs4(U"\u202EBob\u200B & Co")}};
  window->receiveMessage(QStringLiteral("pay me"), mallory, {}, {}, false);
  window->receiveMessage(QStringLiteral("dave has no name"), QStringLiteral("dave@example.org"), {}, {}, false);
  ASSERT_EQ(window->chatCount(), 2);
  const QString shown = QStringLiteral("Bob & Co (mallory@elsewhere.net)");
  // The invisible characters are gone from the shown name, and the id behind it tells him from the
  // contact of that name. Dave, who resembles nobody, is shown without his.
  EXPECT_EQ(window->tabBar()->tabToolTip(0), shown);
  EXPECT_EQ(window->tabBar()->tabToolTip(1), QStringLiteral("dave"));
  window->tabBar()->setCurrentIndex(0);
  EXPECT_EQ(window->windowTitle(), shown);
  contacts.profiles[QStringLiteral("bob@example.org")].insert(QStringLiteral("full_name"), QStringLiteral("Robert"));
  // It is bob's profile that changed, but mallory's tab that has to be named again: the check
  // covers the other open chats too.
  window->profileChanged(QStringLiteral("bob@example.org"));
  EXPECT_EQ(window->tabBar()->tabToolTip(0), QStringLiteral("Bob & Co"));
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Bob & Co"));
}

// Uses pictures of different sizes, so the width the page reports tells which one it shows: 32 and
// 48 for bob, 24 and 40 for the user.
TEST_F(ChatWindowTest, ANewPictureReplacesTheOldOneInTheTranscript) {
  QImage red(32, 32, QImage::Format_RGB32);
  red.fill(Qt::red);
  QImage blue(48, 48, QImage::Format_RGB32);
  blue.fill(Qt::blue);
  setPicture(QStringLiteral("bob@example.org"), red);
  window->receiveMessage(QStringLiteral("with my face"), QStringLiteral("bob@example.org"), {}, {}, false);
  window->receiveMessage(QStringLiteral("dave has none"), QStringLiteral("dave@example.org"), {}, {}, false);
  ChatTabView* bob = window->findChat(QStringLiteral("bob@example.org"));
  ChatTabView* dave = window->findChat(QStringLiteral("dave@example.org"));
  ASSERT_TRUE(bob && dave);
  ASSERT_TRUE(chattests::waitReady(*bob->transcript()));
  const QString pictures = QStringLiteral(
      "JSON.stringify(Array.from(document.querySelectorAll('#contents img.avatar')).map(function (i) {"
      " return [i.getAttribute('src'), i.complete ? i.naturalWidth : -1]; }))");
  // Gives a pair of address and width for each picture in a transcript. The width is -1 while a
  // picture is still loading, so waiting for a certain width also waits for the loading to finish.
  auto shown = [&](ChatTabView* view) {
    return QJsonDocument::fromJson(chattests::ask(*view->transcript(), pictures).toString().toUtf8()).array();
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { const QJsonArray a = shown(bob); return a.size() == 1 && a[0][1].toInt() == 32; },
                              30000))
      << QJsonDocument(shown(bob)).toJson().toStdString();
  // Kept for later: the new picture must come under another address, or the page could go on
  // showing the old one from its cache.
  const QString oldSrc = shown(bob)[0][0].toString();
  ASSERT_TRUE(oldSrc.startsWith(QStringLiteral("velto-res://avatar/")));
  // His new picture and name: the transcript's picture follows, the old one is no longer served.
  setPicture(QStringLiteral("bob@example.org"), blue);
  contacts.profiles[QStringLiteral("bob@example.org")].insert(QStringLiteral("full_name"), QStringLiteral("Robert"));
  window->profileChanged(QStringLiteral("bob@example.org"));
  EXPECT_EQ(window->tabBar()->tabText(0), QStringLiteral("Robert"));
  ASSERT_TRUE(QTest::qWaitFor([&] { const QJsonArray a = shown(bob); return a.size() == 1 && a[0][1].toInt() == 48; },
                              30000))
      << QJsonDocument(shown(bob)).toJson().toStdString();
  EXPECT_NE(shown(bob)[0][0].toString(), oldSrc);
  // The last part of the address names the picture. The handler no longer finds it, so replaced
  // pictures do not pile up.
  EXPECT_FALSE(profile->handler().resolve(QStringLiteral("avatar/") + oldSrc.section(QLatin1Char('/'), -1)));
  // Another person's change touches nothing here; a person without a picture shows none.
  window->profileChanged(QStringLiteral("carol@example.org"));
  ASSERT_TRUE(chattests::waitReady(*dave->transcript()));
  const QJsonArray daves = shown(dave);
  ASSERT_EQ(daves.size(), 1);
  // Dave's message does have an image element, but its address is empty. This value is used below
  // to tell other people's pictures from the user's own.
  EXPECT_EQ(daves[0][0].toString(), QString());
  // The user's own new picture reaches every transcript that shows the old one.
  QImage green(24, 24, QImage::Format_RGB32);
  green.fill(Qt::green);
  QImage yellow(40, 40, QImage::Format_RGB32);
  yellow.fill(Qt::yellow);
  setPicture(QStringLiteral("alice@example.org"), green);
  window->sendMessage(QStringLiteral("mine"), bob);
  window->sendMessage(QStringLiteral("mine too"), dave);
  auto ownWidths = [&](ChatTabView* view) {
    QList<int> widths;
    for (const QJsonValue& v : shown(view)) {
      // Leaves out the empty address of dave and the width 48 of bob, which leaves the user's own
      // pictures. This works as long as the user's pictures have other widths than bob's.
      if (v[0].toString() != daves[0][0].toString() && v[1].toInt() != 48) widths << v[1].toInt();
    }
    return widths;
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return ownWidths(bob) == QList<int>{24} && ownWidths(dave) == QList<int>{24}; }, 30000));
  setPicture(QStringLiteral("alice@example.org"), yellow);
  // The id is written with other capitals than the session's, and must still be taken as the
  // user's own.
  window->profileChanged(QStringLiteral("Alice@Example.org"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return ownWidths(bob) == QList<int>{40} && ownWidths(dave) == QList<int>{40}; }, 30000))
      << QJsonDocument(shown(bob)).toJson().toStdString() << QJsonDocument(shown(dave)).toJson().toStdString();
  EXPECT_TRUE(profile->interceptor().refusedSchemes().isEmpty());
  window->tabBar()->setCurrentIndex(0);
  EXPECT_FALSE(chattests::shot(window.get(), "chat", "avatar-replaced").isEmpty());
}

// Fills a transcript with different kinds of entries, changes the style while it is open, and
// compares the page before and after. In between it checks which changes to the settings must not
// cause a reload.
TEST_F(ChatWindowTest, AStyleChangeShowsEveryOpenTranscriptAgainInTheNewStyle) {
  fake.wall = QDateTime(QDate(2026, 3, 4), QTime(10, 0, 0));
  ASSERT_TRUE(history->append(QStringLiteral("bob@example.org"), {}, QStringLiteral("stored <i>earlier</i>"),
                              QStringLiteral("bob@example.org"), fake.wall.addSecs(-60)));
  ChatTabView* bob = window->showChatForUser(QStringLiteral("bob@example.org"));
  window->receiveMessage(QStringLiteral("first :) <b>live</b>"), QStringLiteral("bob@example.org"), {}, {}, false);
  window->sendMessage(QStringLiteral("my answer"), bob);
  // Moves past the first 15 seconds of the chat, in which presence changes leave no line.
  fake.wall = fake.wall.addSecs(20);
  window->contactWentOffline(QStringLiteral("bob@example.org"));
  ASSERT_TRUE(chattests::waitReady(*bob->transcript()));
  const QString entries = QStringLiteral(
      "JSON.stringify(Array.from(document.getElementById('contents').children).map(function (e) {"
      " return [e.className, e.innerText]; }))");
  const QJsonArray before = QJsonDocument::fromJson(chattests::ask(*bob->transcript(), entries).toString().toUtf8()).array();
  ASSERT_EQ(before.size(), 5) << QJsonDocument(before).toJson().toStdString();  // day, history, two, offline
  EXPECT_TRUE(before[2][0].toString().contains(QStringLiteral("msg"))) << before[2][0].toString().toStdString();
  // A variable set on the page's window object is lost when the page is loaded again. Its presence
  // later proves that the page is still the same one.
  chattests::ask(*bob->transcript(), QStringLiteral("window.sameLoad = 1"));
  // Another key stored through Settings, or a style key written straight
  // into the preferences (behind Settings), leaves the page as it is.
  QSignalSpy reloaded(window.get(), &TabbedChatWindowController::styleReloaded);
  settings.setBool("showEmoticons", false);
  prefs.setValue("chatMessageVariant", "Plain");
  // Neither write may schedule a reload: the first is not a style key, and the second did not go
  // through Settings.
  EXPECT_FALSE(window->styleReloadPending());
  QCoreApplication::processEvents();
  EXPECT_EQ(chattests::ask(*bob->transcript(), QStringLiteral("window.sameLoad === 1")).toBool(), true);
  EXPECT_EQ(window->renderer().style().name, QStringLiteral("Bezier"));
  EXPECT_EQ(reloaded.count(), 0);

  // The style stored through Settings: reloaded once, from the event loop.
  settings.setString("chatMessageStyle", "Simple");
  EXPECT_TRUE(window->styleReloadPending());
  // The old style is still in use directly after the write. The change is applied from the event
  // loop, so that several writes can be handled together.
  EXPECT_EQ(window->renderer().style().name, QStringLiteral("Bezier"));
  ASSERT_TRUE(reloaded.wait(30000));
  EXPECT_EQ(reloaded.count(), 1);
  EXPECT_FALSE(window->styleReloadPending());
  EXPECT_EQ(window->renderer().style().name, QStringLiteral("Simple"));
  // The reload starts the page anew, so it has to become ready again before it can be asked
  // anything.
  ASSERT_TRUE(chattests::waitReady(*bob->transcript()));
  EXPECT_NE(chattests::ask(*bob->transcript(), QStringLiteral("window.sameLoad === 1")).toBool(), true);
  const QJsonArray after = QJsonDocument::fromJson(chattests::ask(*bob->transcript(), entries).toString().toUtf8()).array();
  ASSERT_EQ(after.size(), before.size()) << QJsonDocument(after).toJson().toStdString();
  // Same entries, same order, the new style's markup.
  const QStringList expected{QLocale().toString(QDate(2026, 3, 4), QLocale::LongFormat), "stored <i>earlier</i>",
                             "<b>live</b>", "my answer", "\u2068Bob & Co\u2069 has gone offline."};
  for (int i = 0; i < after.size(); ++i) {
    // Compared by what an entry contains, since a style may put the sender's name and the time
    // around the text.
    EXPECT_TRUE(before[i][1].toString().contains(expected[i])) << i << ": " << before[i][1].toString().toStdString();
    EXPECT_TRUE(after[i][1].toString().contains(expected[i])) << i << ": " << after[i][1].toString().toStdString();
  }
  // The emoticons were switched off above, so the code is shown as typed once the transcript is
  // built again. Before, it was a picture and missing from the text, which is why the common list
  // looks only for "<b>live</b>".
  EXPECT_TRUE(after[2][1].toString().contains(QStringLiteral("first :) <b>live</b>")));
  EXPECT_TRUE(after[2][0].toString().startsWith(QStringLiteral("line"))) << after[2][0].toString().toStdString();
  const QString all = transcriptText(bob);
  // One entry each. The old message could come both from the history and from the live entries, so
  // a rebuild that used both without care would show it twice.
  EXPECT_EQ(all.count(QStringLiteral("stored <i>earlier</i>")), 1) << all.toStdString();
  EXPECT_EQ(all.count(QStringLiteral("<b>live</b>")), 1) << all.toStdString();
  EXPECT_EQ(all.count(QStringLiteral("my answer")), 1) << all.toStdString();
  EXPECT_EQ(all.count(QStringLiteral("\u2068Bob & Co\u2069 has gone offline.")), 1) << all.toStdString();
  EXPECT_EQ(chattests::ask(*bob->transcript(), QStringLiteral("document.querySelectorAll('#contents img.emoticon').length")).toInt(), 0);
  EXPECT_FALSE(chattests::shot(window.get(), "chat", "style-changed-to-simple").isEmpty());
}

// The Chat pane stores a style as two writes (the variant removed, then the
// style), and a style that is gone is replaced by the window itself: each is
// one reload, and the window's own replacement starts none.
TEST_F(ChatWindowTest, StyleKeysStoredTogetherReloadOnceAndAGoneStyleBecomesSimple) {
  // Describes one way of storing the style keys, with the style shown and the keys left behind
  // afterwards. The writes are a function because one row needs two of them.
  struct Case {
    const char* name;
    std::function<void(velto::Settings&)> store;
    const char* shown;   // the style the window then shows
    const char* stored;  // "chatMessageStyle" afterwards
    bool variantKept;    // "chatMessageVariant" still set
  };
  const Case cases[] = {
      {"style as the pane stores it",
       [](velto::Settings& s) {
         s.remove("chatMessageVariant");
         s.setString("chatMessageStyle", "Simple");
       },
       "Simple", "Simple", false},
      {"variant alone", [](velto::Settings& s) { s.setString("chatMessageVariant", "Green"); }, "Bezier", "Bezier",
       true},
      {"style that is gone", [](velto::Settings& s) { s.setString("chatMessageStyle", "Removed"); }, "Simple", "Simple",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts both keys back to a common start, as the row before may have changed or removed them.
    settings.setString("chatMessageStyle", "Bezier");
    settings.setString("chatMessageVariant", "Blue");
    // Restoring the keys can itself schedule a reload. It has to be over before the spy below is
    // made, or it would be counted as the row's own. When nothing is pending there is no signal to
    // wait for, hence the condition.
    if (window->styleReloadPending()) {
      QSignalSpy settled(window.get(), &TabbedChatWindowController::styleReloaded);
      ASSERT_TRUE(settled.wait(30000));
    }
    ASSERT_EQ(window->renderer().style().name, QStringLiteral("Bezier"));
    QSignalSpy reloaded(window.get(), &TabbedChatWindowController::styleReloaded);
    c.store(settings);
    // Asserted before waiting, so a row that schedules nothing fails at once and does not run into
    // the thirty seconds.
    ASSERT_TRUE(window->styleReloadPending());
    ASSERT_TRUE(reloaded.wait(30000));
    // One reload for two writes in the first row. In the last row the window itself stores
    // "Simple" for the style it could not find, and that write must not schedule another.
    EXPECT_EQ(reloaded.count(), 1);
    EXPECT_FALSE(window->styleReloadPending());
    EXPECT_EQ(window->renderer().style().name, QString::fromLatin1(c.shown));
    EXPECT_EQ(settings.stringValue("chatMessageStyle"), QString::fromLatin1(c.stored));
    // A variant belongs to its style: it is gone where the style changed, and stays where it was
    // the one thing written.
    EXPECT_EQ(settings.has("chatMessageVariant"), c.variantKept);
  }
}

}  // namespace
