// Group chat through the facade, as the application drives it: one facade in
// this process, logged in at the service simulator, registered at kamailio
// and on prosody's conference component (the testbed of the facade peers),
// with slixmpp as the other occupant (and contact). A room made through the
// facade, by its create or by a plain join, is open to others; a room that
// was there keeps its owner's configuration; the nickname is the
// application's, and room messages name their sender by nickname.
#include <functional>
#include <sstream>
#include <string>

#include "testbed/prosody/ProsodyServer.h"
#include "testbed/slixmpp/SlixPeer.h"
#include "tests/integration/facade/InProcessFacade.h"

namespace korvane {
namespace {

class FacadeGroupChat : public InProcessFacade {
 protected:
  void SetUp() override {
    if (!testbed::SlixPeer::installed()) GTEST_SKIP() << "python3-slixmpp is not installed";
    startServers();
    if (HasFatalFailure() || IsSkipped()) return;
    signIn();
    if (HasFatalFailure()) return;
    const testbed::ProsodyServer &prosody = *servers->prosody();
    ASSERT_TRUE(bob.start(servers->bob().user + "@" + prosody.realm() + "/a", servers->bob().password, prosody.port(),
                          prosody.caFile()))
        << bob.error();
  }

  // Bob enters the room once (as `nickname`); the room's answer to him.
  std::string bobEnters(const std::string &room, const std::string &nickname = "Bob") {
    bob.send("<presence to='" + room + "/" + nickname + "'><x xmlns='http://jabber.org/protocol/muc'/></presence>");
    return bob.waitFor({"from=\"" + room + "/" + nickname + "\""});
  }

  testbed::SlixPeer bob;
};

TEST_F(FacadeGroupChat, RoomsMadeThroughTheFacadeAreOpenWithTheApplicationsNickname) {
  const testbed::ProsodyServer &prosody = *servers->prosody();
  Posted muc(*facade, KorvaneMultiUserChatNotification);
  Posted made(*facade,
              KorvaneMultiUserChatNotification);  // for the plain join to wait on
  Posted im(*facade, KorvaneInstantMessageNotification);
  Korvane::ErrorOut error;

  struct Case {
    const char *scenario;
    std::string room;  // the id handed to the facade
    std::string nickname;
    std::function<bool()> open;  // makes the room and has it configured
  };
  const Case cases[] = {
      {"made in one step", "lounge", "Alice",
       [&] { return facade->createMultiUserChat("lounge", std::string("Alice"), &error); }},
      // A plain join of a room that is not there makes it: the join itself
      // configures it, or the room would stay locked and Bob be refused.
      {"made by joining its full id", "den@" + prosody.mucDomain(), "Al",
       [&] {
         const std::string den = "den@" + prosody.mucDomain();
         if (!facade->joinMultiUserChat(den, &error, std::string("Al"))) return false;
         // Made for us: the server says so.
         return !made.next([&](const Value &v) { return has(v, "mucId", den) && has(v, "statusCodeOrReason", "201"); })
                     .isNull();
       }},
      {"made by joining its name, then configured once more by hand", "nook", "Ali",
       [&] {
         return facade->joinMultiUserChat("nook", &error, std::string("Ali")) &&
                facade->acceptMultiUserChatDefaultConfiguration("nook", &error);
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.scenario);
    const std::string room = c.room.find('@') == std::string::npos ? c.room + "@" + prosody.mucDomain() : c.room;
    ASSERT_TRUE(c.open()) << error.value_or("-");
    const Value self = muc.next([&](const Value &v) {
      return has(v, "mucId", room) && has(v, "nickname", c.nickname) && has(v, "mucEvent", 0);
    });
    EXPECT_FALSE(self.isNull()) << muc.all();
    // Our own room message comes back after the server has handled what we
    // sent before it (the configuration), and names us by nickname.
    ASSERT_TRUE(facade->sendMessage("ready", std::nullopt, room, &error)) << *error;
    EXPECT_FALSE(im.next([&](const Value &v) {
                     return has(v, "message", "ready") && has(v, "userId", c.nickname) && has(v, "chatId", room) &&
                            has(v, "type", 3);
                   }).isNull())
        << im.all();

    // Open: Bob gets in at his first try and is seen by his nickname.
    const std::string answer = bobEnters(room);
    EXPECT_EQ(answer.find("type=\"error\""), std::string::npos) << answer;
    EXPECT_FALSE(muc.next([&](const Value &v) { return has(v, "mucId", room) && has(v, "nickname", "Bob"); }).isNull())
        << muc.all();
    bob.send("<message to='" + room + "' type='groupchat'><body>hi all</body></message>");
    EXPECT_FALSE(im.next([&](const Value &v) {
                     return has(v, "message", "hi all") && has(v, "userId", "Bob") && has(v, "chatId", room);
                   }).isNull())
        << im.all();

    ASSERT_TRUE(facade->leaveMultiUserChat(c.room, &error, c.nickname)) << *error;
    EXPECT_FALSE(bob.waitFor({"from=\"" + room + "/" + c.nickname + "\"", "type=\"unavailable\""}).empty());
  }
}

// A room that exists already is joined as it is; an invitation reaches the
// invitee; nicknames change on both sides and the room tells each side; the
// occupant leaves under the nickname it has last.
TEST_F(FacadeGroupChat, InvitationsExistingRoomsAndNicknameChanges) {
  const testbed::ProsodyServer &prosody = *servers->prosody();
  Posted muc(*facade, KorvaneMultiUserChatNotification);
  Posted im(*facade, KorvaneInstantMessageNotification);
  Korvane::ErrorOut error;
  const std::string bobId = servers->bob().user + "@" + prosody.realm();

  bob.send("<presence/>");  // available: a message to his bare id reaches him

  // Alice's new room, and bob asked in.
  const std::string lounge = "lounge@" + prosody.mucDomain();
  ASSERT_TRUE(facade->createMultiUserChat("lounge", std::string("Alice"), &error)) << *error;
  ASSERT_FALSE(
      muc.next([&](const Value &v) { return has(v, "mucId", lounge) && has(v, "nickname", "Alice"); }).isNull())
      << muc.all();
  ASSERT_TRUE(facade->inviteToMultiUserChat(lounge, &error, bobId, std::string("come in"))) << *error;
  // From the room, naming alice by her nickname there (the room hides real
  // ids).
  EXPECT_FALSE(bob.waitFor({"from=\"" + lounge + "\"", "<invite from=\"" + lounge + "/Alice\"", "come in"}).empty());
  EXPECT_EQ(bobEnters(lounge).find("type=\"error\""), std::string::npos);

  // Bob's own room, made and configured (named) by him before alice comes.
  const std::string salon = "salon@" + prosody.mucDomain();
  ASSERT_NE(bobEnters(salon).find("status code=\"201\""), std::string::npos);
  bob.send("<iq type='set' to='" + salon +
           "' id='cfg1'><query xmlns='http://jabber.org/protocol/muc#owner'>"
           "<x xmlns='jabber:x:data' type='submit'>"
           "<field var='FORM_TYPE'><value>http://jabber.org/protocol/muc#roomconfig</value></field>"
           "<field var='muc#roomconfig_roomname'><value>Salon de Bob</value></field></x></query></iq>");
  ASSERT_NE(bob.waitFor({"id=\"cfg1\""}).find("type=\"result\""), std::string::npos);
  ASSERT_TRUE(facade->joinMultiUserChat("salon", &error, std::string("Alice"))) << *error;
  const Value joined = muc.next(
      [&](const Value &v) { return has(v, "mucId", salon) && has(v, "nickname", "Alice") && has(v, "mucEvent", 0); });
  ASSERT_FALSE(joined.isNull()) << muc.all();
  EXPECT_FALSE(has(joined, "statusCodeOrReason", "201")) << "the room was there: " << joined.describe();
  EXPECT_FALSE(bob.waitFor({"from=\"" + salon + "/Alice\""}).empty());
  bob.send("<message to='" + salon + "' type='groupchat'><body>welcome</body></message>");
  EXPECT_FALSE(im.next([&](const Value &v) {
                   return has(v, "message", "welcome") && has(v, "userId", "Bob") && has(v, "chatId", salon);
                 }).isNull())
      << im.all();

  // Alice takes a new nickname by joining under it; bob sees the change.
  ASSERT_TRUE(facade->joinMultiUserChat(salon, &error, std::string("Alicia"))) << *error;
  EXPECT_FALSE(
      bob.waitFor({"from=\"" + salon + "/Alice\"", "type=\"unavailable\"", "nick=\"Alicia\"", "code=\"303\""}).empty());
  EXPECT_FALSE(bob.waitFor({"from=\"" + salon + "/Alicia\""}).empty());
  ASSERT_TRUE(facade->sendMessage("renamed", std::nullopt, salon, &error)) << *error;
  EXPECT_FALSE(bob.waitFor({"from=\"" + salon + "/Alicia\"", "<body>renamed</body>"}).empty());
  // Both joins of alice's left bob's room as he made it: his name stands, and
  // prosody had no owner request but his (alice's message came after what
  // she sent before it).
  bob.send("<iq type='get' to='" + salon +
           "' id='cfg2'><query xmlns='http://jabber.org/protocol/muc#owner'/></iq>");
  const std::string form = bob.waitFor({"id=\"cfg2\""});
  EXPECT_NE(form.find("<value>Salon de Bob</value>"), std::string::npos) << form;
  std::istringstream log(prosody.log());
  int bobsRequests = 0;
  for (std::string line; std::getline(log, line);) {
    if (line.find("Received[c2s]: <iq") == std::string::npos || line.find("'" + salon + "'") == std::string::npos)
      continue;
    const bool bobs = line.find("'cfg1'") != std::string::npos || line.find("'cfg2'") != std::string::npos;
    bobsRequests += bobs;
    EXPECT_TRUE(bobs) << line;
  }
  EXPECT_EQ(bobsRequests, 2) << "prosody's log names no requests to the room";
  // Bob's turn; alice's facade sees him go under the old one and come back.
  bob.send("<presence to='" + salon + "/Bobby'/>");
  EXPECT_FALSE(muc.next([&](const Value &v) {
                    return has(v, "mucId", salon) && has(v, "nickname", "Bob") && has(v, "mucEvent", 1);
                  })
                   .isNull())
      << muc.all();
  EXPECT_FALSE(muc.next([&](const Value &v) {
                    return has(v, "mucId", salon) && has(v, "nickname", "Bobby") && has(v, "mucEvent", 0);
                  })
                   .isNull())
      << muc.all();

  ASSERT_TRUE(facade->leaveMultiUserChat("salon", &error, std::string("Alicia"))) << *error;
  EXPECT_FALSE(bob.waitFor({"from=\"" + salon + "/Alicia\"", "type=\"unavailable\""}).empty());
}

// Presence requests refused and withdrawn through the facade, as the other
// side's client receives them from prosody.
TEST_F(FacadeGroupChat, PresenceRequestsRefusedAndWithdrawn) {
  Posted buddy(*facade, KorvaneBuddyListNotification);
  Korvane::ErrorOut error;
  const std::string aliceId = servers->alice().user + "@" + servers->realm();
  const std::string bobId = servers->bob().user + "@" + servers->realm();
  bob.send("<presence/>");

  // Bob asks to see alice; she refuses.
  bob.send("<presence to='" + aliceId + "' type='subscribe'/>");
  ASSERT_FALSE(buddy.next([&](const Value &v) { return has(v, "userId", bobId) && has(v, "state", 11); }).isNull())
      << buddy.all();
  ASSERT_TRUE(facade->presenceRejectSubscribeRequest("xmpp:" + bobId, &error)) << *error;
  EXPECT_FALSE(bob.waitFor({"from=\"" + aliceId + "\"", "type=\"unsubscribed\""}).empty());

  // Alice asks to see bob, he agrees and she sees him online; then she
  // withdraws.
  ASSERT_TRUE(facade->presenceSubscribe(bobId, std::string("may I?"), &error)) << *error;
  ASSERT_FALSE(bob.waitFor({"from=\"" + aliceId + "\"", "type=\"subscribe\""}).empty());
  bob.send("<presence to='" + aliceId + "' type='subscribed'/>");
  bob.send("<presence/>");
  ASSERT_FALSE(buddy.next([&](const Value &v) { return has(v, "userId", bobId) && has(v, "state", 1); }).isNull())
      << buddy.all();
  ASSERT_TRUE(facade->presenceUnsubscribe(bobId, std::nullopt, &error)) << *error;
  EXPECT_FALSE(bob.waitFor({"from=\"" + aliceId + "\"", "type=\"unsubscribe\""}).empty());
}

}  // namespace
}  // namespace korvane
