#pragma once

// One facade in the test's own process against the facade peers' testbed
// (service simulator, kamailio, prosody, STUN, relays), logged in as alice,
// registered and on the chat server: what the application's process holds.
// For tests that look at the servers' side directly (slixmpp in a room, the
// simulator's account data).

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/facade/Korvane.h"
#include "engine/facade/KorvaneNotifications.h"
#include "testbed/facadepeer/FacadeTestbed.h"
#include "testbed/facadepeer/PeerChild.h"
#include "tests/platform/TempFolder.h"

namespace korvane {

// The facade's notifications of one name, waited for by content.
class Posted {
 public:
  Posted(const Korvane &facade, const char *name)
      : mId(Korvane::notificationCenter().addObserver(name, &facade, [this](const Notification &n) {
          std::lock_guard<std::mutex> lock(mMutex);
          mSeen.push_back(n.userInfo);
          mCv.notify_all();
        })) {}
  ~Posted() { Korvane::notificationCenter().removeObserver(mId); }

  // The first one after the last taken that matches; null when none came in
  // time.
  Value next(const std::function<bool(const Value &)> &match, int ms = 15000) {
    std::unique_lock<std::mutex> lock(mMutex);
    Value found;
    mCv.wait_for(lock, std::chrono::milliseconds(ms), [&] {
      for (auto it = mSeen.begin() + static_cast<long>(mTaken); it != mSeen.end(); ++it) {
        if (match(*it)) {
          found = *it;
          mTaken = static_cast<size_t>(it - mSeen.begin()) + 1;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  std::string all() {
    std::lock_guard<std::mutex> lock(mMutex);
    std::string text;
    for (const auto &v : mSeen) text += v.describe() + "\n";
    return text;
  }

 private:
  std::mutex mMutex;
  std::condition_variable mCv;
  std::vector<Value> mSeen;
  size_t mTaken = 0;
  NotificationCenter::ObserverId mId;
};

inline bool has(const Value &v, const char *key, const Value &want) {
  const Value *got = v.find(key);
  return got && *got == want;
}

class InProcessFacade : public ::testing::Test {
 protected:
  // Starts the servers (the simulator with `serviceData` as account data
  // lines), makes the facade and points it at them; skips when a server is
  // not installed.
  void startServers(const std::string &serviceData = "") {
    if (!testbed::FacadeTestbed::kamailioInstalled()) GTEST_SKIP() << "kamailio is not installed";
    if (!testbed::FacadeTestbed::prosodyInstalled()) GTEST_SKIP() << "prosody is not installed";
    if (!testbed::FacadeTestbed::sippInstalled()) GTEST_SKIP() << "sipp is not installed";
    servers = std::make_unique<testbed::FacadeTestbed>(dir.path());
    servers->addServiceData(serviceData);
    std::string error;
    ASSERT_TRUE(servers->start(error)) << error;
    // What velto-facade-peer's options give it.
    Korvane::setServiceHost(option("--provisioning"), option("--ca"), option("--reachability"));
    facade = std::make_unique<Korvane>("Velto5", "5.0.1", 7, "ref");
    ASSERT_TRUE(facade->hasEngine());
    client = std::make_unique<Posted>(*facade, KorvaneClientEventNotification);
  }
  // Logs alice in, registers her primary slot and starts her chat agent.
  void signIn() {
    Korvane::ErrorOut error;
    for (const auto &[key, value] : servers->peerProperties()) {
      ASSERT_TRUE(facade->setPropertyValue(key, value, &error)) << *error;
    }
    Value response;
    ASSERT_TRUE(facade->userLogin(servers->alice().user, servers->alice().password, Value(), &response, &error))
        << error.value_or("-");
    const int sipPort = testbed::freePort();
    const int audio = 20000 + 4 * (sipPort % 2000);
    ASSERT_TRUE(facade->startSipUserAgent(static_cast<uint16_t>(sipPort), static_cast<uint16_t>(audio),
                                          static_cast<uint16_t>(audio + 10), 0, std::nullopt, std::nullopt,
                                          std::nullopt, &error))
        << error.value_or("-") << servers->logs();
    ASSERT_FALSE(
        client->next([](const Value &v) { return has(v, "event", 5) && has(v, "userAgentId", 0); }, 30000).isNull())
        << client->all() << servers->logs();
    ASSERT_TRUE(facade->startXmppUserAgentWithState(1, "here", &error)) << *error << servers->logs();
    ASSERT_FALSE(client->next([](const Value &v) { return has(v, "event", 4); }, 30000).isNull())
        << client->all() << servers->logs();
  }
  std::string option(const std::string &name) const {
    const auto options = servers->peerOptions();
    for (size_t i = 0; i + 1 < options.size(); ++i) {
      if (options[i] == name) return options[i + 1];
    }
    return "";
  }
  void TearDown() override {
    client.reset();
    facade.reset();
    // The process's next facade starts from the system's CAs.
    Korvane::setServiceHost(std::nullopt, "", std::nullopt);
    if (servers) servers->stop();
  }

  TempFolder dir;
  std::unique_ptr<testbed::FacadeTestbed> servers;
  std::unique_ptr<Korvane> facade;
  std::unique_ptr<Posted> client;  // KorvaneClientEventNotification
};

}  // namespace korvane
