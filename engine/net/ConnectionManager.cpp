/*
 * Creates, lends out and takes back the connections that carry calls, in one pool for UDP and one
 * for TCP. A fetch marks a connection as in use, and a release resets it, then destroys it if it
 * is transient or leaves it idle in its pool. The socket pair given at construction goes to the
 * first UDP connection, which is persistent; later ones get fresh ports. Where both locks are
 * held, the UDP lock is taken first, and it also guards the list of used ports.
 */
#include "engine/net/ConnectionManager.h"

#define VELTO_SUBSYSTEM "NET"
#include "base/Log.h"
#include "engine/net/NatHelper.h"
#include "engine/net/UdpTransport.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace korvane {

namespace {
void clearErr(char* err) {
  if (err) err[0] = 0;
}
void setErr(char* err, const std::string& text) {
  if (err) std::snprintf(err, 256, "%s", text.c_str());
}
}  // namespace

// Takes over the two initial descriptors: they are closed by the connection that receives them, or
// by the destructor if none did.
ConnectionManager::ConnectionManager(const std::string& localBindingAddress, unsigned int rtpPort,
                                     unsigned int rtcpPort, int rtpSocket, int rtcpSocket, const std::string& user,
                                     const std::string& domain, const std::string& password,
                                     const std::string& relayServers, MediaEngine* engine)
    : mLocalAddress(localBindingAddress),
      mRtpPort(static_cast<unsigned short>(rtpPort)),
      mRtcpPort(static_cast<unsigned short>(rtcpPort)),
      mInitialRtpSocket(rtpSocket),
      mInitialRtcpSocket(rtcpSocket),
      mUser(user),
      mDomain(domain),
      mPassword(password),
      mRelayServers(relayServers),
      mEngine(engine) {
  DebugLog(<< "user: " << user << " rtp: " << rtpPort << " rtcp: " << rtcpPort << " sock1: " << rtpSocket
           << " sock2: " << rtcpSocket);
}

ConnectionManager::~ConnectionManager() {
  char err[256];
  std::lock_guard<std::mutex> udp(mUdpLock);
  std::lock_guard<std::mutex> tcp(mTcpLock);
  for (Pool* pool : {&mUdpPool, &mTcpPool}) {
    for (auto& [id, connection] : *pool) {
      if (connection->inUse()) {
        WarningLog(<< "releasing connection still held by a call: " << id);
        // stopStream() has to precede reset(), which drops the engine pointer needed to stop the
        // voice channel.
        connection->stopStream(err);
        connection->reset(err);
        connection->inUse(false);
      }
    }
    // Destroys the connections, each of which closes its own sockets.
    pool->clear();
  }
  // The initial pair closes with its connection; if no connection took it, here.
  if (!mInitialPairUsed) {
    if (mInitialRtpSocket >= 0) ::close(mInitialRtpSocket);
    if (mInitialRtcpSocket >= 0) ::close(mInitialRtcpSocket);
  }
}

// Opens two UDP sockets for RTP and RTCP. The outputs are written only once both exist, so after a
// failure the caller has nothing to close.
bool ConnectionManager::getSocketPair(int& rtpSocket, int& rtcpSocket, unsigned short& rtpPort,
                                      unsigned short& rtcpPort, char* err) {
  clearErr(err);
  // Returns false, the success value, so that callers can return its result directly.
  auto take = [&](const NatHelper::Response& rtp, const NatHelper::Response& rtcp) {
    rtpSocket = rtp->fd;
    rtcpSocket = rtcp->fd;
    rtpPort = rtp->local_port;
    rtcpPort = rtcp->local_port;
    DebugLog(<< "[exiting] err: " << " sock1: " << rtpSocket << " sock2: " << rtcpSocket);
    return false;
  };
  // RTCP on the port after RTP's where it is free: a peer that knows only our
  // RTP port (the LAN rendezvous text carries no other) sends RTCP there.
  for (int attempt = 0; attempt < kAdjacentPairTries; ++attempt) {
    // Port 0: the system hands out a port nobody holds.
    NatHelper::Response rtp = NatHelper::getMapping(0, true, true);
    // Ends the search at once: only an occupied neighbour port is worth another attempt.
    if (rtp->err) {
      setErr(err, rtp->err_text);
      return true;
    }
    // Port 65535 has no neighbour: 65535 + 1 cast to 16 bits is 0, which would ask for any port.
    // With RTP on 40000 the next line asks for 40001; if that fails, 40000 is closed and a new
    // pair is tried.
    if (rtp->local_port < 65535) {
      NatHelper::Response rtcp = NatHelper::getMapping(static_cast<unsigned short>(rtp->local_port + 1), false, true);
      if (!rtcp->err) return take(rtp, rtcp);
    }
    ::close(rtp->fd);
  }
  WarningLog(<< "getSocketPair(): no two adjacent ports free; RTCP goes on any port");
  NatHelper::Response rtp = NatHelper::getMapping(0, true, true);
  if (rtp->err) {
    setErr(err, rtp->err_text);
    return true;
  }
  NatHelper::Response rtcp = NatHelper::getMapping(0, true, true);
  if (rtcp->err) {
    ::close(rtp->fd);
    setErr(err, rtcp->err_text);
    return true;
  }
  return take(rtp, rtcp);
}

// The caller must hold mUdpLock and must not hold mTcpLock, which is taken here for a TCP insert.
// The pool owns the result; marking it as in use is left to fetchConnection().
Connection* ConnectionManager::createLocked(Connection::ConnectionTransportProtocol protocol,
                                            Connection::ConnectionType type, char* err) {
  DebugLog(<< "creating new Connection");
  std::unique_ptr<Connection> made;
  if (protocol == Connection::kTcp) {
    if (type != Connection::kDefaultType && type != Connection::kTcpAlternateType) {
      ErrLog(<< "invalid connection type requested! " << type);
      return nullptr;
    }
    auto transport = std::make_unique<ZavTransport>(mUser, mDomain, mPassword, mRelayServers, mEngine);
    // The ports only fill the constructor's fields, as the pair has no sockets. They are not
    // entered in mUsedPorts, so releasing a TCP connection removes none.
    made = std::make_unique<TcpConnectionPair>(type, Connection::kTransient, mLocalAddress, mRtpPort, mRtcpPort, -1,
                                               -1, std::move(transport));
    // Taken before the move, which leaves made empty.
    Connection* raw = made.get();
    std::lock_guard<std::mutex> tcp(mTcpLock);
    mTcpPool.emplace(raw->id(), std::move(made));
    return raw;
  }
  if (protocol != Connection::kUdp) {
    setErr(err, "connection protocol unknown");
    return nullptr;
  }
  if (type != Connection::kDefaultType) {
    ErrLog(<< "invalid connection type requested! " << type);
    return nullptr;
  }
  auto transport = std::make_unique<UdpTransport>(mUser, mDomain, mPassword, mRelayServers, mEngine);
  // True for the first UDP connection only. Being persistent, it survives release and keeps its
  // ports listed until the manager goes.
  if (!mInitialPairUsed) {
    DebugLog(<< "creating udp connection pair port1: " << mRtpPort << " port2: " << mRtcpPort
             << " fd1: " << mInitialRtpSocket << " fd2: " << mInitialRtcpSocket);
    made = std::make_unique<UdpConnectionPair>(Connection::kDefaultType, Connection::kPersistent, mLocalAddress,
                                               mRtpPort, mRtcpPort, mInitialRtpSocket, mInitialRtcpSocket,
                                               std::move(transport));
    mInitialPairUsed = true;
    mUsedPorts.push_back(mRtpPort);
    mUsedPorts.push_back(mRtcpPort);
  } else {
    int rtp = -1, rtcp = -1;
    unsigned short rtpPort = 0, rtcpPort = 0;
    if (getSocketPair(rtp, rtcp, rtpPort, rtcpPort, err)) {
      ErrLog(<< "fetchConnection(): " << err);
      return nullptr;
    }
    // Transient, so these sockets are closed and their ports forgotten at release.
    made = std::make_unique<UdpConnectionPair>(Connection::kDefaultType, Connection::kTransient, mLocalAddress,
                                               rtpPort, rtcpPort, rtp, rtcp, std::move(transport));
    mUsedPorts.push_back(rtpPort);
    mUsedPorts.push_back(rtcpPort);
  }
  Connection* raw = made.get();
  mUdpPool.emplace(raw->id(), std::move(made));
  return raw;
}

// Mode 0 always creates, mode 1 only looks for an idle connection, and other values look first and
// create if none is found. In mode 1 a null result with an empty err means nothing is idle.
// Holding mUdpLock throughout keeps two callers from getting the same connection.
Connection* ConnectionManager::fetchConnection(Connection::ConnectionTransportProtocol protocol,
                                               Connection::ConnectionType type, int mode, char* err) {
  clearErr(err);
  DebugLog(<< "[called] return_ext: " << mode << " conn_type: " << type);
  std::lock_guard<std::mutex> udp(mUdpLock);
  if (mode != 0) {
    if (protocol != Connection::kUdp && protocol != Connection::kTcp) {
      setErr(err, "invalid protocol");
      return nullptr;
    }
    Pool& pool = protocol == Connection::kUdp ? mUdpPool : mTcpPool;
    // Lives only inside this block, so it is released before createLocked() locks the same
    // non-recursive mutex.
    std::unique_lock<std::mutex> tcp(mTcpLock, std::defer_lock);
    if (protocol == Connection::kTcp) tcp.lock();
    for (auto& [id, connection] : pool) {
      if (connection->type() == type && !connection->inUse()) {
        connection->inUse(true);
        return connection.get();
      }
    }
    if (mode == 1) return nullptr;
  }
  Connection* made = createLocked(protocol, type, err);
  if (made) made->inUse(true);
  DebugLog(<< "[exiting] err: " << (err ? err : ""));
  return made;
}

// The type is cast unchecked: a value outside the enum matches nothing in the pool, and
// createLocked() refuses it.
Connection* ConnectionManager::fetchUdpConnection(int type, int mode, char* err) {
  return fetchConnection(Connection::kUdp, static_cast<Connection::ConnectionType>(type), mode, err);
}

Connection* ConnectionManager::fetchTcpConnection(int type, int mode, char* err) {
  return fetchConnection(Connection::kTcp, static_cast<Connection::ConnectionType>(type), mode, err);
}

// Removes one entry for each port and ignores a port that is not listed. Needs mUdpLock.
void ConnectionManager::forgetPortsLocked(const Connection& connection) {
  for (unsigned short port : {connection.getLocalBindingPort1(), connection.getLocalBindingPort2()}) {
    auto at = std::find(mUsedPorts.begin(), mUsedPorts.end(), port);
    if (at != mUsedPorts.end()) mUsedPorts.erase(at);
  }
}

// Takes back a lent connection, which must still be alive because its protocol and id are read
// first. After release a transient one is gone and the pointer must not be used again.
bool ConnectionManager::releaseConnection(MediaConnection* lent, char* err) {
  clearErr(err);
  if (!lent) return true;
  std::lock_guard<std::mutex> udp(mUdpLock);
  std::lock_guard<std::mutex> tcp(mTcpLock);
  Pool& pool = lent->protocol() == Connection::kUdp ? mUdpPool : mTcpPool;
  auto at = pool.find(lent->id());
  // The id alone is not enough: the pooled object must be the very one handed in.
  if (at == pool.end() || at->second.get() != lent) {
    setErr(err, "connection not in the pool");
    return true;
  }
  Connection* connection = at->second.get();
  connection->inUse(false);
  bool failed = connection->reset(err);
  if (failed) ErrLog(<< "releaseConnection(): " << err);
  if (connection->persistence() == Connection::kTransient) {
    DebugLog(<< "deleteing transient connection: " << connection->id());
    // The ports are read from the connection, so this has to happen before erase() destroys it.
    if (connection->protocol() == Connection::kUdp) forgetPortsLocked(*connection);
    pool.erase(at);
  }
  // A failed reset is reported, but the connection has been given back all the same.
  return failed;
}

// Returns a copy made under the lock, which may be out of date by the time the caller reads it.
std::vector<unsigned short> ConnectionManager::usedPorts() const {
  std::lock_guard<std::mutex> udp(mUdpLock);
  return mUsedPorts;
}

// Counts connections in use as well as idle ones.
size_t ConnectionManager::pooled(Connection::ConnectionTransportProtocol protocol) const {
  std::lock_guard<std::mutex> udp(mUdpLock);
  std::lock_guard<std::mutex> tcp(mTcpLock);
  return protocol == Connection::kUdp ? mUdpPool.size() : mTcpPool.size();
}

}  // namespace korvane
