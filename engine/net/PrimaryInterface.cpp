/*
 * Finds the machine's primary IPv4 address in two steps: one function takes the default route's
 * interface name from a route table, the other takes that interface's first usable address from a
 * list. Both work on their arguments alone, while the two readers at the end fetch the live table
 * and list.
 */
#include "engine/net/PrimaryInterface.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <climits>
#include <fstream>
#include <sstream>

namespace korvane::netinfo {

std::string defaultRouteInterface(std::string_view routeTable) {
  std::istringstream in{std::string(routeTable)};
  std::string line;
  std::getline(in, line);  // column titles
  std::string best;
  long bestMetric = LONG_MAX;
  while (std::getline(in, line)) {
    std::istringstream row(line);
    std::string iface, dest, gateway, mask;
    unsigned long flags = 0;
    long refcnt = 0, use = 0, metric = 0;
    // The flags column is hexadecimal and the counters are decimal, so the base is switched back;
    // a row that does not parse is skipped.
    if (!(row >> iface >> dest >> gateway >> std::hex >> flags >> std::dec >> refcnt >> use >> metric >> mask)) continue;
    constexpr unsigned long kRouteUp = 0x1;
    if (dest != "00000000" || mask != "00000000" || !(flags & kRouteUp)) continue;
    // Strictly less, so the earlier of two rows with equal metric stays.
    if (metric < bestMetric) {
      bestMetric = metric;
      best = iface;
    }
  }
  return best;
}

std::optional<std::string> primaryAddress(const std::string& primary, const std::vector<InterfaceAddress>& entries) {
  if (primary.empty()) return std::nullopt;
  for (const auto& e : entries) {
    uint32_t host = ntohl(e.addr.s_addr);
    bool linkLocal = (host & 0xFFFF0000u) == 0xA9FE0000u;  // 169.254.0.0/16
    if (!(e.flags & IFF_UP) || (e.flags & IFF_LOOPBACK) || !e.hasBroadcastOrPeer || linkLocal || e.name != primary)
      continue;
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &e.addr, buf, sizeof buf);
    return std::string(buf);
  }
  return std::nullopt;
}

std::string readRouteTable() {
  std::ifstream f("/proc/net/route");
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::vector<InterfaceAddress> readInterfaceAddresses() {
  std::vector<InterfaceAddress> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    // An entry may carry no address at all, so that is tested before the family is read.
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    InterfaceAddress e;
    e.name = i->ifa_name ? i->ifa_name : "";
    e.flags = i->ifa_flags;
    e.addr = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr;
    // Broadcast and peer address share one union, so this single test covers both.
    e.hasBroadcastOrPeer = i->ifa_ifu.ifu_broadaddr != nullptr;
    out.push_back(e);
  }
  freeifaddrs(list);
  return out;
}

}  // namespace korvane::netinfo
