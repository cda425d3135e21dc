/*
 * Builds an OpenSSL context from the security options and hands it to the TCP transport, which
 * does the handshakes, reads and writes with it. An option that cannot be loaded surfaces as an
 * exception from the constructor.
 */
#include "sip/stack/TlsTransport.h"

#define VELTO_SUBSYSTEM "SIP"
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "base/Log.h"

namespace sip {

namespace {
// Reports the oldest queued error and clears the rest, so nothing stale is left to confuse a later
// SSL_get_error.
std::string lastSslError() {
  char buf[256] = "unknown TLS error";
  if (unsigned long e = ERR_get_error()) ERR_error_string_n(e, buf, sizeof buf);
  ERR_clear_error();
  return buf;
}
}  // namespace

SSL_CTX* TlsTransport::makeContext(const SecurityOptions& security) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_method());
  if (!ctx) throw Exception("cannot create TLS context: " + lastSslError(), 0);
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // The send buffer can grow or move between tries, so a retried SSL_write may see another
  // address. Partial writes let the sender drop each part as it goes out.
  SSL_CTX_set_mode(ctx, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_ENABLE_PARTIAL_WRITE);
  // Nothing owns ctx yet, so it is freed here. It always throws, so the steps after a failed one
  // do not run.
  auto failWith = [ctx](const std::string& what) {
    std::string text = what + ": " + lastSslError();
    SSL_CTX_free(ctx);
    throw Exception(text, 0);
  };
  if (!security.caFile.empty()) {
    if (SSL_CTX_load_verify_locations(ctx, security.caFile.c_str(), nullptr) != 1) {
      failWith("cannot load CA file " + security.caFile);
    }
  } else if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
    failWith("cannot load the system trust store");
  }
  if (!security.certFile.empty()) {
    if (SSL_CTX_use_certificate_chain_file(ctx, security.certFile.c_str()) != 1) {
      failWith("cannot load certificate " + security.certFile);
    }
    if (SSL_CTX_use_PrivateKey_file(ctx, security.keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(ctx) != 1) {
      failWith("cannot load private key " + security.keyFile);
    }
  }
  // Servers we connect to must prove who they are; we do not ask clients for certificates.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  return ctx;
}

TlsTransport::TlsTransport(Fifo<TransactionMessage>& stateMachineFifo, int port, IpVersion version,
                           const std::string& interfaceAddress, const SecurityOptions& security)
    : TcpTransport(stateMachineFifo, port, version, interfaceAddress, TransportType::TLS, makeContext(security)) {}

TlsTransport::~TlsTransport() = default;

}  // namespace sip
