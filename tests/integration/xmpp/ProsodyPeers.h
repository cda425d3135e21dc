#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/xmpp/JClient.h"
#include "testbed/prosody/ProsodyServer.h"
#include "testbed/slixmpp/SlixPeer.h"
#include "tests/engine/xmppclient/ClientEvents.h"

namespace testing_xmpp {

// prosody on loopback with alice, bob and carol ("<user>-secret"): our client
// is alice, slixmpp peers play the others.
class ProsodyPeersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testbed::ProsodyServer::installed()) GTEST_SKIP() << "prosody is not installed";
    if (!testbed::SlixPeer::installed()) GTEST_SKIP() << "python3-slixmpp is not installed";
    server = std::make_unique<testbed::ProsodyServer>();
    for (const char* user : {"alice", "bob", "carol"}) {
      ASSERT_TRUE(server->addUser(user, std::string(user) + "-secret")) << server->error();
    }
    ASSERT_TRUE(server->start()) << server->error();
    realm = server->realm();
  }

  std::string jidOf(const std::string& user) const { return user + "@" + realm; }

  // A slixmpp client logged in as user/resource.
  std::unique_ptr<testbed::SlixPeer> peer(const std::string& user, const std::string& resource) {
    auto p = std::make_unique<testbed::SlixPeer>();
    EXPECT_TRUE(p->start(jidOf(user) + "/" + resource, user + "-secret", server->port(), server->caFile()))
        << p->error() << "\n" << server->log();
    // Available, so that the server hands it subscription requests.
    p->send("<presence/>");
    return p;
  }

  // Our client as alice/desk, trusting the server's CA; not yet connected.
  std::unique_ptr<korvane::JClient> aliceClient(ClientEvents& events) {
    auto servers = korvane::JClient::resolveServers("127.0.0.1:" + std::to_string(server->port()));
    auto client = std::make_unique<korvane::JClient>("alice", "alice-secret", servers, "", "desk", realm,
                                                     &events.listeners, korvane::KORVPS_ONLINE, nullptr, nullptr,
                                                     "VeltoTest", "1.0", "1.0", true, 0);
    korvane::StreamTlsSettings tls;
    tls.caFile = server->caFile();
    tls.handshakeTimeoutMs = 5000;
    client->setTlsSettings(tls);
    return client;
  }

  std::unique_ptr<testbed::ProsodyServer> server;
  std::string realm;
};

}  // namespace testing_xmpp
