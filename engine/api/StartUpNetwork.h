#pragma once

#include <optional>
#include <string>

#include "engine/net/BadSipBorderController.h"
#include "engine/net/NatHelper.h"

namespace sip {
class DialogUsageManager;
class MasterProfile;
class NameAddr;
}  // namespace sip

namespace korvane {

class CallManager;
class EventListeners;
class KorvaneNetworkEventsListener;
class MediaEngine;
class MyRegistrationHandler;

// The network probes of a SIP user agent's start and what the start does with
// them: NAT discovery (slot 0) or the SIP port's mapping (other slots), the
// border-controller test, the choice between the direct transport and the
// relay link (ZUR), and the contact the registrar must be given. Runs on the
// start-up's thread under its lock; the probes block it for a few seconds.

// How the start uses the relay link.
enum class ZurMode { kNever, kAuto, kAlways };

// "0" never, "2" always, anything else auto (with the start-up's log line).
ZurMode decodeZurMode(const std::string& value);

struct StartUpProbeInput {
  unsigned slot = 0;
  EventListeners* listeners = nullptr;
  KorvaneNetworkEventsListener* networkListener = nullptr;  // slot 0 registers it
  MediaEngine* engine = nullptr;
  std::string stunServer;
  std::string bindAddress;
  unsigned sipPort = 0;
  unsigned audioPort = 0;
  unsigned audioRtcpPort = 0;
  std::string account;
  std::string realm;
  std::string password;
  std::string relayServers;
  std::string borderTester;  // host:port
};

struct StartUpProbeResult {
  NatHelper::Response mapping;  // the SIP port's
  BadSipBorderController::Outcome border = BadSipBorderController::Outcome::kCouldNotRun;
  // UDP is not usable towards the servers: a rewriting border controller, a
  // failed mapping, or a blocked or failed NAT discovery.
  bool relayNeeded = false;
};

// NAT discovery (or the existing mapping), then the border test, then the
// mapping judged. True when the start must fail and shut down, with err set
// (or left as earlier steps wrote it for a missing mapping).
bool probeStartUpNetwork(const StartUpProbeInput& in, StartUpProbeResult& out, char* err);

// Whether SIP goes over the relay link.
bool useZurRelay(ZurMode mode, bool relayNeeded);

// "sip:" mapped address ":" mapped port when the NAT shows the SIP port under
// another address or port than the local one; none when they are the same.
std::optional<std::string> contactOverride(const NatHelper::NatHelperResponse& mapping);

// Adds the relay link as the slot's SIP transport: the ZUR servers (hosts
// separated by ';', each optionally with ":port", default 5060) resolved into
// the link's server list, made afresh at each start; after a re-connection the
// link renews this slot's registration. True on failure with err set.
bool addZurRelayTransport(unsigned slot, sip::DialogUsageManager& dum, const std::string& zurServers, int sipPort,
                          const std::string& bindAddress, char* err);
// After a re-connection of the link, the slot's registration is renewed (when
// it was registered) and each connected call of the slot's dialog layer in
// `calls` refreshes its target (a re-INVITE over the new link), so the far
// end's requests reach it again. Made once the address of record exists,
// before the stack thread runs; forgotten with the slot's dialog layer.
void hookZurReRegistration(unsigned slot, sip::DialogUsageManager& dum, const sip::NameAddr& aor,
                           MyRegistrationHandler* registration, CallManager* calls);
void forgetZurAccount(unsigned slot);

}  // namespace korvane
