// The client end of a call through real NAT, run by nat-namespaces.sh inside
// the client namespace: NAT discovery against the STUN server behind the
// router, a pool connection (UDP or TCP), a 1 kHz tone sent to the far end
// (velto-natecho, which sends it back) and the tone heard back. Prints the
// public pair the connection gave ("advertised=<ip>:<rtp>") for the script
// to compare with the source the far end saw. Skips unless the script set
// VELTO_NATNS_STUN, _RELAY, _FAR, _CLIENT, _PATH and _EXPECT_RELAY.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/core/EventListeners.h"
#include "engine/api/KorvaneAPI.h"
#include "engine/calls/CodecSelection.h"
#include "engine/net/ConnectionManager.h"
#include "engine/net/NatHelper.h"
#include "engine/net/ZavTransport.h"
#include "tests/engine/relaymedia/TonePeer.h"

namespace korvane {
namespace {

using namespace std::chrono_literals;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

TEST(NatMedia, ToneThereAndBackThroughTheNat) {
  const std::string stun = env("VELTO_NATNS_STUN"), relay = env("VELTO_NATNS_RELAY"), far = env("VELTO_NATNS_FAR"),
                    client = env("VELTO_NATNS_CLIENT"), path = env("VELTO_NATNS_PATH"),
                    expectRelay = env("VELTO_NATNS_EXPECT_RELAY"), key = env("VELTO_ZAV_KEY");
  if (stun.empty() || relay.empty() || far.empty() || client.empty() || path.empty() || key.empty()) {
    GTEST_SKIP() << "run by nat-namespaces.sh inside its client namespace";
  }
  const std::string farIp = far.substr(0, far.find(':'));
  const unsigned farRtp = static_cast<unsigned>(std::stoul(far.substr(far.find(':') + 1)));
  const unsigned farRtcp = static_cast<unsigned>(std::stoul(far.substr(far.rfind(':') + 1)));
  char err[256] = "";
  CKorvaneAPI::setPropertyValue(ZavTransport::kLinkKeyProperty, key.c_str(), err);

  relaytest::ToneFolder folder;
  const std::string heard = folder.path("heard.wav");
  auto end = std::make_unique<relaytest::TonePeer>();
  ASSERT_NO_FATAL_FAILURE(end->setUp("file:" + folder.tone_path(), "file:" + heard, false));
  EventListeners listeners{nullptr};
  struct ManagerGoesFirst {
    ~ManagerGoesFirst() { NatHelper::deInit(); }
  } managerGoesFirst;  // before the engine it points at
  NatHelper::Response sip;
  ASSERT_FALSE(NatHelper::init(&listeners, stun, client, 0, 0, 0, &sip, "alice", "velto.com", "pw-Nat-01", relay,
                               end->engine.get(), err))
      << err;
  std::printf("nat_type=%d\n", static_cast<int>(NatHelper::natType()));
  ConnectionManager* manager = NatHelper::getConnectionManager();
  ASSERT_NE(manager, nullptr);

  Connection* c = path == "tcp" ? manager->fetchTcpConnection(Connection::kDefaultType, 2, err)
                                : manager->fetchUdpConnection(Connection::kDefaultType, 2, err);
  ASSERT_NE(c, nullptr) << err;
  bool nated = false, overRelay = false, useTcp = false;
  std::string ip;
  unsigned rtp = 0, rtcp = 0;
  ASSERT_FALSE(c->getPubliclyAddressableIpAddressPortPair(nated, overRelay, ip, rtp, rtcp, useTcp, err, false))
      << err;
  EXPECT_EQ(overRelay, expectRelay == "1");
  EXPECT_TRUE(nated || overRelay) << "the client sits behind the router's NAT";
  std::printf("advertised=%s:%u\n", ip.c_str(), rtp);
  std::fflush(stdout);

  const CodecSelection selection(relaytest::codecNamed(*end->engine, "PCMU"), nullptr, sip::SdpContents::Medium(),
                                 nullptr, farIp, farRtp, farRtcp, false);
  ASSERT_FALSE(c->setSendCodec(selection, err));
  ASSERT_FALSE(c->prepare(end->engine.get(), end->slot, -1, err, 0)) << err;
  ASSERT_FALSE(c->startStream(err)) << err;
  // The far end sends each packet back: they come in through the NAT (or the relay).
  const bool back = mediatest::waitFor([&] { return end->stats().packetsReceived >= 75; }, 10s);
  EXPECT_TRUE(back) << "heard back " << end->stats().packetsReceived << " of " << end->stats().packetsSent;
  EXPECT_FALSE(c->stopStream(err)) << err;
  EXPECT_FALSE(manager->releaseConnection(c, err)) << err;
  if (!back) return;
  const relaytest::Heard h = relaytest::analyse(heard);
  EXPECT_GT(h.toneShare, 0.5) << "tone share " << h.toneShare;
  EXPECT_NEAR(h.frequency, 1000.0, 8.0);
}

}  // namespace
}  // namespace korvane
