// The roster and presence side of the XMPP client against prosody, with a
// foreign client (slixmpp) scripted by the test on the other end:
// subscriptions both ways, per-resource presence with the recommended one,
// removals, and stanzas from another account that must be refused.
#include <gtest/gtest.h>

#include <memory>

#include "engine/xmpp/JClient.h"
#include "testbed/prosody/ProsodyServer.h"
#include "testbed/slixmpp/SlixPeer.h"
#include "tests/engine/xmppclient/ClientEvents.h"
#include "tests/integration/xmpp/ProsodyPeers.h"
#include "tests/integration/xmpp/RosterRecorder.h"

namespace korvane {
namespace {

using testing_xmpp::ClientEvents;
using testing_xmpp::RosterRecorder;

constexpr int kLoginMs = 15000;

class RosterProsodyTest : public testing_xmpp::ProsodyPeersTest {
 protected:
  // Alice, our client, logged in with `recorder` as the roster listener.
  std::unique_ptr<JClient> alice(ClientEvents& events, RosterRecorder& recorder) {
    auto client = aliceClient(events);
    client->rosterManager().registerRosterListener(&recorder);
    EXPECT_EQ(client->init(), 0);
    EXPECT_TRUE(client->connectAndWait(kLoginMs)) << server->log();
    return client;
  }
};

TEST_F(RosterProsodyTest, SubscriptionPresencePerResourceAndRemoval) {
  auto bobA = peer("bob", "a");
  ClientEvents events;
  RosterRecorder rec;
  auto client = alice(events, rec);
  ASSERT_EQ(rec.waitFor("roster "), "roster 0") << rec.all();
  RosterManager& roster = client->rosterManager();

  // We ask Bob; the server's pushes show the request pending, then granted.
  ASSERT_TRUE(roster.subscribe("Bob@" + realm, "Bob", {"Friends"}, "hi", true));
  ASSERT_FALSE(bobA->waitFor({"type=\"subscribe\"", "hi"}).empty()) << rec.all();
  EXPECT_EQ(rec.waitFor("updated bob@" + realm + " S10N_NONE_OUT"), "updated bob@" + realm + " S10N_NONE_OUT")
      << rec.all();
  EXPECT_TRUE(roster.weAsked(jidOf("bob")));
  bobA->send("<presence to='" + jidOf("alice") + "' type='subscribed'/>");
  EXPECT_EQ(rec.waitFor("subscribed "), "subscribed " + jidOf("bob")) << rec.all();
  EXPECT_FALSE(rec.waitFor("updated bob@" + realm + " S10N_TO").empty()) << rec.all();
  RosterItem item("", "");
  ASSERT_TRUE(roster.item("BOB@" + realm, &item));
  EXPECT_EQ(item.name(), "Bob");
  EXPECT_EQ(item.groups(), std::list<std::string>{"Friends"});

  // Bob's presence follows the approval.
  EXPECT_EQ(rec.waitFor("changed bob@" + realm + "/a"), "changed bob@" + realm + "/a 1 rec a ''") << rec.all();
  // Two resources online: A first, then B.
  bobA->send("<presence><show>away</show><status>lunch</status></presence>");
  EXPECT_EQ(rec.waitFor("changed bob@" + realm + "/a"), "changed bob@" + realm + "/a 3 rec a 'lunch'") << rec.all();
  auto bobB = peer("bob", "b");
  EXPECT_EQ(rec.waitFor("changed bob@" + realm + "/b"), "changed bob@" + realm + "/b 1 rec b 'lunch'") << rec.all();
  EXPECT_EQ(roster.knownResources("bob@" + realm).size(), 2u);
  // A going idle is represented by B; B leaving by A; afterwards A alone.
  bobA->send("<presence><status>Idle</status></presence>");
  EXPECT_EQ(rec.waitFor("changed bob@" + realm + "/a"), "changed bob@" + realm + "/a 1 rec b 'Idle'") << rec.all();
  bobB->send("<presence type='unavailable'/>");
  EXPECT_EQ(rec.waitFor("changed bob@" + realm + "/b"), "changed bob@" + realm + "/b 0 rec a 'Idle'") << rec.all();
  auto left = roster.knownResources("Bob@" + realm);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left.front().jid.resource, "a");

  // Removal: prosody's push carries no sender and must still be applied.
  ASSERT_TRUE(roster.remove(jidOf("bob")));
  EXPECT_EQ(rec.waitFor("removed "), "removed " + jidOf("bob")) << rec.all();
  EXPECT_FALSE(roster.isJidInRoster(jidOf("bob")));
  client->disconnect();
}

TEST_F(RosterProsodyTest, StrangersAndSpoofedStanzasAreRefused) {
  auto bob = peer("bob", "a");
  auto carol = peer("carol", "c");
  ClientEvents events;
  RosterRecorder rec;
  auto client = alice(events, rec);
  ASSERT_EQ(rec.waitFor("roster "), "roster 0") << rec.all();
  RosterManager& roster = client->rosterManager();
  ASSERT_TRUE(roster.subscribe(jidOf("bob"), "", {}, "", true));
  ASSERT_FALSE(bob->waitFor({"type=\"subscribe\""}).empty());
  bob->send("<presence to='" + jidOf("alice") + "' type='subscribed'/>");
  ASSERT_EQ(rec.waitFor("subscribed "), "subscribed " + jidOf("bob")) << rec.all();

  // A stranger's request reaches the listener, which does not approve it.
  carol->send("<presence to='" + jidOf("alice") + "' type='subscribe'><status>me?</status></presence>");
  EXPECT_EQ(rec.waitFor("request "), "request " + jidOf("carol") + " 'me?'") << rec.all();

  // Carol, another account, sends an approval nobody asked for, a roster
  // result, roster errors, and a push adding a contact and removing Bob.
  const std::string to = client->jid();
  carol->send("<presence to='" + jidOf("alice") + "' type='subscribed'/>");
  carol->send("<iq type='result' id='uid1' to='" + to + "'><query xmlns='jabber:iq:roster'>"
              "<item jid='mallory@evil.test' subscription='both'/></query></iq>");
  // A roster error about Bob, as if answering one of our requests (ids count from uid1).
  for (int i = 1; i <= 8; ++i) {
    carol->send("<iq type='error' id='uid" + std::to_string(i) + "' to='" + to +
                "'><query xmlns='jabber:iq:roster'><item jid='" + jidOf("bob") +
                "'/></query><error type='cancel' code='503'><service-unavailable "
                "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>");
  }
  carol->send("<iq type='set' id='spoof-push' to='" + to + "'><query xmlns='jabber:iq:roster'>"
              "<item jid='mallory@evil.test' subscription='both'/>"
              "<item jid='" + jidOf("bob") + "' subscription='remove'/></query></iq>");
  const std::string refused = carol->waitFor({"spoof-push"});
  EXPECT_NE(refused.find("type=\"error\""), std::string::npos) << refused << "\n" << [&] {
    std::string all;
    for (const auto& l : carol->received()) all += l + "\n";
    return all;
  }() << server->log();
  // The push came last: once refused, all of them were handled.
  EXPECT_FALSE(roster.isJidInRoster("mallory@evil.test"));
  EXPECT_TRUE(roster.isJidInRoster(jidOf("bob")));
  EXPECT_FALSE(rec.seen("subscribed " + jidOf("carol"))) << rec.all();
  EXPECT_FALSE(rec.seen("removed ")) << rec.all();
  EXPECT_FALSE(rec.seen("updated mallory")) << rec.all();
  EXPECT_FALSE(rec.seen("error ")) << rec.all();
  client->disconnect();
}

}  // namespace
}  // namespace korvane
