#pragma once

#include <memory>
#include <string>

namespace korvane {

// TLS client settings of one XML stream.
struct StreamTlsSettings {
  // PEM file of the trusted roots; empty: the system's trusted roots.
  std::string caFile;
  // Deadline of the whole TLS handshake.
  int handshakeTimeoutMs = 15000;
  // Deadline of one send of a whole text (plain or TLS).
  int sendTimeoutMs = 15000;
  // How soon a dead link is reported: sent data may stay unacknowledged for
  // half of it (TCP_USER_TIMEOUT), and an idle link is probed so that it too
  // fails within half of it; the client's 30 s keep-alive puts data in flight.
  int deadLinkTimeoutMs = 60000;
};

// One TLS client session over a connected non-blocking socket that it never
// closes: TLS 1.2 at least, the highest version both sides support, the
// library's default ciphers, the chain verified against the trusted roots and
// the certificate checked for the host name (RFC 6125 through OpenSSL: DNS
// names of the subject alternative name, else the common name; a wildcard
// covers exactly the left-most label). Bytes go through send()/recv() with
// MSG_NOSIGNAL, so a peer that went away never raises SIGPIPE.
// Not thread-safe: the owning stream serialises every call under its lock.
class StreamTls {
 public:
  StreamTls();
  ~StreamTls();
  StreamTls(const StreamTls&) = delete;
  StreamTls& operator=(const StreamTls&) = delete;

  // Makes the client context; false with `error` set on failure.
  bool prepare(const StreamTlsSettings& settings, std::string& error);
  bool prepared() const;
  // Runs the handshake on `fd` within the deadline and verifies the peer for
  // `host`. False with `error` set on failure (the session is then dropped).
  bool handshake(int fd, const std::string& host, int timeoutMs, std::string& error);
  bool active() const;

  // Bytes already decrypted and waiting.
  bool pending() const;
  // One read: the count (> 0), 0 when nothing is ready yet, -1 when the peer
  // closed or the read failed.
  int read(char* buffer, int size);
  // Writes all of `data` before the deadline; false on failure or time-out.
  bool write(const char* data, size_t size, int timeoutMs, std::string& error);
  // Sends close_notify without waiting and drops the session and context.
  void shutdown();

  // The negotiated protocol, e.g. "TLSv1.3"; empty without a session.
  std::string version() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> mImpl;
};

}  // namespace korvane
