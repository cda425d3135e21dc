// The engine events of one slot's XMPP client against prosody and slixmpp:
// one table of scenarios, each an action and the events it must fire, in order.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "engine/core/EventListeners.h"
#include "engine/xmpp/JClient.h"
#include "engine/xmpp/XmppEventBridge.h"
#include "testbed/prosody/ProsodyServer.h"
#include "testbed/slixmpp/SlixPeer.h"
#include "tests/engine/xmppclient/ClientEvents.h"
#include "tests/integration/xmpp/EngineEventLines.h"

namespace korvane {
namespace {

// Runs one logged-in client through a table of actions, with two foreign clients as the other
// parties, and checks the lines that the bridge's events leave in the recorder. Client, room and
// roster state carries over from row to row, so rows can't be reordered or dropped on their own.
TEST(EventBridgeProsodyTest, ScenariosFireTheirEventsInOrder) {
  if (!testbed::ProsodyServer::installed()) GTEST_SKIP() << "prosody is not installed";
  if (!testbed::SlixPeer::installed()) GTEST_SKIP() << "python3-slixmpp is not installed";
  testbed::ProsodyServer server;
  // Each password is the user name plus "-secret", and the logins below rely on that form: alice
  // signs in with "alice-secret".
  for (const char* user : {"alice", "bob", "carol"}) {
    ASSERT_TRUE(server.addUser(user, std::string(user) + "-secret")) << server.error();
  }
  ASSERT_TRUE(server.start()) << server.error();
  const std::string realm = server.realm();
  testbed::SlixPeer bob, carol;
  ASSERT_TRUE(bob.start("bob@" + realm + "/a", "bob-secret", server.port(), server.caFile())) << bob.error();
  ASSERT_TRUE(carol.start("carol@" + realm + "/c", "carol-secret", server.port(), server.caFile())) << carol.error();
  // Both peers are available before alice logs in. That is why Bob's approval later also brings
  // his "/a" presence line without a further action.
  bob.send("<presence/>");
  carol.send("<presence/>");

  testing_xmpp::ClientEvents clientEvents;
  // The recorder is registered before the client exists, so it catches the events of the login
  // itself. Being declared earlier, it is also destroyed after the client and the bridge.
  EngineEventLines events(clientEvents.listeners);
  auto servers = JClient::resolveServers("127.0.0.1:" + std::to_string(server.port()));
  JClient client("alice", "alice-secret", servers, "", "desk", realm, &clientEvents.listeners, KORVPS_ONLINE,
                 nullptr, nullptr, "VeltoTest", "1.0", "1.0", true, 0);
  StreamTlsSettings tls;
  // The test server's own CA file is handed over before init() and the connect, since the TLS
  // handshake takes place during the connect.
  tls.caFile = server.caFile();
  tls.handshakeTimeoutMs = 5000;
  client.setTlsSettings(tls);
  // The bridge is attached before the client connects; created later, it could miss the first
  // roster event that the "login" row expects.
  XmppEventBridge bridge(client, &clientEvents.listeners, 0);
  ASSERT_EQ(client.init(), 0);
  ASSERT_TRUE(client.connectAndWait(15000)) << server.log();

  // Bare address, without a resource: roster lines use it as it is, while lines about Bob's
  // connected client add "/a".
  const std::string bobJid = "bob@" + realm;
  const std::string alice = "alice@" + realm;
  // The lambdas capture by reference and run only in the loop below. The "login" row has an empty
  // action because the connect above has already caused its event.
  const struct {
    const char* scenario;
    std::function<void()> act;
    std::vector<std::string> expected;
  } cases[] = {
      {"login", [] {}, {"roster 0"}},
      {"we ask Bob", [&] { client.rosterManager().subscribe(bobJid, "Bob", {"velto buddies"}, "", true); },
       {"roster 1 " + bobJid + ":3"}},
      {"Bob approves", [&] { bob.send("<presence to='" + alice + "' type='subscribed'/>"); },
       {"buddy bob@" + realm + "/ 12 ''", "roster 1 " + bobJid + ":6", "buddy bob@" + realm + "/a 1 ''"}},
      {"Bob asks back: approved, we asked for his",
       [&] { bob.send("<presence to='" + alice + "' type='subscribe'><status>me too</status></presence>"); },
       {"buddy bob@" + realm + "/ 10 'me too'", "roster 1 " + bobJid + ":10"}},
      {"a stranger asks: the user decides",
       [&] { carol.send("<presence to='" + alice + "' type='subscribe'><status>hi</status></presence>"); },
       {"buddy carol@" + realm + "/ 11 'hi'"}},
      {"Bob writes",
       [&] {
         // One stanza carries both a body and a chat state, so a single send must give two lines,
         // the message first and then the state.
         bob.send("<message to='" + client.jid() + "' type='chat'><body>hello</body>"
                  "<composing xmlns='http://jabber.org/protocol/chatstates'/></message>");
       },
       {"im 1 " + bobJid + "/a hello", "state " + bobJid + "/a 1"}},
      {"Bob goes away", [&] { bob.send("<presence><show>away</show><status>out</status></presence>"); },
       {"buddy bob@" + realm + "/a 3 'out'"}},
      {"Bob leaves", [&] { bob.send("<presence type='unavailable'/>"); }, {"buddy bob@" + realm + "/a 0 ''"}},
      {"we create a room",
       [&] {
         char error[256] = {};
         // The room name and nickname given here come back in the expected line, with the room's
         // domain added: "den" becomes den@ plus the server's MUC domain.
         client.joinMUC("den", "", "Al", error, 0, 0, 0, 0);
       },
       // 201: the room was made for us.
       {"muc 0 den@" + server.mucDomain() + " 3 5 " + client.jid() + " Al '201'"}},
      {"Carol invites us to her room directly",
       [&] {
         // In the expected line the room comes from the jid attribute, the quoted reason from the
         // body, and the nickname "c" equals the resource of Carol's address.
         carol.send("<message to='" + client.jid() + "'><body>join us</body><x xmlns='jabber:x:conference' jid='"
                    "lair@" + server.mucDomain() + "'/></message>");
       },
       {"muc 2 lair@" + server.mucDomain() + " 4 6 carol@" + realm + "/c c 'join us'"}},
      {"we leave the room",
       [&] {
         char error[256] = {};
         // Uses the same room and nickname as the earlier join, so this row depends on that one
         // having succeeded.
         client.leaveMUC("den", "", "Al", error);
       },
       {"muc 1 den@" + server.mucDomain() + " 3 7 " + client.jid() + " Al '110'"}},
      {"we remove Bob", [&] { client.rosterManager().remove(bobJid); }, {"roster 2 " + bobJid + ":1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    c.act();
    // Lines are asked for in the order listed; "Bob approves" asks three times. A missing line
    // fails the test without ending it, so the remaining rows still run and the output shows every
    // line recorded.
    for (const auto& e : c.expected) EXPECT_TRUE(events.next(e)) << "missing " << e << "\n" << events.all();
  }
  // Carol was never approved by us.
  for (const auto& line : carol.received()) EXPECT_EQ(line.find("type=\"subscribed\""), std::string::npos) << line;
  // Disconnects while the bridge and the recorder still exist, so events fired on the way out
  // still find their listeners.
  client.disconnect();
}

}  // namespace
}  // namespace korvane
