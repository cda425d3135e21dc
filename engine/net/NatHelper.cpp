/*
 * Uses a STUN server to learn how the NAT maps local UDP ports and what kind of NAT it is. init()
 * stores the settings in one process-wide State, maps the SIP port, then maps the RTP and RTCP
 * ports while keeping their sockets, classifies the NAT with those sockets and hands them to a new
 * ConnectionManager. Most STUN failures are reported by text or event but do not stop init().
 * deInit() must run before init() can do its work again.
 */
#include "engine/net/NatHelper.h"

#define VELTO_SUBSYSTEM "NET"
#include "base/Log.h"
#include "engine/core/EventListeners.h"
#include "engine/net/ConnectionManager.h"
#include "engine/net/NetProperties.h"
#include "engine/net/stun/VocalUdp.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <shared_mutex>

namespace korvane {

namespace {

// Alternates after the first try: attempts 0 to 5, so at most six sockets are opened for one
// mapping.
constexpr int kAlternates = 5;

// The single record behind the static methods. initLock is taken first and held for a whole init
// or deInit; flagLock and managerLock are taken inside it for short stretches and not together, so
// flag readers need not wait for a discovery.
struct State {
  std::mutex initLock;  // serialises init and deInit
  std::shared_mutex flagLock;
  bool initialized = false;  // guarded by flagLock
  bool forceTcp = false;     // guarded by flagLock
  bool forceSymm = false;    // guarded by flagLock
  std::mutex managerLock;
  std::unique_ptr<ConnectionManager> manager;  // guarded by managerLock
  // Written by init under initLock before other users start.
  EventListeners* listeners = nullptr;
  std::string stunServer;
  std::string localBinding;
  // Atomic because natType() reads it without a lock while init, deInit or getMapping may write
  // it.
  std::atomic<int> natType{NatTypeUnknown};
  Stun::NatTestOptions testOptions;  // from the properties at init
  int mappingWaitMs = 500;
};

State& state() {
  static State s;
  return s;
}

std::string dotted(uint32_t addr) {
  in_addr a{htonl(addr)};
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

// A caller's buffer must hold 256 bytes; longer text is cut and still ends in a NUL. A null buffer
// is skipped.
void copyErr(char* errText, const std::string& text) {
  if (errText) std::snprintf(errText, 256, "%s", text.c_str());
}

// Ties one result of Stun::stunNatType() to the event for the listeners, the log line and the text
// sent with the event. A new NAT type needs a row in the table, or determineNatType() reports it
// as a failed discovery.
struct EventRow {
  int result;
  KORV_NETWORK_EVENT_TYPE event;
  const char* log;
  const char* text;
};
constexpr EventRow kEvents[] = {
    {NatTypeUnknown, KORVNET_NAT_UNKNOWN, "Some error detetecting NAT type", "Unknown NAT/Firewall type"},
    {NatTypeOpen, KORVNET_NAT_OPEN, "NAT type: Open", "NAT Type is Open"},
    {NatTypeFullCone, KORVNET_NAT_FULL_CONE, "NAT type: Full Cone Nat", "NAT Type is Full Cone"},
    {NatTypeRestricted, KORVNET_NAT_RESTRICTED, "NAT Type: Address Restricted Nat", "NAT Type is Restricted"},
    {NatTypePortRestricted, KORVNET_NAT_PORT_RESTRICTED, "Port Restricted Nat", "NAT Type is Port Restricted"},
    {NatTypeSymmetric, KORVNET_NAT_SYMMETRIC, "NAT Type: Symmetric Nat", "Symmetric NAT Type"},
    {NatTypeSymmetricFirewall, KORVNET_SYMMETRIC_FIREWALL, "NAT Type: Symmetric Firewall", "Symmetric Firewall"},
    {NatTypeBlocked, KORVNET_NAT_BLOCKED, "Blocked or could not reach STUN server", "NAT/Firewall type is BLOCKED!"},
    {NatTypeFailure, KORVNET_NAT_DISCOVERY_FAILED, "Some error detetecting NAT type",
     "Your NAT/Firewall discovery resulted in failure!"},
};

void fire(KORV_NETWORK_EVENT_TYPE event, const char* text) {
  if (state().listeners) state().listeners->fireEventReceived(event, text);
}

}  // namespace

NatHelper::NatHelperResponse::NatHelperResponse(bool error, const std::string& errorText, const std::string& localIp,
                                                unsigned int localPort, const std::string& mappedIp,
                                                unsigned int mappedPort, NatType type)
    : nat_type(type),
      err(error),
      err_text(errorText),
      local_port(static_cast<unsigned short>(localPort)),
      mapped_ip(mappedIp),
      local_ip(localIp),
      mapped_port(static_cast<unsigned short>(mappedPort)) {
  DebugLog(<< "nat_type: " << nat_type << " local_ip: " << local_ip << " local_port: " << local_port
           << " mapped_ip: " << mapped_ip << " mapped_port: " << mapped_port);
}

NatHelper::NatHelperResponse::NatHelperResponse(bool error, const std::string& errorText)
    : err(error), err_text(errorText) {}

// Asks the STUN server how an already open socket is seen from outside. Nothing here closes the
// socket; that stays with the caller, also on failure.
NatHelper::Response NatHelper::getMapping(unsigned short port, int socket) {
  State& s = state();
  StunAddress4 iface{};
  std::string ifaceError;
  if (!Stun::stunParseServerName(s.localBinding.c_str(), iface)) {
    ifaceError = "error while parsing nic address: " + s.localBinding;
    ErrLog(<< ifaceError);
  }
  StunAddress4 server{};
  if (!Stun::stunParseServerName(s.stunServer.c_str(), server)) {
    ErrLog(<< s.stunServer << " is not a valid host name ");
    return std::make_unique<NatHelperResponse>(true, ifaceError);
  }
  if (!ifaceError.empty()) return std::make_unique<NatHelperResponse>(true, ifaceError);
  StunAddress4 mapped{};
  int sock = socket;
  if (Stun::stunOpenSocket(server, &mapped, port, &iface, false, &sock, s.mappingWaitMs) < 0) {
    ErrLog(<< "failed to open stun socket: " << port << " errno: " << errno);
    return std::make_unique<NatHelperResponse>(true, "failed to open stun socket");
  }
  DebugLog(<< "stun results OK!");
  // Storing NatTypeBlocked also steers init(): it runs the NAT test only while the type is still
  // unknown, so forced TCP mode skips that test.
  if (isForcedUsingZavZur()) {
    WarningLog(<< "force to tcp mode");
    s.natType = NatTypeBlocked;
  }
  return std::make_unique<NatHelperResponse>(false, "", s.localBinding, port, dotted(mapped.addr), mapped.port,
                                             static_cast<NatType>(s.natType.load()));
}

// Opens a socket itself, then maps it through the overload above. With keepSocket a successful
// response carries the socket in fd, and the caller has to close it or pass it on; in the other
// cases it is closed here.
NatHelper::Response NatHelper::getMapping(unsigned short port, bool tryAlternates, bool keepSocket) {
  State& s = state();
  StunAddress4 iface{};
  if (!Stun::stunParseServerName(s.localBinding.c_str(), iface)) {
    std::string text = "error while parsing nic address: " + s.localBinding;
    ErrLog(<< text);
    return std::make_unique<NatHelperResponse>(true, text);
  }
  for (int attempt = 0;; ++attempt) {
    DebugLog(<< "try_count: " << attempt << " port:" << port);
    int sock = VocalUdp::openPort(port, iface.addr, false);
    if (sock >= 0) {
      sockaddr_in bound{};
      socklen_t len = sizeof bound;
      ::getsockname(sock, reinterpret_cast<sockaddr*>(&bound), &len);
      // The port is read back from the socket, because a request for port 0 lets the system
      // choose.
      const unsigned short boundPort = ntohs(bound.sin_port);
      Response r = getMapping(boundPort, sock);
      if (!r->err) {
        if (keepSocket) {
          r->fd = sock;
        } else {
          ::close(sock);
        }
        return r;
      }
      ErrLog(<< "getmapping failed to get a response" << r->err_text);
      ::close(sock);
      // Without alternates, or after the last one, the caller gets the failed response with its
      // error text.
      if (!tryAlternates || attempt >= kAlternates) return r;
    } else if (!tryAlternates || attempt >= kAlternates) {
      ErrLog(<< "failed to open port: " << port << " errno: " << errno);
      return std::make_unique<NatHelperResponse>(true, "failed to open port");
    }
    // The alternate comes free from the system: no arithmetic that can land on a port in use.
    port = 0;
    DebugLog(<< "try alternate: " << attempt);
  }
}

// Runs the STUN tests, logs the outcome and fires the matching event. When the server or the local
// address cannot be parsed, it returns NatTypeFailure without an event of its own; init() fires
// one for that result.
NatType NatHelper::determineNatType(unsigned short port, int socket1, int socket2) {
  State& s = state();
  StunAddress4 server{};
  if (!Stun::stunParseServerName(s.stunServer.c_str(), server)) {
    ErrLog(<< s.stunServer << " is not a valid host name ");
    return NatTypeFailure;
  }
  StunAddress4 iface{};
  if (!Stun::stunParseServerName(s.localBinding.c_str(), iface)) {
    ErrLog(<< "error while parsing nic address: " << s.localBinding);
    return NatTypeFailure;
  }
  DebugLog(<< "determine nat type");
  bool preservesPort = false;
  bool hairpin = false;
  int s1 = socket1;
  int s2 = socket2;
  // The sockets count only as a pair: if either is missing, the test gets null for both.
  const bool given = socket1 >= 0 && socket2 >= 0;
  int result = Stun::stunNatType(server, true, &preservesPort, &hairpin, port, &iface, given ? &s1 : nullptr,
                                 given ? &s2 : nullptr, s.testOptions);
  const EventRow* row = nullptr;
  for (const EventRow& r : kEvents)
    if (r.result == result) row = &r;
  // A result without a row is still returned as it is, but listeners hear that the discovery
  // failed.
  if (!row) {
    WarningLog(<< "Unkown NAT type");
    fire(KORVNET_NAT_DISCOVERY_FAILED, "Your NAT/Firewall discovery resulted in failure!");
  } else {
    if (result == NatTypeUnknown || result == NatTypeFailure) {
      WarningLog(<< row->log);
    } else {
      InfoLog(<< row->log);
    }
    // These range checks depend on the numeric order of NatType; reordering its values changes
    // which results log port and hairpin behaviour.
    if (result >= NatTypeFullCone && result <= NatTypeSymmetric)
      DebugLog(<< (preservesPort ? "NAT: preserves ports" : "NAT: random port"));
    if (result >= NatTypeFullCone && result <= NatTypeSymmetricFirewall)
      DebugLog(<< (hairpin ? "NAT: will hairpin" : "NAT: will not hairpin"));
    fire(row->event, row->text);
  }
  DebugLog(<< "[exiting] rv: " << result);
  return static_cast<NatType>(result);
}

// Returns true only when already initialised. A failed mapping or NAT test still returns false and
// still creates a manager, so callers must look at errText, the SIP response and natType() to
// notice it.
bool NatHelper::init(EventListeners* listeners, const std::string& stunServer, const std::string& localBindingIp,
                     unsigned int sipLocalPort, unsigned int rtpPort, unsigned int rtcpPort, Response* sipMapping,
                     const std::string& relay1, const std::string& relay2, const std::string& relay3,
                     const std::string& relay4, MediaEngine* engine, char* errText) {
  if (errText) errText[0] = 0;
  State& s = state();
  DebugLog(<< "[called] local binding ip_addr: " << localBindingIp);
  std::lock_guard<std::mutex> serial(s.initLock);
  if (initialized()) {
    // The running discovery, its manager and the sockets it holds stay as they are.
    ErrLog(<< "init cannot be called more than once!");
    copyErr(errText, "init cannot be called more than once!");
    return true;
  }
  {
    // The flag is set before the discovery, so initialized() is already true while init still
    // works. The block must end here: getMapping() takes flagLock again through
    // isForcedUsingZavZur() and would deadlock if it were still held.
    std::unique_lock<std::shared_mutex> lock(s.flagLock);
    s.initialized = true;
  }
  s.listeners = listeners;
  s.localBinding = localBindingIp;
  s.stunServer = stunServer;
  s.mappingWaitMs = NetProperties::number(NetProperties::kStunMappingWaitMs, 1, 60000);
  s.testOptions.waitMs = NetProperties::number(NetProperties::kNatTestWaitMs, 1, 60000);
  s.testOptions.timeouts = NetProperties::number(NetProperties::kNatTestTimeouts, 1, 100);
  s.testOptions.sendPauseMs = NetProperties::number(NetProperties::kNatTestSendPauseMs, 0, 10000);

  // Only the mapping is wanted, so the socket is closed again. Alternates are allowed, so the
  // response may describe another port than sipLocalPort; its local_port tells which. An error
  // here does not stop init.
  Response sip = getMapping(static_cast<unsigned short>(sipLocalPort), true, false);
  if (sipMapping) *sipMapping = std::move(sip);

  int socket1 = -1;
  int socket2 = -1;
  bool failed = false;
  // Iterates over pointers so each parameter can be overwritten with the port really bound, which
  // the manager gets later. RTP must come first, since the RTCP default builds on its final port:
  // if 8000 is taken and RTP lands on 49200, RTCP tries 49201.
  for (unsigned int* port : {&rtpPort, &rtcpPort}) {
    Response r;
    // RTCP not given: the port after RTP's when it is free (a LAN peer that
    // knows only our RTP port sends RTCP there).
    if (port == &rtcpPort && *port == 0 && socket1 >= 0 && rtpPort < 65535) {
      // No alternates here: if the neighbour port is taken, this fails at once and the general
      // call below asks the system for a port. The limit above keeps 65535 + 1 from wrapping to 0.
      r = getMapping(static_cast<unsigned short>(rtpPort + 1), false, true);
      if (r->err) r.reset();
    }
    if (!r) r = getMapping(static_cast<unsigned short>(*port), true, true);
    if (r->err) {
      // A type other than unknown also records that discovery was given up; the loop ends and the
      // missing socket stays -1.
      s.natType = NatTypeBlocked;
      ErrLog(<< "getMapping for " << *port << " failed" << r->err_text);
      copyErr(errText, r->err_text);
      failed = true;
      break;
    }
    *port = r->local_port;
    (port == &rtpPort ? socket1 : socket2) = r->fd;
  }
  // The type is known already when forced TCP mode set it during a mapping.
  if (!failed && s.natType == NatTypeUnknown) {
    s.natType = determineNatType(static_cast<unsigned short>(rtpPort), socket1, socket2);
    if (s.natType == NatTypeFailure) {
      ErrLog(<< "failed to determine nat type!");
      const char* text = "NAT/Firewall discovery thread failed. Check your Internet connection.";
      copyErr(errText, text);
      fire(KORVNET_NAT_DISCOVERY_FAILED, text);
      failed = true;
    }
  }
  if (failed) WarningLog(<< "stun errors ignored");
  if (socket1 < 0 || socket2 < 0) {
    // A pair half made is no pair: the manager gets none.
    if (socket1 >= 0) ::close(socket1);
    if (socket2 >= 0) ::close(socket2);
    socket1 = socket2 = -1;
  }
  // Built before managerLock is taken, so getConnectionManager() is not held up by the constructor
  // and returns null until the manager is complete.
  auto manager = std::make_unique<ConnectionManager>(localBindingIp, rtpPort, rtcpPort, socket1, socket2, relay1,
                                                     relay2, relay3, relay4, engine);
  std::lock_guard<std::mutex> lock(s.managerLock);
  s.manager = std::move(manager);
  return false;
}

// Undoes init() and returns false in each case, also when nothing was initialised. The two force
// flags keep their values.
bool NatHelper::deInit() {
  State& s = state();
  std::lock_guard<std::mutex> serial(s.initLock);
  std::unique_ptr<ConnectionManager> manager;
  {
    std::lock_guard<std::mutex> lock(s.managerLock);
    // Moved out under the lock and destroyed outside it: getConnectionManager() returns null at
    // once and does not wait for the teardown.
    manager = std::move(s.manager);
  }
  manager.reset();  // stops and releases what calls still hold
  // Needed for the next init(), which runs the NAT test only from the unknown state.
  s.natType = NatTypeUnknown;
  std::unique_lock<std::shared_mutex> lock(s.flagLock);
  // Cleared last, so initialized() stays true until the manager is gone.
  s.initialized = false;
  return false;
}

bool NatHelper::forceUseZavZur(bool force, char* errText) {
  if (errText) errText[0] = 0;
  DebugLog(<< "[called] force_use_zav: " << force);
  std::unique_lock<std::shared_mutex> lock(state().flagLock);
  // Takes effect at the next successful getMapping(). Clearing the flag does not undo a
  // NatTypeBlocked already stored; deInit() does.
  state().forceTcp = force;
  return false;
}

bool NatHelper::isForcedUsingZavZur() {
  std::shared_lock<std::shared_mutex> lock(state().flagLock);
  return state().forceTcp;
}

bool NatHelper::forceSymmNatType(bool force, char* errText) {
  if (errText) errText[0] = 0;
  std::unique_lock<std::shared_mutex> lock(state().flagLock);
  // Only a flag for isForcedUsingSymmNatType(); natType() goes on reporting the stored type.
  state().forceSymm = force;
  return false;
}

bool NatHelper::isForcedUsingSymmNatType() {
  std::shared_lock<std::shared_mutex> lock(state().flagLock);
  return state().forceSymm;
}

bool NatHelper::initialized() {
  std::shared_lock<std::shared_mutex> lock(state().flagLock);
  return state().initialized;
}

NatType NatHelper::natType() { return static_cast<NatType>(state().natType.load()); }

// The State keeps ownership. The lock covers reading the pointer, not using it, so callers must be
// done with the manager before deInit() destroys it.
ConnectionManager* NatHelper::getConnectionManager() {
  std::lock_guard<std::mutex> lock(state().managerLock);
  return state().manager.get();
}

}  // namespace korvane
