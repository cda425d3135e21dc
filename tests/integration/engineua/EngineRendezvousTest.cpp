// The primary slot's local-network presence, started and stopped with its SIP
// user agent, against a real avahi-daemon: the test runs in a network
// namespace of its own with a veth pair (multicast), a private system bus, and
// kamailio, the STUN server and the service simulator on its loopback. A
// neighbour published with avahi-publish is seen by the engine; avahi-browse
// sees the engine's services come with the start, go with the shutdown and
// come again with a restart.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/api/KorvaneAPI.h"
#include "engine/net/Rendezvous.h"
#include "tests/integration/engineua/EngineRendezvous.h"

namespace korvane {
namespace {

using namespace std::chrono_literals;
using enginetest::ClientEvents;
using rendezvoustest::EngineRendezvous;
using rendezvoustest::PresenceEvents;
using rendezvoustest::waitUntil;

TEST_F(EngineRendezvous, PresenceComesWithTheStartAndGoesWithTheShutdown) {
  testpeer::PeerProcess neighbour;
  ASSERT_TRUE(neighbour.start({"avahi-publish", "-s", "sip:bob@lan", "_sip._udp", "5099"}, dir.path + "/publish.log"));

  auto api = std::make_unique<CKorvaneAPI>("Velto5", 7, "ref", "5.0.1");
  ClientEvents events;
  PresenceEvents presence;
  char err[256] = "";
  ASSERT_FALSE(api->addClientEventListener(&events, err)) << err;
  ASSERT_FALSE(api->addRendezvousListener(&presence, err)) << err;
  ASSERT_NO_FATAL_FAILURE(login(*api));
  const uint16_t sipPort = static_cast<uint16_t>(testpeer::freePort());
  ASSERT_NO_FATAL_FAILURE(
      startRegistered(*api, sipPort, [&] { return events.waitFor(KORVCET_SIP_CLIENT_REGISTERED); }));

  // The engine browses: the neighbour is nearby and resolves to its port.
  ASSERT_TRUE(waitUntil([&] { return !presence.of("sip:bob@lan").empty(); })) << avahi.log();
  EXPECT_EQ(presence.of("sip:bob@lan").front(), KORVRE_CAME_ONLINE);
  bool nearby = false;
  char address[32] = "";
  uint16_t port = 0;
  ASSERT_FALSE(Rendezvous::serviceResolve("bob", "lan", &nearby, address, sizeof address, &port, err)) << err;
  EXPECT_TRUE(nearby);
  EXPECT_EQ(port, 5099);

  // The engine advertises the account at the proxy, on its SIP port.
  const std::string proxy = "127.0.0.1:" + std::to_string(this->port);
  const std::string mine = "sip:alice@" + proxy + ";" + std::to_string(sipPort);
  ASSERT_TRUE(waitUntil([&] { return seen(mine); })) << "not advertised; seen:\n"
                                                         << ::testing::PrintToString(browse());

  // The shutdown withdraws it and forgets the neighbours.
  ASSERT_FALSE(api->shutdownSipUserAgent(err, 0));
  ASSERT_TRUE(events.waitFor(KORVCET_SIP_ASYNC_CLEANUP_DONE, 5));
  EXPECT_TRUE(Rendezvous::nearby().empty());
  // The daemon serves both ends of the veth pair, so each end also caches the
  // copy the other announced. That copy normally goes with the goodbye, within
  // about two seconds; on a loaded machine it can outlive the goodbye, and the
  // daemon then flushes it only once queries for it go unanswered, about 15 s
  // later. On failure: each interface's entries and the daemon's log.
  EXPECT_TRUE(waitUntil([&] { return !seen(mine); }, 45s))
      << "still advertised after the shutdown:\n"
      << testsupport::PrivateAvahi::output({"avahi-browse", "-p", "-r", "-t", "_sip._udp"}) << avahi.log();

  // A restart advertises again.
  ASSERT_FALSE(api->startSipUserAgent(nullptr, sipPort, 0, 0, 0, 0, err, "127.0.0.1", 0)) << err;
  ASSERT_TRUE(events.waitFor(KORVCET_SIP_CLIENT_REGISTERED, 2)) << klog();
  EXPECT_TRUE(waitUntil([&] { return seen(mine); })) << "not advertised after the restart";
  EXPECT_TRUE(waitUntil([&] { return presence.of("sip:bob@lan").size() >= 2; })) << "the neighbour seen again";
  api.reset();
  neighbour.stop();
}

}  // namespace
}  // namespace korvane
