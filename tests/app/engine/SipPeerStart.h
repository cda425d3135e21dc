#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "testbed/facadepeer/FacadeTestbed.h"
#include "testbed/facadepeer/PeerChild.h"

namespace velto::shelltestbed {

// Starts `program` (the facade peer) into `peer` as bob against the servers,
// logged in with his SIP agent registered on a free port, quiet about sound
// levels and frames. Its output goes to `log`; `why` explains a failed step.
inline void startSipPeer(std::unique_ptr<testbed::PeerChild>& peer, const std::string& program,
                         testbed::FacadeTestbed& servers, const std::string& log,
                         const std::function<std::string()>& why) {
  peer = std::make_unique<testbed::PeerChild>();
  testbed::PeerChild& bob = *peer;
  std::vector<std::string> argv = {program};
  for (const auto& o : servers.peerOptions()) argv.push_back(o);
  ASSERT_TRUE(bob.start(argv, log, true, servers.peerEnvironment("bob")));
  ASSERT_TRUE(bob.ok("quiet KorvaneAudioDeviceIntensityNotification KorvaneRenderFrameNotification")) << why();
  for (const auto& [key, value] : servers.peerProperties()) {
    ASSERT_TRUE(bob.ok("set-property " + key + " " + value)) << why();
  }
  ASSERT_TRUE(bob.ok("login " + servers.bob().user + " " + servers.bob().password)) << why();
  const int sip = testbed::freePort();
  const int audio = 20000 + 8 * (sip % 1000);
  ASSERT_TRUE(bob.ok("start-sip " + std::to_string(sip) + " " + std::to_string(audio) + " " +
                     std::to_string(audio + 4)))
      << why();
  ASSERT_TRUE(bob.ok("wait KorvaneClientEventNotification event=5 userAgentId=0")) << why();
}

}  // namespace velto::shelltestbed
