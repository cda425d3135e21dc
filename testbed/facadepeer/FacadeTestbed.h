#pragma once

// The servers two facade peers meet on, all on 127.0.0.1: the service
// simulator (accounts alice and bob sharing a fresh password, as the
// registrar's config wants; login values that point at the others), kamailio
// (registrar and record-routing proxy), prosody (the same accounts), the STUN
// server, SIPp answering the border-controller test as a clean path, SIPp as
// the echo test (calls to "echo" get their media back), the
// media relay (also the bandwidth tester) and the SIP relay-link server in
// front of kamailio; the logs of the programs in one folder. For the
// two-process tests and the demo. Owner thread only; stopped at the latest
// when the object goes away.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "testbed/facadepeer/PeerChild.h"

namespace testbed {

class ProsodyServer;
class ServiceSimulator;
class StunServer;
class ZavRelay;
class ZurRelay;

// The source tree (VELTO_SOURCE_DIR, else the one built from): configs and
// SIPp scenarios.
std::string sourceDir();

class FacadeTestbed {
 public:
  struct Account {
    std::string user;
    std::string password;
  };

  // Configs and logs go into `folder`, which must exist and outlive the object.
  explicit FacadeTestbed(std::string folder);
  ~FacadeTestbed();
  FacadeTestbed(const FacadeTestbed&) = delete;
  FacadeTestbed& operator=(const FacadeTestbed&) = delete;

  // Whether the optional servers are installed (a test skips without them).
  static bool kamailioInstalled();
  static bool prosodyInstalled();
  static bool sippInstalled();

  // Account data lines for the service simulator (testbed/service/SimulatorSeed.h),
  // taken by the next start.
  void addServiceData(const std::string& lines) { mServiceData += lines; }
  // The longest registration kamailio grants (its max_expires), taken by the
  // next start; 0 keeps the registrar's own hour. A short one makes engines
  // refresh their registrations within a test's time.
  void setRegistrationSeconds(int seconds) { mRegistrationSeconds = seconds; }
  // Rosters in prosody's memory (ProsodyOptions::rosterInMemory), taken by the next start.
  void setProsodyRosterInMemory(bool inMemory) { mProsodyRosterInMemory = inMemory; }
  // Starts every server; false with the reason in `error`.
  bool start(std::string& error);
  void stop();

  // Outages of one server while the rest run on: prosody keeps its port and
  // accounts across a restart; kamailio comes back on its port with an empty
  // location table, as a restarted registrar does. False with the reason.
  void stopProsody();
  bool startProsody(std::string& error);
  void stopKamailio();
  bool startKamailio(std::string& error);

  const Account& alice() const { return mAlice; }
  // The chat server, for other clients (slixmpp) to meet the peers on; null before start.
  const ProsodyServer* prosody() const { return mProsody.get(); }
  // For accounts of more chat-only peers once started.
  ProsodyServer* prosody() { return mProsody.get(); }
  const Account& bob() const { return mBob; }
  // Where kamailio sends calls to a mailbox ("_VM" and the user): a test
  // starts its voicemail service there. Known once started.
  int voicemailPort() const { return mVoicemailPort; }
  // Calls to "echo" reach a SIPp peer here that sends their media back (the
  // echo test). Known once started.
  int echoPort() const { return mEchoPort; }
  // Where kamailio sends calls to a telephone number (the service's
  // telephone gateway): a test starts its callee there. Known once started.
  int gatewayPort() const { return mGatewayPort; }
  // kamailio's UDP and TCP port, for callers of the test's own. Known once started.
  int sipPort() const { return mSipPort; }
  // The service simulator, for its request log and the account data; null before start.
  const ServiceSimulator* simulator() const { return mSim.get(); }
  // For faults and stalls on demand.
  ServiceSimulator* simulator() { return mSim.get(); }
  // The chat domain (ids of contacts) and the SIP realm differ, as at the service.
  std::string realm() const { return "velto.test"; }
  std::string sipRealm() const { return "sip.velto.test"; }
  // kamailio's second realm (another service's), with an account of its own
  // for engines' secondary accounts; it shares the testbed's password.
  std::string secondRealm() const { return "second.test"; }
  Account secondAccount() const { return {"carol", mAlice.password}; }
  // The options that point a velto-facade-peer at this testbed; its sound
  // devices are silent ones, so two peers on one machine hear only each other.
  std::vector<std::string> peerOptions() const;
  // Engine properties each peer sets through the facade before it logs in:
  // the chat server's CA and a patient STUN mapping wait. The keys every
  // engine shares (the media relay's link key, the SRTP keying text) come with
  // the login, as the service hands them out.
  std::vector<std::pair<std::string, std::string>> peerProperties() const;
  // Texts a transcript shown to people must not carry (passwords and keys).
  std::vector<std::string> secrets() const;
  // Folders of a peer's own (state with the engine's debug log, preferences),
  // made under the testbed's folder, as NAME=value settings for its process.
  std::vector<std::string> peerEnvironment(const std::string& peerName) const;
  const std::string& folder() const { return mFolder; }
  // The servers' logs, for failure messages.
  std::string logs() const;

  // Requests and links the network servers saw: how a test tells the
  // engines' start-ups really used them.
  int stunRequests() const;
  long relayControlConnections() const;
  // The media relay's control port (also the bandwidth tester's); 0 before the start.
  int mediaRelayPort() const;

 private:
  std::string mFolder;
  Account mAlice;
  Account mBob;
  std::string mRelayKey;
  std::string mMediaKey;
  std::string mServiceData;
  std::unique_ptr<ServiceSimulator> mSim;
  std::unique_ptr<ProsodyServer> mProsody;
  bool mProsodyRosterInMemory = false;
  std::unique_ptr<StunServer> mStun;
  std::unique_ptr<ZavRelay> mMediaRelay;
  std::unique_ptr<ZurRelay> mSipRelay;
  PeerChild mKamailio;
  std::vector<std::string> mKamailioArgs;
  int mRegistrationSeconds = 0;
  PeerChild mBorderTester;
  PeerChild mEchoService;
  int mSipPort = 0;
  int mVoicemailPort = 0;
  int mEchoPort = 0;
  int mGatewayPort = 0;
};

}  // namespace testbed
