#pragma once

#include <netinet/in.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::netinfo {

// One IPv4 entry of the system's interface address list.
struct InterfaceAddress {
  std::string name;
  unsigned flags = 0;  // IFF_* bits
  in_addr addr{};
  bool hasBroadcastOrPeer = false;
};

// The interface of the default route in a /proc/net/route table (lowest metric
// wins); empty when there is none.
std::string defaultRouteInterface(std::string_view routeTable);

// The dotted address of the first entry that is up, not loopback, not link-local,
// has a broadcast or peer address and belongs to `primary`.
std::optional<std::string> primaryAddress(const std::string& primary, const std::vector<InterfaceAddress>& entries);

// The system's current tables.
std::string readRouteTable();
std::vector<InterfaceAddress> readInterfaceAddresses();

}  // namespace korvane::netinfo
