// An engine object against the service simulator and kamailio on loopback:
// login, start of the primary slot, registration, shutdown with un-REGISTER.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/api/KorvaneAPI.h"
#include "engine/net/TransportUtils.h"
#include "tests/engine/nat/ScopedNetProperty.h"
#include "tests/integration/engineua/EngineTestbed.h"
#include "sip/stack/ZurTransport.h"
#include "testbed/zurrelay/ZurRelay.h"
#include "tests/integration/sip/PeerProcess.h"

namespace korvane {
namespace {

using enginetest::ClientEvents;

// Status codes of failed requests, as "code reason slot".
class StatusCodes : public KorvaneSessionStatusCodeListener {
 public:
  bool fireEventReceived(long code, const char* text, unsigned slot) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mSeen.push_back(std::to_string(code) + " " + (text ? text : "") + " " + std::to_string(slot));
    return false;
  }
  std::vector<std::string> seen() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mSeen;
  }

 private:
  std::mutex mMutex;
  std::vector<std::string> mSeen;
};

class EngineRegister : public ::testing::Test, protected enginetest::EngineTestbed {
 protected:
  void SetUp() override {
    if (testpeer::findProgram("kamailio").empty()) GTEST_SKIP() << "kamailio is not installed";
    if (!tls()) {
      ASSERT_NO_FATAL_FAILURE(startServers(serviceLogin()));
      return;
    }
    if (!kamailioTlsInstalled()) GTEST_SKIP() << "kamailio's tls module is not installed";
    int tlsPort = 0;
    ASSERT_NO_FATAL_FAILURE(startKamailioTls("kamailio.cfg", tlsPort));
    ASSERT_NO_FATAL_FAILURE(startStun());
    enginetest::ServiceLogin tlsLogin;
    tlsLogin.proxyPort = tlsPort;
    ASSERT_NO_FATAL_FAILURE(startService(tlsLogin));
  }
  void TearDown() override {
    api.reset();
    stopService();
  }
  virtual bool tls() const { return false; }
  virtual enginetest::ServiceLogin serviceLogin() { return {}; }
  // The border test's server (port 9) never answers: its wait is kept short.
  virtual const char* borderWaitMs() const { return "100"; }

  // Makes the engine with the events listener and logs in. The border wait is
  // set once the engine is made, since making it writes the defaults.
  void logIn() {
    api = std::make_unique<CKorvaneAPI>("Velto5", 7, "ref", "5.0.1");
    char err[256] = "";
    ASSERT_FALSE(api->addClientEventListener(&events, err)) << err;
    ASSERT_FALSE(api->addSessionStatusCodeListener(&statusCodes, err)) << err;
    ASSERT_FALSE(CKorvaneAPI::setPropertyValue(NetProperties::kBorderAnswerWaitMs.name, borderWaitMs(), err)) << err;
    ASSERT_NO_FATAL_FAILURE(login(*api));
  }

  nattest::ScopedNetProperty borderWait{NetProperties::kBorderAnswerWaitMs, NetProperties::kBorderAnswerWaitMs.builtIn};
  // A refused REGISTER is told at once (client event 8 with the response's
  // code and reason) although the stack keeps trying it, every 60 s; the
  // slot stays started for those tries.
  // reason: the reason phrase's beginning.
  void expectRegistrationFailed(int code, const std::string& reason) {
    char err[256] = "";
    const uint16_t sipPort = static_cast<uint16_t>(testpeer::freePort());
    ASSERT_FALSE(api->startSipUserAgent(nullptr, sipPort, 0, 0, 0, 0, err, "127.0.0.1", 0)) << err;
    ASSERT_TRUE(events.waitFor(KORVCET_SIP_CLIENT_REGISTRATION_FAILED, 1, 0u)) << klog();
    EXPECT_FALSE(api->isSipUserAgentRegistered(0));
    EXPECT_TRUE(api->isSipUserAgentStarted(0));
    const auto seen = statusCodes.seen();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().rfind(std::to_string(code) + " " + reason, 0), 0u) << seen.front();
    EXPECT_EQ(seen.front().substr(seen.front().size() - 2), " 0") << "slot 0";
    const auto clientEvents = events.events();
    EXPECT_EQ(std::count(clientEvents.begin(), clientEvents.end(), KORVCET_SIP_CLIENT_REGISTERED), 0);
    ASSERT_FALSE(api->shutdownSipUserAgent(err, 0));
    ASSERT_TRUE(events.waitFor(KORVCET_SIP_ASYNC_CLEANUP_DONE, 5));
    api.reset();
  }

  // Declared before the engine, so it outlives it also when a test stops early.
  ClientEvents events;
  StatusCodes statusCodes;
  std::unique_ptr<CKorvaneAPI> api;
};

TEST_F(EngineRegister, LogsInRegistersAndUnregistersAtShutdown) {
  ASSERT_NO_FATAL_FAILURE(logIn());
  char err[256] = "";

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

// kamailio knows another password than the one the login hands the engine.
TEST_F(EngineRegister, AWrongPasswordIsReported) {
  stopService();
  password += "-not";
  ASSERT_NO_FATAL_FAILURE(startService());
  ASSERT_NO_FATAL_FAILURE(logIn());
  expectRegistrationFailed(401, "Unauthorized");
}

// The dialog thread sees the route gone, shuts its slot (all slots, for slot
// 0) down away from itself, un-REGISTERs; a restart once the route is back
// registers again.
TEST_F(EngineRegister, LostRouteShutsDownAndARestartRegisters) {
  ASSERT_NO_FATAL_FAILURE(logIn());
  char err[256] = "";
  const uint16_t sipPort = static_cast<uint16_t>(testpeer::freePort());
  ASSERT_NO_FATAL_FAILURE(
      startRegistered(*api, sipPort, [&] { return events.waitFor(KORVCET_SIP_CLIENT_REGISTERED); }));

  TransportUtils::setReachabilityHost("10.255.255.1");  // no route in the namespace
  ASSERT_TRUE(events.waitFor(KORVCET_SIP_ASYNC_CLEANUP_DONE, 5));
  EXPECT_TRUE(events.waitFor(KORVCET_SIP_CLIENT_UNREGISTERED));
  EXPECT_FALSE(api->isSipUserAgentStarted(0));

  TransportUtils::setReachabilityHost("127.0.0.1");
  ASSERT_FALSE(api->startSipUserAgent(nullptr, sipPort, 0, 0, 0, 0, err, "127.0.0.1", 0)) << err;
  ASSERT_TRUE(events.waitFor(KORVCET_SIP_CLIENT_REGISTERED, 2)) << klog();
  api.reset();
}

// The login names the proxy by a name no DNS server knows; its resolved
// address in the login is all there is. The start puts it in the stack's
// fallback table and installs that table behind the stack's lookups, so the
// REGISTER finds kamailio.
class EngineRegisterByName : public EngineRegister {
 protected:
  enginetest::ServiceLogin serviceLogin() override {
    enginetest::ServiceLogin login;
    login.proxyHost = "registrar.velto.invalid";
    return login;
  }
};

TEST_F(EngineRegisterByName, RegistersThroughAProxyKnownOnlyFromTheLogin) {
  ASSERT_NO_FATAL_FAILURE(logIn());
  char err[256] = "";
  const uint16_t sipPort = static_cast<uint16_t>(testpeer::freePort());
  ASSERT_NO_FATAL_FAILURE(
      startRegistered(*api, sipPort, [&] { return events.waitFor(KORVCET_SIP_CLIENT_REGISTERED); }));
  ASSERT_FALSE(api->shutdownSipUserAgent(err, 0));
  ASSERT_TRUE(events.waitFor(KORVCET_SIP_ASYNC_CLEANUP_DONE, 5));
  EXPECT_TRUE(events.waitFor(KORVCET_SIP_CLIENT_UNREGISTERED));
  api.reset();
}

// A secondary account (carol of the registrar's second realm) registers
// beside the primary: its REGISTER's request line names its realm only, the
// primary account's v_id and v_dom ride in its To.
class EngineRegisterSecondary : public EngineRegister {
 protected:
  enginetest::ServiceLogin serviceLogin() override {
    // Secondary slots start straight only on a clean path: the border test is answered.
    enginetest::ServiceLogin login;
    startBorderTester(login);
    return login;
  }
  const char* borderWaitMs() const override { return "2000"; }
};

TEST_F(EngineRegisterSecondary, RequestLineNamesTheRealmOnly) {
  ASSERT_NO_FATAL_FAILURE(logIn());
  char err[256] = "";
  ASSERT_NO_FATAL_FAILURE(startRegistered(*api, static_cast<uint16_t>(testpeer::freePort()),
                                          [&] { return events.waitFor(KORVCET_SIP_CLIENT_REGISTERED, 1, 0); }));
  ASSERT_FALSE(api->startSipUserAgent(nullptr, static_cast<uint16_t>(testpeer::freePort()), 0, 0, 0, 0, err,
                                      "127.0.0.1", 1, "carol", "carol", password.c_str(), "second.test"))
      << err;
  ASSERT_TRUE(events.waitFor(KORVCET_SIP_CLIENT_REGISTERED, 1, 1)) << klog();
  const std::string log = klog();
  EXPECT_NE(log.find("REGISTER request line: sip:velto.test to: sip:alice@velto.test\n"), std::string::npos) << log;
  EXPECT_NE(log.find("REGISTER request line: sip:second.test to: sip:carol@second.test;v_id=alice;v_dom=velto.test\n"),
            std::string::npos)
      << log;
  ASSERT_FALSE(api->shutdownSipUserAgent(err, 0));
  ASSERT_TRUE(events.waitFor(KORVCET_SIP_ASYNC_CLEANUP_DONE, 5));
  api.reset();
}

// Over TLS: the registrar's certificate is checked against the configured CA
// and its name (127.0.0.1) against the proxy's address.
class EngineRegisterTls : public EngineRegister {
 protected:
  bool tls() const override { return true; }
};

TEST_F(EngineRegisterTls, RegistersOverTlsAndUnregisters) {
  ASSERT_NO_FATAL_FAILURE(logIn());
  char err[256] = "";
  ASSERT_FALSE(CKorvaneAPI::setPropertyValue("sip::security::encryption", "1", err));
  ASSERT_FALSE(CKorvaneAPI::setPropertyValue("sip::security::tls_ca_file", caFile().c_str(), err));
  const uint16_t sipPort = static_cast<uint16_t>(testpeer::freePort());
  ASSERT_NO_FATAL_FAILURE(
      startRegistered(*api, sipPort, [&] { return events.waitFor(KORVCET_SIP_CLIENT_REGISTERED); }));
  ASSERT_FALSE(api->shutdownSipUserAgent(err, 0));
  ASSERT_TRUE(events.waitFor(KORVCET_SIP_ASYNC_CLEANUP_DONE, 5));
  EXPECT_TRUE(events.waitFor(KORVCET_SIP_CLIENT_UNREGISTERED));
  api.reset();
  CKorvaneAPI::setPropertyValue("sip::security::encryption", "0", err);
  CKorvaneAPI::setPropertyValue("sip::security::tls_ca_file", "", err);
}

// The registrar's certificate is issued by a CA the engine does not trust
// (the system's store, without the test CA): the reason says so.
TEST_F(EngineRegisterTls, AnUntrustedRegistrarIsReported) {
  ASSERT_NO_FATAL_FAILURE(logIn());
  char err[256] = "";
  ASSERT_FALSE(CKorvaneAPI::setPropertyValue("sip::security::encryption", "1", err));
  ASSERT_FALSE(CKorvaneAPI::setPropertyValue("sip::security::tls_ca_file", "", err));
  expectRegistrationFailed(503, "TLS certificate not trusted: ");
  CKorvaneAPI::setPropertyValue("sip::security::encryption", "0", err);
}

// kamailio killed and started again 10 s later forgets every binding. Over a
// stream link (TLS, the relay link) the engine sees the link close at once,
// says the registration is lost (client event 8) and registers again, the
// tries spreading out from 1 s: registered within a few seconds of the
// restart. (Over UDP nothing closes: the binding comes back with the next
// refresh, see docs.)
enum class RegistrarLink { kTls, kRelayLink };
struct RegistrarRestart {
  const char* name;
  RegistrarLink link;
};

class EngineRegistrarRestart : public EngineRegister, public ::testing::WithParamInterface<RegistrarRestart> {
 protected:
  bool tls() const override { return GetParam().link == RegistrarLink::kTls; }
  void SetUp() override {
    if (tls()) {
      EngineRegister::SetUp();
      return;
    }
    if (testpeer::findProgram("kamailio").empty()) GTEST_SKIP() << "kamailio is not installed";
    ASSERT_NO_FATAL_FAILURE(startKamailio());
    zur = std::make_unique<testbed::ZurRelay>(port);
    enginetest::ServiceLogin login;
    login.zurVariant = "127.0.0.1:" + std::to_string(zur->port());
    login.zurMode = "2";
    ASSERT_NO_FATAL_FAILURE(startStun());
    ASSERT_NO_FATAL_FAILURE(startService(login));
  }
  void TearDown() override {
    EngineRegister::TearDown();
    char err[256] = "";
    CKorvaneAPI::setPropertyValue("sip::security::encryption", "0", err);
    CKorvaneAPI::setPropertyValue("sip::security::tls_ca_file", "", err);
    sip::ZurTransport::zur_addresses.clear();
  }
  std::unique_ptr<testbed::ZurRelay> zur;
};

TEST_P(EngineRegistrarRestart, RegistersAgainSoonAfterTheRestart) {
  ASSERT_NO_FATAL_FAILURE(logIn());
  char err[256] = "";
  if (tls()) {
    ASSERT_FALSE(CKorvaneAPI::setPropertyValue("sip::security::encryption", "1", err));
    ASSERT_FALSE(CKorvaneAPI::setPropertyValue("sip::security::tls_ca_file", caFile().c_str(), err));
  }
  const uint16_t sipPort = static_cast<uint16_t>(testpeer::freePort());
  ASSERT_NO_FATAL_FAILURE(
      startRegistered(*api, sipPort, [&] { return events.waitFor(KORVCET_SIP_CLIENT_REGISTERED); }));

  ASSERT_NO_FATAL_FAILURE(killKamailio());
  EXPECT_TRUE(events.waitFor(KORVCET_SIP_CLIENT_REGISTRATION_FAILED, 1, 0u, std::chrono::seconds(5)))
      << "the loss is told at once";
  EXPECT_FALSE(api->isSipUserAgentRegistered(0));
  std::this_thread::sleep_for(std::chrono::seconds(10));  // the registrar's restart takes its time
  ASSERT_NO_FATAL_FAILURE(restartKamailio());
  const auto restarted = std::chrono::steady_clock::now();
  ASSERT_TRUE(events.waitFor(KORVCET_SIP_CLIENT_REGISTERED, 2, 0u, std::chrono::seconds(30))) << klog();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - restarted);
  std::printf("registered again %lld ms after the registrar's restart\n", static_cast<long long>(took.count()));
  EXPECT_TRUE(api->isSipUserAgentRegistered(0));
  api->shutdownSipUserAgent(err, 0);
  api.reset();
}

INSTANTIATE_TEST_SUITE_P(Links, EngineRegistrarRestart,
                         ::testing::Values(RegistrarRestart{"Tls", RegistrarLink::kTls},
                                           RegistrarRestart{"RelayLink", RegistrarLink::kRelayLink}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvane
