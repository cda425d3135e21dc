#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "engine/service/ProxyKeyring.h"

namespace korvane {

// The system's proxy settings in one dictionary, read from the environment
// (http_proxy/https_proxy, lower case first) and, for kinds the environment does
// not name, from the desktop's manual proxy settings (GNOME's
// org.gnome.system.proxy, then KDE's kioslaverc). Each kind has an enable entry
// ("1"), a host and a port. Credentials found in a proxy URL are kept by host,
// as a password store would hold them. Plain values.
struct SystemProxySettings {
  std::map<std::string, std::string> entries;
  std::map<std::string, std::pair<std::string, std::string>> passwords;  // host -> account, password
};

inline constexpr const char* kProxiesHTTPEnable = "HTTPEnable";
inline constexpr const char* kProxiesHTTPProxy = "HTTPProxy";
inline constexpr const char* kProxiesHTTPPort = "HTTPPort";
inline constexpr const char* kProxiesHTTPSEnable = "HTTPSEnable";
inline constexpr const char* kProxiesHTTPSProxy = "HTTPSProxy";
inline constexpr const char* kProxiesHTTPSPort = "HTTPSPort";

using EnvironmentLookup = std::function<const char*(const char*)>;

// A desktop's manual proxies: "httpProxy" and "httpsProxy", each as
// "http://[account:password@]host:port" (account and password percent-escaped).
using DesktopProxies = std::map<std::string, std::string>;

// KDE: [Proxy Settings] ProxyType=1 with httpProxy/httpsProxy. Empty when the
// file is missing or the proxies are not manual.
DesktopProxies readKdeProxies(const std::string& kioslaverc);
// GNOME: org.gnome.system.proxy in mode "manual". Empty when the schema is not
// installed or the mode is another.
DesktopProxies readGnomeProxies();

// Nothing when no proxy is configured anywhere. The environment wins over the
// desktop for each kind. A proxy whose setting carries no credentials takes
// them from `keyring` (when given) by its host and port.
std::optional<SystemProxySettings> copySystemProxies(const EnvironmentLookup& env,
                                                     const DesktopProxies& desktop,
                                                     const ProxyKeyringLookup& keyring = nullptr);
// The process environment, then GNOME's settings, then $XDG_CONFIG_HOME/kioslaverc;
// credentials missing there come from the desktop keyring.
std::optional<SystemProxySettings> copySystemProxies();

// One proxy kind: true when it is enabled with a usable host and port. Fills
// host (cut to hostSize - 1), port, and credentials as "account:password" when
// the store holds a password for that host (empty otherwise). An enabled kind
// without a host or a port in 1..65535 is not taken into use (false).
bool getProxyHostAndPortFromMacProxies(const SystemProxySettings& settings, const char* enableKey,
                                       const char* hostKey, const char* portKey, char* host,
                                       size_t hostSize, uint16_t* port, char* credentials,
                                       size_t credentialsSize);

}  // namespace korvane
