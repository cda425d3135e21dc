// The program as it ships (VeltoProgram) with alice logged in against the
// facade testbed, driven through its control socket as a second start
// drives it: a link while nobody is logged in is refused and the running
// program tells its user; a sip: link reaches kamailio and rings bob (a
// velto-facade-peer), an add link puts the contact into prosody's roster,
// "show" brings the closed main window back, a question the user declines
// is answered "refused". Each answer comes only once the command acted.
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "app/account/LoginWindowController.h"
#include "app/chat/TabbedChatWindowController.h"
#include "app/core/session/ContactEntry.h"
#include "app/core/calls/CurrentCall.h"
#include "app/core/session/LoginSession.h"
#include "app/core/lifecycle/UserAgentManager.h"
#include "app/desktop/ControlSocket.h"
#include "app/core/services/Settings.h"
#include "app/mainwindow/MainWindowController.h"
#include "app/shell/CallSession.h"
#include "app/shell/ShellSession.h"
#include "app/shell/StartOptions.h"
#include "app/shell/VeltoProgram.h"
#include "testbed/facadepeer/FacadeTestbed.h"
#include "testbed/facadepeer/PeerChild.h"
#include "tests/app/core/EventLoopWait.h"
#include "tests/app/engine/ShellTestbed.h"
#include "tests/app/engine/SipPeerStart.h"
#include "tests/app/engine/TestbedController.h"
#include "tests/support/Screenshots.h"
#include "tests/support/WindowTests.h"

namespace velto {
namespace {

using test::processEventsUntil;
constexpr auto kDeadline = std::chrono::seconds(60);
const QString kGroup = QStringLiteral("commands-e2e");

[[maybe_unused]] ::testing::Environment* const kCommandsKeyring =
    ::testing::AddGlobalTestEnvironment(new shelltestbed::KeyringEnvironment);

// A second start's side on a thread of its own (it blocks), while this
// thread's event loop runs the program.
class SecondStart {
 public:
  SecondStart(const QString& path, const QString& line)
      : mThread([this, path, line] {
          mReply = ControlSocket::send(path, line, 10000, 120000);
          mDone = true;
        }) {}
  ~SecondStart() { mThread.join(); }
  bool done() const { return mDone; }
  QString reply() {
    processEventsUntil([&] { return mDone.load(); }, std::chrono::seconds(130));
    return mDone ? mReply.value_or(QStringLiteral("(no answer)")) : QStringLiteral("(still waiting)");
  }

 private:
  std::optional<QString> mReply;
  std::atomic<bool> mDone{false};
  std::thread mThread;
};

class CommandsTestbed : public shelltestbed::ShellTestbed {
 protected:
  void SetUp() override {
    VELTO_REQUIRE_WINDOWS();
    if (const std::string missing = testbedcontroller::missingServers(); !missing.empty()) GTEST_SKIP() << missing;
    ASSERT_NO_FATAL_FAILURE(startKeychain());
    ASSERT_NO_FATAL_FAILURE(startServers());
    ASSERT_NO_FATAL_FAILURE(
        shelltestbed::startSipPeer(bob, VELTO_FACADE_PEER, *servers, dir.path() + "/bob.log", [&] { return why(); }));
  }
  void TearDown() override {
    if (program) {
      EXPECT_TRUE(program->shell().cleanup(std::chrono::seconds(30)));
      program.reset();
    }
    if (bob) bob->stop();
    ShellTestbed::TearDown();
  }
  std::string why() const { return (bob ? bob->transcript() : std::string()) + servers->logs(); }

  // The program over the real facade, its control socket in a private
  // folder; `firstCommand` as the command line gave it.
  void startProgram(const QString& firstCommand) {
    auto facade = testbedcontroller::makeFacade(*servers, shellEngineIdentity());
    ASSERT_TRUE(facade);
    testbedcontroller::useOwnPorts(prefs);
    prefs.setValue("hasLoggedIn", "1");
    prefs.setValue("autoLogin", "0");
    settings = std::make_unique<Settings>(prefs);
    session = std::make_unique<LoginSession>(*settings);
    const std::string runtime = dir.path() + "/runtime";
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    controlPath = QString::fromStdString(runtime) + QStringLiteral("/velto5-control");

    VeltoProgram::Options options;
    options.shell = shellOptions();
    options.controller.serviceHost = QString::fromStdString(option("--provisioning"));
    options.controller.caFile = QString::fromStdString(option("--ca"));
    options.controller.reachabilityHost = QString::fromStdString(option("--reachability"));
    options.controlPath = controlPath;
    options.watchSleep = false;
    // A tray holds the session while the main window is closed.
    options.trayAvailable = [] { return true; };
    options.confirm = [this](const QString& text) {
      asked.push_back(text);
      return allow;
    };
    program = std::make_unique<VeltoProgram>(*settings, *session, std::move(facade), keychain, opener,
                                             std::move(options));
    program->start(firstCommand);
    ASSERT_NE(program->controlSocket(), nullptr);
  }

  void logInAlice() {
    LoginWindowController& window = program->shell().loginWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.nameField()->setEditText(QString::fromStdString(servers->alice().user));
    window.passwordField()->setText(QString::fromStdString(servers->alice().password));
    // The name's keychain look-up (nothing stored) must not clear what was typed.
    QTest::qWait(150);
    window.passwordField()->setText(QString::fromStdString(servers->alice().password));
    QTest::keyClick(window.passwordField(), Qt::Key_Return);
    ASSERT_TRUE(processEventsUntil(
        [&] {
          return session->clientStatus() == velto::ClientStatus::LoggedIn && session->sipClientRegistered() &&
                 program->shell().userAgents().ArePrimaryUserAgentsRunning();
        },
        kDeadline))
        << servers->logs();
    ASSERT_NE(program->shell().mainWindow(), nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(program->shell().mainWindow()));
  }

  QString send(const QString& line) { return SecondStart(controlPath, line).reply(); }
  const CurrentCall& call() { return program->shell().calls()->machine().call(); }

  std::unique_ptr<VeltoProgram> program;
  std::unique_ptr<testbed::PeerChild> bob;
  QString controlPath;
  std::vector<QString> asked;
  bool allow = true;
};

TEST_F(CommandsTestbed, ASecondStartsCommandsActInTheRunningProgramAndSayWhatCameOfThem) {
  // The command line's own link, while nobody is logged in yet: refused
  // before anyone is asked, nothing placed.
  ASSERT_NO_FATAL_FAILURE(startProgram(QStringLiteral("open velto5:call?id=555")));
  EXPECT_EQ(send(QStringLiteral("open velto5:call?id=555")), "refused not logged in");
  // The running program says so too, over its login window; a sip: link
  // that follows raises the same notice rather than stacking another.
  LoginWindowController& login = program->shell().loginWindow();
  const auto notices = [&] { return login.findChildren<QMessageBox*>(QStringLiteral("loggedOutCommandNotice")); };
  ASSERT_TRUE(processEventsUntil([&] { return notices().size() == 1 && notices().first()->isVisible(); }, kDeadline));
  EXPECT_EQ(send(QStringLiteral("open sip:555@example.net")), "refused not logged in");
  QApplication::processEvents();
  ASSERT_EQ(notices().size(), 1);
  QMessageBox* notice = notices().first();
  EXPECT_EQ(notice->informativeText(), QStringLiteral("You must be logged into SIP to perform this action."));
  EXPECT_TRUE(login.isVisible());
  screenshots::save(notice, kGroup, QStringLiteral("login-sip-link-refused"));
  EXPECT_TRUE(asked.empty());
  notice->close();
  ASSERT_TRUE(processEventsUntil([&] { return notices().isEmpty(); }, kDeadline));
  ASSERT_NO_FATAL_FAILURE(logInAlice());
  EXPECT_TRUE(asked.empty());
  MainWindowController* main = program->shell().mainWindow();

  // "show" brings back the closed main window.
  main->close();
  ASSERT_TRUE(processEventsUntil([&] { return !main->isVisible(); }, kDeadline));
  EXPECT_EQ(send(QStringLiteral("show")), "ok");
  EXPECT_TRUE(main->isVisible());
  EXPECT_TRUE(asked.empty());

  const QString bobAddress = QStringLiteral("sip:%1@%2").arg(QString::fromStdString(servers->bob().user),
                                                              QString::fromStdString(servers->sipRealm()));
  // Declined at the question: refused, no call.
  allow = false;
  EXPECT_EQ(send(QStringLiteral("open ") + bobAddress), "refused the user declined");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], QStringLiteral("Call %1").arg(bobAddress));
  EXPECT_FALSE(call().followsCall());
  EXPECT_FALSE(call().isCallActive);

  // Allowed: placed as the dial field places it, through kamailio to bob,
  // whose phone rings.
  allow = true;
  main->close();
  EXPECT_EQ(send(QStringLiteral("open ") + bobAddress), "ok") << why();
  EXPECT_TRUE(main->isVisible());
  EXPECT_TRUE(call().isCallActive);
  EXPECT_EQ(call().callNumber, bobAddress);
  ASSERT_TRUE(bob->ok("wait KorvaneSessionStateNotification event=5 --save=callID:in")) << why();
  screenshots::save(main, kGroup, QStringLiteral("main-calling"));
  // A second call while this one runs cannot be placed.
  EXPECT_EQ(send(QStringLiteral("script DIAL 555")), "refused a call is already running");
  ASSERT_TRUE(program->shell().calls()->machine().hangUp());
  ASSERT_TRUE(processEventsUntil([&] { return !call().followsCall() && !call().isCallActive; }, kDeadline)) << why();

  // An add link without a chat domain: the session's, into the group given;
  // "ok" once the service answered, and prosody's roster push brings it in.
  const QString dave = QStringLiteral("dave@") + QString::fromStdString(servers->realm());
  EXPECT_EQ(send(QStringLiteral("open velto5:add?id=dave&group=Friends")), "ok");
  EXPECT_EQ(asked.back(), QStringLiteral("Add %1 to the group Friends").arg(dave));
  ASSERT_TRUE(processEventsUntil([&] { return session->findContactByJabberId(dave) != nullptr; }, kDeadline))
      << servers->logs();
  EXPECT_EQ(session->findContactByJabberId(dave)->groups, QStringList{"Friends"});

  // A message link: "ok" once the engine sent it, from dave's tab as if
  // typed there (the only chat: on show).
  EXPECT_EQ(send(QStringLiteral("open velto5:sendMessage?id=xmpp:dave&message=hi%21")), "ok");
  EXPECT_EQ(asked.back(), QStringLiteral("Send the message \"hi!\" to %1").arg(dave));
  TabbedChatWindowController* chats = program->shell().chatWindow();
  ASSERT_NE(chats, nullptr);
  ASSERT_NE(chats->findChat(dave), nullptr);
  EXPECT_TRUE(chats->isVisible());
  EXPECT_EQ(chats->chatCount(), 1);
  EXPECT_EQ(program->controlSocket()->pendingCount(), 0);
}

}  // namespace
}  // namespace velto
