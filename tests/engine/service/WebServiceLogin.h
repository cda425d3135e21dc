#pragma once

// Starts the service simulator on 127.0.0.1, points the engine's HTTPS and
// provisioning at it, logs `user` in and opens `client` on that session.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "engine/service/HttpsClient.h"
#include "engine/service/KorvaneSslOpsAPI.h"
#include "engine/service/KorvaneXML.h"
#include "engine/service/SslOpsHelper.h"
#include "testbed/service/ServiceSimulator.h"
#include "tests/support/EngineSimulator.h"

namespace korvane {

// `configText`: the simulator's config lines. The login token lands in `token`.
inline void startSimulatorAndLogIn(const std::string& configText, const std::string& user, const std::string& password,
                                   std::unique_ptr<testbed::ServiceSimulator>& sim, KorvaneXML& client,
                                   std::string& token) {
  ASSERT_NO_FATAL_FAILURE(testsupport::startEngineSimulator(configText, sim, 2));
  KorvaneSslOpsAPI::init("5.0.0", "Velto5", 1, 0, "");
  std::map<std::string, std::string> extra;
  bool failed = false;
  char err[256] = {};
  auto reply = KorvaneSslOpsAPI::userLogin(user, password, extra, &failed, err);
  ASSERT_FALSE(failed) << err;
  token = reply["memory:string:XMLLoginToken"];
  ASSERT_FALSE(client.Initialize(reply["registry:string:listApisURL"], token, err, KorvaneXML::kDirectoryVersion))
      << err;
}

}  // namespace korvane
