#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvane {

// The client side of SASL DIGEST-MD5 (RFC 2831) with qop "auth", nonce count
// 00000001 and no authorization id. Pure functions; any thread.
namespace sasl {

struct DigestChallenge {
  std::optional<std::string> realm;
  std::optional<std::string> nonce;
  std::optional<std::string> rspauth;
};

// Reads realm=, nonce= and rspauth= from a decoded challenge. A quoted value
// runs to the next double quote not preceded by a backslash (escapes are
// removed); an unquoted one to the next comma.
DigestChallenge parseDigestChallenge(std::string_view challenge);
// One directive's value read the same way (also for the client's response).
std::optional<std::string> digestDirective(std::string_view text, std::string_view key);

struct DigestInput {
  std::string username, realm, password, nonce, cnonce, digestUri;
};

// The response value (32 lower-case hex digits).
std::string digestResponse(const DigestInput& in);
// The rspauth value the server must prove it knows.
std::string digestResponseAuth(const DigestInput& in);

// The text of the client's response (before Base64).
std::string digestResponseText(const DigestInput& in);

// Four random 32-bit values as 32 lower-case hex digits.
std::string makeClientNonce();

}  // namespace sasl
}  // namespace korvane
