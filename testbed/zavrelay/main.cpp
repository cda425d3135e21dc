// velto-zavrelay: the testbed's ZAV relay server on its own, for trying the
// client by hand. Listens on 127.0.0.1, or the address given. The link key comes from a file or
// the environment, never the command line (other users can read that).
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include <arpa/inet.h>
#include <unistd.h>

#include "testbed/zavrelay/ZavRelay.h"

namespace {
volatile std::sig_atomic_t gStop = 0;
void onSignal(int) { gStop = 1; }

int usage() {
  std::cerr << "usage: velto-zavrelay [--address A.B.C.D] [--port N] [--key-file FILE]\n"
               "  the link key is the first line of FILE, or $VELTO_ZAV_KEY\n";
  return 2;
}
}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  uint32_t address = INADDR_LOOPBACK;
  std::string keyFile;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--address") == 0 && i + 1 < argc) {
      in_addr a{};
      if (::inet_pton(AF_INET, argv[++i], &a) != 1) return usage();
      address = ntohl(a.s_addr);
    } else if (std::strcmp(argv[i], "--key-file") == 0 && i + 1 < argc) {
      keyFile = argv[++i];
    } else {
      return usage();
    }
  }
  std::string key;
  if (!keyFile.empty()) {
    std::ifstream in(keyFile);
    std::getline(in, key);
  } else if (const char* env = std::getenv("VELTO_ZAV_KEY")) {
    key = env;
  }
  if (key.empty() || port < 0 || port > 65535) return usage();
  testbed::ZavRelay relay(key, address);
  std::string error;
  if (!relay.start(error, static_cast<uint16_t>(port))) {
    std::cerr << "velto-zavrelay: " << error << "\n";
    return 1;
  }
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  std::cout << "velto-zavrelay: listening on " << relay.serverList() << std::endl;
  size_t shown = 0;
  size_t relays = 0;
  while (!gStop) {
    ::usleep(100 * 1000);
    // Command names only: requests carry the account's credential.
    auto requests = relay.requests();
    for (; shown < requests.size(); ++shown) std::cout << "request " << requests[shown] << std::endl;
    if (relay.relayCount() != relays) {
      relays = relay.relayCount();
      std::cout << "relays: " << relays << std::endl;
    }
  }
  relay.stop();
  return 0;
}
