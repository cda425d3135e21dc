#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/RWMutex.h"
#include "base/ThreadIf.h"
#include "engine/net/KorvaneDNS.h"
#include "engine/net/MediaReceiveEnd.h"
#include "engine/net/StopWake.h"

namespace korvane {

class CBlowFish;
class MediaEngine;

// One media stream's relay on a ZAV relay server: allocates a relay, points it at
// the peer, redirects it, tears it down; as a TCP relay it also carries the
// stream's media over a framed TCP link and receives it on a thread of its own.
// Base of UdpTransport, which shares this virtual interface.
//
// Every control operation is one exchange on a TCP control connection of its own:
// connect, one enciphered request line, one reply line, parse, check. The whole
// exchange, connect included, runs against one deadline (setExchangeTimeoutMs,
// 5 s by default), so a relay server that never answers costs the caller that
// long at most, and only once: it is then passed over for kSilentHoldOffMs. The connection of a successful set-destination exchange stays
// open and becomes the media link.
//
// The relay link key comes from the engine property kLinkKeyProperty (there is
// no built-in key); init fails without it. The key and the credential are never
// logged: request texts are logged with the userpass masked.
//
// Threads: control operations on the owner's thread, one at a time (the relay id,
// ports and addresses have no lock). The receive thread runs thread(). The media
// link socket sits under mLinkLock, the transport protocol under mProtocolLock;
// the two are never held together. The destructor stops the receive thread.
class ZavTransport : public base::ThreadIf {
 public:
  enum ZavTransportProtocol : int32_t {
    ZavTransport_UDP_Relayed = 0,
    ZavTransport_UDP_NotRelayed = 1,
    ZavTransport_TCP = 2,
  };
  enum ZavRelayType : int32_t { ZavRelayType_FT = 0, ZavRelayType_RTP = 1 };

  static constexpr const char* kLinkKeyProperty = "network::zav::link_key";
  static constexpr int kDefaultExchangeMs = 5000;
  static constexpr size_t kReplyBufferSize = 2048;

  // relayServers: "host:port" entries separated by ';' (each names its port).
  // engine is borrowed and must outlive the transport; null is accepted (received
  // packets are then dropped).
  ZavTransport(const std::string& userName, const std::string& domain, const std::string& password,
               const std::string& relayServers, MediaEngine* engine);
  ~ZavTransport() override;

  bool init(char* err);
  bool initialized() const { return mInitialized; }
  // The service provisioned a link key: without one no relay can be used.
  static bool linkKeyProvisioned();

  // The receive loop of the media link (TCP relays).
  void thread() override;
  // Asks the receive thread to stop and wakes it at once (it does not wait out its
  // poll period): a call's end does not wait on it. Any thread.
  void shutdown() override;

  virtual bool requestRelay(ZavTransportProtocol protocol, char* relayAddress, ZavRelayType relayType,
                            unsigned short* rtpPort, unsigned short* rtcpPort, int rtpSocket, int rtcpSocket,
                            char* err);
  virtual bool setDestination(const std::string& address, unsigned short rtpPort, unsigned short rtcpPort,
                              const std::string& secondAddress, char* err);
  virtual bool redirectDestination(const std::string& address, unsigned short rtpPort, unsigned short rtcpPort,
                                   const std::string& secondAddress, char* err);
  virtual bool mutateIf(ZavTransportProtocol protocol);
  virtual bool setMediaEngineVoiceChannel(int channel, char* err);
  virtual bool setMediaEngineVideoChannel(int channel, char* err);
  virtual bool openLinks(char* err);
  virtual bool closeLinks(char* err);
  virtual bool teardownRelay(char* err);
  // Clears the stop request, closes the media link and forgets the relay id.
  virtual void resetShutdownFlag();
  virtual void rtpConnSocket(int socket);
  virtual int rtpConnSocket();
  virtual int rtcpConnSocket();
  virtual std::string destIpAddress();
  virtual unsigned short destRtpPort();
  virtual unsigned short destRtcpPort();
  virtual std::string relayIpAddress();
  virtual unsigned short relayRtpPort();
  virtual unsigned short relayRtcpPort();
  virtual void rtpConnSetup() {}
  virtual void rtcpConnSetup() {}
  virtual void rtcpConnSocket(int socket);
  // One frame off the media link into *buffer (capacity *length); true on failure.
  virtual bool rtpConnIteration(void** buffer, long* length, bool* gotPacket, bool allocate, bool rtcp);
  ZavTransportProtocol transportProtocol();
  void transportProtocol(ZavTransportProtocol protocol);

  bool getPendingByteCount(int socket, unsigned long& count);
  // One enciphered line out, one in, each within one exchange time-out.
  bool writeData(int socket, const char* data, unsigned long length, char* err);
  // The deciphered reply as a zero-terminated text in buffer (length bytes).
  bool readData(int socket, char* buffer, unsigned long length, char* err);

  // The deadline of each control exchange, connect included. Owner thread.
  void setExchangeTimeoutMs(int ms) { mExchangeMs = ms; }
  int exchangeTimeoutMs() const { return mExchangeMs; }
  // The user-agent slot handed with each received packet (0 by default).
  void setUaSlot(unsigned int slot) { mUaSlot = slot; }
  const std::string& relayId() const { return mRelayId; }
  uint64_t id() const { return mId; }
  // Told once, on the receive thread, when the receive loop ends for any reason
  // other than a stop (the link closed, a read failed, a frame too long). Set
  // before run(); must not join or destroy the transport.
  using LinkEndedHandler = std::function<void(MediaReceiveEnd end, const std::string& detail)>;
  void setLinkEndedHandler(LinkEndedHandler handler) { mLinkEnded = std::move(handler); }

  static const char* protocolName(ZavTransportProtocol protocol);

  // A relay server that lets an exchange run out of time (connect, request or
  // reply) is not tried again by any transport for this long: a retry would cost
  // its caller the whole deadline once more. An answer clears it. Any thread.
  static constexpr int kSilentHoldOffMs = 30000;
  static void setSilentServerHoldOffMs(int ms);
  static void forgetSilentServers();

 protected:
  // Monotonic milliseconds by which the exchange must be done.
  uint64_t exchangeDeadline() const;
  // Connects a control connection before the deadline: to the server in use, or
  // (allocation) to each resolved server in turn. -1 and err on failure.
  int connectControl(bool anyServer, uint64_t deadline, char* err);
  bool sendLine(int socket, std::string_view message, uint64_t deadline, char* err);
  bool receiveLine(int socket, std::string& message, uint64_t deadline, char* err);
  // The receive threads' ends: a packet to the media engine with the channels and
  // the user-agent slot; the end of the loop, which (unless asked for) is logged,
  // fired as a media error event, then `beforeOwner` runs, then the link-ended
  // handler hears of it.
  void deliverPacket(char* data, int length, bool rtcp, MediaOrigin origin);
  void receiveEnded(MediaReceiveEnd end, const std::string& detail, const std::function<void()>& beforeOwner = {});

  MediaEngine* mMediaEngine = nullptr;  // not owned
  bool mInitialized = false;
  bool mRelayServerConnected = false;
  int mVoiceChannel = -1;
  int mVideoChannel = -1;
  std::string mRelayId;
  unsigned short mRelayRtpPort = 0;
  unsigned short mRelayRtcpPort = 0;
  std::string mDestIpAddress;
  std::string mRelayIpAddress;
  unsigned short mDestRtpPort = 0;
  unsigned short mDestRtcpPort = 0;
  KorvaneDNS::ipv4_addr mRelayServer{};  // the server in use
  std::atomic<unsigned int> mUaSlot{0};
  StopWake mStopWake;  // signalled by shutdown(), polled by the receive loops

 private:
  // One exchange on an open control connection: request out, reply parsed into
  // `reply`, status checked. `label` prefixes the failure log ("ALLOC", ...).
  template <typename Reply>
  bool exchange(int socket, const std::string& request, Reply& reply, const char* label, int failLevel,
                uint64_t deadline, char* err);
  bool destinationExchange(bool redirect, const std::string& address, unsigned short rtpPort,
                           unsigned short rtcpPort, char* err);
  void closeLink();

  const uint64_t mId;
  const std::string mRelayServers;
  std::vector<KorvaneDNS::ipv4_addr> mResolved;
  const std::string mUserName;
  const std::string mDomain;
  const std::string mPassword;
  const std::string mCredential;
  std::unique_ptr<CBlowFish> mCipher;
  int mExchangeMs = kDefaultExchangeMs;
  LinkEndedHandler mLinkEnded;

  base::RWMutex mProtocolLock;
  ZavTransportProtocol mProtocol = ZavTransport_UDP_Relayed;  // guarded by mProtocolLock
  base::RWMutex mLinkLock;
  int mLinkSocket = -1;  // guarded by mLinkLock
};

}  // namespace korvane
