// Feeds arbitrary bytes, as a peer would write them on a stream link, to the
// framed packet reader until it fails, with a read limit chosen by the input,
// and checks what each packet it reads says about the bytes.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "engine/net/TransportUtils.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

struct Link {
  int fds[2] = {-1, -1};
  Link() {
    check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0);
    int big = 1 << 20;
    ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  }
  ~Link() {
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // First two bytes: the read limit, 1 to 4096 (below the nine header bytes too).
  const int limit = 1 + ((data[0] << 8 | data[1]) % 4096);
  data += 2;
  size -= 2;

  Link link;
  size_t written = 0;
  while (written < size) {
    const ssize_t n = ::send(link.fds[0], data + written, size - written, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  ::shutdown(link.fds[0], SHUT_WR);  // the peer is done: every read ends at once

  // Exactly the sizes the reader documents, so a write past them is caught.
  const size_t payloadSize = static_cast<size_t>(std::max(limit - 8, 1));
  std::unique_ptr<char[]> payload(new char[payloadSize]);
  std::unique_ptr<char[]> raw(new char[static_cast<size_t>(limit) + 1]);
  char err[256];
  size_t consumed = 0;
  for (;;) {
    int payloadLength = -1, rawLength = -1;
    const bool failed =
        korvane::TransportUtils::readPacket(link.fds[1], payload.get(), &payloadLength, raw.get(), &rawLength, limit, err);
    check(std::memchr(err, '\0', sizeof err) != nullptr);
    if (failed) break;
    check(rawLength >= 1 && rawLength <= limit);
    check(payloadLength >= 0 && static_cast<size_t>(payloadLength) < payloadSize);
    check(raw[rawLength] == '\0' && payload[payloadLength] == '\0');
    check(std::memcmp(raw.get(), data + consumed, static_cast<size_t>(rawLength)) == 0);
    if (rawLength < 9) {
      check(payloadLength == 0 && rawLength == limit);  // only a limit inside the header stops it there
    } else {
      for (int i = 0; i < 8; ++i) check(raw[i] >= '0' && raw[i] <= '9');
      const int declared = std::atoi(std::string(raw.get(), 8).c_str());
      check(payloadLength == rawLength - 9 && payloadLength <= declared);
      check(payloadLength == declared || rawLength == limit);
      check(std::memcmp(payload.get(), raw.get() + 9, static_cast<size_t>(payloadLength)) == 0);
    }
    consumed += static_cast<size_t>(rawLength);
    check(consumed <= written);
  }
  return 0;
}
