#pragma once

#include <iksemel.h>

#include <string_view>

namespace korvane {

// The decisions of stream negotiation and login, without I/O: which features a
// server offers and what the client does next. The stream client runs them on
// its reader thread; they keep no state. Thread-safe.

// Feature bits of one stream:features element.
enum StreamFeature : int {
  STREAM_FEATURE_BIND = 0x01,
  STREAM_FEATURE_SESSION = 0x02,
  STREAM_FEATURE_SASL_DIGESTMD5 = 0x04,
  STREAM_FEATURE_SASL_PLAIN = 0x08,
  STREAM_FEATURE_STARTTLS = 0x10,
  STREAM_FEATURE_IQREGISTER = 0x20,
  STREAM_FEATURE_IQAUTH = 0x40,  // also alone when nothing known is offered
};

// Bits of a stream:features element; 0 for any other element. Element names
// and namespaces are compared whole (a "binder" element is not "bind").
int getStreamFeatures(iks* features);
// DIGEST-MD5 and PLAIN among `first` and its following mechanism elements.
int getSaslMechs(iks* first);

enum class LoginStep {
  kStartTls,         // send starttls
  kBind,             // authorised: bind the resource
  kSaslDigestMd5,    // start SASL DIGEST-MD5
  kSaslPlain,        // start SASL PLAIN (only ever on a secure stream)
  kIqAuth,           // the older iq login
  kNothing,          // wait: nothing to send
  kNoSupportedAuth,  // no usable way to log in
  kTlsRequired,      // TLS is required and the server does not offer it
};

struct LoginSituation {
  int features = 0;
  bool secure = false;        // TLS is up on this stream
  bool useTls = true;         // upgrade when offered
  bool requireTls = false;    // refuse to go on in plain text
  bool authorized = false;    // SASL succeeded on this connection
  bool authenticate = true;   // log in at all
  bool haveCredentials = false;  // user name and password both non-empty
};

// What to do on a stream:features element.
LoginStep nextLoginStep(const LoginSituation& s);
const char* loginStepName(LoginStep step);

// True for a DNS host name that may stand in a stream header: dot-separated
// labels of letters, digits and inner hyphens, 1 to 63 characters each, 253
// at most in all (one trailing dot allowed). An IPv4 literal passes too.
bool isDomainName(std::string_view text);

}  // namespace korvane
