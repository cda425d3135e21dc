/*
 * Turns proxy settings from the environment, the GNOME and KDE desktops and the keyring into one
 * dictionary, and reads a single proxy back out of it. The desktop readers hand over URL strings;
 * copySystemProxies picks one URL per kind, parseProxyUrl splits it and addKind stores the parts.
 * getProxyHostAndPortFromMacProxies is the reading side and makes the final check of host and
 * port. Credentials are stored by host name alone, so the HTTP and HTTPS kinds share them when
 * they name the same host.
 */
#include "engine/service/SystemProxies.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string_view>

#include <gio/gio.h>

#include "engine/service/ReplyFormat.h"

#define VELTO_SUBSYSTEM "SERVICE"
#include "base/Log.h"

namespace korvane {

namespace {

struct ProxyUrl {
  std::string host;
  std::string port;  // empty when none was given
  std::string account;
  std::string password;
  bool hasUser = false;
};

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// "[http://][user[:password]@]host[:port][/...]"; also "http://host port" as the
// desktop writes it. Other proxy schemes are not ours to use.
std::optional<ProxyUrl> parseProxyUrl(std::string_view text) {
  text = trim(text);
  if (text.empty()) return std::nullopt;
  const size_t schemeEnd = text.find("://");
  if (schemeEnd != std::string_view::npos) {
    const std::string_view scheme = text.substr(0, schemeEnd);
    if (scheme != "http" && scheme != "HTTP") return std::nullopt;
    text.remove_prefix(schemeEnd + 3);
  }
  ProxyUrl url;
  const size_t space = text.find(' ');
  if (space != std::string_view::npos) {
    url.port = std::string(trim(text.substr(space + 1)));
    text = text.substr(0, space);
  }
  const size_t slash = text.find('/');
  if (slash != std::string_view::npos) text = text.substr(0, slash);
  // The last '@' ends the user part and the first ':' inside it ends the account, so a password
  // may hold either character bare: "bob:a:b@proxy:3128" is cut into "bob", "a:b" and
  // "proxy:3128".
  const size_t at = text.rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view userInfo = text.substr(0, at);
    const size_t colon = userInfo.find(':');
    url.account = unescapeReplyValue(userInfo.substr(0, colon));
    if (colon != std::string_view::npos) url.password = unescapeReplyValue(userInfo.substr(colon + 1));
    // Set even for an account without a password, and enough to keep copySystemProxies from asking
    // the keyring.
    url.hasUser = true;
    text.remove_prefix(at + 1);
  }
  if (!text.empty() && text.front() == '[') {
    // The brackets keep the colons of an IPv6 address apart from the one before the port:
    // "[::1]:8080" has its ']' at index 4, giving host "::1" and port "8080".
    const size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    url.host = std::string(text.substr(1, close - 1));
    text.remove_prefix(close + 1);
    if (!text.empty() && text.front() == ':') url.port = std::string(text.substr(1));
  } else {
    const size_t colon = text.rfind(':');
    if (colon != std::string_view::npos) {
      url.port = std::string(text.substr(colon + 1));
      text = text.substr(0, colon);
    }
    url.host = std::string(text);
  }
  // A missing host fails here, but a missing port does not: it is refused later, when the proxy is
  // read back out of the dictionary.
  if (url.host.empty()) return std::nullopt;
  return url;
}

// Without a port the port entry is left out rather than stored empty. Credentials are written only
// when the URL has some, so a second kind on the same host without its own keeps those of the
// first.
void addKind(SystemProxySettings& settings, const char* enableKey, const char* hostKey,
             const char* portKey, const ProxyUrl& url) {
  settings.entries[enableKey] = "1";
  settings.entries[hostKey] = url.host;
  if (!url.port.empty()) settings.entries[portKey] = url.port;
  if (url.hasUser) settings.passwords[url.host] = {url.account, url.password};
}

// Account and password inside a proxy URL: ":" and "@" must not stand bare.
std::string escapeUserInfo(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    // A negative char would be invalid for isalnum and would index outside kHex, hence the
    // unsigned value. '@' is 0x40, so its two halves pick '4' and '0' and the output is "%40".
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

// A variable that is set but empty counts as not set, so an empty lower-case name still lets the
// upper-case one speak. Null lets the caller fall back to the desktop.
const char* firstSet(const EnvironmentLookup& env, const char* lower, const char* upper) {
  const char* v = env(lower);
  if (v && *v) return v;
  v = env(upper);
  return (v && *v) ? v : nullptr;
}

}  // namespace

DesktopProxies readKdeProxies(const std::string& path) {
  DesktopProxies out;
  std::ifstream in(path);
  // A path that cannot be opened, such as the empty one used when no config directory is known,
  // reads as no proxies.
  if (!in) return out;
  std::string line;
  bool inSection = false;
  std::map<std::string, std::string> values;
  while (std::getline(in, line)) {
    const std::string_view l = trim(line);
    if (l.empty() || l.front() == '#') continue;
    if (l.front() == '[') {
      inSection = (l == "[Proxy Settings]");
      continue;
    }
    if (!inSection) continue;
    const size_t eq = l.find('=');
    if (eq == std::string_view::npos) continue;
    // Only the first '=' splits the line, so a value may contain more of them. A key given twice
    // keeps its last value.
    values[std::string(trim(l.substr(0, eq)))] = std::string(trim(l.substr(eq + 1)));
  }
  // A missing key reads as an empty string here, so a file without ProxyType counts as not manual.
  if (values["ProxyType"] != "1") return out;
  for (const char* key : {"httpProxy", "httpsProxy"}) {
    if (!values[key].empty()) out[key] = values[key];
  }
  return out;
}

DesktopProxies readGnomeProxies() {
  DesktopProxies out;
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return out;
  // g_settings_new aborts the process when the schema is not installed, so it is looked up first.
  // The lookup only proves that it exists; its reference is dropped at once.
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.system.proxy", TRUE);
  if (!schema) return out;
  g_settings_schema_unref(schema);

  // GSettings returns a newly allocated string, which is copied and freed here so that callers
  // hold no GLib memory.
  const auto takeString = [](GSettings* s, const char* key) {
    gchar* v = g_settings_get_string(s, key);
    std::string text = v ? v : "";
    g_free(v);
    return text;
  };
  GSettings* proxy = g_settings_new("org.gnome.system.proxy");
  if (takeString(proxy, "mode") == "manual") {
    for (const auto& [child, key] : {std::pair{"http", "httpProxy"}, std::pair{"https", "httpsProxy"}}) {
      GSettings* kind = g_settings_get_child(proxy, child);
      const std::string host = takeString(kind, "host");
      const int port = g_settings_get_int(kind, "port");
      if (!host.empty() && port > 0) {
        std::string userInfo;
        // Only the http kind has credentials in GNOME's settings.
        if (std::string_view(child) == "http" && g_settings_get_boolean(kind, "use-authentication")) {
          std::string secret = takeString(kind, "authentication-password");
          userInfo = escapeUserInfo(takeString(kind, "authentication-user")) + ":" +
                     escapeUserInfo(secret) + "@";
          std::fill(secret.begin(), secret.end(), '\0');
        }
        const bool v6 = host.find(':') != std::string::npos;
        out[key] = "http://" + userInfo + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
      }
      g_object_unref(kind);
    }
  }
  g_object_unref(proxy);
  return out;
}

std::optional<SystemProxySettings> copySystemProxies(const EnvironmentLookup& env,
                                                     const DesktopProxies& desktop,
                                                     const ProxyKeyringLookup& keyring) {
  SystemProxySettings settings;
  struct Kind {
    const char* lowerEnv;
    const char* upperEnv;
    const char* desktopKey;
    const char* enableKey;
    const char* hostKey;
    const char* portKey;
  };
  static constexpr Kind kKinds[] = {
      {"http_proxy", "HTTP_PROXY", "httpProxy", kProxiesHTTPEnable, kProxiesHTTPProxy, kProxiesHTTPPort},
      {"https_proxy", "HTTPS_PROXY", "httpsProxy", kProxiesHTTPSEnable, kProxiesHTTPSProxy, kProxiesHTTPSPort},
  };
  for (const Kind& kind : kKinds) {
    std::optional<ProxyUrl> url;
    // An environment value decides its kind even when it cannot be parsed: the desktop is then not
    // asked and the kind stays off. The warning names the variable but not its value, which may
    // contain a password.
    if (const char* v = firstSet(env, kind.lowerEnv, kind.upperEnv)) {
      url = parseProxyUrl(v);
      if (!url) WarningLog(<< "ignoring the " << kind.lowerEnv << " setting: not an http proxy");
    } else if (const auto it = desktop.find(kind.desktopKey); it != desktop.end()) {
      url = parseProxyUrl(it->second);
    }
    if (!url) continue;
    // The keyring is asked only when neither this URL nor an earlier kind gave credentials for the
    // host. It needs a numeric port from 1 to 65535, so a URL without one skips the lookup.
    if (!url->hasUser && keyring && settings.passwords.count(url->host) == 0) {
      unsigned port = 0;
      const auto [end, ec] = std::from_chars(url->port.data(), url->port.data() + url->port.size(), port);
      const bool portOk = ec == std::errc() && end == url->port.data() + url->port.size() && port > 0 &&
                          port <= 65535;
      if (portOk) {
        if (std::optional<ProxyCredentials> found = keyring(url->host, static_cast<uint16_t>(port))) {
          url->account = std::move(found->first);
          url->password = std::move(found->second);
          url->hasUser = true;
          std::fill(found->second.begin(), found->second.end(), '\0');
        }
      }
    }
    addKind(settings, kind.enableKey, kind.hostKey, kind.portKey, *url);
  }
  if (settings.entries.empty()) return std::nullopt;
  return settings;
}

std::optional<SystemProxySettings> copySystemProxies() {
  std::string config;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
    config = std::string(xdg) + "/kioslaverc";
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    config = std::string(home) + "/.config/kioslaverc";
  }
  DesktopProxies desktop = readGnomeProxies();
  desktop.merge(readKdeProxies(config));  // keeps GNOME's entry where both have one
  return copySystemProxies([](const char* name) { return std::getenv(name); }, desktop,
                           [](const std::string& host, uint16_t port) {
                             return lookupKeyringProxyCredentials(host, port);
                           });
}

bool getProxyHostAndPortFromMacProxies(const SystemProxySettings& settings, const char* enableKey,
                                       const char* hostKey, const char* portKey, char* host,
                                       size_t hostSize, uint16_t* port, char* credentials,
                                       size_t credentialsSize) {
  // Emptied before any check, so every return of false leaves an empty string and not an earlier
  // proxy's credentials.
  if (credentials && credentialsSize > 0) credentials[0] = '\0';
  const auto enabled = settings.entries.find(enableKey);
  if (enabled == settings.entries.end() || enabled->second.empty() || enabled->second == "0") return false;
  if (!host || hostSize == 0 || !port) return false;

  const auto hostIt = settings.entries.find(hostKey);
  const auto portIt = settings.entries.find(portKey);
  if (hostIt == settings.entries.end() || hostIt->second.empty() || portIt == settings.entries.end()) {
    WarningLog(<< "proxy " << enableKey << " is on but has no host or port; not used");
    return false;
  }
  unsigned value = 0;
  const std::string& portText = portIt->second;
  const auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), value);
  // The whole text must be a number: "80a" stops at the 'a' and is refused, as are 0 and 65536.
  if (ec != std::errc() || end != portText.data() + portText.size() || value == 0 || value > 65535) {
    WarningLog(<< "proxy " << enableKey << " has no usable port; not used");
    return false;
  }
  const std::string& hostText = hostIt->second;
  // hostSize is at least 1 here, so the subtraction cannot wrap and the ending zero has room. A
  // host of 10 characters in a buffer of 8 is cut to 7.
  const size_t n = std::min(hostText.size(), hostSize - 1);
  std::memcpy(host, hostText.data(), n);
  host[n] = '\0';
  *port = static_cast<uint16_t>(value);

  if (credentials && credentialsSize > 0) {
    // Looked up by the full host text, not by the copy that may have been cut to fit the buffer.
    const auto it = settings.passwords.find(hostText);
    if (it != settings.passwords.end()) {
      const std::string text = it->second.first + ":" + it->second.second;
      const size_t m = std::min(text.size(), credentialsSize - 1);
      std::memcpy(credentials, text.data(), m);
      credentials[m] = '\0';
    }
  }
  return true;
}

}  // namespace korvane
