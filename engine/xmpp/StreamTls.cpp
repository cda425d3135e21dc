/*
 * Runs an OpenSSL client session over a non-blocking socket, through a custom BIO built on send()
 * and recv(). prepare makes the context, handshake makes a session from it and drives SSL_connect
 * with poll() until the deadline, and read and write work once the session is active. A second
 * handshake replaces the session and reuses the context. shutdown drops both, so prepare must run
 * again before the next handshake.
 */
#include "engine/xmpp/StreamTls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

namespace korvane {

namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

// Clamped to 0 because poll() takes a negative time-out as "wait forever".
int remainingMs(SteadyTime deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits for `events` on fd until the deadline; false on time-out or failure.
bool waitFor(int fd, short events, SteadyTime deadline) {
  for (;;) {
    // Worked out again on each pass, so interruptions by signals do not extend the wait.
    const int ms = remainingMs(deadline);
    pollfd p{fd, events, 0};
    const int rc = ::poll(&p, 1, ms);
    // poll() also returns a positive count for POLLERR and POLLHUP. The SSL call that follows then
    // meets the failure and reports it.
    if (rc > 0) return true;
    if (rc == 0) return false;
    if (errno != EINTR) return false;
  }
}

// Empties the thread's OpenSSL error queue, oldest entry first, joined with "; ".
std::string queuedErrors() {
  std::string out;
  while (unsigned long e = ERR_get_error()) {
    char text[256];
    ERR_error_string_n(e, text, sizeof text);
    if (!out.empty()) out += "; ";
    out += text;
  }
  return out;
}

// A socket link over send()/recv() with MSG_NOSIGNAL that never closes the socket.
int bioWrite(BIO* bio, const char* data, int size) {
  // A retry flag left from an earlier call would make a real failure look like a request to wait.
  BIO_clear_retry_flags(bio);
  const ssize_t n = ::send(BIO_get_fd(bio, nullptr), data, static_cast<size_t>(size), MSG_NOSIGNAL);
  // SSL_get_error turns this flag into SSL_ERROR_WANT_WRITE, on which handshake and write poll and
  // try again.
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_write(bio);
  return static_cast<int>(n);
}

int bioRead(BIO* bio, char* data, int size) {
  BIO_clear_retry_flags(bio);
  const ssize_t n = ::recv(BIO_get_fd(bio, nullptr), data, static_cast<size_t>(size), 0);
  // End of stream (n of 0) sets no retry flag, so it is not mistaken for "no data yet".
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_read(bio);
  return static_cast<int>(n);
}

int bioPuts(BIO* bio, const char* text) { return bioWrite(bio, text, static_cast<int>(std::strlen(text))); }

// Keeps the descriptor in the BIO's data pointer itself, so there is nothing to allocate or free.
// Descriptor 0 is stored as a null pointer, which is why the init flag and not the pointer tells
// whether one was set.
long bioCtrl(BIO* bio, int cmd, long num, void* ptr) {
  switch (cmd) {
    case BIO_C_SET_FD:
      BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(*static_cast<int*>(ptr))));
      BIO_set_init(bio, 1);
      (void)num;
      return 1;
    case BIO_C_GET_FD: {
      if (!BIO_get_init(bio)) return -1;
      const int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
      if (ptr) *static_cast<int*>(ptr) = fd;
      return fd;
    }
    // Nothing is buffered here, but OpenSSL flushes during the handshake and takes a result of 0
    // as failure.
    case BIO_CTRL_FLUSH:
      return 1;
    default:
      return 0;
  }
}

// Built once, on first use, and shared by the links of every session. It is kept for the life of
// the process because BIOs refer to it.
BIO_METHOD* socketMethod() {
  static BIO_METHOD* method = [] {
    // The descriptor type bit lets SSL_get_fd find this link, which StreamTls::write needs for its
    // poll.
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "velto xmpp socket");
    BIO_meth_set_write(m, bioWrite);
    BIO_meth_set_read(m, bioRead);
    BIO_meth_set_puts(m, bioPuts);
    BIO_meth_set_ctrl(m, bioCtrl);
    return m;
  }();
  return method;
}

}  // namespace

struct StreamTls::Impl {
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  // Set only after the handshake and the certificate checks have passed. A non-null ssl alone does
  // not mean that data may flow.
  bool active = false;

  void dropSession() {
    if (ssl) SSL_free(ssl);  // frees the link too; the socket stays open
    ssl = nullptr;
    active = false;
  }
};

StreamTls::StreamTls() : mImpl(std::make_unique<Impl>()) {}

StreamTls::~StreamTls() { shutdown(); }

// Drops an earlier context and session first, and stores the new context only once it is fully set
// up, so prepared() is false after a failure.
bool StreamTls::prepare(const StreamTlsSettings& settings, std::string& error) {
  shutdown();
  ERR_clear_error();
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) {
    error = "cannot make the TLS context: " + queuedErrors();
    return false;
  }
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  const bool roots = settings.caFile.empty() ? SSL_CTX_set_default_verify_paths(ctx) == 1
                                             : SSL_CTX_load_verify_locations(ctx, settings.caFile.c_str(), nullptr) == 1;
  if (!roots) {
    error = "cannot load the trusted roots: " + queuedErrors();
    SSL_CTX_free(ctx);
    return false;
  }
  // With this mode a client handshake fails when the server's chain does not verify. The null
  // callback leaves OpenSSL's verdict unchanged.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  mImpl->ctx = ctx;
  return true;
}

bool StreamTls::prepared() const { return mImpl->ctx != nullptr; }

bool StreamTls::handshake(int fd, const std::string& host, int timeoutMs, std::string& error) {
  Impl& d = *mImpl;
  d.dropSession();
  if (!d.ctx) {
    error = "error ssl_ctx is null";
    return false;
  }
  ERR_clear_error();
  d.ssl = SSL_new(d.ctx);
  if (!d.ssl) {
    error = "error ssl is null";
    return false;
  }
  BIO* bio = BIO_new(socketMethod());
  if (!bio) {
    d.dropSession();
    error = "error bio_sock is null";
    return false;
  }
  BIO_set_fd(bio, fd, BIO_NOCLOSE);
  // The session takes over the one reference for both directions, so from here on SSL_free
  // releases the link.
  SSL_set_bio(d.ssl, bio, bio);
  SSL_set_mode(d.ssl, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // An address literal is checked against the certificate's IP names and is
  // never sent as the server name (RFC 6066); a host name is both.
  in6_addr literal;
  // in6_addr is large enough for either family. Only the return values are used, not the parsed
  // address.
  const bool isAddress =
      inet_pton(AF_INET, host.c_str(), &literal) == 1 || inet_pton(AF_INET6, host.c_str(), &literal) == 1;
  // The expected name has to be set before SSL_connect, because it is compared while the
  // certificate is verified. An empty host is refused, as there would be nothing to compare.
  const bool named = !host.empty() &&
                     (isAddress ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(d.ssl), host.c_str()) == 1
                                : SSL_set1_host(d.ssl, host.c_str()) == 1 &&
                                      SSL_set_tlsext_host_name(d.ssl, host.c_str()) == 1);
  if (!named) {
    d.dropSession();
    error = "no host name to check the certificate against";
    return false;
  }
  // Refuses patterns where the wildcard is only part of a label, such as "w*". A whole-label "*"
  // can still match.
  SSL_set_hostflags(d.ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);

  // One deadline covers the whole handshake, however many rounds of polling it takes.
  const SteadyTime deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const int ok = SSL_connect(d.ssl);
    if (ok == 1) break;
    const int err = SSL_get_error(d.ssl, ok);
    short events = 0;
    if (err == SSL_ERROR_WANT_READ) events = POLLIN;
    if (err == SSL_ERROR_WANT_WRITE) events = POLLOUT;
    // Errors other than the two WANT codes leave events at 0 and fall through to the reporting
    // below.
    if (events && waitFor(fd, events, deadline)) continue;
    // The result belongs to the session, so it is read before dropSession frees it.
    const long verify = SSL_get_verify_result(d.ssl);
    std::string detail = queuedErrors();
    if (events) {
      error = "TLS handshake timed out";
    } else if (verify != X509_V_OK) {
      error = std::string("certificate not accepted: ") + X509_verify_cert_error_string(verify);
    } else {
      error = "TLS error in connecting. ok = " + std::to_string(ok) + ", err = " + std::to_string(err);
      if (!detail.empty()) error += ", msg = " + detail;
    }
    d.dropSession();
    return false;
  }
  X509* peer = SSL_get1_peer_certificate(d.ssl);
  if (!peer) {
    d.dropSession();
    error = "No server certificate in TLS connection";
    return false;
  }
  // Only the presence of a certificate matters here, so the reference that
  // SSL_get1_peer_certificate added is given back at once.
  X509_free(peer);
  if (SSL_get_verify_result(d.ssl) != X509_V_OK) {
    error = std::string("certificate not accepted: ") + X509_verify_cert_error_string(SSL_get_verify_result(d.ssl));
    d.dropSession();
    return false;
  }
  d.active = true;
  return true;
}

bool StreamTls::active() const { return mImpl->active; }

// Bytes that OpenSSL has already decrypted no longer make the socket readable, so a poll on the
// descriptor alone could wait while they are ready.
bool StreamTls::pending() const { return mImpl->ssl && SSL_pending(mImpl->ssl) > 0; }

int StreamTls::read(char* buffer, int size) {
  Impl& d = *mImpl;
  if (!d.ssl || !d.active) return -1;
  // SSL_get_error also looks at the thread's error queue, so an old entry could be taken for a
  // failure of this read.
  ERR_clear_error();
  const int n = SSL_read(d.ssl, buffer, size);
  if (n > 0) return n;
  const int err = SSL_get_error(d.ssl, n);
  // A key update or a ticket that brought no application data yet.
  if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) return 0;
  return -1;
}

bool StreamTls::write(const char* data, size_t size, int timeoutMs, std::string& error) {
  Impl& d = *mImpl;
  if (!d.ssl || !d.active) {
    error = "no TLS session";
    return false;
  }
  const SteadyTime deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  size_t done = 0;
  while (done < size) {
    ERR_clear_error();
    size_t written = 0;
    const int ok = SSL_write_ex(d.ssl, data + done, size - done, &written);
    if (ok == 1) {
      done += written;
      continue;
    }
    const int err = SSL_get_error(d.ssl, ok);
    short events = 0;
    // A TLS write can need incoming data first, so both directions are handled.
    if (err == SSL_ERROR_WANT_READ) events = POLLIN;
    if (err == SSL_ERROR_WANT_WRITE) events = POLLOUT;
    // The retry passes the same pointer and length, since done has not moved. OpenSSL requires
    // this for a repeated write.
    if (events && waitFor(SSL_get_fd(d.ssl), events, deadline)) continue;
    error = events ? "TLS write timed out" : "error writing via SSL_write: " + queuedErrors();
    return false;
  }
  return true;
}

// Serves the destructor and prepare as well, and can be repeated because both pointers end up
// null. close_notify is sent only for an active session, as SSL_shutdown is an error in the middle
// of a handshake.
void StreamTls::shutdown() {
  Impl& d = *mImpl;
  if (d.ssl && d.active) SSL_shutdown(d.ssl);  // one try; the socket is non-blocking
  d.dropSession();
  if (d.ctx) SSL_CTX_free(d.ctx);
  d.ctx = nullptr;
  ERR_clear_error();
}

std::string StreamTls::version() const { return mImpl->ssl ? SSL_get_version(mImpl->ssl) : ""; }

}  // namespace korvane
