#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "sip/stack/Data.h"
#include "sip/stack/Parameters.h"

namespace sip {

class ParseBuffer;

// A sip:, sips: or tel: URI (RFC 3261 19.1, RFC 3966 in its simple form).
// Host is kept without IPv6 brackets; port 0 means "not given". Value type.
class Uri {
 public:
  Uri() {}  // not defaulted: see HeaderTypes.h
  // Throws ParseBuffer::Exception on malformed text.
  explicit Uri(std::string_view text);
  Uri(const Uri& other);
  Uri& operator=(const Uri& other);
  Uri(Uri&&) noexcept = default;
  Uri& operator=(Uri&&) noexcept = default;
  ~Uri() = default;

  Data& scheme() { return mScheme; }
  const Data& scheme() const { return mScheme; }
  Data& user() { return mUser; }
  const Data& user() const { return mUser; }
  // The password and the embedded headers are rare: kept apart, made on
  // first use through the non-const accessors.
  Data& password() { return rare().password; }
  const Data& password() const { return mRare ? mRare->password : Data::Empty; }
  Data& host() { return mHost; }
  const Data& host() const { return mHost; }
  int& port() { return mPort; }
  int port() const { return mPort; }
  // Raw "?a=b&c=d" part, without the '?'.
  Data& embeddedHeaders() { return rare().headers; }
  const Data& embeddedHeaders() const { return mRare ? mRare->headers : Data::Empty; }

  Parameters& params() { return mParams; }
  const Parameters& params() const { return mParams; }
  bool exists(std::string_view name) const { return mParams.exists(name); }
  const Data& param(std::string_view name) const { return mParams.get(name); }
  Data& param(std::string_view name) { return mParams.param(name); }
  void remove(std::string_view name) { mParams.remove(name); }

  bool empty() const { return mHost.empty() && mUser.empty(); }
  // "user@host[:port]" (no scheme, no parameters).
  Data getAor() const;
  Data toString() const;
  void encode(std::string& out) const;

  // Equality by RFC 3261 19.1.4: user and password case-sensitive after
  // unescaping, host and scheme case-insensitive, a port given on one side only
  // differs, user/ttl/method/maddr/transport must match when either has them,
  // other parameters only when both have them, embedded headers always.
  bool operator==(const Uri& other) const;
  bool operator!=(const Uri& other) const { return !(*this == other); }

  // Parses from the cursor; inside <> the URI may carry parameters and headers,
  // outside it they belong to the enclosing header (stops at ';').
  void parse(ParseBuffer& pb, bool inBrackets);

 private:
  struct Rare {
    Data password;
    Data headers;
  };
  Rare& rare() {
    if (!mRare) mRare = std::make_unique<Rare>();
    return *mRare;
  }

  Data mScheme;
  Data mUser;
  Data mHost;
  int mPort = 0;
  Parameters mParams;
  std::unique_ptr<Rare> mRare;  // null while both are empty
};

std::ostream& operator<<(std::ostream& os, const Uri& uri);

}  // namespace sip
