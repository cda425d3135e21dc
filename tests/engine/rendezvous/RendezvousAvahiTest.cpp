// Two presence objects and a fake advertisement through a real avahi-daemon
// (on a private system bus) in a network namespace of this process with a
// veth pair (multicast).
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/EventListeners.h"
#include "engine/core/KorvaneListeners.h"
#include "engine/net/Rendezvous.h"
#include "tests/engine/proxies/ProxyPeers.h"
#include "tests/platform/TempFolder.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PrivateAvahi.h"

namespace korvane {
namespace {

using namespace std::chrono_literals;

int runTool(const std::string& command) {
  const int rc = std::system((command + " >/dev/null 2>&1").c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

template <typename Pred>
bool waitUntil(Pred pred, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

class Recorder : public KorvaneRendezvousListener {
 public:
  bool fireRendezvousServiceListener(const char*, KORV_RENDEZVOUS_EVENT event, const char*, const char*,
                                     const char* instanceName, unsigned, const char*, const char*) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mEvents.emplace_back(event, instanceName);
    return false;
  }
  // The events for one instance, in order.
  std::vector<KORV_RENDEZVOUS_EVENT> of(const std::string& instance) {
    std::lock_guard<std::mutex> lock(mMutex);
    std::vector<KORV_RENDEZVOUS_EVENT> out;
    for (const auto& [e, name] : mEvents) {
      if (name == instance) out.push_back(e);
    }
    return out;
  }

 private:
  std::mutex mMutex;
  std::vector<std::pair<KORV_RENDEZVOUS_EVENT, std::string>> mEvents;
};

class AvahiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (unshare(CLONE_NEWNET) != 0) GTEST_SKIP() << "cannot make a network namespace (not root?)";
    if (runTool("ip link set lo up") != 0 || runTool("ip link add va type veth peer name vb") != 0 ||
        runTool("ip addr add 10.77.0.1/24 dev va") != 0 || runTool("ip addr add 10.77.0.2/24 dev vb") != 0 ||
        runTool("ip link set va up") != 0 || runTool("ip link set vb up") != 0) {
      GTEST_SKIP() << "cannot set up a veth pair";
    }
    std::string why;
    if (!mAvahi.start(mFolder.path(), "va,vb", why)) GTEST_SKIP() << why;
  }
  void TearDown() override { mAvahi.stop(); }

  std::string engineLog() {
    std::string out;
    for (const auto& line : mLog.lines()) out += line.text + "\n";
    return out;
  }
  testsupport::LogCapture mLog;
  TempFolder mFolder;
  testsupport::PrivateAvahi mAvahi;
};

TEST_F(AvahiTest, PeersComeAndGoAndResolve) {
  EventListeners listenersA(nullptr), listenersB(nullptr);
  Recorder eventsA, eventsB;
  char err[256];
  ASSERT_FALSE(listenersA.addRendezvousListener(&eventsA, err));
  ASSERT_FALSE(listenersB.addRendezvousListener(&eventsB, err));
  Rendezvous a(0, &listenersA), b(1, &listenersB);
  // Both prepared before either registers: the registered flag is process-wide.
  ASSERT_FALSE(a.setParams("alice", "", "lan", "", 5060, "", err)) << err;
  ASSERT_FALSE(b.setParams("bob", "", "lan", "", 5062, "", err)) << err;
  a.run();
  b.run();
  ASSERT_TRUE(waitUntil([&] { return !eventsA.of("sip:bob@lan").empty(); }, 15s))
      << "A sees B come; the engine's log: " << engineLog();
  ASSERT_TRUE(waitUntil([&] { return !eventsB.of("sip:alice@lan").empty(); }, 15s)) << "B sees A come";

  bool nearby = false;
  char address[32] = {};
  uint16_t port = 0;
  ASSERT_FALSE(Rendezvous::serviceResolve("bob", "lan", &nearby, address, sizeof address, &port, err)) << err;
  EXPECT_TRUE(nearby);
  EXPECT_EQ(port, 5062);
  EXPECT_TRUE(Rendezvous::isOwnAddress(address)) << address;

  // The header round trip for the address the resolve gave.
  char header[64];
  ASSERT_FALSE(Rendezvous::getRendezvousSipHeader(header, sizeof header, address, port, 8000, err));
  std::string parsed;
  unsigned sip = 0, rtp = 0;
  ASSERT_FALSE(Rendezvous::parseRendezvousHeader(header, parsed, sip, rtp, err)) << err;
  EXPECT_EQ(parsed, address);
  EXPECT_EQ(sip, 5062u);
  EXPECT_EQ(rtp, 8000u);

  // Anyone may advertise: a fake is shown as nearby, but a header naming an
  // address that is not ours is not trusted.
  proxypeers::Child fake;
  ASSERT_TRUE(fake.start({"avahi-publish", "-s", "sip:mallory@lan", "_sip._udp", "5099"}, mFolder / "publish.log",
                         {{"DBUS_SYSTEM_BUS_ADDRESS", mAvahi.busAddress()}}));
  ASSERT_TRUE(waitUntil([&] { return !eventsA.of("sip:mallory@lan").empty(); }, 15s));
  ASSERT_FALSE(Rendezvous::serviceResolve("mallory", "lan", &nearby, address, sizeof address, &port, err)) << err;
  EXPECT_TRUE(nearby);
  EXPECT_EQ(port, 5099);
  EXPECT_TRUE(Rendezvous::parseRendezvousHeader("a1 192.0.2.9 n1 5099 r0 9000", parsed, sip, rtp, err));
  EXPECT_STREQ(err, "rendezvous header ignored: address is not this machine's");

  // A withdrawn service goes within about two seconds, but a copy the daemon
  // cached from the other end of the veth pair can outlive its goodbye on a
  // loaded machine; the daemon flushes it once queries for it go unanswered,
  // about 15 s later. Hence the longer waits for going than for coming.
  fake.stop();
  ASSERT_TRUE(waitUntil([&] { return eventsA.of("sip:mallory@lan").size() >= 2; }, 45s));
  EXPECT_EQ(eventsA.of("sip:mallory@lan"), (std::vector<KORV_RENDEZVOUS_EVENT>{KORVRE_CAME_ONLINE, KORVRE_WENT_OFFLINE}));

  const auto stopStarted = std::chrono::steady_clock::now();
  b.shutdown();
  b.join();
  EXPECT_LT(std::chrono::steady_clock::now() - stopStarted, 3s) << "stop within about a second";
  ASSERT_TRUE(waitUntil([&] { return eventsA.of("sip:bob@lan").size() >= 2; }, 45s)) << "A sees B go";
  const auto bob = eventsA.of("sip:bob@lan");
  EXPECT_EQ(bob.front(), KORVRE_CAME_ONLINE);
  EXPECT_EQ(bob.back(), KORVRE_WENT_OFFLINE);
  EXPECT_FALSE(Rendezvous::serviceResolve("bob", "lan", &nearby, address, sizeof address, &port, err));
  EXPECT_FALSE(nearby);

  a.shutdown();
  a.join();
  EXPECT_TRUE(Rendezvous::nearby().empty()) << "cleared at stop";
  a.resetShutdownFlag();
  b.resetShutdownFlag();
}

}  // namespace
}  // namespace korvane
