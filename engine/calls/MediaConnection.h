#pragma once

#include <string>

namespace korvane {

class CodecSelection;

// What the SDP code needs of a media connection (a socket pair, or a relay
// allocation): where a peer reaches it, and the peer's codec selection once an
// offer and answer agree. The connection pairs of the network layer implement
// it. Booleans are true on failure, with the reason in `err` (256 characters).
class MediaConnection {
 public:
  enum Protocol : int { kUdp = 0, kZavTcp = 1 };  // int: any number passed in can be refused

  struct PublicAddress {
    bool natted = false;
    bool overRelay = false;
    bool tcpNeeded = false;
    std::string address;
    unsigned rtpPort = 0;
    unsigned rtcpPort = 0;
  };

  virtual ~MediaConnection() = default;
  virtual std::string id() const = 0;
  virtual Protocol protocol() const = 0;
  virtual bool getPubliclyAddressableIpAddressPortPair(PublicAddress& out, char* err, bool forceRelay) = 0;
  // The selection stays the caller's; the connection keeps a copy.
  virtual bool setSendCodec(const CodecSelection& selection, char* err) = 0;
};

// Lends media connections out and takes them back. A lent connection stays
// valid until it is released.
class MediaConnectionPool {
 public:
  static constexpr int kMediaType = 0;
  static constexpr int kReuseOrCreate = 2;
  virtual ~MediaConnectionPool() = default;
  virtual MediaConnection* fetchUdpConnection(int type, int mode, char* err) = 0;
  virtual MediaConnection* fetchTcpConnection(int type, int mode, char* err) = 0;
  virtual bool releaseConnection(MediaConnection* connection, char* err) = 0;
};

}  // namespace korvane
