// The media connection pool: the persistent pair reused, transient pairs
// released, and no port handed out twice while in use.

#include <set>
#include <vector>

#include "engine/net/ConnectionManager.h"
#include "tests/engine/nat/NatTestSupport.h"

namespace korvane::nattest {
namespace {

// These tests fetch, hold and release connections through the pool that a freshly started
// NatHelper provides, checking which pair comes back, which ports it holds and what address it
// reports. The fixture starts the helper first and only then asks it for the manager, which the
// test bodies use without checking again. A fetch signals failure with a null pointer, while the
// calls that return bool signal it with true, so EXPECT_FALSE means success. Tests release what
// they fetched, because a pair still held changes what the next fetch returns.
class ConnectionPool : public NatHelperFixture {
 protected:
  void SetUp() override {
    NatHelperFixture::SetUp();
    ASSERT_FALSE(initHelper()) << err;
    manager = NatHelper::getConnectionManager();
    ASSERT_NE(manager, nullptr);
  }
  // Borrowed from NatHelper and not deleted here.
  ConnectionManager* manager = nullptr;
};

TEST_F(ConnectionPool, PersistentPairIsReusedTransientPairsGo) {
  Connection* first = manager->fetchUdpConnection(Connection::kDefaultType, 2, err);
  ASSERT_NE(first, nullptr) << err;
  EXPECT_EQ(first->persistence(), Connection::kPersistent);
  const std::string firstId = first->id();
  // The persistent pair is still held by first, so this fetch has to make another one.
  Connection* second = manager->fetchUdpConnection(Connection::kDefaultType, 2, err);
  ASSERT_NE(second, nullptr) << err;
  EXPECT_EQ(second->persistence(), Connection::kTransient);
  EXPECT_NE(second->getLocalBindingPort1(), first->getLocalBindingPort1());
  // Copied while second is still valid; the pointer is not used again after its release below.
  const std::string secondId = second->id();

  EXPECT_FALSE(manager->releaseConnection(first, err));
  Connection* again = manager->fetchUdpConnection(Connection::kDefaultType, 2, err);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->id(), firstId) << "the persistent pair waits in the pool";

  EXPECT_FALSE(manager->releaseConnection(second, err));
  // The one left is the persistent pair, counted although again holds it at this point.
  EXPECT_EQ(manager->pooled(Connection::kUdp), 1u) << "the transient pair is gone";
  Connection* third = manager->fetchUdpConnection(Connection::kDefaultType, 2, err);
  ASSERT_NE(third, nullptr);
  // Ids are compared, not pointers, since a new object may land at a freed address.
  EXPECT_NE(third->id(), secondId);
  manager->releaseConnection(third, err);
  manager->releaseConnection(again, err);
}

// A peer on the LAN knows only our RTP port and sends RTCP to the next one:
// the start-up pair and every pair made later keep RTCP there.
TEST_F(ConnectionPool, RtcpSitsNextToRtp) {
  // All four stay held until the end, so each round must yield a different pair.
  std::vector<Connection*> held;
  for (int i = 0; i < 4; ++i) {
    Connection* c = manager->fetchUdpConnection(Connection::kDefaultType, 2, err);
    ASSERT_NE(c, nullptr) << err;
    held.push_back(c);
    EXPECT_EQ(c->getLocalBindingPort2(), c->getLocalBindingPort1() + 1) << (i == 0 ? "the start-up pair" : "a new pair");
  }
  for (Connection* c : held) manager->releaseConnection(c, err);
}

TEST_F(ConnectionPool, NoPortIsHandedOutTwiceWhileInUse) {
  std::vector<Connection*> held;
  for (int i = 0; i < 8; ++i) {
    Connection* c = manager->fetchUdpConnection(Connection::kDefaultType, 2, err);
    ASSERT_NE(c, nullptr) << err;
    held.push_back(c);
    // Release every other transient one as we go, so ports come and go.
    if (i % 3 == 2) {
      // Happens for i = 2 and i = 5, which leaves six of the eight pairs held, or twelve ports.
      manager->releaseConnection(c, err);
      held.pop_back();
    }
  }
  // A multiset keeps duplicates, so a port handed out twice counts 2 below; a plain set would hide
  // it.
  std::multiset<unsigned short> ports;
  for (Connection* c : held) {
    ports.insert(c->getLocalBindingPort1());
    ports.insert(c->getLocalBindingPort2());
  }
  for (unsigned short p : ports) EXPECT_EQ(ports.count(p), 1u) << "port " << p;
  const auto used = manager->usedPorts();
  // Compared regardless of order; a port left over from a released pair fails this as surely as a
  // missing one.
  EXPECT_EQ(std::multiset<unsigned short>(used.begin(), used.end()), ports);
  for (Connection* c : held) manager->releaseConnection(c, err);
}

TEST_F(ConnectionPool, ModesTypesAndMisuse) {
  EXPECT_EQ(manager->fetchUdpConnection(Connection::kDefaultType, 1, err), nullptr);
  EXPECT_STREQ(err, "") << "nothing free is no error";
  // The UDP fetch refuses this type, while the TCP fetch below accepts it with the same mode.
  EXPECT_EQ(manager->fetchUdpConnection(Connection::kTcpAlternateType, 2, err), nullptr);
  Connection* tcp = manager->fetchTcpConnection(Connection::kTcpAlternateType, 2, err);
  ASSERT_NE(tcp, nullptr);
  EXPECT_EQ(tcp->protocol(), Connection::kTcp);
  EXPECT_EQ(tcp->persistence(), Connection::kTransient);
  EXPECT_FALSE(manager->releaseConnection(tcp, err));
  EXPECT_EQ(manager->pooled(Connection::kTcp), 0u);
  EXPECT_EQ(manager->fetchConnection(static_cast<Connection::ConnectionTransportProtocol>(7),
                                     Connection::kDefaultType, 2, err),
            nullptr);
  EXPECT_STREQ(err, "invalid protocol");
  EXPECT_TRUE(manager->releaseConnection(nullptr, err));
  // The text left by the invalid protocol call must be cleared, even though this release reports
  // failure.
  EXPECT_STREQ(err, "");
}

TEST_F(ConnectionPool, PublicAddressPerNatType) {
  Connection* c = manager->fetchUdpConnection(Connection::kDefaultType, 2, err);
  ASSERT_NE(c, nullptr);
  // The flags start as true so that the false values expected below prove the call wrote them.
  bool nated = true, relay = true, tcp = true;
  std::string ip;
  unsigned rtp = 0, rtcp = 0;
  // Open NAT type, no relay asked: the mapped address itself.
  ASSERT_FALSE(c->getPubliclyAddressableIpAddressPortPair(nated, relay, ip, rtp, rtcp, tcp, err, false)) << err;
  EXPECT_FALSE(nated);
  EXPECT_FALSE(relay);
  EXPECT_FALSE(tcp);
  EXPECT_EQ(ip, "127.0.0.1");
  EXPECT_EQ(rtp, c->getLocalBindingPort1());
  EXPECT_EQ(rtcp, c->getLocalBindingPort2());
  // Must come before the next fetch: with c still held, the pool would return another pair and the
  // port comparison with rtp would fail.
  manager->releaseConnection(c, err);

  // The same through the interface the SDP code holds.
  MediaConnectionPool* pool = manager;
  MediaConnection* m = pool->fetchUdpConnection(MediaConnectionPool::kMediaType, MediaConnectionPool::kReuseOrCreate,
                                                err);
  ASSERT_NE(m, nullptr);
  MediaConnection::PublicAddress address;
  ASSERT_FALSE(m->getPubliclyAddressableIpAddressPortPair(address, err, false)) << err;
  EXPECT_EQ(address.address, "127.0.0.1");
  EXPECT_EQ(address.rtpPort, rtp) << "the persistent pair again";
  EXPECT_FALSE(address.overRelay);
  EXPECT_FALSE(pool->releaseConnection(m, err)) << err;
}

}  // namespace
}  // namespace korvane::nattest
