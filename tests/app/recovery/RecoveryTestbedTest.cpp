// The program's recovery with its real pieces (ShellSession, AppController,
// the real facade) against the facade testbed (service simulator, kamailio,
// prosody): the application timer brings agents back after prosody, kamailio
// and the network link went away; a chat message sent in the outage is
// reported unsent; a quit while a request stalls ends at its deadline; sleep
// through a scripted login1 holds the delay inhibitor until the chat agent is
// down and the agents are back after the wake. Every wait is for an event
// (client events, registration state, what a server received) with a deadline.
#include <QLineEdit>
#include <QComboBox>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/chat/ChatInputField.h"
#include "app/chat/ChatTabView.h"
#include "app/chat/TabbedChatWindowController.h"
#include "app/core/lifecycle/BaseConnectionController.h"
#include "app/core/services/FakeKeychain.h"
#include "app/core/bridge/KorvaneEngineFacade.h"
#include "app/core/session/LoginSession.h"
#include "app/core/bridge/SIPController.h"
#include "app/core/services/SafeOpener.h"
#include "app/core/lifecycle/SessionRequests.h"
#include "app/core/lifecycle/UserAgentManager.h"
#include "app/core/lifecycle/VeltoCore.h"
#include "app/desktop/AppCommand.h"
#include "app/desktop/LogindSleep.h"
#include "app/core/services/Settings.h"
#include "app/shell/AppController.h"
#include "app/shell/CommandRouting.h"
#include "app/shell/ShellSession.h"
#include "app/shell/StartOptions.h"
#include "app/shell/UserAgentControl.h"
#include "engine/facade/Korvane.h"
#include "engine/service/HttpsClient.h"
#include "platform/FakePreferences.h"
#include "testbed/facadepeer/FacadeTestbed.h"
#include "testbed/facadepeer/PeerChild.h"
#include "testbed/service/ServiceSimulator.h"
#include "tests/app/core/EventLoopWait.h"
#include "tests/app/core/PrivateDataHome.h"
#include "tests/app/desktop/PrivateLogin1.h"
#include "tests/app/engine/TestbedController.h"
#include "tests/platform/TempFolder.h"
#include "tests/support/OwnNetwork.h"
#include "tests/support/WindowTests.h"

namespace velto {
namespace {

using test::processEventsUntil;
constexpr auto kDeadline = std::chrono::seconds(90);

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

bool ip(const QStringList& arguments) {
  QProcess process;
  process.start("ip", arguments);
  return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

class RecoveryTestbed : public ::testing::Test {
 protected:
  void SetUp() override {
    VELTO_REQUIRE_WINDOWS();
    if (!testbed::FacadeTestbed::kamailioInstalled()) GTEST_SKIP() << "kamailio is not installed";
    if (!testbed::FacadeTestbed::prosodyInstalled()) GTEST_SKIP() << "prosody is not installed";
    if (!testbed::FacadeTestbed::sippInstalled()) GTEST_SKIP() << "sipp is not installed";
    servers = std::make_unique<testbed::FacadeTestbed>(dir.path());
    servers->setRegistrationSeconds(registrationSeconds);
    std::string error;
    ASSERT_TRUE(servers->start(error)) << error;

    auto facade = testbedcontroller::makeFacade(*servers, shellEngineIdentity());
    ASSERT_TRUE(facade);
    testbedcontroller::useOwnPorts(prefs);
    prefs.setValue("hasLoggedIn", "1");
    prefs.setValue("autoLogin", "0");
    settings = std::make_unique<Settings>(prefs);
    session = std::make_unique<LoginSession>(*settings);

    ShellSession::Options options;
    options.reachabilityHost = reachabilityHost;
    options.login.shortVersion = QStringLiteral(VELTO_VERSION);
    options.login.serviceHost = QString::fromStdString(option("--provisioning")).section(':', 0, 0);
    options.autostart.userFolder = QString::fromStdString(dir.path()) + QStringLiteral("/autostart");
    options.updateCrashUserName = [](const std::optional<QString>&) {};
    shell = std::make_unique<ShellSession>(*settings, *session, std::move(facade),
                                           std::make_shared<FakeKeychain>(), opener, options);
    QObject::connect(&shell->controller().events(), &EngineEvents::clientEvent, &receiver,
                     [this](const ClientEvent& e) { events.push_back({e.event, e.userAgentId}); });
    QObject::connect(&shell->requests(), &SessionRequests::messageNotSent, &receiver,
                     [this](const QString& to, const QString& message, const QString& why) {
                       unsent.push_back({to, message, why});
                     });
  }
  void TearDown() override {
    routing.reset();
    controller.reset();
    if (shell) {
      EXPECT_TRUE(shell->cleanup(std::chrono::seconds(30)));
      // A worker a quit left in the engine returns once its request ended.
      EXPECT_TRUE(shell->controller().runner().waitForWorkers(std::chrono::seconds(60)));
      shell.reset();
    }
    korvane::Korvane::setServiceHost(std::nullopt, std::string(), std::nullopt);
    if (servers) servers->stop();
  }

  // The program's controller over the run, as main() wires it: the service's
  // place and the reachability watch at launch, the application timer.
  void launch(LogindSleep* sleep = nullptr, std::chrono::milliseconds quitDeadline = std::chrono::seconds(10)) {
    AppController::Dependencies deps = shell->dependencies();
    deps.confirm = [this](const QString& text) {
      confirmed.push_back(text);
      return true;
    };
    deps.exit = [this](int status) {
      exitStatus = status;
      agentsDownAtExit = shell->userAgentControl().allUserAgentsShutDown();
    };
    AppController::Options options;
    options.serviceHost = QString::fromStdString(option("--provisioning"));
    options.caFile = QString::fromStdString(option("--ca"));
    options.reachabilityHost = reachabilityHost;
    options.quitDeadline = quitDeadline;
    controller = std::make_unique<AppController>(std::move(deps), options);
    shell->attach(*controller);
    routing = std::make_unique<CommandRouting>(*shell, *session, *controller);
    controller->launch(sleep);
  }

  std::string option(const std::string& name) const { return testbedcontroller::peerOption(*servers, name); }
  bool sawEvent(int event, int slot) const {
    return std::find(events.begin(), events.end(), std::pair<int, int>(event, slot)) != events.end();
  }
  bool agentsRunning() { return session->clientStatus() == velto::ClientStatus::LoggedIn && shell->userAgents().ArePrimaryUserAgentsRunning(); }
  UserAgentState chatState() { return shell->userAgents().GetXmppUAById(0)->GetUserAgentState(); }
  UserAgentState sipState() { return shell->userAgents().GetSipUAById(0)->GetUserAgentState(); }

  void logInAlice() {
    LoginWindowController& window = shell->loginWindow();
    shell->start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.nameField()->setEditText(QString::fromStdString(servers->alice().user));
    window.passwordField()->setText(QString::fromStdString(servers->alice().password));
    // The name's keychain look-up (nothing stored) must not clear what was typed.
    QTest::qWait(150);
    window.passwordField()->setText(QString::fromStdString(servers->alice().password));
    QTest::keyClick(window.passwordField(), Qt::Key_Return);
    ASSERT_TRUE(processEventsUntil([&] { return agentsRunning(); }, kDeadline)) << servers->logs();
    ASSERT_TRUE(sawEvent(5, 0));
    ASSERT_TRUE(sawEvent(4, 0));
  }

  struct Unsent {
    QString to, message, error;
  };

  // Declared first: the servers and the engine go before the thread leaves
  // a namespace of the test's own.
  std::unique_ptr<testsupport::OwnNetwork> network;
  QString reachabilityHost = QStringLiteral("127.0.0.1");
  int registrationSeconds = 0;
  PrivateDataHome home;
  TempFolder dir;
  std::unique_ptr<testbed::FacadeTestbed> servers;
  platform::FakePreferences prefs;
  FakeSafeOpener opener;
  std::unique_ptr<Settings> settings;
  std::unique_ptr<LoginSession> session;
  std::unique_ptr<ShellSession> shell;
  std::unique_ptr<AppController> controller;
  std::unique_ptr<CommandRouting> routing;
  std::vector<std::pair<int, int>> events;
  std::vector<Unsent> unsent;
  QStringList confirmed;
  std::optional<int> exitStatus;
  bool agentsDownAtExit = false;
  QObject receiver;
};

// prosody goes away mid-session: the chat agent reports the loss (7), a
// message asked for meanwhile (a sendMessage link, as from outside) is
// reported unsent with the engine's reason, and once prosody is back the
// application timer connects the chat agent again (4); a message then goes.
TEST_F(RecoveryTestbed, ProsodyRestartedBringsChatBackAndAMessageInTheOutageIsReportedUnsent) {
  launch();
  ASSERT_NO_FATAL_FAILURE(logInAlice());

  events.clear();
  servers->stopProsody();
  ASSERT_TRUE(processEventsUntil([&] { return sawEvent(7, 0); }, kDeadline));
  EXPECT_FALSE(session->xmppClientRegistered());

  QString answer;
  controller->handleCommand(parseUrlCommand(QStringLiteral("velto5:sendMessage?id=bob&message=in%20the%20outage")),
                            [&](const QString& text) { answer = text; });
  ASSERT_EQ(confirmed.size(), 1);
  ASSERT_TRUE(processEventsUntil([&] { return !unsent.empty() && !answer.isEmpty(); }, kDeadline));
  EXPECT_TRUE(answer.startsWith("refused the message was not sent: ")) << answer.toStdString();
  EXPECT_EQ(unsent[0].to.toStdString(), "bob@" + servers->realm());
  EXPECT_EQ(unsent[0].message, "in the outage");
  EXPECT_FALSE(unsent[0].error.isEmpty());
  // The chat window tells it too: bob's chat with the text back in its field.
  ASSERT_TRUE(shell->chatWindow());
  ChatTabView* bobChat = shell->chatWindow()->findChat("bob@" + QString::fromStdString(servers->realm()));
  ASSERT_NE(bobChat, nullptr);
  EXPECT_EQ(bobChat->input()->toPlainText(), QStringLiteral("in the outage"));

  // Back: the timer's start connects again (the SIP agent never left).
  std::string error;
  events.clear();
  ASSERT_TRUE(servers->startProsody(error)) << error;
  ASSERT_TRUE(processEventsUntil([&] { return sawEvent(4, 0) && agentsRunning(); }, kDeadline)) << servers->logs();
  EXPECT_TRUE(session->xmppClientRegistered());
  EXPECT_TRUE(session->sipClientRegistered());

  std::optional<std::pair<bool, QString>> sent;
  shell->requests().sendMessage(QStringLiteral("after the outage"), QStringLiteral("bob@velto.test"), std::nullopt,
                                &receiver, [&](bool ok, const QString& why) { sent = {ok, why}; });
  ASSERT_TRUE(processEventsUntil([&] { return sent.has_value(); }, kDeadline));
  EXPECT_TRUE(sent->first) << sent->second.toStdString();
  EXPECT_EQ(unsent.size(), 1u);
}

class RecoveryShortRegistration : public RecoveryTestbed {
 protected:
  void SetUp() override {
    // kamailio grants 8 s: the engine refreshes within the test's time.
    registrationSeconds = 8;
    RecoveryTestbed::SetUp();
  }
};

// kamailio restarted with an empty location table: alice's next REGISTER
// reaches the new registrar and she is registered again.
TEST_F(RecoveryShortRegistration, KamailioRestartedRegistersAgain) {
  launch();
  ASSERT_NO_FATAL_FAILURE(logInAlice());

  servers->stopKamailio();
  events.clear();
  std::string error;
  ASSERT_TRUE(servers->startKamailio(error)) << error;
  const std::string log = servers->folder() + "/kamailio.log";
  const std::string registered = "to: sip:" + servers->alice().user + "@";
  ASSERT_TRUE(processEventsUntil(
      [&] { return readFile(log).find(registered) != std::string::npos && sawEvent(5, 0); }, kDeadline))
      << servers->logs();
  EXPECT_TRUE(agentsRunning());
  EXPECT_TRUE(session->sipClientRegistered());
}

// kamailio away for longer than a refresh: the registration fails (8), the
// session says unregistered, and once kamailio is back the SIP agent is
// registered again (5) without the user doing anything.
TEST_F(RecoveryShortRegistration, KamailioAwayAndBackRegistersAgain) {
  launch();
  ASSERT_NO_FATAL_FAILURE(logInAlice());

  events.clear();
  servers->stopKamailio();
  ASSERT_TRUE(processEventsUntil([&] { return sawEvent(8, 0) || sawEvent(6, 0); }, std::chrono::seconds(150)))
      << servers->logs();
  EXPECT_FALSE(session->sipClientRegistered());

  events.clear();
  std::string error;
  ASSERT_TRUE(servers->startKamailio(error)) << error;
  ASSERT_TRUE(processEventsUntil([&] { return sawEvent(5, 0) && agentsRunning(); }, std::chrono::seconds(150)))
      << servers->logs();
  EXPECT_TRUE(session->sipClientRegistered());
}

// The network link to the service taken down and up in a namespace of the
// test's own (a veth pair; the service host 10.77.0.5 is reachable exactly
// while vt0 is up): down shuts both agents (the engine its SIP agent, the
// application its chat agent), up brings both back through the timer.
class RecoveryOwnLink : public RecoveryTestbed {
 protected:
  void SetUp() override {
    network = std::make_unique<testsupport::OwnNetwork>();
    if (!network->ok()) GTEST_SKIP() << "no network namespace of our own (not root)";
    ASSERT_TRUE(ip({"link", "add", "vt0", "type", "veth", "peer", "name", "vt1"}));
    ASSERT_TRUE(ip({"addr", "add", "10.77.0.1/24", "dev", "vt0"}));
    ASSERT_TRUE(ip({"link", "set", "vt1", "up"}));
    ASSERT_TRUE(ip({"link", "set", "vt0", "up"}));
    reachabilityHost = QStringLiteral("10.77.0.5");
    RecoveryTestbed::SetUp();
  }
};

TEST_F(RecoveryOwnLink, LinkTakenDownAndUpBringsBothAgentsBack) {
  launch();
  ASSERT_TRUE(processEventsUntil([&] { return controller->isInternetReachable(); }, kDeadline));
  ASSERT_NO_FATAL_FAILURE(logInAlice());

  events.clear();
  ASSERT_TRUE(ip({"link", "set", "vt0", "down"}));
  ASSERT_TRUE(processEventsUntil([&] { return sawEvent(11, 0) && sawEvent(3, 0); }, kDeadline));
  EXPECT_FALSE(controller->isInternetReachable());
  EXPECT_EQ(session->clientStatus(), velto::ClientStatus::LoggedIn);
  EXPECT_TRUE(shell->core().inSession());

  events.clear();
  ASSERT_TRUE(ip({"link", "set", "vt0", "up"}));
  ASSERT_TRUE(processEventsUntil([&] { return sawEvent(5, 0) && sawEvent(4, 0) && agentsRunning(); }, kDeadline))
      << servers->logs();
  EXPECT_TRUE(controller->isInternetReachable());
  EXPECT_TRUE(session->sipClientRegistered());
  EXPECT_TRUE(session->xmppClientRegistered());
}

// A quit while the balance download stalls at the service: the agents go
// down (3, 11) and the run ends at the quit's deadline with the forced
// status, the request still unanswered; it does not wait for the service.
TEST_F(RecoveryTestbed, QuitDuringAStalledRequestEndsAtItsDeadline) {
  korvane::HttpsClient::setTimeoutSeconds(600);  // only the test ends the stall
  servers->simulator()->setFault("balance/getBalance", testbed::SimFault::kStall);
  launch(nullptr, std::chrono::seconds(15));
  ASSERT_NO_FATAL_FAILURE(logInAlice());
  const auto balanceAsked = [&] {
    const auto requests = servers->simulator()->requests();
    return std::any_of(requests.begin(), requests.end(),
                       [](const testbed::LoggedRequest& r) { return r.operation == "balance/getBalance"; });
  };
  ASSERT_TRUE(processEventsUntil(balanceAsked, kDeadline));

  events.clear();
  EXPECT_EQ(controller->requestQuit(), AppController::QuitAnswer::Later);
  EXPECT_EQ(session->clientStatus(), velto::ClientStatus::Quitting);
  ASSERT_TRUE(processEventsUntil([&] { return exitStatus.has_value(); }, kDeadline));
  EXPECT_EQ(*exitStatus, AppController::kForcedExitStatus);
  EXPECT_TRUE(agentsDownAtExit) << "the agents, not the request, held the quit";
  EXPECT_TRUE(sawEvent(3, 0));
  EXPECT_TRUE(sawEvent(11, 0));
  EXPECT_FALSE(shell->core().inSession());

  // The service answers at last; the worker returns (TearDown waits for it).
  servers->simulator()->clearFault("balance/getBalance");
}

// Sleep announced by a scripted login1 on a private system bus: the delay
// inhibitor is let go only once the chat agent is down (11); the wake takes
// a new one and the timer connects the chat agent again (4).
TEST_F(RecoveryTestbed, SleepHoldsTheInhibitorUntilTheChatAgentIsDownAndWakeBringsItBack) {
  test::PrivateSystemBus bus;
  ASSERT_FALSE(bus.address.isEmpty()) << "dbus-daemon did not start";
  test::FakeLogin1 login1;
  ASSERT_TRUE(bus.serveLogin1(login1));
  LogindSleep sleep(bus.client());
  QSignalSpy taken(&sleep, &LogindSleep::inhibitorTaken);
  ASSERT_TRUE(sleep.start());
  launch(&sleep);
  ASSERT_TRUE(processEventsUntil([&] { return taken.count() == 1; }, kDeadline));
  ASSERT_NO_FATAL_FAILURE(logInAlice());

  events.clear();
  ASSERT_TRUE(bus.sendPrepareForSleep(true));
  // Whichever comes first: the inhibitor must not go before the chat agent.
  ASSERT_TRUE(processEventsUntil([&] { return login1.released(0) || sawEvent(11, 0); }, kDeadline));
  EXPECT_TRUE(sawEvent(11, 0)) << "the inhibitor went while the chat agent was up";
  ASSERT_TRUE(processEventsUntil([&] { return login1.released(0); }, kDeadline));
  EXPECT_TRUE(shell->userAgentControl().xmppUserAgentShutDown(0));
  EXPECT_EQ(session->clientStatus(), velto::ClientStatus::LoggedIn);

  events.clear();
  ASSERT_TRUE(bus.sendPrepareForSleep(false));
  ASSERT_TRUE(processEventsUntil([&] { return taken.count() == 2; }, kDeadline));
  ASSERT_TRUE(processEventsUntil([&] { return sawEvent(4, 0) && agentsRunning(); }, kDeadline)) << servers->logs();
  EXPECT_TRUE(session->sipClientRegistered());
  EXPECT_EQ(login1.requests.size(), 2);
  controller.reset();
}

}  // namespace
}  // namespace velto
