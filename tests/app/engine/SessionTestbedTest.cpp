// The session's lifecycle on the real facade against the facade testbed
// (service simulator, kamailio, prosody): alice logs in, the user agents
// register and connect, the data chain reaches the simulator in order; her
// logout ends both agents; bob then logs in in the same process and finds
// nothing of alice's.
#include <QCoreApplication>
#include <QObject>
#include <QPointer>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/core/bridge/KorvaneEngineFacade.h"
#include "app/core/lifecycle/LoginDataRetrieval.h"
#include "app/core/session/LoginSession.h"
#include "app/core/bridge/SIPController.h"
#include "app/core/lifecycle/SessionRequests.h"
#include "app/core/lifecycle/UserAgentManager.h"
#include "app/core/lifecycle/VeltoCore.h"
#include "base/Clock.h"
#include "engine/net/TransportUtils.h"
#include "engine/service/HttpsClient.h"
#include "engine/service/SslOpsHelper.h"
#include "app/core/services/Settings.h"
#include "platform/FakePreferences.h"
#include "testbed/facadepeer/FacadeTestbed.h"
#include "testbed/facadepeer/PeerChild.h"
#include "testbed/service/ServiceSimulator.h"
#include "tests/app/core/EventLoopWait.h"
#include "tests/app/core/PrivateDataHome.h"
#include "tests/app/engine/CoreTestbed.h"
#include "tests/app/engine/TestbedController.h"
#include "tests/platform/TempFolder.h"

namespace velto {
namespace {

using test::processEventsUntil;
// Generous, as it covers real servers: the login, the registration of the agents and the whole
// data chain.
constexpr auto kDeadline = std::chrono::seconds(60);

class SessionTestbed : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip leaves SetUp at once with servers and controller still null, which is why TearDown
    // tests both.
    if (const std::string missing = testbedcontroller::missingServers(); !missing.empty()) GTEST_SKIP() << missing;
    servers = std::make_unique<testbed::FacadeTestbed>(dir.path());
    std::string error;
    ASSERT_TRUE(servers->start(error)) << error;

    controller = testbedcontroller::make(*servers, prefs);
    ASSERT_TRUE(controller) << "the engine did not start";
    session = std::make_unique<LoginSession>(settings);
    agents = std::make_unique<UserAgentManager>(*controller, *session, settings);
    retrieval = std::make_unique<LoginDataRetrieval>(*controller, *session, base::SteadyClock::instance());
    core = testbedcontroller::makeCore(*controller, *session, *agents, *retrieval, settings);
    // The data chain starts from the SIP registration, not from the login, so a test sees no chain
    // until slot 0 has registered.
    QObject::connect(agents.get(), &UserAgentManager::primarySipRegistered, retrieval.get(),
                     [this] { retrieval->startDataRetrieval(QStringList{QStringLiteral("en")}); });
    // The logout completes when SIP slot 0 finished its shut-down.
    QObject::connect(agents.get(), &UserAgentManager::sipCleanupDone, core.get(), [this] {
      // The signal counts as a logout only while the session is stopping. The session is ended
      // before the status turns Offline, because logOut waits for Offline and its caller then
      // expects the user's data to be gone.
      if (session->clientStatus() == velto::ClientStatus::Stopping) {
        core->endSession();
        session->setClientStatus(velto::ClientStatus::Offline);
      }
    });
    QObject::connect(&controller->events(), &EngineEvents::clientEvent, controller.get(),
                     [this](const ClientEvent& e) { events.push_back({e.event, e.userAgentId}); });
  }
  void TearDown() override {
    if (controller) {
      // The core goes first because it was given plain pointers to the other parts. The agents and
      // the retrieval refer to the controller, so they are destroyed after its Cleanup but before
      // the controller itself.
      core.reset();
      EXPECT_TRUE(controller->Cleanup(std::chrono::seconds(30)));
      agents.reset();
      retrieval.reset();
      controller.reset();
    }
    // A static setting that would outlive this fixture, so it is reset even when SetUp skipped or
    // failed.
    korvane::HttpsClient::setCaFile("");
    if (servers) servers->stop();
  }
  // Looks through everything recorded since the list was last cleared. The test clears it before
  // each logout or login whose events it checks, so that earlier ones cannot satisfy the check.
  bool sawEvent(int event, int slot) const {
    return std::find(events.begin(), events.end(), std::pair<int, int>(event, slot)) != events.end();
  }

  // The login window's part: the login through the runner, then the session.
  void logIn(const testbed::FacadeTestbed::Account& account) {
    ASSERT_NO_FATAL_FAILURE(
        testbedcontroller::logInThroughRunner(*controller, *session, *servers, account, receiver, kDeadline));
    core->beginSession();
  }
  // The status has to be Stopping before the agents shut down, or the handler in SetUp would
  // ignore the clean-up signal and the wait would run out. Offline follows from SIP slot 0 alone,
  // so the wait also asks for all agents.
  void logOut() {
    session->setClientStatus(velto::ClientStatus::Stopping);
    agents->ShutdownPrimaryUserAgents();
    ASSERT_TRUE(processEventsUntil([&] { return session->clientStatus() == velto::ClientStatus::Offline && agents->AreAllUserAgentsShutDown(); },
                                   kDeadline))
        << servers->logs();
  }

  // The simulator's web-service operations since `from`, in order.
  std::vector<std::string> webOperations(size_t from) const {
    std::vector<std::string> out;
    const auto requests = servers->simulator()->requests();
    for (size_t i = from; i < requests.size(); ++i) {
      const auto& r = requests[i];
      // Requests without a class parameter and the xmlfeeds/list operation are not part of the
      // data chain.
      if (r.param("class").empty() || r.operation == "xmlfeeds/list") continue;
      // For these two classes the class stands in for the operation: a request of class cdrs is
      // listed as "cdrs", while others keep their operation, such as "balance/getBalance".
      out.push_back(r.param("class") == "cdrs" || r.param("class") == "sms" ? r.param("class") : r.operation);
    }
    return out;
  }

  PrivateDataHome home;
  TempFolder dir;
  std::unique_ptr<testbed::FacadeTestbed> servers;
  platform::FakePreferences prefs;
  velto::Settings settings{prefs};
  std::unique_ptr<SIPController> controller;
  std::unique_ptr<LoginSession> session;
  std::unique_ptr<UserAgentManager> agents;
  std::unique_ptr<LoginDataRetrieval> retrieval;
  std::unique_ptr<VeltoCore> core;
  std::vector<std::pair<int, int>> events;
  QObject receiver;
};

// Gives list.size() for an item that is not there, so a result below the size means it was found.
size_t indexOf(const std::vector<std::string>& list, const std::string& item) {
  return static_cast<size_t>(std::find(list.begin(), list.end(), item) - list.begin());
}

TEST_F(SessionTestbed, AliceLogsInAndOutThenBobSeesNothingOfHers) {
  bool complete = false;
  // Connected before the login, so the end of the chain cannot be missed. The connection stays in
  // place and serves bob's login too.
  QObject::connect(retrieval.get(), &LoginDataRetrieval::loginDownloadComplete, &receiver, [&] { complete = true; });
  // Marks where this login starts in the simulator's log, so that earlier requests are left out of
  // the chain.
  const size_t before = servers->simulator()->requests().size();
  ASSERT_NO_FATAL_FAILURE(logIn(servers->alice()));
  EXPECT_EQ(session->clientStatus(), velto::ClientStatus::LoggedIn);
  ASSERT_TRUE(processEventsUntil([&] { return agents->ArePrimaryUserAgentsRunning() && complete; }, kDeadline))
      << servers->logs();
  EXPECT_TRUE(sawEvent(5, 0));
  EXPECT_TRUE(sawEvent(4, 0));
  EXPECT_TRUE(session->sipClientRegistered());
  EXPECT_TRUE(session->xmppClientRegistered());
  EXPECT_TRUE(session->downloadedContacts());
  // The chain, in the simulator's log in its order.
  const auto ops = webOperations(before);
  std::string seen;
  for (const auto& op : ops) seen += op + " ";
  // (The web links come from the operation directory, which is not counted.)
  const std::vector<std::string> chain = {"DLL/login",          "balance/getBalance",      "callin/getCallIn",
                                          "velto_alerts/getAll", "statistics/isActiveUser", "cdrs",
                                          "settings/getCallBlocking", "sms"};
  for (size_t i = 0; i < chain.size(); ++i) {
    // Rules out a missing entry first; its index would be the list's size and would pass the order
    // check as a late one.
    ASSERT_LT(indexOf(ops, chain[i]), ops.size()) << chain[i] << " missing from: " << seen;
    if (i > 0) {
      // Compares first occurrences only, so repeated operations, or others in between, do not
      // upset the order.
      EXPECT_LT(indexOf(ops, chain[i - 1]), indexOf(ops, chain[i])) << seen;
    }
  }

  // Alice's windows, and a download of hers still on its way at the logout.
  QPointer<QObject> aliceWindow = new QObject;
  core->sessionWindows()->registerWindow(aliceWindow);
  retrieval->continueLoginDataRetrieval(15);
  // Events 3 and 11 must now come from the logout itself and not from the login before it.
  events.clear();
  ASSERT_NO_FATAL_FAILURE(logOut());
  EXPECT_TRUE(sawEvent(3, 0));
  EXPECT_TRUE(sawEvent(11, 0));
  EXPECT_TRUE(aliceWindow.isNull());
  EXPECT_FALSE(session->hasUserData());
  // A timer left armed would start downloads for a user who has gone, or during bob's session.
  for (auto t : {LoginDataRetrieval::QuickUpdate, LoginDataRetrieval::Update, LoginDataRetrieval::AfterCall,
                 LoginDataRetrieval::AfterSms}) {
    EXPECT_FALSE(retrieval->isTimerArmed(t));
  }

  // Bob, in the same process.
  complete = false;
  events.clear();
  ASSERT_NO_FATAL_FAILURE(logIn(servers->bob()));
  ASSERT_TRUE(processEventsUntil([&] { return agents->ArePrimaryUserAgentsRunning() && complete; }, kDeadline))
      << servers->logs();
  EXPECT_TRUE(sawEvent(5, 0));
  EXPECT_TRUE(sawEvent(4, 0));
  EXPECT_EQ(session->sipUserName(), QString::fromStdString(servers->bob().user));
  // Alice's window was registered with this same core, so a count of 0 shows that her entry did
  // not pass to bob's session.
  EXPECT_EQ(core->sessionWindows()->count(), 0);
  EXPECT_TRUE(session->blockedCallers().isEmpty() ||
              std::none_of(session->blockedCallers().begin(), session->blockedCallers().end(),
                           [&](const QVariantMap& m) { return m.value("velto_name") == servers->alice().user.c_str(); }));
  ASSERT_NO_FATAL_FAILURE(logOut());
}

}  // namespace
}  // namespace velto
