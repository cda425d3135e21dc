// SOCKS5 bytestream handshakes from outside bytes. The first byte picks the
// side: the host reading a peer's greeting and connect request, or the client
// reading a host's method choice and connect reply; the rest is what the peer
// sent, then its end of stream. Whatever a side accepts must be a well-formed
// message read exactly to its end, and a request built here must read back.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/xmpp/Socks5.h"

using korvane::Socks5Utils;

namespace {

constexpr int kWaitMs = 20;

void check(bool ok) {
  if (!ok) std::abort();
}

struct Pair {
  int ours = -1, peer = -1;
  explicit Pair(const std::string& peerSends) {
    int fds[2];
    check(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0);
    ours = fds[0];
    peer = fds[1];
    check(Socks5Utils::writeAll(peer, peerSends.data(), peerSends.size(), 1000) == 0);
    ::shutdown(peer, SHUT_WR);
  }
  ~Pair() {
    close(ours);
    close(peer);
  }
  // What is left unread on our side (the peer's end of stream follows it).
  std::string rest() const {
    std::string left;
    char c;
    while (Socks5Utils::readExact(ours, &c, 1, kWaitMs) == 0) left += c;
    return left;
  }
  // What our side wrote; our side writes nothing more after this.
  std::string answered() const {
    ::shutdown(ours, SHUT_WR);
    std::string got;
    char c;
    while (Socks5Utils::readExact(peer, &c, 1, kWaitMs) == 0) got += c;
    return got;
  }
};

uint8_t at(const std::string& s, size_t i) { return i < s.size() ? static_cast<uint8_t>(s[i]) : 0; }

// Length of a whole request or reply starting at `off`, 0 when malformed.
size_t messageLength(const std::string& s, size_t off) {
  if (s.size() < off + 5 || at(s, off) != 5) return 0;
  size_t address = 0;
  switch (at(s, off + 3)) {
    case 1: address = 4; break;
    case 3: address = 1 + at(s, off + 4); break;
    case 4: address = 16; break;
    default: return 0;
  }
  const size_t length = 4 + address + 2;
  return s.size() >= off + length ? length : 0;
}

void host(const std::string& peerSends) {
  Pair p(peerSends);
  std::string address = "untouched";
  const int rc = Socks5Utils::s5bServerHandshake(p.ours, &address, kWaitMs);
  const std::string answer = p.answered();
  const bool greeting = at(peerSends, 0) == 5 && peerSends.size() >= 2u + at(peerSends, 1);
  if (!greeting) check(rc == 1 && (answer.empty() || answer == std::string("\x05\xff", 2) ||
                                   answer == std::string("\x05\x00", 2)));
  if (rc != 0) return;
  // Accepted: a greeting, then a CONNECT, BIND or UDP request, read to its end.
  check(greeting && answer == std::string("\x05\x00", 2));
  const size_t off = 2 + at(peerSends, 1);
  const size_t length = messageLength(peerSends, off);
  check(length > 0);
  check(at(peerSends, off + 1) >= 1 && at(peerSends, off + 1) <= 3);
  if (at(peerSends, off + 3) == 3) check(address == peerSends.substr(off + 5, at(peerSends, off + 4)));
  else check(address.empty());
  check(p.rest() == peerSends.substr(off + length));
}

void client(const std::string& peerSends) {
  Pair p(peerSends);
  const int hello = Socks5Utils::s5bClientHandshake(p.ours, kWaitMs);
  check(hello == (peerSends.compare(0, 2, std::string("\x05\x00", 2)) == 0 ? 0 : 1));
  if (hello) return;
  const int rc = Socks5Utils::s5bClientHandshakeResponse("sid", "a@x/r", "b@x/q", p.ours, kWaitMs);
  const std::string request = p.answered();
  check(request.substr(3) ==
        Socks5Utils::connectRequest(Socks5Utils::digest("sid", "a@x/r", "b@x/q")));
  if (rc != 0) return;
  // Accepted: a success reply, read exactly to its end and no further.
  const size_t length = messageLength(peerSends, 2);
  check(length > 0 && at(peerSends, 3) == 0);
  check(p.rest() == peerSends.substr(2 + length));
}

// A request built for any address of up to 255 bytes reads back as it.
void roundTrip(const std::string& address) {
  const std::string wanted = address.substr(0, 255);
  Pair p(std::string("\x05\x01\x00", 3) + Socks5Utils::connectRequest(wanted));
  std::string seen;
  check(Socks5Utils::s5bServerHandshake(p.ours, &seen, kWaitMs) == 0);
  check(seen == wanted);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 4096) return 0;
  const std::string peerSends(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: host(peerSends); break;
    case 1: client(peerSends); break;
    default: roundTrip(peerSends); break;
  }
  return 0;
}
