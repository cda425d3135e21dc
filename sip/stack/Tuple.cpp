/*
 * Keeps an IPv4 or IPv6 socket address in one sockaddr_storage and converts it between text, the
 * kernel's form and a sortable value. The family field decides which view of the storage the
 * accessors use, so each constructor leaves it set, even for an invalid address. Ports are stored
 * in network byte order and cross the interface in host order. Equality and ordering share one
 * address comparison, which keeps them consistent.
 */
#include "sip/stack/Tuple.h"

#include <arpa/inet.h>

#include <cstring>
#include <ostream>
#include <strings.h>

#include "sip/stack/DnsUtil.h"

namespace sip {

const char* toString(TransportType type) {
  switch (type) {
    case TransportType::UDP: return "UDP";
    case TransportType::TCP: return "TCP";
    case TransportType::TLS: return "TLS";
    case TransportType::ZUR: return "ZUR";
    case TransportType::Unknown: break;
  }
  return "UNKNOWN_TRANSPORT";
}

TransportType toTransportType(std::string_view name) {
  for (TransportType t : {TransportType::UDP, TransportType::TCP, TransportType::TLS, TransportType::ZUR}) {
    const char* n = toString(t);
    // The length test comes first because strncasecmp over name.size() characters would accept a
    // prefix: "TC" would match "TCP", and an empty name would match "UDP".
    if (name.size() == std::strlen(n) && strncasecmp(name.data(), n, name.size()) == 0) {
      return t;
    }
  }
  return TransportType::Unknown;
}

// Unknown and ZUR both yield false here.
bool isReliable(TransportType type) { return type == TransportType::TCP || type == TransportType::TLS; }

Tuple::Tuple() { mAddr.ss_family = AF_INET; }

Tuple::Tuple(std::string_view printableAddress, int port, TransportType type) : mType(type) {
  in6_addr a6{};
  in_addr a4{};
  if (DnsUtil::inet_pton(printableAddress, a4)) {
    auto& sin = reinterpret_cast<sockaddr_in&>(mAddr);
    sin.sin_family = AF_INET;
    sin.sin_addr = a4;
    mValid = true;
  } else if (DnsUtil::inet_pton(printableAddress, a6)) {
    auto& sin6 = reinterpret_cast<sockaddr_in6&>(mAddr);
    sin6.sin6_family = AF_INET6;
    sin6.sin6_addr = a6;
    mValid = true;
  } else {
    mAddr.ss_family = AF_INET;
  }
  // Comes last because setPort() picks the field by family; the port is kept even when the address
  // did not parse.
  setPort(port);
}

Tuple::Tuple(std::string_view printableAddress, int port, IpVersion version, TransportType type)
    : Tuple(printableAddress, port, type) {
  if (mValid && ipVersion() != version) {
    mValid = false;
  }
  if (!mValid) {
    // An empty or wrong-family address means "any" of the asked version.
    mAddr = sockaddr_storage{};
    mAddr.ss_family = version == IpVersion::V4 ? AF_INET : AF_INET6;
    mValid = printableAddress.empty();
    setPort(port);
  }
}

// The reference must stand for a full sockaddr_in or sockaddr_in6, as its family says, since that
// many bytes are read from it. Other families leave an invalid IPv4 address.
Tuple::Tuple(const sockaddr& addr, TransportType type) : mType(type) {
  if (addr.sa_family == AF_INET) {
    std::memcpy(&mAddr, &addr, sizeof(sockaddr_in));
    mValid = true;
  } else if (addr.sa_family == AF_INET6) {
    std::memcpy(&mAddr, &addr, sizeof(sockaddr_in6));
    mValid = true;
  } else {
    mAddr.ss_family = AF_INET;
  }
}

IpVersion Tuple::ipVersion() const { return mAddr.ss_family == AF_INET6 ? IpVersion::V6 : IpVersion::V4; }

int Tuple::getPort() const {
  if (mAddr.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6&>(mAddr).sin6_port);
  }
  return ntohs(reinterpret_cast<const sockaddr_in&>(mAddr).sin_port);
}

void Tuple::setPort(int port) {
  // The cast keeps the low 16 bits, so 70596 would be stored as 5060.
  const auto p = htons(static_cast<uint16_t>(port));
  if (mAddr.ss_family == AF_INET6) {
    reinterpret_cast<sockaddr_in6&>(mAddr).sin6_port = p;
  } else {
    reinterpret_cast<sockaddr_in&>(mAddr).sin_port = p;
  }
}

socklen_t Tuple::length() const {
  // Socket calls need the size of the actual family's structure, not that of the larger storage.
  return mAddr.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

bool Tuple::isAnyInterface() const {
  if (mAddr.ss_family == AF_INET6) {
    return IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<const sockaddr_in6&>(mAddr).sin6_addr);
  }
  return reinterpret_cast<const sockaddr_in&>(mAddr).sin_addr.s_addr == htonl(INADDR_ANY);
}

bool Tuple::isLoopback() const {
  if (mAddr.ss_family == AF_INET6) {
    return IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6&>(mAddr).sin6_addr);
  }
  return (ntohl(reinterpret_cast<const sockaddr_in&>(mAddr).sin_addr.s_addr) >> 24) == 127;
}

std::string Tuple::presentationAddress() const {
  // Sized for the longest IPv6 text, which also fits IPv4; zero filling makes a failed conversion
  // return an empty string.
  char buf[INET6_ADDRSTRLEN] = {};
  if (mAddr.ss_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(mAddr).sin6_addr, buf, sizeof buf);
  } else {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(mAddr).sin_addr, buf, sizeof buf);
  }
  return buf;
}

std::string Tuple::presentationFormat() const {
  std::string out;
  if (mAddr.ss_family == AF_INET6) {
    // Brackets keep the colons of the address apart from the one before the port.
    out = "[" + presentationAddress() + "]";
  } else {
    out = presentationAddress();
  }
  out += ":" + std::to_string(getPort()) + " " + toString(mType);
  return out;
}

namespace {
int compareAddress(const sockaddr_storage& a, const sockaddr_storage& b) {
  if (a.ss_family != b.ss_family) {
    return a.ss_family < b.ss_family ? -1 : 1;
  }
  if (a.ss_family == AF_INET6) {
    return std::memcmp(&reinterpret_cast<const sockaddr_in6&>(a).sin6_addr,
                       &reinterpret_cast<const sockaddr_in6&>(b).sin6_addr, sizeof(in6_addr));
  }
  return std::memcmp(&reinterpret_cast<const sockaddr_in&>(a).sin_addr,
                     &reinterpret_cast<const sockaddr_in&>(b).sin_addr, sizeof(in_addr));
}
}  // namespace

bool Tuple::sameAddressAndPort(const Tuple& other) const {
  return compareAddress(mAddr, other.mAddr) == 0 && getPort() == other.getPort();
}

bool Tuple::operator==(const Tuple& other) const { return sameAddressAndPort(other) && mType == other.mType; }

// Compares the same fields as operator==, so two tuples are equal exactly when neither sorts
// before the other, as ordered containers need. Ties on address and port follow the enum's
// declaration order, UDP before TCP.
bool Tuple::operator<(const Tuple& other) const {
  if (int c = compareAddress(mAddr, other.mAddr); c != 0) {
    return c < 0;
  }
  if (getPort() != other.getPort()) {
    return getPort() < other.getPort();
  }
  return mType < other.mType;
}

std::ostream& operator<<(std::ostream& os, const Tuple& tuple) { return os << tuple.presentationFormat(); }

}  // namespace sip
