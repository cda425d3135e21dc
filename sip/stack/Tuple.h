#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

namespace sip {

// Transport kinds. ZUR is the relay link of the engine; the stack builds it
// through a factory registered on SipStack, not itself.
enum class TransportType { Unknown = 0, UDP, TCP, TLS, ZUR };
enum class IpVersion { V4, V6 };

const char* toString(TransportType type);
// "UDP", "tcp", ... case-insensitive; Unknown for anything else.
TransportType toTransportType(std::string_view name);
bool isReliable(TransportType type);

// A transport address: IP address, port and transport kind, plus the id of
// the stream connection a message arrived on (0 when none), so that a reply
// can go back over the same connection. A value type; not synchronised.
class Tuple {
 public:
  Tuple();
  // printableAddress is numeric IPv4 or IPv6; an unparsable one leaves the
  // address unspecified (isValid() false).
  Tuple(std::string_view printableAddress, int port, TransportType type);
  Tuple(std::string_view printableAddress, int port, IpVersion version, TransportType type);
  Tuple(const sockaddr& addr, TransportType type);

  bool isValid() const { return mValid; }
  IpVersion ipVersion() const;
  bool isV4() const { return ipVersion() == IpVersion::V4; }
  int getPort() const;
  void setPort(int port);
  TransportType getType() const { return mType; }
  void setType(TransportType type) { mType = type; }
  uint64_t connectionId() const { return mConnectionId; }
  void setConnectionId(uint64_t id) { mConnectionId = id; }
  // Host name a TLS peer certificate must match (empty: the address).
  const std::string& targetDomain() const { return mTargetDomain; }
  void setTargetDomain(std::string domain) { mTargetDomain = std::move(domain); }

  const sockaddr& getSockaddr() const { return reinterpret_cast<const sockaddr&>(mAddr); }
  socklen_t length() const;
  bool isAnyInterface() const;
  bool isLoopback() const;

  // The address alone ("192.0.2.1", "::1").
  std::string presentationAddress() const;
  // "192.0.2.1:5060 UDP", "[::1]:5061 TLS".
  std::string presentationFormat() const;

  // Equality and order over address, port and kind (not the connection id).
  bool operator==(const Tuple& other) const;
  bool operator<(const Tuple& other) const;
  // Address and port only.
  bool sameAddressAndPort(const Tuple& other) const;

  static std::string inet_ntop(const Tuple& tuple) { return tuple.presentationAddress(); }

 private:
  sockaddr_storage mAddr{};
  TransportType mType = TransportType::Unknown;
  uint64_t mConnectionId = 0;
  std::string mTargetDomain;
  bool mValid = false;
};

std::ostream& operator<<(std::ostream& os, const Tuple& tuple);

}  // namespace sip
