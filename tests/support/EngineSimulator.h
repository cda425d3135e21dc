#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/service/HttpsClient.h"
#include "engine/service/SslOpsHelper.h"
#include "testbed/service/ServiceSimulator.h"

namespace testsupport {

// Starts the service simulator on 127.0.0.1 from its config text and points the
// engine's HTTPS client (CA file, time-out) and provisioning host at it. Fatal
// gtest failure when the config or the start fails.
inline void startEngineSimulator(const std::string& configText, std::unique_ptr<testbed::ServiceSimulator>& sim,
                                 int timeoutSeconds = 10) {
  testbed::SimulatorConfig config;
  std::string error;
  ASSERT_TRUE(testbed::SimulatorConfig::parse(configText, config, error)) << error;
  sim = std::make_unique<testbed::ServiceSimulator>(config);
  ASSERT_TRUE(sim->start(error)) << error;
  korvane::HttpsClient::setCaFile(sim->caFile());
  korvane::HttpsClient::setTimeoutSeconds(timeoutSeconds);
  korvane::SslOpsHelper::setProvisioningHost(sim->provisioningHost());
}

// Stops the simulator (when there is one) and puts the HTTPS client's settings back.
inline void stopEngineSimulator(std::unique_ptr<testbed::ServiceSimulator>& sim) {
  if (sim) sim->stop();
  korvane::HttpsClient::setCaFile("");
  korvane::HttpsClient::setTimeoutSeconds(0);
}

}  // namespace testsupport
