// velto-testbed: the service simulator on its own, for the demo and for
// trying the client by hand. Listens on 127.0.0.1 only.
#include <csignal>
#include <cstring>
#include <iostream>

#include <unistd.h>

#include "testbed/service/ServiceSimulator.h"

namespace {
// A handler may interrupt any instruction, so it only sets this flag; the loop in main sees it and
// does the real shutdown.
volatile std::sig_atomic_t gStop = 0;
void onSignal(int) { gStop = 1; }
}  // namespace

int main(int argc, char** argv) {
  std::string configPath;
  for (int i = 1; i < argc; ++i) {
    // A --config with nothing after it fails the i + 1 < argc test and gets the usage text, just
    // like an unknown option.
    if (std::strcmp(argv[i], "--config") == 0 && i + 1 < argc) {
      configPath = argv[++i];
    } else {
      std::cerr << "usage: velto-testbed --config FILE\n";
      return 2;
    }
  }
  if (configPath.empty()) {
    std::cerr << "usage: velto-testbed --config FILE\n";
    return 2;
  }
  testbed::SimulatorConfig config;
  std::string error;
  if (!testbed::SimulatorConfig::load(configPath, config, error)) {
    std::cerr << "velto-testbed: " << error << "\n";
    return 1;
  }
  // Must be filled in before the simulator is built from this config; a name the config file gave
  // is kept.
  if (config.caFile.empty()) config.caFile = "velto-testbed-ca.pem";
  testbed::ServiceSimulator simulator(config);
  if (!simulator.start(error)) {
    std::cerr << "velto-testbed: " << error << "\n";
    return 1;
  }
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  std::cout << "velto-testbed: listening on " << simulator.baseUrl() << "\n"
            << "velto-testbed: provisioning host " << simulator.provisioningHost() << "\n"
            << "velto-testbed: CA certificate in " << simulator.caFile() << std::endl;
  // Counts the requests already printed and relies on the list only growing: with 3 shown and 5
  // returned, the inner loop prints indexes 3 and 4.
  size_t shown = 0;
  while (!gStop) {
    ::usleep(100 * 1000);
    auto requests = simulator.requests();
    // Operation names only: request parameters can hold passwords.
    for (; shown < requests.size(); ++shown) {
      std::cout << requests[shown].method << " " << requests[shown].path << " " << requests[shown].operation << std::endl;
    }
  }
  simulator.stop();
  return 0;
}
