/*
 * Splits chat ids into their parts and maps them to SIP-style addresses. Parsing works on a view
 * of the text that shrinks as scheme, resource and user are cut off, so the order of the cuts
 * decides the result. The two realms live in one process-wide object that init() fills and the
 * conversion reads.
 */
#include "engine/xmpp/JabberUtils.h"

#define VELTO_SUBSYSTEM "XMPP"
#include "engine/xmpp/ChatRealms.h"

#include "base/Log.h"

namespace korvane {
namespace {

ChatRealms& realms() {
  // Built on the first call; C++ makes that initialisation thread-safe.
  static ChatRealms r;
  return r;
}

// Folds only A to Z, independent of the locale; other bytes, UTF-8 included, must match exactly.
bool equalsIgnoringAsciiCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

constexpr std::string_view kScheme = "xmpp:";

}  // namespace

void JabberUtils::init(const std::string& sipRealm, const std::string& xmppRealm) { realms().set(sipRealm, xmppRealm); }

std::string JabberUtils::sipRealm() { return realms().get().sip; }

std::string JabberUtils::xmppRealm() { return realms().get().xmpp; }

std::unique_ptr<JabberUtils::JidParsed> JabberUtils::parseJid(const std::string& text) {
  auto parsed = std::make_unique<JidParsed>();
  parsed->whole = text;
  std::string_view rest(text);
  bool scheme = rest.substr(0, kScheme.size()) == kScheme;
  if (scheme) rest.remove_prefix(kScheme.size());

  // Resource first: everything after the first '/'.
  size_t slash = rest.find('/');
  if (slash != std::string_view::npos) {
    parsed->resource = std::string(rest.substr(slash + 1));
    rest = rest.substr(0, slash);
  }
  size_t at = rest.find('@');
  if (at != std::string_view::npos) {
    parsed->user = std::string(rest.substr(0, at));
    parsed->domain = std::string(rest.substr(at + 1));
  } else if (scheme) {
    // "xmpp:name" names a user of the own service.
    parsed->user = std::string(rest);
  } else {
    parsed->domain = std::string(rest);
  }

  if (!parsed->user.empty() && !parsed->domain.empty()) {
    parsed->bare = parsed->user + "@" + parsed->domain;
  } else {
    parsed->bare = parsed->user.empty() ? parsed->domain : parsed->user;
  }
  parsed->invalid = parsed->bare.empty();
  if (parsed->invalid) ErrLog(<< "parseJid(): " << "invalid JID!");
  return parsed;
}

std::string JabberUtils::jabberIdToSipUri(const std::string& jid) {
  auto parsed = parseJid(jid);
  if (parsed->invalid) {
    ErrLog(<< "failed to parse jid: " << jid);
    return {};
  }
  const ChatRealms::Pair r = realms().get();
  const std::string& domain =
      !parsed->domain.empty() && !equalsIgnoringAsciiCase(parsed->domain, r.xmpp) ? parsed->domain : r.sip;
  return parsed->user + "@" + domain;
}

}  // namespace korvane
