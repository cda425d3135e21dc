#include "app/core/chat/ChatSessions.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app/core/ChatHistoryIndex.h"
#include "app/core/HistoryStore.h"
#include "platform/FakePreferences.h"
#include "tests/app/support/FakeChatRequests.h"
#include "tests/app/support/FakeContactDirectory.h"
#include "tests/app/support/FakeSessionState.h"

namespace {

using velto::ChatKind;
using velto::ChatLine;
using velto::ChatSession;
using velto::ChatSessions;

// An SMS chat as the window's tab is one: its recipients and what it showed.
struct FakeSmsChat : velto::SmsChatPort {
  QString id;
  QStringList recipients;
  QStringList shown;
  QString smsChatId() const override { return id; }
  bool listsRecipient(const QString& chatId) const override {
    return recipients.contains(chatId, Qt::CaseInsensitive);
  }
  void showReceived(const QString& text, const QString& senderId, const QDateTime&) override {
    shown << senderId + QLatin1Char('|') + text;
  }
};

// The window as the model sees it: tabs, the lines each got, the field texts.
struct FakeChatView : velto::ChatSessionsView {
  struct Tab {
    ChatSession* chat;
    std::vector<ChatLine> lines;
    QString field;
  };
  std::vector<Tab> tabs;
  int hostedTabs = 0;
  ChatSession* front = nullptr;
  int attentions = 0;
  std::map<QString, std::map<QString, QString>> rooms;  // room -> nickname -> person
  std::vector<std::unique_ptr<FakeSmsChat>> sms;
  QStringList smsOpened;  // "sender|number"
  bool smsRefused = false;

  Tab* tab(const ChatSession* chat) {
    for (Tab& t : tabs)
      if (t.chat == chat) return &t;
    return nullptr;
  }
  int tabCount() const override { return static_cast<int>(tabs.size()) + hostedTabs; }
  void openTab(ChatSession& chat, bool select) override {
    tabs.push_back({&chat, {}, {}});
    if (select || tabs.size() == 1) {
      front = &chat;
      chat.state().setSelected(true);
    }
  }
  void showLine(ChatSession& chat, const ChatLine& line) override { tab(&chat)->lines.push_back(line); }
  // "entry id|sent" or "entry id|unsent" per send answer, in order.
  QStringList answers;
  void sendAnswered(ChatSession& chat, const QString& entryId, bool sent) override {
    EXPECT_TRUE(tab(&chat)) << entryId.toStdString();
    answers << entryId + (sent ? QStringLiteral("|sent") : QStringLiteral("|unsent"));
  }
  void refresh(ChatSession&) override {}
  bool inFront(const ChatSession& chat) const override { return front == &chat; }
  bool inFront(const velto::SmsChatPort&) const override { return false; }
  void attention() override { ++attentions; }
  bool fieldHasText(const ChatSession& chat) const override {
    for (const Tab& t : tabs)
      if (t.chat == &chat) return !t.field.isEmpty();
    return false;
  }
  void putBack(ChatSession& chat, const QString& text) override {
    if (tab(&chat)->field.isEmpty()) tab(&chat)->field = text;
  }
  std::optional<QString> roomOccupant(const QString& roomId, const QString& nickname) const override {
    const auto room = rooms.find(roomId);
    if (room == rooms.end()) return std::nullopt;
    const auto person = room->second.find(nickname);
    return person == room->second.end() ? QString() : person->second;
  }
  QList<velto::SmsChatPort*> smsChats() const override {
    QList<velto::SmsChatPort*> out;
    for (const auto& c : sms) out << c.get();
    return out;
  }
  velto::SmsChatPort* openSmsChat(const QString& senderId, const QString& number) override {
    smsOpened << senderId + QLatin1Char('|') + number;
    if (smsRefused) return nullptr;
    sms.push_back(std::make_unique<FakeSmsChat>());
    sms.back()->id = number + QStringLiteral(" - SMS@sms.example.org");
    sms.back()->recipients << senderId;
    return sms.back().get();
  }
  void smsActivity(velto::SmsChatPort&) override {}

  // "text" of each message line (notices as "! text"), in order.
  QStringList texts(const ChatSession* chat) {
    QStringList out;
    for (const ChatLine& l : tab(chat)->lines) out << (l.notice ? QStringLiteral("! ") : QString()) + l.text;
    return out;
  }
};

class ChatSessionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(data.isValid());
    session.ownId = QStringLiteral("alice@example.org");
    session.smsSuffixes = {QStringLiteral("@sms.example.org")};
    contacts.profiles[QStringLiteral("bob@example.org")] = QVariantMap{{"full_name", "Bob"}};
    history = std::make_unique<velto::HistoryStore>(QStringLiteral("alice"), QStringLiteral("example.org"), data.path());
    makeModel(16);
  }
  void makeModel(int maxTabs) {
    ChatSessions::Parts parts;
    parts.session = &session;
    parts.requests = &requests;
    parts.preferences = &prefs;
    parts.contacts = &contacts;
    parts.history = history.get();
    parts.nowMs = [this] { return clock; };
    parts.now = [this] { return wall; };
    parts.maxMessageTabs = maxTabs;
    model = std::make_unique<ChatSessions>(std::move(parts));
    model->setView(&view);
    notices = std::make_unique<QSignalSpy>(model.get(), &ChatSessions::backgroundMessageArrived);
  }
  // The tab closes, then its conversation.
  void closeChat(ChatSession* chat, bool tellPeer) {
    std::erase_if(view.tabs, [chat](const FakeChatView::Tab& t) { return t.chat == chat; });
    model->close(chat, tellPeer);
  }
  QStringList stored(const QString& uid) {
    QStringList out;
    for (const velto::HistoryStore::Entry& e : history->recentMessages(uid, 50))
      out << (e.received ? QStringLiteral("in|") : QStringLiteral("out|")) + e.text;
    return out;
  }
  QStringList states() const {
    QStringList out;
    for (const auto& s : requests.states) out << QString::number(s.state) + QLatin1Char('|') + s.userId.value_or("");
    return out;
  }

  QTemporaryDir data;
  velto::FakeSessionState session;
  velto::FakeContactDirectory contacts;
  velto::FakeChatRequests requests;
  platform::FakePreferences prefs;
  std::unique_ptr<velto::HistoryStore> history;
  FakeChatView view;
  std::unique_ptr<ChatSessions> model;
  std::unique_ptr<QSignalSpy> notices;
  qint64 clock = 1000;
  QDateTime wall{QDate(2024, 5, 6), QTime(12, 0), QTimeZone::utc()};
};

struct StampCase {
  const char* name;
  const char* stamp;
  QDateTime expected;  // invalid: the current time
};

TEST(ChatSessionStamps, DelayedStampsReadAsUtcAndUnreadableOnesAsNow) {
  const QDateTime now(QDate(2030, 1, 1), QTime(9, 0), QTimeZone::utc());
  const StampCase cases[] = {
      {"legacy delay", "20080102T03:04:05", QDateTime(QDate(2008, 1, 2), QTime(3, 4, 5), QTimeZone::utc())},
      {"ISO with zone", "2008-01-02T03:04:05Z", QDateTime(QDate(2008, 1, 2), QTime(3, 4, 5), QTimeZone::utc())},
      {"ISO with millis and offset", "2008-01-02T05:04:05.250+02:00",
       QDateTime(QDate(2008, 1, 2), QTime(3, 4, 5, 250), QTimeZone::utc())},
      {"none", "", now},
      {"words", "yesterday", now},
      {"month 13", "20081302T03:04:05", now},
  };
  for (const StampCase& c : cases) {
    const QDateTime got = ChatSessions::messageTime(QString::fromLatin1(c.stamp), now);
    EXPECT_EQ(got.toUTC(), c.expected.toUTC()) << c.name;
  }
}

TEST_F(ChatSessionsTest, OwnEchoInAnyCaseIsNeitherShownNorStored) {
  model->receive(QStringLiteral("echo"), QStringLiteral("ALICE@Example.ORG/desk"), {}, {}, false);
  EXPECT_TRUE(view.tabs.empty());
  EXPECT_TRUE(notices->isEmpty());
  EXPECT_TRUE(stored(QStringLiteral("alice@example.org")).isEmpty());
  // A room's private message is the person's: from ourselves, an echo too.
  view.rooms[QStringLiteral("team@conference.example.org")][QStringLiteral("me")] = QStringLiteral("alice@example.org");
  view.rooms[QStringLiteral("team@conference.example.org")][QStringLiteral("bobby")] = QStringLiteral("bob@example.org");
  model->receive(QStringLiteral("mine"), QStringLiteral("team@conference.example.org/me"), {}, {}, false);
  EXPECT_TRUE(view.tabs.empty());
  model->receive(QStringLiteral("psst"), QStringLiteral("team@conference.example.org/bobby"), {}, {}, false);
  ASSERT_TRUE(model->find(QStringLiteral("bob@example.org")));
  EXPECT_EQ(stored(QStringLiteral("bob@example.org")), QStringList{"in|psst"});
}

TEST_F(ChatSessionsTest, AReceivedMessageIsShownStampedNotifiedAndStored) {
  model->receive(QStringLiteral("first"), QStringLiteral("bob@example.org/phone"), {}, {}, false);
  ChatSession* bob = model->find(QStringLiteral("BOB@example.org"));
  ASSERT_TRUE(bob);
  EXPECT_EQ(bob->kind(), ChatKind::OneToOne);
  EXPECT_EQ(bob->state().fullUid(), QStringLiteral("bob@example.org/phone"));
  // The first tab is in front: no notice for it.
  EXPECT_TRUE(notices->isEmpty());
  model->receive(QStringLiteral("late"), QStringLiteral("carol@example.org"), {}, QStringLiteral("20080102T03:04:05"), false);
  ChatSession* carol = model->find(QStringLiteral("carol@example.org"));
  ASSERT_TRUE(carol);
  EXPECT_TRUE(carol->state().isUnread());
  ASSERT_EQ(notices->size(), 1);
  EXPECT_EQ(notices->at(0).at(0).toString(), QStringLiteral("carol@example.org"));
  EXPECT_EQ(notices->at(0).at(1).toString(), QStringLiteral("carol"));
  const ChatLine& line = view.tab(carol)->lines.back();
  EXPECT_EQ(line.when.toUTC(), QDateTime(QDate(2008, 1, 2), QTime(3, 4, 5), QTimeZone::utc()));
  const QList<velto::HistoryStore::Entry> kept = history->recentMessages(QStringLiteral("carol@example.org"), 5);
  ASSERT_EQ(kept.size(), 1);
  EXPECT_EQ(kept[0].when.toUTC(), line.when.toUTC());
  // Group messages are the rooms' windows' business.
  model->receive(QStringLiteral("room"), QStringLiteral("team@conference.example.org/bob"),
                 QStringLiteral("team@conference.example.org"), {}, true);
  EXPECT_EQ(view.tabs.size(), 2u);
}

TEST_F(ChatSessionsTest, TypingStatesFollowTheInjectedClock) {
  ChatSession* bob = model->open(QStringLiteral("bob@example.org"), true);
  ASSERT_TRUE(bob);
  view.tab(bob)->field = QStringLiteral("h");
  model->textChanged(*bob);
  EXPECT_EQ(states(), QStringList{"1|bob@example.org"});
  model->peerChatState(QStringLiteral("bob@example.org/desk"), korvane::KORVCS_COMPOSING);
  clock += 4999;
  model->runTypingTimers();
  EXPECT_EQ(requests.states.size(), 1u);
  EXPECT_EQ(model->nextTypingDeadline(), std::optional<qint64>(1000 + 5000));
  clock += 1;
  model->runTypingTimers();
  EXPECT_EQ(states().back(), QStringLiteral("2|bob@example.org"));
  // Our pause shows a composing peer as active again.
  EXPECT_EQ(bob->state().peerChatState(), 0);
  clock += 29000;
  model->runTypingTimers();
  EXPECT_EQ(states().back(), QStringLiteral("3|bob@example.org"));
  // A message ends the peer's typing; a send resets ours (no state sent for it).
  model->peerChatState(QStringLiteral("bob@example.org"), korvane::KORVCS_PAUSED);
  model->receive(QStringLiteral("hi"), QStringLiteral("bob@example.org"), {}, {}, false);
  EXPECT_EQ(bob->state().peerChatState(), 0);
  model->textChanged(*bob);
  ASSERT_TRUE(model->send(*bob, QStringLiteral("hello"), model.get(), {}));
  EXPECT_EQ(model->nextTypingDeadline(), std::nullopt);
  EXPECT_EQ(states(), (QStringList{"1|bob@example.org", "2|bob@example.org", "3|bob@example.org", "1|bob@example.org"}));
  // Logged out: nothing goes out; closing tells the peer we are gone.
  session.loggedIn = false;
  model->textChanged(*bob);
  EXPECT_EQ(requests.states.size(), 4u);
  session.loggedIn = true;
  closeChat(bob, true);
  EXPECT_EQ(states().back(), QStringLiteral("4|bob@example.org"));
  EXPECT_FALSE(model->find(QStringLiteral("bob@example.org")));
}

TEST_F(ChatSessionsTest, UnsentMessagesAreMarkedTheirTextKeptAndOnlySentOnesStored) {
  ChatSession* bob = model->open(QStringLiteral("bob@example.org"), true);
  requests.holdAnswers = true;
  ASSERT_TRUE(model->send(*bob, QStringLiteral("went"), model.get(), {}));
  std::optional<QString> failure;
  ASSERT_TRUE(model->send(*bob, QStringLiteral("lost?"), model.get(),
                          [&failure](bool ok, const QString& why) { failure = ok ? QString() : why; }));
  // Each own message carries an id of its own, answered by its send's answer
  // (in the answers' order, not the sends'); nothing else carries one.
  ASSERT_EQ(view.tab(bob)->lines.size(), 2u);
  const QString went = view.tab(bob)->lines[0].entryId;
  const QString lost = view.tab(bob)->lines[1].entryId;
  EXPECT_FALSE(went.isEmpty());
  EXPECT_NE(went, lost);
  EXPECT_TRUE(view.answers.isEmpty());
  requests.answer(1, false, QStringLiteral("not connected"));
  requests.answer(0, true, {});
  EXPECT_EQ(view.answers, (QStringList{lost + "|unsent", went + "|sent"}));
  EXPECT_EQ(failure, std::optional<QString>(QStringLiteral("not connected")));
  EXPECT_EQ(view.texts(bob), (QStringList{"went", "lost?", "! This message was not sent: lost?"}));
  EXPECT_TRUE(view.tab(bob)->lines[2].entryId.isEmpty());
  EXPECT_EQ(view.tab(bob)->field, QStringLiteral("lost?"));
  EXPECT_EQ(stored(QStringLiteral("bob@example.org")), QStringList{"out|went"});
  // An answer after the chat closed marks nothing.
  ASSERT_TRUE(model->send(*bob, QStringLiteral("late"), model.get(), {}));
  closeChat(bob, false);
  requests.answer(2, false, QStringLiteral("gone"));
  EXPECT_EQ(view.answers.size(), 2);
  // Refusals say why and send nothing.
  ChatSession* carol = model->open(QStringLiteral("carol@example.org"), true);
  struct Refusal {
    const char* name;
    QString text;
    bool loggedIn;
  };
  for (const Refusal& r : {Refusal{"spaces", "   ", true}, Refusal{"empty", "", true}, Refusal{"logged out", "x", false}}) {
    session.loggedIn = r.loggedIn;
    EXPECT_TRUE(model->sendRefusal(carol, r.text)) << r.name;
    EXPECT_FALSE(model->send(*carol, r.text, model.get(), {})) << r.name;
  }
  session.loggedIn = true;
  EXPECT_FALSE(model->sendRefusal(carol, QStringLiteral("\t")));
  EXPECT_EQ(requests.messages.size(), 3u);
  // Without a tab: the chat opens behind the others with the mark and the text.
  ChatSession* dave = model->messageNotSent(QStringLiteral("dave@example.org/pc"), QStringLiteral("see you"));
  ASSERT_TRUE(dave);
  EXPECT_TRUE(dave->state().isUnread());
  EXPECT_EQ(view.tab(dave)->field, QStringLiteral("see you"));
  EXPECT_EQ(model->messageNotSent(QStringLiteral("carol@example.org"), QStringLiteral("x")), nullptr);
}

TEST_F(ChatSessionsTest, GatewayRepliesGoToTheirSmsChatOthersSmsTextIsAChat) {
  const QString number = QStringLiteral("15551230004");
  const QString gateway = number + QStringLiteral("@sms.example.org");
  // A chat that lists someone else is not the one.
  view.sms.push_back(std::make_unique<FakeSmsChat>());
  view.sms.back()->recipients << QStringLiteral("447700900123@sms.example.org");
  model->receive(QStringLiteral("(sms) code 1234"), gateway + QStringLiteral("/gw"), {}, {}, false);
  EXPECT_EQ(view.smsOpened, QStringList{gateway + QLatin1Char('|') + number});
  ASSERT_EQ(view.sms.size(), 2u);
  model->receive(QStringLiteral("again"), gateway, {}, {}, false);
  EXPECT_EQ(view.smsOpened.size(), 1);
  EXPECT_EQ(view.sms[1]->shown, (QStringList{gateway + "|(sms) code 1234", gateway + "|again"}));
  EXPECT_TRUE(view.sms[0]->shown.isEmpty());
  EXPECT_TRUE(view.tabs.empty());
  EXPECT_EQ(notices->size(), 2);
  EXPECT_TRUE(stored(gateway).isEmpty());
  EXPECT_FALSE(QDir(history->chatFolder(gateway)).exists());
  // No chat message to the gateway.
  ChatSession* direct = model->open(gateway, true);
  ASSERT_TRUE(direct);
  EXPECT_TRUE(model->sendRefusal(direct, QStringLiteral("hi")));
  EXPECT_FALSE(model->send(*direct, QStringLiteral("hi"), model.get(), {}));
  EXPECT_TRUE(requests.messages.empty());
  closeChat(direct, false);

  // Only the gateway opens SMS chats: "(sms)" from another sender is a chat.
  model->receive(QStringLiteral("(SMS) from bob"), QStringLiteral("bob@example.org"), {}, {}, false);
  EXPECT_EQ(view.smsOpened.size(), 1);
  ASSERT_TRUE(model->find(QStringLiteral("bob@example.org")));
  EXPECT_EQ(stored(QStringLiteral("bob@example.org")), QStringList{"in|(SMS) from bob"});
  // No chat could be made, or no number: dropped, nothing opened.
  view.smsRefused = true;
  model->receive(QStringLiteral("lost"), QStringLiteral("15550000000@sms.example.org"), {}, {}, false);
  model->receive(QStringLiteral("odd"), QStringLiteral("not-a-number@sms.example.org"), {}, {}, false);
  EXPECT_EQ(view.smsOpened.size(), 2);
  EXPECT_EQ(view.sms.size(), 2u);
  EXPECT_EQ(view.tabs.size(), 1u);
}

TEST_F(ChatSessionsTest, NewSendersPastTheBoundWaitStoredThenOpenInOrder) {
  makeModel(2);
  for (int i = 0; i < 4; ++i)
    model->receive(QStringLiteral("from %1").arg(i), QStringLiteral("peer%1@example.org/r").arg(i), {}, {}, false);
  model->receive(QStringLiteral("again 3"), QStringLiteral("PEER3@example.org/r2"), {}, {}, false);
  EXPECT_EQ(view.tabs.size(), 2u);
  EXPECT_EQ(model->pendingCount(), 2);
  // Every sender but the one in front is told once.
  EXPECT_EQ(notices->size(), 3);
  EXPECT_EQ(stored(QStringLiteral("peer3@example.org")), (QStringList{"in|from 3", "in|again 3"}));
  // A closed tab lets the oldest waiting sender in.
  closeChat(model->find(QStringLiteral("peer0@example.org")), false);
  model->openNextPending();
  ChatSession* peer2 = model->find(QStringLiteral("peer2@example.org"));
  ASSERT_TRUE(peer2);
  EXPECT_TRUE(peer2->state().isUnread());
  EXPECT_EQ(model->pendingCount(), 1);
  // The user opens a waiting one: its messages once each, not again from the history.
  ChatSession* peer3 = model->open(QStringLiteral("peer3@example.org"), true);
  ASSERT_TRUE(peer3);
  EXPECT_EQ(peer3->state().fullUid(), QStringLiteral("peer3@example.org/r2"));
  EXPECT_EQ(view.texts(peer3), (QStringList{"from 3", "again 3"}));
  EXPECT_FALSE(peer3->state().isUnread());
  EXPECT_EQ(model->pendingCount(), 0);
}

TEST_F(ChatSessionsTest, PresenceLinesOnlyAfterTheFirst15Seconds) {
  ChatSession* bob = model->open(QStringLiteral("bob@example.org"), true);
  model->contactWentOffline(QStringLiteral("bob@example.org"));
  EXPECT_TRUE(view.tab(bob)->lines.empty());
  wall = wall.addSecs(20);
  model->contactWentOffline(QStringLiteral("bob@example.org"));
  model->contactHasStatus(QStringLiteral("bob@example.org"), velto::ContactPresence::Away, QStringLiteral("lunch"));
  model->contactHasStatus(QStringLiteral("bob@example.org"), velto::ContactPresence(9), QStringLiteral("?"));
  EXPECT_EQ(view.texts(bob), (QStringList{"! \u2068Bob\u2069 has gone offline.", "! \u2068Bob\u2069 went away.",
                                          "!   Away Message: \u2068lunch\u2069"}));
  EXPECT_EQ(bob->state().peerChatState(), 3);
}

// A peer's name and note in the presence lines: one line each, each in its
// own isolate, so an override in them cannot turn the sentence around.
TEST_F(ChatSessionsTest, PresenceLinesIsolateThePeersNameAndNote) {
  const QString mallory = QStringLiteral("mallory@example.org");
  contacts.profiles[mallory] = QVariantMap{{"full_name", QString::fromUcs4(U"\u202EBob\u200B\u2028")}};
  ChatSession* chat = model->open(mallory, true);
  ASSERT_TRUE(chat);
  wall = wall.addSecs(20);
  const QString note = QString::fromUcs4(U"\u2067lunch\n\u202Euntil 2\u2069\u2069");
  struct Case {
    velto::ContactPresence presence;
    QStringList lines;
  } cases[] = {
      {velto::ContactPresence::Away, {"! \u2068Bob\u2069 went away.", "!   Away Message: \u2068lunch until 2\u2069"}},
      {velto::ContactPresence::Available,
       {"! \u2068Bob\u2069 is available.", "!   Status Message: \u2068lunch until 2\u2069"}},
      {velto::ContactPresence::Idle, {"! \u2068Bob\u2069 went idle."}},
  };
  QStringList expected;
  for (const Case& c : cases) {
    model->contactHasStatus(mallory, c.presence, note);
    expected << c.lines;
    EXPECT_EQ(view.texts(chat), expected);
  }
  // A note that shows nothing makes no line of its own.
  model->contactHasStatus(mallory, velto::ContactPresence::Away, QString::fromUcs4(U"\u200B\u202E\n"));
  expected << QStringLiteral("! \u2068Bob\u2069 went away.");
  EXPECT_EQ(view.texts(chat), expected);
  model->contactCameOnline(mallory);
  model->contactWentOffline(mallory);
  expected << QStringLiteral("! \u2068Bob\u2069 has come online.")
           << QStringLiteral("! \u2068Bob\u2069 has gone offline.");
  EXPECT_EQ(view.texts(chat), expected);
}

// A room's lines as the history browser reads them: its folder, each day, each line.
QStringList roomHistory(const velto::HistoryStore& history, const QString& room) {
  QStringList read;
  velto::ChatHistoryIndex index(history.accountFolder());
  const QList<velto::ChatHistoryIndex::Chat> chats = index.chats();
  for (const velto::ChatHistoryIndex::Day& day : index.days(chats, {})) {
    EXPECT_EQ(day.roomId, room);
    QStringList lines;
    QString error;
    EXPECT_TRUE(velto::ChatHistoryIndex::readDay(day.path, &lines, &error)) << error.toStdString();
    for (const QString& l : lines) {
      const std::optional<velto::HistoryStore::Entry> e = velto::HistoryStore::parseLine(l, day.date);
      EXPECT_TRUE(e) << l.toStdString();
      if (e) read << (e->received ? QStringLiteral("in ") : QStringLiteral("out ")) + e->name + QLatin1Char('|') + e->text;
    }
  }
  return read;
}

// Our words are shown when the room echoes them, as our own, and stored
// once whichever of the send and the echo comes first; none is lost when
// the echo never comes. Others' words are stored under the person the room
// names; the room's replay of its past as we join again is shown, not
// stored twice; the room's own word is a notice, not stored.
TEST_F(ChatSessionsTest, RoomMessagesShowOurEchoAsOursAndStoreEachMessageOnce) {
  const QString room = QStringLiteral("team@conference.example.org");
  const QString at = room + QLatin1Char('/');
  EXPECT_FALSE(model->roomMessage(room, QStringLiteral("nobody"), at + QStringLiteral("bob"), {}));
  ChatSession* team = model->openRoom(room, QStringLiteral("alice@example.org"));
  ASSERT_TRUE(team);
  EXPECT_EQ(team->kind(), ChatKind::Room);
  EXPECT_EQ(model->find(room), nullptr);  // not a one-to-one chat
  view.rooms[room][QStringLiteral("bobby")] = QStringLiteral("bob@example.org");
  EXPECT_TRUE(model->isOwnInRoom(room, QStringLiteral("ALICE@example.org")));
  EXPECT_FALSE(model->isOwnInRoom(room, QStringLiteral("bobby")));
  EXPECT_FALSE(model->isOwnInRoom(QStringLiteral("other@conference.example.org"), QStringLiteral("alice@example.org")));

  struct Step {
    const char* what;
    const char* text;
    const char* nickname;  // null: the engine took our message (roomMessageSent)
    const char* stamp;
    bool own;
  };
  const Step steps[] = {
      {"sent, then its echo", "hello room", nullptr, "", false},
      {"", "hello room", "alice@example.org", "", true},
      {"its echo before the send's answer", "quick", "Alice@Example.org", "", true},
      {"", "quick", nullptr, "", false},
      {"sent, never echoed", "no echo", nullptr, "", false},
      {"a peer, stamped", "<b>hi</b> all", "bobby", "20080102T03:04:05", false},
      {"a nickname the room names no one by", "from afar", "ghost", "", false},
      {"the replay of the room's past on a new join", "<b>hi</b> all", "bobby", "20080102T03:04:05", false},
      {"", "an old one of ours", "alice@example.org", "20080102T03:05:00", true},
  };
  QStringList shown;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    if (!s.nickname) {
      model->roomMessageSent(room, QString::fromUtf8(s.text));
      continue;
    }
    const std::optional<ChatLine> line =
        model->roomMessage(room, QString::fromUtf8(s.text), at + QString::fromUtf8(s.nickname), QString::fromUtf8(s.stamp));
    ASSERT_TRUE(line);
    EXPECT_EQ(line->own, s.own);
    EXPECT_FALSE(line->notice);
    shown << (s.own ? QStringLiteral("*") : QString()) + line->senderId + QLatin1Char('|') + line->text;
  }
  EXPECT_EQ(shown, (QStringList{"*alice@example.org|hello room", "*alice@example.org|quick", "bobby|<b>hi</b> all",
                                "ghost|from afar", "bobby|<b>hi</b> all", "*alice@example.org|an old one of ours"}));
  const std::optional<ChatLine> stamped =
      model->roomMessage(room, QStringLiteral("later"), at + QStringLiteral("ghost"), QStringLiteral("20080102T03:04:06"));
  ASSERT_TRUE(stamped);
  EXPECT_EQ(stamped->when.toUTC(), QDateTime(QDate(2008, 1, 2), QTime(3, 4, 6), QTimeZone::utc()));
  const std::optional<ChatLine> subject = model->roomMessage(room, QStringLiteral("Topic: plans"), room, {});
  ASSERT_TRUE(subject);
  EXPECT_TRUE(subject->notice);

  // Each message once, the stamped ones on their own day (2008) before today's.
  EXPECT_EQ(roomHistory(*history, room),
            (QStringList{"in bob|<b>hi</b> all", "in ghost|later", "out alice|hello room", "out alice|quick",
                         "out alice|no echo", "in ghost|from afar"}));
  // The one-to-one reader never returns room lines.
  EXPECT_TRUE(history->recentMessages(room, 10).isEmpty());
  // Live messages of others, not looking at the room: told, under the room's id; the replay and ours are not.
  QStringList told;
  for (const QList<QVariant>& n : *notices) told << n[0].toString() + QLatin1Char('|') + n[1].toString() + QLatin1Char('|') + n[2].toString();
  EXPECT_EQ(told, (QStringList{room + "|ghost|from afar"}));

  model->closeRoom(room);
  EXPECT_EQ(model->findRoom(room), nullptr);
  EXPECT_FALSE(model->roomMessage(room, QStringLiteral("after"), at + QStringLiteral("bobby"), {}));
}

}  // namespace
