#include "app/core/chat/ChatSessions.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app/core/chat/ChatHistoryIndex.h"
#include "app/core/chat/HistoryStore.h"
#include "app/core/services/Settings.h"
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
  QStringList smsRecipients() const override { return recipients; }
  void showSmsLine(const ChatLine& line) override { shown << line.senderId + QLatin1Char('|') + line.text; }
  using velto::SmsChatPort::smsRecipientsChanged;
};

// The window as the model sees it: tabs, the lines each got, the field texts.
struct FakeChatView : velto::ChatSessionsView {
  struct Tab {
    ChatSession* chat;
    std::vector<ChatLine> lines;
    QString field;
  };
  std::vector<Tab> tabs;
  // The rooms' lines and fields (their tabs are hosted ones).
  std::vector<Tab> rooms_;
  int hostedTabs = 0;
  ChatSessions* model = nullptr;  // SMS chats opened here join it, as the window's do
  ChatSession* front = nullptr;
  int attentions = 0;
  std::map<QString, std::map<QString, QString>> rooms;  // room -> nickname -> person
  std::vector<std::unique_ptr<FakeSmsChat>> sms;
  QStringList smsOpened;  // "sender|number"
  bool smsRefused = false;

  Tab* tab(const ChatSession* chat) {
    for (Tab& t : tabs)
      if (t.chat == chat) return &t;
    for (Tab& t : rooms_)
      if (t.chat == chat) return &t;
    return nullptr;
  }
  Tab& room(ChatSession* chat) {
    if (Tab* t = tab(chat)) return *t;
    rooms_.push_back({chat, {}, {}});
    return rooms_.back();
  }
  int tabCount() const override { return static_cast<int>(tabs.size()) + hostedTabs; }
  void openTab(ChatSession& chat, bool select) override {
    tabs.push_back({&chat, {}, {}});
    if (select || tabs.size() == 1) {
      front = &chat;
      chat.state().setSelected(true);
    }
  }
  void showLine(ChatSession& chat, const ChatLine& line) override {
    (chat.kind() == ChatKind::Room ? room(&chat) : *tab(&chat)).lines.push_back(line);
  }
  // "entry id|sent" or "entry id|unsent" per send answer, in order.
  QStringList answers;
  void sendAnswered(ChatSession& chat, const QString& entryId, bool sent) override {
    EXPECT_TRUE(tab(&chat)) << entryId.toStdString();
    answers << entryId + (sent ? QStringLiteral("|sent") : QStringLiteral("|unsent"));
  }
  void refresh(ChatSession&) override {}
  bool inFront(const ChatSession& chat) const override { return front == &chat; }
  void attention() override { ++attentions; }
  bool fieldHasText(const ChatSession& chat) const override {
    for (const std::vector<Tab>* list : {&tabs, &rooms_})
      for (const Tab& t : *list)
        if (t.chat == &chat) return !t.field.isEmpty();
    return false;
  }
  void putBack(ChatSession& chat, const QString& text) override {
    Tab& t = chat.kind() == ChatKind::Room ? room(&chat) : *tab(&chat);
    if (t.field.isEmpty()) t.field = text;
  }
  std::optional<QString> roomOccupant(const QString& roomId, const QString& nickname) const override {
    const auto room = rooms.find(roomId);
    if (room == rooms.end()) return std::nullopt;
    const auto person = room->second.find(nickname);
    return person == room->second.end() ? QString() : person->second;
  }
  velto::SmsChatPort* openSmsChat(const QString& senderId, const QString& number) override {
    smsOpened << senderId + QLatin1Char('|') + number;
    if (smsRefused) return nullptr;
    sms.push_back(std::make_unique<FakeSmsChat>());
    sms.back()->id = number + QStringLiteral(" - SMS@sms.example.org");
    sms.back()->recipients << senderId;
    if (model) EXPECT_TRUE(model->openSms(*sms.back()));
    return sms.back().get();
  }
  QStringList smsActive;  // the SMS chats told of a message, by id
  void smsActivity(ChatSession& chat) override { smsActive << chat.id(); }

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
    parts.settings = &settings;
    parts.contacts = &contacts;
    parts.history = history.get();
    parts.nowMs = [this] { return clock; };
    parts.now = [this] { return wall; };
    parts.maxMessageTabs = maxTabs;
    model = std::make_unique<ChatSessions>(std::move(parts));
    model->setView(&view);
    view.model = model.get();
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
  velto::Settings settings{prefs};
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
  view.sms.back()->id = QStringLiteral("My SMS Chat (1)@sms.example.org");
  view.sms.back()->recipients << QStringLiteral("447700900123@sms.example.org");
  ASSERT_TRUE(model->openSms(*view.sms.back()));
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
  for (const velto::ChatHistoryObject& day : index.days(chats, {})) {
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

// A peer's text inside a sentence of ours: in an isolate of its own.
QString iso(const QString& text) { return QChar(0x2068) + text + QChar(0x2069); }

// What the room shows for each of its events, in order: our own join
// once, another's arrival once, a leave, the subject set, said again (no
// line) and removed; an occupant's typing, ours echoed back being none.
TEST_F(ChatSessionsTest, RoomJoinsLeavesAndSubjectsAreSaidOnceEachAsTextLines) {
  const QString room = QStringLiteral("team@conference.example.org");
  EXPECT_FALSE(model->roomJoined(room, QStringLiteral("bob@example.org"), QStringLiteral("bob@example.org")));
  ChatSession* team = model->openRoom(room, QStringLiteral("alice@example.org"));
  ASSERT_TRUE(team);
  enum Kind { Join, Leave, Subject };
  struct Event {
    Kind kind;
    const char* who;      // the user id (a subject's setter's nickname)
    const char* nick;     // the nickname (a subject's text)
    bool changed;
    QString line;         // the notice it gives; empty: none
  };
  const QString hostile = QStringLiteral("<i>Mod</i> & ../x");
  const Event events[] = {
      {Join, "alice@example.org/pc", "alice@example.org", true, "You have joined the chat room."},
      {Join, "alice@example.org/pc", "alice@example.org", true, {}},
      {Join, "bob@example.org/home", "bob@example.org", true, iso("Bob") + " has joined the chat room."},
      {Join, "bob@example.org/home", "bob@example.org", true, {}},
      {Join, "<i>Mod</i> & ../x", "<i>Mod</i> & ../x", true, iso(hostile) + " has joined the chat room."},
      {Subject, "", "Plans <b>now</b>", true, "The subject is: " + iso("Plans <b>now</b>")},
      {Subject, "bob@example.org", "Plans <b>now</b>", false, {}},
      {Subject, "bob@example.org", "Friday", true, iso("Bob") + " has set the subject: " + iso("Friday")},
      {Subject, "", "", true, "The subject has been removed."},
      {Leave, "bob@example.org/home", "bob@example.org", true, iso("Bob") + " has left the chat room."},
      {Leave, "bob@example.org/home", "bob@example.org", false, {}},
      {Leave, "<i>Mod</i> & ../x", "<i>Mod</i> & ../x", true, iso(hostile) + " has left the chat room."},
  };
  for (const Event& e : events) {
    const QString who = QString::fromUtf8(e.who), nick = QString::fromUtf8(e.nick);
    SCOPED_TRACE((who + QLatin1Char(' ') + nick).toStdString());
    const size_t before = view.room(team).lines.size();
    const bool changed = e.kind == Join    ? model->roomJoined(room, who, nick)
                         : e.kind == Leave ? model->roomLeft(room, who, nick)
                                           : model->roomSubject(room, who, nick);
    EXPECT_EQ(changed, e.changed);
    const std::vector<ChatLine>& lines = view.room(team).lines;
    if (e.line.isEmpty()) {
      EXPECT_EQ(lines.size(), before);
      continue;
    }
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_TRUE(lines.back().notice);
    EXPECT_EQ(lines.back().text, e.line);
  }
  EXPECT_EQ(team->subject(), QString());
  EXPECT_TRUE(team->joined());
  EXPECT_EQ(team->people()->participants().size(), 1u);  // ourselves
  // Typing marks: others' are set; ours, passed back by the room, are none.
  ASSERT_TRUE(model->roomJoined(room, QStringLiteral("carol@example.org/x"), QStringLiteral("carol@example.org")));
  EXPECT_TRUE(model->roomChatState(room, QStringLiteral("carol@example.org"), korvane::KORVCS_COMPOSING));
  EXPECT_FALSE(model->roomChatState(room, QStringLiteral("ALICE@example.org"), korvane::KORVCS_COMPOSING));
  EXPECT_EQ(team->people()->find(QStringLiteral("carol@example.org"))->presenceChatState, korvane::KORVCS_COMPOSING);
  EXPECT_EQ(team->people()->find(QStringLiteral("alice@example.org"))->presenceChatState, korvane::KORVCS_ACTIVE);
  // An invitee is pending until joining; none of it is history.
  EXPECT_TRUE(model->roomInvited(room, QStringLiteral("dave@example.org")));
  EXPECT_FALSE(model->roomInvited(room, QStringLiteral("dave@example.org")));
  EXPECT_TRUE(team->people()->find(QStringLiteral("dave@example.org"))->pending);
  EXPECT_TRUE(roomHistory(*history, room).isEmpty());
  model->closeRoom(room);
  EXPECT_FALSE(model->roomSubject(room, {}, QStringLiteral("late")));
  EXPECT_FALSE(model->roomChatState(room, QStringLiteral("carol@example.org"), korvane::KORVCS_PAUSED));
}

// A room's sends: refused while logged out or blank (the text is the
// caller's to keep), to the room alone, shown at its echo and stored once;
// one the engine refuses is marked with its text back in the empty field.
// The user's typing goes to the room on the clock, none while logged out,
// none for an emptied field, none after the room closed.
TEST_F(ChatSessionsTest, RoomSendsAndTypingGoToTheRoomUnsentOnesKeepTheirText) {
  const QString room = QStringLiteral("team@conference.example.org");
  ChatSession* team = model->openRoom(room, QStringLiteral("alice@example.org"));
  ASSERT_TRUE(team);
  auto roomStates = [this] {
    QStringList out;
    for (const auto& st : requests.states)
      out << QString::number(st.state) + QLatin1Char('|') + st.userId.value_or("-") + QLatin1Char('|') +
                 st.roomId.value_or("-");
    return out;
  };
  struct Refusal {
    const char* name;
    const char* text;
    bool loggedIn;
  };
  for (const Refusal& r : {Refusal{"logged out", "hello", false}, Refusal{"spaces", "   ", true},
                           Refusal{"blanks of any kind", "\n\t ", true}, Refusal{"empty", "", true}}) {
    session.loggedIn = r.loggedIn;
    EXPECT_TRUE(model->sendRefusal(team, QString::fromUtf8(r.text))) << r.name;
    EXPECT_FALSE(model->send(*team, QString::fromUtf8(r.text), model.get(), {})) << r.name;
  }
  session.loggedIn = true;
  EXPECT_TRUE(requests.messages.empty());
  EXPECT_TRUE(view.room(team).lines.empty());

  // Typing: composing at the first keystroke, paused 5 s later, to the room.
  view.room(team).field = QStringLiteral("h");
  model->textChanged(*team);
  clock += 5000;
  model->runTypingTimers();
  EXPECT_EQ(roomStates(), (QStringList{"1|-|" + room, "2|-|" + room}));
  // The field emptied announces nothing at once; the next pause says active.
  view.room(team).field.clear();
  model->textChanged(*team);
  EXPECT_EQ(requests.states.size(), 2u);
  model->textChanged(*team);
  view.room(team).field = QStringLiteral("hello room");
  model->textChanged(*team);
  EXPECT_EQ(roomStates().back(), "1|-|" + room);

  // Sent: nothing after it, shown when the room echoes it, stored once.
  requests.holdAnswers = true;
  ASSERT_TRUE(model->send(*team, QStringLiteral("hello room"), model.get(), {}));
  EXPECT_EQ(model->nextTypingDeadline(), std::nullopt);
  ASSERT_EQ(requests.messages.size(), 1u);
  EXPECT_EQ(requests.messages[0].roomId, std::optional<QString>(room));
  EXPECT_FALSE(requests.messages[0].userId);
  EXPECT_TRUE(view.room(team).lines.empty());
  requests.answer(0, true, {});
  const std::optional<ChatLine> echo =
      model->roomMessage(room, QStringLiteral("hello room"), room + QStringLiteral("/alice@example.org"), {});
  ASSERT_TRUE(echo);
  EXPECT_TRUE(echo->own);
  EXPECT_FALSE(echo->historyPoint.isEmpty());  // stored before its echo came: shown at its place

  // Refused by the engine: marked, the text back in the empty field, not stored.
  view.room(team).field.clear();
  ASSERT_TRUE(model->send(*team, QStringLiteral("lost words"), model.get(), {}));
  requests.answer(1, false, QStringLiteral("down"));
  ASSERT_EQ(view.room(team).lines.size(), 1u);
  EXPECT_EQ(view.texts(team), QStringList{"! This message was not sent: lost words"});
  EXPECT_EQ(view.room(team).field, QStringLiteral("lost words"));
  EXPECT_EQ(roomHistory(*history, room), QStringList{"out alice|hello room"});

  // A send still out when the room closes.
  ASSERT_TRUE(model->send(*team, QStringLiteral("late"), model.get(), {}));
  // Logged out the states move but nothing goes out; a closed room says nothing more.
  const size_t sentStates = requests.states.size();
  session.loggedIn = false;
  model->textChanged(*team);
  session.loggedIn = true;
  EXPECT_EQ(requests.states.size(), sentStates);
  ASSERT_TRUE(model->nextTypingDeadline());
  model->closeRoom(room);
  clock += 60000;
  model->runTypingTimers();
  EXPECT_EQ(requests.states.size(), sentStates);
  EXPECT_EQ(model->nextTypingDeadline(), std::nullopt);
  // Its answer marks nothing and puts nothing back.
  view.room(team).field.clear();
  requests.answer(2, false, QStringLiteral("late"));
  EXPECT_EQ(view.room(team).lines.size(), 1u);
  EXPECT_TRUE(view.room(team).field.isEmpty());
}

// An SMS chat is a conversation of kind Sms while it is open: its id and
// recipients (as it tells them) route the gateway's replies; it sends no
// chat message and nothing of it is stored.
TEST_F(ChatSessionsTest, SmsChatsAreConversationsOfTheirOwnKindRoutedByTheirRecipients) {
  const QString ann = QStringLiteral("15550001111@sms.example.org");
  const QString ben = QStringLiteral("15550002222@sms.example.org");
  view.sms.push_back(std::make_unique<FakeSmsChat>());
  FakeSmsChat& chat = *view.sms.back();
  chat.id = QStringLiteral("My SMS Chat (1)@sms.example.org");
  chat.recipients << ann;
  ChatSession* sms = model->openSms(chat);
  ASSERT_TRUE(sms);
  EXPECT_EQ(sms->kind(), ChatKind::Sms);
  EXPECT_EQ(model->findSms(QStringLiteral("my sms chat (1)@SMS.example.org")), sms);
  EXPECT_EQ(model->find(chat.id), nullptr);
  EXPECT_EQ(chat.conversations(), model.get());
  // Once only; another chat of that id is none.
  EXPECT_EQ(model->openSms(chat), nullptr);
  FakeSmsChat twin;
  twin.id = chat.id.toUpper();
  EXPECT_EQ(model->openSms(twin), nullptr);
  EXPECT_TRUE(model->sendRefusal(sms, QStringLiteral("paid")));
  EXPECT_FALSE(model->send(*sms, QStringLiteral("paid"), model.get(), {}));

  // A recipient who joins later is the chat's from then on.
  model->receive(QStringLiteral("early"), ben, {}, {}, false);
  ASSERT_EQ(view.smsOpened.size(), 1);
  model->closeSms(*view.sms[1]);
  chat.recipients << ben.toUpper();
  chat.smsRecipientsChanged();
  model->receive(QStringLiteral("from ann"), ann, {}, {}, false);
  model->receive(QStringLiteral("from ben"), ben + QStringLiteral("/gw"), {}, {}, false);
  EXPECT_EQ(chat.shown, (QStringList{ann + "|from ann", ben + "|from ben"}));
  EXPECT_EQ(view.smsOpened.size(), 1);
  EXPECT_EQ(view.smsActive, (QStringList{view.sms[1]->id, chat.id, chat.id}));
  // Closed, it is no conversation: the next reply opens a chat of its own.
  model->closeSms(chat);
  EXPECT_EQ(chat.conversations(), nullptr);
  EXPECT_EQ(model->findSms(chat.id), nullptr);
  model->receive(QStringLiteral("anyone?"), ann, {}, {}, false);
  EXPECT_EQ(view.smsOpened.size(), 2);
  EXPECT_EQ(chat.shown.size(), 2);
  for (const QString& id : {ann, ben}) {
    EXPECT_TRUE(stored(id).isEmpty());
    EXPECT_FALSE(QDir(history->chatFolder(id)).exists());
  }
}

// What an SMS send's answers show, and whether the text is taken: the text
// once when it went out to anyone, then each recipient's result in order;
// when none went out it stays.
TEST(ChatSessionSms, ASendsAnswersShowTheTextOnceAndEachResultAndNoneSentKeepsIt) {
  using R = ChatSessions::SmsResult;
  const QDateTime when(QDate(2024, 5, 6), QTime(12, 0), QTimeZone::utc());
  struct Case {
    const char* name;
    QList<R> results;
    bool taken;
    QStringList lines;  // "*" before our own text, "!" before a result
  };
  const Case cases[] = {
      {"all sent", {R{"Bob (+1503)", true, {}}, R{"+4477", true, {}}}, true,
       {"*see you", "!Sent to Bob (+1503)", "!Sent to +4477"}},
      {"one refused", {R{"Bob (+1503)", false, "no route"}, R{"+4477", true, {}}}, true,
       {"*see you", "!Not sent to Bob (+1503): no route", "!Sent to +4477"}},
      {"none sent", {R{"Bob (+1503)", false, "no credit"}}, false, {"!Not sent to Bob (+1503): no credit"}},
  };
  for (const Case& c : cases) {
    const ChatSessions::SmsOutcome out = ChatSessions::smsSendOutcome(QStringLiteral("see you"), c.results, when);
    EXPECT_EQ(out.taken, c.taken) << c.name;
    QStringList lines;
    for (const ChatLine& l : out.lines) {
      EXPECT_EQ(l.when, when) << c.name;
      EXPECT_FALSE(l.own && l.notice) << c.name;
      lines << (l.own ? QStringLiteral("*") : l.notice ? QStringLiteral("!") : QString()) + l.text;
    }
    EXPECT_EQ(lines, c.lines) << c.name;
  }
}

}  // namespace
