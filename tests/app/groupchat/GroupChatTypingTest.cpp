// The user's own typing announced to a room, on a clock the test moves.
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include "app/chat/ChatInputField.h"
#include "app/groupchat/MucChatView.h"
#include "app/groupchat/MucChatWindowController.h"
#include "app/core/services/Settings.h"
#include "platform/FakePreferences.h"
#include "tests/app/groupchat/HostChatWindow.h"
#include "tests/app/support/FakeChatRequests.h"
#include "tests/app/support/FakeContactDirectory.h"

namespace velto {
namespace {

const QString kTypingRoom = QStringLiteral("typing@conference.velto.test");
const QString kOtherTypingRoom = QStringLiteral("other@conference.velto.test");

// The room's requests in the order they went out: "room message text" and "room state".
struct OrderedChatRequests : FakeChatRequests {
  void sendMessage(const QString& text, const std::optional<QString>& userId, const std::optional<QString>& roomId,
                   QObject* receiver, Done done) override {
    log.append(roomOf(userId, roomId) + QStringLiteral(" message ") + text);
    FakeChatRequests::sendMessage(text, userId, roomId, receiver, std::move(done));
  }
  void sendChatState(korvane::KORV_PRESENCE_CHAT_STATE state, const std::optional<QString>& userId,
                     const std::optional<QString>& roomId) override {
    static const char* const names[] = {"active", "composing", "paused", "inactive", "gone"};
    const char* name = state >= 0 && state <= 4 ? names[state] : "?";
    log.append(roomOf(userId, roomId) + QLatin1Char(' ') + QString::fromLatin1(name));
    FakeChatRequests::sendChatState(state, userId, roomId);
  }
  // The room's name; to a user instead of the room is wrong here.
  static QString roomOf(const std::optional<QString>& userId, const std::optional<QString>& roomId) {
    return userId ? QStringLiteral("user:") + *userId : roomId.value_or(QString()).section(QLatin1Char('@'), 0, 0);
  }
  QStringList log;
};

struct RoomTypingFixture {
  RoomTypingFixture() {
    MucChatWindowController::Hooks hooks;
    hooks.chatWindow = host.window.get();
    hooks.settings = &settings;
    session.ownId = QStringLiteral("alice@velto.test");
    session.domain = QStringLiteral("velto.test");
    hooks.session = &session;
    hooks.contacts = &contacts;
    hooks.requests = &requests;
    hooks.transcripts = host.profile.get();
    hooks.opener = &host.opener;
    window = std::make_unique<MucChatWindowController>(hooks);
  }
  // The clock moves on and the due announcements fire (what the timer does).
  void at(qint64 ms) {
    clock = ms;
    window->runTypingTimers();
  }
  platform::FakePreferences prefs;
  velto::Settings settings{prefs};
  qint64 clock = 1000;
  FakeSessionState session;
  FakeContactDirectory contacts;
  OrderedChatRequests requests;
  // The rooms' typing states go out through the window's conversations, on the test's clock.
  HostChatWindow host{nullptr, {&session, &requests, &contacts, [this] { return clock; }}};
  std::unique_ptr<MucChatWindowController> window;
};

TEST(GroupChatTyping, ComposingPausedInactiveToTheRoomAndNothingAfterASend) {
  RoomTypingFixture f;
  MucChatView* view = f.window->openRoom(kTypingRoom);
  ChatInputField* field = view->input();

  // One character, then nothing: composing at once, paused 5 s later, inactive 29 s after that.
  QTest::keyClick(field, Qt::Key_H);
  f.at(5999);
  f.at(6000);
  f.at(34999);
  f.at(35000);
  f.at(200000);
  EXPECT_EQ(f.requests.log, QStringList({"typing composing", "typing paused", "typing inactive"}));

  // Typing and sending within 5 s: composing, the message, nothing more; the
  // next keystroke announces composing again.
  f.requests.log.clear();
  field->clear();
  f.clock = 300000;
  QTest::keyClicks(field, "hi");
  f.clock = 301000;
  QTest::keyClick(field, Qt::Key_Return);
  f.at(400000);
  QTest::keyClick(field, Qt::Key_X);
  EXPECT_EQ(f.requests.log, QStringList({"typing composing", "typing message hi", "typing composing"}));

  // The room passes our own composing back: our row shows no typing mark; others' do.
  f.window->userJoined(QStringLiteral("alice@velto.test"), QStringLiteral("alice@velto.test"), kTypingRoom);
  f.window->userJoined(QStringLiteral("bob@velto.test"), QStringLiteral("bob@velto.test"), kTypingRoom);
  f.window->updateChatState(kTypingRoom, QStringLiteral("alice@velto.test"), korvane::KORVCS_COMPOSING);
  f.window->updateChatState(kTypingRoom, QStringLiteral("bob@velto.test"), korvane::KORVCS_COMPOSING);
  ASSERT_TRUE(view->room().find(QStringLiteral("alice@velto.test")));
  EXPECT_EQ(view->room().find(QStringLiteral("alice@velto.test"))->presenceChatState, 0);
  EXPECT_EQ(view->room().find(QStringLiteral("bob@velto.test"))->presenceChatState, 1);

  // Emptying the field: the pause says active.
  f.requests.log.clear();
  field->clear();
  f.at(405000);
  EXPECT_EQ(f.requests.log, QStringList({"typing active"}));
}

TEST(GroupChatTyping, EachRoomHasItsOwnStateAndNothingGoesOutLoggedOut) {
  RoomTypingFixture f;
  MucChatView* one = f.window->openRoom(kTypingRoom);
  MucChatView* two = f.window->openRoom(kOtherTypingRoom);
  QTest::keyClick(one->input(), Qt::Key_A);
  f.clock = 3000;
  QTest::keyClick(two->input(), Qt::Key_B);
  f.at(6000);
  f.at(8000);
  EXPECT_EQ(f.requests.log, QStringList({"typing composing", "other composing", "typing paused", "other paused"}));

  // Logged out: nothing is sent, but the state moves on, so the first
  // keystroke after the login waits for a pause before composing again.
  f.requests.log.clear();
  f.session.loggedIn = false;
  QTest::keyClick(one->input(), Qt::Key_C);
  f.at(20000);
  f.session.loggedIn = true;
  EXPECT_TRUE(f.requests.log.isEmpty());

  // A closed room's pending announcements are dropped with it.
  f.requests.log.clear();
  f.clock = 50000;
  QTest::keyClick(two->input(), Qt::Key_D);
  ASSERT_EQ(f.requests.log, QStringList({"other composing"}));
  f.window->closeRoom(two);
  f.at(100000);
  // The open room's inactive (due since its unsent pause) still goes out.
  EXPECT_EQ(f.requests.log, QStringList({"other composing", "typing inactive"}));
}

}  // namespace
}  // namespace velto
