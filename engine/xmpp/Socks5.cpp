/*
 * Runs both ends of the SOCKS5 exchange over a connected socket. A client calls s5bClientHandshake
 * and then s5bClientHandshakeResponse; a host calls s5bServerHandshake and then s5bSendCmdReply.
 * Messages pass through readExact and writeAll, which loop over partial transfers, and readMessage
 * parses requests and replies alike. After a failure the stream may stop in the middle of a
 * message, so the exchange cannot be resumed on that socket.
 */
#include "engine/xmpp/Socks5.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "base/Digest.h"

#define VELTO_SUBSYSTEM "XMPP"
#include "base/Log.h"

namespace korvane {
namespace {

using SteadyMs = std::chrono::milliseconds;

// A steady clock keeps deadlines unaffected by changes to the system time.
int64_t nowMs() {
  return std::chrono::duration_cast<SteadyMs>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Waits for the event until the deadline; false on time-out or error. Past the
// deadline the socket is still looked at once, so a thread that was kept off the
// CPU does not fail a read whose bytes are already there.
bool waitFor(int socket, short events, int64_t deadline) {
  for (;;) {
    // Recomputed on each pass, so a wait interrupted by signals does not start its full time
    // again. The floor of 0 matters because poll() takes a negative time-out as endless.
    const int64_t left = std::max<int64_t>(0, deadline - nowMs());
    pollfd p{socket, events, 0};
    int rc = poll(&p, 1, static_cast<int>(left));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return false;
    return true;
  }
}

constexpr uint8_t kVersion = 5;
constexpr uint8_t kDomainName = 3;

}  // namespace

std::string Socks5Utils::digest(std::string_view streamId, std::string_view initiator, std::string_view target) {
  std::string all;
  all.reserve(streamId.size() + initiator.size() + target.size());
  all.append(streamId).append(initiator).append(target);
  return base::sha1Hex(all);
}

int Socks5Utils::readExact(int socket, char* buffer, size_t length, int timeoutMs) {
  // The deadline covers this one call, not a whole handshake: s5bClientHandshake does one write
  // and one read, so at the default 2000 ms it can take about 4000 ms.
  const int64_t deadline = nowMs() + timeoutMs;
  size_t done = 0;
  while (done < length) {
    if (!waitFor(socket, POLLIN, deadline)) return 1;
    ssize_t n = recv(socket, buffer + done, length - done, 0);
    // EAGAIN after a successful poll means the bytes were not there after all, so it waits again
    // under the same deadline. A result of 0 means the peer closed, which is a failure because
    // bytes are still missing.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return 1;
    done += static_cast<size_t>(n);
  }
  return 0;
}

int Socks5Utils::writeAll(int socket, const char* data, size_t length, int timeoutMs) {
  const int64_t deadline = nowMs() + timeoutMs;
  size_t done = 0;
  while (done < length) {
    if (!waitFor(socket, POLLOUT, deadline)) return 1;
    // MSG_NOSIGNAL makes a closed peer show up as an error return instead of a SIGPIPE, which by
    // default ends the process.
    ssize_t n = send(socket, data + done, length - done, MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return 1;
    done += static_cast<size_t>(n);
  }
  return 0;
}

std::string Socks5Utils::connectRequest(const std::string& address) {
  // The list form keeps the zero bytes in the string. A 40-character digest gives 5 + 40 + 2 = 47
  // bytes, the last two being port 0.
  std::string m{char(kVersion), char(1), char(0), char(kDomainName), char(address.size())};
  m += address;
  m.append(2, '\0');
  return m;
}

std::string Socks5Utils::commandReply(const std::string& address, uint8_t status) {
  std::string m{char(kVersion), char(status), char(0), char(kDomainName), char(address.size())};
  m += address;
  m.append(2, '\0');
  return m;
}

int Socks5Utils::s5bClientHandshake(int socket, int timeoutMs) {
  const char greeting[3] = {5, 1, 0};
  if (writeAll(socket, greeting, sizeof greeting, timeoutMs)) return 1;
  char choice[2];
  if (readExact(socket, choice, 2, timeoutMs)) return 1;
  if (choice[0] != kVersion || static_cast<uint8_t>(choice[1]) != 0) {
    DebugLog(<< "SOCKS5 host refused our method");
    return 1;
  }
  return 0;
}

int Socks5Utils::readMessage(int socket, bool isRequest, std::string* address, int timeoutMs) {
  // Five bytes are the most that can be read before the length is known: the fifth is the length
  // of a domain name, or the first byte of an IP address.
  unsigned char head[5];
  if (readExact(socket, reinterpret_cast<char*>(head), 5, timeoutMs)) return 1;
  if (head[0] != kVersion) return 1;
  if (isRequest ? (head[1] < 1 || head[1] > 3) : false) return 1;
  size_t rest = 0;  // address bytes still to read, then the port
  switch (head[3]) {
    // One address byte is already in head[4], so IPv4 has 3 of its 4 bytes left and IPv6 15 of its
    // 16.
    case 1: rest = 3; break;
    case 3: rest = head[4]; break;
    case 4: rest = 15; break;
    default: return 1;
  }
  if (5 + rest + 2 > kRequestCapacity) return 1;
  std::string tail(rest + 2, '\0');
  if (readExact(socket, tail.data(), tail.size(), timeoutMs)) return 1;
  if (address) *address = head[3] == kDomainName ? tail.substr(0, rest) : std::string();
  // The status is checked only after address and port have been read, so a refusal is also
  // consumed in full.
  if (!isRequest && head[1] != 0) return 1;
  return 0;
}

int Socks5Utils::s5bClientHandshakeResponse(const std::string& streamId, const std::string& initiator,
                                            const std::string& target, int socket, int timeoutMs) {
  const std::string address = digest(streamId, initiator, target);
  const std::string request = connectRequest(address);
  if (writeAll(socket, request.data(), request.size(), timeoutMs)) return 1;
  return readMessage(socket, false, nullptr, timeoutMs);
}

int Socks5Utils::s5bServerHandshake(int socket, std::string* address, int timeoutMs) {
  unsigned char version = 0;
  bool bad = readExact(socket, reinterpret_cast<char*>(&version), 1, timeoutMs) != 0;
  if (!bad && version == kVersion) {
    unsigned char count = 0;
    // The count is a single byte, so 255 entries hold any list. The methods are read only to move
    // the stream on to the request.
    char methods[255];
    bad = readExact(socket, reinterpret_cast<char*>(&count), 1, timeoutMs) ||
          (count > 0 && readExact(socket, methods, count, timeoutMs));
  }
  if (bad) {
    const char refuse[2] = {5, char(0xFF)};
    // The result is ignored because the handshake has failed either way.
    writeAll(socket, refuse, 2, timeoutMs);
    return 1;
  }
  const char accept[2] = {5, 0};
  if (writeAll(socket, accept, 2, timeoutMs)) return 1;
  // A greeting of another version is answered but never followed: its method
  // count was not read, so a request read now could start anywhere in it.
  if (version != kVersion) return 1;
  return readMessage(socket, true, address, timeoutMs);
}

int Socks5Utils::s5bSendCmdReply(int socket, const std::string& address, uint8_t status, int timeoutMs) {
  // The length field is one byte: 300 characters would be announced as 300 - 256 = 44, and the
  // peer would misread the rest.
  const std::string reply = commandReply(address.substr(0, 255), status);
  return writeAll(socket, reply.data(), reply.size(), timeoutMs);
}

}  // namespace korvane
