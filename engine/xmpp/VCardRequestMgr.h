#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/Mutex.h"
#include "engine/core/KorvaneEventTypes.h"
#include "engine/service/KorvaneXMLContact.h"

namespace korvane {

// What the profile request queue needs of a slot's XMPP user agent.
class VCardSource {
 public:
  virtual ~VCardSource() = default;
  virtual bool isReady() = 0;
  virtual std::string jid() = 0;  // own bare or full chat id
  // True on failure, reason in error (256 bytes).
  virtual bool vCardGet(const std::string& user, const std::string& domain,
                        KorvaneXML::Contact::KorvaneProfilePairReceiver* receiver, char* error) = 0;
};

// Profile (vCard) requests that wait until the server they go to is online:
// the chat domain while the primary user agent's connection is down, a
// gateway (a subdomain of the chat domain) until its presence says available.
// Domains are matched exactly, lower-cased at every use; a domain that is
// neither the chat domain nor a known gateway waits only for the primary
// connection (it goes out with the chat domain's replay). At most
// kMaxRequests wait, each at most the expiry time (a thread of the queue's
// own drops them when due); a request dropped for either reason has its
// receiver told (failure). Receivers and user agents are called with no lock
// held; the network list is fetched with no lock held.
// Receivers must outlive their requests: those still waiting when the queue
// goes are told then. Thread-safe.
class CVCardRequestMgr {
 public:
  using Receiver = KorvaneXML::Contact::KorvaneProfilePairReceiver;
  // The slot's user agent, or null; shared, so it stays while a request uses it.
  using AgentLookup = std::function<std::shared_ptr<VCardSource>(int slot)>;
  // The gateway network names ("msn", ...); false with the reason on failure.
  using NetworkLister = std::function<bool(std::vector<std::string>* names, std::string* error)>;
  static constexpr size_t kMaxRequests = 500;

  CVCardRequestMgr(std::string chatDomain, AgentLookup agents, NetworkLister networks = {},
                   std::chrono::seconds expiry = std::chrono::seconds(300));
  virtual ~CVCardRequestMgr();

  // True on failure (reason in error, 256 bytes); false when sent or queued.
  // An empty jid asks for the user's own profile.
  bool DownloadProfile(const char* jid, Receiver* receiver, int slot, char* error);
  // The primary (slot 0) user agent's connection came up or went down;
  // coming up replays what waits for the chat domain.
  void SetPrimaryUaReady(bool ready, unsigned slot);
  // A presence of a server (a chat id without user); state 1 is online.
  void UpdateServerStatus(const std::string& server, KORV_PRESENCE_STATE state);
  void ResetServerMap();
  // Drops the requests waiting longer than the expiry, telling their receivers
  // ("timeout"). The queue's expiry thread calls it when the oldest is due.
  void ExpireRequests();
  size_t queued() const;

 private:
  struct Request {
    std::string user, domain, jid;
    int slot;
    std::chrono::steady_clock::time_point queuedAt;
    Receiver* receiver;
  };
  void updateServerMap();
  // Under mLock: the server entry deciding for domain, or end.
  std::map<std::string, bool>::iterator serverFor(const std::string& domain);
  void replay(const std::string& server);
  static void tell(const std::vector<Request>& dropped, const char* reason);
  // Under mLock: starts the expiry thread once a request waits.
  void startExpiryLocked();
  void expiryLoop();

  const std::string mChatDomain;
  AgentLookup mAgents;
  NetworkLister mNetworks;
  const std::chrono::seconds mExpiry;

  mutable base::Mutex mLock;
  std::vector<Request> mRequests;        // guarded by mLock
  std::map<std::string, bool> mServers;  // guarded by mLock
  bool mServersListed = false;           // guarded by mLock
  bool mPrimaryUaReady = false;          // guarded by mLock
  bool mStopping = false;                // guarded by mLock
  std::condition_variable mWake;         // a request queued, or stopping
  std::thread mExpiryThread;             // started under mLock, joined by the destructor
};

}  // namespace korvane
