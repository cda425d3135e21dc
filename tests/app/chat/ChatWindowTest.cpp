#include "app/chat/TabbedChatWindowController.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QCheckBox>
#include <QMessageBox>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include "app/chat/ChatCloseConfirm.h"
#include "app/chat/ChatInputField.h"
#include "app/chat/ChatTabBar.h"
#include "app/chat/ChatTabView.h"
#include "app/chat/EmoticonPicker.h"
#include "app/chat/TranscriptScheme.h"
#include "app/chat/TranscriptView.h"
#include "app/core/HistoryStore.h"
#include "platform/FakePreferences.h"
#include "tests/app/support/FakeSessionState.h"
#include "tests/app/chat/ChatTestSupport.h"
#include "tests/support/WindowTests.h"

namespace {

using velto::ChatTabBar;
using velto::ChatTabView;
using velto::TabbedChatWindowController;

struct ChatWidthCase {
  int available;
  int count;
  int width;
  int shown;
};

class ChatTabWidths : public ::testing::TestWithParam<ChatWidthCase> {};

TEST_P(ChatTabWidths, PreferredThenSqueezedThenOverflow) {
  const ChatWidthCase& c = GetParam();
  const ChatTabBar::Layout l = ChatTabBar::layoutFor(c.available, c.count);
  EXPECT_EQ(l.shown, c.shown);
  if (c.shown > 0) {
    EXPECT_EQ(l.width, c.width);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ChatTabWidths,
                         ::testing::Values(ChatWidthCase{478, 0, 130, 0}, ChatWidthCase{478, 1, 130, 1},
                                           ChatWidthCase{478, 3, 130, 3}, ChatWidthCase{390, 3, 130, 3},
                                           ChatWidthCase{389, 3, 129, 3},  // 390 is not below 390
                                           ChatWidthCase{478, 4, 119, 4}, ChatWidthCase{478, 5, 95, 5},
                                           ChatWidthCase{478, 6, 95, 5},  // 79 would be below 90
                                           ChatWidthCase{450, 5, 90, 5}, ChatWidthCase{449, 5, 112, 4},
                                           ChatWidthCase{89, 3, 130, 0}, ChatWidthCase{131, 1, 130, 1},
                                           ChatWidthCase{130, 1, 130, 1}));

// The session's side of the window, recorded. Bob is online; numbers on
// the SMS domain are SMS chats.
struct ChatFakeSession : velto::FakeSessionState {
  ChatFakeSession() {
    ownId = QStringLiteral("alice@example.org");
    onlinePrefixes = {QStringLiteral("bob@")};
    smsSuffixes = {QStringLiteral("@sms.example.org")};
  }
  qint64 clock = 1000;
  bool failSends = false;
  QStringList sent;
  std::vector<std::pair<int, QString>> states;
  QStringList notified;
  int unread = 0;
  QList<QUrl> links;
  QDateTime wall;                  // invalid: the system's clock
  QHash<QString, QImage> avatars;  // by bare id
  QHash<QString, QString> names;   // display names that replace the fixed ones
};

class ChatWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VELTO_REQUIRE_WINDOWS();
    ASSERT_TRUE(data.isValid());
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    profile = std::make_unique<velto::TranscriptProfile>(qEnvironmentVariable("VELTO_RESOURCES"));
    history = std::make_unique<velto::HistoryStore>(QStringLiteral("alice"), QStringLiteral("example.org"));
    TabbedChatWindowController::Parts parts;
    parts.preferences = &prefs;
    parts.transcripts = profile.get();
    parts.history = history.get();
    parts.session = &fake;
    parts.displayName = [this](const QString& uid) {
      if (fake.names.contains(uid)) return fake.names.value(uid);
      return uid.startsWith(QLatin1String("bob@")) ? QStringLiteral("Bob & Co") : QString();
    };
    parts.sendMessage = [this](const QString& text, const QString& uid, TabbedChatWindowController::SendDone done) {
      fake.sent << uid + QLatin1Char('|') + text;
      done(!fake.failSends, fake.failSends ? QStringLiteral("not connected") : QString());
    };
    parts.sendChatState = [this](int state, const QString& uid) { fake.states.emplace_back(state, uid); };
    parts.openLink = [this](const QUrl& url) { fake.links << url; };
    parts.notifyBackground = [this](const QString& uid, const QString&, const QString& text) {
      fake.notified << uid + QLatin1Char('|') + text;
    };
    parts.unreadCountChanged = [this](int n) { fake.unread = n; };
    parts.nowMs = [this] { return fake.clock; };
    parts.now = [this] { return fake.wall.isValid() ? fake.wall : QDateTime::currentDateTime(); };
    parts.avatarImage = [this](const QString& uid) { return fake.avatars.value(uid); };
    window = std::make_unique<TabbedChatWindowController>(std::move(parts));
  }
  void TearDown() override {
    window.reset();
    history.reset();
    profile.reset();
    qunsetenv("XDG_DATA_HOME");
  }

  QString transcriptText(ChatTabView* view) {
    EXPECT_TRUE(chattests::waitReady(*view->transcript()));
    return chattests::ask(*view->transcript(), QStringLiteral("document.getElementById('contents').innerText")).toString();
  }

  QTemporaryDir data;
  platform::FakePreferences prefs;
  ChatFakeSession fake;
  std::unique_ptr<velto::TranscriptProfile> profile;
  std::unique_ptr<velto::HistoryStore> history;
  std::unique_ptr<TabbedChatWindowController> window;
};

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
  EXPECT_EQ(carol->chat().fullUid(), QStringLiteral("carol@example.org/phone"));
  EXPECT_EQ(fake.unread, 1);
  EXPECT_EQ(fake.notified, QStringList{"carol@example.org|hi <b>alice</b>"});
  EXPECT_TRUE(window->tabBar()->isBlinking());
  EXPECT_EQ(window->tabBar()->accessibleTabName(1), QStringLiteral("carol, unread"));
  EXPECT_FALSE(chattests::shot(window.get(), "chat", "window-unread-tab").isEmpty());
  // A message to the chat in front, in the active window: no notice.
  window->receiveMessage(QStringLiteral("there?"), QStringLiteral("bob@example.org"), {}, {}, false);
  EXPECT_EQ(fake.notified.size(), 1);
  window->tabBar()->setCurrentIndex(1);
  EXPECT_FALSE(carol->chat().isUnread());
  EXPECT_EQ(fake.unread, 0);
  EXPECT_FALSE(window->tabBar()->isBlinking());
  EXPECT_TRUE(transcriptText(carol).contains(QStringLiteral("hi <b>alice</b>")));
  EXPECT_EQ(window->windowTitle(), QStringLiteral("carol"));
}

// A message that did not go out after its tab closed (or that came from
// outside the window) opens its chat behind the others, marked, the text
// back in the field; an open tab is left to its own send's answer.
TEST_F(ChatWindowTest, AnUnsentMessageWithoutItsTabOpensTheChatMarked) {
  ChatTabView* bob = window->showChatForUser(QStringLiteral("bob@example.org"));
  ASSERT_TRUE(bob);
  window->messageNotSent(QStringLiteral("carol@example.org/phone"), QStringLiteral("see you at 5"),
                         QStringLiteral("not connected"));
  ChatTabView* carol = window->findChat(QStringLiteral("carol@example.org"));
  ASSERT_TRUE(carol);
  EXPECT_EQ(window->currentChat(), bob);
  EXPECT_TRUE(carol->chat().isUnread());
  EXPECT_EQ(carol->input()->toPlainText(), QStringLiteral("see you at 5"));
  EXPECT_TRUE(transcriptText(carol).contains(QStringLiteral("This message was not sent: see you at 5")));

  window->messageNotSent(QStringLiteral("bob@example.org"), QStringLiteral("from elsewhere"), QStringLiteral("not connected"));
  EXPECT_EQ(window->chatCount(), 2);
  EXPECT_FALSE(transcriptText(bob).contains(QStringLiteral("from elsewhere")));
  EXPECT_TRUE(bob->input()->toPlainText().isEmpty());
  EXPECT_FALSE(chattests::shot(window.get(), "chat", "unsent-without-tab").isEmpty());
}

// A message from outside the window goes out from the peer's tab: the open
// one is brought to the front, a new one waits behind the others unread;
// the answer says whether it went.
TEST_F(ChatWindowTest, AMessageFromOutsideGoesOutFromThePeersTab) {
  std::vector<std::pair<bool, QString>> answers;
  auto answer = [&answers](bool ok, const QString& why) { answers.emplace_back(ok, why); };
  window->sendMessageTo(QStringLiteral("first"), QStringLiteral("bob@example.org"), answer);
  ChatTabView* bob = window->findChat(QStringLiteral("bob@example.org"));
  ASSERT_TRUE(bob);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->currentChat(), bob);
  EXPECT_FALSE(bob->chat().isUnread());

  window->sendMessageTo(QStringLiteral("second"), QStringLiteral("carol@example.org"), answer);
  ChatTabView* carol = window->findChat(QStringLiteral("carol@example.org"));
  ASSERT_TRUE(carol);
  EXPECT_EQ(window->currentChat(), bob);
  EXPECT_TRUE(carol->chat().isUnread());
  EXPECT_EQ(fake.unread, 1);

  window->sendMessageTo(QStringLiteral("third"), QStringLiteral("carol@example.org"), answer);
  EXPECT_EQ(window->currentChat(), carol);
  EXPECT_EQ(window->chatCount(), 2);
  EXPECT_EQ(fake.sent, (QStringList{"bob@example.org|first", "carol@example.org|second", "carol@example.org|third"}));
  ASSERT_EQ(answers.size(), 3u);
  for (const auto& [ok, why] : answers) EXPECT_TRUE(ok) << why.toStdString();
  EXPECT_TRUE(transcriptText(carol).contains(QStringLiteral("third")));

  // Not sent: the tab marks it and the answer says why; logged out: refused.
  fake.failSends = true;
  window->sendMessageTo(QStringLiteral("fourth"), QStringLiteral("bob@example.org"), answer);
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_FALSE(answers.back().first);
  EXPECT_EQ(answers.back().second, QStringLiteral("not connected"));
  EXPECT_EQ(bob->input()->toPlainText(), QStringLiteral("fourth"));
  fake.loggedIn = false;
  window->sendMessageTo(QStringLiteral("fifth"), QStringLiteral("dave@example.org"), answer);
  ASSERT_EQ(answers.size(), 5u);
  EXPECT_FALSE(answers.back().first);
  EXPECT_EQ(window->findChat(QStringLiteral("dave@example.org")), nullptr);
}

TEST_F(ChatWindowTest, OwnEchoIsDroppedAndADelayedStampIsShown) {
  window->receiveMessage(QStringLiteral("echo"), QStringLiteral("Alice@Example.org/desk"), {}, {}, false);
  EXPECT_EQ(window->chatCount(), 0);
  window->receiveMessage(QStringLiteral("late"), QStringLiteral("dave@example.org"), {}, QStringLiteral("20240229T23:59:58"),
                         false);
  ChatTabView* dave = window->findChat(QStringLiteral("dave@example.org"));
  ASSERT_TRUE(dave);
  const QDateTime stamp(QDate(2024, 2, 29), QTime(23, 59, 58), Qt::UTC);
  const QString text = transcriptText(dave);
  EXPECT_TRUE(text.contains(QLocale().toString(stamp.toLocalTime().date(), QLocale::LongFormat))) << text.toStdString();
  EXPECT_TRUE(text.contains(TabbedChatWindowController::timeText(stamp))) << text.toStdString();
  // A stamp that cannot be read shows the message as now.
  window->receiveMessage(QStringLiteral("odd stamp"), QStringLiteral("dave@example.org"), {}, QStringLiteral("yesterday"), false);
  EXPECT_TRUE(transcriptText(dave).contains(QStringLiteral("odd stamp")));
}

TEST_F(ChatWindowTest, ReturnSendsShiftReturnBreaksAndAFailedSendIsMarkedWithItsTextKept) {
  ChatTabView* bob = window->showChatForUser(QStringLiteral("bob@example.org"));
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  velto::ChatInputField* field = bob->input();
  field->setFocus();
  QTest::keyClicks(field, QStringLiteral("one"));
  QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
  QTest::keyClicks(field, QStringLiteral("two <i>"));
  const int oneLine = field->heightForLines(1);
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_EQ(fake.sent, QStringList{"bob@example.org|one\ntwo <i>"});
  EXPECT_TRUE(field->toPlainText().isEmpty());
  EXPECT_EQ(field->sizeHint().height(), oneLine);
  // Spaces alone are no message.
  QTest::keyClicks(field, QStringLiteral("   "));
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_EQ(fake.sent.size(), 1);
  field->clear();
  fake.failSends = true;
  QTest::keyClicks(field, QStringLiteral("lost?"));
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_EQ(field->toPlainText(), QStringLiteral("lost?"));
  const QString text = transcriptText(bob);
  EXPECT_TRUE(text.contains(QStringLiteral("one\ntwo <i>"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("This message was not sent: lost?"))) << text.toStdString();
  // Only the messages that went out are in the history file.
  const QList<velto::HistoryStore::Entry> stored = history->recentMessages(QStringLiteral("bob@example.org"), 10);
  ASSERT_EQ(stored.size(), 1);
  EXPECT_EQ(stored.front().text, QStringLiteral("one\ntwo <i>"));
  // Three lines grow the field, inside the window.
  field->clear();
  QTest::keyClicks(field, QStringLiteral("a"));
  QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
  QTest::keyClicks(field, QStringLiteral("b"));
  QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
  QTest::keyClicks(field, QStringLiteral("c"));
  EXPECT_EQ(field->sizeHint().height(), field->heightForLines(3));
  EXPECT_FALSE(chattests::shot(window.get(), "chat", "window-sent-and-unsent").isEmpty());
}

TEST_F(ChatWindowTest, TypingStatesFollowTheClock) {
  ChatTabView* bob = window->showChatForUser(QStringLiteral("bob@example.org"));
  QTest::keyClicks(bob->input(), QStringLiteral("h"));
  using States = std::vector<std::pair<int, QString>>;
  EXPECT_EQ(fake.states, (States{{1, "bob@example.org"}}));
  window->updateChatState(QStringLiteral("bob@example.org/desk"), 1);
  EXPECT_EQ(window->tabBar()->iconAt(0)->look(), velto::ChatTabIcon::Look::Typing);
  EXPECT_EQ(bob->typingLine()->text(), QStringLiteral("Bob & Co is typing\u2026"));
  fake.clock += 4999;
  window->runTypingTimers();
  EXPECT_EQ(fake.states.size(), 1u);
  fake.clock += 1;
  window->runTypingTimers();
  EXPECT_EQ(fake.states.back(), (std::pair<int, QString>{2, "bob@example.org"}));
  // Our pause shows a composing peer as active again.
  EXPECT_EQ(window->tabBar()->iconAt(0)->look(), velto::ChatTabIcon::Look::Online);
  fake.clock += 29000;
  window->runTypingTimers();
  EXPECT_EQ(fake.states.back(), (std::pair<int, QString>{3, "bob@example.org"}));
  EXPECT_EQ(fake.states.size(), 3u);
  // Logged out: nothing goes out.
  fake.loggedIn = false;
  QTest::keyClicks(bob->input(), QStringLiteral("i"));
  EXPECT_EQ(fake.states.size(), 3u);
}

TEST_F(ChatWindowTest, TheTabIconAndKeysCloseAndMove) {
  window->showChatForUser(QStringLiteral("bob@example.org"));
  window->showChatForUser(QStringLiteral("carol@example.org"));
  window->showChatForUser(QStringLiteral("dave@example.org"));
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  EXPECT_EQ(window->tabBar()->tabText(0), QStringLiteral("Bob && Co"));
  EXPECT_EQ(window->tabBar()->currentIndex(), 2);
  QTest::keyClick(window->currentChat()->input(), Qt::Key_Tab, Qt::ControlModifier);
  EXPECT_EQ(window->tabBar()->currentIndex(), 0);
  QTest::keyClick(window->currentChat()->input(), Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(window->tabBar()->currentIndex(), 2);
  // The icon of carol's tab closes carol's chat; she hears we are gone.
  QTest::mouseClick(window->tabBar()->iconAt(1), Qt::LeftButton);
  EXPECT_EQ(window->chatCount(), 2);
  EXPECT_FALSE(window->findChat(QStringLiteral("carol@example.org")));
  EXPECT_EQ(fake.states.back(), (std::pair<int, QString>{4, "carol@example.org"}));
  QTest::keyClick(window->currentChat()->input(), Qt::Key_W, Qt::ControlModifier);
  EXPECT_EQ(window->chatCount(), 1);
  EXPECT_EQ(window->currentChat()->chat().uid(), QStringLiteral("bob@example.org"));
  QTest::keyClick(window->currentChat()->input(), Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(window->chatCount(), 0);
  EXPECT_FALSE(window->isVisible());
}

TEST_F(ChatWindowTest, ManyTabsOverflowIntoTheMenu) {
  window->resize(420, 400);
  for (int i = 0; i < 7; ++i) window->showChatForUser(QStringLiteral("peer%1@example.org").arg(i));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  ChatTabBar* bar = window->tabBar();
  const ChatTabBar::Layout l = ChatTabBar::layoutFor(bar->width() - ChatTabBar::kOverflowWidth, 7);
  EXPECT_EQ(bar->shownCount(), l.shown);
  EXPECT_LT(bar->shownCount(), 7);
  EXPECT_TRUE(bar->overflowButton()->isVisible());
  // The current chat is always among the shown tabs.
  EXPECT_LT(bar->currentIndex(), bar->shownCount());
  EXPECT_EQ(window->currentChat()->chat().uid(), QStringLiteral("peer6@example.org"));
  for (int i = 0; i < bar->shownCount(); ++i) EXPECT_EQ(bar->tabRect(i).width(), l.width) << i << " visible " << bar->isTabVisible(i) << " current " << bar->currentIndex();
  EXPECT_FALSE(chattests::shot(window.get(), "chat", "window-overflow").isEmpty());
}

TEST_F(ChatWindowTest, HistoryLinesComeBackAsTextAndSavingCanBeOff) {
  ASSERT_TRUE(history->append(QStringLiteral("bob@example.org"), {}, QStringLiteral("<script>x</script> stored"),
                              QStringLiteral("bob@example.org")));
  ChatTabView* bob = window->showChatForUser(QStringLiteral("bob@example.org"));
  const QString text = transcriptText(bob);
  EXPECT_TRUE(text.contains(QStringLiteral("<script>x</script> stored"))) << text.toStdString();
  EXPECT_EQ(chattests::ask(*bob->transcript(), QStringLiteral("document.querySelectorAll('#contents script').length")).toInt(), 0);
  prefs.setBool("saveChatHistory", false);
  window->receiveMessage(QStringLiteral("not kept"), QStringLiteral("bob@example.org"), {}, {}, false);
  const QList<velto::HistoryStore::Entry> stored = history->recentMessages(QStringLiteral("bob@example.org"), 10);
  ASSERT_EQ(stored.size(), 1);
  EXPECT_EQ(stored.front().text, QStringLiteral("<script>x</script> stored"));
}

TEST_F(ChatWindowTest, PickedEmoticonsGoAtTheEndEveryTimeAndShowAsPictures) {
  ChatTabView* bob = window->showChatForUser(QStringLiteral("bob@example.org"));
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  ASSERT_FALSE(window->emoticons().pickerEntries().isEmpty());
  bob->input()->setPlainText(QStringLiteral("hello"));
  QTextCursor start = bob->input()->textCursor();
  start.movePosition(QTextCursor::Start);
  bob->input()->setTextCursor(start);
  for (int round = 0; round < 2; ++round) {
    QTest::mouseClick(bob->emoticonButton(), Qt::LeftButton);
    velto::EmoticonPicker* picker = bob->findChild<velto::EmoticonPicker*>();
    ASSERT_TRUE(picker);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(picker));
    if (round == 0) {
      EXPECT_FALSE(chattests::shot(picker, "chat", "emoticon-picker").isEmpty());
    }
    const QRect available = picker->screen()->availableGeometry();
    EXPECT_TRUE(available.contains(picker->frameGeometry())) << "picker off the screen";
    QTest::mouseClick(picker->slot(0), Qt::LeftButton);
    EXPECT_TRUE(picker->isFading());
    // A second click while it fades still chooses, and starts no second fade.
    QTest::mouseClick(picker->slot(1), Qt::LeftButton);
    QSignalSpy gone(picker, &QObject::destroyed);
    ASSERT_TRUE(gone.wait(10000));
  }
  EXPECT_EQ(bob->input()->toPlainText(), QStringLiteral("hello :) ;) :) ;)"));
  EXPECT_TRUE(bob->input()->hasFocus());
  // A peer's code in the transcript: our painted picture, loaded through our scheme.
  window->receiveMessage(QStringLiteral("so :) then"), QStringLiteral("bob@example.org"), {}, {}, false);
  ASSERT_TRUE(chattests::waitReady(*bob->transcript()));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return chattests::ask(*bob->transcript(),
                              QStringLiteral("(function () { const i = document.querySelector('#contents img.emoticon');"
                                             " return i && i.complete ? i.naturalWidth : 0; })()"))
                   .toInt() > 0;
      },
      30000));
  EXPECT_TRUE(profile->interceptor().refusedSchemes().isEmpty());
  EXPECT_FALSE(chattests::shot(window.get(), "chat", "window-emoticons").isEmpty());
}

TEST_F(ChatWindowTest, SmsChatsAreNeverStored) {
  window->receiveMessage(QStringLiteral("(sms) your code is 1234"), QStringLiteral("15551230004@sms.example.org"), {}, {},
                         false);
  ChatTabView* sms = window->findChat(QStringLiteral("15551230004@sms.example.org"));
  ASSERT_TRUE(sms);
  window->sendMessage(QStringLiteral("thanks"), sms);
  EXPECT_TRUE(history->recentMessages(QStringLiteral("15551230004@sms.example.org"), 10).isEmpty());
  EXPECT_FALSE(QFileInfo::exists(history->chatFolder(QStringLiteral("15551230004@sms.example.org"))));
}

TEST_F(ChatWindowTest, AFloodOfNewSendersOpensBoundedTabsTheRestWaitInOrder) {
  constexpr int kSenders = 40;
  const int cap = TabbedChatWindowController::Parts{}.maxMessageTabs;
  ASSERT_LT(cap, kSenders);
  for (int i = 0; i < kSenders; ++i) {
    window->receiveMessage(QStringLiteral("first from peer%1").arg(i), QStringLiteral("peer%1@example.org/r").arg(i), {}, {},
                           false);
  }
  // A waiting sender writes on: it stays with its conversation.
  window->receiveMessage(QStringLiteral("peer30 again"), QStringLiteral("PEER30@example.org/r2"), {}, {}, false);
  EXPECT_EQ(window->chatCount(), cap);
  EXPECT_EQ(window->pendingChatCount(), kSenders - cap);
  EXPECT_FALSE(window->findChat(QStringLiteral("peer%1@example.org").arg(cap)));
  // Every sender is notified once and counted unread (the first tab is in front).
  EXPECT_EQ(fake.notified.size(), kSenders);
  EXPECT_EQ(fake.unread, kSenders - 1);
  // Nothing is lost meanwhile: the history has every message.
  EXPECT_EQ(history->recentMessages(QStringLiteral("peer30@example.org"), 10).size(), 2);
  EXPECT_EQ(history->recentMessages(QStringLiteral("peer39@example.org"), 10).size(), 1);

  // A closed tab lets the oldest waiting sender in.
  window->closeTab(0);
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
  EXPECT_EQ(window->pendingChatCount(), kSenders - cap - 2);
  EXPECT_EQ(peer30->chat().fullUid(), QStringLiteral("peer30@example.org/r2"));
  const QString text = transcriptText(peer30);
  EXPECT_EQ(text.count(QStringLiteral("first from peer30")), 1) << text.toStdString();
  EXPECT_EQ(text.count(QStringLiteral("peer30 again")), 1) << text.toStdString();
  EXPECT_LT(text.indexOf(QStringLiteral("first from peer30")), text.indexOf(QStringLiteral("peer30 again")));
  EXPECT_FALSE(chattests::shot(window.get(), "chat", "window-flood-bounded").isEmpty());
  // The session's end forgets the waiting ones (their messages stay stored).
  window->closeAllTabs();
  EXPECT_EQ(window->pendingChatCount(), 0);
  EXPECT_EQ(fake.unread, 0);
}

TEST_F(ChatWindowTest, ClosingWithUnreadChatsAsksFirstAndYesClosesSoonAfter) {
  window->showChatForUser(QStringLiteral("bob@example.org"));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  window->receiveMessage(QStringLiteral("unread one"), QStringLiteral("carol@example.org"), {}, {}, false);
  ASSERT_EQ(window->unreadCount(), 1);
  EXPECT_FALSE(window->close());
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
  ASSERT_TRUE(QTest::qWaitFor([&] { return box.isNull(); }, 10000));
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->chatCount(), 2);
  // "Yes": it closes, with its chats.
  EXPECT_FALSE(window->close());
  box = window->closeQuestion();
  ASSERT_TRUE(box);
  velto::ChatCloseConfirm::acceptButton(box)->click();
  EXPECT_TRUE(window->isVisible());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 10000));
  EXPECT_EQ(window->chatCount(), 0);
  EXPECT_EQ(fake.unread, 0);
}

struct ChatManyTabsCloseCase {
  const char* name;
  int tabs;
  const char* preference;  // nullptr: never set (the default asks)
  bool asks;
};

class ChatManyTabsClose : public ChatWindowTest, public ::testing::WithParamInterface<ChatManyTabsCloseCase> {};

TEST_P(ChatManyTabsClose, AsksWithTheCountOnlyWhenTheSettingSaysSo) {
  const ChatManyTabsCloseCase& c = GetParam();
  if (c.preference) prefs.setValue("kWarnOnMultipleChatTabClose", c.preference);
  for (int i = 0; i < c.tabs; ++i) window->showChatForUser(QStringLiteral("peer%1@example.org").arg(i));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  ASSERT_EQ(window->unreadCount(), 0);
  const bool closed = window->close();
  EXPECT_EQ(closed, !c.asks);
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
  box->escapeButton()->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return box.isNull(); }, 10000));
  EXPECT_EQ(window->chatCount(), c.tabs);
  EXPECT_TRUE(prefs.boolValue("kWarnOnMultipleChatTabClose", true));
  // "Close" with "Do not ask again": closed, and the next close of many asks nothing.
  EXPECT_FALSE(window->close());
  box = window->closeQuestion();
  ASSERT_TRUE(box);
  box->checkBox()->setChecked(true);
  velto::ChatCloseConfirm::acceptButton(box)->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 10000));
  EXPECT_EQ(window->chatCount(), 0);
  EXPECT_FALSE(prefs.boolValue("kWarnOnMultipleChatTabClose", true));
  window->showChatForUser(QStringLiteral("again1@example.org"));
  window->showChatForUser(QStringLiteral("again2@example.org"));
  EXPECT_TRUE(window->close());
  EXPECT_EQ(window->chatCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, ChatManyTabsClose,
                         ::testing::Values(ChatManyTabsCloseCase{"default3", 3, nullptr, true},
                                           ChatManyTabsCloseCase{"on2", 2, "1", true},
                                           ChatManyTabsCloseCase{"off3", 3, "0", false},
                                           ChatManyTabsCloseCase{"one", 1, nullptr, false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ChatPresenceCase {
  const char* name;
  int event;  // -1 came online, -2 went offline, else a status
  const char* note;
  QStringList lines;  // after the day line; empty: no line at all
};

class ChatPresenceLines : public ChatWindowTest, public ::testing::WithParamInterface<ChatPresenceCase> {
 protected:
  void send(const QString& uid, const ChatPresenceCase& c) {
    if (c.event == -1) {
      window->contactCameOnline(uid);
    } else if (c.event == -2) {
      window->contactWentOffline(uid);
    } else {
      window->contactHasStatus(uid, c.event, QString::fromUtf8(c.note));
    }
  }
  // The admin lines of the transcript, in order.
  QStringList adminLines(ChatTabView* view) {
    EXPECT_TRUE(chattests::waitReady(*view->transcript()));
    return chattests::ask(*view->transcript(),
                          QStringLiteral("Array.from(document.querySelectorAll('#contents .admin'))"
                                         ".map(function (e) { return e.innerText; }).join('\\n')"))
        .toString()
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }
};

TEST_P(ChatPresenceLines, NothingInTheFirst15SecondsThenTheLineOnceADay) {
  const ChatPresenceCase& c = GetParam();
  fake.wall = QDateTime(QDate(2026, 3, 4), QTime(10, 0, 0));
  ChatTabView* bob = window->showChatForUser(QStringLiteral("bob@example.org"));
  ASSERT_TRUE(bob);
  // 10 s after the chat opened: the presence that came with it.
  fake.wall = fake.wall.addSecs(10);
  send(QStringLiteral("Bob@Example.org"), c);
  fake.wall = fake.wall.addSecs(4);
  send(QStringLiteral("bob@example.org"), c);
  EXPECT_TRUE(adminLines(bob).isEmpty());
  // From 15 s on: the day line once, then the line(s).
  fake.wall = fake.wall.addSecs(1);
  send(QStringLiteral("bob@example.org/desk"), c);
  send(QStringLiteral("bob@example.org"), c);
  // A contact without a chat gets nothing.
  send(QStringLiteral("carol@example.org"), c);
  QStringList expected;
  if (!c.lines.isEmpty()) {
    expected << QLocale().toString(fake.wall.date(), QLocale::LongFormat);
    expected << c.lines << c.lines;
  }
  const QStringList shown = adminLines(bob);
  QStringList trimmed;
  for (const QString& line : shown) {
    trimmed << line.section(QLatin1Char('\t'), 0, 0).trimmed();
  }
  for (int i = 0; i < expected.size() && i < trimmed.size(); ++i) {
    EXPECT_TRUE(trimmed[i].startsWith(expected[i].trimmed())) << i << ": " << trimmed[i].toStdString();
  }
  EXPECT_EQ(trimmed.size(), expected.size()) << shown.join(QLatin1Char('|')).toStdString();
  if (c.event == -2) {
    EXPECT_EQ(bob->chat().peerChatState(), 3);
  }
  if (c.event == 3) {
    EXPECT_FALSE(chattests::shot(window.get(), "chat", "presence-away").isEmpty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChatPresenceLines,
    ::testing::Values(
        ChatPresenceCase{"online", -1, "", {"Bob & Co has come online."}},
        ChatPresenceCase{"offline", -2, "", {"Bob & Co has gone offline."}},
        ChatPresenceCase{"available", 0, "", {"Bob & Co is available."}},
        ChatPresenceCase{"availableNote", 0, "<b>at lunch</b>", {"Bob & Co is available.", "Status Message: <b>at lunch</b>"}},
        ChatPresenceCase{"phone", 1, "ignored", {"Bob & Co is on the phone."}},
        ChatPresenceCase{"idle", 2, "", {"Bob & Co went idle."}},
        ChatPresenceCase{"away", 3, "back & soon", {"Bob & Co went away.", "Away Message: back & soon"}},
        ChatPresenceCase{"dnd", 4, "", {"Bob & Co is in \u201Cdo not disturb\u201D mode."}},
        ChatPresenceCase{"unknown", 7, "x", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChatWindowTest, ANewPictureReplacesTheOldOneInTheTranscript) {
  QImage red(32, 32, QImage::Format_RGB32);
  red.fill(Qt::red);
  QImage blue(48, 48, QImage::Format_RGB32);
  blue.fill(Qt::blue);
  fake.avatars.insert(QStringLiteral("bob@example.org"), red);
  window->receiveMessage(QStringLiteral("with my face"), QStringLiteral("bob@example.org"), {}, {}, false);
  window->receiveMessage(QStringLiteral("dave has none"), QStringLiteral("dave@example.org"), {}, {}, false);
  ChatTabView* bob = window->findChat(QStringLiteral("bob@example.org"));
  ChatTabView* dave = window->findChat(QStringLiteral("dave@example.org"));
  ASSERT_TRUE(bob && dave);
  ASSERT_TRUE(chattests::waitReady(*bob->transcript()));
  const QString pictures = QStringLiteral(
      "JSON.stringify(Array.from(document.querySelectorAll('#contents img.avatar')).map(function (i) {"
      " return [i.getAttribute('src'), i.complete ? i.naturalWidth : -1]; }))");
  auto shown = [&](ChatTabView* view) {
    return QJsonDocument::fromJson(chattests::ask(*view->transcript(), pictures).toString().toUtf8()).array();
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { const QJsonArray a = shown(bob); return a.size() == 1 && a[0][1].toInt() == 32; },
                              30000))
      << QJsonDocument(shown(bob)).toJson().toStdString();
  const QString oldSrc = shown(bob)[0][0].toString();
  ASSERT_TRUE(oldSrc.startsWith(QStringLiteral("velto-res://avatar/")));
  // His new picture and name: the transcript's picture follows, the old one is no longer served.
  fake.avatars.insert(QStringLiteral("bob@example.org"), blue);
  fake.names.insert(QStringLiteral("bob@example.org"), QStringLiteral("Robert"));
  window->profileChanged(QStringLiteral("bob@example.org"));
  EXPECT_EQ(window->tabBar()->tabText(0), QStringLiteral("Robert"));
  ASSERT_TRUE(QTest::qWaitFor([&] { const QJsonArray a = shown(bob); return a.size() == 1 && a[0][1].toInt() == 48; },
                              30000))
      << QJsonDocument(shown(bob)).toJson().toStdString();
  EXPECT_NE(shown(bob)[0][0].toString(), oldSrc);
  EXPECT_FALSE(profile->handler().resolve(QStringLiteral("avatar/") + oldSrc.section(QLatin1Char('/'), -1)));
  // Another person's change touches nothing here; a person without a picture shows none.
  window->profileChanged(QStringLiteral("carol@example.org"));
  ASSERT_TRUE(chattests::waitReady(*dave->transcript()));
  const QJsonArray daves = shown(dave);
  ASSERT_EQ(daves.size(), 1);
  EXPECT_EQ(daves[0][0].toString(), QString());
  // The user's own new picture reaches every transcript that shows the old one.
  QImage green(24, 24, QImage::Format_RGB32);
  green.fill(Qt::green);
  QImage yellow(40, 40, QImage::Format_RGB32);
  yellow.fill(Qt::yellow);
  fake.avatars.insert(QStringLiteral("alice@example.org"), green);
  window->sendMessage(QStringLiteral("mine"), bob);
  window->sendMessage(QStringLiteral("mine too"), dave);
  auto ownWidths = [&](ChatTabView* view) {
    QList<int> widths;
    for (const QJsonValue& v : shown(view)) {
      if (v[0].toString() != daves[0][0].toString() && v[1].toInt() != 48) widths << v[1].toInt();
    }
    return widths;
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return ownWidths(bob) == QList<int>{24} && ownWidths(dave) == QList<int>{24}; }, 30000));
  fake.avatars.insert(QStringLiteral("alice@example.org"), yellow);
  window->profileChanged(QStringLiteral("Alice@Example.org"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return ownWidths(bob) == QList<int>{40} && ownWidths(dave) == QList<int>{40}; }, 30000))
      << QJsonDocument(shown(bob)).toJson().toStdString() << QJsonDocument(shown(dave)).toJson().toStdString();
  EXPECT_TRUE(profile->interceptor().refusedSchemes().isEmpty());
  window->tabBar()->setCurrentIndex(0);
  EXPECT_FALSE(chattests::shot(window.get(), "chat", "avatar-replaced").isEmpty());
}

TEST_F(ChatWindowTest, AStyleChangeShowsEveryOpenTranscriptAgainInTheNewStyle) {
  fake.wall = QDateTime(QDate(2026, 3, 4), QTime(10, 0, 0));
  ASSERT_TRUE(history->append(QStringLiteral("bob@example.org"), {}, QStringLiteral("stored <i>earlier</i>"),
                              QStringLiteral("bob@example.org"), fake.wall.addSecs(-60)));
  ChatTabView* bob = window->showChatForUser(QStringLiteral("bob@example.org"));
  window->receiveMessage(QStringLiteral("first :) <b>live</b>"), QStringLiteral("bob@example.org"), {}, {}, false);
  window->sendMessage(QStringLiteral("my answer"), bob);
  fake.wall = fake.wall.addSecs(20);
  window->contactWentOffline(QStringLiteral("bob@example.org"));
  ASSERT_TRUE(chattests::waitReady(*bob->transcript()));
  const QString entries = QStringLiteral(
      "JSON.stringify(Array.from(document.getElementById('contents').children).map(function (e) {"
      " return [e.className, e.innerText]; }))");
  const QJsonArray before = QJsonDocument::fromJson(chattests::ask(*bob->transcript(), entries).toString().toUtf8()).array();
  ASSERT_EQ(before.size(), 5) << QJsonDocument(before).toJson().toStdString();  // day, history, two, offline
  EXPECT_TRUE(before[2][0].toString().contains(QStringLiteral("msg"))) << before[2][0].toString().toStdString();
  chattests::ask(*bob->transcript(), QStringLiteral("window.sameLoad = 1"));
  // A style stored without the Chat pane's announcement leaves the page as it is.
  prefs.setBool("showEmoticons", false);
  prefs.setValue("chatMessageStyle", "Simple");
  QCoreApplication::processEvents();
  EXPECT_EQ(chattests::ask(*bob->transcript(), QStringLiteral("window.sameLoad === 1")).toBool(), true);
  EXPECT_EQ(window->renderer().style().name, QStringLiteral("Bezier"));

  window->chatStyleHasChanged();
  EXPECT_EQ(window->renderer().style().name, QStringLiteral("Simple"));
  ASSERT_TRUE(chattests::waitReady(*bob->transcript()));
  EXPECT_NE(chattests::ask(*bob->transcript(), QStringLiteral("window.sameLoad === 1")).toBool(), true);
  const QJsonArray after = QJsonDocument::fromJson(chattests::ask(*bob->transcript(), entries).toString().toUtf8()).array();
  ASSERT_EQ(after.size(), before.size()) << QJsonDocument(after).toJson().toStdString();
  // Same entries, same order, the new style's markup.
  const QStringList expected{QLocale().toString(QDate(2026, 3, 4), QLocale::LongFormat), "stored <i>earlier</i>",
                             "<b>live</b>", "my answer", "Bob & Co has gone offline."};
  for (int i = 0; i < after.size(); ++i) {
    EXPECT_TRUE(before[i][1].toString().contains(expected[i])) << i << ": " << before[i][1].toString().toStdString();
    EXPECT_TRUE(after[i][1].toString().contains(expected[i])) << i << ": " << after[i][1].toString().toStdString();
  }
  EXPECT_TRUE(after[2][1].toString().contains(QStringLiteral("first :) <b>live</b>")));
  EXPECT_TRUE(after[2][0].toString().startsWith(QStringLiteral("line"))) << after[2][0].toString().toStdString();
  const QString all = transcriptText(bob);
  EXPECT_EQ(all.count(QStringLiteral("stored <i>earlier</i>")), 1) << all.toStdString();
  EXPECT_EQ(all.count(QStringLiteral("<b>live</b>")), 1) << all.toStdString();
  EXPECT_EQ(all.count(QStringLiteral("my answer")), 1) << all.toStdString();
  EXPECT_EQ(all.count(QStringLiteral("Bob & Co has gone offline.")), 1) << all.toStdString();
  EXPECT_EQ(chattests::ask(*bob->transcript(), QStringLiteral("document.querySelectorAll('#contents img.emoticon').length")).toInt(), 0);
  EXPECT_FALSE(chattests::shot(window.get(), "chat", "style-changed-to-simple").isEmpty());
}

}  // namespace
