/*
 * Receives one call's media over a pair of UDP sockets and keeps the set of senders it accepts in
 * line with where the call sends. The owner's thread picks the mode and local ports in
 * requestRelay(), names the far end in setDestination() and has missing sockets opened by
 * openLinks(). Changes of destination or mode pass through updateExpectedSources(), which hands
 * the new addresses to mReceiver. The receive thread runs thread(), which reads both socket
 * numbers once and then loops inside mReceiver until shutdown, so the sockets must be in place
 * before it starts. Relayed operations go on to the ZavTransport base, direct ones are settled
 * here.
 */
#include "engine/net/UdpTransport.h"

#define VELTO_SUBSYSTEM "NET"
#include "base/Lock.h"
#include "base/Log.h"
#include "engine/net/TransportUtils.h"

#include <arpa/inet.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

namespace korvane {

namespace {

constexpr size_t kErrSize = 256;
constexpr char kNotInitialised[] = "cannot call this func before calling init()";
constexpr char kInvalidProtocol[] = "invalid transport protocol specified";

// Cuts text at 255 characters plus the NUL, so a non-null err must have room for kErrSize bytes. A
// null err is skipped.
void setErr(char* err, const char* text) {
  if (err) std::snprintf(err, kErrSize, "%s", text);
}

void clearErr(char* err) {
  if (err) err[0] = '\0';
}

// Resets the number to -1 so a second call does nothing: the system may hand the same descriptor
// number to another socket after the close. Descriptor 0 is valid, hence >= 0. Callers hold the
// write lock of the socket they pass.
void closeOnce(int& socket) {
  if (socket >= 0) {
    char err[kErrSize];
    TransportUtils::closeSocket(socket, err);
  }
  socket = -1;
}

}  // namespace

UdpTransport::UdpTransport(const std::string& userName, const std::string& domain, const std::string& password,
                           const std::string& relayServers, MediaEngine* engine)
    : ZavTransport(userName, domain, password, relayServers, engine) {
  DebugLog(<< "UdpTransport(): [called] with for: " << userName << " domain: " << domain);
}

UdpTransport::~UdpTransport() {
  // thread() reads members of this class: stop it before they go.
  shutdown();
  // The receive loop works on copies of the socket numbers, so the join has to come before the
  // closes below; otherwise the loop could go on reading a number that already belongs to another
  // socket.
  join();
  if (mRtpSocketOwned) {
    base::WriteLock lock(mRtpLock);
    closeOnce(mRtpSocket);
  }
  if (mRtcpSocketOwned) {
    base::WriteLock lock(mRtcpLock);
    closeOnce(mRtcpSocket);
  }
}

sockaddr_in UdpTransport::socketAddress(const std::string& address, unsigned short port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) a.sin_addr.s_addr = htonl(INADDR_NONE);
  return a;
}

void UdpTransport::updateExpectedSources() {
  rtpConnSetup();
  rtcpConnSetup();
  mReceiver.setExpectedSources(mRtpDest, mRtcpDest);
  if (mVideoRtpPort && !relayed()) {
    const std::string address = mVideoAddress.empty() ? destIpAddress() : mVideoAddress;
    mReceiver.setExpectedVideoSources(socketAddress(address, mVideoRtpPort), socketAddress(address, mVideoRtcpPort));
  } else {
    mReceiver.clearExpectedVideoSources();
  }
}

bool UdpTransport::setVideoDestination(const std::string& address, unsigned short rtpPort, unsigned short rtcpPort) {
  // Only a non-zero port is refused outside direct mode; the reset with port 0 goes through in
  // every mode and also clears the address and the RTCP port.
  if (rtpPort && transportProtocol() != ZavTransport_UDP_NotRelayed) return true;
  mVideoAddress = rtpPort ? address : std::string();
  mVideoRtpPort = rtpPort;
  mVideoRtcpPort = rtpPort ? rtcpPort : 0;
  updateExpectedSources();
  return false;
}

bool UdpTransport::requestRelay(ZavTransportProtocol protocol, char* relayAddress, ZavRelayType relayType,
                                unsigned short* rtpPort, unsigned short* rtcpPort, int rtpSocket, int rtcpSocket,
                                char* err) {
  clearErr(err);
  DebugLog(<< "requestRelay(): [called] protocol: " << protocolName(protocol));
  if (!relayAddress || !rtpPort || !rtcpPort) {
    setErr(err, "args to ZavTransport::requestRelay() are null!");
    ErrLog(<< "requestRelay(): " << err);
    return true;
  }
  if (protocol == ZavTransport_TCP) {
    setErr(err, kInvalidProtocol);
    ErrLog(<< "requestRelay(): " << err);
    return true;
  }
  transportProtocol(protocol);
  // The ports are inputs here: the local ones that openLinks() binds when it has to open sockets
  // itself. They are copied before the base call below, which gets the same pointers.
  if (*rtpPort == 0 || *rtcpPort == 0) {
    setErr(err, "invalid ports specified");
    ErrLog(<< "requestRelay(): " << err);
    return true;
  }
  mLocalRtpPort = *rtpPort;
  mLocalRtcpPort = *rtcpPort;
  bool failed = false;
  // Direct media contacts no server: the given address is simply kept as the answer of
  // relayIpAddress(), and the caller's ports stay as they are.
  if (protocol == ZavTransport_UDP_NotRelayed) {
    mRelayIpAddress = relayAddress;
  } else {
    // The base gets -1 for both sockets because this class keeps the numbers itself, under its own
    // locks, once the call is back.
    failed = ZavTransport::requestRelay(protocol, relayAddress, relayType, rtpPort, rtcpPort, -1, -1, err);
  }
  // The sockets are adopted whatever the relay answered: the caller keeps them.
  mRtpSocketGiven = true;
  mRtcpSocketGiven = true;
  rtpConnSocket(rtpSocket);
  rtcpConnSocket(rtcpSocket);
  return failed;
}

bool UdpTransport::setDestination(const std::string& address, unsigned short rtpPort, unsigned short rtcpPort,
                                  const std::string& secondAddress, char* err) {
  clearErr(err);
  switch (transportProtocol()) {
    case ZavTransport_TCP:
      setErr(err, kInvalidProtocol);
      ErrLog(<< "setDestination(): " << err);
      return true;
    case ZavTransport_UDP_NotRelayed:
      // Direct mode stores the destination itself and leaves secondAddress unused. The fields must
      // be set before updateExpectedSources(), which reads them back through destIpAddress() and
      // the port getters.
      mDestRtpPort = rtpPort;
      mDestRtcpPort = rtcpPort;
      mDestIpAddress = address;
      updateExpectedSources();
      return false;
    case ZavTransport_UDP_Relayed:
      break;
  }
  const bool failed = ZavTransport::setDestination(address, rtpPort, rtcpPort, secondAddress, err);
  // Runs even when the base failed, so the receiver follows whatever relay address and ports the
  // base now holds.
  updateExpectedSources();
  return failed;
}

bool UdpTransport::redirectDestination(const std::string& address, unsigned short rtpPort, unsigned short rtcpPort,
                                       const std::string& secondAddress, char* err) {
  clearErr(err);
  switch (transportProtocol()) {
    case ZavTransport_TCP:
      setErr(err, kInvalidProtocol);
      ErrLog(<< "redirectDestination(): " << err);
      return true;
    case ZavTransport_UDP_NotRelayed:
      mDestRtpPort = rtpPort;
      mDestRtcpPort = rtcpPort;
      mDestIpAddress = address;
      updateExpectedSources();  // the peer moved: its datagrams now come from there
      return false;
    case ZavTransport_UDP_Relayed:
      break;
  }
  // No refresh of the expected sources here: in relayed mode the datagrams come from the relay,
  // whose address does not depend on where the relay forwards to.
  return ZavTransport::redirectDestination(address, rtpPort, rtcpPort, secondAddress, err);
}

bool UdpTransport::mutateIf(ZavTransportProtocol protocol) {
  DebugLog(<< "mutateIf(): [called] with new_prot: " << protocolName(protocol));
  if (protocol == ZavTransport_TCP) {
    ErrLog(<< "mutateIf(): cannot mutate udp --> tcp");
    return true;
  }
  // The mode has to change before the refresh, because relayed() decides whether the destination
  // getters answer with the relay's address or the peer's.
  if (transportProtocol() != protocol) transportProtocol(protocol);
  updateExpectedSources();
  return false;
}

bool UdpTransport::setMediaEngineVoiceChannel(int channel, char* err) {
  clearErr(err);
  DebugLog(<< "setMediaEngineVoiceChannel(): [called] for channel: " << channel);
  mVoiceChannel = channel;
  return false;
}

bool UdpTransport::setMediaEngineVideoChannel(int channel, char* err) {
  clearErr(err);
  DebugLog(<< "setMediaEngineVideoChannel(): [called] for channel: " << channel);
  mVideoChannel = channel;
  return false;
}

bool UdpTransport::openLinks(char* err) {
  clearErr(err);
  if (transportProtocol() == ZavTransport_TCP) {
    setErr(err, kInvalidProtocol);
    ErrLog(<< "openLinks(): " << err);
    return true;
  }
  bool failed = false;
  // A socket adopted in requestRelay() is used as it is. Otherwise one is opened and bound to the
  // local port; the two -1 sizes select the default buffers, 1048576 bytes for receiving and
  // 262144 for sending.
  if (!mRtpSocketGiven) {
    int socket = -1;
    failed = TransportUtils::openUdpConn(mLocalRtpPort, false, -1, -1, &socket, err, true);
    if (!failed) {
      rtpConnSocket(socket);
      mRtpSocketOwned = true;
    }
  }
  if (!failed && !mRtcpSocketGiven) {
    int socket = -1;
    failed = TransportUtils::openUdpConn(mLocalRtcpPort, false, -1, -1, &socket, err, true);
    if (!failed) {
      rtcpConnSocket(socket);
      mRtcpSocketOwned = true;
    }
  }
  // If RTP opened on port 4000 but 4001 is taken, the RTP socket must not stay open on its own, so
  // both links are closed.
  if (failed) {
    char scratch[kErrSize];
    closeLinks(scratch);  // the first failure's text stays in err
    ErrLog(<< "openLinks(): " << err);
  }
  return failed;
}

bool UdpTransport::closeLinks(char* err) {
  clearErr(err);
  if (transportProtocol() == ZavTransport_TCP) {
    setErr(err, kInvalidProtocol);
    ErrLog(<< "closeLinks(): " << err);
    return true;
  }
  {
    base::WriteLock lock(mRtpLock);
    closeOnce(mRtpSocket);
  }
  {
    base::WriteLock lock(mRtcpLock);
    closeOnce(mRtcpSocket);
  }
  mRtpSocketOwned = false;
  mRtcpSocketOwned = false;
  // Checked last so the sockets are released either way. True from here reports the missing init,
  // not sockets still open.
  if (!initialized()) {
    setErr(err, kNotInitialised);
    ErrLog(<< "closeLinks(): " << err);
    return true;
  }
  return false;
}

bool UdpTransport::teardownRelay(char* err) {
  clearErr(err);
  switch (transportProtocol()) {
    case ZavTransport_TCP:
      setErr(err, kInvalidProtocol);
      ErrLog(<< "teardownRelay(): " << err);
      return true;
    case ZavTransport_UDP_NotRelayed:
      return false;
    case ZavTransport_UDP_Relayed:
      break;
  }
  return ZavTransport::teardownRelay(err);
}

// Both halves of a stop request are cleared, the flag that isShutdown() reads and the wake object
// handed to the receiver; a wake left set would still signal a stop to the next run.
void UdpTransport::resetShutdownFlag() {
  base::ThreadIf::resetShutdownFlag();
  mStopWake.clear();
}

void UdpTransport::rtpConnSocket(int socket) {
  base::WriteLock lock(mRtpLock);
  mRtpSocket = socket;
}

int UdpTransport::rtpConnSocket() {
  base::ReadLock lock(mRtpLock);
  return mRtpSocket;
}

void UdpTransport::rtcpConnSocket(int socket) {
  base::WriteLock lock(mRtcpLock);
  mRtcpSocket = socket;
}

int UdpTransport::rtcpConnSocket() {
  base::ReadLock lock(mRtcpLock);
  return mRtcpSocket;
}

// These three getters name the place media is sent to and therefore expected from: the relay when
// relayed, else the peer. The expected sources and the check in rtpConnIteration() both build on
// them.
std::string UdpTransport::destIpAddress() { return relayed() ? mRelayIpAddress : mDestIpAddress; }
unsigned short UdpTransport::destRtpPort() { return relayed() ? mRelayRtpPort : mDestRtpPort; }
unsigned short UdpTransport::destRtcpPort() { return relayed() ? mRelayRtcpPort : mDestRtcpPort; }

std::string UdpTransport::relayIpAddress() { return mRelayIpAddress; }

// Without a relay, the local port stands in for the relay's, so callers can ask for the port in
// either UDP mode.
unsigned short UdpTransport::relayRtpPort() {
  return transportProtocol() == ZavTransport_UDP_NotRelayed ? mLocalRtpPort : ZavTransport::relayRtpPort();
}

unsigned short UdpTransport::relayRtcpPort() {
  return transportProtocol() == ZavTransport_UDP_NotRelayed ? mLocalRtcpPort : ZavTransport::relayRtcpPort();
}

void UdpTransport::rtpConnSetup() {
  mRtpDest = socketAddress(destIpAddress(), destRtpPort());
  DebugLog(<< "rtpConnSetup(): our destination rtp address is: " << destIpAddress() << ":" << destRtpPort());
}

void UdpTransport::rtcpConnSetup() {
  mRtcpDest = socketAddress(destIpAddress(), destRtcpPort());
  DebugLog(<< "rtcpConnSetup(): our destination rtcp address is: " << destIpAddress() << ":" << destRtcpPort());
}

// Reads one datagram outside the receive loop, with its own source check against the current
// destination. Without allocate, *length must hold the capacity of *buffer on entry; on return it
// holds the received count, or a negative number after a failed receive.
bool UdpTransport::rtpConnIteration(void** buffer, long* length, bool* gotPacket, bool allocate, bool rtcp) {
  if (transportProtocol() == ZavTransport_TCP) {
    ErrLog(<< "rtpConnIteration(): invalid transport type ZavTransport_TCP");
    return true;
  }
  if (!buffer || !length || !gotPacket) return true;
  const int socket = rtcp ? rtcpConnSocket() : rtpConnSocket();
  std::unique_ptr<char[]> owned;
  if (allocate) {
    unsigned long pending = 0;
    if (getPendingByteCount(socket, pending)) return true;
    owned = std::make_unique<char[]>(pending + 1);
    *length = static_cast<long>(pending);
  } else {
    std::memset(*buffer, 0, static_cast<size_t>(*length));
  }
  char* data = allocate ? owned.get() : static_cast<char*>(*buffer);
  *gotPacket = true;
  sockaddr_in from{};
  socklen_t fromLength = sizeof(from);
  const int n = TransportUtils::recvFrom(socket, data, static_cast<int>(*length), reinterpret_cast<sockaddr*>(&from),
                                         &fromLength, false);
  *length = n;
  if (n < 0) {
    ErrLog(<< "rtpConnIteration(): failed to receive data. recvd: " << n);
    return true;
  }
  // Worked out anew for each datagram from the current destination, so a redirect counts from the
  // next call on.
  const sockaddr_in expected = socketAddress(destIpAddress(), rtcp ? destRtcpPort() : destRtpPort());
  if (from.sin_family != AF_INET) {
    ErrLog(<< "rtpConnIteration(): Invalid address family!");
    *gotPacket = false;
  } else if (!DatagramMediaReceiver::acceptsSource(from, expected)) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof(text));
    DebugLog(<< "rtpConnIteration(): stray udp data ignored from " << text << ":" << ntohs(from.sin_port));
    *gotPacket = false;
  }
  // Ownership passes to the caller, who must free the array with delete[]. After a failure or a
  // stray datagram, the unique_ptr frees it and *buffer keeps the caller's value.
  if (allocate && *gotPacket) *buffer = owned.release();
  return false;
}

void UdpTransport::thread() {
  const char* name = protocolName(transportProtocol());
  DebugLog(<< "thread(): [called] transport: " << name);
  // Direct media needs no relay server: only relayed media waits for a working init.
  if (relayed() && !initialized()) {
    ErrLog(<< "thread(): " << kNotInitialised);
    return;
  }
  // The expected sources were set by the owner's thread with the destination: this
  // thread reads only the receiver's atomics, so a redirect may come at any time.
  std::string detail;
  // Blocks until the receiver ends. The socket numbers are arguments, read once here: a socket set
  // later is not picked up by a running loop. The reason for the end, with its detail text, goes
  // to receiveEnded() on this same thread.
  const MediaReceiveEnd end = mReceiver.run(
      rtpConnSocket(), rtcpConnSocket(), [this] { return isShutdown(); },
      [this](char* data, int length, bool rtcp, MediaOrigin origin) { deliverPacket(data, length, rtcp, origin); },
      &detail, &mStopWake);
  receiveEnded(end, detail);
}

}  // namespace korvane
