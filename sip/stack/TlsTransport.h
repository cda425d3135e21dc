#pragma once

#include "sip/stack/SecurityOptions.h"
#include "sip/stack/TcpTransport.h"

namespace sip {

// SIP over TLS (OpenSSL): TcpTransport's connections with a TLS layer. Peer
// certificates are verified against the CA file (or the system store) and must
// name the host the message was sent to. Stack thread only.
class TlsTransport : public TcpTransport {
 public:
  // Throws Transport::Exception when the port cannot be bound or the
  // certificate files cannot be loaded.
  TlsTransport(Fifo<TransactionMessage>& stateMachineFifo, int port, IpVersion version,
               const std::string& interfaceAddress, const SecurityOptions& security);
  ~TlsTransport() override;

  TransportType transport() const override { return TransportType::TLS; }

 private:
  static SSL_CTX* makeContext(const SecurityOptions& security);
};

}  // namespace sip
