// The rendezvous header that calls between nearby peers carry, from outside
// bytes: a header the parser takes names one of this machine's addresses and
// two ports in range, and reads back the same when written again; a header
// written here for a loopback address and ports from the input reads back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/net/Rendezvous.h"

using korvane::Rendezvous;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void parseBack(const std::string& address, unsigned sipPort, unsigned rtpPort) {
  char header[128];
  char err[256];
  check(!Rendezvous::getRendezvousSipHeader(header, sizeof header, address, sipPort, rtpPort, err));
  std::string a;
  unsigned s = 0, r = 0;
  check(!Rendezvous::parseRendezvousHeader(header, a, s, r, err));
  check(a == address && s == sipPort && r == rtpPort);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::string address = "untouched";
  unsigned sipPort = 7, rtpPort = 9;
  char err[256];
  if (Rendezvous::parseRendezvousHeader(input, address, sipPort, rtpPort, err)) {
    check(address == "untouched" && sipPort == 7 && rtpPort == 9);
    check(err[0] != '\0');
  } else {
    check(Rendezvous::isOwnAddress(address));
    check(sipPort >= 1 && sipPort <= 65535 && rtpPort >= 1 && rtpPort <= 65535);
    parseBack(address, sipPort, rtpPort);
  }
  if (size >= 4) {
    const unsigned sip = (data[0] << 8 | data[1]) ? (data[0] << 8 | data[1]) : 5060;
    const unsigned rtp = (data[2] << 8 | data[3]) ? (data[2] << 8 | data[3]) : 8000;
    parseBack("127.0.0.1", sip, rtp);
  }
  return 0;
}
