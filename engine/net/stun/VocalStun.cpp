/*
 * Encodes and decodes STUN messages over UDP, and uses them to learn a socket's public address and
 * to classify the NAT in front of the host. Requests run from stunBuildReqSimple through
 * stunEncodeMessage to VocalUdp::sendMessage; answers run from VocalUdp::getMessage through
 * stunParseMessage, which hands attribute values to small parsers, and are then matched by source
 * address and transaction id. stunOpenSocket does one such exchange, while stunNatType runs five
 * numbered tests over two sockets and derives the type from which of them were answered. The
 * functions share no mutable state, and addresses and ports are kept in host byte order until they
 * reach the wire.
 */
#include "engine/net/stun/VocalStun.h"

#define VELTO_SUBSYSTEM "NET"
#include "base/Log.h"
#include "base/Random.h"
#include "base/Timer.h"
#include "engine/net/stun/VocalUdp.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace korvane::Stun {

namespace {

// Must stay at or above the 612 bytes stunEncodeMessage demands, or no request built in these
// local buffers would be sent.
constexpr unsigned int kBufferSize = 2048;
constexpr unsigned int kLoopbackMarker = 0x0100007F;

// Wire values of the attribute types. The enum is unscoped so that the number from read16 can be
// switched on directly.
enum AttrType : uint16_t {
  MappedAddress = 0x0001,
  ResponseAddress = 0x0002,
  ChangeRequest = 0x0003,
  SourceAddress = 0x0004,
  ChangedAddress = 0x0005,
  Username = 0x0006,
  Password = 0x0007,
  MessageIntegrity = 0x0008,
  ErrorCode = 0x0009,
  UnknownAttribute = 0x000A,
  ReflectedFrom = 0x000B,
  XorMappedAddress = 0x0020,
  XorOnly = 0x0021,
  ServerName = 0x0022,
  SecondaryAddress = 0x0050,
};

// Going through uint8_t keeps bytes of 0x80 and above from being sign-extended where char is
// signed. Bytes 0x0D 0x96 give 13 * 256 + 150 = 3478. Working bytewise also makes unaligned
// positions fine.
uint16_t read16(const char* p) {
  return static_cast<uint16_t>((static_cast<uint8_t>(p[0]) << 8) | static_cast<uint8_t>(p[1]));
}
uint32_t read32(const char* p) { return (uint32_t{read16(p)} << 16) | read16(p + 2); }

// Returns the position after the written bytes, so that calls can be chained; the caller
// guarantees the room.
char* encode16(char* out, uint16_t v) {
  out[0] = static_cast<char>(v >> 8);
  out[1] = static_cast<char>(v & 0xFF);
  return out + 2;
}
char* encode32(char* out, uint32_t v) { return encode16(encode16(out, static_cast<uint16_t>(v >> 16)), v & 0xFFFF); }

char* encodeAtrAddress4(char* out, uint16_t type, const StunAtrAddress4& atr) {
  out = encode16(out, type);
  // The length counts the value without the 4-byte attribute header: pad, family, 2 bytes of port
  // and 4 of address make 8, so the whole attribute takes 12. The family goes out as 1 (IPv4)
  // whatever atr.family holds.
  out = encode16(out, 8);
  *out++ = static_cast<char>(atr.pad);
  *out++ = static_cast<char>(1);
  out = encode16(out, atr.ipv4.port);
  return encode32(out, atr.ipv4.addr);
}

char* encodeAtrChangeRequest(char* out, const StunAtrChangeRequest& atr) {
  out = encode16(out, ChangeRequest);
  out = encode16(out, 4);
  return encode32(out, atr.value);
}

// Writes the string at its own length, with no terminator and no padding. stunParseAtrString takes
// only multiples of four below 256, so 252 bytes is the longest string that survives a round trip.
char* encodeAtrString(char* out, uint16_t type, const StunAtrString& atr) {
  out = encode16(out, type);
  out = encode16(out, atr.sizeValue);
  std::memcpy(out, atr.value, atr.sizeValue);
  return out + atr.sizeValue;
}

// On failure result may already hold the pad and family; the caller goes by the return value,
// which stunParseMessage also stores as the attribute's presence flag.
bool stunParseAtrAddress(const char* body, unsigned int hdrLen, StunAtrAddress4& result) {
  if (hdrLen != 8) {
    DebugLog(<< "stunParseAtrAddress(): " << "hdrLen wrong for Address");
    return false;
  }
  result.pad = static_cast<uint8_t>(body[0]);
  result.family = static_cast<uint8_t>(body[1]);
  if (result.family == 2) {
    DebugLog(<< "stunParseAtrAddress(): " << "ipv6 not supported");
    return false;
  }
  if (result.family != 1) {
    DebugLog(<< "stunParseAtrAddress(): " << "bad address family: " << int{result.family});
    return false;
  }
  result.ipv4.port = read16(body + 2);
  result.ipv4.addr = read32(body + 4);
  return true;
}

bool stunParseAtrChangeRequest(const char* body, unsigned int hdrLen, StunAtrChangeRequest& result) {
  if (hdrLen != 4) {
    DebugLog(<< "stunParseAtrChangeRequest(): " << "hdr length = " << hdrLen << " expecting " << 4);
    DebugLog(<< "stunParseAtrChangeRequest(): " << "Incorrect size for ChangeRequest");
    return false;
  }
  result.value = read32(body);
  return true;
}

bool stunParseAtrString(const char* body, unsigned int hdrLen, StunAtrString& result) {
  // Checked before the copy, since hdrLen comes from the network. With the multiple-of-four rule
  // below, the longest value is 252 bytes and its terminator lands at index 252.
  if (hdrLen >= 256) {
    DebugLog(<< "stunParseAtrString(): " << "String is too large");
    return false;
  }
  if (hdrLen % 4 != 0) {
    DebugLog(<< "stunParseAtrString(): " << "Bad length string " << hdrLen);
    return false;
  }
  result.sizeValue = static_cast<uint16_t>(hdrLen);
  std::memcpy(result.value, body, hdrLen);
  result.value[hdrLen] = 0;
  return true;
}

bool stunParseAtrError(const char* body, unsigned int hdrLen, StunAtrError& result) {
  // The lower bound keeps hdrLen - 4 from wrapping around; the upper one limits the reason to 255
  // bytes, with the terminator at index 255. A length of exactly 4 gives an empty reason.
  if (hdrLen < 4 || hdrLen > 259) {
    DebugLog(<< "stunParseAtrError(): " << "head on Error too large");
    return false;
  }
  // The code is split into hundreds and remainder: 420 arrives as class 4 and number 20. The two
  // bytes before it are skipped.
  result.errorClass = static_cast<uint8_t>(body[2]);
  result.number = static_cast<uint8_t>(body[3]);
  result.sizeReason = static_cast<uint16_t>(hdrLen - 4);
  std::memcpy(result.reason, body + 4, result.sizeReason);
  result.reason[result.sizeReason] = 0;
  return true;
}

bool stunParseAtrUnknown(const char* body, unsigned int hdrLen, StunAtrUnknown& result) {
  if (hdrLen % 4 != 0 || hdrLen > 16) return false;
  result.numAttributes = static_cast<uint16_t>(hdrLen / 4);
  for (unsigned int i = 0; i < result.numAttributes; ++i) result.attrType[i] = read16(body + 2 * i);
  return true;
}

bool stunParseAtrIntegrity(const char* body, unsigned int hdrLen, StunAtrIntegrity& result) {
  if (hdrLen != 20) {
    DebugLog(<< "stunParseAtrIntegrity(): " << "MessageIntegrity must be 20 bytes");
    return false;
  }
  std::memcpy(result.hash, body, 20);
  return true;
}

std::string addressText(uint32_t addr, uint16_t port) {
  in_addr a{htonl(addr)};
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &a, text, sizeof text);
  return std::string(text) + ":" + std::to_string(port);
}

// Returns 0 on failure, so the port comparison in stunNatType then comes out false for a real
// mapped port.
uint16_t localPortOf(int sock) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  return ntohs(addr.sin_port);
}

// Tells whether this host owns addr by trying to open a socket on it; port 0 leaves the choice to
// the system, so a port already in use does not matter. A failure for another reason also reads as
// "not ours".
bool bindProbe(uint32_t addr) {
  int fd = VocalUdp::openPort(0, addr, false);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace

// Clearing the top bit keeps the result from 0 to 2147483647, never negative.
int stunRand() { return static_cast<int>(base::Random::getRandom32() & 0x7FFFFFFF); }

void stunBuildReqSimple(StunMessage* message, const StunAtrString& user, bool changePort, bool changeIp,
                        unsigned int test) {
  *message = StunMessage();
  message->msgHdr.msgType = kStunBindRequest;
  std::string bytes = base::Random::getRandomBytes(message->msgHdr.id.size());
  std::memcpy(message->msgHdr.id.data(), bytes.data(), message->msgHdr.id.size());
  // The first id byte carries the test number and the rest stays random, so requests of different
  // tests cannot share an id. Test 0 leaves all bytes random.
  if (test != 0) message->msgHdr.id[0] = static_cast<uint8_t>(test);
  // The attribute is present even when neither flag is set; its value is then 0.
  message->hasChangeRequest = true;
  message->changeRequest.value = (changeIp ? kStunChangeIpFlag : 0) | (changePort ? kStunChangePortFlag : 0);
  if (user.sizeValue > 0) {
    message->hasUsername = true;
    message->username = user;
  }
}

// Returns the encoded size, or 0 when outSize is below the bound 20 + 8 + 60 + 4 + 520 = 612, even
// if this particular message would have fitted. The size is checked here once, because the encode
// helpers check nothing themselves.
unsigned int stunEncodeMessage(const StunMessage& message, char* out, unsigned int outSize,
                               const StunAtrString& /*pass*/, bool verbose) {
  // Upper bound of what the attributes below can take.
  if (outSize < 20 + 8 + 5 * 12 + 4 + 2 * 260) return 0;
  char* p = encode16(out, message.msgHdr.msgType);
  // The length is known only after the attributes are written, so a zero holds its place and is
  // overwritten at the end. A request with just a change request is 28 bytes long and gets length
  // 8, as the 20-byte header is not counted.
  char* lengthField = p;
  p = encode16(p, 0);
  std::memcpy(p, message.msgHdr.id.data(), message.msgHdr.id.size());
  p += message.msgHdr.id.size();
  if (message.hasChangeRequest) p = encodeAtrChangeRequest(p, message.changeRequest);
  if (message.hasResponseAddress) p = encodeAtrAddress4(p, ResponseAddress, message.responseAddress);
  if (message.hasUsername) p = encodeAtrString(p, Username, message.username);
  if (message.hasMappedAddress) p = encodeAtrAddress4(p, MappedAddress, message.mappedAddress);
  if (message.hasSourceAddress) p = encodeAtrAddress4(p, SourceAddress, message.sourceAddress);
  if (message.hasChangedAddress) p = encodeAtrAddress4(p, ChangedAddress, message.changedAddress);
  if (message.hasServerName) p = encodeAtrString(p, ServerName, message.serverName);
  auto size = static_cast<unsigned int>(p - out);
  encode16(lengthField, static_cast<uint16_t>(size - 20));
  if (verbose) DebugLog(<< "encoded stun message of " << size << " bytes");
  return size;
}

// Returns true only if the whole datagram is well formed. After a failure message may be partly
// filled and must not be used. A repeated attribute overwrites the earlier one.
bool stunParseMessage(const char* data, unsigned int size, StunMessage& message, bool verbose) {
  message = StunMessage();
  if (size < 20) {
    DebugLog(<< "Bad message");
    return false;
  }
  message.msgHdr.msgType = read16(data);
  message.msgHdr.msgLength = read16(data + 2);
  std::memcpy(message.msgHdr.id.data(), data + 4, 16);
  // The stated length must match the datagram exactly, so neither truncated messages nor trailing
  // bytes pass. From here on left never exceeds the bytes really present.
  if (message.msgHdr.msgLength + 20u != size) {
    DebugLog(<< "Message header length doesn't match message size: " << message.msgHdr.msgLength << " - " << size);
    return false;
  }
  const char* body = data + 20;
  unsigned int left = message.msgHdr.msgLength;
  while (left > 0) {
    if (left < 4) {
      DebugLog(<< "claims attribute is larger than size of message " << "(attribute type=?)");
      return false;
    }
    uint16_t type = read16(body);
    unsigned int len = read16(body + 2);
    // Guarantees that len bytes lie behind value, which the attribute parsers rely on. With 12
    // bytes left, a length of 8 just fits and a length of 9 is refused.
    if (len + 4 > left) {
      DebugLog(<< "claims attribute is larger than size of message " << "(attribute type=" << type << ")");
      return false;
    }
    const char* value = body + 4;
    bool ok = true;
    const char* name = nullptr;
    switch (type) {
      case MappedAddress: name = "MappedAddress"; message.hasMappedAddress = ok = stunParseAtrAddress(value, len, message.mappedAddress); break;
      case ResponseAddress: name = "ResponseAddress"; message.hasResponseAddress = ok = stunParseAtrAddress(value, len, message.responseAddress); break;
      case ChangeRequest: name = "ChangeRequest"; message.hasChangeRequest = ok = stunParseAtrChangeRequest(value, len, message.changeRequest); break;
      case SourceAddress: name = "SourceAddress"; message.hasSourceAddress = ok = stunParseAtrAddress(value, len, message.sourceAddress); break;
      case ChangedAddress: name = "ChangedAddress"; message.hasChangedAddress = ok = stunParseAtrAddress(value, len, message.changedAddress); break;
      case Username: name = "Username"; message.hasUsername = ok = stunParseAtrString(value, len, message.username); break;
      case Password: name = "Password"; message.hasPassword = ok = stunParseAtrString(value, len, message.password); break;
      case MessageIntegrity: name = "MessageIntegrity"; message.hasMessageIntegrity = ok = stunParseAtrIntegrity(value, len, message.messageIntegrity); break;
      case ErrorCode: name = "ErrorCode"; message.hasErrorCode = ok = stunParseAtrError(value, len, message.errorCode); break;
      case UnknownAttribute: name = "UnknownAttribute"; message.hasUnknownAttributes = ok = stunParseAtrUnknown(value, len, message.unknownAttributes); break;
      case ReflectedFrom: name = "ReflectedFrom"; message.hasReflectedFrom = ok = stunParseAtrAddress(value, len, message.reflectedFrom); break;
      case XorMappedAddress: name = "XorMappedAddress"; message.hasXorMappedAddress = ok = stunParseAtrAddress(value, len, message.xorMappedAddress); break;
      // Its presence is the whole message, so a value is neither read nor checked. name stays
      // null, which is harmless because ok stays true and the failure log is not reached.
      case XorOnly: message.xorOnly = true; break;
      case ServerName: name = "ServerName"; message.hasServerName = ok = stunParseAtrString(value, len, message.serverName); break;
      case SecondaryAddress: name = "secondaryAddress"; message.hasSecondaryAddress = ok = stunParseAtrAddress(value, len, message.secondaryAddress); break;
      default:
        DebugLog(<< "Unknown attribute: " << type);
        // Types up to 0x7FFF must be understood, so an unknown one rejects the message; from
        // 0x8000 on they are optional and are stepped over by their length.
        if (type <= 0x7FFF) return false;
        break;
    }
    if (!ok) {
      DebugLog(<< "problem parsing " << name);
      return false;
    }
    // Each pass consumes at least the 4 header bytes, so the loop ends even on zero-length
    // attributes, and the check above keeps left from wrapping.
    body += 4 + len;
    left -= 4 + len;
  }
  if (verbose) DebugLog(<< "parsed stun message type " << message.msgHdr.msgType);
  return true;
}

// Accepts "host" or "host:port" and resolves to IPv4 only. Null counts as an empty name. A refused
// port leaves ip and port untouched, while a failed lookup writes both, so callers must go by the
// return value.
bool stunParseHostName(const char* name, unsigned int& ip, unsigned short& port, unsigned short fallbackPort) {
  std::string host(name ? name : "");
  if (host.size() > 511) host.resize(511);
  unsigned long portNumber = fallbackPort;
  auto colon = host.find(':');
  if (colon != std::string::npos) {
    std::string portText = host.substr(colon + 1);
    host.resize(colon);
    char* end = nullptr;
    errno = 0;
    unsigned long parsed = std::strtoul(portText.c_str(), &end, 10);
    // Empty text, trailing characters or overflow leave the fallback port in force: "host:34x"
    // uses fallbackPort.
    if (!portText.empty() && end && *end == 0 && errno == 0) portNumber = parsed;
  }
  // Checked before the lookup, so that a bad port does not cost a resolver query. The fallback
  // port has to pass the same range.
  if (portNumber < 1024 || portNumber > 65534) return false;
  in_addr literal{};
  // Numeric addresses are taken directly, without a call to getaddrinfo, which can block.
  if (::inet_pton(AF_INET, host.c_str(), &literal) == 1) {
    ip = ntohl(literal.s_addr);
    port = static_cast<unsigned short>(portNumber);
    return true;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc != 0 || !found) {
    ErrLog(<< "VocalStun: (Err) " << "error was " << rc);
    ip = kLoopbackMarker;
    port = static_cast<unsigned short>(portNumber);
    return false;
  }
  ip = ntohl(reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
  port = static_cast<unsigned short>(portNumber);
  ::freeaddrinfo(found);
  return true;
}

bool stunParseServerName(const char* name, StunAddress4& server) {
  unsigned int ip = 0;
  unsigned short port = server.port;
  bool ok = stunParseHostName(name, ip, port, kStunDefaultPort);
  if (!ok) {
    // 0xFFFF marks the server as unusable. It cannot be mistaken for a parsed port, since
    // stunParseHostName accepts 65534 at most.
    server.port = 0xFFFF;
    return false;
  }
  server.addr = ip;
  server.port = port;
  return true;
}

// Maps a test number to what the server is asked to change for its answer: the address for 2 and
// 4, the port for 3, nothing for the others. An unknown number is logged and treated as a plain
// request.
void stunTestFlags(int test, bool& changeIp, bool& changePort) {
  changeIp = test == 2 || test == 4;
  changePort = test == 3;
  if (test != 1 && test != 2 && test != 3 && test != 4 && test != 5 && test != 10 && test != 11)
    ErrLog(<< "VocalStun: (Err) " << "Test " << test << " is unkown ");
}

bool stunSendTest(int sock, StunAddress4& server, const StunAtrString& user, const StunAtrString& pass, int test,
                  bool verbose, StunTransactionId* sentId) {
  bool changeIp = false;
  bool changePort = false;
  stunTestFlags(test, changeIp, changePort);
  StunMessage req;
  stunBuildReqSimple(&req, user, changePort, changeIp, static_cast<unsigned int>(test));
  char buf[kBufferSize];
  unsigned int len = stunEncodeMessage(req, buf, sizeof buf, pass, verbose);
  // Set before the send, so the caller gets the id even when sending fails.
  if (sentId) *sentId = req.msgHdr.id;
  return len > 0 && VocalUdp::sendMessage(sock, buf, static_cast<int>(len), server.addr, server.port, verbose);
}

// Learns the public address of a socket by one binding request and returns the socket, or -1. The
// request is sent once, so a lost packet ends in the time-out. An existing socket is reused and
// stays open on failure; a socket opened here is closed on failure and otherwise belongs to the
// caller.
int stunOpenSocket(StunAddress4& server, StunAddress4* mapped, int localPort, StunAddress4* localInterface,
                   bool verbose, int* existingSocket, int waitMs) {
  int sock = existingSocket ? *existingSocket : -1;
  bool opened = false;
  if (sock < 0) {
    sock = VocalUdp::openPort(static_cast<unsigned short>(localPort), localInterface ? localInterface->addr : 0,
                              verbose);
    if (sock < 0) return -1;
    opened = true;
  }
  StunAtrString empty;
  StunTransactionId id{};
  StunMessage resp;
  bool got = false;
  if (stunSendTest(sock, server, empty, empty, 1, verbose, &id)) {
    // One deadline covers the whole wait, so strays cannot prolong it: with waitMs 3000 and a
    // stray after 1200 ms, the next receive waits at most 1800 ms.
    const uint64_t deadline = base::Timer::getMonotonicMs() + static_cast<uint64_t>(waitMs);
    for (;;) {
      uint64_t now = base::Timer::getMonotonicMs();
      if (now >= deadline) break;
      char buf[kBufferSize];
      int size = sizeof buf;
      unsigned int fromIp = 0;
      unsigned short fromPort = 0;
      if (!VocalUdp::getMessage(sock, buf, &size, &fromIp, &fromPort, verbose, static_cast<int>(deadline - now))) {
        WarningLog(<< "stun request failed");
        break;
      }
      // The source is compared before parsing; a mismatch is dropped and the wait goes on, so a
      // foreign packet cannot end the exchange.
      if (fromIp != server.addr || fromPort != server.port) {
        WarningLog(<< "stray udp packet on stun client port from: " << addressText(fromIp, fromPort)
                   << " dest: " << addressText(server.addr, server.port));
        continue;
      }
      StunMessage msg;
      if (!stunParseMessage(buf, static_cast<unsigned int>(size), msg, verbose) || msg.msgHdr.id != id ||
          msg.msgHdr.msgType != kStunBindResponse) {
        WarningLog(<< "stun answer that is not ours dropped");
        continue;
      }
      // This was the answer to the one request sent, so further waiting would bring nothing new.
      if (!msg.hasMappedAddress) {
        WarningLog(<< "stun answer without a mapped address");
        break;
      }
      resp = msg;
      got = true;
      break;
    }
  }
  if (!got) {
    if (opened) ::close(sock);
    return -1;
  }
  if (mapped) *mapped = resp.mappedAddress.ipv4;
  return sock;
}

const char* natTypeName(int type) {
  switch (type) {
    case NatTypeUnknown: return "unknown";
    case NatTypeOpen: return "open";
    case NatTypeFullCone: return "full cone";
    case NatTypeRestricted: return "restricted";
    case NatTypePortRestricted: return "port restricted";
    case NatTypeSymmetric: return "symmetric";
    case NatTypeSymmetricFirewall: return "symmetric firewall";
    case NatTypeBlocked: return "blocked";
    case NatTypeFailure: return "failure";
    default: return "?";
  }
}

namespace {

// One numbered test of a run: its id, the socket it goes from and where its answer must come from.
struct NatTest {
  NatTest(int testNumber, int fromSocket) : number(testNumber), socket(fromSocket) {}
  int number;
  int socket;
  // Stays set after the first send; the id is chosen at that moment and kept for resends.
  bool sent = false;
  bool answered = false;
  StunTransactionId id{};
};

}  // namespace

// Classifies the NAT from the pattern of answered tests. willHairpin is reset at once, but
// preservesPort is written only when test 1 is answered. localInterface is read for the address to
// bind and then overwritten with the mapped address, so callers must not reuse it as a local
// address.
int stunNatType(StunAddress4& server, bool verbose, bool* preservesPort, bool* willHairpin, int localPort,
                StunAddress4* localInterface, int* socket1, int* socket2, const NatTestOptions& options) {
  if (willHairpin) *willHairpin = false;
  if ((socket1 == nullptr) != (socket2 == nullptr)) {
    ErrLog(<< "two connection fds required! or leave them both null!");
    return NatTypeFailure;
  }
  int s1 = socket1 ? *socket1 : -1;
  int s2 = socket2 ? *socket2 : -1;
  // Sockets passed in remain the caller's and are left open; sockets opened here are closed on
  // every return.
  const bool ownSockets = socket1 == nullptr;
  const uint32_t interfaceAddr = localInterface ? localInterface->addr : 0;
  if (ownSockets) {
    // Both from the system: a fixed port plus one can be taken already.
    DebugLog(<< "binding to: " << localPort);
    s1 = VocalUdp::openPort(static_cast<unsigned short>(localPort), interfaceAddr, verbose);
    // Port 0 leaves both choices open, while localPort 40000 asks for 40000 and 40001. The second
    // open is skipped if the first failed, so the error path has at most s1 to close.
    s2 = s1 < 0 ? -1 : VocalUdp::openPort(localPort ? static_cast<unsigned short>(localPort + 1) : 0, interfaceAddr, verbose);
    if (s1 < 0 || s2 < 0) {
      ErrLog(<< "Some problem opening port/interface to send on");
      if (s1 >= 0) ::close(s1);
      return NatTypeFailure;
    }
  }
  auto closeOwn = [&] {
    if (ownSockets) {
      ::close(s1);
      ::close(s2);
    }
  };

  // Tests 1 and 10 must leave from the same socket, because comparing their mapped addresses shows
  // whether the mapping depends on the destination. Test 11 is sent to the mapping of s1 and so
  // comes back on s1 too.
  NatTest t1{1, s1}, t10{10, s1}, t2{2, s2}, t3{3, s2}, t11{11, s1};
  NatTest* tests[] = {&t1, &t10, &t2, &t3, &t11};
  // Zero address or port means "not known yet" here and in changed; the sending, matching and
  // settling conditions below test for it.
  StunAddress4 mapped{};
  StunAddress4 changed{};  // the server's other address and port, from test 1's answer
  bool sameMapping = true;
  StunAtrString empty;

  auto send = [&](NatTest& t, StunAddress4 to) {
    if (!t.sent) {
      bool changeIp = false;
      bool changePort = false;
      stunTestFlags(t.number, changeIp, changePort);
      StunMessage req;
      stunBuildReqSimple(&req, empty, changePort, changeIp, static_cast<unsigned int>(t.number));
      t.id = req.msgHdr.id;
      t.sent = true;
    }
    // Resends carry the same id, so a late answer to an earlier send still counts.
    StunMessage req;
    bool changeIp = false;
    bool changePort = false;
    stunTestFlags(t.number, changeIp, changePort);
    stunBuildReqSimple(&req, empty, changePort, changeIp, static_cast<unsigned int>(t.number));
    // The build above drew a fresh id, which is replaced by the one stored at the first send.
    req.msgHdr.id = t.id;
    char buf[kBufferSize];
    unsigned int len = stunEncodeMessage(req, buf, sizeof buf, empty, verbose);
    // The result is not looked at: a failed send counts as a lost packet, and the test stays
    // unanswered.
    VocalUdp::sendMessage(t.socket, buf, static_cast<int>(len), to.addr, to.port, verbose);
    if (options.sendPauseMs > 0) ::usleep(static_cast<useconds_t>(options.sendPauseMs) * 1000);
  };
  // Where test t's answer must come from; false when it cannot be known yet.
  auto sourceFits = [&](const NatTest& t, uint32_t ip, uint16_t port) {
    // For a server at A:3478 whose other address and port are B:3479, test 1 is answered from
    // A:3478, tests 10 and 2 from B:3478, and test 3 from A:3479. Until test 1 has told B and
    // 3479, tests 2 and 3 accept what merely differs from the server in the right part.
    switch (t.number) {
      case 1: return ip == server.addr && port == server.port;
      case 10: return changed.addr != 0 && ip == changed.addr && port == server.port;
      case 2: return changed.addr != 0 ? ip == changed.addr && port == server.port : ip != server.addr;
      case 3:
        return changed.port != 0 ? ip == server.addr && port == changed.port
                                 : ip == server.addr && port != server.port;
      case 11: return mapped.port != 0 && ip == mapped.addr && port == mapped.port;
      default: return false;
    }
  };

  // Every test that can still be sent has its answer: later answers are
  // ignored and no resend is due, so more quiet waits cannot change the result.
  auto settled = [&] {
    // Test 2 counts as finished once test 10 went out, and tests 10 and 11 are not waited for when
    // their target is unknown. An unanswered test 3 keeps this false, so the rounds then run out.
    return t1.answered && t3.answered && (t2.answered || t10.sent) &&
           (t10.answered || changed.addr == 0 || changed.port == 0) &&
           (t11.answered || mapped.addr == 0 || mapped.port == 0);
  };

  int counter = 0;
  // Due immediately, so the first poll does not wait and the first round of sends goes out at
  // once.
  uint64_t nextQuiet = base::Timer::getMonotonicMs();
  while (counter < options.timeouts && !settled()) {
    uint64_t now = base::Timer::getMonotonicMs();
    int wait = now >= nextQuiet ? 0 : static_cast<int>(nextQuiet - now);
    pollfd fds[2] = {{s1, POLLIN, 0}, {s2, POLLIN, 0}};
    int ready = ::poll(fds, 2, wait);
    if (ready < 0) {
      if (errno == EINTR) continue;
      ErrLog(<< "error " << errno << " " << std::strerror(errno) << " in select");
      closeOwn();
      return NatTypeFailure;
    }
    // Sends happen only in quiet rounds, when neither socket has anything to read, and only these
    // rounds count against options.timeouts.
    if (ready == 0) {
      ++counter;
      if (!t1.answered) send(t1, server);
      // Goes to the server's other address at the original port. It stands before test 2 on
      // purpose: round one sends 1, 2 and 3, and once test 1 is answered the next round sends 10,
      // which already bars test 2 from being resent.
      if (t1.answered && !t10.answered && changed.addr != 0 && changed.port != 0)
        send(t10, StunAddress4{server.port, changed.addr});
      // Test 10 opens a restricted NAT to the server's other address: a test-2
      // answer after it proves nothing, so test 2 ends where test 10 begins.
      if (!t2.answered && !t10.sent) send(t2, server);
      if (!t3.answered) send(t3, server);
      if (t1.answered && !t11.answered && mapped.addr != 0 && mapped.port != 0) send(t11, mapped);
      nextQuiet = base::Timer::getMonotonicMs() + static_cast<uint64_t>(options.waitMs);
      continue;
    }
    if (verbose) DebugLog(<< "processing stun response");
    for (const pollfd& p : fds) {
      // Errors are read as well as data: a pending error left on the socket would make poll return
      // at once each time, and the quiet rounds that end the loop would not come.
      if (!(p.revents & (POLLIN | POLLERR))) continue;
      char buf[kBufferSize];
      int size = sizeof buf;
      unsigned int fromIp = 0;
      unsigned short fromPort = 0;
      if (!VocalUdp::getMessage(p.fd, buf, &size, &fromIp, &fromPort, verbose, 0)) {
        WarningLog(<< "stun request failed");
        continue;  // an ICMP error on the socket; the test it belonged to stays unanswered
      }
      StunMessage msg;
      if (!stunParseMessage(buf, static_cast<unsigned int>(size), msg, verbose)) {
        ErrLog(<< "failed to parse stun response");
        continue;
      }
      NatTest* match = nullptr;
      for (NatTest* t : tests)
        if (t->sent && t->socket == p.fd && t->id == msg.msgHdr.id) match = t;
      // The hairpin answer is our own request looped back; the others are Binding Responses.
      const uint16_t wantType = match && match->number == 11 ? kStunBindRequest : kStunBindResponse;
      if (!match || msg.msgHdr.msgType != wantType || !sourceFits(*match, fromIp, fromPort)) {
        WarningLog(<< "stray udp packet on stun client port from: " << addressText(fromIp, fromPort)
                   << " dest: " << addressText(server.addr, server.port));
        continue;
      }
      // A looped-back request carries no mapped address, so only the real answers must have one.
      if (match->number != 11 && !msg.hasMappedAddress) {
        WarningLog(<< "stun answer to test " << match->number << " without a mapped address ignored");
        continue;
      }
      // Resends can be answered more than once and the first answer counts. For test 1 this also
      // means the counter is reset once at most, so repeated answers cannot prolong the run.
      if (match->answered) continue;
      if (match->number == 2 && t10.sent) continue;
      match->answered = true;
      switch (match->number) {
        case 1:
          mapped = msg.mappedAddress.ipv4;
          // Compares the public port with the local port of s1, the socket test 1 left from, which
          // is still open here.
          if (preservesPort) *preservesPort = mapped.port == localPortOf(s1);
          if (msg.hasChangedAddress) changed = msg.changedAddress.ipv4;
          if (localInterface) *localInterface = mapped;
          // Tests 10 and 11 become possible only now, so they get the full number of rounds,
          // starting at once. With timeouts 5 and an answer in round 4, five more rounds are
          // available.
          counter = 0;
          nextQuiet = base::Timer::getMonotonicMs();
          break;
        case 10:
          // mapped is already set, because test 10 is not sent before test 1 is answered. A
          // different port alone is enough to make the mapping count as changed.
          sameMapping = msg.mappedAddress.ipv4.addr == mapped.addr && msg.mappedAddress.ipv4.port == mapped.port;
          break;
        case 11:
          if (willHairpin) *willHairpin = true;
          break;
        default:
          break;
      }
    }
  }
  closeOwn();

  bool nated = true;
  if (t1.answered) {
    DebugLog(<< "open ephemeral ...");
    // If the host itself owns the mapped address, nothing translated it. The caller's check takes
    // precedence over the bind attempt.
    bool local = options.addressIsLocal ? options.addressIsLocal(mapped.addr) : bindProbe(mapped.addr);
    nated = !local;
    DebugLog(<< (nated ? "nated" : "not nated"));
  }
  if (verbose) {
    DebugLog(<< "test I = " << t1.answered << " test II = " << t2.answered << " test III = " << t3.answered
             << " test I(2) = " << t10.answered << " is nat  = " << nated << " mapped IP same = " << sameMapping);
  }
  // Without an answer to test 1 there is no mapped address, and nothing below could be judged.
  if (!t1.answered) return NatTypeBlocked;
  // With no translation, an answer to test 2 came from an address this host had not written to, so
  // nothing filters; its absence points to a firewall.
  if (!nated) return t2.answered ? NatTypeOpen : NatTypeSymmetricFirewall;
  // Behind a NAT: a mapping that changes with the destination is symmetric,
  // whatever its filtering lets through.
  if (t10.answered && !sameMapping) return NatTypeSymmetric;
  // Test 2 settles this even when test 10 got no answer, so it must come before the unknown case.
  if (t2.answered) return NatTypeFullCone;
  if (!t10.answered) return NatTypeUnknown;  // cone or symmetric cannot be told apart
  // The mapping is stable but test 2 failed, so filtering decides: an answer to test 3 came from
  // the known address at another port, which shows that only the address is filtered.
  return t3.answered ? NatTypeRestricted : NatTypePortRestricted;
}

}  // namespace korvane::Stun
