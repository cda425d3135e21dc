/*
 * Splits SIP address text into user and server, and keeps one process-wide pair of realms that
 * init() replaces and the two getters read. Parsing does not use the realms, so it needs no init()
 * first.
 */
#include "engine/xmpp/SipUtils.h"

#define VELTO_SUBSYSTEM "XMPP"
#include "engine/xmpp/ChatRealms.h"

#include "base/Log.h"

namespace korvane {
namespace {

ChatRealms& realms() {
  // Built on first use, which C++ makes safe when several threads arrive together.
  static ChatRealms r;
  return r;
}

bool hasSipScheme(const std::string& text) {
  return text.size() >= 4 && (text[0] == 's' || text[0] == 'S') && (text[1] == 'i' || text[1] == 'I') &&
         (text[2] == 'p' || text[2] == 'P') && text[3] == ':';
}

}  // namespace

void SipUtils::init(const std::string& sipRealm, const std::string& xmppRealm) { realms().set(sipRealm, xmppRealm); }

std::string SipUtils::sipRealm() { return realms().get().sip; }

std::string SipUtils::xmppRealm() { return realms().get().xmpp; }

std::unique_ptr<SipUtils::SipUriParsed> SipUtils::parseSipUri(const std::string& text) {
  auto parsed = std::make_unique<SipUriParsed>();
  parsed->sip_uri = text;
  // "SIP:ann@host:5060" starts at 4 and gives user "ann", server "host:5060"; plain "ann" starts
  // at 0 and leaves the server empty.
  size_t start = hasSipScheme(text) ? 4 : 0;
  size_t at = text.find('@', start);
  if (at == std::string::npos) {
    parsed->user = text.substr(start);
  } else {
    parsed->user = text.substr(start, at - start);
    parsed->server = text.substr(at + 1);
  }
  // "sip:" and "@host" are both invalid, yet the caller still gets an object, with the server
  // filled in for the second.
  parsed->invalid = parsed->user.empty();
  if (parsed->invalid) {
    ErrLog(<< "parseSipUri(): " << "invalid SIP URI!");
  } else {
    DebugLog(<< "parseSipUri(): " << "parsed: user: " << parsed->user << " server: " << parsed->server
             << " sip_uri: " << text);
  }
  return parsed;
}

}  // namespace korvane
