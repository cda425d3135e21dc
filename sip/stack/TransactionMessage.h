#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sip/stack/Tuple.h"

namespace sip {

class SipMessage;

// What the transports hand to the stack's state machine through its fifo.
class TransactionMessage {
 public:
  virtual ~TransactionMessage() = default;
};

// A message parsed off the wire, with where it came from and when.
class ReceivedMessage : public TransactionMessage {
 public:
  ReceivedMessage(std::unique_ptr<SipMessage> message, const Tuple& source, const Tuple& receivedOn);
  ~ReceivedMessage() override;

  std::unique_ptr<SipMessage> message;
  Tuple source;      // the peer (with the connection id on streams)
  Tuple receivedOn;  // the transport's own address
  uint64_t receivedMs = 0;
};

// A message the transport could not send: its transaction fails (with the
// reason phrase of the 503 it gets, when the transport knows why).
class TransportFailure : public TransactionMessage {
 public:
  TransportFailure(std::string tid, int err, std::string why = {})
      : transactionId(std::move(tid)), error(err), reason(std::move(why)) {}
  std::string transactionId;
  int error;
  std::string reason;
};

// A stream connection that was up has closed (the peer went, a read or
// write failed): what was registered over it is no longer reachable.
class ConnectionClosed : public TransactionMessage {
 public:
  explicit ConnectionClosed(const Tuple& link) : peer(link) {}
  Tuple peer;  // with the connection's id
};

}  // namespace sip
