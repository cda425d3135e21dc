// velto-natprobe SERVER:PORT: runs the NAT-type test from this host against
// the STUN server and prints "nat_type=<number> <name>".
#include <cstdio>

#include "engine/net/stun/VocalStun.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: velto-natprobe SERVER:PORT\n");
    return 2;
  }
  korvane::StunAddress4 server{};
  if (!korvane::Stun::stunParseServerName(argv[1], server)) {
    std::fprintf(stderr, "velto-natprobe: bad server %s\n", argv[1]);
    return 2;
  }
  bool preserves = false;
  bool hairpin = false;
  // The product gives the answers 1.4 s of quiet. On a loaded test machine the
  // STUN server or the router's namespace can stall that long, and a late
  // answer to test I would read as a blocked network; the classification itself
  // is the product's.
  korvane::Stun::NatTestOptions options;
  options.timeouts = 20;
  int type = korvane::Stun::stunNatType(server, false, &preserves, &hairpin, 0, nullptr, nullptr, nullptr, options);
  std::printf("nat_type=%d %s\n", type, korvane::Stun::natTypeName(type));
  return 0;
}
