// Calls to telephone numbers end to end under Xvfb: alice is Velto5
// (ShellSession over the real facade) against the facade testbed's kamailio,
// whose telephone numbers go to its gateway, a SIPp callee here. The toll
// mark of a connected call follows the service's call-out rate of the
// number. The Conference view dials the bridge through the same gateway and
// opens the conference window. Pictures go to screenshots/calls-e2e.
#include <QDir>
#include <QHostAddress>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QUdpSocket>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/calls/CallPanel.h"
#include "app/calls/CallWindowController.h"
#include "app/calls/ConferenceCallWindowController.h"
#include "app/calls/ConferenceViewController.h"
#include "app/core/services/CallRatesCache.h"
#include "app/core/session/LoginSession.h"
#include "app/mainwindow/MainWindowController.h"
#include "app/shell/CallSession.h"
#include "app/shell/ShellSession.h"
#include "testbed/facadepeer/FacadeTestbed.h"
#include "testbed/facadepeer/PeerChild.h"
#include "testbed/facadepeer/PortRun.h"
#include "tests/app/core/EventLoopWait.h"
#include "tests/app/engine/ShellTestbed.h"
#include "tests/app/engine/TestbedController.h"
#include "tests/support/Screenshots.h"
#include "tests/support/WindowTests.h"

namespace velto {
namespace {

using test::processEventsUntil;
constexpr auto kGatewayDeadline = std::chrono::seconds(60);
const QString kGatewayGroup = QStringLiteral("calls-e2e");

[[maybe_unused]] ::testing::Environment* const kGatewayKeyring =
    ::testing::AddGlobalTestEnvironment(new shelltestbed::KeyringEnvironment);

class CallsGateway : public shelltestbed::ShellTestbed {
 protected:
  void SetUp() override {
    VELTO_REQUIRE_WINDOWS();
    if (const std::string missing = testbedcontroller::missingServers(); !missing.empty()) GTEST_SKIP() << missing;
    if (!testbed::FacadeTestbed::sippInstalled()) GTEST_SKIP() << "SIPp is not installed";
    ASSERT_NO_FATAL_FAILURE(startKeychain());
    // A paid prefix and a free one (the longest prefix wins).
    ASSERT_NO_FATAL_FAILURE(startServers([](testbed::FacadeTestbed& s) {
      s.addServiceData("rate 1|United States|0.021\nrate 1800|United States toll free|0\n");
    }));
    ASSERT_NO_FATAL_FAILURE(makeShell(keychain, shellOptions()));
    ASSERT_NO_FATAL_FAILURE(logInAliceWithSip(kGatewayDeadline));
    ASSERT_NE(shell->mainWindow(), nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shell->mainWindow()));
    ASSERT_TRUE(media.bind(QHostAddress::LocalHost, 0));
  }

  const CurrentCall& call() { return shell->calls()->machine().call(); }
  bool callGone() {
    return !call().followsCall() && !shell->calls()->callWindow() && !shell->calls()->incomingCallWindow();
  }

  // The gateway's callee for one call: it answers with media at our socket.
  std::unique_ptr<testbed::PeerChild> startGatewayCallee(const std::string& name) {
    auto sipp = std::make_unique<testbed::PeerChild>();
    const int port = servers->gatewayPort();
    const std::vector<std::string> argv = {
        "sipp", "-sf", testbed::sourceDir() + "/testbed/sipp/calls_uas_tones.xml", "-i", "127.0.0.1", "-p",
        std::to_string(port), "-mi", "127.0.0.1", "-mp", std::to_string(testbed::freePortRun(4)), "-key", "rtp_port",
        std::to_string(media.localPort()), "-key", "payloads", "0 101", "-m", "1", "-nostdin", "-t", "u1",
        "-trace_msg", "-message_file", dir.path() + "/sipp-gateway-" + name + "-messages.log"};
    calleeMessages = dir.path() + "/sipp-gateway-" + name + "-messages.log";
    EXPECT_TRUE(sipp->start(argv, dir.path() + "/sipp-gateway-" + name + ".log", false));
    EXPECT_TRUE(sipp->waitForPort(port, false, 10000));
    return sipp;
  }

  // What the newest callee saw and sent, for failure messages.
  std::string calleeTrace() const {
    std::ifstream in(calleeMessages);
    std::stringstream text;
    text << in.rdbuf();
    return "--- SIPp callee\n" + text.str();
  }

  QUdpSocket media;
  std::string calleeMessages;
};

// A number typed in the dial field reaches the gateway's callee; the proxy
// marks the call toll, and the mark shown follows the service's rate for
// that number: a paid rate shows it, a free one ("0") does not.
TEST_F(CallsGateway, TheTollMarkOfAConnectedCallFollowsTheServicesRate) {
  ASSERT_TRUE(session->showZTLUserInterface());
  MainWindowController* main = shell->mainWindow();
  CallSession* calls = shell->calls();
  const struct {
    const char* number;
    bool toll;
    const char* shot;
  } cases[] = {{"15550002222", true, "callwindow-toll"}, {"18005550100", false, "callwindow-toll-free"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    auto callee = startGatewayCallee(c.shot);
    main->dialField()->setText(QString::fromLatin1(c.number));
    main->callButton()->click();
    ASSERT_TRUE(processEventsUntil([&] { return call().connectedAt.has_value(); }, kGatewayDeadline))
        << servers->logs() << calleeTrace();
    // The rate's answer is the last word on the mark: wait for it in the cache.
    const QString dialled = *call().callNumber;
    ASSERT_TRUE(processEventsUntil(
        [&] { return CallRatesCache::sharedInstance().callOutRateForNumber(dialled).has_value(); }, kGatewayDeadline));
    ASSERT_TRUE(processEventsUntil([&] { return call().isTollCall == c.toll; }, kGatewayDeadline));
    ASSERT_NE(calls->callWindow(), nullptr);
    EXPECT_TRUE(calls->callWindow()->tollToolTip().contains(
        c.toll ? QStringLiteral("This call uses Call Out credit") : QStringLiteral("This is a free call")))
        << calls->callWindow()->tollToolTip().toStdString();
    EXPECT_FALSE(calls->callWindow()->lockShown());
    screenshots::save(calls->callWindow(), kGatewayGroup, QString::fromLatin1(c.shot));
    calls->callPanel()->hangUpButton()->click();
    ASSERT_TRUE(processEventsUntil([&] { return callGone(); }, kGatewayDeadline));
    EXPECT_EQ(callee->finish(20000), std::optional<int>(0));
  }
}

// The Conference view: its number joins the conference at the bridge
// ("1222" and the number at the realm, through the gateway) and leaves the
// call alone while it runs; its Start
// button opens the login's one conference window, whose Start and Cancel
// close it; the login's end takes the window away.
TEST_F(CallsGateway, TheConferenceViewJoinsAtTheBridgeAndOpensTheConferenceWindow) {
  MainWindowController* main = shell->mainWindow();
  CallSession* calls = shell->calls();
  ConferenceViewController* view = calls->conferenceView();
  ASSERT_NE(view, nullptr);
  main->setCurrentView(MainWindowController::Conference);
  ASSERT_TRUE(processEventsUntil([&] { return view->isVisible(); }, kGatewayDeadline));
  EXPECT_EQ(ConferenceCallWindowController::existingInstance(), nullptr);

  // Joining: "555-1234" typed, the bridge called, the call connected.
  auto callee = startGatewayCallee("conference");
  QTest::keyClicks(view->numberField(), QStringLiteral("555-1234"));
  ASSERT_TRUE(view->callButton()->isEnabled());
  screenshots::save(main, kGatewayGroup, QStringLiteral("main-conference-number"));
  view->callButton()->click();
  ASSERT_TRUE(processEventsUntil([&] { return call().connectedAt.has_value(); }, kGatewayDeadline))
      << servers->logs();
  EXPECT_NE(servers->logs().find("INVITE request line: sip:12225551234@" + servers->sipRealm()), std::string::npos)
      << servers->logs();
  // The view leaves the running call alone: its button is off, Return does nothing.
  EXPECT_FALSE(view->callButton()->isEnabled());
  screenshots::save(main, kGatewayGroup, QStringLiteral("main-conference-joined"));
  QTest::keyClick(view->numberField(), Qt::Key_Return);
  view->callButton()->click();
  QCoreApplication::processEvents();
  EXPECT_TRUE(call().isCallActive);
  EXPECT_FALSE(callGone());
  main->hangUp();
  ASSERT_TRUE(processEventsUntil([&] { return callGone(); }, kGatewayDeadline));
  EXPECT_EQ(callee->finish(20000), std::optional<int>(0));

  // Its Start button: one window, Cancel and Start close it.
  ASSERT_TRUE(view->startButton()->isEnabled());
  view->startButton()->click();
  ConferenceCallWindowController* window = ConferenceCallWindowController::existingInstance();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  screenshots::save(window, kGatewayGroup, QStringLiteral("conference-window"));
  window->cancelButton()->click();
  ASSERT_TRUE(processEventsUntil([&] { return !window->isVisible(); }, kGatewayDeadline));
  view->startButton()->click();
  EXPECT_EQ(ConferenceCallWindowController::existingInstance(), window) << "the same window again";
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  window->startButton()->click();
  ASSERT_TRUE(processEventsUntil([&] { return !window->isVisible(); }, kGatewayDeadline));
  view->startButton()->click();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));

  // The logout takes it away with the login.
  main->logout();
  ASSERT_TRUE(main->sheet());
  main->sheet()->defaultButton()->click();
  ASSERT_TRUE(processEventsUntil([&] { return session->clientStatus() == velto::ClientStatus::Offline && shell->mainWindow() == nullptr; },
                                 kGatewayDeadline))
      << servers->logs();
  EXPECT_EQ(ConferenceCallWindowController::existingInstance(), nullptr);
}

}  // namespace
}  // namespace velto
