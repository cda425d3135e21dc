#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

struct ares_addrinfo;

namespace korvane {

// Host lookup: turns host texts ("name", "name:port", "a.b.c.d", "a.b.c.d:port")
// into IPv4 socket addresses. Dotted addresses are taken as they are; all names of
// one call are looked up in parallel on one c-ares channel that the call creates,
// drives on the caller's thread and destroys. Thread-safe: calls are independent;
// only the resolver settings are shared, under their own lock.
class KorvaneDNS {
 public:
  // One IPv4 socket address, laid out as the system's sockaddr_in so it can be
  // handed to connect() (see toSockaddr()).
  struct ipv4_addr {
    sa_family_t sin_family = AF_INET;
    in_port_t sin_port = 0;  // network byte order
    in_addr sin_addr{};      // network byte order
    unsigned char sin_zero[8]{};
  };

  // Where the resolver asks. Empty fields keep the system's configuration
  // (/etc/resolv.conf, /etc/nsswitch.conf). Tests point servers at loopback.
  struct ResolverSettings {
    std::string servers;  // c-ares server list, e.g. "127.0.0.1:5399"
    std::string lookups;  // "f" hosts file, "b" DNS, in order, e.g. "fb"
    int timeoutMs = 0;    // first try's time-out; 0 keeps the default
    int tries = 0;        // 0 keeps the default
  };

  KorvaneDNS() = default;

  // hosts separated by ';'; defaultPort (host order) for texts without their own.
  // Literal addresses come first, in list order, then the looked-up ones host by
  // host in answer order. Empty when nothing was found; a bad entry is logged
  // and skipped.
  static std::vector<ipv4_addr> HostToIP(std::string hosts, unsigned short defaultPort);
  static std::vector<ipv4_addr> HostToIP(const std::vector<std::string>& hosts, unsigned short defaultPort);
  // One host text as above, a name looked up in the hosts file only: nothing is
  // sent, whatever the resolver settings say.
  static std::vector<ipv4_addr> HostToIPFromHostsFile(const std::string& host, unsigned short defaultPort);

  // True when the text is not empty and holds only decimal digits and '.'.
  static bool isIpAddress(const std::string& text);
  static std::string addr2str(const ipv4_addr& addr);
  static sockaddr_in toSockaddr(const ipv4_addr& addr);
  static ipv4_addr fromSockaddr(const sockaddr_in& addr);

  static void setResolverSettings(const ResolverSettings& settings);
  static ResolverSettings resolverSettings();

 private:
  static std::vector<ipv4_addr> lookUp(const std::vector<std::string>& hosts, unsigned short defaultPort,
                                       const ResolverSettings& settings);
};

static_assert(sizeof(KorvaneDNS::ipv4_addr) == sizeof(sockaddr_in));
static_assert(offsetof(KorvaneDNS::ipv4_addr, sin_family) == offsetof(sockaddr_in, sin_family));
static_assert(offsetof(KorvaneDNS::ipv4_addr, sin_port) == offsetof(sockaddr_in, sin_port));
static_assert(offsetof(KorvaneDNS::ipv4_addr, sin_addr) == offsetof(sockaddr_in, sin_addr));

// Dotted address, ':' and the port in host order.
std::ostream& operator<<(std::ostream& os, const KorvaneDNS::ipv4_addr& addr);
std::ostream& operator<<(std::ostream& os, const KorvaneDNS::ipv4_addr* addr);
// Each address as above, each followed by std::endl.
std::ostream& operator<<(std::ostream& os, const std::vector<KorvaneDNS::ipv4_addr>& list);
std::ostream& operator<<(std::ostream& os, const std::vector<KorvaneDNS::ipv4_addr>* list);

// c-ares completion of one name lookup; arg is that lookup's pending record.
void dns_call_back(void* arg, int status, int timeouts, ares_addrinfo* result);

}  // namespace korvane
