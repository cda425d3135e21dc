// The chat tab's icon in the program as it ships: bob, a slixmpp peer on the
// testbed's prosody and in alice's roster, chats with her and moves through
// his presence and typing; her tab shows each as his contact row would. A
// stranger's tab shows no presence it does not know.
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/chat/ChatTabBar.h"
#include "app/chat/ChatTabView.h"
#include "app/chat/TabbedChatWindowController.h"
#include "app/core/session/ContactEntry.h"
#include "testbed/prosody/ProsodyServer.h"
#include "testbed/slixmpp/SlixPeer.h"
#include "tests/app/program/ProgramTestbed.h"
#include "tests/app/support/SlixFriends.h"

namespace velto::programtest {
namespace {

class ProgramChatTabs : public ProgramTestbed {
 protected:
  void SetUp() override {
    if (!testbed::SlixPeer::installed()) GTEST_SKIP() << "python3-slixmpp is not installed";
    ProgramTestbed::SetUp();
  }
  void TearDown() override {
    bob.reset();
    ProgramTestbed::TearDown();
  }

  std::string realm() const { return servers->prosody()->realm(); }
  QString bobId() const { return QStringLiteral("bob@") + QString::fromStdString(realm()); }

  std::unique_ptr<testbed::SlixPeer> peer(const std::string& user, const std::string& resource,
                                          const std::string& secret) {
    return slixfriends::peer(*servers->prosody(), user, resource, secret);
  }
  // Bob in alice's roster, each subscribed to the other (made from another
  // of her resources before she logs in).
  void befriendBob() {
    auto aliceOther = peer("alice", "other", servers->alice().password);
    bob = peer("bob", "b", servers->bob().password);
    ASSERT_NO_FATAL_FAILURE(slixfriends::befriend(*aliceOther, *bob, realm(), "bob", "name='bob'"));
    aliceOther->stop();
  }
  // Bob's state as alice's contact list holds it; none while unknown.
  std::optional<int> bobState() const {
    const ContactEntry* entry = session->findContactByJabberId(bobId());
    if (!entry || !entry->state) return std::nullopt;
    return int(*entry->state);
  }
  ChatTabIcon* bobsIcon() const {
    TabbedChatWindowController* window = program->shell().chatWindow();
    ChatTabView* chat = window ? window->findChat(bobId()) : nullptr;
    return chat ? window->tabBar()->iconAt(window->tabIndexOf(chat)) : nullptr;
  }

  std::unique_ptr<testbed::SlixPeer> bob;
};

TEST_F(ProgramChatTabs, BobsTabFollowsHisPresenceAndTyping) {
  ASSERT_NO_FATAL_FAILURE(befriendBob());
  ASSERT_NO_FATAL_FAILURE(startAndLogIn());
  ASSERT_TRUE(processEventsUntil([&] { return bobState() == 0; }, kDeadline)) << servers->logs();

  // His message opens her chat with him: he is available.
  const std::string alice = "alice@" + realm();
  bob->send("<message to='" + alice + "' type='chat'><body>hello alice</body></message>");
  ASSERT_TRUE(processEventsUntil([&] { return bobsIcon() != nullptr; }, kDeadline)) << servers->logs();
  TabbedChatWindowController* window = program->shell().chatWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  using Look = ChatTabIcon::Look;
  // The message came while she looked at the window: the tab is read, no flag.
  ASSERT_TRUE(processEventsUntil([&] { return !bobsIcon()->facts().unread; }, kEffectDeadline));
  EXPECT_EQ(bobsIcon()->look(), Look::Online);
  EXPECT_EQ(bobsIcon()->accessibleDescription(), QStringLiteral("Available"));
  screenshots::save(window, kGroup, QStringLiteral("chat-tab-available"));

  // Each presence he sends, then his typing, as her tab shows it.
  struct Step {
    const char* name;
    std::string stanza;
    Look look;
    const char* words;
  };
  const std::string chatState = "<message to='" + alice + "' type='chat'><";
  const std::string ns = " xmlns='http://jabber.org/protocol/chatstates'/></message>";
  const Step steps[] = {
      {"away", "<presence><show>away</show><status>lunch</status></presence>", Look::Away, "Away"},
      {"extended-away", "<presence><show>xa</show></presence>", Look::Away, "Away"},
      {"available-again", "<presence/>", Look::Online, "Available"},
      {"do-not-disturb", "<presence><show>dnd</show></presence>", Look::Away, "Away"},
      {"composing", chatState + "composing" + ns, Look::Composing, "Typing"},
      {"paused", chatState + "paused" + ns, Look::Paused, "Stopped typing"},
      {"active", chatState + "active" + ns, Look::Away, "Away"},
  };
  for (const Step& step : steps) {
    bob->send(step.stanza);
    EXPECT_TRUE(processEventsUntil([&] { return bobsIcon() && bobsIcon()->look() == step.look; }, kEffectDeadline))
        << step.name << ": contact state " << bobState().value_or(-1);
    ASSERT_TRUE(bobsIcon());
    EXPECT_EQ(bobsIcon()->accessibleDescription(), QString::fromLatin1(step.words)) << step.name;
    screenshots::save(window, kGroup, QStringLiteral("chat-tab-") + QString::fromLatin1(step.name));
  }
  // Gone: offline, and a contact of our own service takes messages meanwhile.
  bob->send("<presence type='unavailable'/>");
  EXPECT_TRUE(processEventsUntil([&] { return bobsIcon()->look() == Look::OfflineAvailable; }, kEffectDeadline))
      << "contact state " << bobState().value_or(-1);
  EXPECT_EQ(bobState(), 6);
  screenshots::save(window, kGroup, QStringLiteral("chat-tab-offline"));

  // Someone who is no contact of hers: nothing says he is gone.
  ASSERT_TRUE(servers->prosody()->addUser("carol", "carol-secret")) << servers->prosody()->error();
  auto carol = peer("carol", "c", "carol-secret");
  const QString carolId = QStringLiteral("carol@") + QString::fromStdString(realm());
  carol->send("<message to='" + alice + "' type='chat'><body>hi, we have not met</body></message>");
  ASSERT_TRUE(processEventsUntil([&] { return window->findChat(carolId) != nullptr; }, kDeadline)) << servers->logs();
  EXPECT_EQ(session->findContactByJabberId(carolId), nullptr);
  ChatTabIcon* carols = window->tabBar()->iconAt(window->tabIndexOf(window->findChat(carolId)));
  EXPECT_FALSE(carols->facts().contactState);
  // Her tab is behind bob's, unread: between the flag's blinks it shows her available.
  EXPECT_TRUE(processEventsUntil([&] { return carols->look() == Look::Online; }, kEffectDeadline));
  EXPECT_EQ(carols->accessibleDescription(), QStringLiteral("Available, Unread messages"));
  screenshots::save(window, kGroup, QStringLiteral("chat-tab-stranger"));
}

}  // namespace
}  // namespace velto::programtest
