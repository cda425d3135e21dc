/*
 * Turns a server's stream:features element into a set of bits and picks one next action from those
 * bits and the state of the login. getStreamFeatures collects the bits, with getSaslMechs adding
 * those for the mechanisms, and nextLoginStep expects them in LoginSituation::features. A step
 * name lookup and a host name check complete it.
 */
#include "engine/xmpp/StreamNegotiation.h"

#include <cstring>

namespace korvane {
namespace {

// The xmlns must stand on the element itself. A namespace inherited from a parent does not match.
bool is(iks* node, const char* name, const char* xmlns) {
  const char* n = iks_name(node);
  const char* ns = iks_find_attrib(node, "xmlns");
  return n && ns && std::strcmp(n, name) == 0 && std::strcmp(ns, xmlns) == 0;
}

}  // namespace

int getSaslMechs(iks* first) {
  int bits = 0;
  for (iks* m = first; m; m = iks_next_tag(m)) {
    iks* text = iks_child(m);
    const char* mech = text ? iks_cdata(text) : nullptr;
    // An empty mechanism element has no text and is skipped. The element's own name is not tested.
    if (!mech) continue;
    if (std::strcmp(mech, "DIGEST-MD5") == 0) bits |= STREAM_FEATURE_SASL_DIGESTMD5;
    if (std::strcmp(mech, "PLAIN") == 0) bits |= STREAM_FEATURE_SASL_PLAIN;
  }
  return bits;
}

int getStreamFeatures(iks* features) {
  const char* name = features ? iks_name(features) : nullptr;
  if (!name || std::strcmp(name, "stream:features") != 0) return 0;
  int bits = 0;
  for (iks* c = iks_first_tag(features); c; c = iks_next_tag(c)) {
    if (is(c, "bind", "urn:ietf:params:xml:ns:xmpp-bind")) bits |= STREAM_FEATURE_BIND;
    else if (is(c, "session", "urn:ietf:params:xml:ns:xmpp-session")) bits |= STREAM_FEATURE_SESSION;
    else if (is(c, "mechanisms", "urn:ietf:params:xml:ns:xmpp-sasl")) bits |= getSaslMechs(iks_first_tag(c));
    else if (is(c, "starttls", "urn:ietf:params:xml:ns:xmpp-tls")) bits |= STREAM_FEATURE_STARTTLS;
    else if (is(c, "register", "http://jabber.org/features/iq-register")) bits |= STREAM_FEATURE_IQREGISTER;
    else if (is(c, "auth", "http://jabber.org/features/iq-auth")) bits |= STREAM_FEATURE_IQAUTH;
  }
  // The fallback gives nextLoginStep a method to choose. It applies only when no bit was set: an
  // element offering just session returns 0x02 without it.
  return bits ? bits : STREAM_FEATURE_IQAUTH;
}

// The first matching rule wins, so the order is the policy: encryption, then binding once
// authorised, then the login methods by preference.
LoginStep nextLoginStep(const LoginSituation& s) {
  if (s.useTls && !s.secure && (s.features & STREAM_FEATURE_STARTTLS)) return LoginStep::kStartTls;
  // Reached on a plain stream when TLS is not offered or useTls is off.
  if (s.requireTls && !s.secure) return LoginStep::kTlsRequired;
  if (!s.authenticate) return LoginStep::kNothing;
  if (s.authorized) return (s.features & STREAM_FEATURE_BIND) ? LoginStep::kBind : LoginStep::kNothing;
  if (!s.haveCredentials) return LoginStep::kNothing;
  if (s.features & STREAM_FEATURE_SASL_DIGESTMD5) return LoginStep::kSaslDigestMd5;
  // On a plain stream PLAIN is passed over. If it was the only feature (0x08), the result is
  // kNoSupportedAuth.
  if (s.secure && (s.features & STREAM_FEATURE_SASL_PLAIN)) return LoginStep::kSaslPlain;
  if (s.features & STREAM_FEATURE_IQAUTH) return LoginStep::kIqAuth;
  return LoginStep::kNoSupportedAuth;
}

const char* loginStepName(LoginStep step) {
  switch (step) {
    case LoginStep::kStartTls: return "start TLS";
    case LoginStep::kBind: return "bind";
    case LoginStep::kSaslDigestMd5: return "SASL DIGEST-MD5";
    case LoginStep::kSaslPlain: return "SASL PLAIN";
    case LoginStep::kIqAuth: return "iq login";
    case LoginStep::kNothing: return "nothing";
    case LoginStep::kNoSupportedAuth: return "no supported authentication";
    case LoginStep::kTlsRequired: return "TLS required";
  }
  return "?";
}

bool isDomainName(std::string_view text) {
  // The trailing dot goes before the length test, so it does not count towards the 253. "a.."
  // still fails, because "a." ends in an empty label.
  if (!text.empty() && text.back() == '.') text.remove_suffix(1);
  if (text.empty() || text.size() > 253) return false;
  size_t start = 0;
  // The <= lets a text that ends in a dot yield a last, empty label, which is refused. For "a.b"
  // start runs 0, 2, 4 and the loop ends.
  while (start <= text.size()) {
    size_t end = text.find('.', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view label = text.substr(start, end - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
      if (!ok) return false;
    }
    start = end + 1;
  }
  return true;
}

}  // namespace korvane
