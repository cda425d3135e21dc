// velto-stunserver [primary [alternate]]: serves STUN on two loopback addresses
// until interrupted, printing the server address.
#include <arpa/inet.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "StunServer.h"

namespace {
volatile std::sig_atomic_t gStop = 0;
void onSignal(int) { gStop = 1; }
uint32_t parse(const char* text) {
  in_addr a{};
  return ::inet_pton(AF_INET, text, &a) == 1 ? ntohl(a.s_addr) : 0;
}
}  // namespace

int main(int argc, char** argv) {
  uint32_t primary = parse(argc > 1 ? argv[1] : "127.0.0.1");
  uint32_t alternate = parse(argc > 2 ? argv[2] : "127.0.0.2");
  testbed::StunServer server;
  std::string why;
  // A zero address skips start() and leaves why empty, which selects the "bad address" text below.
  if (!primary || !alternate || !server.start(primary, alternate, &why)) {
    std::fprintf(stderr, "velto-stunserver: %s\n", why.empty() ? "bad address" : why.c_str());
    return 1;
  }
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  std::printf("%s alt-port %u\n", server.serverText().c_str(), server.altPort());
  // Output to a pipe is buffered, so without this a reader would wait for the address while the
  // program sleeps.
  std::fflush(stdout);
  while (!gStop) ::pause();
  return 0;
}
