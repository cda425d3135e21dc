/*
 * Exercises the rule and state machine that decide whether arriving video prompts the user, and
 * the model that turns engine readings into call quality texts. The prompt tests feed packet
 * arrivals and user answers straight into the prompt and compare the recorded start and stop
 * requests, so they need no engine. The model tests go through a fake engine and a request runner:
 * replies are set up first, a call on the model queues the request, and the event loop must turn
 * before the result shows. Login state is shared through the session, which the model consults
 * before it reads the engine.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <memory>

#include "app/core/calls/CallQualityModel.h"
#include "app/core/session/LoginSession.h"
#include "app/core/calls/RemoteVideoPrompt.h"
#include "app/core/bridge/RequestRunner.h"
#include "base/Clock.h"
#include "app/core/services/Settings.h"
#include "platform/FakePreferences.h"
#include "tests/app/core/EventLoopWait.h"
#include "tests/app/core/FakeEngineFacade.h"
#include "tests/app/core/PrivateDataHome.h"

using namespace velto;

// Setting 0 does not ask at all, and 1 asks only for people who are not on the contact list. The
// other values tried here, including none, 2, 7 and -1, ask even for a listed contact, so an
// unknown value errs towards asking.
TEST(RemoteVideoPromptRule, AsksByTheSettingAndTheContactList) {
  struct Case {
    // Shown by SCOPED_TRACE, so a failing row names itself.
    const char* name;
    std::optional<int> setting;
    bool listed;
    bool prompt;
  };
  const std::vector<Case> cases = {
      {"absent", std::nullopt, true, true},  {"0, a stranger", 0, false, false}, {"0, a contact", 0, true, false},
      {"1, a stranger", 1, false, true},     {"1, a contact", 1, true, false},   {"2, a contact", 2, true, true},
      {"2, a stranger", 2, false, true},     {"any other value", 7, true, true}, {"negative", -1, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ShouldPromptToAcceptVideo(c.setting, c.listed), c.prompt);
  }
}

namespace {

// Records the outgoing camera requests in the order the prompt emits them. A connection to a bare
// lambda is direct, so the vector is already up to date when the call on the prompt returns and no
// event loop is needed.
struct PromptFixture {
  PromptFixture() {
    QObject::connect(&prompt, &RemoteVideoPrompt::startCallVideo, [this] { requests.push_back("start"); });
    QObject::connect(&prompt, &RemoteVideoPrompt::stopCallVideo, [this] { requests.push_back("stop"); });
  }
  RemoteVideoPrompt prompt;
  std::vector<std::string> requests;
};

}  // namespace

TEST(RemoteVideoPrompt, ArrivingVideoOnlyAsksTheCameraStartsOnAccept) {
  PromptFixture f;
  // Setting 2 asks even though the contact is listed, so the prompt is sure to appear here.
  f.prompt.videoPacketsArrived(2, true);
  EXPECT_TRUE(f.prompt.isPromptShown());
  EXPECT_FALSE(f.prompt.hasAcceptedRemoteVideo());
  EXPECT_TRUE(f.requests.empty()) << "no video of ours before the user answers";
  // Packets keep arriving during a call; a repeat while the prompt is open must not count as an
  // answer.
  f.prompt.videoPacketsArrived(2, true);
  EXPECT_TRUE(f.requests.empty());
  f.prompt.accept();
  EXPECT_FALSE(f.prompt.isPromptShown());
  EXPECT_TRUE(f.prompt.hasAcceptedRemoteVideo());
  EXPECT_EQ(f.requests, (std::vector<std::string>{"start"}));
  // Once the video is accepted, further packets must not start the camera again, so the single
  // request stays the only one.
  f.prompt.videoPacketsArrived(2, true);
  EXPECT_EQ(f.requests.size(), 1u);
}

TEST(RemoteVideoPrompt, RejectSendsNothingAndTheVideoControlLaterAccepts) {
  PromptFixture f;
  // No stored setting and a stranger: the rule asks, which gives reject() a prompt to close.
  f.prompt.videoPacketsArrived(std::nullopt, false);
  f.prompt.reject();
  EXPECT_FALSE(f.prompt.isPromptShown());
  EXPECT_FALSE(f.prompt.hasAcceptedRemoteVideo());
  EXPECT_TRUE(f.requests.empty()) << "Reject starts nothing";
  f.prompt.videoPacketsArrived(std::nullopt, false);
  EXPECT_FALSE(f.prompt.isPromptShown()) << "not asked again in this call";
  // Starting video by hand counts as accepting the remote video too, even after a rejection in the
  // same call.
  f.prompt.userStartedVideo();
  EXPECT_TRUE(f.prompt.hasAcceptedRemoteVideo());
  EXPECT_EQ(f.requests, (std::vector<std::string>{"start"}));
  f.prompt.userStoppedVideo();
  EXPECT_EQ(f.requests, (std::vector<std::string>{"start", "stop"}));
  // A new call asks again.
  f.prompt.reset();
  // The same packets showed nothing a few lines above, so it is reset() that forgets the
  // rejection.
  f.prompt.videoPacketsArrived(std::nullopt, false);
  EXPECT_TRUE(f.prompt.isPromptShown());
}

TEST(RemoteVideoPrompt, RejectStopsVideoThatRuns) {
  PromptFixture f;
  // Our video runs without a prompt ever having been shown. Rejecting must then emit a stop,
  // whereas in the test above, with nothing running, it emitted no request.
  f.prompt.userStartedVideo();
  f.prompt.reject();
  EXPECT_EQ(f.requests, (std::vector<std::string>{"start", "stop"}));
  EXPECT_FALSE(f.prompt.isCallVideoRunning());
}

TEST(RemoteVideoPrompt, TheStandingChoiceNeedsNoPrompt) {
  PromptFixture f;
  // Counts signals rather than reading the final state, so a prompt that opened and closed again
  // within the call would be noticed too.
  QSignalSpy shown(&f.prompt, &RemoteVideoPrompt::promptShownChanged);
  // Setting 1 with a listed contact makes the rule answer no, and the prompt then acts as if the
  // user had accepted: the camera starts at once.
  f.prompt.videoPacketsArrived(1, true);
  EXPECT_EQ(shown.count(), 0);
  EXPECT_TRUE(f.prompt.hasAcceptedRemoteVideo());
  EXPECT_EQ(f.requests, (std::vector<std::string>{"start"}));
}

// The rating steps down from excellent at 75 and 100 to poor at 0, with graph 4 to 1; graph 0 is
// kept for offline. Bandwidth is divided by 1000 and cut, not rounded: 1500000 gives 1500 Kbps and
// 999 gives 0 Kbps. A reading of 0, -1 or none gives Unknown instead.
TEST(CallQualityTexts, RatingsBandwidthAndTransport) {
  struct Case {
    const char* name;
    bool loggedIn;
    // An empty optional stands for a reading the engine refused, which is distinct from a measured
    // 0: quality 0 is poor, no quality is offline.
    std::optional<long> quality, bits;
    bool tcp;
    int graph;
    const char *rating, *bandwidth, *transport;
  };
  // Quality and bandwidth fail independently: a refused quality still shows 64 Kbps. Being logged
  // out overrides every reading and leaves bandwidth and transport empty, even with TCP set.
  const std::vector<Case> cases = {
      {"100", true, 100, 1500000, false, 4, "excellent", "1500 Kbps", "UDP (preferred)"},
      {"75", true, 75, 999, false, 4, "excellent", "0 Kbps", "UDP (preferred)"},
      {"50", true, 50, 64000, true, 3, "very good", "64 Kbps", "TCP"},
      {"25", true, 25, 64000, false, 2, "good", "64 Kbps", "UDP (preferred)"},
      {"0", true, 0, 64000, false, 1, "poor", "64 Kbps", "UDP (preferred)"},
      {"no measurement (0)", true, 50, 0, false, 3, "very good", "Unknown", "UDP (preferred)"},
      {"a failed measurement (-1)", true, 50, -1, false, 3, "very good", "Unknown", "UDP (preferred)"},
      {"the engine refused the bandwidth", true, 75, std::nullopt, false, 4, "excellent", "Unknown", "UDP (preferred)"},
      {"the engine refused the quality", true, std::nullopt, 64000, false, 0, "offline", "64 Kbps", "UDP (preferred)"},
      {"logged out", false, 100, 64000, true, 0, "offline", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CallQualityTexts t = callQualityTexts(c.loggedIn, c.quality, c.bits, c.tcp);
    EXPECT_EQ(t.graph, c.graph);
    EXPECT_EQ(t.rating, QString(c.rating));
    EXPECT_EQ(t.bandwidth, QString(c.bandwidth));
    EXPECT_EQ(t.transport, QString(c.transport));
  }
}

namespace {

// Starts logged in with good readings, so a test states only what it changes. The members are
// built in the order of their declaration, which matters: the session needs the settings, the
// settings need the preferences, and the model needs both runner and session.
struct QualityFixture {
  QualityFixture()
      : facade(std::make_shared<test::FakeEngineFacade>()),
        runner(facade, base::SteadyClock::instance()),
        session(settings),
        model(runner, session, [this] { return forceZavZur; }) {
    session.setClientStatus(velto::ClientStatus::LoggedIn);
    facade->reply("getNetworkQuality", korvane::Value::Dict{{"value", 75}});
    facade->reply("getNetworkBandwidth", korvane::Value::Dict{{"value", 1500000}});
  }
  // Stops the runner while the model still exists. Members are destroyed in reverse order, so
  // without this the model would go before the runner that works for it.
  ~QualityFixture() { runner.shutdown(std::chrono::seconds(10)); }
  // Accepts more signals than asked for, so an extra change does not fail the wait. The count is a
  // running total since the spy was made, not the number of new signals.
  bool waitForChange(QSignalSpy& spy, int count) {
    return velto::test::processEventsUntil([&] { return spy.count() >= count; });
  }

  PrivateDataHome home;
  std::shared_ptr<test::FakeEngineFacade> facade;
  RequestRunner runner;
  platform::FakePreferences prefs;
  velto::Settings settings{prefs};
  LoginSession session;
  // The model reads this through a lambda each time it asks, so a test can flip it after
  // construction.
  bool forceZavZur = false;
  CallQualityModel model;
};

}  // namespace

TEST(CallQualityModel, ClientEventTwoRefreshesOtherEventsDoNot) {
  QualityFixture f;
  QSignalSpy changed(&f.model, &CallQualityModel::changed);
  f.model.refresh();
  ASSERT_TRUE(f.waitForChange(changed, 1));
  EXPECT_EQ(f.model.texts().rating, QStringLiteral("excellent"));
  EXPECT_EQ(f.model.texts().bandwidth, QStringLiteral("1500 Kbps"));

  f.model.clientEventHandle(ClientEvent{korvane::KORVCET_SIP_CLIENT_REGISTERED, 0});
  f.model.clientEventHandle(ClientEvent{korvane::KORVCET_SIP_CLIENT_REGISTERING, 0});
  EXPECT_EQ(f.facade->calls("getNetworkQuality"), 1) << "other events do not touch the window";

  // Reply and flag are both changed before the event, so the one refresh it triggers has to pick
  // up the new rating and the new transport together.
  f.facade->reply("getNetworkQuality", korvane::Value::Dict{{"value", 25}});
  f.forceZavZur = true;
  f.model.clientEventHandle(ClientEvent{korvane::KORVCET_CONNECTION_TYPE_CHANGED, 0});
  ASSERT_TRUE(f.waitForChange(changed, 2));
  EXPECT_EQ(f.model.texts().rating, QStringLiteral("good"));
  EXPECT_EQ(f.model.texts().transport, QStringLiteral("TCP")) << "forced relays mean TCP";

  f.session.setClientStatus(velto::ClientStatus::Offline);
  // The texts are checked without turning the event loop, so the logged-out result is set within
  // refresh() itself. The two reads counted below are the first refresh and the connection event.
  f.model.refresh();
  EXPECT_EQ(f.model.texts().rating, QStringLiteral("offline"));
  EXPECT_TRUE(f.model.texts().bandwidth.isEmpty());
  EXPECT_EQ(f.facade->calls("getNetworkQuality"), 2) << "no engine read when logged out";
}

TEST(CallQualityModel, ATestEndsWithItsResultOrAtItsDeadline) {
  QualityFixture f;
  QSignalSpy changed(&f.model, &CallQualityModel::changed);
  QSignalSpy timedOut(&f.model, &CallQualityModel::testTimedOut);
  // The engine answers with the length of the test in seconds; the model adds its margin and turns
  // the sum into milliseconds for the deadline.
  f.facade->reply("testNetworkQuality", korvane::Value::Dict{{"value", 30}});
  f.model.test();
  // Testing is true from the call on, but the deadline becomes positive only once the engine's
  // answer has been processed, hence the wait that follows.
  EXPECT_TRUE(f.model.isTesting());
  ASSERT_TRUE(velto::test::processEventsUntil([&] { return f.model.testDeadlineMs() > 0 && f.facade->calls("testNetworkQuality") == 1; }));
  EXPECT_EQ(f.model.testDeadlineMs(), (30 + CallQualityModel::kTestMarginSeconds) * 1000);
  f.model.test();
  EXPECT_EQ(f.facade->calls("testNetworkQuality"), 1) << "one test at a time";

  // The result comes as client event 2.
  f.model.clientEventHandle(ClientEvent{korvane::KORVCET_CONNECTION_TYPE_CHANGED, 0});
  EXPECT_FALSE(f.model.isTesting());
  EXPECT_EQ(f.model.testDeadlineMs(), 0);

  // A test that never reports ends at its deadline, and the window is read again.
  f.model.test();
  ASSERT_TRUE(velto::test::processEventsUntil([&] { return f.model.testDeadlineMs() > 0; }));
  // Taken just before the test ends, so that the last wait is satisfied only by a further read.
  const int reads = f.facade->calls("getNetworkQuality");
  // Called directly, which spares the test a wait of more than 30 seconds.
  f.model.endTestAtDeadline();
  EXPECT_FALSE(f.model.isTesting());
  EXPECT_EQ(timedOut.count(), 1);
  ASSERT_TRUE(velto::test::processEventsUntil([&] { return f.facade->calls("getNetworkQuality") > reads; }));
}

TEST(CallQualityModel, ARefusedTestSaysWhy) {
  QualityFixture f;
  QSignalSpy failed(&f.model, &CallQualityModel::testFailed);
  f.facade->reply("testNetworkQuality",
                  korvane::Value::Dict{{"success", false}, {"error", "no primary SIP user agent"}});
  // A refusal ends the test without a client event or a deadline, and the engine's error text
  // travels unchanged as the signal's argument.
  f.model.test();
  ASSERT_TRUE(velto::test::processEventsUntil([&] { return failed.count() == 1; }));
  EXPECT_EQ(failed.at(0).at(0).toString(), QStringLiteral("no primary SIP user agent"));
  EXPECT_FALSE(f.model.isTesting());
}
