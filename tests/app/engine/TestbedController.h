#pragma once

#include <QString>

#include <memory>
#include <string>

#include "app/core/bridge/KorvaneEngineFacade.h"
#include "app/core/bridge/SIPController.h"
#include "base/Clock.h"
#include "engine/net/TransportUtils.h"
#include "engine/service/HttpsClient.h"
#include "engine/service/SslOpsHelper.h"
#include "platform/FakePreferences.h"
#include "testbed/facadepeer/FacadeTestbed.h"

// The application core on a real facade pointed at a started facade testbed,
// with SIP and media ports of its own (another engine may run on this
// machine's loopback). Null when the engine does not start.
namespace testbedcontroller {

// Empty when the testbed's servers are installed; else why the test skips.
inline std::string missingServers() {
  if (!testbed::FacadeTestbed::kamailioInstalled()) return "kamailio is not installed";
  if (!testbed::FacadeTestbed::prosodyInstalled()) return "prosody is not installed";
  if (!testbed::FacadeTestbed::sippInstalled()) return "sipp is not installed";
  return "";
}

inline std::string peerOption(const testbed::FacadeTestbed& servers, const std::string& name) {
  const auto options = servers.peerOptions();
  for (size_t i = 0; i + 1 < options.size(); ++i) {
    if (options[i] == name) return options[i + 1];
  }
  return "";
}

// A real facade with the testbed's engine properties; null when the engine
// does not start or takes a property.
inline std::unique_ptr<velto::KorvaneEngineFacade> makeFacade(const testbed::FacadeTestbed& servers,
                                                              const velto::EngineIdentity& identity) {
  auto facade = velto::KorvaneEngineFacade::create(identity);
  if (!facade->hasEngine()) return nullptr;
  for (const auto& [key, value] : servers.peerProperties()) {
    if (!facade->setPropertyValue(QString::fromStdString(key), QString::fromStdString(value)).success) return nullptr;
  }
  return facade;
}

// SIP and media ports of our own: another engine may run on this machine's loopback.
inline void useOwnPorts(platform::FakePreferences& prefs) {
  const int sipPort = testbed::freePort();
  const int audio = 20000 + 4 * (sipPort % 2000);
  prefs.setValue("enableCustomTransport", "1");
  prefs.setValue("sipPort", std::to_string(sipPort));
  prefs.setValue("audioRTPPort", std::to_string(audio));
  prefs.setValue("videoRTPPort", std::to_string(audio + 10));
}

// The engine's service, CA and reachability host: the testbed's.
inline void pointEngineAt(const testbed::FacadeTestbed& servers) {
  korvane::SslOpsHelper::setProvisioningHost(peerOption(servers, "--provisioning"));
  korvane::HttpsClient::setCaFile(peerOption(servers, "--ca"));
  korvane::TransportUtils::setReachabilityHost(peerOption(servers, "--reachability"));
}

// A facade pointed at the testbed, as a program named Velto5 5.0.0.
inline std::unique_ptr<velto::KorvaneEngineFacade> makePointedFacade(const testbed::FacadeTestbed& servers) {
  pointEngineAt(servers);
  velto::EngineIdentity identity;
  identity.applicationName = "Velto5";
  identity.version = "5.0.0";
  return makeFacade(servers, identity);
}

inline std::unique_ptr<velto::SIPController> make(const testbed::FacadeTestbed& servers,
                                                  platform::FakePreferences& prefs) {
  auto facade = makePointedFacade(servers);
  if (!facade) return nullptr;
  useOwnPorts(prefs);
  return std::make_unique<velto::SIPController>(std::move(facade), base::SteadyClock::instance());
}

}  // namespace testbedcontroller
