#include "sip/stack/UdpTransport.h"

#define VELTO_SUBSYSTEM "SIP"
#include <sys/socket.h>

#include <cerrno>

#include "base/Log.h"
#include "sip/stack/FdSet.h"

namespace sip {

namespace {
// Work done per select pass, so one busy peer cannot hold the loop.
constexpr int kMaxPerPass = 16;
}  // namespace

UdpTransport::UdpTransport(Fifo<TransactionMessage>& stateMachineFifo, int port, IpVersion version,
                           const std::string& interfaceAddress)
    : InternalTransport(stateMachineFifo, port, version, interfaceAddress) {
  mTuple.setType(TransportType::UDP);
  mFd = socket(TransportType::UDP, version);
  bind();
  mRxBuffer.resize(kMaxMessageBytes + 1);
  InfoLog(<< "Creating UDP transport " << mTuple);
}

void UdpTransport::buildFdSet(FdSet& fdset) {
  fdset.setRead(mFd);
  if (mSending || hasDataToSend()) {
    fdset.setWrite(mFd);
  }
}

void UdpTransport::process(FdSet& fdset) {
  if (fdset.readyToWrite(mFd)) {
    processTx();
  }
  if (fdset.readyToRead(mFd)) {
    processRx();
  }
}

void UdpTransport::processTx() {
  for (int i = 0; i < kMaxPerPass; ++i) {
    if (!mSending) {
      mSending = mTxFifo.getNext();
      if (!mSending) {
        return;
      }
    }
    const Tuple& dest = mSending->destination;
    if (dest.ipVersion() != ipVersion()) {
      WarningLog(<< "cannot send to " << dest << " over " << mTuple);
      fail(mSending->transactionId, EAFNOSUPPORT);
      mSending.reset();
      continue;
    }
    ssize_t n = ::sendto(mFd, mSending->data.data(), mSending->data.size(), 0, &dest.getSockaddr(), dest.length());
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      return;  // keep it for the next pass
    }
    if (n < 0) {
      int err = errno;
      error(err);
      WarningLog(<< "Failed (" << err << ") sending to " << dest);
      fail(mSending->transactionId, err);
    }
    mSending.reset();
  }
}

void UdpTransport::processRx() {
  for (int i = 0; i < kMaxPerPass; ++i) {
    sockaddr_storage from{};
    socklen_t fromLen = sizeof from;
    ssize_t n = ::recvfrom(mFd, mRxBuffer.data(), mRxBuffer.size(), MSG_TRUNC,
                           reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        error(errno);  // e.g. ICMP port unreachable surfacing as ECONNREFUSED
      }
      return;
    }
    Tuple source(reinterpret_cast<const sockaddr&>(from), TransportType::UDP);
    if (static_cast<std::size_t>(n) > kMaxMessageBytes) {
      WarningLog(<< "refusing oversized datagram of " << n << " bytes from " << source);
      continue;
    }
    std::string_view bytes(mRxBuffer.data(), static_cast<std::size_t>(n));
    // Keep-alives (CRLF, or the 4-byte STUN-less pings some peers send) are not messages.
    if (bytes.find_first_not_of("\r\n", 0) == std::string_view::npos) {
      continue;
    }
    deliver(bytes, source);
  }
}

}  // namespace sip
