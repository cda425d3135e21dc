/*
 * Brings up the loopback servers an engine test needs and steers one engine through login and
 * registration against them. Kamailio and the STUN server come first, since startService() writes
 * their addresses and the generated password into the simulator's configuration; login() then uses
 * the same password, and startRegistered() follows it. The port, the password and the temporary
 * directory are the state these steps share. The event recorder at the end lets a test thread
 * block until the engine has reported what it waits for.
 */
#include "tests/integration/engineua/EngineTestbed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "base/Random.h"
#include "engine/net/TransportUtils.h"
#include "testbed/certs/TestCertificates.h"
#include "tests/support/EngineSimulator.h"

namespace korvane::enginetest {

// Sets port and password, which startService() and login() read later, so it has to run before
// them.
void EngineTestbed::startKamailio(const std::string& config, const std::vector<std::string>& extraArgs) {
  port = testpeer::freePort();
  password = base::Random::getRandomHex(8);
  const std::string listen = "127.0.0.1:" + std::to_string(port);
  std::vector<std::string> argv = {"kamailio", "-f", testpeer::sourceDir() + "/testbed/kamailio/" + config,
                                   "-DD", "-E", "-Y", dir.path, "-w", dir.path, "-m", "16", "-M", "4",
                                   "-l", "udp:" + listen, "-l", "tcp:" + listen,
                                   "-A", "TEST_PASSWORD=\"" + password + "\""};
  argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
  // Kept whole, extra arguments included, so that restartKamailio() comes back on the same ports
  // and with the same password.
  mKamailioArgv = argv;
  // Starts the list afresh; a TLS port is appended only after this function has returned.
  mKamailioTcpPorts = {port};
  ASSERT_TRUE(kamailio.start(argv, dir.path + "/kamailio.log"));
  // The flag picks the protocol: false waits for the UDP socket, true for the TCP one. Both must
  // be up, as either may carry the first request.
  ASSERT_TRUE(kamailio.waitForPort(port, false, 10000) && kamailio.waitForPort(port, true, 10000)) << klog();
}

bool EngineTestbed::kamailioTlsInstalled() {
  return std::filesystem::exists("/usr/lib/x86_64-linux-gnu/kamailio/modules/tls.so");
}

// The certificate, key and CA files are written before kamailio starts, because its command line
// names the first two.
void EngineTestbed::startKamailioTls(const std::string& config, int& tlsPort) {
  tlsPort = testpeer::freePort();
  testbed::TestCertificateAuthority ca;
  auto cert = ca.issueServerCertificate({"127.0.0.1"});
  ASSERT_TRUE(testbed::TestCertificateAuthority::writeFile(dir.path + "/server.pem", cert.certificatePem));
  ASSERT_TRUE(testbed::TestCertificateAuthority::writeFile(dir.path + "/server.key", cert.privateKeyPem));
  ASSERT_TRUE(testbed::TestCertificateAuthority::writeFile(caFile(), ca.certificatePem()));
  // A fatal gtest failure only returns from the function it occurs in, so the nested call is
  // wrapped to stop here as well.
  ASSERT_NO_FATAL_FAILURE(startKamailio(
      config, {"-l", "tls:127.0.0.1:" + std::to_string(tlsPort), "-A", "WITH_TLS", "-A",
               "TLS_CERT=\"" + dir.path + "/server.pem\"", "-A", "TLS_KEY=\"" + dir.path + "/server.key\""}));
  ASSERT_TRUE(kamailio.waitForPort(tlsPort, true, 10000)) << klog();
  // Must follow startKamailio(), which overwrites the list; restartKamailio() then waits for this
  // port too.
  mKamailioTcpPorts.push_back(tlsPort);
}

void EngineTestbed::killKamailio() {
  ASSERT_TRUE(kamailio.running());
  // Its workers are children of its own: a SIGTERM takes them all (a
  // SIGKILL would leave them holding the sockets).
  kamailio.stop();
  ASSERT_FALSE(kamailio.running());
}

void EngineTestbed::restartKamailio() {
  ASSERT_FALSE(mKamailioArgv.empty());
  // A separate log, so klog() still shows the first run.
  const std::string log = dir.path + "/kamailio-again.log";
  ASSERT_TRUE(kamailio.start(mKamailioArgv, log));
  // A loaded machine may take a while to start it again; its own log says why it did not.
  ASSERT_TRUE(kamailio.waitForPort(port, false, 30000)) << testpeer::readFile(log);
  for (int p : mKamailioTcpPorts) {
    ASSERT_TRUE(kamailio.waitForPort(p, true, 30000)) << "tcp " << p << " running " << kamailio.running() << "\n"
                                                      << testpeer::readFile(log);
  }
}

void EngineTestbed::startStun() {
  std::string error;
  ASSERT_TRUE(stun.start(0x7f000001, 0x7f000002, &error)) << error;
}

void EngineTestbed::startService(const ServiceLogin& login) {
  // Zero means kamailio's plain port; a TLS test passes its own.
  const std::string proxyPort = std::to_string(login.proxyPort ? login.proxyPort : port);
  std::string config;
  // One line per account, all with the same password, so login() works for whichever listed user
  // it is given.
  for (const auto& account : login.accounts) config += "account " + account + " " + password + "\n";
  config += "login memory:string:Realm velto.test\n"
            "login memory:string:ProxyVariant " + login.proxyHost + ":" + proxyPort + "\n" +
            "login memory:string:ProxyVariantResolved 127.0.0.1:" + proxyPort + "\n" +
            "login memory:string:BadSipBorderControllerTester " + login.borderTester + "\n" +
            "login memory:string:ZavVariant " + login.zavVariant + "\n" +
            "login memory:string:ZavBwTesterVariant " + login.zavVariant + "\n" +
            "login memory:string:ZurVariant " + login.zurVariant + "\n" +
            "login memory:string:StunVariant " + stun.serverText() + "\n" +
            "login memory:string:ZurMode " + login.zurMode + "\n";
  if (!login.linkKey.empty()) config += "login network::zav::link_key " + login.linkKey + "\n";
  for (const auto& location : login.locations) config += "location " + location + "\n";
  ASSERT_NO_FATAL_FAILURE(testsupport::startEngineSimulator(config, sim));
  // The namespace has loopback only: reachability is judged by it.
  mReachability = TransportUtils::reachabilityHost();
  // Process-wide, hence the old value saved just before for stopService() to put back.
  TransportUtils::setReachabilityHost("127.0.0.1");
}

void EngineTestbed::startServers(const ServiceLogin& login) {
  ASSERT_NO_FATAL_FAILURE(startKamailio());
  ASSERT_NO_FATAL_FAILURE(startStun());
  ASSERT_NO_FATAL_FAILURE(startService(login));
}

// Also runs from the destructor, possibly after a TearDown() or when startService() never ran, so
// each step first checks that there is something to undo.
void EngineTestbed::stopService() {
  if (mReachability && !mReachability->empty()) TransportUtils::setReachabilityHost(*mReachability);
  mReachability.reset();
  if (sim) testsupport::stopEngineSimulator(sim);
}

void EngineTestbed::login(CKorvaneAPI& api, const std::string& user) {
  char err[CKorvaneAPI::kErrSize] = "";
  // Starts as true, so a call that leaves the flag untouched counts as a refusal.
  bool failed = true;
  api.userLoginEx(user.c_str(), password.c_str(), &failed, err);
  ASSERT_FALSE(failed) << err;
}

void EngineTestbed::startRegistered(CKorvaneAPI& api, uint16_t sipPort, const std::function<bool()>& registered,
                                    uint16_t audioPort, KorvaneNetworkEventsListener* listener) {
  char err[CKorvaneAPI::kErrSize] = "";
  // RTCP takes the next port and video the fourth after audio: 40000 gives 40001 and 40004. With
  // audioPort 0 all three stay 0.
  const uint16_t rtcp = audioPort ? audioPort + 1 : 0;
  const uint16_t video = audioPort ? audioPort + 4 : 0;
  ASSERT_FALSE(api.startSipUserAgent(listener, sipPort, audioPort, rtcp, video, 0, err, "127.0.0.1", 0)) << err;
  ASSERT_TRUE(registered()) << klog();
}

// Fills in login.borderTester, so call it before startService() gets that login. No -m limit is
// given, so one process can answer several starts.
void EngineTestbed::startBorderTester(ServiceLogin& login) {
  const int borderPort = testpeer::freePort();
  ASSERT_TRUE(borderTester.start({"sipp", "-sf", testpeer::sourceDir() + "/testbed/sipp/uas_border_echo.xml", "-i",
                                  "127.0.0.1", "-p", std::to_string(borderPort), "-nostdin", "-t", "u1"},
                                 dir.path + "/sipp-border.log"));
  ASSERT_TRUE(borderTester.waitForPort(borderPort, false, 10000)) << testpeer::readFile(dir.path + "/sipp-border.log");
  login.borderTester = "127.0.0.1:" + std::to_string(borderPort);
}

// Returns once the process is launched, without waiting for its port; a caller that expects SIPp
// to be called must wait for the port itself.
bool EngineTestbed::startSippPeer(testpeer::PeerProcess& sipp, const std::string& scenario, int sippPort,
                                  const std::string& target) {
  std::vector<std::string> argv = {"sipp", "-sf", testpeer::sourceDir() + "/testbed/sipp/" + scenario,
                                   "-i", "127.0.0.1", "-p", std::to_string(sippPort),
                                   "-mp", std::to_string(testpeer::freePortRun(4)), "-m", "1", "-s", "alice",
                                   "-timeout", "30", "-timeout_error", "-nostdin", "-trace_err",
                                   "-error_file", dir.path + "/sipp-errors.log"};
  if (!target.empty()) argv.push_back(target);
  return sipp.start(argv, dir.path + "/sipp.log");
}

bool ClientEvents::fireEventReceived(KORV_CLIENT_EVENT_TYPE event, unsigned slot) {
  std::lock_guard<std::mutex> lock(mMutex);
  mEvents.emplace_back(event, slot);
  // Wakes every waiter, since each may be waiting for a different event or slot.
  mChanged.notify_all();
  return false;
}

// Counts all events recorded so far and consumes none, so one fired before the call satisfies it
// at once. To await a second registration, ask for count 2; count 1 would return on the first.
bool ClientEvents::waitFor(KORV_CLIENT_EVENT_TYPE event, int count, std::optional<unsigned> slot,
                           std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mMutex);
  return mChanged.wait_for(lock, timeout, [&] {
    return std::count_if(mEvents.begin(), mEvents.end(),
                         [&](const auto& e) { return e.first == event && (!slot || e.second == *slot); }) >= count;
  });
}

// Returns a copy in firing order, without the slots, so the caller can inspect it while further
// events arrive.
std::vector<KORV_CLIENT_EVENT_TYPE> ClientEvents::events() {
  std::lock_guard<std::mutex> lock(mMutex);
  std::vector<KORV_CLIENT_EVENT_TYPE> out;
  for (const auto& [event, slot] : mEvents) out.push_back(event);
  return out;
}

}  // namespace korvane::enginetest
