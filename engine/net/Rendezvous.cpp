/*
 * Advertises a user agent as one or two SIP services through DNS service discovery, keeps a map of
 * the peers seen on the network and resolves a peer to address and port on request. thread()
 * registers the names and then browses until shutdown; replies go through browseResult, which
 * merges the interfaces a peer is seen on, to fireRendezvousServiceListener, which tells the
 * listeners and updates the map. serviceResolve and nearby read that map under the same lock.
 * setParams has to come before the thread's start, as the names are registered there. Separate
 * helpers write and parse a text header with address and ports.
 */
#include "engine/net/Rendezvous.h"

#include <arpa/inet.h>
#include <dns_sd.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <poll.h>
#include <sys/time.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <sstream>
#include <vector>

#include "base/Lock.h"
#include "base/Timer.h"
#include "engine/core/EventListeners.h"

#define VELTO_SUBSYSTEM "NET"
#include "base/Log.h"

namespace korvane {

namespace {

constexpr int kErrSize = 256;
constexpr const char* kServiceType = "_sip._udp";

void clearErr(char* err) {
  if (err) err[0] = '\0';
}

template <typename... Args>
void setErr(char* err, const char* format, Args... args) {
  if (err) std::snprintf(err, kErrSize, format, args...);
}
// Being no template, this overload is preferred for a call without arguments, so a percent sign in
// the text is printed and not read as a format.
void setErr(char* err, const char* text) {
  if (err) std::snprintf(err, kErrSize, "%s", text);
}

// Waits for the reference's socket, then lets the library run the callback once.
// kDNSServiceErr_Timeout when nothing came in time.
DNSServiceErrorType processOnce(DNSServiceRef ref, int waitMs) {
  pollfd p{DNSServiceRefSockFD(ref), POLLIN, 0};
  int rc;
  do {
    // DNSServiceProcessResult blocks while there is nothing to read, so the poll has to come first
    // to keep the time limit.
    rc = poll(&p, 1, waitMs);
  } while (rc < 0 && errno == EINTR);
  if (rc <= 0) return kDNSServiceErr_Unknown;  // no reply in time (this dns_sd has no time-out code)
  return DNSServiceProcessResult(ref);
}

// Processes results until `done` is set or waitMs pass: the library may wake
// the socket for its own work before the reply itself.
DNSServiceErrorType processUntil(DNSServiceRef ref, const bool& done, int waitMs) {
  // done is set by a callback that runs inside processOnce on this same thread, so a plain bool is
  // enough. Each round waits only for what is left: with 500 ms in all and a wake-up for the
  // library's own work after 200, the next wait is 300.
  const uint64_t deadline = base::Timer::getMonotonicMs() + static_cast<uint64_t>(waitMs);
  while (!done) {
    const uint64_t now = base::Timer::getMonotonicMs();
    if (now >= deadline) return kDNSServiceErr_Unknown;
    const DNSServiceErrorType rc = processOnce(ref, static_cast<int>(deadline - now));
    if (rc != kDNSServiceErr_NoError) return rc;
  }
  return kDNSServiceErr_NoError;
}

// A decimal port, 1..65535, nothing else.
bool parsePort(const std::string& text, unsigned& out) {
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Rejects "5060x", where parsing stops before the x, as well as "0" and "65536". The output is
  // left untouched on failure.
  if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) return false;
  out = value;
  return true;
}

// Filled by serviceResolveReply. came ends the wait in processUntil; ok says that the host also
// turned into an address. came without ok is a service that answered but whose host could not be
// looked up.
struct ResolveState {
  bool came = false;
  bool ok = false;
  std::string address;
  uint16_t port = 0;
};

struct AddressQuery {
  bool came = false;
  std::string address;
};

void DNSSD_API addressRecordReply(DNSServiceRef, DNSServiceFlags, uint32_t, DNSServiceErrorType errorCode,
                                  const char*, uint16_t type, uint16_t, uint16_t length, const void* data, uint32_t,
                                  void* context) {
  // Errors and records other than a four-byte IPv4 address are passed over without setting came,
  // so the query goes on until its deadline.
  if (errorCode != kDNSServiceErr_NoError || type != kDNSServiceType_A || length != 4 || !context) return;
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, data, text, sizeof text);
  static_cast<AddressQuery*>(context)->address = text;
  static_cast<AddressQuery*>(context)->came = true;
}

// A ".local" host by multicast DNS through the daemon, for systems whose name
// service does not answer such names. Empty when nothing came within waitMs.
std::string queryAddressRecord(const char* host, int waitMs) {
  AddressQuery query;
  DNSServiceRef ref = nullptr;
  if (DNSServiceQueryRecord(&ref, 0, 0, host, kDNSServiceType_A, kDNSServiceClass_IN, addressRecordReply,
                            &query) != kDNSServiceErr_NoError) {
    return {};
  }
  processUntil(ref, query.came, waitMs);
  // Has to happen before the return: the callback holds a pointer to the local query, and no
  // callback runs for a released reference.
  DNSServiceRefDeallocate(ref);
  return query.address;
}

void DNSSD_API serviceResolveReply(DNSServiceRef, DNSServiceFlags flags, uint32_t, DNSServiceErrorType errorCode,
                                   const char* fullName, const char* hostTarget, uint16_t port, uint16_t, const unsigned char*,
                                   void* context) {
  if (errorCode != kDNSServiceErr_NoError || !context) return;
  auto* state = static_cast<ResolveState*>(context);
  // Set before the host lookup, so the caller's wait ends even when that lookup fails.
  state->came = true;
  // The library hands the port over in network byte order: 5060 is 0x13C4 and would read as 0xC413
  // on a little-endian machine.
  state->port = ntohs(port);
  char stamp[32];
  Rendezvous::printTimeStamp(stamp);
  DebugLog(<< "serviceResolveReply(): " << stamp << "     " << (fullName ? fullName : "") << " can be reached at "
           << (hostTarget ? hostTarget : "") << ":" << state->port);
  if (flags) DebugLog(<< "serviceResolveReply():  Flags: " << std::hex << flags);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  const int rc = hostTarget ? getaddrinfo(hostTarget, nullptr, &hints, &found) : EAI_NONAME;
  if (rc != 0 || !found) {
    if (found) freeaddrinfo(found);
    // Runs a second query with a reference of its own inside the callback of the first. It may
    // wait for kResolveWaitMs again, so a whole serviceResolve can take longer than one such wait.
    const std::string viaDaemon = hostTarget ? queryAddressRecord(hostTarget, Rendezvous::kResolveWaitMs) : "";
    if (!viaDaemon.empty()) {
      state->address = viaDaemon;
      state->ok = true;
      DebugLog(<< "serviceResolveReply(): addr quad: " << viaDaemon);
      return;
    }
    WarningLog(<< "serviceResolveReply(): failed to resolve address for host " << (hostTarget ? hostTarget : "")
               << ": " << gai_strerror(rc));
    state->ok = false;
    return;
  }
  char text[INET_ADDRSTRLEN] = {};
  // The hints asked for AF_INET, which makes this cast valid. Only the first address found is
  // used.
  inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, text, sizeof text);
  freeaddrinfo(found);
  state->address = text;
  state->ok = true;
  DebugLog(<< "serviceResolveReply(): addr quad: " << text);
}

}  // namespace

// Static, so the Rendezvous objects of the process share one flag, one peer map and the two locks.
std::atomic<bool> Rendezvous::mInitialized{false};
uint32_t Rendezvous::mOpInterface = 0;
std::map<std::string, std::string> Rendezvous::mNearByVeltos;
base::RWMutex Rendezvous::mServiceResolveLock;
base::RWMutex Rendezvous::mRendezvousListenerLock;

Rendezvous::Rendezvous(int uaId, EventListeners* listeners) : mListeners(listeners), mUaId(uaId) {}

Rendezvous::~Rendezvous() {
  DebugLog(<< "~Rendezvous(): [called]");
  // The order matters: the thread uses the service references until it ends, so they may be
  // released only after the join.
  shutdown();
  join();
  releaseAll();
}

// The buffer must hold 32 bytes. Hours are padded with a blank and milliseconds with zeros: 7000
// microseconds after 9:05:03 gives " 9:05:03.007", followed by two blanks.
void Rendezvous::printTimeStamp(char* out) {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  tm local{};
  localtime_r(&tv.tv_sec, &local);
  std::snprintf(out, 32, "%2d:%02d:%02d.%03d  ", local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(tv.tv_usec / 1000));
}

bool Rendezvous::setParams(const std::string& username, const std::string& usernameString,
                           const std::string& sipDomain, const std::string& localAddress, uint16_t sipPort,
                           const std::string& /*version*/, char* err) {
  clearErr(err);
  DebugLog(<< "setParams(): called with username: " << username << " username_string: " << usernameString);
  DebugLog(<< "setParams(): called with ip_addr: " << localAddress << " service_port: " << sipPort);
  DebugLog(<< "setParams(): called with proxy/sip_domain: " << sipDomain);
  // The thread reads the names without a lock, so they may not change once it has registered them.
  // resetShutdownFlag clears the flag for the next run.
  if (mInitialized) {
    setErr(err, "already initialized!");
    ErrLog(<< "setParams(): " << err);
    return true;
  }
  const std::string user = "sip:" + username + "@" + sipDomain;
  const std::string second = usernameString.empty() ? std::string() : "sip:" + usernameString + "@" + sipDomain;
  // Both names are checked before either is stored, so a refused call leaves the earlier
  // parameters in place.
  for (const std::string* name : {&user, &second}) {
    if (name->size() > kMaxServiceName) {
      setErr(err, "service name too large!");
      ErrLog(<< "setParams(): " << err << " size: " << name->size());
      return true;
    }
  }
  mUserServiceName = user;
  // An empty username string withdraws the second service (it is not kept from before).
  mUsernameStringServiceName = second;
  // Interface index 0 leaves the choice of interfaces to dns_sd, for registering, browsing and
  // resolving alike.
  mOpInterface = 0;
  mServicePort = sipPort;
  return false;
}

// Carries the daemon's verdict from the callback back to serviceRegister. came is separate from
// code, so that the wait can tell a reply with an error from no reply yet.
struct RegisterReply {
  bool came = false;
  DNSServiceErrorType code = kDNSServiceErr_Unknown;
};

void DNSSD_API serviceRegisterReplyCallBack(DNSServiceRef, DNSServiceFlags, DNSServiceErrorType errorCode,
                                            const char* name, const char* regtype, const char* domain, void* context) {
  DebugLog(<< "serviceRegisterReplyCallBack(): Got a reply for " << (name ? name : "") << "." << (regtype ? regtype : "")
           << (domain ? domain : "") << ": ");
  auto* result = static_cast<RegisterReply*>(context);
  if (result) {
    result->code = errorCode;
    result->came = true;
  }
  if (errorCode == kDNSServiceErr_NoError) {
    DebugLog(<< "serviceRegisterReplyCallBack(): Name now registered and active");
  } else if (errorCode == kDNSServiceErr_NameConflict) {
    // Another host advertises the same identity: ours stays off the network.
    WarningLog(<< "serviceRegisterReplyCallBack(): Name in use, please choose another");
  } else {
    ErrLog(<< "serviceRegisterReplyCallBack(): Error " << errorCode);
  }
}

// Registers one name and waits for the daemon's verdict; 1 picks the user's service, another value
// the username string's. The reference stays open on success, because the service is advertised
// only as long as it is; releaseAll ends that.
bool Rendezvous::serviceRegister(int which, char* err) {
  const std::string& name = which == 1 ? mUserServiceName : mUsernameStringServiceName;
  DNSServiceRef& ref = which == 1 ? mUserRegistration : mUsernameStringRegistration;
  DebugLog(<< "serviceRegister(): Registering Service " << name << "._sip._udp.local.");
  // The callback gets a pointer to this local, so the registration's reference must not be
  // processed again once this method has returned.
  RegisterReply reply;
  DNSServiceErrorType rc = DNSServiceRegister(&ref, mOpInterface, 0, name.c_str(), "_sip._udp.", "", nullptr,
                                              htons(mServicePort), 0, nullptr, serviceRegisterReplyCallBack, &reply);
  if (rc != kDNSServiceErr_NoError) {
    ErrLog(<< "serviceRegister(): DNSServiceRegister returned " << rc);
    // Cleared so that releaseAll does not release a reference that was never made.
    ref = nullptr;
  } else {
    DebugLog(<< "serviceRegister(): DNSServiceRegister returned OK!");
    // The library may wake us for its own work before the daemon's reply: wait
    // for the reply itself, within one deadline.
    const uint64_t deadline = base::Timer::getMonotonicMs() + kRegisterWaitMs;
    while (rc == kDNSServiceErr_NoError && !reply.came) {
      const uint64_t now = base::Timer::getMonotonicMs();
      // Shutdown is looked at between waits and not during one, so a stop may be noticed only when
      // kRegisterWaitMs has passed.
      if (now >= deadline || isShutdown()) {
        rc = kDNSServiceErr_Unknown;
        break;
      }
      rc = processOnce(ref, static_cast<int>(deadline - now));
    }
    // Without an error the loop ends only when the reply is there, and then the daemon's own code
    // decides.
    if (rc == kDNSServiceErr_NoError) rc = reply.code;
  }
  if (rc != kDNSServiceErr_NoError) {
    setErr(err, "DNSServiceProcessResult returned %d (2)", static_cast<int>(rc));
    ErrLog(<< "serviceRegister(): " << err);
    return true;
  }
  DebugLog(<< "serviceRegister(): DNSServiceProcessResult returned OK! (2)");
  return false;
}

bool Rendezvous::init(char* err) {
  clearErr(err);
  // The second service is optional and tried only after the first succeeded. If it fails, the
  // first stays registered until thread() reaches releaseAll, and mInitialized stays false.
  if (serviceRegister(1, err) || (!mUsernameStringServiceName.empty() && serviceRegister(2, err))) {
    ErrLog(<< "init(): serviceRegister returned an error");
    return true;
  }
  mInitialized = true;
  return false;
}

void DNSSD_API serviceBrowseReplyCallBack(DNSServiceRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                          DNSServiceErrorType errorCode, const char* serviceName, const char* regtype,
                                          const char* replyDomain, void* context) {
  if (errorCode != kDNSServiceErr_NoError || !context) return;
  const bool added = (flags & kDNSServiceFlagsAdd) != 0;
  DebugLog(<< "serviceBrowseReplyCallBack(): " << (added ? "Add" : "Rmv") << " flags: " << flags
           << " if: " << interfaceIndex << " domain: " << (replyDomain ? replyDomain : "")
           << " type: " << (regtype ? regtype : "") << " name: " << (serviceName ? serviceName : ""));
  // Null strings are turned into empty ones, as a std::string must not be built from null.
  static_cast<Rendezvous*>(context)->browseResult(added, replyDomain ? replyDomain : "", regtype ? regtype : "",
                                                  serviceName ? serviceName : "", interfaceIndex);
}

bool Rendezvous::serviceBrowse(DNSServiceRef* ref, char* err) {
  const DNSServiceErrorType rc =
      DNSServiceBrowse(ref, 0, mOpInterface, kServiceType, nullptr, serviceBrowseReplyCallBack, this);
  // Written on success as well, with code 0, so the return value and not err tells whether
  // browsing started.
  setErr(err, "DNSServiceBrowse returned %d\n", static_cast<int>(rc));
  if (rc != kDNSServiceErr_NoError) {
    ErrLog(<< "serviceBrowse(): " << err);
    *ref = nullptr;
    return true;
  }
  return false;
}

void Rendezvous::browseResult(bool added, const std::string& replyDomain, const std::string& serviceType,
                              const std::string& instanceName, uint32_t interfaceIndex) {
  if (added) {
    // The daemon reports a peer once for each interface, and only the first arrival and the last
    // departure are passed on. Added on 2 and 3, then removed from 2, a peer causes one online
    // event; its removal from 3 causes the offline event. The browse callback runs inside
    // thread(), so mSeenOn needs no lock there.
    std::set<uint32_t>& on = mSeenOn[instanceName];
    const bool known = !on.empty();
    on.insert(interfaceIndex);
    if (known) return;
  } else {
    const auto it = mSeenOn.find(instanceName);
    // A removal for a name that is not in mSeenOn falls through and is still reported as offline.
    if (it != mSeenOn.end()) {
      it->second.erase(interfaceIndex);
      if (!it->second.empty()) return;
      mSeenOn.erase(it);
    }
  }
  char stamp[32];
  printTimeStamp(stamp);
  std::string user;
  std::string domain;
  const size_t sip = instanceName.find("sip:");
  if (sip != std::string::npos) {
    DebugLog(<< "browseResult(): " << instanceName << " is a SIP service/user");
    const size_t colon = instanceName.find(':');
    const std::string rest = instanceName.substr(colon + 1);
    const size_t at = rest.find('@');
    if (at == std::string::npos) {
      user = rest;
    } else {
      user = rest.substr(0, at);
      domain = rest.substr(at + 1, rest.find(':', at + 1) == std::string::npos ? std::string::npos
                                                                                : rest.find(':', at + 1) - at - 1);
    }
    if (user.empty()) DebugLog(<< "browseResult(): Invalid mDNS service name: " << instanceName);
  }
  DebugLog(<< "browseResult(): firing fireRendezvousServiceListener");
  fireRendezvousServiceListener(stamp, added ? KORVRE_CAME_ONLINE : KORVRE_WENT_OFFLINE, replyDomain, serviceType,
                                instanceName, user, domain, "");
}

void Rendezvous::fireRendezvousServiceListener(const char* timestamp, KORV_RENDEZVOUS_EVENT event,
                                               const std::string& replyDomain, const std::string& serviceType,
                                               const std::string& instanceName, const std::string& user,
                                               const std::string& userDomain, const std::string& usernameString) {
  // Held during the listener call too, so a listener must not call nearby() or serviceResolve()
  // from within it: both take this lock.
  base::WriteLock lock(mRendezvousListenerLock);
  if (isShutdown()) return;
  DebugLog(<< "fireRendezvousServiceListener(): fire rendezvousListener for: " << instanceName);
  // This runs beneath the C code of dns_sd, through which no exception may pass. The map below is
  // updated even when a listener throws.
  try {
    if (mListeners) {
      mListeners->fireEventReceived(timestamp, event, replyDomain.c_str(), serviceType.c_str(), instanceName.c_str(),
                                    mUaId, user.c_str(), usernameString.c_str());
    }
  } catch (...) {
    ErrLog(<< "fireRendezvousServiceListener(): RendezvousListener failed to fire!");
  }
  const auto key = [&](const std::string& name) {
    return replyDomain.empty() ? name : name + "@" + userDomain;
  };
  std::vector<std::string> keys;
  if (!user.empty()) keys.push_back(key(user));
  if (!usernameString.empty()) keys.push_back(key(usernameString));
  if (event == KORVRE_WENT_OFFLINE) {
    DebugLog(<< "fireRendezvousServiceListener(): went offline: " << instanceName << " to map");
    for (const auto& k : keys) mNearByVeltos.erase(k);
    mNearByVeltos.erase(instanceName);
  } else if (event == KORVRE_CAME_ONLINE) {
    // Assumes that the instance name and all keys are new, so the map cannot grow past the limit;
    // a peer already in it is refreshed even when the map is full. The listeners have heard of a
    // refused peer by now, but serviceResolve will call it not near by.
    if (mNearByVeltos.size() + keys.size() + 1 > kMaxNearby && mNearByVeltos.count(instanceName) == 0) {
      WarningLog(<< "fireRendezvousServiceListener(): " << kMaxNearby << " peers nearby already; not kept: "
                 << instanceName);
      return;
    }
    for (const auto& k : keys) {
      DebugLog(<< "fireRendezvousServiceListener(): came online: " << k);
      mNearByVeltos[k] = instanceName;
    }
    mNearByVeltos[instanceName] = instanceName;
  } else {
    WarningLog(<< "fireRendezvousServiceListener(): Unknown Rendezvous Event " << static_cast<int>(event));
  }
}

void Rendezvous::thread() {
  char err[kErrSize] = {};
  // If registering or browsing fails, mBrowseRef is null, the loop is skipped and the clean-up at
  // the end still runs.
  if (init(err)) {
    ErrLog(<< "thread(): initialization failed: " << err);
  } else if (serviceBrowse(&mBrowseRef, err)) {
    ErrLog(<< "thread(): ERROR: " << err);
  }
  while (mBrowseRef && !isShutdown()) {
    pollfd p{DNSServiceRefSockFD(mBrowseRef), POLLIN, 0};
    // The one-second limit is what lets the loop notice a shutdown while the network is quiet.
    const int rc = poll(&p, 1, 1000);
    if (rc < 0) {
      if (errno == EINTR) continue;
      ErrLog(<< "thread(): ERROR while select: " << errno);
      break;
    }
    if (rc == 0) continue;
    // Runs the browse callback, and with it browseResult and the listeners, on this thread.
    const DNSServiceErrorType result = DNSServiceProcessResult(mBrowseRef);
    if (result != kDNSServiceErr_NoError) {
      setErr(err, "DNSServiceProcessResult returned %d\n", static_cast<int>(result));
      ErrLog(<< "thread(): " << err);
      // A reference that failed is given up and a new browse started. That one reports present
      // peers again, but mSeenOn still holds them, so they cause no second online event. The pause
      // after it keeps repeated errors from turning this into a busy loop.
      DNSServiceRefDeallocate(mBrowseRef);
      mBrowseRef = nullptr;
      if (serviceBrowse(&mBrowseRef, err)) {
        ErrLog(<< "thread(): ERROR: " << err);
        break;
      }
      waitForShutdown(500);
    }
  }
  DebugLog(<< "thread(): DNSServiceRefDeallocate");
  // Also closes the two registrations, which takes this user agent's services off the network.
  releaseAll();
  // Peers seen by this run are not known to be nearby any more.
  mSeenOn.clear();
  base::WriteLock lock(mRendezvousListenerLock);
  mNearByVeltos.clear();
}

void Rendezvous::releaseAll() {
  // The references are set to null, so the destructor can call this again after thread() has done
  // so.
  for (DNSServiceRef* ref : {&mBrowseRef, &mUserRegistration, &mUsernameStringRegistration}) {
    if (*ref) DNSServiceRefDeallocate(*ref);
    *ref = nullptr;
  }
}

void Rendezvous::resetShutdownFlag() {
  base::ThreadIf::resetShutdownFlag();
  // Lets setParams accept new names before the thread is started again.
  mInitialized = false;
}

std::map<std::string, std::string> Rendezvous::nearby() {
  base::ReadLock lock(mRendezvousListenerLock);
  // Returns a copy made under the lock, so the caller can walk it while browsing goes on.
  return mNearByVeltos;
}

bool Rendezvous::serviceResolve(const std::string& user, const std::string& domain, bool* nearby, char* address,
                                size_t addressSize, uint16_t* port, char* err) {
  clearErr(err);
  // Lets one resolve run at a time across all objects. It is taken before the listener lock, an
  // order other code needing both has to keep.
  base::WriteLock resolveLock(mServiceResolveLock);
  std::string instance;
  {
    // Held just for the lookup: browse events need this lock for writing and would otherwise wait
    // for the whole network exchange.
    base::ReadLock lock(mRendezvousListenerLock);
    const auto it = mNearByVeltos.find(user + "@" + domain);
    if (it != mNearByVeltos.end()) instance = it->second;
  }
  // A peer that is not in the map is no error. The result is false and address and port stay
  // untouched, so the caller has to look at *nearby before using them.
  if (instance.empty()) {
    DebugLog(<< "serviceResolve(): " << user << "@" << domain << " is not near by");
    if (nearby) *nearby = false;
    return false;
  }
  DebugLog(<< "serviceResolve(): " << user << "@" << domain << " is near by");
  if (nearby) *nearby = true;
  DebugLog(<< "serviceResolve(): Resolving via mDNS for service instance name: " << instance);
  ResolveState state;
  DNSServiceRef ref = nullptr;
  DNSServiceErrorType rc = DNSServiceResolve(&ref, 0, mOpInterface, instance.c_str(), kServiceType, "local",
                                             serviceResolveReply, &state);
  if (rc != kDNSServiceErr_NoError) {
    setErr(err, "serviceResolve Error: %d", static_cast<int>(rc));
    ErrLog(<< "serviceResolve(): " << err);
    return true;
  }
  rc = processUntil(ref, state.came, kResolveWaitMs);
  // A time-out is only logged here; state.ok is still false then and leads to the error below.
  if (rc != kDNSServiceErr_NoError) ErrLog(<< "serviceResolve(): DNSServiceProcessResult returned " << rc);
  DNSServiceRefDeallocate(ref);
  if (!state.ok) {
    setErr(err, "Rendezvous Service failed to resolve on call back");
    ErrLog(<< "serviceResolve(): " << err);
    return true;
  }
  if (!address || state.address.size() + 1 > addressSize) {
    ErrLog(<< "serviceResolve(): ipaddr size " << addressSize << " too small to fit results!");
    setErr(err, "ipaddr size too small to fit results!");
    return true;
  }
  std::memcpy(address, state.address.c_str(), state.address.size() + 1);
  if (port) *port = state.port;
  DebugLog(<< "serviceResolve(): resolved addr: " << state.address << " resolved port: " << state.port);
  return false;
}

bool Rendezvous::getRendezvousSipHeader(char* out, size_t size, const std::string& address, unsigned sipPort,
                                        unsigned rtpPort, char* err) {
  clearErr(err);
  const std::string header = "a1 " + address + " n1 " + std::to_string(sipPort) + " r0 " + std::to_string(rtpPort);
  DebugLog(<< "getRendezvousSipHeader(): redezvous header: " << header);
  // For a size of 0 the subtraction wraps to the largest value and the length test lets everything
  // through, hence the separate test for 0.
  if (!out || header.size() > size - 1 || size == 0) {
    setErr(err, "buffer size too small!");
    ErrLog(<< "getRendezvousSipHeader(): " << err);
    return true;
  }
  std::memcpy(out, header.c_str(), header.size() + 1);
  return false;
}

bool Rendezvous::isOwnAddress(const std::string& address) {
  in_addr wanted{};
  // Text that is no IPv4 address, or an interface list that cannot be read, counts as not ours, so
  // the header is refused in both cases.
  if (inet_pton(AF_INET, address.c_str(), &wanted) != 1) return false;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool own = false;
  for (ifaddrs* i = list; i && !own; i = i->ifa_next) {
    if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET) {
      // Both sides are in network byte order, so they compare without conversion.
      own = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr == wanted.s_addr;
    }
  }
  freeifaddrs(list);
  return own;
}

bool Rendezvous::parseRendezvousHeader(const std::string& header, std::string& address, unsigned& sipPort,
                                       unsigned& rtpPort, char* err) {
  static std::mutex parseLock;
  std::lock_guard<std::mutex> lock(parseLock);
  clearErr(err);
  DebugLog(<< "parseRendezvousHeader(): called with header: " << header);
  std::istringstream in(header);
  std::vector<std::string> tokens;
  for (std::string t; in >> t;) tokens.push_back(t);
  // Strictly: a1 <address> n1 <port> r0 <port> [a0 <value>], nothing else.
  const char* missing = nullptr;
  // Each size test stands before the index it protects, and the first field that is missing names
  // the error.
  if (tokens.empty() || tokens[0] != "a1") {
    missing = "invalid redezvous header. a1 field not found";
  } else if (tokens.size() < 3 || tokens[2] != "n1") {
    missing = "invalid redezvous header. n1 field not found";
  } else if (tokens.size() < 5 || tokens[4] != "r0") {
    missing = "invalid redezvous header. r0 field not found";
  }
  if (missing) {
    setErr(err, missing);
    ErrLog(<< "parseRendezvousHeader(): " << err);
    return true;
  }
  in_addr check{};
  unsigned sip = 0;
  unsigned rtp = 0;
  // Six tokens are the plain header, eight the one with a0 at the end; the value after a0 is
  // accepted without being looked at.
  const bool tail = tokens.size() == 6 || (tokens.size() == 8 && tokens[6] == "a0");
  // The address must be the whole token: inet_pton stops at a zero byte.
  if (tokens.size() < 6 || !tail || tokens[1].find('\0') != std::string::npos ||
      inet_pton(AF_INET, tokens[1].c_str(), &check) != 1 || !parsePort(tokens[3], sip) || !parsePort(tokens[5], rtp)) {
    setErr(err, "invalid redezvous header. malformed field");
    ErrLog(<< "parseRendezvousHeader(): " << err);
    return true;
  }
  if (!isOwnAddress(tokens[1])) {
    // Anyone on the network may advertise any name: only a header naming us is trusted.
    setErr(err, "rendezvous header ignored: address is not this machine's");
    WarningLog(<< "parseRendezvousHeader(): header for " << tokens[1] << " ignored: not one of our addresses");
    return true;
  }
  // The outputs are written only after all checks, so a refused header leaves the caller's values
  // as they were.
  address = tokens[1];
  sipPort = sip;
  rtpPort = rtp;
  DebugLog(<< "parseRendezvousHeader(): parsed local ipaddr: " << address << " local sip_port: " << sipPort
           << " remote rtp_port: " << rtpPort);
  return false;
}

}  // namespace korvane
