#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/calls/MediaConnection.h"
#include "engine/net/Connection.h"

namespace korvane {

class MediaEngine;

// The process-wide pool of media connections, made by NatHelper::init over
// the socket pair discovery mapped and destroyed by NatHelper::deInit. The first
// UDP connection is the persistent one over those sockets; a UDP connection
// asked for while it is in use gets a transient pair of fresh sockets whose ports
// the system picks; TCP connections are transient. The manager owns every
// connection; callers borrow them between fetch and release.
//
// Threads: any. Lock order: the UDP-pool lock, then the TCP-pool lock.
class ConnectionManager : public MediaConnectionPool {
 public:
  ConnectionManager(const std::string& localBindingAddress, unsigned int rtpPort, unsigned int rtcpPort,
                    int rtpSocket, int rtcpSocket, const std::string& user, const std::string& domain,
                    const std::string& password, const std::string& relayServers, MediaEngine* engine);
  // Stops the streams of connections calls still hold, then deletes every connection.
  ~ConnectionManager() override;
  ConnectionManager(const ConnectionManager&) = delete;
  ConnectionManager& operator=(const ConnectionManager&) = delete;

  // mode 0: always a new one; 1: only a free pooled one; 2: a free pooled one, else a new one.
  Connection* fetchConnection(Connection::ConnectionTransportProtocol protocol, Connection::ConnectionType type,
                              int mode, char* err);
  // type: a Connection::ConnectionType.
  Connection* fetchUdpConnection(int type, int mode, char* err) override;
  Connection* fetchTcpConnection(int type, int mode, char* err) override;
  // True (failure) for none or for a connection this pool did not lend.
  bool releaseConnection(MediaConnection* connection, char* err) override;
  // Two new bound, STUN-mapped UDP sockets (the caller owns them) and their
  // ports, RTCP's the one after RTP's unless kAdjacentPairTries found none free.
  static constexpr int kAdjacentPairTries = 8;
  bool getSocketPair(int& rtpSocket, int& rtcpSocket, unsigned short& rtpPort, unsigned short& rtcpPort, char* err);

  // Local ports of the socket pairs connections hold now.
  std::vector<unsigned short> usedPorts() const;
  size_t pooled(Connection::ConnectionTransportProtocol protocol) const;

 private:
  using Pool = std::map<std::string, std::unique_ptr<Connection>>;
  Connection* createLocked(Connection::ConnectionTransportProtocol protocol, Connection::ConnectionType type,
                           char* err);
  void forgetPortsLocked(const Connection& connection);

  const std::string mLocalAddress;
  const unsigned short mRtpPort;
  const unsigned short mRtcpPort;
  const int mInitialRtpSocket;
  const int mInitialRtcpSocket;
  const std::string mUser, mDomain, mPassword, mRelayServers;
  MediaEngine* const mEngine;  // not owned

  mutable std::mutex mUdpLock;
  bool mInitialPairUsed = false;          // guarded by mUdpLock
  std::vector<unsigned short> mUsedPorts;  // guarded by mUdpLock
  Pool mUdpPool;                           // guarded by mUdpLock
  mutable std::mutex mTcpLock;
  Pool mTcpPool;  // guarded by mTcpLock
};

}  // namespace korvane
