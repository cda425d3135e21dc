#pragma once

#include <memory>

#include "sip/stack/Transport.h"

namespace sip {

// SIP over UDP: one bound socket, one datagram per message. Stack thread only.
class UdpTransport : public InternalTransport {
 public:
  // Throws Transport::Exception when the port cannot be bound.
  UdpTransport(Fifo<TransactionMessage>& stateMachineFifo, int port, IpVersion version,
               const std::string& interfaceAddress);

  TransportType transport() const override { return TransportType::UDP; }
  bool isReliable() const override { return false; }
  void buildFdSet(FdSet& fdset) override;
  void process(FdSet& fdset) override;
  // Sends at once when nothing is queued before it; queues when the socket is full.
  void transmit(const Tuple& dest, std::string data, const std::string& tid) override;
  bool transmitNow(const Tuple& dest, std::string_view data, const std::string& tid) override;

  // Socket buffers asked for (the kernel reports twice as much when granted):
  // about 1,500 requests of a kilobyte each in the receive buffer.
  static constexpr int kWantedReceiveBuffer = 2 * 1024 * 1024;
  static constexpr int kWantedSendBuffer = 1024 * 1024;
  // The receive buffer the kernel granted, in bytes.
  int receiveBufferBytes() const { return mReceiveBufferBytes; }

 private:
  void processTx();
  void processRx();

  std::unique_ptr<SendData> mSending;  // a datagram the socket would not take yet
  std::string mRxBuffer;
  int mReceiveBufferBytes = 0;
};

}  // namespace sip
