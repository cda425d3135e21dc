#include "engine/api/StartUpNetwork.h"

#include <array>
#include <cstdio>
#include <memory>
#include <mutex>

#define VELTO_SUBSYSTEM "TEST"
#include "base/Log.h"
#include "engine/core/EventListeners.h"
#include "engine/api/KorvaneAPI.h"
#include "engine/api/KorvaneAPIOperation.h"
#include "engine/api/RegistrationHandlers.h"
#include "engine/calls/CallManager.h"
#include "engine/calls/CallState.h"
#include "engine/net/KorvaneDNS.h"
#include "sip/dum/DialogUsageManager.h"
#include "sip/dum/ZurReRegistration.h"
#include "sip/stack/NameAddr.h"
#include "sip/stack/ZurTransport.h"

namespace korvane {

namespace {

constexpr unsigned short kZurDefaultPort = 5060;

struct Tester {
  std::string host;
  // Stays -1 when the text has no port or one that cannot be read.
  long port = -1;
};

// Splits at the last colon: "host:5070" gives "host" and 5070. Without a colon find returns npos,
// so substr takes the whole text as the host.
Tester splitTester(const std::string& text) {
  Tester t;
  const auto colon = text.rfind(':');
  t.host = text.substr(0, colon);
  if (colon != std::string::npos) {
    try {
      // stol throws on text that is not a number and on one too large for long; both end as -1 and
      // do not stop the start.
      t.port = std::stol(text.substr(colon + 1));
    } catch (...) {
      t.port = -1;
    }
  }
  return t;
}

// The re-REGISTER hooks of the slots. A slot's link is made before its hook
// (which needs the address of record), so the link's callback data is the
// slot's stand-in below, which passes the calls on to the slot's hook.
std::mutex gZurLock;
std::array<std::unique_ptr<sip::ZurReRegistration>, CKorvaneAPI::kSlots> gZurAccounts;  // guarded by gZurLock

// The hook runs from (and is replaced or forgotten) only while the slot's
// stack and dialog threads do not run, so what it hands over outlives the call.
class SlotZurAccount : public sip::ZurAccount {
 public:
  unsigned slot = 0;
  void handOver(std::function<void()> work) override {
    // With no hook for the slot the work is dropped, not kept for later.
    if (sip::ZurAccount* account = current()) account->handOver(std::move(work));
  }
  bool isRegistered() override {
    sip::ZurAccount* account = current();
    return account && account->isRegistered();
  }
  void reRegister() override {
    if (sip::ZurAccount* account = current()) account->reRegister();
  }
  void linkLost() override {
    if (sip::ZurAccount* account = current()) account->linkLost();
  }

 private:
  // Holds the lock only for the lookup, so the hook's own work runs outside it and does not hold
  // up the other slots. Null before the slot is hooked and after it is forgotten.
  sip::ZurAccount* current() {
    std::lock_guard<std::mutex> lock(gZurLock);
    return gZurAccounts[slot].get();
  }
};

// The link keeps a plain pointer to its slot's element, which is why these live in a static array
// and are never replaced; only the hook behind them changes.
std::array<SlotZurAccount, CKorvaneAPI::kSlots> gZurSlots = [] {
  std::array<SlotZurAccount, CKorvaneAPI::kSlots> slots;
  for (unsigned i = 0; i < slots.size(); ++i) slots[i].slot = i;
  return slots;
}();

}  // namespace

ZurMode decodeZurMode(const std::string& value) {
  if (value == "0") {
    DebugLog(<< "zur never");
    return ZurMode::kNever;
  }
  if (value == "2") {
    DebugLog(<< "zur always");
    return ZurMode::kAlways;
  }
  DebugLog(<< "zur auto");
  return ZurMode::kAuto;
}

bool useZurRelay(ZurMode mode, bool relayNeeded) {
  return mode == ZurMode::kAlways || (mode == ZurMode::kAuto && relayNeeded);
}

bool probeStartUpNetwork(const StartUpProbeInput& in, StartUpProbeResult& out, char* err) {
  if (in.slot == 0) {
    // Registered before discovery, so the first start's NAT type reaches it.
    if (in.listeners && in.networkListener) {
      // A buffer of its own: a listener that cannot be added is logged and neither touches err nor
      // stops the start.
      char scratch[CKorvaneAPI::kErrSize] = "";
      if (in.listeners->addNetworkEventsListener(in.networkListener, scratch)) {
        DebugLog(<< "startSipUserAgent(): " << scratch);
      }
    }
    if (NatHelper::init(in.listeners, in.stunServer, in.bindAddress, in.sipPort, in.audioPort, in.audioRtcpPort,
                        &out.mapping, in.account, in.realm, in.password, in.relayServers, in.engine, err)) {
      ErrLog(<< "startSipUserAgent(): " << (err ? err : ""));
      return true;
    }
    // Discovery problems were reported as events and never stop the start.
    if (err) err[0] = '\0';
  } else {
    // The other slots build on the discovery made by slot 0's start, so slot 0 has to be started
    // first.
    if (!NatHelper::initialized()) {
      writeErr(err, "nat helper not initialized!");
      return true;
    }
    out.mapping = NatHelper::getMapping(static_cast<unsigned short>(in.sipPort), true, false);
  }

  const Tester tester = splitTester(in.borderTester);
  DebugLog(<< "Test border controller");
  out.border = BadSipBorderController::check(in.account, in.bindAddress.c_str(), static_cast<long>(in.sipPort),
                                             tester.host.c_str(), tester.port);
  // Only a bad verdict asks for the relay; a test that could not run leaves the choice to the
  // mapping. relayNeeded is only ever raised in this function, so a good mapping further down does
  // not undo this.
  if (out.border == BadSipBorderController::Outcome::kBad) {
    WarningLog(<< "border controller trouble!");
    out.relayNeeded = true;
  }

  if (!out.mapping) {
    DebugLog(<< "nat response was null!");
    return true;
  }
  const NatHelper::NatHelperResponse& m = *out.mapping;
  // A mapping that carries an error is not a failed start: the function still returns false and
  // the relay is asked for instead.
  if (m.err) {
    WarningLog(<< m.err_text);
    WarningLog(<< "switch to tcp");
    out.relayNeeded = true;
  } else if (m.nat_type == NatTypeBlocked || m.nat_type == NatTypeFailure) {
    DebugLog(<< "udp blocked environment");
    out.relayNeeded = true;
  } else {
    DebugLog(<< "nat_type: " << m.nat_type << " mapped: " << m.mapped_ip << ":" << m.mapped_port
             << " local: " << m.local_ip << ":" << m.local_port);
  }
  return false;
}

// A mapping with an error, no address or port 0 gives none, as no contact can be built from it. A
// difference in the port alone is enough: local port 5060 seen outside as 40123 yields a contact
// ending in ":40123".
std::optional<std::string> contactOverride(const NatHelper::NatHelperResponse& mapping) {
  if (mapping.err || mapping.mapped_ip.empty() || mapping.mapped_port == 0) return std::nullopt;
  if (mapping.mapped_ip == mapping.local_ip && mapping.mapped_port == mapping.local_port) return std::nullopt;
  return "sip:" + mapping.mapped_ip + ":" + std::to_string(mapping.mapped_port);
}

bool addZurRelayTransport(unsigned slot, sip::DialogUsageManager& dum, const std::string& zurServers, int sipPort,
                          const std::string& bindAddress, char* err) {
  DebugLog(<< "Adding ZUR/ZAV Transport ...");
  // Checked before anything is changed, because the slot indexes gZurSlots below.
  if (slot >= gZurSlots.size()) {
    writeErr(err, "invalid user agent slot " + std::to_string(slot));
    return true;
  }
  // This start's servers only: an earlier start's list would be tried first.
  sip::ZurTransport::zur_addresses.clear();
  for (const KorvaneDNS::ipv4_addr& a : KorvaneDNS::HostToIP(zurServers, kZurDefaultPort)) {
    sip::ZurTransport::zur_addresses.push_back(KorvaneDNS::toSockaddr(a));
  }
  // These settings are static members of the transport class, shared by the slots, so each start
  // writes them anew before addTransport is called.
  sip::ZurTransport::zur_connection_failed_callback = nullptr;
  sip::ZurTransport::connection_failed_data = nullptr;
  sip::ZurTransport::zur_reconnect_callback = &sip::ZurTransport::force_re_register;
  sip::ZurTransport::zur_link_lost_callback = &sip::ZurTransport::link_lost;
  sip::ZurTransport::reconnect_data = &gZurSlots[slot];
  sip::ZurTransport::registerWithStack();
  try {
    // The exception's own text goes to the log only; the caller gets a general message in err.
    dum.addTransport(sip::TransportType::ZUR, sipPort, sip::IpVersion::V4, bindAddress);
  } catch (const std::exception& e) {
    ErrLog(<< e.what());
    writeErr(err, "transport failed. try an alternative port");
    return true;
  }
  return false;
}

void hookZurReRegistration(unsigned slot, sip::DialogUsageManager& dum, const sip::NameAddr& aor,
                           MyRegistrationHandler* registration, CallManager* calls) {
  if (slot >= gZurAccounts.size()) return;
  std::lock_guard<std::mutex> lock(gZurLock);
  // The callback outlives this call, so it captures a pointer to the dialog layer and not the
  // reference parameter. The layer and calls must therefore live until the slot's hook is
  // forgotten or replaced.
  sip::DialogUsageManager* layer = &dum;
  auto refreshCalls = [layer, calls] {
    if (!calls) return;
    for (const std::string& callId : calls->callIds()) {
      CallHold hold = calls->fetchCallState(callId);
      CallState* call = callStateOf(hold);
      // A call may be gone by the time its id is looked up, hence the null check.
      if (call && call->refreshTarget(layer)) InfoLog(<< "relay link back: refreshing the target of " << callId);
    }
  };
  // Replaces and destroys an earlier hook of the slot. The registration handle is fetched through
  // a function, so the hook gets the one current at that moment and not the one from the time of
  // hooking.
  gZurAccounts[slot] = std::make_unique<sip::ZurReRegistration>(
      dum, aor,
      [registration] { return registration ? registration->registrationHandle() : sip::ClientRegistrationHandle(); },
      refreshCalls);
}

void forgetZurAccount(unsigned slot) {
  if (slot >= gZurAccounts.size()) return;
  std::lock_guard<std::mutex> lock(gZurLock);
  gZurAccounts[slot].reset();
}

}  // namespace korvane
