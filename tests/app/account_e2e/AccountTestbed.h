#pragma once

// alice logged in through ShellSession with the real facade against the
// facade testbed (service simulator, kamailio, prosody), for the account
// windows' tests. Seed the simulator with addServiceData before logIn().

#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/core/services/FakeKeychain.h"
#include "app/core/session/LoginSession.h"
#include "app/core/services/SafeOpener.h"
#include "app/core/lifecycle/UserAgentManager.h"
#include "app/core/lifecycle/VeltoCore.h"
#include "app/core/services/Settings.h"
#include "app/shell/ShellSession.h"
#include "app/shell/StartOptions.h"
#include "engine/facade/Korvane.h"
#include "platform/FakePreferences.h"
#include "testbed/facadepeer/FacadeTestbed.h"
#include "testbed/prosody/ProsodyServer.h"
#include "testbed/service/ServiceSimulator.h"
#include "tests/app/core/EventLoopWait.h"
#include "tests/app/core/PrivateDataHome.h"
#include "tests/app/engine/ShellTestbed.h"
#include "tests/app/engine/TestbedController.h"
#include "tests/platform/TempFolder.h"
#include "tests/support/Screenshots.h"
#include "tests/support/WindowTests.h"

namespace velto::accounttest {

using test::processEventsUntil;
constexpr auto kDeadline = std::chrono::seconds(60);

class AccountTestbed : public shelltestbed::ShellTestbed {
 protected:
  void SetUp() override {
    VELTO_REQUIRE_WINDOWS();
    if (const std::string missing = testbedcontroller::missingServers(); !missing.empty()) GTEST_SKIP() << missing;
    servers = std::make_unique<testbed::FacadeTestbed>(dir.path());
  }

  // Starts the servers and logs alice in at the login window.
  void logIn() {
    std::string error;
    ASSERT_TRUE(servers->start(error)) << error;
    for (const auto& [key, value] : initPairs) sim().setInitPair(key, value);
    ASSERT_NO_FATAL_FAILURE(makeShell(std::make_shared<FakeKeychain>(), shellOptions()));
    ASSERT_NO_FATAL_FAILURE(startAndTypeAliceLogin());
    ASSERT_TRUE(processEventsUntil([&] { return primaryAgentsRunning(); }, kDeadline)) << servers->logs();
    ASSERT_NE(shell->mainWindow(), nullptr);
  }

  testbed::ServiceSimulator& sim() { return *servers->simulator(); }
  std::string alice() const { return servers->alice().user; }
  QString jid(const char* user) const {
    return QString::fromLatin1(user) + QLatin1Char('@') + QString::fromStdString(servers->realm());
  }
  // Requests of one operation the simulator saw so far.
  std::vector<testbed::LoggedRequest> requestsOf(const std::string& operation) const {
    std::vector<testbed::LoggedRequest> out;
    for (const auto& r : servers->simulator()->requests()) {
      if (r.operation == operation) out.push_back(r);
    }
    return out;
  }

  // Pairs of the simulator's init reply for this login ("fetch::..." switches).
  std::vector<std::pair<std::string, std::string>> initPairs;
};

}  // namespace velto::accounttest
