// An engine object against the service simulator and kamailio on loopback:
// login, start of the primary slot, registration, shutdown with un-REGISTER.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/Log.h"
#include "base/Random.h"
#include "engine/api/KorvaneAPI.h"
#include "engine/api/KorvaneListeners.h"
#include "engine/net/TransportUtils.h"
#include "engine/service/HttpsClient.h"
#include "engine/service/SslOpsHelper.h"
#include "testbed/certs/TestCertificates.h"
#include "testbed/service/ServiceSimulator.h"
#include "testbed/stunserver/StunServer.h"
#include "tests/engine/nat/ScopedNetProperty.h"
#include "tests/integration/sip/PeerProcess.h"

namespace korvane {
namespace {

using testpeer::PeerProcess;
using testpeer::TempDir;

class ClientEvents : public KorvaneClientEventListener {
 public:
  bool fireEventReceived(KORV_CLIENT_EVENT_TYPE event, unsigned slot) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mEvents.emplace_back(event, slot);
    mChanged.notify_all();
    return false;
  }
  bool waitFor(KORV_CLIENT_EVENT_TYPE event, int count = 1) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, std::chrono::seconds(15), [&] { return countLocked(event) >= count; });
  }
  std::vector<KORV_CLIENT_EVENT_TYPE> events() {
    std::lock_guard<std::mutex> lock(mMutex);
    std::vector<KORV_CLIENT_EVENT_TYPE> out;
    for (const auto& [e, slot] : mEvents) out.push_back(e);
    return out;
  }

 private:
  int countLocked(KORV_CLIENT_EVENT_TYPE event) {
    int n = 0;
    for (const auto& [e, slot] : mEvents) n += e == event;
    return n;
  }
  std::mutex mMutex;
  std::condition_variable mChanged;
  std::vector<std::pair<KORV_CLIENT_EVENT_TYPE, unsigned>> mEvents;
};

class EngineRegister : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testpeer::findProgram("kamailio").empty()) GTEST_SKIP() << "kamailio is not installed";
    std::string error;
    port = testpeer::freePort();
    password = base::Random::getRandomHex(8);
    const std::string listen = "127.0.0.1:" + std::to_string(port);
    std::vector<std::string> argv = {"kamailio", "-f",
                                     testpeer::sourceDir() + (tls() ? "/testbed/kamailio/kamailio.cfg"
                                                                    : "/testbed/kamailio/kamailio-proxy.cfg"),
                                     "-DD", "-E", "-Y", dir.path, "-w", dir.path, "-m", "16", "-M", "4", "-l",
                                     "udp:" + listen, "-l", "tcp:" + listen, "-A",
                                     "TEST_PASSWORD=\"" + password + "\""};
    int proxyPort = port;
    if (tls()) {
      if (!std::filesystem::exists("/usr/lib/x86_64-linux-gnu/kamailio/modules/tls.so")) {
        GTEST_SKIP() << "kamailio's tls module is not installed";
      }
      proxyPort = testpeer::freePort();
      testbed::TestCertificateAuthority ca;
      auto cert = ca.issueServerCertificate({"127.0.0.1"});
      ASSERT_TRUE(testbed::TestCertificateAuthority::writeFile(dir.path + "/server.pem", cert.certificatePem));
      ASSERT_TRUE(testbed::TestCertificateAuthority::writeFile(dir.path + "/server.key", cert.privateKeyPem));
      ASSERT_TRUE(testbed::TestCertificateAuthority::writeFile(dir.path + "/ca.pem", ca.certificatePem()));
      for (const std::string& a : {std::string("-l"), "tls:127.0.0.1:" + std::to_string(proxyPort),
                                   std::string("-A"), std::string("WITH_TLS"), std::string("-A"),
                                   "TLS_CERT=\"" + dir.path + "/server.pem\"", std::string("-A"),
                                   "TLS_KEY=\"" + dir.path + "/server.key\""}) {
        argv.push_back(a);
      }
    }
    ASSERT_TRUE(kamailio.start(argv, dir.path + "/kamailio.log"));
    ASSERT_TRUE(kamailio.waitForPort(port, false, 10000) && kamailio.waitForPort(proxyPort, true, 10000)) << klog();

    // NAT discovery at the start asks this server; the border test's server
    // (port 9) never answers, so its waits are kept short.
    ASSERT_TRUE(stun.start(0x7f000001, 0x7f000002, &error)) << error;
    const std::string proxy = "127.0.0.1:" + std::to_string(proxyPort);
    const std::string config = "account alice " + password + "\n" +
                               "login memory:string:Realm velto.test\n"
                               "login memory:string:ProxyVariant " + proxy + "\n" +
                               "login memory:string:ProxyVariantResolved " + proxy + "\n" +
                               "login memory:string:BadSipBorderControllerTester 127.0.0.1:9\n"
                               "login memory:string:ZavVariant 127.0.0.1\n"
                               "login memory:string:ZavBwTesterVariant 127.0.0.1\n"
                               "login memory:string:ZurVariant 127.0.0.1\n"
                               "login memory:string:StunVariant " + stun.serverText() + "\n" +
                               "login memory:string:ZurMode 0\n";
    testbed::SimulatorConfig parsed;
    ASSERT_TRUE(testbed::SimulatorConfig::parse(config, parsed, error)) << error;
    sim = std::make_unique<testbed::ServiceSimulator>(parsed);
    ASSERT_TRUE(sim->start(error)) << error;
    HttpsClient::setCaFile(sim->caFile());
    HttpsClient::setTimeoutSeconds(10);
    SslOpsHelper::setProvisioningHost(sim->provisioningHost());
    // The namespace has loopback only: reachability is judged by it.
    mReachability = TransportUtils::reachabilityHost();
    TransportUtils::setReachabilityHost("127.0.0.1");
  }
  void TearDown() override {
    if (!mReachability.empty()) TransportUtils::setReachabilityHost(mReachability);
    if (sim) sim->stop();
    HttpsClient::setCaFile("");
    HttpsClient::setTimeoutSeconds(0);
  }
  std::string klog() { return testpeer::readFile(dir.path + "/kamailio.log"); }
  virtual bool tls() const { return false; }

  TempDir dir;
  testbed::StunServer stun;
  nattest::ScopedNetProperty quickBorderTest{NetProperties::kBorderAnswerWaitMs, "100"};
  PeerProcess kamailio;
  std::unique_ptr<testbed::ServiceSimulator> sim;
  int port = 0;
  std::string password;
  std::string mReachability;
};

TEST_F(EngineRegister, LogsInRegistersAndUnregistersAtShutdown) {
  auto api = std::make_unique<CKorvaneAPI>("Velto5", 7, "ref", "5.0.1");
  if (getenv("H17_DEBUG")) base::Log::initialize(base::Log::Type::Cerr, base::kLogDebug, "KORVAPI");
  ClientEvents events;
  char err[256] = "";
  ASSERT_FALSE(api->addClientEventListener(&events, err)) << err;
  bool failed = true;
  api->userLoginEx("alice", password.c_str(), &failed, err);
  ASSERT_FALSE(failed) << err;

  const uint16_t sipPort = static_cast<uint16_t>(testpeer::freePort());
  ASSERT_FALSE(api->startSipUserAgent(nullptr, sipPort, 0, 0, 0, 0, err, "127.0.0.1", 0)) << err;
  EXPECT_TRUE(api->isSipUserAgentStarted(0));
  ASSERT_TRUE(events.waitFor(KORVCET_SIP_CLIENT_REGISTERED)) << klog();
  EXPECT_TRUE(api->isSipUserAgentRegistered(0));
  EXPECT_TRUE(api->startSipUserAgent(nullptr, sipPort, 0, 0, 0, 0, err, "127.0.0.1", 0));
  EXPECT_STREQ(err, "UA Already running!");

  ASSERT_FALSE(api->shutdownSipUserAgent(err, 0));
  ASSERT_TRUE(events.waitFor(KORVCET_SIP_ASYNC_CLEANUP_DONE, 5));
  const auto seen = events.events();
  auto at = [&](KORV_CLIENT_EVENT_TYPE e) { return std::find(seen.begin(), seen.end(), e) - seen.begin(); };
  EXPECT_LT(at(KORVCET_SIP_CLIENT_UNREGISTERING), at(KORVCET_SIP_CLIENT_UNREGISTERED))
      << "the registrar answered the un-REGISTER before the layer went";
  EXPECT_LT(at(KORVCET_SIP_CLIENT_UNREGISTERED), static_cast<long>(seen.size()));
  EXPECT_FALSE(api->isSipUserAgentStarted(0));
  EXPECT_TRUE(api->isRegisterRemoved(0));

  // A restart registers again.
  ASSERT_FALSE(api->startSipUserAgent(nullptr, sipPort, 0, 0, 0, 0, err, "127.0.0.1", 0)) << err;
  ASSERT_TRUE(events.waitFor(KORVCET_SIP_CLIENT_REGISTERED, 2)) << klog();
  // Destroyed while its shutdown runs.
  api->shutdownSipUserAgent(err, 0);
  api.reset();
}

// The dialog thread sees the route gone, shuts its slot (all slots, for slot
// 0) down away from itself, un-REGISTERs; a restart once the route is back
// registers again.
TEST_F(EngineRegister, LostRouteShutsDownAndARestartRegisters) {
  auto api = std::make_unique<CKorvaneAPI>("Velto5", 7, "ref", "5.0.1");
  ClientEvents events;
  char err[256] = "";
  ASSERT_FALSE(api->addClientEventListener(&events, err)) << err;
  bool failed = true;
  api->userLoginEx("alice", password.c_str(), &failed, err);
  ASSERT_FALSE(failed) << err;
  const uint16_t sipPort = static_cast<uint16_t>(testpeer::freePort());
  ASSERT_FALSE(api->startSipUserAgent(nullptr, sipPort, 0, 0, 0, 0, err, "127.0.0.1", 0)) << err;
  ASSERT_TRUE(events.waitFor(KORVCET_SIP_CLIENT_REGISTERED)) << klog();

  TransportUtils::setReachabilityHost("10.255.255.1");  // no route in the namespace
  ASSERT_TRUE(events.waitFor(KORVCET_SIP_ASYNC_CLEANUP_DONE, 5));
  EXPECT_TRUE(events.waitFor(KORVCET_SIP_CLIENT_UNREGISTERED));
  EXPECT_FALSE(api->isSipUserAgentStarted(0));

  TransportUtils::setReachabilityHost("127.0.0.1");
  ASSERT_FALSE(api->startSipUserAgent(nullptr, sipPort, 0, 0, 0, 0, err, "127.0.0.1", 0)) << err;
  ASSERT_TRUE(events.waitFor(KORVCET_SIP_CLIENT_REGISTERED, 2)) << klog();
  api.reset();
}

// Over TLS: the registrar's certificate is checked against the configured CA
// and its name (127.0.0.1) against the proxy's address.
class EngineRegisterTls : public EngineRegister {
 protected:
  bool tls() const override { return true; }
};

TEST_F(EngineRegisterTls, RegistersOverTlsAndUnregisters) {
  auto api = std::make_unique<CKorvaneAPI>("Velto5", 7, "ref", "5.0.1");
  ClientEvents events;
  char err[256] = "";
  ASSERT_FALSE(api->addClientEventListener(&events, err)) << err;
  ASSERT_FALSE(CKorvaneAPI::setPropertyValue("sip::security::encryption", "1", err));
  ASSERT_FALSE(CKorvaneAPI::setPropertyValue("sip::security::tls_ca_file", (dir.path + "/ca.pem").c_str(), err));
  bool failed = true;
  api->userLoginEx("alice", password.c_str(), &failed, err);
  ASSERT_FALSE(failed) << err;
  const uint16_t sipPort = static_cast<uint16_t>(testpeer::freePort());
  ASSERT_FALSE(api->startSipUserAgent(nullptr, sipPort, 0, 0, 0, 0, err, "127.0.0.1", 0)) << err;
  ASSERT_TRUE(events.waitFor(KORVCET_SIP_CLIENT_REGISTERED)) << klog();
  ASSERT_FALSE(api->shutdownSipUserAgent(err, 0));
  ASSERT_TRUE(events.waitFor(KORVCET_SIP_ASYNC_CLEANUP_DONE, 5));
  EXPECT_TRUE(events.waitFor(KORVCET_SIP_CLIENT_UNREGISTERED));
  api.reset();
  CKorvaneAPI::setPropertyValue("sip::security::encryption", "0", err);
  CKorvaneAPI::setPropertyValue("sip::security::tls_ca_file", "", err);
}

}  // namespace
}  // namespace korvane
