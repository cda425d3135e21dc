#pragma once

#include <netinet/in.h>

#include <string>

#include "base/RWMutex.h"
#include "engine/net/DatagramMediaReceiver.h"
#include "engine/net/ZavTransport.h"

namespace korvane {

// One call's media over a pair of plain UDP sockets (RTP and RTCP), either
// straight to the peer (ZavTransport_UDP_NotRelayed) or through a UDP relay
// allocated by the ZavTransport base (ZavTransport_UDP_Relayed); it never carries
// TCP. Sending is the media kit's, through the external transport given these
// sockets and destination; this class owns the receiving side: its thread reads
// both sockets and hands the media engine every datagram that comes from the
// negotiated source (the peer's address and port, or the relay's), nothing else.
//
// Made by the connection manager, one per UDP media connection. Sockets given to
// requestRelay belong to the caller; sockets openLinks opened belong to the
// transport and are closed with it.
//
// Threads: control operations on the owner's thread, one at a time; the receive
// thread runs thread(). Each socket number sits under its own lock; the expected
// sources are atomics of the receiver, so a redirect takes effect mid-call.
class UdpTransport : public ZavTransport {
 public:
  UdpTransport(const std::string& userName, const std::string& domain, const std::string& password,
               const std::string& relayServers, MediaEngine* engine);
  ~UdpTransport() override;

  void thread() override;
  bool requestRelay(ZavTransportProtocol protocol, char* relayAddress, ZavRelayType relayType,
                    unsigned short* rtpPort, unsigned short* rtcpPort, int rtpSocket, int rtcpSocket,
                    char* err) override;
  bool setDestination(const std::string& address, unsigned short rtpPort, unsigned short rtcpPort,
                      const std::string& secondAddress, char* err) override;
  bool redirectDestination(const std::string& address, unsigned short rtpPort, unsigned short rtcpPort,
                           const std::string& secondAddress, char* err) override;
  bool mutateIf(ZavTransportProtocol protocol) override;
  // Straight to a peer whose video has ports of its own (at the destination's
  // address, or at `address` when its video names one of its own): its video
  // is taken from there too. 0 and 0: its video shares the voice's ports
  // again. True (nothing changes) when the media is relayed: the relay
  // forwards to one pair of ports.
  bool setVideoDestination(unsigned short rtpPort, unsigned short rtcpPort) {
    return setVideoDestination({}, rtpPort, rtcpPort);
  }
  bool setVideoDestination(const std::string& address, unsigned short rtpPort, unsigned short rtcpPort);
  // Direct media needs no relay server: the channels are taken without a working init.
  bool setMediaEngineVoiceChannel(int channel, char* err) override;
  bool setMediaEngineVideoChannel(int channel, char* err) override;
  bool openLinks(char* err) override;
  bool closeLinks(char* err) override;
  bool teardownRelay(char* err) override;
  // Clears the stop request only: the relay id stays, so teardownRelay frees the relay.
  void resetShutdownFlag() override;
  void rtpConnSocket(int socket) override;
  int rtpConnSocket() override;
  int rtcpConnSocket() override;
  void rtcpConnSocket(int socket) override;
  std::string destIpAddress() override;
  unsigned short destRtpPort() override;
  unsigned short destRtcpPort() override;
  std::string relayIpAddress() override;
  unsigned short relayRtpPort() override;
  unsigned short relayRtcpPort() override;
  void rtpConnSetup() override;
  void rtcpConnSetup() override;
  // One datagram into *buffer (capacity *length, or a new buffer of the waiting
  // size with allocate); *gotPacket false when it came from elsewhere and was
  // dropped. True on failure.
  bool rtpConnIteration(void** buffer, long* length, bool* gotPacket, bool allocate, bool rtcp) override;

  // Datagrams the receive thread handed on, and dropped for their source, so far.
  long deliveredDatagrams() const { return mReceiver.delivered(); }
  long strayDatagrams() const { return mReceiver.strays(); }

 private:
  bool relayed() { return transportProtocol() == ZavTransport_UDP_Relayed; }
  // The receiver accepts what comes from where we send: the destination's
  // address and ports, or the relay's. Owner's thread (with every change of
  // destination or mode).
  void updateExpectedSources();
  static sockaddr_in socketAddress(const std::string& address, unsigned short port);

  unsigned short mLocalRtpPort = 0;
  unsigned short mLocalRtcpPort = 0;
  bool mRtpSocketGiven = false;
  bool mRtcpSocketGiven = false;
  bool mRtpSocketOwned = false;   // opened by openLinks
  bool mRtcpSocketOwned = false;  // opened by openLinks
  base::RWMutex mRtpLock;
  int mRtpSocket = -1;  // guarded by mRtpLock
  base::RWMutex mRtcpLock;
  int mRtcpSocket = -1;  // guarded by mRtcpLock
  sockaddr_in mRtpDest{};   // owner's thread only
  sockaddr_in mRtcpDest{};  // owner's thread only
  std::string mVideoAddress;          // owner's thread only; empty: the destination's
  unsigned short mVideoRtpPort = 0;   // owner's thread only; 0: the voice's
  unsigned short mVideoRtcpPort = 0;  // owner's thread only
  DatagramMediaReceiver mReceiver;
};

}  // namespace korvane
