#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "base/RWMutex.h"
#include "base/ThreadIf.h"
#include "engine/core/KorvaneEventTypes.h"

typedef struct _DNSServiceRef_t* DNSServiceRef;

namespace korvane {

class EventListeners;

// Local-network presence by DNS service discovery (the system's dns_sd
// interface, Avahi's compatibility library on Linux): advertises the user's SIP
// identities as "_sip._udp" services on the SIP port, browses for other such
// services, fires a rendezvous event for each that comes or goes, keeps the
// class-wide map of peers nearby, and resolves a nearby peer to its address
// and port. Writes and reads the rendezvous header that calls between nearby
// peers carry.
//
// Every wait on the daemon has a time-out (registration replies 5 s, resolves
// 1 s, the browse loop polls every second), so shut-down never hangs on it.
// The map is cleared when the thread ends and holds at most kMaxNearby peers.
//
// Threads: thread() registers, browses and fires events (the listeners run on
// it). serviceResolve, the header operations and the map readers run on their
// callers' threads. Lock order: the resolve lock, then the map lock.
class Rendezvous : public base::ThreadIf {
 public:
  static constexpr size_t kMaxServiceName = 64;
  static constexpr size_t kMaxNearby = 256;
  static constexpr int kRegisterWaitMs = 5000;
  static constexpr int kResolveWaitMs = 1000;

  Rendezvous(int uaId, EventListeners* listeners);
  ~Rendezvous() override;

  // user name, username string (empty: no second service), SIP domain, local
  // address and version (not used), SIP port. True on failure.
  bool setParams(const std::string& username, const std::string& usernameString, const std::string& sipDomain,
                 const std::string& localAddress, uint16_t sipPort, const std::string& version, char* err);
  void thread() override;
  bool init(char* err);
  void resetShutdownFlag();

  // Whether user@domain is nearby and, if so, its address and port. True on failure.
  static bool serviceResolve(const std::string& user, const std::string& domain, bool* nearby, char* address,
                             size_t addressSize, uint16_t* port, char* err);
  // "a1 <address> n1 <sip port> r0 <rtp port>". True on failure.
  static bool getRendezvousSipHeader(char* out, size_t size, const std::string& address, unsigned sipPort,
                                     unsigned rtpPort, char* err);
  // Reads a header made by getRendezvousSipHeader (optionally followed by "a0"
  // and one value), strictly token by token. A header whose address is not one
  // of this machine's own is refused: any host may advertise any name. True on
  // failure, outputs then untouched.
  static bool parseRendezvousHeader(const std::string& header, std::string& address, unsigned& sipPort,
                                    unsigned& rtpPort, char* err);
  // Whether the dotted IPv4 address is one of this machine's interface addresses.
  static bool isOwnAddress(const std::string& address);
  static void printTimeStamp(char* out);

  // A browse result, as the daemon's callback hands it on (also for tests). A
  // service seen on several interfaces is one peer: it comes with the first and
  // goes with the last.
  void browseResult(bool added, const std::string& replyDomain, const std::string& serviceType,
                    const std::string& instanceName, uint32_t interfaceIndex = 0);
  // A copy of the nearby map.
  static std::map<std::string, std::string> nearby();

  const std::string& userServiceName() const { return mUserServiceName; }
  const std::string& usernameStringServiceName() const { return mUsernameStringServiceName; }

 private:
  bool serviceRegister(int which, char* err);
  bool serviceBrowse(DNSServiceRef* ref, char* err);
  void fireRendezvousServiceListener(const char* timestamp, KORV_RENDEZVOUS_EVENT event, const std::string& domain,
                                     const std::string& serviceType, const std::string& instanceName,
                                     const std::string& user, const std::string& userDomain,
                                     const std::string& usernameString);
  void releaseAll();

  std::string mUserServiceName;
  std::string mUsernameStringServiceName;
  uint16_t mServicePort = 0;
  DNSServiceRef mUserRegistration = nullptr;
  DNSServiceRef mUsernameStringRegistration = nullptr;
  DNSServiceRef mBrowseRef = nullptr;
  std::map<std::string, std::set<uint32_t>> mSeenOn;  // instance -> interfaces; browse thread
  EventListeners* mListeners;  // not owned
  int mUaId;

  static std::atomic<bool> mInitialized;  // set by the thread, read by setParams
  static uint32_t mOpInterface;
  static std::map<std::string, std::string> mNearByVeltos;  // guarded by mRendezvousListenerLock
  static base::RWMutex mServiceResolveLock;
  static base::RWMutex mRendezvousListenerLock;
};

}  // namespace korvane
