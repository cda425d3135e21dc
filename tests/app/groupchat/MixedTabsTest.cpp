// One chat window for every kind of conversation: a one-to-one chat, a
// group room and an SMS chat side by side, one toolbar for the selected one.
#include <QApplication>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include "app/chat/ChatInputField.h"
#include "app/chat/ChatTabBar.h"
#include "app/chat/ChatTabView.h"
#include "app/chat/ChatWindowToolbar.h"
#include "app/chat/SMSChatObject.h"
#include "app/chat/SmsChatTab.h"
#include "app/groupchat/MucChatView.h"
#include "app/groupchat/MucChatWindowController.h"
#include "tests/app/chat/ChatTestSupport.h"
#include "tests/app/groupchat/HostChatWindow.h"
#include "tests/app/support/FakeChatRequests.h"
#include "tests/app/support/FakeContactDirectory.h"
#include "tests/support/WindowTests.h"

namespace velto {
namespace {

const QString kMixedShots = QStringLiteral("chat-tabs");
const QString kPeer = QStringLiteral("bob@velto.test");
const QString kTalk = QStringLiteral("talk@conference.velto.test");
const QString kLater = QStringLiteral("later@conference.velto.test");
const QString kSms = QStringLiteral("15035550100@sms.velto.test");

struct MixedTabs {
  MixedTabs() {
    MucChatWindowController::Hooks hooks;
    hooks.chatWindow = host.window.get();
    hooks.settings = &host.settings;
    session.ownId = QStringLiteral("alice@velto.test");
    session.domain = QStringLiteral("velto.test");
    session.sipRegistered = session.xmppRegistered = true;
    session.credit = QStringLiteral("1.00");
    hooks.session = &session;
    // People of our own service without a profile: chat, files, video and calls to all.
    hooks.contacts = &contacts;
    hooks.requests = &requests;
    hooks.transcripts = host.profile.get();
    hooks.opener = &host.opener;
    rooms = std::make_unique<MucChatWindowController>(hooks);
  }
  ~MixedTabs() { rooms.reset(); }

  // An SMS chat to one priced number, put in its tab as the session does.
  SMSChatObject* openSms(const QString& chatId) {
    SMSChatObject::Parts parts;
    parts.settings = &host.settings;
    parts.transcripts = host.profile.get();
    parts.session = &session;
    auto* chat = new SMSChatObject(std::move(parts), chatId);
    if (!host.window->addHostedChat(smsChatTab(chat), true)) {
      delete chat;
      return nullptr;
    }
    chat->addRecipient({chatId, {}, QStringLiteral("+15035550100"), true, 0.05, {}});
    host.window->validateToolbar();
    return chat;
  }

  TabbedChatWindowController& window() { return *host.window; }
  // Keys as the user types them: into whatever has the focus.
  void keys(Qt::Key key, Qt::KeyboardModifiers modifiers) {
    QWidget* target = QApplication::focusWidget();
    QTest::keyClick(target ? target : host.window.get(), key, modifiers);
  }
  bool on(ChatToolbarItem item) { return window().toolbar()->itemAction(item)->isEnabled(); }
  // Profile, Call, Video Call, Send File, History, Group Chat, Print as 1/0.
  QString toolbarStates() {
    using I = ChatToolbarItem;
    QString s;
    for (I item : {I::Profile, I::Call, I::VideoCall, I::SendFile, I::History, I::GroupChat, I::Print})
      s += on(item) ? QLatin1Char('1') : QLatin1Char('0');
    return s;
  }

  HostChatWindow host;
  FakeSessionState session;
  FakeContactDirectory contacts;
  FakeChatRequests requests;
  std::unique_ptr<MucChatWindowController> rooms;
};

TEST(ChatWindowTabs, OneToOneGroupAndSmsTabsShareTheWindowItsKeysAndItsToolbar) {
  VELTO_REQUIRE_WINDOWS();
  MixedTabs f;
  TabbedChatWindowController& w = f.window();
  ChatTabView* chat = w.showChatForUser(kPeer);
  ASSERT_TRUE(chat);
  ASSERT_TRUE(chattests::waitReady(*chat->transcript()));
  MucChatView* room = f.rooms->openRoom(kTalk);
  ASSERT_TRUE(room);
  f.rooms->userJoined(QStringLiteral("alice@velto.test/pc"), QStringLiteral("alice@velto.test"), kTalk);
  f.rooms->userJoined(kPeer + QStringLiteral("/home"), kPeer, kTalk);
  QPointer<SMSChatObject> sms = f.openSms(kSms);
  ASSERT_TRUE(sms);
  ASSERT_TRUE(chattests::waitReady(*sms->transcript()));
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));

  // Three tabs in the order they opened, the newest selected.
  ASSERT_EQ(w.chatCount(), 3);
  EXPECT_EQ(w.tabBar()->tabText(0), "bob");
  EXPECT_EQ(w.tabBar()->tabText(1), "talk");
  EXPECT_EQ(w.tabBar()->tabText(2), kSms);
  EXPECT_EQ(w.currentPage(), sms.data());
  EXPECT_EQ(w.chatAt(1), nullptr);
  EXPECT_EQ(w.hostedChat(room)->kind, HostedChat::Kind::Group);

  // The SMS chat: its one recipient is the person; calls, no files, no history.
  EXPECT_EQ(w.windowTitle(), "15035550100");
  EXPECT_EQ(f.toolbarStates(), "1100001");
  EXPECT_FALSE(chattests::shot(&w, kMixedShots, "sms-selected").isEmpty());

  // Ctrl+Tab goes round every kind: the one-to-one chat, with every item of its peer.
  f.keys(Qt::Key_Tab, Qt::ControlModifier);
  EXPECT_EQ(w.currentChat(), chat);
  EXPECT_EQ(w.windowTitle(), "bob");
  EXPECT_EQ(f.toolbarStates(), "1111111");
  EXPECT_FALSE(chattests::shot(&w, kMixedShots, "one-to-one-selected").isEmpty());

  // The room: nobody selected, only history, group chat and print; a participant selected, that person's.
  f.keys(Qt::Key_Tab, Qt::ControlModifier);
  EXPECT_EQ(w.currentPage(), room);
  EXPECT_EQ(w.windowTitle(), "talk");
  EXPECT_EQ(f.toolbarStates(), "0000111");
  for (int row = 0; row < room->model()->rowCount(); ++row)
    if (room->model()->index(row).data(MucParticipantsModel::UserIdRole).toString() == kPeer)
      room->participantsList()->selectionModel()->select(room->model()->index(row), QItemSelectionModel::ClearAndSelect);
  EXPECT_EQ(f.toolbarStates(), "1111111");
  EXPECT_FALSE(chattests::shot(&w, kMixedShots, "group-selected").isEmpty());
  // The emoticon menu's choice goes into the room's field.
  w.insertEmoticon(QStringLiteral(":-)"));
  EXPECT_EQ(room->input()->toPlainText(), ":-)");
  f.keys(Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(w.currentChat(), chat);

  // A room's message while another tab is selected marks the room's tab unread until it is chosen.
  f.rooms->receiveMessage(QStringLiteral("over here"), kPeer, kTalk, QString());
  EXPECT_EQ(w.unreadCount(), 1);
  EXPECT_TRUE(w.tabBar()->isBlinking());
  w.tabBar()->setCurrentIndex(1);
  EXPECT_EQ(w.unreadCount(), 0);

  // One group or SMS chat per id, whatever the case: the open one comes forward.
  EXPECT_EQ(f.rooms->openRoom(kTalk.toUpper()), room);
  EXPECT_EQ(f.openSms(kSms.toUpper()), nullptr);
  EXPECT_EQ(w.currentPage(), sms.data());
  EXPECT_EQ(w.chatCount(), 3);

  // Closing the window with several tabs asks first, whatever their kinds.
  w.close();
  ASSERT_TRUE(w.closeQuestion());
  w.closeQuestion()->reject();
  EXPECT_EQ(w.chatCount(), 3);
  EXPECT_TRUE(f.requests.leftRooms.empty());
}

TEST(ChatWindowTabs, ClosingAGroupTabLeavesTheRoomAndTheSessionEndClosesGroupAndSmsTabsQuietly) {
  VELTO_REQUIRE_WINDOWS();
  MixedTabs f;
  TabbedChatWindowController& w = f.window();
  ChatTabView* chat = w.showChatForUser(kPeer);
  MucChatView* talk = f.rooms->openRoom(kTalk);
  ASSERT_TRUE(f.rooms->openRoom(kLater, false));
  QPointer<SMSChatObject> sms = f.openSms(kSms);
  ASSERT_TRUE(chat && talk && sms);
  // A page its owner deletes takes its tab along.
  SMSChatObject* other = f.openSms(QStringLiteral("447700900123@sms.velto.test"));
  ASSERT_TRUE(other);
  ASSERT_EQ(w.chatCount(), 5);
  delete other;
  ASSERT_EQ(w.chatCount(), 4);
  EXPECT_EQ(w.tabBar()->count(), 4);
  EXPECT_EQ(w.tabBar()->tabText(3), kSms);

  // Ctrl+W on the room's tab: the room is left, its tab gone.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  w.selectPage(talk);
  f.keys(Qt::Key_W, Qt::ControlModifier);
  EXPECT_EQ(f.requests.leftRooms, std::vector<QString>({kTalk}));
  EXPECT_EQ(f.rooms->roomIds(), QStringList({kLater}));
  EXPECT_EQ(w.chatCount(), 3);
  EXPECT_EQ(w.findHostedChat(kTalk), nullptr);

  // The session's end: group and SMS tabs close, no room hears of it; the one-to-one chat stays.
  w.closeMultiUserChats();
  EXPECT_EQ(w.chatCount(), 1);
  EXPECT_EQ(w.chatAt(0), chat);
  EXPECT_EQ(f.rooms->roomCount(), 0);
  EXPECT_EQ(f.requests.leftRooms, std::vector<QString>({kTalk}));
  EXPECT_TRUE(QTest::qWaitFor([&] { return sms.isNull(); }, 10000));
  EXPECT_EQ(w.windowTitle(), "bob");
  EXPECT_FALSE(chattests::shot(&w, kMixedShots, "after-session-end").isEmpty());
}

}  // namespace
}  // namespace velto
