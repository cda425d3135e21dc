#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace korvane {

// Account and password of a proxy, as a password store holds them.
using ProxyCredentials = std::pair<std::string, std::string>;
using ProxyKeyringLookup = std::function<std::optional<ProxyCredentials>(const std::string& host, uint16_t port)>;

// The desktop keyring (the Secret Service, through libsecret): the network
// password the desktop keeps for this proxy, i.e. an item of the compat
// "network" schema with server = host, port = port and protocol "http" (or no
// protocol). The first item with a user and a secret wins. Nothing when there is
// no session bus, no Secret Service, no such item, or no answer within
// timeoutMs. The item is read with its secret; nothing of it is logged. Blocks
// the caller; any thread.
std::optional<ProxyCredentials> lookupKeyringProxyCredentials(const std::string& host, uint16_t port,
                                                              int timeoutMs = 5000);

}  // namespace korvane
