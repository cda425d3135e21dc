#pragma once

#include <memory>
#include <string>

namespace korvane {

// Chat ids (JIDs: user '@' domain '/' resource, optionally behind "xmpp:") and
// the SIP-style address (user '@' realm) under which the engine reports a
// contact. Static members only. The realms are written when a SIP user agent
// starts and read from XMPP threads: each access takes the class's own lock,
// so every operation is thread-safe.
class JabberUtils {
 public:
  // One parsed chat id. Plain value.
  struct JidParsed {
    std::string bare;      // user '@' domain when both are there, else whichever is
    std::string user;      // node part
    std::string domain;    // domain part
    std::string resource;  // after the first '/'
    std::string whole;     // the text as given
    bool invalid = true;   // bare is empty
  };

  static void init(const std::string& sipRealm, const std::string& xmppRealm);
  static std::string sipRealm();
  static std::string xmppRealm();

  // Never null. The resource is split off at the first '/' before the user and
  // domain are taken from what precedes it (RFC 7622), so an '@' inside a
  // resource never makes a user part: "evil.example/x@realm" is the domain
  // "evil.example" with the resource "x@realm". "xmpp:" counts only as a prefix.
  static std::unique_ptr<JidParsed> parseJid(const std::string& text);

  // user '@' domain, where the domain becomes the SIP realm when it is empty or
  // names the XMPP realm (compared without regard to ASCII case). The resource
  // is dropped; no scheme is added. Empty when the id is invalid.
  static std::string jabberIdToSipUri(const std::string& jid);
};

}  // namespace korvane
