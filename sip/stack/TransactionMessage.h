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

// A message the transport could not send: its transaction fails.
class TransportFailure : public TransactionMessage {
 public:
  TransportFailure(std::string tid, int err) : transactionId(std::move(tid)), error(err) {}
  std::string transactionId;
  int error;
};

}  // namespace sip
