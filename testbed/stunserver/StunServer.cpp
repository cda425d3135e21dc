/*
 * Answers STUN binding requests from four UDP sockets and bends the answers to a script, so that a
 * client sees various kinds of NAT. start() binds the sockets and launches a thread in serve(),
 * which polls them and passes each datagram to handle(). handle() takes a copy of the script under
 * mLock, decides whether to answer and from which socket, then sends any forged answers ahead of
 * the real one. Sockets, addresses and ports are used without a lock, so they must stay unchanged
 * while the thread runs.
 */
#include "StunServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace testbed {

using korvane::StunMessage;
namespace Stun = korvane::Stun;

namespace {

// Takes address and port in host order. Port 0 lets the system choose a free one, which
// boundPort() reads back.
int bindUdp(uint32_t addr, uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

uint16_t boundPort(int fd) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  return ntohs(sa.sin_port);
}

void sendTo(int fd, const char* data, unsigned int size, uint32_t ip, uint16_t port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(ip);
  ::sendto(fd, data, size, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

std::string dotted(uint32_t addr) {
  in_addr a{htonl(addr)};
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

}  // namespace

StunServer::~StunServer() { stop(); }

bool StunServer::start(uint32_t primary, uint32_t alternate, std::string* why) {
  mAddr[0] = primary;
  mAddr[1] = alternate;
  // Two ports free on both addresses: take one from the system on the primary
  // address, then ask for the same on the alternate; try again when taken.
  for (int portIndex = 0; portIndex < 2; ++portIndex) {
    bool bound = false;
    for (int attempt = 0; attempt < 50 && !bound; ++attempt) {
      int a = bindUdp(primary, 0);
      // Failing with port 0 is no clash over a particular port, so another attempt is not worth
      // making.
      if (a < 0) break;
      int b = bindUdp(alternate, boundPort(a));
      if (b < 0) {
        ::close(a);
        continue;
      }
      // Stored only once both sockets are bound; if the second round fails, stop() closes the pair
      // from the first.
      mSock[portIndex] = a;
      mSock[2 + portIndex] = b;
      mPort[portIndex] = boundPort(a);
      bound = true;
    }
    if (!bound) {
      if (why) *why = "cannot bind the STUN server on " + dotted(primary) + " and " + dotted(alternate);
      stop();
      return false;
    }
  }
  mSpoofSock = bindUdp(primary, 0);
  if (mSpoofSock < 0) {
    if (why) *why = "cannot bind the spoofing socket";
    stop();
    return false;
  }
  mStop = false;
  mThread = std::thread([this] { serve(); });
  return true;
}

void StunServer::stop() {
  // The thread must be joined before the sockets close, or serve() could poll a closed or reused
  // descriptor. It notices the flag after at most one 50 ms poll timeout plus the datagrams in
  // hand.
  mStop = true;
  if (mThread.joinable()) mThread.join();
  for (int& fd : mSock) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  if (mSpoofSock >= 0) ::close(mSpoofSock);
  mSpoofSock = -1;
}

void StunServer::setScript(const Script& script) {
  std::lock_guard<std::mutex> lock(mLock);
  mScript = script;
  // Contact with the alternate address has to be made again under each new script, while the
  // request counts carry on.
  mAlternateContacted = false;
}

std::string StunServer::serverText() const { return dotted(mAddr[0]) + ":" + std::to_string(mPort[0]); }

int StunServer::requestsSeen(int test) const {
  std::lock_guard<std::mutex> lock(mLock);
  if (test != 0) return mSeen[test & 0xFF];
  int all = 0;
  for (int n : mSeen) all += n;
  return all;
}

void StunServer::serve() {
  while (!mStop) {
    pollfd fds[4];
    for (int i = 0; i < 4; ++i) fds[i] = {mSock[i], POLLIN, 0};
    if (::poll(fds, 4, 50) <= 0) continue;
    for (int i = 0; i < 4; ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      char buf[2048];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t got = ::recvfrom(mSock[i], buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (got > 0) handle(i, buf, static_cast<int>(got), ntohl(from.sin_addr.s_addr), ntohs(from.sin_port));
    }
  }
}

void StunServer::handle(int index, const char* data, int size, uint32_t fromIp, uint16_t fromPort) {
  StunMessage req;
  if (!Stun::stunParseMessage(data, static_cast<unsigned int>(size), req, false) ||
      req.msgHdr.msgType != korvane::kStunBindRequest)
    return;
  Script script;
  // Undoes the layout address * 2 + port: socket 3 gives address 1 and port 1, socket 2 gives
  // address 1 and port 0.
  const int addrIndex = index / 2;
  bool alternateContacted = false;
  {
    std::lock_guard<std::mutex> lock(mLock);
    ++mSeen[req.msgHdr.id[0]];
    // Copied so that the lock is not held while encoding and sending; a script set meanwhile
    // applies from the next request.
    script = mScript;
    if (addrIndex == 1) mAlternateContacted = true;
    alternateContacted = mAlternateContacted;
  }
  const int portIndex = index % 2;
  const uint32_t change = req.hasChangeRequest ? req.changeRequest.value : 0;
  const bool changeIp = change & korvane::kStunChangeIpFlag;
  const bool changePort = change & korvane::kStunChangePortFlag;
  // Requests dropped here were already counted, so requestsSeen() includes them.
  if (!script.answer || (changeIp && !script.answerChangeIp) || (changePort && !script.answerChangePort) ||
      (addrIndex == 1 && !script.answerAlternate) ||
      (changeIp && script.changeIpAfterAlternate && !alternateContacted))
    return;
  // The flags are relative to the socket that was asked: a request on socket 0 with both set is
  // answered from socket 3, and one on socket 3 from socket 0.
  const int outAddr = changeIp ? 1 - addrIndex : addrIndex;
  const int outPort = changePort ? 1 - portIndex : portIndex;
  const int outSock = mSock[outAddr * 2 + outPort];

  StunMessage resp;
  resp.msgHdr.msgType = korvane::kStunBindResponse;
  resp.msgHdr.id = req.msgHdr.id;
  korvane::StunAddress4 mapped{fromPort, fromIp};
  if (script.mapping == Mapping::Fixed) {
    // With the default offset of 1000, client port 40000 appears as 41000. The cast wraps at 16
    // bits, so 65000 becomes 464.
    mapped = {static_cast<uint16_t>(fromPort + script.publicPortOffset), script.publicAddress};
  } else if (script.mapping == Mapping::PerDestination) {
    // Adding the socket index makes the public port depend on the destination: client port 40000
    // appears as 41000 to 41003 on sockets 0 to 3.
    mapped = {static_cast<uint16_t>(fromPort + script.publicPortOffset + index), script.publicAddress};
  }
  resp.hasMappedAddress = script.mappedAddress;
  resp.mappedAddress.family = 1;
  resp.mappedAddress.ipv4 = mapped;
  resp.hasSourceAddress = true;
  resp.sourceAddress.family = 1;
  resp.sourceAddress.ipv4 = {mPort[outPort], mAddr[outAddr]};
  resp.hasChangedAddress = script.changedAddress;
  resp.changedAddress.family = 1;
  resp.changedAddress.ipv4 = {mPort[1], mAddr[1]};

  char buf[2048];
  korvane::StunAtrString none;
  if (script.spoofWrongId) {
    StunMessage forged = resp;
    forged.msgHdr.id[15] ^= 0xFF;
    forged.mappedAddress.ipv4 = {7, 0x7F000063};
    unsigned int n = Stun::stunEncodeMessage(forged, buf, sizeof buf, none, false);
    sendTo(outSock, buf, n, fromIp, fromPort);
  }
  if (script.spoofWrongSource) {
    StunMessage forged = resp;
    forged.mappedAddress.ipv4 = {7, 0x7F000063};
    unsigned int n = Stun::stunEncodeMessage(forged, buf, sizeof buf, none, false);
    sendTo(mSpoofSock, buf, n, fromIp, fromPort);
  }
  if (script.suppressRealAnswer) return;
  unsigned int n = Stun::stunEncodeMessage(resp, buf, sizeof buf, none, false);
  sendTo(outSock, buf, n, fromIp, fromPort);
}

}  // namespace testbed
