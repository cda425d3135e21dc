// NAT discovery at start-up: mappings, the type and its event, the manager it
// leaves behind, and the second init that must change nothing.

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "engine/net/ConnectionManager.h"
#include "tests/engine/nat/NatTestSupport.h"

namespace korvane::nattest {
namespace {

using Script = testbed::StunServer::Script;

// The base fixture does the work here: SetUp registers the event listener before any init, so the
// type event can be seen, and TearDown calls deInit and clears the forced settings, so each test
// starts with no discovery running.
class NatHelperInit : public NatHelperFixture {};

// Server and client share the loopback address, so the mapped address equals the local one and the
// type comes out open. As elsewhere in these tests, false means success and true means failure.
TEST_F(NatHelperInit, DiscoversTheTypeFiresItsEventAndMakesTheManager) {
  NatHelper::Response sip;
  ASSERT_FALSE(initHelper(&sip)) << err;
  ASSERT_TRUE(sip);
  EXPECT_FALSE(sip->err);
  EXPECT_EQ(sip->mapped_ip, "127.0.0.1");
  EXPECT_EQ(sip->fd, -1) << "the SIP port is only mapped, not kept";
  EXPECT_TRUE(NatHelper::initialized());
  EXPECT_EQ(NatHelper::natType(), NatTypeOpen);
  // Exactly one entry: the type must be announced once per discovery, and a repeated event would
  // fail here.
  ASSERT_EQ(events.seen().size(), 1u);
  EXPECT_EQ(events.seen()[0].first, KORVNET_NAT_OPEN);
  EXPECT_EQ(events.seen()[0].second, "NAT Type is Open");
  EXPECT_NE(NatHelper::getConnectionManager(), nullptr);
}

TEST_F(NatHelperInit, SecondInitIsRefusedAndChangesNothing) {
  ASSERT_FALSE(initHelper()) << err;
  ConnectionManager* manager = NatHelper::getConnectionManager();
  // A connection is held across the second init, so a rebuilt manager or a reset pool would show
  // up in the checks below.
  Connection* held = manager->fetchUdpConnection(Connection::kDefaultType, 2, err);
  ASSERT_NE(held, nullptr) << err;
  // Both counts are taken after the first init and the fetch, so the comparisons below measure the
  // second init alone.
  const int requests = server.requestsSeen();
  const auto eventCount = events.seen().size();

  EXPECT_TRUE(initHelper());
  EXPECT_STREQ(err, "init cannot be called more than once!");
  EXPECT_TRUE(NatHelper::initialized()) << "the running discovery stays";
  EXPECT_EQ(NatHelper::getConnectionManager(), manager) << "the manager and its sockets stay";
  EXPECT_EQ(NatHelper::natType(), NatTypeOpen);
  EXPECT_EQ(server.requestsSeen(), requests) << "nothing sent";
  EXPECT_EQ(events.seen().size(), eventCount);
  EXPECT_TRUE(held->inUse());
  EXPECT_FALSE(manager->releaseConnection(held, err)) << err;
}

// A server that does not answer is no failure of init: it returns false, but err holds the reason
// and the type is blocked. The manager exists all the same, so callers must expect one that has no
// usable UDP.
TEST_F(NatHelperInit, SilentServerStartsBlockedWithoutSockets) {
  Script silent;
  silent.answer = false;
  server.setScript(silent);
  // Shortens the wait for each mapping answer to 100 ms, since none will come; the destructor puts
  // the built-in value back even when an assertion ends the test early.
  ScopedNetProperty quickMapping(NetProperties::kStunMappingWaitMs, "100");
  EXPECT_FALSE(initHelper()) << "discovery problems never stop the start";
  EXPECT_EQ(NatHelper::natType(), NatTypeBlocked);
  EXPECT_STREQ(err, "failed to open stun socket");
  ConnectionManager* manager = NatHelper::getConnectionManager();
  ASSERT_NE(manager, nullptr);
  // The fetch still succeeds without sockets. The failure shows only when the connection is asked
  // for its public address, so a non-null connection does not prove that UDP works.
  Connection* c = manager->fetchUdpConnection(Connection::kDefaultType, 2, err);
  ASSERT_NE(c, nullptr) << err;
  bool nated = false, relay = false, tcp = false;
  std::string ip;
  unsigned rtp = 0, rtcp = 0;
  EXPECT_TRUE(c->getPubliclyAddressableIpAddressPortPair(nated, relay, ip, rtp, rtcp, tcp, err, false));
  EXPECT_STREQ(err, "udp not possible");
  manager->releaseConnection(c, err);
}

// The force flag must be set before init, which then reports the blocked type without running the
// test and without firing an event. TearDown clears the flag again for the tests that follow.
TEST_F(NatHelperInit, ForcedRelaySkipsTheTypeTest) {
  ASSERT_FALSE(NatHelper::forceUseZavZur(true, err));
  ASSERT_FALSE(initHelper()) << err;
  EXPECT_EQ(NatHelper::natType(), NatTypeBlocked);
  EXPECT_EQ(server.requestsSeen(2), 0) << "no NAT-type test ran";
  EXPECT_TRUE(events.seen().empty());
  Connection* c = NatHelper::getConnectionManager()->fetchUdpConnection(Connection::kDefaultType, 2, err);
  ASSERT_NE(c, nullptr);
  // Start-up and the fetch may have sent requests of their own, so only the difference across the
  // address query is checked.
  const int before = server.requestsSeen();
  bool nated = false, relay = false, tcp = false;
  std::string ip;
  unsigned rtp = 0, rtcp = 0;
  EXPECT_TRUE(c->getPubliclyAddressableIpAddressPortPair(nated, relay, ip, rtp, rtcp, tcp, err, false));
  // The query fails, yet it still sets tcp: that flag tells the caller which transport to turn to,
  // so it has to be filled in on this error path.
  EXPECT_TRUE(tcp);
  EXPECT_STREQ(err, "force using tcp for transport");
  EXPECT_EQ(server.requestsSeen(), before) << "no STUN request for a forced relay";
  NatHelper::getConnectionManager()->releaseConnection(c, err);
}

TEST_F(NatHelperInit, MappingAPortInUseMovesToAFreeOne) {
  ASSERT_FALSE(initHelper()) << err;
  int taken = ::socket(AF_INET, SOCK_DGRAM, 0);
  // The port is left at zero, so the system picks a free one and getsockname reads it back; a
  // fixed number could clash with another program.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ::getsockname(taken, reinterpret_cast<sockaddr*>(&a), &len);
  const unsigned short busy = ntohs(a.sin_port);
  // With both flags set, a port in use is replaced by another and the socket stays open in r->fd
  // for the test to close. With both clear, the same busy port below is an error.
  NatHelper::Response r = NatHelper::getMapping(busy, true, true);
  ASSERT_FALSE(r->err) << r->err_text;
  EXPECT_NE(r->local_port, busy);
  EXPECT_EQ(r->mapped_port, r->local_port);
  ::close(r->fd);
  NatHelper::Response refused = NatHelper::getMapping(busy, false, false);
  EXPECT_TRUE(refused->err);
  EXPECT_EQ(refused->err_text, "failed to open port");
  ::close(taken);
}

TEST_F(NatHelperInit, DeInitReleasesConnectionsCallsStillHold) {
  ASSERT_FALSE(initHelper()) << err;
  ConnectionManager* manager = NatHelper::getConnectionManager();
  Connection* persistent = manager->fetchUdpConnection(Connection::kDefaultType, 2, err);
  Connection* transient = manager->fetchUdpConnection(Connection::kDefaultType, 2, err);
  ASSERT_TRUE(persistent && transient) << err;
  // The port is read before deInit, because the connections go with their manager and must not be
  // touched afterwards.
  const unsigned short port = transient->getLocalBindingPort1();
  EXPECT_FALSE(NatHelper::deInit());
  EXPECT_FALSE(NatHelper::initialized());
  EXPECT_EQ(NatHelper::getConnectionManager(), nullptr);
  EXPECT_EQ(NatHelper::natType(), NatTypeUnknown);
  // The held pair's socket is closed: its port can be bound again.
  int again = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The bind sets no address reuse option, so it succeeds only if the pool really closed its
  // socket on that port.
  EXPECT_EQ(::bind(again, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::close(again);
  // And discovery can run again.
  EXPECT_FALSE(initHelper()) << err;
  EXPECT_EQ(NatHelper::natType(), NatTypeOpen);
}

}  // namespace
}  // namespace korvane::nattest
