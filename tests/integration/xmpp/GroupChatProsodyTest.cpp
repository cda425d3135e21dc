// Group chat between our client and a slixmpp client on prosody's
// conference component: a room we create is unlocked by the owner's
// default configuration, the other client joins, is invited, sends us a
// private message, and sees us leave.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "engine/xmpp/JClient.h"
#include "testbed/prosody/ProsodyServer.h"
#include "testbed/slixmpp/SlixPeer.h"
#include "tests/engine/xmppclient/ClientEvents.h"
#include "tests/integration/xmpp/ProsodyPeers.h"
#include "tests/support/EventLines.h"

namespace korvane {
namespace {

using testing_xmpp::ClientEvents;

// Group-chat presences and private messages as lines.
class RoomRecorder : public MucHandler, public MessageHandler, public testsupport::EventLines {
 public:
  void handleMuc(iksid* from, kvx_subtype subtype, kvx_showtype, const char*, const char*, const char* affiliation,
                 const char* role, const char* code, const char*) override {
    add("muc " + std::string(from && from->full ? from->full : "-") + " " + std::to_string(subtype) + " " +
        (affiliation ? affiliation : "-") + " " + (role ? role : "-") + " " + (code ? code : "-"));
  }
  void handleMessage(iksid* from, kvx_subtype subtype, const char* body, const char*) override {
    add("message " + std::string(from && from->full ? from->full : "-") + " " + std::to_string(subtype) + " " +
        (body ? body : ""));
  }
};

class GroupChatProsodyTest : public testing_xmpp::ProsodyPeersTest {};

TEST_F(GroupChatProsodyTest, CreateUnlockJoinInvitePrivateMessageLeave) {
  auto bobPeer = peer("bob", "a");
  ASSERT_FALSE(HasFailure());
  testbed::SlixPeer& bob = *bobPeer;

  ClientEvents events;
  auto alice = aliceClient(events);
  JClient& client = *alice;
  RoomRecorder room;
  client.registerMucHandler(&room);
  client.registerMessageHandler(&room);
  ASSERT_EQ(client.init(), 0);
  ASSERT_TRUE(client.connectAndWait(15000)) << server->log();

  // The room named with its domain, so the owner request cannot fall back
  // to the plain room id: it must still go to the bare room.
  const std::string roomJid = "lounge@" + server->mucDomain();
  char error[256] = {};
  ASSERT_FALSE(client.joinMUC(roomJid, "", "Alice", error, 0, 0, 0, 0)) << error;
  EXPECT_FALSE(room.waitPrefix("muc " + roomJid + "/Alice 14 owner moderator").empty()) << room.all();
  ASSERT_FALSE(client.acceptDefaultMUC(roomJid, "", error)) << error;

  // Unlocked: Bob may enter. A locked room refuses him (item-not-found)
  // until prosody has handled the owner's request, so he tries again.
  std::string joined;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (joined.empty() && std::chrono::steady_clock::now() < deadline) {
    bob.send("<presence to='" + roomJid + "/Bob'><x xmlns='http://jabber.org/protocol/muc'/></presence>");
    std::string answer = bob.waitFor({"from=\"" + roomJid + "/Bob\""});
    if (answer.find("type=\"error\"") == std::string::npos) joined = answer;
  }
  ASSERT_FALSE(joined.empty()) << [&] {
    std::string all;
    for (const auto& l : bob.received()) all += l + "\n";
    return all;
  }();
  EXPECT_FALSE(room.waitPrefix("muc " + roomJid + "/Bob 14 none participant").empty()) << room.all();

  ASSERT_FALSE(client.inviteToMUC("bob", "", roomJid, "", "come in", error)) << error;
  const std::string invite = bob.waitFor({"<invite", "come in"});
  EXPECT_NE(invite.find("from=\"" + roomJid + "\""), std::string::npos) << invite;

  bob.send("<message to='" + roomJid + "/Alice' type='chat'><body>just you</body>"
           "<x xmlns='http://jabber.org/protocol/muc#user'/></message>");
  EXPECT_EQ(room.waitPrefix("message " + roomJid + "/Bob"), "message " + roomJid + "/Bob 2 just you") << room.all();

  ASSERT_FALSE(client.sendMessage(roomJid, "hello room", error, true)) << error;
  EXPECT_FALSE(bob.waitFor({"type=\"groupchat\"", "hello room"}).empty());

  ASSERT_FALSE(client.leaveMUC(roomJid, "", "Alice", error)) << error;
  EXPECT_FALSE(bob.waitFor({"from=\"" + roomJid + "/Alice\"", "type=\"unavailable\""}).empty());
  client.disconnect();
  char late[256] = {};
  EXPECT_TRUE(client.leaveMUC(roomJid, "", "Alice", late));
  EXPECT_STREQ(late, "xmpp subsystem not connected");
}

}  // namespace
}  // namespace korvane
