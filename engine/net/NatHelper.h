#pragma once

#include <memory>
#include <string>

#include "engine/net/stun/VocalStun.h"

namespace korvane {

class ConnectionManager;
class EventListeners;
class MediaEngine;

// The engine's process-wide NAT discovery: at the primary user agent's start it
// maps the SIP, RTP and RTCP ports by STUN, classifies the NAT on the RTP and
// RTCP sockets, reports the type as a network event and makes the media
// connection manager over those sockets. Static members only. Its waits are
// engine properties (NetProperties), read at each init.
//
// Threads: any. init and deInit are serialised by one lock; the force switches
// and the manager pointer have locks of their own. A second init while
// initialised is refused and changes nothing.
class NatHelper {
 public:
  // One mapping's result. fd is the bound socket when the caller asked to keep
  // it (the caller then owns it), else -1.
  struct NatHelperResponse {
    NatHelperResponse(bool err, const std::string& errText, const std::string& localIp, unsigned int localPort,
                      const std::string& mappedIp, unsigned int mappedPort, NatType natType);
    NatHelperResponse(bool err, const std::string& errText);
    NatType nat_type = NatTypeUnknown;
    bool err = true;
    std::string err_text;
    unsigned short local_port = 0;
    std::string mapped_ip;
    std::string local_ip;
    unsigned short mapped_port = 0;
    int fd = -1;
  };
  using Response = std::unique_ptr<NatHelperResponse>;

  // Runs discovery once (true on failure: only for a repeated call). The four
  // strings and the engine go to the connection manager. *sipMapping receives
  // the SIP port's mapping.
  static bool init(EventListeners* listeners, const std::string& stunServer, const std::string& localBindingIp,
                   unsigned int sipLocalPort, unsigned int rtpPort, unsigned int rtcpPort, Response* sipMapping,
                   const std::string& relay1, const std::string& relay2, const std::string& relay3,
                   const std::string& relay4, MediaEngine* engine, char* errText);
  static NatType determineNatType(unsigned short port, int socket1, int socket2);
  // Binds `port` (0, or when it is taken and tryAlternates: a port the system
  // picks) and maps it; with keepSocket the socket stays open in the response.
  static Response getMapping(unsigned short port, bool tryAlternates, bool keepSocket);
  // Maps an already-bound socket, which stays the caller's.
  static Response getMapping(unsigned short port, int socket);
  static bool forceUseZavZur(bool force, char* errText);
  static bool isForcedUsingZavZur();
  static bool forceSymmNatType(bool force, char* errText);
  static bool isForcedUsingSymmNatType();
  static bool initialized();
  static NatType natType();
  static ConnectionManager* getConnectionManager();
  // Stops and releases every connection calls still hold, destroys the manager. Always false.
  static bool deInit();
};

}  // namespace korvane
