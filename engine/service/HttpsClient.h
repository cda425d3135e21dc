#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvane {

// The proxy one exchange goes through: "host:port" and "account:password"; an
// empty server means a direct connection.
struct HttpsProxy {
  std::string server;
  std::string credentials;
};

// What one exchange gave.
struct HttpsOutcome {
  enum class Kind {
    kReply,   // a body arrived (whatever the HTTP status)
    kBadUrl,  // the URL text is not a URL; nothing was sent
    kFailed,  // no reply: transport, TLS, time-out, refused scheme
  };
  // Why a kFailed exchange got no reply, as far as the user is told.
  enum class Cause {
    kOther,        // TLS, a refused certificate, a reply too large, ...
    kTimedOut,     // the service took longer than the time-out
    kUnreachable,  // no connection: refused, no route, the name does not resolve
  };
  Kind kind = Kind::kFailed;
  Cause cause = Cause::kOther;
  std::string body;   // raw bytes as received
  std::string error;  // the transport's description when kFailed; never holds the URL
  long status = 0;
};

// One synchronous HTTPS exchange over libcurl. Only https is spoken; the peer's
// certificate and host name are verified against the CA file when one is set, the
// system store otherwise. Every exchange ends within the time-out. Redirects are
// not followed, no cookie or cache is kept, and the environment's proxy variables
// are not read here: the caller passes the proxy it wants. URLs are never logged.
// Thread-safe: settings are process-wide and guarded; each exchange has its own handle.
class HttpsClient {
 public:
  static constexpr long kDefaultTimeoutSeconds = 60;
  static constexpr size_t kMaxReplyBytes = 32u * 1024u * 1024u;

  static HttpsOutcome get(const std::string& url, const HttpsProxy& proxy);
  // POST with exactly these body bytes; "Content-Length" says their count and no
  // Content-Type is sent.
  static HttpsOutcome post(const std::string& url, std::string_view body, const HttpsProxy& proxy);

  // A PEM file of trusted CAs (tests, private deployments); empty = the system store.
  static void setCaFile(const std::string& path);
  static std::string caFile();
  // Whole-exchange limit, connection included; values below 1 restore the default.
  static void setTimeoutSeconds(long seconds);
  static long timeoutSeconds();
};

}  // namespace korvane
