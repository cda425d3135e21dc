/*
 * Drives the application controller through launch, timer ticks, network changes, sleep, quitting,
 * outside commands and update checks, with recording fakes in place of the user agents, the
 * service endpoint and the engine requests. A shared fixture hands the controller pointers to
 * these fakes and callbacks for the question, the exit and the engine clean-up; a test sets the
 * session status and the fakes' state, makes one step and reads back what was recorded. Two tests
 * go further down and run the request runner or the SIP controller over a fake engine, where calls
 * happen on other threads and have to be waited for. The last test needs no controller: it checks
 * how start arguments and stored settings become a control line and a choice of service.
 */
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "app/core/session/LoginSession.h"
#include "app/core/bridge/RequestRunner.h"
#include "app/core/bridge/SIPController.h"
#include "app/core/lifecycle/SessionAppRequests.h"
#include "app/core/services/Settings.h"
#include "app/shell/AppController.h"
#include "app/shell/ShellSession.h"
#include "app/shell/StartOptions.h"
#include "app/shell/UserAgentControl.h"
#include "base/Clock.h"
#include "platform/FakePreferences.h"
#include "tests/app/core/EventLoopWait.h"
#include "tests/app/core/FakeEngineFacade.h"
#include "tests/app/core/PrivateDataHome.h"
#include "tests/platform/TempFolder.h"

namespace velto {
namespace {

using velto::test::FakeEngineFacade;
using velto::test::processEventsUntil;

// Stands in for the SIP and chat agents. The shutdown methods just record the call and leave
// allDown and xmppDown as they are, so a test decides itself when the agents count as stopped, and
// can hold a quit in its waiting state for as long as it likes.
class FakeAgents : public UserAgentControl {
 public:
  void startPrimaryUserAgents(bool verbose, bool reInit) override {
    starts.push_back({verbose, reInit});
  }
  void shutdownAllUserAgents() override { ++shutdownAll; }
  void shutdownXmppUserAgent(unsigned slot) override { xmppShutdowns.push_back(slot); }
  bool allUserAgentsShutDown() const override { return allDown; }
  bool xmppUserAgentShutDown(unsigned) const override { return xmppDown; }
  QString sipStateName(unsigned) const override { return "Started"; }
  QString xmppStateName(unsigned) const override { return "Stopped"; }

  // One pair per start, in the order (verbose, reInit).
  std::vector<std::pair<bool, bool>> starts;
  int shutdownAll = 0;
  std::vector<unsigned> xmppShutdowns;
  // Down from the outset, so a quit in a fresh fixture has nothing to wait for. A test of the
  // waiting path must clear this before it calls requestQuit.
  bool allDown = true;
  bool xmppDown = true;
};

// Joins host and CA file with a bar, so one comparison checks both, and accepts whatever it is
// given.
class RecordingEndpoint : public ServiceEndpoint {
 public:
  bool setServiceHost(const QString& host, const QString& caFile, QString*) override {
    calls.push_back(host + "|" + caFile);
    return true;
  }
  std::vector<QString> calls;
};

// The controller's engine requests, recorded in the order made.
class RecordingRequests : public AppRequests {
 public:
  // Answers inside the call, which SessionAppRequests does not do: there the answer comes through
  // the event loop. Code tested with this fake alone is therefore not shown to cope with a late
  // answer.
  void setChatCAFile(const QString& caFile, QObject*, Done done) override {
    made.push_back("chatCA " + caFile);
    if (done) done(true, {});
  }
  void forceUseZavZur(unsigned slot) override { made.push_back(QStringLiteral("relay %1").arg(slot)); }
  void forceSymmNatType(unsigned slot) override { made.push_back(QStringLiteral("symmetric %1").arg(slot)); }
  void setVideoSize(QSize size) override {
    made.push_back(QStringLiteral("video %1x%2").arg(size.width()).arg(size.height()));
  }
  // Keeps the callback instead of calling it, so the test chooses when the service answers and
  // with what. advisoryDone is empty until a version check has been made, and a further check
  // replaces it.
  void fetchAdvisory(const QString& version, QObject*, std::function<void(const UpdateAdvisory&)> done) override {
    made.push_back("advisory " + version);
    advisoryDone = std::move(done);
  }
  std::vector<QString> made;
  std::function<void(const UpdateAdvisory&)> advisoryDone;
};

// The dependencies hold the addresses of members and the callbacks capture this, so a fixture has
// to stay where it was built. Members are initialised in the order declared: the settings need the
// preferences and the session needs the settings.
struct Fixture {
  explicit Fixture(AppController::Options options = {}) {
    AppController::Dependencies d;
    d.settings = &settings;
    d.session = &session;
    d.agents = &agents;
    d.endpoint = &endpoint;
    d.requests = &requests;
    d.confirm = [this](const QString& text) {
      asked.push_back(text);
      // Runs after the question was recorded and before it is answered, which lets a test change
      // the session while the user is still thinking.
      if (whileAsked) whileAsked();
      return allow;
    };
    d.exit = [this](int status) { exitStatus = status; };
    // Notes the deadline first, so a test can tell a clean-up that was asked for from one that was
    // not. With no engineCleanup set, the clean-up counts as having succeeded.
    d.engineCleanup = [this](std::chrono::milliseconds deadline) {
      cleanupDeadline = deadline;
      return engineCleanup ? engineCleanup(deadline) : true;
    };
    controller = std::make_unique<AppController>(std::move(d), options);
  }
  PrivateDataHome home;
  platform::FakePreferences preferences;
  Settings settings{preferences};
  LoginSession session{settings};
  FakeAgents agents;
  RecordingEndpoint endpoint;
  RecordingRequests requests;
  bool allow = true;
  std::vector<QString> asked;
  std::function<void()> whileAsked;
  // Empty means that exit was not called, which a plain int could not tell from an exit with
  // status 0.
  std::optional<int> exitStatus;
  std::optional<std::chrono::milliseconds> cleanupDeadline;
  std::function<bool(std::chrono::milliseconds)> engineCleanup;
  // Declared last and so destroyed first, while the settings, session and fakes it points to still
  // exist.
  std::unique_ptr<AppController> controller;
};

TEST(AppController, LaunchRegistersDefaultsAppliesTheServiceAndMakesTheTimer) {
  AppController::Options options;
  options.serviceHost = "service.velto.test";
  options.caFile = "/etc/velto/ca.pem";
  Fixture f(options);
  EXPECT_FALSE(f.controller->appTimer());
  f.controller->launch();
  // The fake preferences hold nothing here, so the port can only come from the defaults that
  // launch registers.
  EXPECT_EQ(f.settings.intValue("sipPort"), 64064);
  ASSERT_EQ(f.endpoint.calls.size(), 1u);
  EXPECT_EQ(f.endpoint.calls[0], "service.velto.test|/etc/velto/ca.pem");
  // None given: the system's store stays.
  EXPECT_EQ(std::count_if(f.requests.made.begin(), f.requests.made.end(),
                          [](const QString& made) { return made.startsWith("chatCA"); }),
            0);
  // Made at launch, before any report that the network is up.
  ASSERT_TRUE(f.controller->appTimer());
  EXPECT_TRUE(f.controller->appTimer()->isActive());
  EXPECT_EQ(f.controller->appTimer()->interval(), 3000);
  // Keeps the address to compare: a network that comes up must go on with the timer made at
  // launch, since a second one would add its own ticks.
  const QTimer* timer = f.controller->appTimer();
  f.controller->adaptToNetworkGoingUp();
  EXPECT_EQ(f.controller->appTimer(), timer);  // no second timer
}

TEST(AppController, LaunchGivesTheChatServersCAWhenOneIsSet) {
  AppController::Options options;
  options.serviceHost = "service.velto.test";
  options.chatCaFile = "/etc/velto/chat-ca.pem";
  Fixture f(options);
  // Set after the controller was built and still effective, because launch is what reads it. It
  // adds a relay request, so the order below is checked against more than the video size.
  f.preferences.setValue("forceZavZur", "1");
  f.controller->launch();
  // First, so the engine has it before anything else of the launch.
  const std::vector<QString> expected{"chatCA /etc/velto/chat-ca.pem", "relay 0", "video 176x144"};
  EXPECT_EQ(f.requests.made, expected);
}

// The program's requests: the launch settings go to the engine off the main
// thread, one at a time in the order made; a chat CA file that is not there
// is refused before the engine sees it, and an engine's refusal is answered.
TEST(SessionAppRequests, LaunchSettingsReachTheEngineOffTheMainThreadInOrder) {
  TempFolder dir;
  const std::string ca = dir / "chat-ca.pem";
  // The temporary stream is closed at the end of this statement, so the file is complete before a
  // request looks for it. One header line is enough: the fake engine takes the path and does not
  // read a certificate.
  std::ofstream(ca) << "-----BEGIN CERTIFICATE-----\n";
  auto fake = std::make_shared<FakeEngineFacade>();
  RequestRunner runner(fake, base::SteadyClock::instance());
  SessionAppRequests requests(runner);
  QObject receiver;
  std::vector<std::pair<bool, QString>> answers;
  const auto record = [&answers](bool ok, const QString& error) { answers.emplace_back(ok, error); };

  requests.setChatCAFile(QString::fromStdString(dir / "missing.pem"), &receiver, record);
  // Even a refusal that needs no engine comes later, through the event loop, so a caller is not
  // called back while still inside its own request.
  EXPECT_TRUE(answers.empty()) << "answered inside the call";
  requests.setChatCAFile(QString::fromStdString(ca), &receiver, record);
  requests.forceUseZavZur(0);
  requests.forceSymmNatType(1);
  requests.setVideoSize(QSize(352, 288));
  // The last request made. As they run one at a time in order, its arrival means that the earlier
  // ones have reached the engine too, and the counts below are settled.
  ASSERT_TRUE(fake->waitForCalls("setVideoSize", 1));
  ASSERT_TRUE(processEventsUntil([&] { return answers.size() == 2; }, std::chrono::seconds(20)));
  EXPECT_EQ(answers[0], std::make_pair(false, QStringLiteral("no readable file there")));
  EXPECT_EQ(answers[1], std::make_pair(true, QString()));

  // Two files were given but one call was made: the missing file was stopped before the engine.
  ASSERT_EQ(fake->calls("setPropertyValue"), 1);
  const auto args = fake->arguments("setPropertyValue").at(0);
  EXPECT_EQ(args["key"].toString(), "xmpp::security::tls_ca_file");
  EXPECT_EQ(args["value"].toString(), ca);
  EXPECT_TRUE(fake->arguments("setForceUseZavZur").at(0)["force"].toBool());
  EXPECT_EQ(fake->arguments("setForceUseZavZur").at(0)["userAgentId"].toInt(), 0);
  EXPECT_EQ(fake->arguments("setForceSymmNatType").at(0)["userAgentId"].toInt(), 1);
  EXPECT_EQ(fake->arguments("setVideoSize").at(0)["width"].toInt(), 352);
  const std::vector<std::string> expected{"setPropertyValue", "setForceUseZavZur", "setForceSymmNatType",
                                          "setVideoSize"};
  EXPECT_EQ(fake->order(), expected);
  // The test runs on the main thread, so an engine call recorded under this thread's id would be
  // one that the interface had to wait for.
  EXPECT_TRUE(fake->orderOn(std::this_thread::get_id()).empty()) << "a launch setting blocked the main thread";

  // The engine's refusal reaches the caller.
  fake->reply("setPropertyValue", korvane::Value::Dict{{"success", false}, {"error", "no chat engine"}});
  requests.setChatCAFile(QString::fromStdString(ca), &receiver, record);
  ASSERT_TRUE(processEventsUntil([&] { return answers.size() == 3; }, std::chrono::seconds(20)));
  EXPECT_EQ(answers[2], std::make_pair(false, QStringLiteral("no chat engine")));
  EXPECT_TRUE(runner.shutdown(std::chrono::seconds(20)));
}

// Each row gives the stored preferences and how many requests of each kind launch should make from
// them. A kVideoSize of 0 gives 352x288 and 2 gives 128x96, while a missing or unknown value such
// as 7 falls back to 176x144.
TEST(AppController, LaunchGivesTheEngineItsTransportAndVideoSettings) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> preferences;
    int zavZur, symmNat;
    QSize video;
  };
  const Case cases[] = {
      {"defaults", {}, 0, 0, {176, 144}},
      {"relayed, symmetric, large", {{"forceZavZur", "1"}, {"forceSymmNatType", "1"}, {"kVideoSize", "0"}}, 1, 1,
       {352, 288}},
      {"small", {{"kVideoSize", "2"}}, 0, 0, {128, 96}},
      {"unknown size", {{"kVideoSize", "7"}}, 0, 0, {176, 144}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PrivateDataHome home;
    platform::FakePreferences preferences(c.preferences);
    Settings settings(preferences);
    LoginSession session(settings);
    FakeAgents agents;
    RecordingRequests requests;
    // The endpoint and the callbacks are left unset, as no service host is given and nothing here
    // asks, quits or cleans up.
    AppController::Dependencies d;
    d.settings = &settings;
    d.session = &session;
    d.agents = &agents;
    d.requests = &requests;
    AppController controller(std::move(d), {});
    controller.launch();
    const auto count = [&requests](const QString& made) {
      return int(std::count(requests.made.begin(), requests.made.end(), made));
    };
    EXPECT_EQ(count("relay 0"), c.zavZur);
    EXPECT_EQ(count("symmetric 0"), c.symmNat);
    EXPECT_EQ(count(QStringLiteral("video %1x%2").arg(c.video.width()).arg(c.video.height())), 1);
    // The counts above look for agent 0 alone, so the total is what catches a request such as
    // "relay 1". In the relayed, symmetric row it is 1 + 1 + 1 = 3, the last being the video size.
    EXPECT_EQ(int(requests.made.size()), c.zavZur + c.symmNat + 1) << "nothing else, nor for another agent";
  }
}

// One tick for each state that matters. The status numbers are those of ClientStatus: 0 is
// offline, 1 logged in, 6 stopping for a new login and 7 quitting. Ticks are made by hand without
// a launch, so no timer interferes with the counts.
TEST(AppController, TickTable) {
  struct Case {
    const char* name;
    int status;
    bool reachable;
    bool allDown;
    bool loginReady;
    size_t starts;
    std::optional<int> exit;
  };
  const Case cases[] = {
      {"logged in, reachable: agents started", 1, true, false, false, 1, std::nullopt},
      {"logged in, unreachable: nothing", 1, false, false, false, 0, std::nullopt},
      {"stopping, all down: the new login continues", 6, true, true, true, 0, std::nullopt},
      {"stopping, agents up: waits", 6, true, false, false, 0, std::nullopt},
      {"quitting, all down: ends", 7, true, true, false, 0, 0},
      {"quitting, agents up: delays", 7, true, false, false, 0, std::nullopt},
      {"offline: only the status line", 0, true, true, false, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    QSignalSpy refresh(f.controller.get(), &AppController::statusRefreshRequested);
    QSignalSpy ready(f.controller.get(), &AppController::loggingOnAgainReady);
    f.session.setClientStatus(velto::ClientStatus(c.status));
    f.agents.allDown = c.allDown;
    // The controller takes the network as reachable until told otherwise, so just the unreachable
    // row has to report something.
    if (!c.reachable) f.controller->adaptToNetworkGoingDown();
    f.controller->appTimerTick();
    EXPECT_EQ(ready.count(), c.loginReady ? 1 : 0);
    EXPECT_EQ(f.agents.starts.size(), c.starts);
    if (c.starts) {
      // An ordinary tick starts the agents neither verbose nor as a re-initialisation.
      EXPECT_EQ(f.agents.starts[0], std::make_pair(false, false));
    }
    EXPECT_EQ(f.exitStatus, c.exit);
    // A tick refreshes the status line even when it has nothing else to do; the exception is the
    // tick that ends the run.
    EXPECT_EQ(refresh.count(), c.exit ? 0 : 1);
  }
}

TEST(AppController, NetworkDownWhileLoggedInDropsChatAndIsIgnoredWhileGoingToSleep) {
  Fixture f;
  f.session.setClientStatus(velto::ClientStatus::LoggedIn);
  f.controller->adaptToNetworkGoingDown();
  EXPECT_FALSE(f.controller->isInternetReachable());
  EXPECT_EQ(f.agents.xmppShutdowns, std::vector<unsigned>{0});

  // Up again first, so that the sleep below starts from a reachable network and its own chat
  // shutdown shows as the second entry.
  f.controller->adaptToNetworkGoingUp();
  f.controller->systemWillSleep();  // marks the network down itself
  EXPECT_FALSE(f.controller->isInternetReachable());
  EXPECT_EQ(f.agents.xmppShutdowns.size(), 2u);
  EXPECT_TRUE(f.controller->systemWillSleepFlag());
  f.controller->systemWokeUp();
  EXPECT_FALSE(f.controller->systemWillSleepFlag());
}

// Whether a quit can end at once depends on the agents, not on the login: with them down the exit
// comes inside requestQuit, with them up it is put off. In the last row the answer is Later, the
// status becomes 7, one shutdown is asked for and no exit is recorded yet.
TEST(AppController, QuitTable) {
  struct Case {
    const char* name;
    int status;
    bool allDown;
    AppController::QuitAnswer answer;
    std::optional<int> exitAtOnce;
  };
  const Case cases[] = {
      {"logged out: at once", 0, true, AppController::QuitAnswer::Now, 0},
      {"logged in, agents down: at once", 1, true, AppController::QuitAnswer::Now, 0},
      {"logged in, agents up: later", 1, false, AppController::QuitAnswer::Later, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.controller->launch();
    f.session.setClientStatus(velto::ClientStatus(c.status));
    f.agents.allDown = c.allDown;
    QSignalSpy close(f.controller.get(), &AppController::closeAllWindowsRequested);
    EXPECT_EQ(f.controller->requestQuit(), c.answer);
    EXPECT_EQ(close.count(), 1);
    EXPECT_EQ(f.exitStatus, c.exitAtOnce);
    // A logged-in session moves to quitting (7) even when the run ends at once; a logged-out one
    // keeps its 0.
    EXPECT_EQ(int(f.session.clientStatus()), c.status == 1 ? 7 : c.status);
    // Agents that are already down are not told to shut down again.
    EXPECT_EQ(f.agents.shutdownAll, c.allDown ? 0 : 1);
  }
}

TEST(AppController, QuitEndsWhenTheSipAgentReportsItsShutDown) {
  Fixture f;
  f.controller->launch();
  f.session.setClientStatus(velto::ClientStatus::LoggedIn);
  f.agents.allDown = false;
  QSignalSpy endSession(f.controller.get(), &AppController::endSessionRequested);
  ASSERT_EQ(f.controller->requestQuit(), AppController::QuitAnswer::Later);
  // The quitting timer replaced the normal one: first tick after a second.
  ASSERT_TRUE(f.controller->appTimer());
  // Launch made a timer of 3000 ms; the shorter interval shows that the quit has put its own in
  // place.
  EXPECT_EQ(f.controller->appTimer()->interval(), 1000);
  // Set before the signal, so that the controller finds the agents stopped if it looks while
  // handling it.
  f.agents.allDown = true;
  // No event loop runs between this and the checks below, so the session's end and the exit must
  // happen inside the signal, not at the next tick.
  emit f.agents.sipCleanupFinished();
  EXPECT_EQ(endSession.count(), 1);
  EXPECT_EQ(f.exitStatus, 0);
  EXPECT_FALSE(f.controller->appTimer());
}

// The agents stay up for the whole test, so the deadline alone can end the run. At 200 ms it falls
// well before the first quitting tick, which comes after a second.
TEST(AppController, AnAgentThatNeverStopsIsForcedOutAtTheDeadlineNonZero) {
  AppController::Options options;
  options.quitDeadline = std::chrono::milliseconds(200);
  Fixture f(options);
  f.controller->launch();
  f.session.setClientStatus(velto::ClientStatus::LoggedIn);
  f.agents.allDown = false;
  ASSERT_EQ(f.controller->requestQuit(), AppController::QuitAnswer::Later);
  // The forced exit comes from the event loop, not from requestQuit, so events have to be
  // processed until it has happened.
  ASSERT_TRUE(processEventsUntil([&] { return f.exitStatus.has_value(); }));
  EXPECT_EQ(*f.exitStatus, AppController::kForcedExitStatus);
  EXPECT_FALSE(f.cleanupDeadline.has_value());  // the engine is not released under its agents
}

// The engine's requests drain within the quit's deadline: a download that
// never returns ends the run, non-zero, while it is still inside the engine.
TEST(AppController, QuitWithAStalledRequestEndsWithinTheDeadline) {
  auto owned = std::make_unique<FakeEngineFacade>();
  // Taken before the facade is moved into the SIP controller, which owns it from then on. The
  // pointer may be used until sip is reset.
  FakeEngineFacade* fake = owned.get();
  auto sip = std::make_unique<SIPController>(std::move(owned), base::SteadyClock::instance());
  // Held before the download is requested, so that the call is certain to stall.
  fake->hold("downloadBalance");
  QObject receiver;
  bool delivered = false;
  ASSERT_TRUE(sip->download(RequestRunner::Lane::Pool, &receiver,
                            [](EngineFacade& facade) { return facade.downloadBalance(); },
                            [&](const RequestResult&) { delivered = true; }));
  // Waits until the call is inside the engine. Without this the quit could come first and find no
  // stalled request to drain.
  ASSERT_TRUE(fake->waitForCalls("downloadBalance", 1));

  AppController::Options options;
  options.quitDeadline = std::chrono::milliseconds(300);
  Fixture f(options);
  // Puts the SIP controller's own clean-up behind the fixture's callback, so its result decides
  // the exit status.
  f.engineCleanup = [&](std::chrono::milliseconds deadline) { return sip->Cleanup(deadline); };
  f.controller->launch();
  f.session.setClientStatus(velto::ClientStatus::LoggedIn);
  // The agents are down by default, so the quit goes straight to the clean-up and waits there. By
  // the time this returns the deadline has passed and the exit is recorded.
  EXPECT_EQ(f.controller->requestQuit(), AppController::QuitAnswer::Now);
  ASSERT_TRUE(f.exitStatus.has_value());
  // The clean-up could not finish in time, which turns the exit status 0 of an ordinary quit into
  // the forced one.
  EXPECT_EQ(*f.exitStatus, AppController::kForcedExitStatus);
  ASSERT_TRUE(f.cleanupDeadline.has_value());
  EXPECT_EQ(*f.cleanupDeadline, std::chrono::milliseconds(300));
  EXPECT_EQ(fake->inFlight(), 1);  // still stalled when the run ended
  // Released before the SIP controller goes, so the stalled call can return. Its result comes too
  // late and must not reach the callback, which the last check confirms.
  fake->release("downloadBalance");
  sip.reset();
  EXPECT_FALSE(delivered);
}

// What a command from outside came to: the signal that acts on it (with
// its arguments) and the reply, refusals answered here.
TEST(AppController, CommandsFromOutsideAreCheckedAndAskedFirstAsPlainText) {
  Fixture f;
  f.session.setXmppDomain(QStringLiteral("velto.test"));
  QStringList acted;
  std::vector<CommandReply> replies;
  // Keeps the reply along with the action, so the test can answer later in the receiver's place.
  const auto record = [&](const QString& what, const CommandReply& reply) {
    acted.append(what);
    replies.push_back(reply);
  };
  QObject::connect(f.controller.get(), &AppController::showRequested, [&](const CommandReply& r) { record("show", r); });
  QObject::connect(f.controller.get(), &AppController::chatRequested, [&](const CommandReply& r) { record("chat", r); });
  QObject::connect(f.controller.get(), &AppController::callRequested,
                   [&](const QString& number, const QString& subject, int agent, const CommandReply& r) {
                     record(QStringLiteral("call %1|%2|%3").arg(number, subject).arg(agent), r);
                   });
  QObject::connect(f.controller.get(), &AppController::addContactRequested,
                   [&](const QString& id, const QString& group, const CommandReply& r) {
                     record(QStringLiteral("add %1|%2").arg(id, group), r);
                   });
  QObject::connect(f.controller.get(), &AppController::sendMessageRequested,
                   [&](const QString& id, const QString& message, const CommandReply& r) {
                     record(QStringLiteral("send %1|%2").arg(id, message), r);
                   });

  // A command either raises a signal, and its receiver answers, or is answered by the controller
  // itself; no row has both. For the first row the subject's %20 is decoded to a space in the
  // question and in the signal alike. A dial without an agent goes to agent 0, and an add link
  // without a group goes to Contacts.
  struct Case {
    const char* name;
    int status;
    bool allow;
    QString line;
    QString asked;   // the question, empty: none
    QString acted;   // the signal, empty: none
    QString answer;  // what was answered here, empty: nothing (the receiver does)
  };
  const Case cases[] = {
      {"a call link", 1, true, "open velto5:call?id=555&subject=Hello%20there&agent=1",
       "Call 555 (subject: Hello there)", "call 555|Hello there|1", ""},
      {"a message declined, shown as text", 1, false, "open velto5:sendMessage?id=bob&message=%3Cb%3Ehi",
       "Send the message \"<b>hi\" to bob@velto.test", "", "refused the user declined"},
      {"an add link with a group", 1, true, "open velto5:add?id=bob&group=Friends", "Add bob@velto.test to the group Friends",
       "add bob@velto.test|Friends", ""},
      {"an add link without one", 1, true, "open velto5:add?id=carol@else.test", "Add carol@else.test to the group Contacts",
       "add carol@else.test|Contacts", ""},
      {"a dial", 1, true, "script DIAL 555", "Call 555", "call 555||0", ""},
      {"a dial while logged out", 0, true, "script DIAL 555", "", "", "refused not logged in"},
      {"a sip link while logged out", 0, true, "open sip:bob@velto.test", "", "", "refused not logged in"},
      {"ping while logged out", 0, true, "script PING", "", "", "ok PONG"},
      {"show while logged out", 0, true, "show", "", "show", ""},
      {"chat", 1, true, "script CHAT", "", "chat", ""},
      {"chat while logged out", 0, true, "script CHAT", "", "", "refused not logged in"},
      {"a malformed link", 1, true, "open velto5:call?subject=x", "", "", "refused a call link needs an id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    f.session.setClientStatus(velto::ClientStatus(c.status));
    f.allow = c.allow;
    f.asked.clear();
    acted.clear();
    replies.clear();
    QStringList answers;
    f.controller->handleCommand(parseControlLine(c.line), [&](const QString& text) { answers.append(text); });
    // Rows refused for the login or for a malformed link expect no question: the user is not asked
    // about something that could not be done anyway.
    EXPECT_EQ(f.asked, c.asked.isEmpty() ? std::vector<QString>{} : std::vector<QString>{c.asked});
    EXPECT_EQ(acted, c.acted.isEmpty() ? QStringList() : QStringList{c.acted});
    EXPECT_EQ(answers, c.answer.isEmpty() ? QStringList() : QStringList{c.answer});
    // The receiver's answer goes to the same reply.
    if (!replies.empty()) {
      // The reply must still work after handleCommand has returned, since a receiver may need
      // time. The answers were empty until now, so the single "ok" also shows that the controller
      // did not answer as well.
      ASSERT_TRUE(replies[0]);
      replies[0]("ok");
      EXPECT_EQ(answers, QStringList{"ok"});
    }
  }

  // The session that ends while the user is asked: refused, nothing acts.
  f.session.setClientStatus(velto::ClientStatus::LoggedIn);
  // The last row left allow set to true, so the user agrees here. The refusal can therefore come
  // only from looking at the login again after the question.
  f.whileAsked = [&] { f.session.setClientStatus(velto::ClientStatus::Stopping); };
  acted.clear();
  QStringList answers;
  f.controller->handleCommand(parseControlLine("script DIAL 555"), [&](const QString& text) { answers.append(text); });
  EXPECT_TRUE(acted.isEmpty());
  EXPECT_EQ(answers, QStringList{"refused not logged in"});
}

TEST(AppController, VersionComparison) {
  struct Case {
    const char* ours;
    const char* theirs;
    bool newer;
  };
  const Case cases[] = {
      {"4.0.0.266", "4.0.0.300", true},  {"4.0.0.266", "4.0.0.266", false}, {"4.0.0.266", "4.0.0.200", false},
      {"4.0.0.266", "4.0.1", true},      {"5.0.0", "5.0.0.1", true},        {"4.0.0.9999", "4.0.0.10000", true},
      {"4.0.0.266", "4.0.0.abc", false}, {"4.0.0.266", "", false},           {"4.0.0.266", "1.2.3.4.5", false},
      {"4.0.0.266", "4..0.300", false},  {"garbage", "4.0.0.300", false},   {"4.0.0.266", "4.0.0.-1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ours) + " vs " + c.theirs);
    EXPECT_EQ(AppController::isNewerVersion(c.ours, c.theirs), c.newer);
  }
}

// An upgrade is announced when four things hold together: the request succeeded, the code is 1,
// the version is newer than ours and there is a URL to get it from. Each row after the first
// breaks one of them.
TEST(AppController, AdvisoryTable) {
  struct Case {
    const char* name;
    UpdateAdvisory advisory;
    bool upgrade;
  };
  const Case cases[] = {
      {"code 1, newer", {true, "", 1, "4.0.0.300", "https://velto.test/get", ""}, true},
      {"code 1, same", {true, "", 1, "4.0.0.266", "https://velto.test/get", ""}, false},
      {"code 1, unparsable", {true, "", 1, "4.0.x", "https://velto.test/get", ""}, false},
      {"code 1, no URL", {true, "", 1, "4.0.0.300", "", ""}, false},
      {"code 2", {true, "", 2, "4.0.0.300", "https://velto.test/get", ""}, false},
      {"failed", {false, "no service", 0, "", "", ""}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppController::Options options;
    options.version = "4.0.0.266";
    Fixture f(options);
    QSignalSpy will(f.controller.get(), &AppController::willCheckVersion);
    QSignalSpy did(f.controller.get(), &AppController::didCheckVersion);
    QSignalSpy upgrade(f.controller.get(), &AppController::upgradeRequired);
    f.controller->checkVersion();
    EXPECT_EQ(f.requests.made, std::vector<QString>{"advisory 4.0.0.266"});
    // Nothing is announced as finished while the service has yet to answer.
    EXPECT_EQ(did.count(), 0);
    // Not answered by the service: fails, still announced.
    f.requests.advisoryDone(UpdateAdvisory{false, "no answer", 0, {}, {}, {}});
    EXPECT_EQ(will.count(), 1);
    EXPECT_EQ(did.count(), 1);
    // Hands in the row's advisory directly, without a second request, so the end is announced
    // twice but the start once. The failed answer before it must not ask for an upgrade, or the
    // count below would be off.
    f.controller->checkVersionComplete(c.advisory);
    EXPECT_EQ(did.count(), 2);  // a failed advisory announces its end too
    EXPECT_EQ(upgrade.count(), c.upgrade ? 1 : 0);
  }
}

// Checks the start arguments first, then which source wins for each service setting. Without a
// link or script the control line is "show", so a plain second start brings the running program's
// window up. Two links are an error, as a start carries one command.
TEST(StartOptions, Table) {
  struct Case {
    const char* name;
    QStringList arguments;
    QString controlLine;
    bool error;
  };
  const Case cases[] = {
      {"nothing", {}, "show", false},
      {"a link", {"velto5:call?id=1"}, "open velto5:call?id=1", false},
      {"a script command", {"--script", "PING"}, "script PING", false},
      {"service host and CA file", {"--service-host", "h.test", "--ca-file", "/ca.pem"}, "show", false},
      {"the chat CA file", {"--chat-ca-file", "/chat.pem"}, "show", false},
      {"a value missing", {"--service-host"}, "", true},
      {"the chat CA file missing", {"--chat-ca-file"}, "", true},
      {"two links", {"sip:a", "sip:b"}, "", true},
      {"unknown option", {"--frobnicate"}, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StartOptions options = StartOptions::parse(c.arguments);
    EXPECT_EQ(!options.error.isEmpty(), c.error);
    // After an error the control line means nothing, so it is not compared.
    if (!c.error) {
      EXPECT_EQ(options.controlLine, c.controlLine);
    }
  }
  platform::FakePreferences preferences(
      {{"serviceHost", "from.settings"}, {"serviceCAFile", "/s.pem"}, {"chatCAFile", "/chat-s.pem"}});
  Settings settings(preferences);
  // With no arguments, the stored settings supply each value.
  const ServiceEndpointChoice fromSettings = chooseServiceEndpoint(StartOptions::parse({}), settings);
  EXPECT_EQ(fromSettings.serviceHost, "from.settings");
  EXPECT_EQ(fromSettings.caFile, "/s.pem");
  EXPECT_EQ(fromSettings.chatCaFile, "/chat-s.pem");
  EXPECT_EQ(chooseServiceEndpoint(StartOptions::parse({"--chat-ca-file", "/chat-cli.pem"}), settings).chatCaFile,
            "/chat-cli.pem");
  // No reachability host was given anywhere, so the service host is used for that too.
  EXPECT_EQ(fromSettings.reachabilityHost, "from.settings");
  const ServiceEndpointChoice fromLine =
      chooseServiceEndpoint(StartOptions::parse({"--service-host", "cli.test", "--reachability-host", "r.test"}), settings);
  EXPECT_EQ(fromLine.serviceHost, "cli.test");
  // The choice is made value by value: the host came from the command line, yet the CA file still
  // comes from the settings.
  EXPECT_EQ(fromLine.caFile, "/s.pem");
  EXPECT_EQ(fromLine.reachabilityHost, "r.test");
  // The security image's host check compares host names: a port in the
  // service address must not make every image foreign.
  for (const auto& [address, host] : std::vector<std::pair<QString, QString>>{{"h.test", "h.test"},
                                                                          {"h.test:4443", "h.test"},
                                                                          {"127.0.0.1:4443", "127.0.0.1"},
                                                                          {"[::1]:4443", "::1"}}) {
    // For an IPv6 address the brackets go along with the port: [::1]:4443 gives ::1, whose own
    // colons must not be taken for the start of a port.
    EXPECT_EQ(serviceHostName(address), host) << address.toStdString();
  }
  EXPECT_EQ(shellEngineIdentity().applicationName, "Velto5");
  EXPECT_EQ(shellEngineIdentity().version, VELTO_VERSION);
}

}  // namespace
}  // namespace velto
