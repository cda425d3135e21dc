#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/EventListeners.h"
#include "engine/core/KorvaneListeners.h"
#include "engine/net/NatHelper.h"
#include "tests/engine/nat/ScopedNetProperty.h"
#include "tests/engine/stun/StunTestSupport.h"

namespace korvane::nattest {

// Network events as fired.
class NetworkEvents : public KorvaneNetworkEventsListener {
 public:
  bool fireEventReceived(KORV_NETWORK_EVENT_TYPE event, const char* description) override {
    std::lock_guard<std::mutex> lock(mLock);
    mSeen.emplace_back(event, description ? description : "");
    return false;
  }
  std::vector<std::pair<KORV_NETWORK_EVENT_TYPE, std::string>> seen() {
    std::lock_guard<std::mutex> lock(mLock);
    return mSeen;
  }

 private:
  std::mutex mLock;
  std::vector<std::pair<KORV_NETWORK_EVENT_TYPE, std::string>> mSeen;
};

// A scripted STUN server and a short NAT-test wait; deInit after each test.
class NatHelperFixture : public stuntest::StunServerTest {
 protected:
  void SetUp() override {
    stuntest::StunServerTest::SetUp();
    char err[256];
    ASSERT_FALSE(listeners.addNetworkEventsListener(&events, err)) << err;
  }
  void TearDown() override {
    NatHelper::deInit();
    char err[256];
    NatHelper::forceUseZavZur(false, err);
    NatHelper::forceSymmNatType(false, err);
  }
  bool initHelper(NatHelper::Response* sip = nullptr, const std::string& relays = "", MediaEngine* engine = nullptr) {
    NatHelper::Response ignored;
    return NatHelper::init(&listeners, server.serverText(), "127.0.0.1", 0, 0, 0, sip ? sip : &ignored, "alice",
                           "velto.com", "pw-Relay-01", relays, engine, err);
  }

  // Tears the helper down where it is declared: a test owning its media engine
  // declares one after the engine, so the pool's connections go first.
  struct HelperGoesFirst {
    ~HelperGoesFirst() { NatHelper::deInit(); }
  };
  // The helper over the test's media engine and its connection manager.
  void startManager(MediaEngine* engine, ConnectionManager*& manager) {
    ASSERT_FALSE(initHelper(nullptr, "", engine)) << err;
    manager = NatHelper::getConnectionManager();
    ASSERT_NE(manager, nullptr);
  }

  ScopedNetProperty quickNatTest{NetProperties::kNatTestWaitMs, "40"};
  EventListeners listeners{nullptr};
  NetworkEvents events;
  char err[256] = {};
};

}  // namespace korvane::nattest
