#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "engine/net/stun/VocalStun.h"

namespace testbed {

// An RFC 3489 Binding server on four sockets: (primary, port), (primary,
// altPort), (alternate, port), (alternate, altPort). CHANGE-REQUEST picks the
// socket that answers; every answer carries MAPPED-ADDRESS, SOURCE-ADDRESS and
// CHANGED-ADDRESS (the alternate address and port). The script below lets a
// test make the answers look as if a NAT stood in between, drop some, or add
// forged ones. Owner thread: start/stop and setScript; one serving thread.
class StunServer {
 public:
  enum class Mapping {
    Real,           // the source as seen
    Fixed,          // the same public address and port for every destination
    PerDestination  // a new public port for each server socket (a symmetric NAT)
  };
  struct Script {
    bool answer = true;             // answer at all
    bool answerChangeIp = true;     // answers that must come from the other address
    bool answerChangePort = true;   // answers that must come from the other port
    bool answerAlternate = true;    // requests that reach the alternate address
    bool changedAddress = true;     // send CHANGED-ADDRESS
    bool mappedAddress = true;      // send MAPPED-ADDRESS
    Mapping mapping = Mapping::Real;
    uint32_t publicAddress = 0;     // with Fixed/PerDestination (host order)
    uint16_t publicPortOffset = 1000;
    // Before each real answer: one answer with the id's last byte flipped, and
    // one with the right id from a socket the request did not go to.
    bool spoofWrongId = false;
    bool spoofWrongSource = false;
    bool suppressRealAnswer = false;  // only the forged ones
    // A restricted-cone NAT's filter: answers from the other address get
    // through only once the client has sent to that address.
    bool changeIpAfterAlternate = false;
  };

  StunServer() = default;
  ~StunServer();
  StunServer(const StunServer&) = delete;
  StunServer& operator=(const StunServer&) = delete;

  // Binds primary and alternate (host order, e.g. 127.0.0.1 and 127.0.0.2) on
  // two ports that are free on both. False with a reason when it cannot.
  bool start(uint32_t primary, uint32_t alternate, std::string* why = nullptr);
  void stop();
  void setScript(const Script& script);

  uint32_t primaryAddress() const { return mAddr[0]; }
  uint32_t alternateAddress() const { return mAddr[1]; }
  uint16_t port() const { return mPort[0]; }
  uint16_t altPort() const { return mPort[1]; }
  std::string serverText() const;  // "a.b.c.d:port"
  // Requests seen with this first id byte (test number); all when 0.
  int requestsSeen(int test = 0) const;

 private:
  void serve();
  void handle(int index, const char* data, int size, uint32_t fromIp, uint16_t fromPort);

  uint32_t mAddr[2] = {0, 0};
  uint16_t mPort[2] = {0, 0};
  int mSock[4] = {-1, -1, -1, -1};  // [addrIndex * 2 + portIndex]
  int mSpoofSock = -1;              // forged answers come from here (primary address, another port)
  mutable std::mutex mLock;
  Script mScript;         // guarded by mLock
  int mSeen[256] = {};    // guarded by mLock
  bool mAlternateContacted = false;  // guarded by mLock
  std::atomic<bool> mStop{false};
  std::thread mThread;
};

}  // namespace testbed
