// Two facade peers on a local network of the test's own: a network namespace
// with a veth pair (multicast) and avahi-daemon on a private system bus, the
// facade peers' servers on its loopback. Each peer's start makes it known on
// the local network; each sees the other come as KorvaneRendezvousNotification
// and go again when the other shuts down.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "testbed/facadepeer/FacadeTestbed.h"
#include "testbed/facadepeer/PeerChild.h"
#include "tests/platform/TempFolder.h"
#include "tests/support/PrivateAvahi.h"

namespace korvane {
namespace {

using testbed::FacadeTestbed;
using testbed::PeerChild;

int run(const std::string& command) {
  const int rc = std::system((command + " >/dev/null 2>&1").c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

class FacadeRendezvous : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!FacadeTestbed::kamailioInstalled()) GTEST_SKIP() << "kamailio is not installed";
    if (!FacadeTestbed::prosodyInstalled()) GTEST_SKIP() << "prosody is not installed";
    if (!FacadeTestbed::sippInstalled()) GTEST_SKIP() << "sipp is not installed";
    if (testbed::findProgram("avahi-daemon").empty() || testbed::findProgram("dbus-daemon").empty()) {
      GTEST_SKIP() << "avahi-daemon or dbus-daemon is not installed";
    }
    // This thread, and every thread and process it starts from here on, in a
    // network namespace of the test's own; put back in TearDown.
    mHome = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (mHome < 0 || ::unshare(CLONE_NEWNET) != 0) GTEST_SKIP() << "cannot make a network namespace (not root?)";
    mMoved = true;
    if (run("ip link set lo up") != 0 || run("ip link add va type veth peer name vb") != 0 ||
        run("ip addr add 10.78.0.1/24 dev va") != 0 || run("ip addr add 10.78.0.2/24 dev vb") != 0 ||
        run("ip link set va up") != 0 || run("ip link set vb up") != 0) {
      GTEST_SKIP() << "cannot set up a veth pair";
    }
    std::string why;
    if (!avahi.start(dir.path(), "va,vb", why)) GTEST_SKIP() << why;
    testbed = std::make_unique<FacadeTestbed>(dir.path());
    ASSERT_TRUE(testbed->start(why)) << why;
  }
  void TearDown() override {
    peers.clear();
    if (testbed) testbed->stop();
    avahi.stop();
    if (mMoved) ::setns(mHome, CLONE_NEWNET);
    if (mHome >= 0) ::close(mHome);
  }
  std::string logOf(const std::string& name) const { return dir.path() + "/" + name + ".log"; }
  std::string why(const PeerChild& peer, const std::string& name) const {
    return peer.transcript() + "--- " + name + " stderr\n" + readAll(logOf(name)) + "--- avahi\n" + avahi.log();
  }

  TempFolder dir;
  testsupport::PrivateAvahi avahi;
  std::unique_ptr<FacadeTestbed> testbed;
  std::vector<std::unique_ptr<PeerChild>> peers;
  int mHome = -1;
  bool mMoved = false;
};

TEST_F(FacadeRendezvous, PeersSeeEachOtherComeAndGoOnTheLocalNetwork) {
  const FacadeTestbed::Account* accounts[] = {&testbed->alice(), &testbed->bob()};
  for (const auto* account : accounts) {
    // The private bus's address is in this process's environment: the peers
    // reach the test's avahi-daemon through it.
    std::vector<std::string> argv = {VELTO_FACADE_PEER};
    for (const auto& o : testbed->peerOptions()) argv.push_back(o);
    peers.push_back(std::make_unique<PeerChild>());
    ASSERT_TRUE(peers.back()->start(argv, logOf(account->user), true, testbed->peerEnvironment(account->user)));
    PeerChild& c = *peers.back();
    for (const auto& [key, value] : testbed->peerProperties()) {
      ASSERT_TRUE(c.ok("set-property " + key + " " + value)) << why(c, account->user);
    }
    ASSERT_TRUE(c.ok("login " + account->user + " " + account->password)) << why(c, account->user);
    const int sip = testbed::freePort();
    const int audio = 20000 + 8 * (sip % 1000);
    ASSERT_TRUE(
        c.ok("start-sip " + std::to_string(sip) + " " + std::to_string(audio) + " " + std::to_string(audio + 4)))
        << why(c, account->user);
    ASSERT_TRUE(c.ok("wait KorvaneClientEventNotification event=5 userAgentId=0")) << why(c, account->user);
  }
  // The first instance of `user` that `peer` sees come (its own comes too).
  auto cameOnline = [&](PeerChild& peer, const std::string& user) -> std::string {
    for (int i = 0; i < 6; ++i) {
      const std::string seen =
          peer.command("wait KorvaneRendezvousNotification event=0 userAgentId=0 --save=instanceName:seen")
              .value_or("");
      if (seen.rfind("OK ", 0) != 0) return "";
      if (seen.find("instanceName: \"sip:" + user + "@") != std::string::npos) return seen;
    }
    return "";
  };
  EXPECT_NE(cameOnline(*peers[0], "bob"), "") << why(*peers[0], "alice");
  EXPECT_NE(cameOnline(*peers[1], "alice"), "") << why(*peers[1], "bob");
  // Alice signs off the SIP service: bob sees her go.
  ASSERT_TRUE(peers[0]->ok("shutdown")) << why(*peers[0], "alice");
  ASSERT_TRUE(peers[0]->ok("wait KorvaneClientEventNotification event=3 userAgentId=0")) << why(*peers[0], "alice");
  // Going can take longer than coming: a copy of alice's service the daemon
  // cached from the other end of the veth pair may outlive her goodbye, and is
  // flushed only once queries for it go unanswered.
  const std::string gone =
      peers[1]->command("wait KorvaneRendezvousNotification event=1 --timeout=45000", 50000).value_or("");
  EXPECT_NE(gone.find("instanceName: \"sip:alice@"), std::string::npos) << gone << "\n" << why(*peers[1], "bob");
  for (size_t i = 0; i < peers.size(); ++i) {
    EXPECT_TRUE(peers[i]->ok("quit"));
    EXPECT_EQ(peers[i]->finish(30000), 0) << why(*peers[i], i == 0 ? "alice" : "bob");
  }
}

}  // namespace
}  // namespace korvane
