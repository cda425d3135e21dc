#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/api/KorvaneAPI.h"
#include "engine/core/KorvaneListeners.h"
#include "testbed/service/ServiceSimulator.h"
#include "testbed/stunserver/StunServer.h"
#include "tests/integration/sip/PeerProcess.h"

namespace korvane::enginetest {

// The login's values that differ between tests.
struct ServiceLogin {
  std::vector<std::string> accounts{"alice"};
  // The border test's server; port 9 never answers.
  std::string borderTester = "127.0.0.1:9";
  std::string zurVariant = "127.0.0.1";
  std::string zurMode = "0";
  // The media relays (also the bandwidth testers).
  std::string zavVariant = "127.0.0.1";
  // The relay link key the login hands out (empty: the simulator's own).
  std::string linkKey;
  // The proxy's port when it is not kamailio's plain one (TLS).
  int proxyPort = 0;
  // The proxy's name in the login when not its address; the login's resolved
  // proxy still gives 127.0.0.1.
  std::string proxyHost = "127.0.0.1";
  // Location values the service knows: "<address> <key> <value>".
  std::vector<std::string> locations;
};

// The servers an engine object needs to log in and register on loopback:
// kamailio as registrar and record-routing proxy, the STUN server NAT
// discovery asks, and the service simulator whose login points at both.
// A test fixture derives from it next to its gtest base; the steps report
// with fatal gtest failures (check with ASSERT_NO_FATAL_FAILURE or
// HasFatalFailure()). Test thread only.
class EngineTestbed {
 public:
  EngineTestbed() = default;
  ~EngineTestbed() { stopService(); }
  EngineTestbed(const EngineTestbed&) = delete;
  EngineTestbed& operator=(const EngineTestbed&) = delete;

  // kamailio on UDP and TCP 127.0.0.1:port with a fresh password; extraArgs
  // go onto its command line (another listener, -A defines).
  void startKamailio(const std::string& config = "kamailio-proxy.cfg", const std::vector<std::string>& extraArgs = {});
  // kamailio with a TLS listener too, on tlsPort, its certificate (for
  // 127.0.0.1) issued by a test CA whose certificate is left in caFile().
  void startKamailioTls(const std::string& config, int& tlsPort);
  // kamailio stopped at once with all its workers (its connections close),
  // and the same
  // kamailio started again on the same ports with the same password; its
  // registrations are gone with it.
  void killKamailio();
  void restartKamailio();
  std::string caFile() const { return dir.path + "/ca.pem"; }
  static bool kamailioTlsInstalled();
  void startStun();
  // The service simulator, each account with the password, and the engine's
  // process-wide settings pointed at it (undone by stopService).
  void startService(const ServiceLogin& login = {});
  // kamailio, the STUN server and the service with that login.
  void startServers(const ServiceLogin& login = {});
  void stopService();

  // Logs user in; fatal failure when refused.
  void login(CKorvaneAPI& api, const std::string& user = "alice");
  // Starts slot 0 on sipPort (with media ports from audioPort when given)
  // and waits until registered() says so.
  void startRegistered(CKorvaneAPI& api, uint16_t sipPort, const std::function<bool()>& registered,
                       uint16_t audioPort = 0, KorvaneNetworkEventsListener* listener = nullptr);

  std::string klog() const { return testpeer::readFile(dir.path + "/kamailio.log"); }

  // SIPp running a scenario of testbed/sipp/ once, as user "alice", from
  // 127.0.0.1:sippPort towards target (none: it waits to be called).
  bool startSippPeer(testpeer::PeerProcess& sipp, const std::string& scenario, int sippPort,
                     const std::string& target);
  // SIPp answering every start's border test as a clean path (without it the
  // test's server never answers and the path counts as bad, which sends
  // secondary slots over the relay link); login.borderTester names it.
  void startBorderTester(ServiceLogin& login);
  std::string sippLog() const {
    return testpeer::readFile(dir.path + "/sipp.log") + testpeer::readFile(dir.path + "/sipp-errors.log");
  }

  testpeer::TempDir dir;
  testbed::StunServer stun;
  testpeer::PeerProcess kamailio;
  testpeer::PeerProcess borderTester;
  std::unique_ptr<testbed::ServiceSimulator> sim;
  int port = 0;
  std::string password;

 private:
  std::optional<std::string> mReachability;
  std::vector<std::string> mKamailioArgv;
  std::vector<int> mKamailioTcpPorts;
};

// The client events as fired, with their slots.
class ClientEvents : public KorvaneClientEventListener {
 public:
  bool fireEventReceived(KORV_CLIENT_EVENT_TYPE event, unsigned slot) override;
  // True once count events of that kind came (from that slot when given);
  // false at the deadline.
  bool waitFor(KORV_CLIENT_EVENT_TYPE event, int count = 1, std::optional<unsigned> slot = std::nullopt,
               std::chrono::milliseconds timeout = std::chrono::seconds(20));
  std::vector<KORV_CLIENT_EVENT_TYPE> events();

 private:
  std::mutex mMutex;
  std::condition_variable mChanged;
  std::vector<std::pair<KORV_CLIENT_EVENT_TYPE, unsigned>> mEvents;
};

}  // namespace korvane::enginetest
