#pragma once

#include <netinet/in.h>

#include <string>
#include <string_view>

namespace sip {

// Address text helpers. Thread-safe (no state).
class DnsUtil {
 public:
  // Numeric address text to binary; false when the text is not one.
  static bool inet_pton(std::string_view text, in_addr& out);
  static bool inet_pton(std::string_view text, in6_addr& out);
  static bool isIpV4Address(std::string_view text);
  // Accepts "::1" and "[::1]".
  static bool isIpV6Address(std::string_view text);
  static bool isIpAddress(std::string_view text) { return isIpV4Address(text) || isIpV6Address(text); }
  static std::string getLocalHostName();
};

}  // namespace sip
