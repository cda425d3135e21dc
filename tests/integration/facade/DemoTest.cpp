// The demo (velto-demo, what scripts/demo runs inside the test namespace)
// from start to end: the testbed, two facade peers and every phase of the
// scenario, none skipped, each side hearing the other's tone, passwords masked
// on screen, and the logs where it says.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testbed/facadepeer/FacadeTestbed.h"
#include "testbed/facadepeer/PeerChild.h"
#include "tests/platform/TempFolder.h"

namespace {

TEST(Demo, RunsToItsEndByItself) {
  using testbed::FacadeTestbed;
  if (!FacadeTestbed::kamailioInstalled()) GTEST_SKIP() << "kamailio is not installed";
  if (!FacadeTestbed::prosodyInstalled()) GTEST_SKIP() << "prosody is not installed";
  if (!FacadeTestbed::sippInstalled()) GTEST_SKIP() << "sipp is not installed";
  TempFolder dir;
  const std::string logs = dir / "logs";
  testbed::PeerChild demo;
  ASSERT_TRUE(demo.start({VELTO_DEMO, VELTO_FACADE_PEER, logs}, dir / "demo-stderr.log"));
  const auto status = demo.finish(240000);
  const std::string out = demo.transcript();
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("the demo ran to its end."), std::string::npos) << out;
  EXPECT_EQ(out.find("skipped"), std::string::npos) << out;
  for (const char* phase : {"=== log in and register", "=== presence", "=== chat", "=== a small file, then one declined",
                            "=== a call, held and resumed, with a tone both ways", "=== sign out",
                            "alice heard bob's 600 Hz tone", "bob heard alice's 1000 Hz tone",
                            "[alice] > login alice ******", "[bob] > login bob ******"}) {
    EXPECT_NE(out.find(phase), std::string::npos) << phase << "\n" << out;
  }
  EXPECT_NE(out.find("logs are in " + logs), std::string::npos) << out;
  for (const char* file : {"kamailio.log", "alice-peer.log", "bob-peer.log", "alice-heard.wav", "bob-heard.wav",
                           "alice/state/velto5/logs/KorvaneDebug.log"}) {
    EXPECT_TRUE(std::filesystem::exists(logs + "/" + file)) << file;
  }
}

}  // namespace
