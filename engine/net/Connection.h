#pragma once

#include <memory>
#include <string>

#include "engine/calls/CodecSelection.h"
#include "engine/calls/MediaConnection.h"
#include "engine/net/ZavTransport.h"

namespace korvane {

class MediaEngine;

// One call's media road: a pair of sockets (RTP, RTCP), the transport that owns
// the receive thread and any relay allocation, and the call's codec choice.
// Made, pooled and deleted by ConnectionManager.
//
// Booleans are true on failure; `err` is a caller's 256-byte buffer, cleared on
// entry. Threads: used by one call at a time (the in-use flag, changed under
// the manager's lock), from the SIP thread and API callers; no lock of its own.
class Connection : public MediaConnection {
 public:
  enum ConnectionType { kDefaultType = 0, kTcpAlternateType = 1 };
  enum ConnectionPersistence { kTransient = 0, kPersistent = 1 };
  using ConnectionTransportProtocol = MediaConnection::Protocol;
  static constexpr Protocol kTcp = kZavTcp;

  Connection(ConnectionPersistence persistence, ConnectionTransportProtocol protocol);
  ~Connection() override = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  std::string id() const override { return mId; }
  ConnectionPersistence persistence() const { return mPersistence; }
  Protocol protocol() const override { return mProtocol; }
  ConnectionType type() const { return mType; }
  bool inUse() const { return mInUse; }
  void inUse(bool used) { mInUse = used; }

  virtual bool getPubliclyAddressableIpAddressPortPair(bool& isNated, bool& overRelay, std::string& ipAddress,
                                                       unsigned& rtpPort, unsigned& rtcpPort, bool& useTcp,
                                                       char* err, bool forceRelay) = 0;
  bool getPubliclyAddressableIpAddressPortPair(PublicAddress& out, char* err, bool forceRelay) override;
  // Keeps a copy of the selection.
  bool setSendCodec(const CodecSelection& selection, char* err) override = 0;
  // videoChannel is the video engine's own channel number (-1: no video); it
  // never goes through the voice slot table.
  virtual bool prepare(MediaEngine* engine, int voiceSlot, int videoChannel, char* err, unsigned uaSlot) = 0;
  virtual bool mutateIf(const std::string& address, unsigned short rtpPort, unsigned short rtcpPort, char* err) = 0;
  virtual bool startStream(char* err) = 0;
  virtual bool startVideoStream(char* err) = 0;
  virtual bool stopStream(char* err) = 0;
  virtual bool redirectStream(const CodecSelection& selection, char* err) = 0;
  virtual bool reset(char* err) = 0;
  virtual unsigned short getLocalBindingPort1() const = 0;
  virtual unsigned short getLocalBindingPort2() const = 0;
  virtual std::string getLocalBindingAddress() const = 0;

 protected:
  void setType(ConnectionType type) { mType = type; }

  std::unique_ptr<CodecSelection> mSelection;  // the call's, copied
  bool mCodecSet = false;
  int mVoiceSlot = -1;
  int mVideoChannel = -1;
  MediaEngine* mEngine = nullptr;  // not owned
  bool mStreaming = false;         // the transport's thread runs

 private:
  const std::string mId;
  const ConnectionPersistence mPersistence;
  const Protocol mProtocol;
  ConnectionType mType = kDefaultType;
  bool mInUse = false;
};

// Media over a pair of UDP sockets, straight to the peer or through a UDP relay.
// Owns its transport and closes its sockets when it goes.
class UdpConnectionPair : public Connection {
 public:
  UdpConnectionPair(ConnectionType type, ConnectionPersistence persistence, const std::string& localBindingAddress,
                    unsigned short localPort1, unsigned short localPort2, int rtpSocket, int rtcpSocket,
                    std::unique_ptr<ZavTransport> transport);
  ~UdpConnectionPair() override;

  using Connection::getPubliclyAddressableIpAddressPortPair;
  bool getPubliclyAddressableIpAddressPortPair(bool& isNated, bool& overRelay, std::string& ipAddress,
                                               unsigned& rtpPort, unsigned& rtcpPort, bool& useTcp, char* err,
                                               bool forceRelay) override;
  bool setSendCodec(const CodecSelection& selection, char* err) override;
  bool prepare(MediaEngine* engine, int voiceSlot, int videoChannel, char* err, unsigned uaSlot) override;
  bool mutateIf(const std::string& address, unsigned short rtpPort, unsigned short rtcpPort, char* err) override;
  bool startStream(char* err) override;
  bool startVideoStream(char* err) override;
  bool stopStream(char* err) override;
  bool redirectStream(const CodecSelection& selection, char* err) override;
  bool reset(char* err) override;
  unsigned short getLocalBindingPort1() const override { return mLocalPort1; }
  unsigned short getLocalBindingPort2() const override { return mLocalPort2; }
  std::string getLocalBindingAddress() const override { return mLocalAddress; }

  ZavTransport* transport() const { return mTransport.get(); }
  int rtpSocket() const { return mRtpSocket; }
  int rtcpSocket() const { return mRtcpSocket; }

 protected:
  UdpConnectionPair(ConnectionType type, ConnectionPersistence persistence, ConnectionTransportProtocol protocol,
                    const std::string& localBindingAddress, unsigned short localPort1, unsigned short localPort2,
                    int rtpSocket, int rtcpSocket, std::unique_ptr<ZavTransport> transport);
  bool relayAnswer(ZavTransport::ZavTransportProtocol protocol, int rtpSocket, int rtcpSocket,
                   std::string& ipAddress, unsigned& rtpPort, unsigned& rtcpPort, char* err);
  // Points the media engine's voice and video of the prepared call at the
  // transport's destination (through this pair's sockets).
  bool sendToDestination(char* err);

  std::unique_ptr<ZavTransport> mTransport;
  int mRtpSocket = -1;
  int mRtcpSocket = -1;
  std::string mLocalAddress;
  unsigned mUaSlot = 0;  // the prepared call's user-agent slot
  unsigned short mLocalPort1 = 0;
  unsigned short mLocalPort2 = 0;
};

// Media through a relay server over its TCP link; no sockets of its own.
class TcpConnectionPair : public UdpConnectionPair {
 public:
  TcpConnectionPair(ConnectionType type, ConnectionPersistence persistence, const std::string& localBindingAddress,
                    unsigned short localPort1, unsigned short localPort2, int rtpSocket, int rtcpSocket,
                    std::unique_ptr<ZavTransport> transport);
  using Connection::getPubliclyAddressableIpAddressPortPair;
  bool getPubliclyAddressableIpAddressPortPair(bool& isNated, bool& overRelay, std::string& ipAddress,
                                               unsigned& rtpPort, unsigned& rtcpPort, bool& useTcp, char* err,
                                               bool forceRelay) override;
};

}  // namespace korvane
