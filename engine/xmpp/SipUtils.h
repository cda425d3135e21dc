#pragma once

#include <memory>
#include <string>

namespace korvane {

// SIP addresses (user '@' server, optionally behind "sip:" in any letter case)
// split into user and server, for calls placed to a SIP address. Static
// members only; the realms are stored under the class's own lock and read by
// nothing else yet. Thread-safe.
class SipUtils {
 public:
  // One parsed address. Plain value.
  struct SipUriParsed {
    std::string user;     // without the scheme prefix
    std::string server;   // everything after the first '@' (host, port, parameters)
    std::string sip_uri;  // the text as given
    bool invalid = true;  // user is empty
  };

  static void init(const std::string& sipRealm, const std::string& xmppRealm);
  static std::string sipRealm();
  static std::string xmppRealm();

  // Never null. "sip:" counts only as a prefix.
  static std::unique_ptr<SipUriParsed> parseSipUri(const std::string& text);
};

}  // namespace korvane
