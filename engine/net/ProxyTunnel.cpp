/*
 * Opens a TCP connection to a destination through a web proxy, answering one authentication
 * challenge on the way. checkProxySettings copies servers and credentials from the property reader
 * into one process-wide Settings object; httpsProxyConnOpen takes its own copies under the same
 * lock, so a later change does not reach a handshake that already has them. The handshake sends a
 * bare request, builds the answer from the proxy's 407 and sends again, on the same link or on a
 * new one under the same descriptor number. It returns true on failure, while the helpers that
 * read, skip and reconnect return true on success.
 */
#include "engine/net/TransportUtils.h"

#define VELTO_SUBSYSTEM "NET"
#include "base/Base64.h"
#include "base/Digest.h"
#include "base/Random.h"
#include "base/Lock.h"
#include "base/Log.h"
#include "engine/core/KorvaneProperties.h"
#include "engine/net/TransportShared.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace korvane {

// TransportUtils' web proxy side: the proxy settings read from the engine's
// properties, and the tunnel through an HTTPS proxy (CONNECT, with Basic or
// Digest answers to its 407).

namespace {

using namespace transport;

constexpr int kPropertySize = 512;
// Bounds the memory taken by a proxy that never sends the blank line.
constexpr size_t kMaxProxyHeader = 8192;
constexpr long kMaxProxyBody = 65536;

// Guarded by settingsLock(). Server and credentials keep their last values when the in-use flag
// goes false, so the flag has to be looked at before them.
struct Settings {
  CKorvaneAPI* api = nullptr;
  TransportUtils::PropertyReader reader;
  bool httpInUse = false;
  std::string httpServer;
  std::string httpAuth;
  bool httpsInUse = false;
  std::string httpsServer;
  std::string httpsAuth;
};

// A function-local static is built on first use, so static initialisers in other files can already
// call the setters. settings() hands out a bare reference: keep this lock for as long as that
// reference is used.
base::Mutex& settingsLock() {
  static base::Mutex m;
  return m;
}

Settings& settings() {
  static Settings s;
  return s;
}

// The unsigned char parameter keeps tolower defined for bytes above 127, which would be negative
// as a signed char.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Reads one reply header (up to the blank line), a byte at a time, 3 s a byte.
bool readProxyHeader(int fd, std::string& header, char* err) {
  header.clear();
  for (;;) {
    // Single bytes are read so that nothing behind the blank line is taken from the socket: that
    // is the body skipBody expects after a 407, or the tunnel's first data after a 200.
    char c = 0;
    bool failed = false;
    timeval tv{3, 0};
    int rc = TransportUtils::readChar(fd, &c, &failed, err, &tv);
    if (rc <= 0 || failed) return false;
    header.push_back(c);
    if (header.size() >= 4 && header.compare(header.size() - 4, 4, "\r\n\r\n") == 0) return true;
    if (header.size() >= 2 && header.compare(header.size() - 2, 2, "\n\n") == 0) return true;
    // Tested after the two end tests, so a header that is completed by the byte going over the
    // limit still counts.
    if (header.size() > kMaxProxyHeader) {
      setErr(err, "proxy reply header too long");
      return false;
    }
  }
}

// Status code of "HTTP/1.x NNN ..."; -1 when the line is not one.
int statusCode(const std::string& lowerReply) {
  // Both prefixes are nine characters long, so the code stands at offsets 9 to 11: "http/1.1 407
  // denied" gives 407.
  if (lowerReply.rfind("http/1.0 ", 0) != 0 && lowerReply.rfind("http/1.1 ", 0) != 0) return -1;
  int code = -1;
  // The minimum keeps the range inside a reply that ends early; with nothing after the prefix the
  // range is empty, from_chars fails and the result is -1.
  auto [p, ec] = std::from_chars(lowerReply.data() + 9, lowerReply.data() + std::min<size_t>(lowerReply.size(), 12), code);
  (void)p;
  return ec == std::errc() ? code : -1;
}

// The value of a header line (lower-cased reply), or empty.
std::string headerValue(const std::string& lowerReply, const std::string& name) {
  // The line feed in front ties the name to the start of a line, so a search for "connection" does
  // not stop inside "proxy-connection". The name has to be given in lower case, and the first of
  // several equal headers wins.
  auto pos = lowerReply.find("\n" + name + ":");
  if (pos == std::string::npos) return {};
  pos += name.size() + 2;
  auto end = lowerReply.find_first_of("\r\n", pos);
  std::string v = lowerReply.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
  // For a value of blanks only, find_first_not_of gives npos and the erase empties the string.
  v.erase(0, v.find_first_not_of(" \t"));
  return v;
}

// A proxy that ends the connection with its 407 (tinyproxy does) hears the
// answer on a new one. The caller's descriptor number is kept: a fresh socket
// with the old one's options is connected and put in its place.
bool reconnectInPlace(int fd, const sockaddr_in& proxy, char* err) {
  int fresh = socket(AF_INET, SOCK_STREAM, 0);
  if (fresh < 0) {
    setErr(err, "error at connect!! %d\n", errno);
    return false;
  }
  for (int opt : {SO_SNDBUF, SO_RCVBUF}) {
    int v = 0;
    socklen_t len = sizeof v;
    // The kernel reports the doubled size it keeps; halve it back.
    if (getsockopt(fd, SOL_SOCKET, opt, &v, &len) == 0 && v > 1) {
      v /= 2;
      setsockopt(fresh, SOL_SOCKET, opt, &v, len);
    }
  }
  int noDelay = 0;
  socklen_t len = sizeof noDelay;
  if (getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &len) == 0 && noDelay)
    setsockopt(fresh, IPPROTO_TCP, TCP_NODELAY, &noDelay, len);
  // Status flags such as O_NONBLOCK belong to the socket and not to the descriptor number, so dup2
  // would not carry the old socket's flags over.
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fresh, F_SETFL, flags);
  if (connectSocket(fresh, proxy, TransportUtils::kConnectWaitMs) != 0) {
    setErr(err, "error at connect!! %d\n", errno);
    close(fresh);
    return false;
  }
  // dup2 closes the old connection and points fd at the new one in a single step, so no other
  // thread can be given the number in between. Closing fresh afterwards drops only the spare
  // number; the connection lives on under fd.
  const bool moved = dup2(fresh, fd) == fd;
  close(fresh);
  if (!moved) setErr(err, "error at connect!! %d\n", errno);
  return moved;
}

// Whether a proxy reply says it ends its connection.
bool replyClosesConnection(const std::string& lowerReply) {
  // The comma keeps the end of one value and the start of the other from spelling "close"
  // together.
  const std::string connection = headerValue(lowerReply, "connection") + "," +
                                 headerValue(lowerReply, "proxy-connection");
  return connection.find("close") != std::string::npos;
}

// Skips a 407's body so the next reply on the same link starts clean.
bool skipBody(int fd, const std::string& lowerReply, char* err) {
  std::string cl = headerValue(lowerReply, "content-length");
  if (cl.empty()) return true;
  long length = 0;
  auto [p, ec] = std::from_chars(cl.data(), cl.data() + cl.size(), length);
  (void)p;
  // from_chars accepts a minus sign for a long, hence the test for negative lengths. The upper
  // limit bounds how much the loop below can be made to read.
  if (ec != std::errc() || length < 0 || length > kMaxProxyBody) {
    setErr(err, "invalid proxy reply body length");
    return false;
  }
  char buf[1024];
  while (length > 0) {
    bool failed = false;
    timeval tv{3, 0};
    // Never asks for more than is left, so the start of the next reply stays in the socket. With
    // 1500 bytes to skip it asks for 1024 and, if all of those came, for 476.
    int n = TransportUtils::readChars(fd, buf, static_cast<int>(std::min<long>(length, sizeof buf)), &failed, err, &tv);
    if (n <= 0 || failed) return false;
    length -= n;
  }
  return true;
}

// The quoted value after `key` (e.g. realm=") in the reply, with its letter case.
std::string quotedValue(const std::string& reply, const std::string& lowerReply, const std::string& key) {
  // The key is found in the lowered reply and the value is cut from the original at the same
  // offset. An unfinished quote gives the same empty result as a missing key.
  auto pos = lowerReply.find(key + "\"");
  if (pos == std::string::npos) return {};
  pos += key.size() + 1;
  auto end = reply.find('"', pos);
  if (end == std::string::npos) return {};
  return reply.substr(pos, end - pos);
}

// One parameter of a challenge (name=value or name="value"), with its case.
std::string challengeParam(const std::string& challenge, const std::string& name) {
  // The name has to be in lower case, as it is looked up in the lowered copy. An empty result can
  // mean an absent parameter or an empty one.
  std::string low = lower(challenge);
  size_t pos = 0;
  while ((pos = low.find(name + "=", pos)) != std::string::npos) {
    // A hit counts only behind a separator or at the very start: a search for "nonce" passes over
    // "cnonce=" and goes on after it.
    bool atStart = pos == 0 || low[pos - 1] == ' ' || low[pos - 1] == ',' || low[pos - 1] == '\t';
    size_t v = pos + name.size() + 1;
    if (!atStart) {
      pos = v;
      continue;
    }
    // A quoted value runs to the closing quote and may hold commas, so qop="auth,auth-int" comes
    // back whole. A bare value ends at the first comma or blank.
    if (v < challenge.size() && challenge[v] == '"') {
      auto end = challenge.find('"', v + 1);
      if (end == std::string::npos) return {};
      return challenge.substr(v + 1, end - v - 1);
    }
    auto end = challenge.find_first_of(", \t\r\n", v);
    return challenge.substr(v, end == std::string::npos ? std::string::npos : end - v);
  }
  return {};
}

// The Digest answer (RFC 2617, MD5, qop "auth" when offered) for a CONNECT to
// target; empty with a reason in err when the challenge cannot be answered.
std::string digestAnswer(const std::string& challenge, const std::string& credentials, const std::string& target,
                         char* err) {
  std::string realm = challengeParam(challenge, "realm");
  std::string nonce = challengeParam(challenge, "nonce");
  std::string opaque = challengeParam(challenge, "opaque");
  std::string qop = lower(challengeParam(challenge, "qop"));
  std::string algorithm = lower(challengeParam(challenge, "algorithm"));
  if (nonce.empty()) {
    setErr(err, "FAILED! no nonce value in resposne");
    return {};
  }
  // Searched separately because an empty realm is acceptable and goes into the hash as it is; only
  // an absent one ends the attempt.
  if (lower(challenge).find("realm=") == std::string::npos) {
    setErr(err, "FAILED! no realm value in resposne");
    return {};
  }
  // No algorithm means MD5. MD5-sess is turned down too, since its first hash is built differently
  // from the one below.
  if (!algorithm.empty() && algorithm != "md5") {
    setErr(err, "FAILED! digest algorithm not supported");
    return {};
  }
  // Split at the first colon, so the password may contain more of them: "bob:a:b" gives user bob
  // and password a:b. Without a colon the whole text is the user and the password is empty.
  auto colon = credentials.find(':');
  std::string user = credentials.substr(0, colon);
  std::string password = colon == std::string::npos ? std::string() : credentials.substr(colon + 1);
  std::string ha1 = base::md5Hex(user + ":" + realm + ":" + password);
  // Method and target must be the ones in the request line that carries this answer, because the
  // proxy computes the same hash from what it receives.
  std::string ha2 = base::md5Hex("CONNECT:" + target);
  bool withQop = false;
  // Counts "auth" only as a whole item. In "auth-int" a minus follows, so it does not match; in
  // "auth-int,auth" the second hit ends the text and does.
  for (size_t p = 0; (p = qop.find("auth", p)) != std::string::npos; p += 4) {
    bool endOk = p + 4 == qop.size() || qop[p + 4] == ',' || qop[p + 4] == ' ';
    if (endOk) withQop = true;
  }
  std::string line = "Proxy-Authorization: Digest username=\"" + user + "\", realm=\"" + realm + "\", nonce=\"" +
                     nonce + "\", uri=\"" + target + "\"";
  if (withQop) {
    // One challenge is answered with one request, so its nonce is used here for the first time and
    // the count is 1.
    const std::string nc = "00000001";
    const std::string cnonce = base::Random::getRandomHex(8);
    line += ", qop=auth, nc=" + nc + ", cnonce=\"" + cnonce + "\", response=\"" +
            base::md5Hex(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":auth:" + ha2) + "\"";
  } else {
    // Without qop the response hash has neither count nor client nonce, so neither is sent.
    line += ", response=\"" + base::md5Hex(ha1 + ":" + nonce + ":" + ha2) + "\"";
  }
  if (!opaque.empty()) line += ", opaque=\"" + opaque + "\"";
  return line + ", algorithm=MD5";
}

}  // namespace

// ---- proxy settings ----

void TransportUtils::setSipApiCallBack(CKorvaneAPI* api) {
  // Setting an API makes the property store the reader and replaces one given to setPropertyReader
  // before, so a custom reader has to be set after this call. Null leaves no reader, and
  // checkProxySettings then returns without changing anything.
  base::Lock lock(settingsLock());
  settings().api = api;
  settings().reader = nullptr;
  if (api) settings().reader = &KorvaneProperties::getPropertyValue;
}

void TransportUtils::setPropertyReader(PropertyReader reader) {
  base::Lock lock(settingsLock());
  settings().reader = std::move(reader);
}

void TransportUtils::setHttpProxyServerInUse(bool inUse) {
  base::Lock lock(settingsLock());
  settings().httpInUse = inUse;
}

void TransportUtils::setHttpsProxyServerInUse(bool inUse) {
  base::Lock lock(settingsLock());
  settings().httpsInUse = inUse;
}

bool TransportUtils::isHttpsProxyServerInUse() {
  base::Lock lock(settingsLock());
  return settings().httpsInUse;
}

void TransportUtils::setHttpProxyServer(const std::string& server) {
  base::Lock lock(settingsLock());
  settings().httpServer = server;
}

void TransportUtils::setHttpsProxyServer(const std::string& server) {
  base::Lock lock(settingsLock());
  settings().httpsServer = server;
}

void TransportUtils::setHttpProxyServerAuth(const std::string& auth) {
  base::Lock lock(settingsLock());
  settings().httpAuth = auth;
}

void TransportUtils::setHttpsProxyServerAuth(const std::string& auth) {
  base::Lock lock(settingsLock());
  settings().httpsAuth = auth;
}

std::string TransportUtils::getHttpsProxyServer() {
  base::Lock lock(settingsLock());
  return settings().httpsServer;
}

std::string TransportUtils::getHttpsProxyAuthentication() {
  base::Lock lock(settingsLock());
  return settings().httpsAuth;
}

void TransportUtils::checkProxySettings() {
  DebugLog(<< "checkProxySettings(): [ called ]");
  PropertyReader reader;
  {
    // The reader is copied and later run without the lock, so a reader that itself calls one of
    // the setters above does not find the lock held by its own thread.
    base::Lock lock(settingsLock());
    reader = settings().reader;
  }
  if (!reader) {
    ErrLog(<< "checkProxySettings(): api call back is null!");
    return;
  }
  // Pointers to members let one loop fill the http and the https fields; each row has to name
  // three fields of the same kind.
  struct Kind {
    const char* serverKey;
    const char* authKey;
    const char* inUseText;
    const char* noAuthText;
    bool Settings::*inUse;
    std::string Settings::*server;
    std::string Settings::*auth;
  };
  const Kind kinds[] = {
      {"network::proxy_http::server", "network::proxy_http::authentication",
       "Non-secure Proxy in use. Setting http proxy server property ... ", "http authentication not in use",
       &Settings::httpInUse, &Settings::httpServer, &Settings::httpAuth},
      {"network::proxy_https::server", "network::proxy_https::authentication",
       "Secure proxy in use. Setting https proxy server property ... ", "https authentication not in use",
       &Settings::httpsInUse, &Settings::httpsServer, &Settings::httpsAuth},
  };
  for (const auto& k : kinds) {
    char value[kPropertySize] = {};
    char err[kEngineErrSize] = {};
    bool failed = reader(k.serverKey, value, sizeof value, err);
    // A missing or empty server turns this kind of proxy off but leaves its stored strings alone.
    if (failed || value[0] == '\0') {
      base::Lock lock(settingsLock());
      settings().*k.inUse = false;
      continue;
    }
    DebugLog(<< "checkProxySettings(): " << k.inUseText);
    std::string server = value;
    char auth[kPropertySize] = {};
    bool authFailed = reader(k.authKey, auth, sizeof auth, err);
    // Taken only after both reads from the reader; flag, server and credentials then change
    // together.
    base::Lock lock(settingsLock());
    settings().*k.inUse = true;
    settings().*k.server = server;
    if (authFailed) {
      // Credentials that are no longer configured must not go to this (maybe new) proxy.
      DebugLog(<< "checkProxySettings(): " << k.noAuthText);
      (settings().*k.auth).clear();
    } else {
      settings().*k.auth = auth;
    }
  }
  DebugLog(<< "checkProxySettings(): [ exiting ]");
}

// The buffer size is not passed in: out must hold 4096 bytes, and longer text is cut to fit. The
// line comes without its line end, which the caller adds. The result is always false.
bool TransportUtils::getBasicHttpAuth(char* out, const std::string& credentials) {
  constexpr size_t kOutSize = 4096;
  snprintf(out, kOutSize, "Proxy-Authorization: Basic %s", base::base64Encode(credentials).c_str());
  return false;
}

// Asks the proxy for a tunnel to destIp:destPort over the unconnected socket in *socketInOut.
// False means the proxy answered 200 and the socket now carries the destination's bytes. True
// means failure, with the reason in err, which is also logged and so has to be a real buffer.
// Checks that fail before the connect leave the socket open; later failures close it and set it to
// -1, unless keepSocket is set.
bool TransportUtils::httpsProxyConnOpen(const char* destIp, unsigned short destPort, int* socketInOut, char* err,
                                        bool keepSocket) {
  DebugLog(<< "httpsProxyConnOpen(): [ called ] for dest_ip: " << (destIp ? destIp : "") << " dest_port: " << destPort);
  clearErr(err);
  auto fail = [&](bool closeIt) {
    ErrLog(<< "httpsProxyConnOpen(): " << err);
    if (closeIt && !keepSocket) {
      closeSocket(*socketInOut, nullptr);
      *socketInOut = -1;
    }
    return true;
  };
  if (!isHttpsProxyServerInUse()) {
    setErr(err, "connections over non secure proxies not supported!");
    return fail(false);
  }
  in_addr destCheck{};
  // Only a dotted IPv4 address passes, not a host name, so no other text from the caller gets into
  // the request line.
  if (!destIp || inet_pton(AF_INET, destIp, &destCheck) != 1) {
    setErr(err, "invalid destination address");
    return fail(false);
  }
  std::string credentials = getHttpsProxyAuthentication();
  if (credentials.find_first_of("\r\n\"") != std::string::npos) {
    // They go into a request header: no way to break out of it.
    setErr(err, "invalid proxy credentials");
    return fail(false);
  }
  std::string server = getHttpsProxyServer();
  auto addrs = KorvaneDNS::HostToIP(server, 0);
  if (addrs.empty()) {
    setErr(err, "invalid ip address");
    return fail(false);
  }
  DebugLog(<< "httpsProxyConnOpen():  connecting to (1) " << server);
  DebugLog(<< "httpsProxyConnOpen():  connecting to (2) " << addrs.front());
  // Kept for reconnectInPlace, so a second connection goes to the same address even when the
  // proxy's name has several.
  const sockaddr_in proxyAddr = KorvaneDNS::toSockaddr(addrs.front());
  if (connectSocket(*socketInOut, proxyAddr, kConnectWaitMs) != 0) {
    setErr(err, "error at connect!! %d\n", errno);
    return fail(true);
  }

  const std::string target = std::string(destIp) + ":" + std::to_string(destPort);
  const std::string head = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
  char authLine[4096] = {};
  getBasicHttpAuth(authLine, credentials);
  // Credentials go out only in answer to a challenge, in the scheme the proxy
  // asked for: a proxy that wants Digest never sees the password in Base64.
  std::string request = head + "\r\n";
  std::string logged = head;  // never the credentials

  // Round 0 sends the bare request and round 1 the one with credentials. Only a 407 to round 0
  // leads to another round; other outcomes return from inside the loop.
  for (int attempt = 0;; ++attempt) {
    if (attempt == 2) {
      setErr(err, "too many tries!");
      return fail(true);
    }
    DebugLog(<< "httpsProxyConnOpen(): sending " << logged);
    char sendErr[kEngineErrSize] = {};
    if (sendFrame(*socketInOut, request.data(), static_cast<long>(request.size()), sendErr, 1000)) {
      setErr(err, "%s", sendErr);
      return fail(true);
    }
    DebugLog(<< "httpsProxyConnOpen(): bytes sent: " << request.size());

    if (waitFor(*socketInOut, POLLIN, 3000, nullptr) != 1) {
      setErr(err, "no reponse from proxy!");
      return fail(true);
    }
    std::string reply;
    if (!readProxyHeader(*socketInOut, reply, err)) return fail(true);
    std::string low = lower(reply);
    DebugLog(<< "httpsProxyConnOpen(): response: " << low);
    int code = statusCode(low);

    if (code == 200) {
      DebugLog(<< "httpsProxyConnOpen(): Success! connection established.");
      return false;
    }
    // tinyproxy answers wrong credentials with 401, not with a second 407.
    const bool refused = code == 407 || (attempt == 1 && code == 401);
    if (!refused) {
      setErr(err, "FAILED! connection to https proxy failed");
      return fail(true);
    }
    if (attempt == 1) {
      // Said plainly in the log; the error text stays the one callers know.
      ErrLog(<< "httpsProxyConnOpen(): the proxy refused the configured credentials");
      setErr(err, "too many tries!");
      return fail(true);
    }
    DebugLog(<< "httpsProxyConnOpen(): Authentication required ...");
    const bool closing = replyClosesConnection(low);
    // Readies the link for the second request: a new connection when the proxy is closing this
    // one, otherwise the old one with the 407's body read off. Left unread, that body would be
    // taken for the next status line.
    auto nextConnection = [&] {
      if (closing) return reconnectInPlace(*socketInOut, proxyAddr, err);
      return skipBody(*socketInOut, low, err);
    };
    std::string challenge = headerValue(low, "proxy-authenticate");
    if (challenge.rfind("digest", 0) == 0) {
      // The same header with its letter case (lower-casing keeps the offsets).
      auto at = low.find("\nproxy-authenticate:");
      // Starts one past the hit, because the hit itself is a line feed and would end the search at
      // once.
      auto end = reply.find_first_of("\r\n", at + 1);
      std::string original = reply.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
      original = original.substr(original.find(':') + 1);
      original.erase(0, original.find_first_not_of(" \t"));
      // Cuts the six letters of the scheme word; the blank that follows stays and serves
      // challengeParam as the separator before the first parameter.
      std::string answer = digestAnswer(original.substr(6), credentials, target, err);
      if (answer.empty()) return fail(true);
      DebugLog(<< "httpsProxyConnOpen(): digest authentication requested ... ");
      // Comes after the answer is built, so a challenge that cannot be answered ends the attempt
      // without a new connection.
      if (!nextConnection()) return fail(true);
      request = head + answer + "\r\n\r\n";
      continue;
    }
    if (challenge.rfind("basic", 0) != 0) {
      setErr(err, "FAILED! proxy asks for an authentication scheme other than Basic or Digest");
      return fail(true);
    }
    DebugLog(<< "httpsProxyConnOpen(): basic authentication requested ... ");
    std::string realm = quotedValue(reply, low, "realm=");
    // A missing realm is only logged: the Basic credentials do not depend on it.
    if (realm.empty() && low.find("realm=\"") == std::string::npos)
      ErrLog(<< "httpsProxyConnOpen(): FAILED! no realm value in resposne");
    if (!nextConnection()) return fail(true);
    request = head + "Proxy-Authenticate: Basic Realm=\"" + realm + "\"\r\n" + authLine + "\r\n\r\n";
  }
}

}  // namespace korvane
