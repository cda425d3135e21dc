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

// Asks for a socket buffer of `want` bytes: past net.core.[rw]mem_max with
// the FORCE option when the process may (CAP_NET_ADMIN), else as far as the
// cap allows. Returns what the kernel reports (it doubles the request for its
// own bookkeeping).
int sizeBuffer(int fd, int option, int forceOption, int want) {
  int current = 0;
  socklen_t len = sizeof current;
  if (::getsockopt(fd, SOL_SOCKET, option, &current, &len) == 0 && current >= 2 * want) return current;
  if (::setsockopt(fd, SOL_SOCKET, forceOption, &want, sizeof want) != 0) {
    ::setsockopt(fd, SOL_SOCKET, option, &want, sizeof want);
  }
  len = sizeof current;
  ::getsockopt(fd, SOL_SOCKET, option, &current, &len);
  return current;
}
}  // namespace

UdpTransport::UdpTransport(Fifo<TransactionMessage>& stateMachineFifo, int port, IpVersion version,
                           const std::string& interfaceAddress)
    : InternalTransport(stateMachineFifo, port, version, interfaceAddress) {
  mTuple.setType(TransportType::UDP);
  mFd = socket(TransportType::UDP, version);
  bind();
  mRxBuffer.resize(kMaxMessageBytes + 1);
  // A burst of requests (a proxy forwarding many at once, a flood of
  // OPTIONS) must wait in the kernel until the loop reads it, not be lost.
  mReceiveBufferBytes = sizeBuffer(mFd, SO_RCVBUF, SO_RCVBUFFORCE, kWantedReceiveBuffer);
  int sendBytes = sizeBuffer(mFd, SO_SNDBUF, SO_SNDBUFFORCE, kWantedSendBuffer);
  InfoLog(<< "Creating UDP transport " << mTuple << " (receive buffer " << mReceiveBufferBytes << " bytes, send buffer "
          << sendBytes << " bytes)");
  if (mReceiveBufferBytes < kWantedReceiveBuffer) {
    WarningLog(<< "UDP receive buffer capped at " << mReceiveBufferBytes
               << " bytes (net.core.rmem_max); bursts of requests may be lost");
  }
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

bool UdpTransport::transmitNow(const Tuple& dest, std::string_view data, const std::string& tid) {
  // Straight to the socket spares a queued copy and another pass of the loop.
  if (mSending || hasDataToSend() || dest.ipVersion() != ipVersion()) return false;
  ssize_t n = ::sendto(mFd, data.data(), data.size(), 0, &dest.getSockaddr(), dest.length());
  if (n >= 0) return true;
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return false;
  int err = errno;
  error(err);
  WarningLog(<< "Failed (" << err << ") sending to " << dest);
  fail(tid, err);
  return true;
}

void UdpTransport::transmit(const Tuple& dest, std::string data, const std::string& tid) {
  if (!transmitNow(dest, data, tid)) Transport::transmit(dest, std::move(data), tid);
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
