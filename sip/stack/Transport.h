#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "sip/stack/Fifo.h"
#include "sip/stack/TransactionMessage.h"
#include "sip/stack/Tuple.h"

namespace sip {

class FdSet;
class SipMessage;

// Bytes waiting for a transport: the serialised message, where it goes and the
// transaction it belongs to (failures are reported by that id).
struct SendData {
  Tuple destination;
  std::string data;
  std::string transactionId;
};

// The base of every transport (UDP, TCP, TLS and the engine's relay link).
// Owned by SipStack; everything runs on the stack thread: the stack queues
// outgoing bytes with transmit(), calls buildFdSet() before its select and
// process() after it. A transport hands each received message, checked and
// stamped, to the stack's state-machine fifo.
class Transport {
 public:
  // Thrown by constructors when the socket cannot be made or bound.
  class Exception : public std::runtime_error {
   public:
    Exception(const std::string& what, int err) : std::runtime_error(what), mErr(err) {}
    int getError() const { return mErr; }

   private:
    int mErr;
  };

  // Largest message a transport accepts; bigger ones are refused with a log line.
  static constexpr std::size_t kMaxMessageBytes = 64 * 1024;

  Transport(Fifo<TransactionMessage>& stateMachineFifo, int port, IpVersion version,
            const std::string& interfaceAddress);
  virtual ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  virtual TransportType transport() const = 0;
  virtual bool isReliable() const = 0;
  virtual void buildFdSet(FdSet& fdset) = 0;
  virtual void process(FdSet& fdset) = 0;
  // Milliseconds until process() has timed work of its own to do, whatever
  // the sockets do; -1 when it has none.
  virtual int timeUntilNextCheckMs() const { return -1; }

  // Queues bytes for dest.
  virtual void transmit(const Tuple& dest, std::string data, const std::string& tid);
  // Sends (or fails, reporting it) at once when the transport can, without a
  // copy of the bytes; false when it did nothing and transmit() must queue them.
  virtual bool transmitNow(const Tuple&, std::string_view, const std::string&) { return false; }
  bool hasDataToSend() const { return mTxFifo.messageAvailable(); }
  std::size_t getFifoSize() const { return mTxFifo.size(); }
  virtual void shutdown() {}

  // Reports that the message of transaction tid could not be sent.
  void fail(const std::string& tid, int err = 0, std::string reason = {});
  // Logs a socket error (errno value).
  void error(int err) const;
  // The headers the stack cannot do without: Via, CSeq, Call-ID, From, To,
  // and for a request a method that agrees with CSeq.
  static bool basicCheck(const SipMessage& msg);
  void stampReceived(ReceivedMessage& msg) const;
  void stampReceived(SipMessage& msg) const;

  int port() const { return mTuple.getPort(); }
  IpVersion ipVersion() const { return mTuple.ipVersion(); }
  const std::string& interfaceName() const { return mInterface; }
  // The transport's own address (its bound port after construction).
  const Tuple& getTuple() const { return mTuple; }

 protected:
  // Parses one datagram or framed message from source, notes the real source
  // in its top Via (received, rport) and passes it on. False when it was
  // dropped (logged); a malformed request is answered (see BadRequest).
  bool deliver(std::string_view bytes, const Tuple& source);
  // Passes on a message a transport has parsed itself (the relay link):
  // checks it, sets its source, stamps it. False when it was dropped.
  bool deliverMessage(std::unique_ptr<SipMessage> msg, const Tuple& source);

  Fifo<TransactionMessage>& mStateMachineFifo;
  Fifo<SendData> mTxFifo;
  Tuple mTuple;
  std::string mInterface;
};

// A transport over sockets of its own.
class InternalTransport : public Transport {
 public:
  using Transport::Transport;
  ~InternalTransport() override;

  // A non-blocking, close-on-exec socket; throws Transport::Exception.
  static int socket(TransportType type, IpVersion version);

 protected:
  // Binds mFd to mTuple and reads back the port; throws Transport::Exception.
  void bind();

  int mFd = -1;
};

}  // namespace sip
