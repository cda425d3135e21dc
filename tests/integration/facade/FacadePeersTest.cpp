// Facade peers as separate processes, each speaking only the facade, against
// the service simulator, kamailio and prosody on loopback: observed only
// through notifications and results, as the application will.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/Random.h"
#include "testbed/prosody/ProsodyServer.h"
#include "testbed/service/ServiceSimulator.h"
#include "tests/integration/facade/PeerChild.h"
#include "tests/integration/sip/PeerProcess.h"

namespace korvane {
namespace {

using testpeer::PeerChild;
using testpeer::PeerProcess;
using testpeer::TempDir;

class FacadePeers : public ::testing::Test {
 protected:
  // A peer process pointed at the simulator.
  std::unique_ptr<PeerChild> startPeer(const std::string& name) {
    auto peer = std::make_unique<PeerChild>();
    std::vector<std::string> argv = {VELTO_FACADE_PEER, "--reachability", "127.0.0.1"};
    if (sim) {
      argv.insert(argv.end(), {"--provisioning", sim->provisioningHost(), "--ca", sim->caFile()});
    }
    EXPECT_TRUE(peer->start(argv, dir.path + "/" + name + ".log"));
    return peer;
  }

  TempDir dir;
  std::unique_ptr<testbed::ServiceSimulator> sim;
};

// The peer's own language: answers, failures, waits with deadlines.
TEST_F(FacadePeers, PeerAnswersEveryCommand) {
  auto peer = startPeer("plain");
  EXPECT_EQ(peer->command("version"), "OK version 2.0.02") << peer->transcript();
  EXPECT_EQ(peer->command("set-property facade::peer::k \"two words\""), "OK set-property");
  EXPECT_EQ(peer->command("get-property facade::peer::k"), "OK get-property two words");
  EXPECT_EQ(peer->command("get-property facade::peer::absent"), "ERR get-property property not found");
  EXPECT_EQ(peer->command("nonsense"), "ERR nonsense unknown command");
  EXPECT_EQ(peer->command("set who bob"), "OK set");
  EXPECT_EQ(peer->command("set-property facade::peer::who $who"), "OK set-property");
  EXPECT_EQ(peer->command("get-property facade::peer::who"), "OK get-property bob");
  EXPECT_EQ(peer->command("set-property x $nobody"), "ERR set-property no variable $nobody");
  EXPECT_EQ(peer->command("wait KorvaneClientEventNotification event=5 --timeout=200"),
            "ERR wait KorvaneClientEventNotification not seen in 200 ms");
  // Not logged in: the web operation has no service to ask.
  EXPECT_EQ(peer->command("balance").value_or("").rfind("ERR balance {", 0), 0u);
  EXPECT_EQ(peer->command("quit"), "OK quit");
  EXPECT_EQ(peer->finish(20000), 0) << peer->transcript() << testpeer::readFile(dir.path + "/plain.log");
}

}  // namespace
}  // namespace korvane
