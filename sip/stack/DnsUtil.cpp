/*
 * Wraps inet_pton and gethostname for string_view text: an address is copied into a small
 * terminated buffer and counts as numeric when inet_pton accepts it.
 */
#include "sip/stack/DnsUtil.h"

#include <arpa/inet.h>
#include <unistd.h>

namespace sip {

namespace {
// inet_pton needs a NUL-terminated text; numeric addresses are short.
bool toCString(std::string_view text, char (&buf)[64]) {
  // At most 63 characters, which leaves a byte for the terminator.
  if (text.empty() || text.size() >= sizeof buf) {
    return false;
  }
  for (char c : text) {
    if (c == '\0') {
      return false;
    }
  }
  text.copy(buf, text.size());
  buf[text.size()] = '\0';
  return true;
}
}  // namespace

bool DnsUtil::inet_pton(std::string_view text, in_addr& out) {
  char buf[64];
  return toCString(text, buf) && ::inet_pton(AF_INET, buf, &out) == 1;
}

bool DnsUtil::inet_pton(std::string_view text, in6_addr& out) {
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
    text = text.substr(1, text.size() - 2);
  }
  char buf[64];
  return toCString(text, buf) && ::inet_pton(AF_INET6, buf, &out) == 1;
}

bool DnsUtil::isIpV4Address(std::string_view text) {
  in_addr a;
  return inet_pton(text, a);
}

bool DnsUtil::isIpV6Address(std::string_view text) {
  in6_addr a;
  return inet_pton(text, a);
}

std::string DnsUtil::getLocalHostName() {
  char buf[256] = {};
  // One byte is held back and the buffer starts zeroed, so a name cut short is still terminated.
  if (::gethostname(buf, sizeof buf - 1) != 0) {
    return "localhost";
  }
  return buf;
}

}  // namespace sip
