/*
 * Runs the client side of one XML stream over a socket: the bytes kvx_recv reads, or kvx_feed is
 * given, go through iksemel's SAX parser, whose hooks build one element tree at a time below the
 * stream tag and pass finished ones to the stream hook. SASL challenges are answered on the way. A
 * TLS handshake or the restart after login can't run inside a parser callback, so the tag hook
 * notes an action and stops the parse, and parse() carries it out with a fresh parser. Sends share
 * the socket and TLS session with the reader under ioLock. The server name must be set before TLS
 * or DIGEST-MD5 starts, since both use it.
 */
#include "engine/xmpp/XmlStream.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "base/Base64.h"
#include "engine/xmpp/SaslDigestMd5.h"

#define VELTO_SUBSYSTEM "XMPP"
#include "base/Log.h"

namespace korvane {

namespace {

constexpr const char* kSaslNs = "urn:ietf:params:xml:ns:xmpp-sasl";
// Reads ask for one byte less, 4095, to leave room for the terminating zero kvx_recv writes.
constexpr size_t kBufferSize = 4096;
// The longest reference in text, '&' included: iksemel refuses (malformed)
// one of more than 7 characters between '&' and ';' ("&#x1F600;" passes,
// "&#x100000;" does not), so text cannot name the last private-use planes.
constexpr size_t kMaxReference = 8;
// Internal hook result: the parse stops so that the stream can act between
// two elements (TLS handshake, stream restart) with the parser reset.
constexpr int kStopForAction = 0x7f01;

// Overwrites the characters before clearing, since clear() alone leaves them in memory;
// OPENSSL_cleanse is not optimised away as a plain memset could be.
void wipe(std::string& s) {
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

}  // namespace

// The parser's user data. The parse fields belong to whichever thread runs the parse and have no
// lock; the socket and TLS session are shared with senders through ioLock.
struct kvx_stream_data {
  // What the stream does between two elements once the parse stops for it.
  enum class Action { None, Handshake, Restart };
  iksparser* prs = nullptr;
  std::string nameSpace;
  void* userData = nullptr;
  kvx_stream_hook streamHook = nullptr;
  kvx_log_hook logHook = nullptr;

  iks* current = nullptr;  // element under construction; owned until handed over
  // Names, decoded attribute values and text of the stanza so far, without markup; held against
  // kMaxStanzaBytes so one stanza can't grow without bound.
  size_t currentBytes = 0;
  // Open elements in the stanza, its root counting as 1; 0 between stanzas.
  int depth = 0;
  // Set from <proceed> to </proceed> when the server doesn't send the self-closed form; the
  // handshake waits for the end tag.
  bool proceedOpen = false;
  bool softReset = false;  // the next reset only restarts the parser
  // Set just before a hook returns kStopForAction. Any reset clears it, so parse() copies it
  // first.
  Action action = Action::None;

  // The bytes being parsed and the stream index of their first; the last raw
  // bytes before them, for a reference cut between two reads.
  const char* chunk = nullptr;
  size_t chunkSize = 0;
  unsigned long chunkBase = 0;
  std::string carry;

  std::unique_ptr<char[]> buf;
  int sock = -1;
  // Atomic because senders and kvx_flags read it without being on the reader's thread.
  std::atomic<unsigned> flags{0};
  StreamTlsSettings tlsSettings;
  StreamTls tls;
  std::string tlsVersion;
  std::string server;
  // The first name given stays, across kvx_disconnect too.
  bool serverSet = false;

  // SASL, touched on the reader thread and by kvx_start_sasl before the answer.
  std::string authUser, authPass;
  bool digestActive = false;
  // True once the server's rspauth matched; without it a DIGEST-MD5 success is turned into a
  // failure.
  bool digestProven = false;
  // Computed together with our response; empty until one is made, and an empty value matches
  // nothing.
  std::string expectedRspauth;

  std::mutex ioLock;  // the socket and the TLS session
};

namespace {

kvx_stream_data* dataOf(iksparser* prs) { return prs ? static_cast<kvx_stream_data*>(iks_user_data(prs)) : nullptr; }

bool named(const char* name, const char* expected) { return name && std::strcmp(name, expected) == 0; }

// Hands the node's ownership to the stream hook, or frees it when there is none. A nonzero result
// travels back through the SAX hook and ends the parse.
int callHook(kvx_stream_data* d, int type, iks* node) {
  if (!d->streamHook) {
    if (node) iks_delete(node);
    return 0;
  }
  return d->streamHook(d->userData, type, node);
}

// The hook sees plaintext on TLS streams too: outgoing text after a successful send, incoming text
// before it is parsed.
void log(kvx_stream_data* d, const char* data, size_t size, int incoming) {
  if (d->logHook) d->logHook(d->userData, data, size, incoming);
}

// Plain send of all bytes within the deadline; caller holds ioLock.
bool sendAllPlain(int fd, const char* data, size_t size, int timeoutMs) {
  // One deadline covers the whole text, not each wait, so a peer that drains a few bytes at a time
  // can't stretch it at every full buffer. On false a part may already be sent, which leaves a cut
  // element on the wire.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  size_t done = 0;
  while (done < size) {
    // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the
    // process; MSG_DONTWAIT leaves the waiting to the poll below, which knows the deadline.
    const ssize_t n = ::send(fd, data + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return false;
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) return false;
      continue;
    }
    return false;
  }
  return true;
}

// Holds ioLock for the whole text so that two threads' stanzas can't interleave. The log hook runs
// after the lock is released and so may itself send.
int sendRaw(kvx_stream_data* d, const char* text, size_t size) {
  {
    std::lock_guard<std::mutex> lock(d->ioLock);
    if (d->sock < 0) return KVX_NET_NOCONN;
    if (d->flags & kStreamTlsActive) {
      std::string error;
      if (!d->tls.active() || !d->tls.write(text, size, d->tlsSettings.sendTimeoutMs, error)) {
        ErrLog(<< "iks_send_raw(): " << (error.empty() ? "no TLS session" : error));
        return KVX_NET_RWERR;
      }
    } else if (!sendAllPlain(d->sock, text, size, d->tlsSettings.sendTimeoutMs)) {
      return KVX_NET_RWERR;
    }
  }
  log(d, text, size, 0);
  return KVX_OK;
}

// False when a value holds a character reference XML does not allow.
bool insertAttributes(kvx_stream_data* d, iks* node, char** atts) {
  // iksemel gives names and values in one flat list closed by null: {"to", "a", "id", "7", null}
  // is read at i = 0 and i = 2.
  if (!atts) return true;
  for (int i = 0; atts[i] && atts[i + 1]; i += 2) {
    const auto size = kvx_unescape_attribute(atts[i + 1]);
    if (!size) {
      ErrLog(<< "refused character reference in attribute " << atts[i] << " of <" << iks_name(node) << ">");
      return false;
    }
    d->currentBytes += std::strlen(atts[i]) + *size;
    iks_insert_attrib(node, atts[i], atts[i + 1]);
  }
  return true;
}

// An empty payload becomes a self-closed response, the form that acknowledges the server's
// rspauth.
int sendSaslResponse(kvx_stream_data* d, const std::string& payload) {
  std::string text = std::string("<response xmlns='") + kSaslNs + "'";
  text += payload.empty() ? "/>" : ">" + base::base64Encode(payload) + "</response>";
  const int rc = sendRaw(d, text.data(), text.size());
  wipe(text);
  return rc;
}

// Builds the same element a server sends for a refused login, so a failed server proof reaches the
// stream hook as an ordinary refusal.
iks* makeSaslFailure() {
  iks* failure = iks_new("failure");
  if (failure) {
    iks_insert_attrib(failure, "xmlns", kSaslNs);
    iks_insert(failure, "not-authorized");
  }
  return failure;
}

// True when `text` (the decoded rspauth=... data) proves the server knows the password.
bool rspauthMatches(kvx_stream_data* d, const std::string& decoded) {
  // The check for an empty expectation keeps an rspauth that arrives before we answered anything
  // from counting as proof.
  const auto c = sasl::parseDigestChallenge(decoded);
  return c.rspauth && !d->expectedRspauth.empty() && *c.rspauth == d->expectedRspauth;
}

std::optional<std::string> decodedText(iks* node) {
  const char* text = iks_cdata(iks_child(node));
  if (!text || !*text) return std::nullopt;
  return base::base64Decode(text);
}

// DIGEST-MD5 takes two rounds: a challenge with a nonce is answered from user name and password,
// then one with rspauth is checked and acknowledged. Text that can't be decoded, a missing nonce
// or a challenge outside a digest login sends nothing and lets the parse go on.
int answerChallenge(kvx_stream_data* d, iks* challenge) {
  const auto decoded = decodedText(challenge);
  if (!decoded || !d->digestActive) return 0;
  if (decoded->find("rspauth") != std::string::npos) {
    if (rspauthMatches(d, *decoded)) {
      d->digestProven = true;
      return sendSaslResponse(d, "");
    }
    WarningLog(<< "DIGEST-MD5: the server's rspauth does not match");
    d->digestActive = false;
    return callHook(d, KVX_NODE_NORMAL, makeSaslFailure());
  }
  const auto c = sasl::parseDigestChallenge(*decoded);
  if (!c.nonce) return 0;
  sasl::DigestInput in;
  in.username = d->authUser;
  // Without a realm in the challenge the server name stands in. For the server "example.org" the
  // digest URI below is "xmpp/example.org".
  in.realm = c.realm ? *c.realm : d->server;
  in.password = d->authPass;
  in.nonce = *c.nonce;
  in.cnonce = sasl::makeClientNonce();
  in.digestUri = "xmpp/" + d->server;
  // Both digests need the password, so they are made before the copy in `in` is wiped; authPass
  // itself stays until the login succeeds.
  d->expectedRspauth = sasl::digestResponseAuth(in);
  std::string text = sasl::digestResponseText(in);
  wipe(in.password);
  const int rc = sendSaslResponse(d, text);
  wipe(text);
  return rc;
}

// An open tag goes one level down, an end tag one up, a single tag both in one call. For
// <iq><query/></iq>, iq becomes current at depth 1, query is added at depth 2 and left again at
// once, and </iq> hands the tree to the stream hook.
int tagHook(void* user, char* name, char** atts, int type) {
  auto* d = static_cast<kvx_stream_data*>(user);
  if (type == IKS_OPEN || type == IKS_SINGLE) {
    // While our starttls request is unanswered, proceed and failure are caught here and not built
    // as stanzas.
    if (d->flags & kStreamTlsPending) {
      if (named(name, "proceed")) {
        if (type == IKS_SINGLE) {
          d->action = kvx_stream_data::Action::Handshake;
          return kStopForAction;
        }
        d->proceedOpen = true;
        return 0;
      }
      if (named(name, "failure")) return KVX_NET_TLSFAIL;
    }
    if (d->proceedOpen) return 0;  // nothing inside proceed is built
    iks* node;
    if (d->current) {
      if (d->depth >= kMaxStanzaDepth) return KVX_BADXML;
      node = iks_insert(d->current, name);
    } else {
      // No element is open, so this tag starts a new tree and the byte count starts again.
      node = iks_new(name);
      d->currentBytes = 0;
    }
    if (!node) return KVX_NOMEM;
    d->currentBytes += std::strlen(name);
    if (!insertAttributes(d, node, atts) || d->currentBytes > kMaxStanzaBytes) {
      // A root is not yet in `current` and would leak; a child already belongs to the tree that
      // resetState frees when parse() sees the error.
      if (!d->current) iks_delete(node);
      return KVX_BADXML;
    }
    // The stream tag stays open as long as the stream does, so it is handed over at once and not
    // made current; each of its children is then a root of its own. A self-closed one reports
    // start and stop together.
    if (!d->current && named(name, "stream:stream")) {
      const int rc = callHook(d, KVX_NODE_START, node);
      if (rc || type == IKS_OPEN) return rc;
      return callHook(d, KVX_NODE_STOP, nullptr);
    }
    d->current = node;
    ++d->depth;
    if (type == IKS_OPEN) return 0;
  }

  if (d->proceedOpen) {
    if (type == IKS_CLOSE && named(name, "proceed")) {
      d->proceedOpen = false;
      d->action = kvx_stream_data::Action::Handshake;
      return kStopForAction;
    }
    return 0;
  }
  if (type == IKS_CLOSE && !named(name, d->current ? iks_name(d->current) : "stream:stream")) {
    // Taken as closing what is open, it would keep the stanza open and swallow the rest of the stream.
    ErrLog(<< "end tag </" << (name ? name : "") << "> does not close <"
           << (d->current ? iks_name(d->current) : "stream:stream") << ">");
    return KVX_BADXML;
  }
  // With no stanza open, the end tag that passed the check above is the stream's own.
  if (!d->current) return callHook(d, KVX_NODE_STOP, nullptr);
  if (iks* parent = iks_parent(d->current)) {
    d->current = parent;
    --d->depth;
    return 0;
  }
  // The tree is detached before any hook gets it: the hook owns it from then on, and a later reset
  // would otherwise free it a second time.
  iks* root = d->current;
  d->current = nullptr;
  d->depth = 0;
  d->currentBytes = 0;
  const char* rootName = iks_name(root);
  // Challenges are dealt with here and don't reach the stream hook.
  if (named(rootName, "challenge")) {
    const int rc = answerChallenge(d, root);
    iks_delete(root);
    return rc;
  }
  if (named(rootName, "stream:error")) return callHook(d, KVX_NODE_ERROR, root);
  // Success counts as the end of a login when kvx_start_sasl left a user name or an active digest;
  // otherwise it is passed on as an ordinary element.
  if (named(rootName, "success") && named(iks_find_attrib(root, "xmlns"), kSaslNs) &&
      (d->digestActive || !d->authUser.empty())) {
    if (d->digestActive && !d->digestProven) {
      // The proof may ride on the success element itself.
      const auto decoded = decodedText(root);
      d->digestProven = decoded && rspauthMatches(d, *decoded);
      if (!d->digestProven) {
        WarningLog(<< "DIGEST-MD5: success without the server's proof; taken as a failure");
        iks_delete(root);
        d->digestActive = false;
        return callHook(d, KVX_NODE_NORMAL, makeSaslFailure());
      }
    }
    // The login is over, so the password is dropped before the hook runs. A nonzero hook result
    // below takes precedence over the restart.
    wipe(d->authPass);
    d->digestActive = false;
    const int rc = callHook(d, KVX_NODE_NORMAL, root);
    if (rc) return rc;
    d->action = kvx_stream_data::Action::Restart;  // the server's new stream starts on a fresh parser
    return kStopForAction;
  }
  return callHook(d, KVX_NODE_NORMAL, root);
}

// iksemel replaces every reference but the five entities with '?', given
// from a buffer of its own: such a call is decoded here from the raw
// reference, which ends on the parser's current byte.
int referenceText(kvx_stream_data* d, std::string& out) {
  // Walks back from the ';' to the '&'. For "a&#65;b" at the stream's start the ';' has index 5,
  // so indexes 4, 3 and 2 give raw "#65", index 1 is the '&', and out becomes "A".
  const unsigned long end = iks_nr_bytes(d->prs);  // stream index of the ';'
  std::string raw;
  for (unsigned long i = end; i > 0 && raw.size() < kMaxReference;) {
    --i;
    char c;
    if (i >= d->chunkBase && i - d->chunkBase < d->chunkSize) {
      c = d->chunk[i - d->chunkBase];
    } else if (i < d->chunkBase && d->chunkBase - i <= d->carry.size()) {
      // The byte came with an earlier read: with chunkBase 100, i 98 and 8 bytes carried, it is
      // carry[6], the second from the end.
      c = d->carry[d->carry.size() - (d->chunkBase - i)];
    } else {
      break;
    }
    if (c == '&') {
      if (kvx_char_reference(raw, out)) return 0;
      break;
    }
    raw.insert(raw.begin(), c);
  }
  ErrLog(<< "refused reference &" << raw << "; in text");
  return KVX_BADXML;
}

// Text outside a stanza, such as keep-alive blanks between elements, is dropped.
int cdataHook(void* user, char* data, size_t len) {
  auto* d = static_cast<kvx_stream_data*>(user);
  if (!d->current || d->proceedOpen) return 0;
  std::string decoded;
  // A question mark the sender really wrote points into the chunk and is kept; one from elsewhere
  // stands for a reference. The address is the only thing that tells them apart.
  if (len == 1 && *data == '?' && !(data >= d->chunk && data < d->chunk + d->chunkSize)) {
    if (const int rc = referenceText(d, decoded)) return rc;
    data = decoded.data();
    len = decoded.size();
  }
  d->currentBytes += len;
  if (d->currentBytes > kMaxStanzaBytes) return KVX_BADXML;
  return iks_insert_cdata(d->current, data, len) ? 0 : KVX_NOMEM;
}

// Drops a half-built stanza from its root, as `current` may be nested deep inside it, and forgets
// the carried bytes, whose stream indexes end with the parser's count.
void resetState(kvx_stream_data* d) {
  if (d->current) iks_delete(iks_root(d->current));
  d->current = nullptr;
  d->depth = 0;
  d->currentBytes = 0;
  d->proceedOpen = false;
  d->action = kvx_stream_data::Action::None;
  d->chunk = nullptr;
  d->chunkSize = 0;
  d->carry.clear();
}

// iksemel calls this on parser reset and on delete. A soft reset stops after the parse state;
// otherwise the TLS session is ended while its socket is still open, then the socket is closed and
// the credentials wiped.
void deleteHook(void* user) {
  auto* d = static_cast<kvx_stream_data*>(user);
  resetState(d);
  if (d->softReset) return;
  std::lock_guard<std::mutex> lock(d->ioLock);
  d->tls.shutdown();
  d->tlsVersion.clear();
  if (d->sock >= 0) ::close(d->sock);
  d->sock = -1;
  d->flags = 0;
  wipe(d->authUser);
  wipe(d->authPass);
  d->digestActive = d->digestProven = false;
  d->expectedRspauth.clear();
}

// Gives the next XML document a fresh parser while socket, TLS session and login state live on;
// without softReset the delete hook would close the connection.
void restartParser(kvx_stream_data* d) {
  d->softReset = true;
  iks_parser_reset(d->prs);
  d->softReset = false;
}

// Runs under ioLock so that no sender can put plain text between the handshake's bytes. The flags
// change in one store, and the new stream header that XMPP requires after TLS goes out encrypted.
int handshake(kvx_stream_data* d) {
  std::string error;
  bool ok;
  {
    std::lock_guard<std::mutex> lock(d->ioLock);
    ok = d->sock >= 0 && d->tls.handshake(d->sock, d->server, d->tlsSettings.handshakeTimeoutMs, error);
    if (ok) {
      d->flags = (d->flags & ~kStreamTlsPending) | kStreamTlsActive;
      d->tlsVersion = d->tls.version();
    }
  }
  if (!ok) {
    ErrLog(<< "handshake2(): " << (error.empty() ? "couldn't TLS connect" : error));
    return KVX_NET_TLSFAIL;
  }
  DebugLog(<< "TLS established (" << d->tlsVersion << ") with " << d->server);
  return kvx_send_header(d->prs, d->server.c_str());
}

bool onlyWhitespace(const char* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (data[i] != ' ' && data[i] != '\t' && data[i] != '\r' && data[i] != '\n') return false;
  }
  return true;
}

// Keeps the last 8 raw bytes over short reads as well: "abcdef" followed by a read of "xyz" leaves
// "bcdefxyz".
void keepCarry(kvx_stream_data* d) {
  if (d->chunkSize >= kMaxReference) {
    d->carry.assign(d->chunk + d->chunkSize - kMaxReference, kMaxReference);
  } else {
    d->carry.append(d->chunk, d->chunkSize);
    if (d->carry.size() > kMaxReference) d->carry.erase(0, d->carry.size() - kMaxReference);
  }
  d->chunk = nullptr;
  d->chunkSize = 0;
}

// Goes round again after each stop, so one read may hold the end of one stream and the start of
// the next. A parse error frees the half-built stanza and returns the parser's or hook's code.
int parse(kvx_stream_data* d, const char* data, size_t size) {
  size_t offset = 0;
  while (offset < size) {
    const unsigned long before = iks_nr_bytes(d->prs);
    d->chunk = data + offset;
    d->chunkSize = size - offset;
    d->chunkBase = before;
    const int rc = iks_parse(d->prs, data + offset, size - offset, 0);
    if (rc == IKS_OK) {
      keepCarry(d);
      return KVX_OK;
    }
    if (rc != kStopForAction) {
      resetState(d);
      return rc;
    }
    // At a hook the parser's count stands on the tag's closing '>'.
    const unsigned long consumed = iks_nr_bytes(d->prs) + 1 - before;
    // For "<proceed/>" at the start of a stream the count is 9 on the '>', so 10 bytes are
    // consumed; the bound keeps offset inside the data.
    offset += consumed < size - offset ? consumed : size - offset;
    const kvx_stream_data::Action action = d->action;
    restartParser(d);
    if (action == kvx_stream_data::Action::Handshake) {
      // A server speaks TLS only after the client's first message, so other bytes here came
      // unencrypted and must not be taken as part of the secured stream.
      if (!onlyWhitespace(data + offset, size - offset)) {
        ErrLog(<< "handshake2(): bytes after proceed before the TLS handshake; refused");
        return KVX_NET_TLSFAIL;
      }
      return handshake(d);
    }
  }
  return KVX_OK;
}

// A link that stops acknowledging (cable pulled, packets dropped) otherwise
// goes unnoticed for many minutes: TCP retries on and sends keep succeeding
// into the buffer. Bounds both cases so the read fails instead. Not for
// sockets other than TCP (a test's socket pair): nothing to bound there.
void boundDeadLink(int fd, int timeoutMs) {
  // A timeout of zero or less leaves the socket's options as they are.
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (fd < 0 || timeoutMs <= 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      (addr.ss_family != AF_INET && addr.ss_family != AF_INET6)) {
    return;
  }
  // Each bound is about half the timeout. For 60000 ms, unacknowledged data fails after 30000 ms,
  // and an idle link after 15 s plus 3 probes 5 s apart, also 30 s. The keep-alive values are
  // whole seconds and the kernel refuses 0, hence the minimum of 1.
  const unsigned userTimeout = static_cast<unsigned>(timeoutMs / 2);
  const int on = 1;
  const int idle = std::max(1, timeoutMs / 4000);
  const int interval = std::max(1, timeoutMs / 12000);
  const int count = 3;
  if (::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout) != 0 ||
      ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0 ||
      ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) != 0 ||
      ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) != 0 ||
      ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count) != 0) {
    WarningLog(<< "dead link bound not set: " << std::strerror(errno));
  }
}

// Waits for the socket (or the wake descriptor); 1 readable, 0 nothing.
int waitReadable(int sock, int wakeFd, int timeoutSeconds) {
  pollfd p[2] = {{sock, POLLIN, 0}, {wakeFd, POLLIN, 0}};
  // Descriptor 0 counts as no wake descriptor, like a negative one.
  const nfds_t count = wakeFd > 0 ? 2 : 1;
  // A negative timeout waits without limit.
  const int ms = timeoutSeconds < 0 ? -1 : timeoutSeconds * 1000;
  const int rc = ::poll(p, count, ms);
  if (rc <= 0) return 0;
  // Hang-up and error count as readable too, so that the following read reports them. When both
  // descriptors are ready the socket wins and the wake byte stays for the next wait.
  if (p[0].revents) return 1;
  if (count == 2 && p[1].revents) {
    // Takes the wake bytes out, or the next poll would return at once.
    char drop[16];
    (void)!::read(wakeFd, drop, sizeof drop);
  }
  return 0;
}

}  // namespace

// The unique_ptr frees the data if the parser can't be made; after release() it lives until
// kvx_stream_delete. Null means out of memory.
iksparser* kvx_stream_new(const char* nameSpace, void* userData, kvx_stream_hook streamHook) {
  ikstack* stack = iks_stack_new(256, 256);
  if (!stack) return nullptr;
  auto d = std::make_unique<kvx_stream_data>();
  iksparser* prs = iks_sax_extend(stack, d.get(), tagHook, cdataHook, deleteHook);
  if (!prs) {
    iks_stack_delete(stack);
    return nullptr;
  }
  d->prs = prs;
  d->nameSpace = nameSpace ? nameSpace : "";
  d->userData = userData;
  d->streamHook = streamHook;
  d.release();
  return prs;
}

void kvx_stream_delete(iksparser* prs) {
  kvx_stream_data* d = dataOf(prs);
  if (!d) return;
  // The parser goes first, since its delete hook still uses the data to close the socket and wipe
  // the credentials.
  iks_parser_delete(prs);
  delete d;
}

// On success the stream owns fd and closes it on disconnect, on delete or when another replaces
// it; on KVX_NOMEM it stays the caller's.
int kvx_connect_fd(iksparser* prs, int fd) {
  kvx_stream_data* d = dataOf(prs);
  if (!d) return KVX_NOMEM;
  std::lock_guard<std::mutex> lock(d->ioLock);
  if (!d->buf) d->buf.reset(new (std::nothrow) char[kBufferSize]);
  if (!d->buf) return KVX_NOMEM;
  if (d->sock >= 0 && d->sock != fd) ::close(d->sock);
  d->sock = fd;
  const int fl = ::fcntl(fd, F_GETFL);
  // Reads happen under ioLock, so a blocking one would hold up every sender.
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl | O_NONBLOCK);
  d->flags |= kStreamForeignSocket;
  boundDeadLink(fd, d->tlsSettings.deadLinkTimeoutMs);
  return KVX_OK;
}

void kvx_set_log_hook(iksparser* prs, kvx_log_hook logHook) {
  if (kvx_stream_data* d = dataOf(prs)) d->logHook = logHook;
}

void kvx_set_tls_settings(iksparser* prs, const StreamTlsSettings& settings) {
  kvx_stream_data* d = dataOf(prs);
  if (!d) return;
  std::lock_guard<std::mutex> lock(d->ioLock);
  d->tlsSettings = settings;
  // Applied here as well as on connect, so settings and socket may come in either order.
  boundDeadLink(d->sock, settings.deadLinkTimeoutMs);
}

void kvx_set_server(iksparser* prs, const char* server) {
  kvx_stream_data* d = dataOf(prs);
  if (!d || d->serverSet || !server) return;
  d->server = server;
  d->serverSet = true;
}

const char* kvx_server(iksparser* prs) {
  kvx_stream_data* d = dataOf(prs);
  return d && d->serverSet ? d->server.c_str() : nullptr;
}

unsigned kvx_flags(iksparser* prs) {
  kvx_stream_data* d = dataOf(prs);
  return d ? d->flags.load() : 0;
}

bool kvx_is_secure(iksparser* prs) { return kvx_flags(prs) & kStreamTlsActive; }

// The pointer is into the stream's own string: copy it before a handshake or disconnect can change
// it. Empty without TLS.
const char* kvx_tls_version(iksparser* prs) {
  kvx_stream_data* d = dataOf(prs);
  return d ? d->tlsVersion.c_str() : "";
}

// The stream tag is left open on purpose; the stanzas sent later are its children.
int kvx_send_header(iksparser* prs, const char* to) {
  kvx_stream_data* d = dataOf(prs);
  if (!d) return KVX_NET_NOCONN;
  std::string text = "<?xml version='1.0'?><stream:stream xmlns:stream='http://etherx.jabber.org/streams' xmlns='";
  text += d->nameSpace;
  text += "' to='";
  text += to ? to : "";
  text += "' version='1.0'>";
  return sendRaw(d, text.data(), text.size());
}

int kvx_send_raw(iksparser* prs, const char* text) {
  kvx_stream_data* d = dataOf(prs);
  if (!d || !text) return KVX_NET_NOCONN;
  return sendRaw(d, text, std::strlen(text));
}

// The text is made on the node's own stack and freed with it; the node stays the caller's.
int kvx_send(iksparser* prs, iks* node) {
  if (!node) return KVX_NOMEM;
  const char* text = iks_string(iks_stack(node), node);
  if (!text) return KVX_NOMEM;
  return kvx_send_raw(prs, text);
}

int kvx_feed(iksparser* prs, const char* data, size_t size) {
  kvx_stream_data* d = dataOf(prs);
  if (!d) return KVX_NET_NOCONN;
  return parse(d, data, size);
}

// Waits up to the timeout for the first data, then takes in what else is ready without waiting.
// KVX_OK also covers a timeout and a wake; a nonzero result from the parse is returned as it is.
int kvx_recv(iksparser* prs, int timeoutSeconds, int wakeFd) {
  kvx_stream_data* d = dataOf(prs);
  if (!d) return KVX_NET_NOCONN;
  for (;;) {
    if (d->sock < 0 || !d->buf) return KVX_NET_NOCONN;
    int n;
    // Read again each round, because parsing the previous bytes may have completed the handshake.
    const bool secure = d->flags & kStreamTlsActive;
    bool ready;
    {
      std::lock_guard<std::mutex> lock(d->ioLock);
      // Bytes already decrypted inside the TLS session don't show in poll, so waiting without this
      // check could stall on data we hold.
      ready = secure && d->tls.pending();
    }
    if (!ready && !waitReadable(d->sock, wakeFd, timeoutSeconds)) return KVX_OK;
    {
      std::lock_guard<std::mutex> lock(d->ioLock);
      // The lock was free during the wait, so the socket may have been closed meanwhile.
      if (d->sock < 0) return KVX_NET_NOCONN;
      if (secure) {
        n = d->tls.read(d->buf.get(), static_cast<int>(kBufferSize - 1));
        if (n == 0) return KVX_OK;  // a TLS record not complete yet
      } else {
        n = static_cast<int>(::recv(d->sock, d->buf.get(), kBufferSize - 1, 0));
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return KVX_OK;
        // Zero bytes from recv is the peer's orderly close; it ends the stream like a read error.
        if (n == 0) n = -1;
      }
    }
    if (n < 0) return KVX_NET_RWERR;
    d->buf[n] = '\0';
    log(d, d->buf.get(), static_cast<size_t>(n), 1);
    const int rc = parse(d, d->buf.get(), static_cast<size_t>(n));
    if (rc) return rc;
    if (d->sock < 0) return KVX_NET_NOCONN;
    timeoutSeconds = 0;
  }
}

int kvx_start_tls(iksparser* prs) {
  kvx_stream_data* d = dataOf(prs);
  if (!d) return KVX_NET_NOCONN;
  std::string error;
  {
    std::lock_guard<std::mutex> lock(d->ioLock);
    // Prepared before asking, so unusable TLS settings fail while the server still expects plain
    // XML.
    if (!d->tls.prepare(d->tlsSettings, error)) {
      ErrLog(<< "start_tls: " << error);
      return KVX_NET_TLSFAIL;
    }
  }
  const int rc = kvx_send_raw(prs, "<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>");
  if (rc == KVX_OK) d->flags |= kStreamTlsPending;
  return rc;
}

int kvx_start_sasl(iksparser* prs, kvx_sasltype type, const char* username, const char* password) {
  kvx_stream_data* d = dataOf(prs);
  if (!d) return KVX_NET_NOCONN;
  const std::string user = username ? username : "";
  if (type == KVX_SASL_PLAIN) {
    // PLAIN carries the password merely base64-encoded, so it needs the encrypted stream.
    if (!(d->flags & kStreamTlsActive)) {
      ErrLog(<< "SASL PLAIN refused on a stream without TLS");
      return KVX_NET_NOTSUPP;
    }
    std::string credentials;
    // The zero bytes are appended as characters, since a C string would end at them. User "bob"
    // with password "pw" makes 7 bytes: zero, bob, zero, pw; the empty first field asks for no
    // other identity.
    credentials += '\0';
    credentials += user;
    credentials += '\0';
    credentials += password ? password : "";
    std::string text = std::string("<auth xmlns='") + kSaslNs + "' mechanism='PLAIN'>" +
                       base::base64Encode(credentials) + "</auth>";
    wipe(credentials);
    d->authUser = user;
    const int rc = sendRaw(d, text.data(), text.size());
    wipe(text);
    return rc;
  }
  if (type == KVX_SASL_DIGEST_MD5) {
    d->authUser = user;
    d->authPass = password ? password : "";
    // All digest state is set before the request goes out, so the reader can't meet the challenge
    // with values of an earlier attempt.
    d->digestActive = true;
    d->digestProven = false;
    d->expectedRspauth.clear();
    const std::string text = std::string("<auth xmlns='") + kSaslNs + "' mechanism='DIGEST-MD5'/>";
    return sendRaw(d, text.data(), text.size());
  }
  return KVX_NET_NOTSUPP;
}

// A full reset: the delete hook closes the socket and wipes the credentials, while the stream
// object stays and can take a new socket through kvx_connect_fd.
void kvx_disconnect(iksparser* prs) {
  if (prs) iks_parser_reset(prs);
}

}  // namespace korvane
