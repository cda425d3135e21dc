// The user-agent manager and its connection controllers over the fake
// facade: the state table driven by client events, starts and shut-downs on
// the runner, the refused SIP start, the per-slot registered flags and the
// secondary account's failures.
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "tests/app/core/SessionCoreFixture.h"

namespace velto {
namespace {

using korvane::Value;
using test::processEventsUntil;
using test::SessionCore;

constexpr auto kStarting = UserAgentState::Starting;
constexpr auto kStopping = UserAgentState::Stopping;
constexpr auto kRunning = UserAgentState::Running;
constexpr auto kShutDown = UserAgentState::ShutDown;
constexpr auto kUnregistered = UserAgentState::Unregistered;

TEST(UserAgentManager, StateNamesAndTheFreshManager) {
  EXPECT_STREQ(userAgentStateName(0), "e_Initial");
  EXPECT_STREQ(userAgentStateName(5), "e_Unregistered");
  EXPECT_STREQ(userAgentStateName(6), "e_Undefined");
  EXPECT_STREQ(userAgentStateName(-1), "e_Undefined");
  SessionCore c;
  EXPECT_TRUE(c.agents->AreAllUserAgentsShutDown());
  EXPECT_FALSE(c.agents->AreUserAgentsStarting());
  EXPECT_EQ(c.agents->GetSipUAById(2), nullptr);
  EXPECT_EQ(c.agents->GetXmppUAById(1), nullptr);
  EXPECT_EQ(c.agents->GetSipUAById(1)->GetDescriptor(), "SIP UserAgent,ID:1,state:e_Initial");
}

// Each row: events posted to a controller from a starting state, and the state
// they leave.
struct EventRow {
  const char* name;
  bool sip;
  int slot;
  UserAgentState from;
  std::vector<int> events;
  UserAgentState to;
};

TEST(UserAgentManager, ClientEventsDriveTheStateTable) {
  const std::vector<EventRow> rows = {
      {"sip registered", true, 0, kStarting, {5}, kRunning},
      {"sip unregistered", true, 0, kRunning, {6}, kUnregistered},
      {"sip registration failed", true, 0, kStarting, {8}, kUnregistered},
      {"sip shut down", true, 0, kStopping, {3}, kShutDown},
      {"sip 2, 9, 10 change nothing", true, 0, kStarting, {2, 9, 10}, kStarting},
      {"chat events miss the sip controller", true, 0, kStarting, {4, 7, 11}, kStarting},
      {"slot 1 registered", true, 1, kStarting, {5}, kRunning},
      {"xmpp connected", false, 0, kStarting, {4}, kRunning},
      {"xmpp disconnected", false, 0, kRunning, {7}, kUnregistered},
      {"xmpp shut down", false, 0, kStopping, {11}, kShutDown},
      {"events 0, 1 and 12 are ignored", false, 0, kStarting, {0, 1, 12}, kStarting},
  };
  for (const EventRow& row : rows) {
    SCOPED_TRACE(row.name);
    SessionCore c;
    c.logIn("alice");
    BaseConnectionController* ua = row.sip ? static_cast<BaseConnectionController*>(c.agents->GetSipUAById(row.slot))
                                       : c.agents->GetXmppUAById(row.slot);
    ua->SetUserAgentState(row.from);
    QSignalSpy handled(c.agents.get(), &UserAgentManager::clientEventHandled);
    for (int e : row.events) c.post(e, row.slot);
    // Every event goes through the events' queue; the last one also through
    // the manager when it reaches a controller.
    const int routed = static_cast<int>(std::count_if(row.events.begin(), row.events.end(), [&](int e) {
      const unsigned bit = e >= 0 && e <= 11 ? 1u << e : 0;
      return ((bit & 0x76C) && row.slot <= 1) || ((bit & 0x890) && row.slot == 0);
    }));
    ASSERT_TRUE(processEventsUntil([&] { return handled.count() >= routed; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(ua->GetUserAgentState(), row.to);
  }
}

TEST(UserAgentManager, PrimaryStartRegistrationAndShutdown) {
  SessionCore c;
  c.logIn("alice");
  c.prefs.setValue("savedXmppState", "3");
  c.agents->StartPrimaryUserAgents(true);
  EXPECT_TRUE(c.agents->AreUserAgentsStarting());
  ASSERT_TRUE(c.settle());
  ASSERT_EQ(c.facade->calls("startSipUserAgent"), 1);
  EXPECT_EQ(c.facade->arguments("startSipUserAgent")[0]["sipPort"], Value(0));
  EXPECT_EQ(c.facade->arguments("startXmppUserAgent")[0]["state"], Value(3));
  // The chat agent runs once its start succeeded; SIP waits for event 5.
  EXPECT_EQ(c.agents->GetXmppUAById(0)->GetUserAgentState(), kRunning);
  EXPECT_EQ(c.agents->GetSipUAById(0)->GetUserAgentState(), kStarting);
  // A second start while starting goes nowhere.
  c.agents->StartSipUA0(true);
  ASSERT_TRUE(c.settle());
  EXPECT_EQ(c.facade->calls("startSipUserAgent"), 1);

  QSignalSpy registered(c.agents.get(), &UserAgentManager::primarySipRegistered);
  c.post(5, 0);
  c.post(4, 0);
  ASSERT_TRUE(processEventsUntil([&] { return c.agents->ArePrimaryUserAgentsRunning(); }));
  EXPECT_EQ(registered.count(), 1);
  EXPECT_TRUE(c.session->sipClientRegistered());
  EXPECT_TRUE(c.session->xmppClientRegistered());
  ASSERT_TRUE(c.waitForCalls("startFileTransfer", 1));

  c.agents->ShutdownPrimaryUserAgents();
  EXPECT_EQ(c.agents->GetSipUAById(0)->GetUserAgentState(), kStopping);
  EXPECT_EQ(c.agents->GetXmppUAById(0)->GetUserAgentState(), kStopping);
  ASSERT_TRUE(c.settle());
  EXPECT_EQ(c.facade->calls("shutdownSipUserAgent"), 1);
  EXPECT_EQ(c.facade->calls("shutdownXmppUserAgent"), 1);
  QSignalSpy cleanup(c.agents.get(), &UserAgentManager::sipCleanupDone);
  c.post(3, 0);
  c.post(11, 0);
  ASSERT_TRUE(processEventsUntil([&] { return c.agents->AreAllUserAgentsShutDown(); }));
  EXPECT_EQ(cleanup.count(), 1);
  EXPECT_FALSE(c.session->sipClientRegistered());
  // After the shut-down the next start goes through.
  c.agents->StartSipUA0(false);
  ASSERT_TRUE(c.settle());
  EXPECT_EQ(c.facade->calls("startSipUserAgent"), 2);
}

// The engine reports the chat connection (event 4) while its start is still
// under way and refuses the file-transfer service until the start returned:
// the service is asked for after the start's completion, once, and again
// after each reconnection. Two workers, so a request made too early would
// run beside the held start.
TEST(UserAgentManager, FileTransferServiceStartsOnceTheChatAgentStarted) {
  SessionCore c(2);
  c.logIn("alice");
  QSignalSpy finished(c.agents.get(), &UserAgentManager::fileTransferStartFinished);
  c.facade->hold("startXmppUserAgent");
  c.agents->GetXmppUAById(0)->Start(false);
  ASSERT_TRUE(c.facade->waitForCalls("startXmppUserAgent", 1));
  QSignalSpy handled(c.agents.get(), &UserAgentManager::clientEventHandled);
  c.post(4, 0);
  ASSERT_TRUE(processEventsUntil([&] { return handled.count() >= 1; }));
  EXPECT_TRUE(c.session->xmppClientRegistered());
  // The free worker runs queued work in order: behind a request made at the
  // event, if there were one.
  ASSERT_TRUE(c.settle());
  EXPECT_EQ(c.facade->calls("initFileTransfer"), 0);
  c.facade->release("startXmppUserAgent");
  ASSERT_TRUE(processEventsUntil([&] { return finished.count() >= 1; }));
  EXPECT_TRUE(finished[0][0].toBool());
  ASSERT_TRUE(c.settle());
  EXPECT_EQ(c.facade->calls("initFileTransfer"), 1);
  EXPECT_EQ(c.facade->calls("startFileTransfer"), 1);
  const auto order = c.facade->order();
  EXPECT_LT(std::find(order.begin(), order.end(), "startXmppUserAgent"),
            std::find(order.begin(), order.end(), "initFileTransfer"));

  // A reconnection starts it again; a refusal is reported with its reason.
  c.facade->reply("initFileTransfer", Value::Dict{{"success", false}, {"error", "33000:could not listen"}});
  c.post(7, 0);
  c.post(4, 0);
  ASSERT_TRUE(processEventsUntil([&] { return finished.count() >= 2; }));
  EXPECT_FALSE(finished[1][0].toBool());
  EXPECT_EQ(finished[1][1].toString(), "33000:could not listen");
  EXPECT_EQ(c.facade->calls("initFileTransfer"), 2);
  EXPECT_EQ(c.facade->calls("startFileTransfer"), 1);

  // A start that failed asks for nothing, even when a connection was reported.
  c.facade->reply("initFileTransfer", Value::Dict{{"success", true}, {"error", ""}});
  c.agents->GetXmppUAById(0)->SetUserAgentState(kShutDown);
  c.facade->reply("startXmppUserAgent", Value::Dict{{"success", false}, {"error", "xmpp login failed"}});
  c.facade->hold("startXmppUserAgent");
  c.agents->GetXmppUAById(0)->Start(false);
  ASSERT_TRUE(c.facade->waitForCalls("startXmppUserAgent", 2));
  c.post(4, 0);
  ASSERT_TRUE(processEventsUntil([&] { return handled.count() >= 4; }));
  c.facade->release("startXmppUserAgent");
  ASSERT_TRUE(c.settle());
  ASSERT_TRUE(c.settle());
  EXPECT_EQ(c.facade->calls("initFileTransfer"), 2);
}

TEST(UserAgentManager, CustomPortsOnlyWhenEnabled) {
  SessionCore c;
  c.prefs.setValue("sipPort", "70000");  // cut to 16 bits
  c.prefs.setValue("audioRTPPort", "9000");
  c.prefs.setValue("videoRTPPort", "9002");
  c.agents->StartSipUA0(false);
  ASSERT_TRUE(c.settle());
  EXPECT_EQ(c.facade->arguments("startSipUserAgent")[0]["sipPort"], Value(0));
  c.agents->GetSipUAById(0)->SetUserAgentState(kShutDown);
  c.prefs.setValue("enableCustomTransport", "1");
  c.agents->StartSipUA0(false);
  ASSERT_TRUE(c.settle());
  const Value args = c.facade->arguments("startSipUserAgent")[1];
  EXPECT_EQ(args["sipPort"], Value(70000 & 0xffff));
  EXPECT_EQ(args["rtpAudioPort"], Value(9000));
  EXPECT_EQ(args["rtpVideoPort"], Value(9002));
}

// A refused SIP start used to leave the controller starting for ever: no
// start passed the gate again and quit and the next login waited on it.
TEST(UserAgentManager, ARefusedSipStartEndsShutDown) {
  SessionCore c;
  c.logIn("alice");
  c.facade->reply("startSipUserAgent", Value::Dict{{"success", false}, {"error", "no SIP server"}});
  QSignalSpy alerts(c.agents.get(), &UserAgentManager::startFailureAlert);
  c.agents->StartSipUA0(true);
  ASSERT_TRUE(c.settle());
  ASSERT_TRUE(c.settle());  // the forced shut-down's answer
  EXPECT_EQ(c.agents->GetSipUAById(0)->GetUserAgentState(), kShutDown);
  EXPECT_TRUE(c.agents->AreAllUserAgentsShutDown());
  EXPECT_FALSE(c.agents->AreUserAgentsStarting());
  EXPECT_EQ(c.facade->calls("shutdownSipUserAgent"), 1);
  ASSERT_EQ(alerts.count(), 1);
  EXPECT_EQ(alerts[0][0].toString(), "Failed to start session");
  // Our sentence, never the engine's text.
  EXPECT_EQ(alerts[0][1].toString(), "Calls could not be started. Please try again.");
  // It can be started again.
  c.facade->reply("startSipUserAgent", Value::Dict{{"success", true}});
  c.agents->StartSipUA0(false);
  ASSERT_TRUE(c.settle());
  EXPECT_EQ(c.facade->calls("startSipUserAgent"), 2);

  // The XMPP side does the same, and both texts for the XML failure differ.
  c.facade->reply("startXmppUserAgent", Value::Dict{{"success", false}, {"error", "Error creating XML object 7"}});
  c.agents->StartXmppUA0(true);
  ASSERT_TRUE(c.settle());
  ASSERT_TRUE(c.settle());
  EXPECT_EQ(c.agents->GetXmppUAById(0)->GetUserAgentState(), kShutDown);
  ASSERT_EQ(alerts.count(), 2);
  EXPECT_EQ(alerts[1][1].toString(), "XMPP error");
}

// A chat server that refuses the password drops the stream, and the engine
// reports that (event 7, or 4 then 7) before the start's answer: the
// controller stayed "e_Unregistered" with nothing asked of the engine, and
// the logout waited for a clean-up. The refused start ends as any other.
TEST(UserAgentManager, ARefusedChatStartEndsShutDownWhateverItsEventsSaidFirst) {
  const std::vector<std::vector<int>> firstEvents = {{7}, {4, 7}, {4}};
  for (const auto& events : firstEvents) {
    SCOPED_TRACE(events.size() == 1 ? events[0] : 47);
    SessionCore c;
    c.logIn("alice");
    c.facade->reply("startXmppUserAgent", Value::Dict{{"success", false}, {"error", "xmpp login failed (state 5)"}});
    c.facade->hold("startXmppUserAgent");
    c.agents->StartXmppUA0(false);
    ASSERT_TRUE(c.waitForCalls("startXmppUserAgent", 1));
    for (int event : events) c.post(event, 0);
    const UserAgentState expected = events.back() == 7 ? kUnregistered : kRunning;
    ASSERT_TRUE(processEventsUntil([&] { return c.agents->GetXmppUAById(0)->GetUserAgentState() == expected; }));
    c.facade->release("startXmppUserAgent");
    ASSERT_TRUE(c.waitForCalls("shutdownXmppUserAgent", 1));
    ASSERT_TRUE(c.settle());
    EXPECT_EQ(c.agents->GetXmppUAById(0)->GetUserAgentState(), kShutDown);
    EXPECT_TRUE(c.agents->AreAllUserAgentsShutDown());
    // Its clean-up event follows and changes nothing; a logout asks nothing more.
    c.post(11, 0);
    ASSERT_TRUE(c.settle());
    c.agents->ShutdownXmppUA0();
    ASSERT_TRUE(c.settle());
    EXPECT_EQ(c.facade->calls("shutdownXmppUserAgent"), 1);
    EXPECT_EQ(c.agents->GetXmppUAById(0)->GetUserAgentState(), kShutDown);
    EXPECT_FALSE(c.session->xmppClientRegistered());
  }
}

TEST(UserAgentManager, ARefusedShutdownKeepsTheState) {
  SessionCore c;
  c.logIn("alice");
  c.agents->GetSipUAById(0)->SetUserAgentState(kRunning);
  c.facade->reply("shutdownSipUserAgent", Value::Dict{{"success", false}, {"error", "busy"}});
  c.agents->ShutdownSipUA0();
  EXPECT_EQ(c.agents->GetSipUAById(0)->GetUserAgentState(), kStopping);
  ASSERT_TRUE(c.settle());
  EXPECT_EQ(c.agents->GetSipUAById(0)->GetUserAgentState(), kRunning);
  // Not allowed from 0, 1, 2 or 4 without force: no facade call.
  c.agents->GetXmppUAById(0)->SetUserAgentState(kStarting);
  c.agents->ShutdownXmppUA0();
  ASSERT_TRUE(c.settle());
  EXPECT_EQ(c.facade->calls("shutdownXmppUserAgent"), 0);
}

// A shut-down while the engine's start was on its way was dropped ("cannot
// shut down"): the agents went on running and a logout right after the login
// waited for their clean-up for ever. It is sent once the start answered.
TEST(UserAgentManager, AShutdownWhileStartingIsSentOnceTheStartAnswered) {
  SessionCore c;
  c.logIn("alice");
  c.facade->hold("startSipUserAgent");
  c.agents->StartPrimaryUserAgents(false);
  ASSERT_TRUE(c.waitForCalls("startSipUserAgent", 1));
  ASSERT_TRUE(c.waitForCalls("startXmppUserAgent", 1));
  ASSERT_TRUE(c.agents->GetSipUAById(0)->IsUserAgentStarting());
  c.agents->ShutdownPrimaryUserAgents();
  EXPECT_EQ(c.facade->calls("shutdownSipUserAgent"), 0);
  c.facade->release("startSipUserAgent");
  ASSERT_TRUE(c.waitForCalls("shutdownSipUserAgent", 1));
  ASSERT_TRUE(c.waitForCalls("shutdownXmppUserAgent", 1));
  ASSERT_TRUE(c.settle());
  EXPECT_EQ(c.agents->GetSipUAById(0)->GetUserAgentState(), kStopping);
  EXPECT_EQ(c.agents->GetXmppUAById(0)->GetUserAgentState(), kStopping);
  QSignalSpy cleanup(c.agents.get(), &UserAgentManager::sipCleanupDone);
  c.post(3, 0);
  c.post(11, 0);
  ASSERT_TRUE(processEventsUntil([&] { return c.agents->AreAllUserAgentsShutDown(); }));
  EXPECT_EQ(cleanup.count(), 1);

  // A refused start has nothing to stop: only its own forced shut-down goes.
  c.facade->reply("startSipUserAgent", Value::Dict{{"success", false}, {"error", "no SIP server"}});
  c.facade->hold("startSipUserAgent");
  c.agents->StartSipUA0(false);
  ASSERT_TRUE(c.waitForCalls("startSipUserAgent", 2));
  c.agents->ShutdownSipUA0();
  c.facade->release("startSipUserAgent");
  ASSERT_TRUE(c.waitForCalls("shutdownSipUserAgent", 2));
  ASSERT_TRUE(c.settle());
  ASSERT_TRUE(c.settle());
  EXPECT_EQ(c.facade->calls("shutdownSipUserAgent"), 2);
  EXPECT_EQ(c.agents->GetSipUAById(0)->GetUserAgentState(), kShutDown);
}

// Slot 1's registration used to set the session's SIP flag and start the data
// chain; its loss left the flag alone. Each slot has its own flag now; the
// session's follows slot 0, and only slot 0 starts the chain.
TEST(UserAgentManager, RegisteredFlagsPerSlot) {
  SessionCore c;
  c.logIn("alice");
  QSignalSpy chain(c.agents.get(), &UserAgentManager::primarySipRegistered);
  c.post(5, 1);
  ASSERT_TRUE(processEventsUntil([&] { return c.agents->GetSipUAById(1)->isRegistered(); }));
  EXPECT_FALSE(c.session->sipClientRegistered());
  EXPECT_FALSE(c.agents->GetSipUAById(0)->isRegistered());
  EXPECT_EQ(chain.count(), 0);
  ASSERT_TRUE(c.settle());
  EXPECT_EQ(c.facade->calls("downloadWebLinks"), 0);

  c.post(5, 0);
  ASSERT_TRUE(processEventsUntil([&] { return c.session->sipClientRegistered(); }));
  EXPECT_EQ(chain.count(), 1);
  c.post(6, 1);
  ASSERT_TRUE(processEventsUntil([&] { return !c.agents->GetSipUAById(1)->isRegistered(); }));
  EXPECT_TRUE(c.session->sipClientRegistered());
  EXPECT_TRUE(c.agents->GetSipUAById(0)->isRegistered());
  // Slot 1's shut-down is no SIP clean-up of the application.
  QSignalSpy cleanup(c.agents.get(), &UserAgentManager::sipCleanupDone);
  c.post(3, 1);
  ASSERT_TRUE(processEventsUntil([&] { return c.agents->GetSipUAById(1)->IsUserAgentShutDown(); }));
  EXPECT_EQ(cleanup.count(), 0);
}

TEST(UserAgentManager, RegisteredWhileQuittingShutsDown) {
  SessionCore c;
  c.logIn("alice");
  c.session->setClientStatus(velto::ClientStatus::Quitting);
  QSignalSpy chain(c.agents.get(), &UserAgentManager::primarySipRegistered);
  c.post(5, 0);
  c.post(4, 0);
  ASSERT_TRUE(c.waitForCalls("shutdownSipUserAgent", 1));
  ASSERT_TRUE(c.waitForCalls("shutdownXmppUserAgent", 1));
  EXPECT_EQ(chain.count(), 0);
  EXPECT_FALSE(c.session->xmppClientRegistered());
}

// The secondary account's failures reach the login window: a refused start
// and a failed registration, besides the successful start.
TEST(UserAgentManager, SecondaryAccountResultsReachTheLoginWindow) {
  SessionCore c;
  c.logIn("alice");
  c.session->setSecondaryUserName(QStringLiteral("carol"));
  c.session->setSecondaryPassword(QStringLiteral("carol-pw"));
  c.session->setSecondaryServer(QStringLiteral("second.velto.test"));
  QSignalSpy results(c.agents.get(), &UserAgentManager::secondaryStartFinished);

  c.agents->StartSipUA1(false);
  ASSERT_TRUE(processEventsUntil([&] { return results.count() == 1; }));
  EXPECT_TRUE(results[0][0].toBool());
  const Value args = c.facade->arguments("startSipUserAgent")[0];
  EXPECT_EQ(args["userAgentId"], Value(1));
  EXPECT_EQ(args["name"], Value("carol"));
  EXPECT_EQ(args["realm"], Value("second.velto.test"));

  c.post(8, 1);
  ASSERT_TRUE(processEventsUntil([&] { return results.count() == 2; }));
  EXPECT_FALSE(results[1][0].toBool());
  EXPECT_FALSE(results[1][1].toString().isEmpty());
  EXPECT_EQ(c.agents->GetSipUAById(1)->GetUserAgentState(), kUnregistered);

  c.facade->reply("startSipUserAgent", Value::Dict{{"success", false}, {"error", ""}});
  c.agents->StartSipUA1(false);
  ASSERT_TRUE(processEventsUntil([&] { return results.count() == 3; }));
  EXPECT_FALSE(results[2][0].toBool());
  EXPECT_EQ(results[2][1].toString(), "Calls could not be started. Please try again.");
  ASSERT_TRUE(c.settle());
  EXPECT_EQ(c.agents->GetSipUAById(1)->GetUserAgentState(), kShutDown);
}

}  // namespace
}  // namespace velto
