/*
 * Builds and checks the strings of the DIGEST-MD5 exchange without keeping state. A server
 * challenge is split into directives, the caller fills a DigestInput from them, and
 * digestResponseText turns that into the answer with its hash inside. digestResponseAuth must get
 * the same input, nonce and cnonce included, or its value will not match the server's rspauth.
 */
#include "engine/xmpp/SaslDigestMd5.h"

#include <cstdio>

#include "base/Digest.h"
#include "base/Random.h"

namespace korvane::sasl {

namespace {

// Value of key= at a directive boundary in `text`, or nullopt.
std::optional<std::string> directive(std::string_view text, std::string_view key) {
  // Walks whole name=value pairs instead of searching for the key, so a "nonce=" inside a quoted
  // realm is never taken for the directive. The first match wins and names compare
  // case-sensitively.
  size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == ',' || text[pos] == '\t')) ++pos;
    size_t eq = text.find('=', pos);
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view name = text.substr(pos, eq - pos);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    size_t i = eq + 1;
    std::string value;
    if (i < text.size() && text[i] == '"') {
      ++i;
      bool closed = false;
      while (i < text.size()) {
        if (text[i] == '\\' && i + 1 < text.size()) {
          value += text[i + 1];
          i += 2;
          continue;
        }
        if (text[i] == '"') {
          closed = true;
          ++i;
          break;
        }
        value += text[i++];
      }
      // An unclosed quote ends the scan, since no later boundary can be found.
      if (!closed) return std::nullopt;
    } else {
      size_t end = text.find(',', i);
      if (end == std::string_view::npos) end = text.size();
      value = std::string(text.substr(i, end - i));
      i = end;
    }
    if (name == key) return value;
    pos = i;
  }
  return std::nullopt;
}

// The outer hash takes the md5() result of the credentials, not its md5Hex() text.
std::string ha1(const DigestInput& in) {
  const std::string inner = base::md5(in.username + ":" + in.realm + ":" + in.password);
  return base::md5Hex(inner + ":" + in.nonce + ":" + in.cnonce);
}

// Response and rspauth differ only in a2. The count 00000001 and "auth" hashed here must equal the
// nc and qop that digestResponseText sends.
std::string finish(const DigestInput& in, const std::string& a2) {
  return base::md5Hex(ha1(in) + ":" + in.nonce + ":00000001:" + in.cnonce + ":auth:" + base::md5Hex(a2));
}

}  // namespace

std::optional<std::string> digestDirective(std::string_view text, std::string_view key) { return directive(text, key); }

DigestChallenge parseDigestChallenge(std::string_view challenge) {
  return {directive(challenge, "realm"), directive(challenge, "nonce"), directive(challenge, "rspauth")};
}

std::string digestResponse(const DigestInput& in) { return finish(in, "AUTHENTICATE:" + in.digestUri); }

std::string digestResponseAuth(const DigestInput& in) { return finish(in, ":" + in.digestUri); }

std::string digestResponseText(const DigestInput& in) {
  // Undone by directive(): a"b is sent as a\"b and read back as a"b. The hash uses the unescaped
  // text.
  auto quoted = [](const std::string& v) {
    std::string out;
    for (char c : v) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    return out;
  };
  return "username=\"" + quoted(in.username) + "\",realm=\"" + quoted(in.realm) + "\",nonce=\"" + quoted(in.nonce) +
         "\",cnonce=\"" + in.cnonce + "\",nc=00000001,qop=auth,digest-uri=\"" + quoted(in.digestUri) +
         "\",response=" + digestResponse(in) + ",charset=utf-8";
}

std::string makeClientNonce() {
  std::string out;
  // Eight hex digits plus the terminating null; the zero padding turns 0x2a into 0000002a, keeping
  // the length at 32.
  char part[9];
  for (int i = 0; i < 4; ++i) {
    std::snprintf(part, sizeof part, "%08x", base::Random::getRandom32());
    out += part;
  }
  return out;
}

}  // namespace korvane::sasl
