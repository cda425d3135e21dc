// The current call: engine events posted from another thread, in tables of
// sequences; placing, account choice, tokens against late results; in-call
// controls; the recording file.
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "app/core/calls/CallFailureReason.h"
#include "app/core/services/CallRatesCache.h"
#include "app/core/calls/CallRecordingFile.h"
#include "app/core/calls/CallStateMachine.h"
#include "app/core/session/ClientStatus.h"
#include "app/core/bridge/SIPController.h"
#include "base/Clock.h"
#include "engine/facade/KorvaneNotifications.h"
#include "tests/app/core/CoreFakes.h"
#include "tests/app/core/EventLoopWait.h"
#include "tests/app/core/FakeEngineFacade.h"
#include "tests/app/support/FakeCallRequests.h"
#include "tests/app/support/FakeProgramState.h"
#include "tests/app/support/FakeSessionState.h"
#include "tests/app/support/RecordingIdleInhibitor.h"

namespace velto {
namespace {

using korvane::Value;
using test::processEventsUntil;

class RecordingCallWindows : public CallWindows {
 public:
  void showIncomingCall(const CurrentCall& call) override { log.push_back("incoming " + call.callNumber.value_or("-").toStdString()); }
  void incomingCallChanged(const CurrentCall& call) override {
    log.push_back("incoming-changed " + call.callSubject.value_or("-").toStdString());
  }
  void disposeIncomingCall() override { ++incomingDisposed; }
  void showCallWindow(const CurrentCall& call) override { log.push_back("call-window " + call.callNumber->toStdString()); }
  void callConnected(const CurrentCall&) override { log.push_back("connected"); }
  void callChanged(const CurrentCall& call) override { changedMedia.push_back(call.mediaState); }
  void disposeCallWindow() override { log.push_back("call-window-disposed"); }
  std::vector<std::string> log;
  std::vector<int> changedMedia;  // the media state of each update of the call window
  int incomingDisposed = 0;
};

class RecordingMusic : public CallMusic {
 public:
  void pauseForCall() override { ++paused; }
  void resumeAfterCall() override { ++resumed; }
  int paused = 0;
  int resumed = 0;
};

// One posted session-state event: number, call id ("" for none), slot.
struct Posted {
  int event;
  const char* callId;
  int slot = 0;
};

struct TestCallPreferences : CallPreferences {
  explicit TestCallPreferences(QString folder) : folder(std::move(folder)) {}
  bool pauseMusicForCall() const override { return pauseMusic; }
  std::optional<QString> holdMusic() const override { return std::nullopt; }
  int dtmfTonesType() const override { return dtmfType; }
  QString recordingFolder() const override { return folder; }
  DialShortcutTexts dialShortcuts() const override { return shortcuts; }
  std::optional<int> inputVolume() const override { return volume; }
  QString folder;
  DialShortcutTexts shortcuts;
  bool pauseMusic = true;
  int dtmfType = 0;
  std::optional<int> volume;
};

struct CallFixture {
  // The rates are the program's one cache: none before, none left after.
  ~CallFixture() { CallRatesCache::sharedInstance().clear(); }
  CallFixture() {
    CallRatesCache::sharedInstance().clear();
    auto owned = std::make_unique<test::FakeEngineFacade>();
    facade = owned.get();
    RequestRunner::Options options;
    options.poolThreads = 1;
    sip = std::make_unique<SIPController>(std::move(owned), clock, options);
    facade->reply("getCallerId", Value::Dict{{"value", "bob"}, {"host", "example.test"}});
    CallStateMachine::Parts parts;
    parts.sip = sip.get();
    parts.windows = &windows;
    parts.sounds = &sounds;
    parts.music = &music;
    parts.inhibitor = &inhibitor;
    parts.session = &session;
    parts.program = &program;
    session.sipRegistered = true;
    parts.preferences = &preferences;
    session.secondary = SecondaryAccount{QStringLiteral("second"), QStringLiteral("two.test")};
    parts.requests = &requests;
    machine = std::make_unique<CallStateMachine>(parts);
    QObject::connect(&sip->events(), &EngineEvents::sessionStatusCode, machine.get(),
                     [this](const SessionStatusCodeEvent& e) { machine->handleStatusCode(e); });
    QObject::connect(machine.get(), &CallStateMachine::callFailed, [this](const QString& r) { failures.append(r); });
    QObject::connect(&sip->events(), &EngineEvents::sessionStateEvent, machine.get(),
                     [this](const SessionStateEvent& e) { machine->handleSessionState(e); });
    // Connected after the machine: counts events the machine has handled.
    QObject::connect(&sip->events(), &EngineEvents::sessionStateEvent, [this](const SessionStateEvent&) { ++handled; });
  }

  // Posts the events from an engine thread and waits until all were handled
  // (with `settle`, also until the engine reads they asked for answered).
  void post(const std::vector<Posted>& events, bool settle = true) {
    const int target = handled + static_cast<int>(events.size());
    std::thread engine([&] {
      for (const Posted& p : events) {
        Value::Dict info{{"event", p.event}, {"userAgentId", p.slot}};
        if (*p.callId) info.emplace("callID", p.callId);
        facade->notificationCenter().post(korvane::KorvaneSessionStateNotification, facade, Value(info));
      }
    });
    engine.join();
    ASSERT_TRUE(processEventsUntil([&] { return handled >= target && (!settle || !machine->isReading()); }));
  }

  // The engine's calls so far made on the main thread (what would block it).
  std::vector<std::string> onMainThread() const { return facade->orderOn(std::this_thread::get_id()); }

  base::SteadyClock clock;
  test::FakeEngineFacade* facade = nullptr;
  std::unique_ptr<SIPController> sip;
  RecordingCallWindows windows;
  test::FakeSoundPlayer sounds;
  RecordingMusic music;
  test::RecordingIdleInhibitor inhibitor;
  QTemporaryDir folder;
  FakeSessionState session;
  FakeProgramState program;
  TestCallPreferences preferences{folder.path()};
  FakeCallRequests requests;
  int handled = 0;
  QStringList failures;
  std::unique_ptr<CallStateMachine> machine;
};

struct EventCase {
  const char* name;
  int status;
  bool doNotDisturb;
  std::vector<Posted> events;
  // After the events.
  bool active;
  const char* callId;  // "" for none
  CallType callType;
  std::vector<std::string> windowLog;
  QStringList sounds;
  int musicPaused;
  int musicResumed;
};

TEST(CallStateMachineTest, IncomingCallEventsPostedFromAnotherThread) {
  constexpr CallType kOut = CallType::Outgoing, kRinging = CallType::IncomingRinging,
                     kAnswered = CallType::IncomingAnswered;
  const std::vector<EventCase> cases = {
      {"client status not 1 changes nothing", 2, false, {{1, "c1"}, {5, "c1"}, {6, "c1"}}, false, "", kOut, {}, {}, 0,
       0},
      {"an offer rings", 1, false, {{1, "c1"}, {5, "c1"}}, false, "c1", kRinging, {"incoming bob"}, {}, 0, 0},
      {"a second offer is ignored", 1, false, {{1, "c1"}, {5, "c1"}, {1, "c2"}, {5, "c2"}}, false, "c1", kRinging,
       {"incoming bob"}, {}, 0, 0},
      {"event 4 before 5 shows no window", 1, false, {{1, "c1"}, {4, "c1"}, {5, "c1"}}, false, "c1", kRinging, {}, {},
       0, 0},
      {"do not disturb shows no window", 1, true, {{1, "c1"}, {5, "c1"}}, false, "c1", kRinging, {}, {}, 0, 0},
      {"answered", 1, false, {{1, "c1"}, {5, "c1"}, {6, "c1"}}, true, "c1", kAnswered, {"incoming bob", "connected"},
       {"call_sound"}, 1, 0},
      {"a foreign event 7 and one without id keep the call", 1, false,
       {{1, "c1"}, {5, "c1"}, {6, "c1"}, {7, "c2"}, {7, ""}}, true, "c1", kAnswered, {"incoming bob", "connected"},
       {"call_sound"}, 1, 0},
      {"a foreign event 6 connects nothing", 1, false, {{1, "c1"}, {5, "c1"}, {6, "c2"}}, false, "c1", kRinging,
       {"incoming bob"}, {}, 0, 0},
      {"missed: no hang-up sound, no music", 1, false, {{1, "c1"}, {5, "c1"}, {7, "c1"}}, false, "", kOut,
       {"incoming bob", "call-window-disposed"}, {}, 0, 0},
      {"answered and ended", 1, false, {{1, "c1"}, {5, "c1"}, {6, "c1"}, {7, "c1"}}, false, "", kOut,
       {"incoming bob", "connected", "call-window-disposed"}, {"call_sound", "hangup_sound"}, 1, 1},
  };
  for (const EventCase& c : cases) {
    SCOPED_TRACE(c.name);
    CallFixture f;
    f.session.loggedIn = c.status == int(ClientStatus::LoggedIn);
    f.facade->reply("isDoNotDisturb", Value::Dict{{"on", c.doNotDisturb}});
    f.post(c.events);
    const CurrentCall& call = f.machine->call();
    EXPECT_EQ(call.isCallActive, c.active);
    EXPECT_EQ(call.callID.value_or(QString()), QString::fromLatin1(c.callId));
    EXPECT_EQ(call.callType, c.callType);
    EXPECT_EQ(f.windows.log, c.windowLog);
    EXPECT_EQ(f.sounds.played, c.sounds);
    EXPECT_EQ(f.music.paused, c.musicPaused);
    EXPECT_EQ(f.music.resumed, c.musicResumed);
    EXPECT_EQ(f.inhibitor.held, c.musicPaused);  // held from connection to end
    EXPECT_EQ(f.inhibitor.released, c.musicResumed);
  }
}

TEST(CallStateMachineTest, MusicIsResumedOnlyWhenThisCallPausedIt) {
  CallFixture f;
  f.preferences.pauseMusic = false;
  f.post({{1, "c1"}, {5, "c1"}, {6, "c1"}, {7, "c1"}});
  EXPECT_EQ(f.music.paused, 0);
  EXPECT_EQ(f.music.resumed, 0);
  // The preference switched on during a later call's ringing: that call pauses and resumes once.
  f.preferences.pauseMusic = true;
  f.post({{1, "c2"}, {5, "c2"}, {6, "c2"}, {6, "c2"}, {7, "c2"}, {7, "c2"}});
  EXPECT_EQ(f.music.paused, 1);
  EXPECT_EQ(f.music.resumed, 1);
}

TEST(CallStateMachineTest, SubjectAndChatIdOfTheRingingCall) {
  CallFixture f;
  f.facade->reply("getIncomingSubject", Value::Dict{{"value", "<b>lunch</b> & more"}});
  f.facade->reply("getIncomingXmppId", Value::Dict{{"value", "bob@chat.test/desk/1"}});
  f.post({{1, "c1"}, {5, "c1"}, {11, "c1"}, {12, "c1"}});
  const CurrentCall& call = f.machine->call();
  EXPECT_EQ(call.callSubject.value_or(QString()), QStringLiteral("<b>lunch</b> & more"));
  EXPECT_EQ(call.callJabberId().value_or(QString()), QStringLiteral("bob@chat.test"));
  EXPECT_EQ(f.facade->arguments("getIncomingSubject").at(0)["callId"].toString(), "c1");
}

// The incoming call's reads (caller id, Do Not Disturb, auto answer, subject,
// chat id) run on the runner; the events behind a read wait for its answer,
// and a read the call's end overtook touches nothing.
TEST(CallStateMachineTest, TheIncomingCallsReadsRunOnTheRunnerAndEventsWaitForThem) {
  CallFixture f;
  f.facade->reply("getIncomingSubject", Value::Dict{{"value", "lunch"}});
  f.facade->hold("getCallerId");
  QSignalSpy changed(f.machine.get(), &CallStateMachine::changed);
  f.post({{1, "c1"}, {5, "c1"}, {11, "c1"}, {6, "c1"}}, false);
  ASSERT_TRUE(f.facade->waitForCalls("getCallerId", 1));
  EXPECT_TRUE(f.machine->isReading());
  EXPECT_EQ(changed.count(), 0);  // told once the caller is known
  EXPECT_TRUE(f.windows.log.empty());
  // Meanwhile the ringing call refuses another one.
  EXPECT_EQ(f.machine->placeCall(QStringLiteral("555"), std::nullopt, false, 0, false),
            CallStateMachine::PlaceResult::Refused);
  f.facade->release("getCallerId");
  ASSERT_TRUE(processEventsUntil([&] { return !f.machine->isReading(); }));
  const CurrentCall& call = f.machine->call();
  EXPECT_EQ(f.windows.log, (std::vector<std::string>{"incoming bob", "incoming-changed lunch", "connected"}));
  EXPECT_EQ(call.callSubject.value_or(QString()), QStringLiteral("lunch"));
  EXPECT_EQ(call.callType, CallType::IncomingAnswered);
  std::vector<std::string> reads;
  for (const std::string& op : f.facade->order())
    if (op.rfind("get", 0) == 0 || op.rfind("is", 0) == 0) reads.push_back(op);
  EXPECT_EQ(reads, (std::vector<std::string>{"getCallerId", "isDoNotDisturb", "isAutoAnswer", "getIncomingSubject"}));

  // Auto answer rings without the window, as Do Not Disturb does.
  f.post({{7, "c1"}});
  f.facade->reply("isAutoAnswer", Value::Dict{{"on", true}});
  f.post({{1, "c2"}, {5, "c2"}});
  EXPECT_EQ(f.machine->call().callID.value_or(QString()), QStringLiteral("c2"));
  EXPECT_EQ(f.windows.log.back(), "call-window-disposed");

  // The session ends during a read: its answer and the events behind it are dropped.
  f.post({{7, "c2"}});
  f.facade->reply("isAutoAnswer", Value::Dict{{"on", false}});
  f.facade->hold("getIncomingXmppId");
  f.post({{1, "c3"}, {5, "c3"}, {12, "c3"}, {6, "c3"}}, false);
  // The caller id's answer comes on the main thread, then the chat id's read starts.
  ASSERT_TRUE(processEventsUntil([&] { return f.facade->calls("getIncomingXmppId") == 1; }));
  f.machine->endSession();
  EXPECT_FALSE(f.machine->isReading());
  f.facade->release("getIncomingXmppId");
  f.post({{1, "c4"}, {5, "c4"}});
  EXPECT_FALSE(call.callJabberId());
  EXPECT_EQ(call.callID.value_or(QString()), QStringLiteral("c4"));
  EXPECT_EQ(f.windows.log.back(), "incoming bob");
  EXPECT_EQ(std::count(f.windows.log.begin(), f.windows.log.end(), "connected"), 1);

  // None of these reads entered the engine on the main thread.
  EXPECT_EQ(f.onMainThread(), std::vector<std::string>());
}

// The prompt to add the caller: only after an answered call on the main
// account whose caller sent a chat id.
TEST(CallStateMachineTest, TheAddCallerOfferFollowsOnlyAnAnsweredCallWithAChatId) {
  const struct {
    const char* name;
    std::vector<Posted> events;
    const char* chatId;  // "" when the engine has none
    QStringList offered;
  } cases[] = {
      {"answered, chat id", {{1, "c1"}, {5, "c1"}, {12, "c1"}, {6, "c1"}, {7, "c1"}}, "bob@chat.test/desk",
       {"bob@chat.test"}},
      {"answered, no chat id", {{1, "c1"}, {5, "c1"}, {6, "c1"}, {7, "c1"}}, "", {}},
      {"missed", {{1, "c1"}, {5, "c1"}, {12, "c1"}, {7, "c1"}}, "bob@chat.test", {}},
      {"answered on the secondary account", {{1, "c1", 1}, {5, "c1", 1}, {12, "c1", 1}, {6, "c1", 1}, {7, "c1", 1}},
       "bob@chat.test", {}},
      {"another call's end", {{1, "c1"}, {5, "c1"}, {12, "c1"}, {6, "c1"}, {7, "c2"}}, "bob@chat.test", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CallFixture f;
    if (*c.chatId) f.facade->reply("getIncomingXmppId", Value::Dict{{"value", c.chatId}});
    QStringList offered;
    QObject::connect(f.machine.get(), &CallStateMachine::offerAddCaller,
                     [&](const QString& chatId) { offered.append(chatId); });
    f.post(c.events);
    EXPECT_EQ(offered, c.offered);
  }
}

// The toll mark of a connected call: the engine's mark alone without the
// plan's interface; with it the number's call-out rate, cached or asked for
// once, "0" being free. An answer counts only for the call that asked.
TEST(CallStateMachineTest, TheTollMarkFollowsTheCallOutRate) {
  const struct {
    const char* name;
    bool plan;
    const char* cached;  // nullptr: none cached
    bool encrypted;
    bool tollAtConnect;
    int downloads;
    std::optional<const char*> answer;  // answered with this rate; nullopt: not answered
    bool answeredIsNull;
    bool tollAfter;
  } cases[] = {
      {"no plan interface: the engine's mark", false, nullptr, false, true, 0, std::nullopt, false, true},
      {"a cached free rate", true, "0", false, false, 0, std::nullopt, false, false},
      {"a cached paid rate", true, "0.021", false, true, 0, std::nullopt, false, true},
      {"encrypted: never toll, nothing asked", true, nullptr, true, false, 0, std::nullopt, false, false},
      {"asked, free", true, nullptr, false, false, 1, "0", false, false},
      {"asked, paid", true, nullptr, false, false, 1, "0.05", false, true},
      {"asked, no rate given: the engine's mark", true, nullptr, false, false, 1, "", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CallFixture f;
    f.session.planInterface = c.plan;
    if (c.cached) CallRatesCache::sharedInstance().setCallOutRate(QString::fromLatin1(c.cached), "15550001111");
    f.facade->reply("makeCall", Value::Dict{{"success", true}, {"id", ""}});
    ASSERT_EQ(f.machine->placeCall(QStringLiteral("15550001111"), std::nullopt, false, 0, false),
              CallStateMachine::PlaceResult::Placed);
    std::vector<Posted> events = {{3, "o1"}, {15, "o1"}};
    if (c.encrypted) events.push_back({17, "o1"});
    events.push_back({6, "o1"});
    f.post(events);
    EXPECT_EQ(f.machine->call().isTollCall, c.tollAtConnect);
    EXPECT_EQ(f.requests.rateDownloads.size(), c.downloads);
    if (c.answer) {
      ASSERT_TRUE(f.requests.rateAnswer);
      f.requests.rateAnswer(c.answeredIsNull ? std::nullopt : std::optional<QString>(QString::fromLatin1(*c.answer)));
    }
    EXPECT_EQ(f.machine->call().isTollCall, c.tollAfter);
  }
}

TEST(CallStateMachineTest, ARateAnswerForAnEarlierCallMarksNothing) {
  CallFixture f;
  f.session.planInterface = true;
  f.facade->reply("makeCall", Value::Dict{{"success", true}, {"id", ""}});
  ASSERT_EQ(f.machine->placeCall(QStringLiteral("15550001111"), std::nullopt, false, 0, false),
            CallStateMachine::PlaceResult::Placed);
  f.post({{3, "o1"}, {15, "o1"}, {6, "o1"}, {7, "o1"}});
  ASSERT_TRUE(f.requests.rateAnswer);
  auto late = std::move(f.requests.rateAnswer);
  // The next call to the same number, on a fresh record.
  ASSERT_EQ(f.machine->placeCall(QStringLiteral("15550001111"), std::nullopt, false, 0, false),
            CallStateMachine::PlaceResult::Placed);
  f.post({{3, "o2"}, {15, "o2"}, {6, "o2"}});
  ASSERT_EQ(f.requests.rateDownloads.size(), 2);
  late(QStringLiteral("0.05"));
  EXPECT_FALSE(f.machine->call().isTollCall);
  f.requests.rateAnswer(QStringLiteral("0"));
  EXPECT_FALSE(f.machine->call().isTollCall);
  EXPECT_EQ(f.machine->call().callID.value_or(QString()), QStringLiteral("o2"));
}

TEST(CallStateMachineTest, OutgoingCallMarksAndItsEnd) {
  CallFixture f;
  f.facade->reply("makeCall", Value::Dict{{"success", true}, {"id", ""}});
  ASSERT_EQ(f.machine->placeCall(QStringLiteral("bob"), QStringLiteral("hi"), false, 0, false),
            CallStateMachine::PlaceResult::Placed);
  // 13 and 17 before the id is known are lost; 14 and 15 still count.
  f.post({{13, "o1"}, {17, "o1"}, {14, "o1"}, {15, "o1"}, {3, "o1"}, {3, "o2"}, {6, "o1"}});
  const CurrentCall& call = f.machine->call();
  EXPECT_EQ(call.callID.value_or(QString()), QStringLiteral("o1"));
  EXPECT_FALSE(call.callMapAvailable);
  EXPECT_FALSE(call.callEncrypted);
  EXPECT_TRUE(call.peerQualityAvailable);
  EXPECT_TRUE(call.isTollCall);
  EXPECT_EQ(call.callType, CallType::Outgoing);
  // A second offer during the call is ignored.
  f.post({{1, "in2"}, {5, "in2"}});
  EXPECT_EQ(f.machine->call().callID.value_or(QString()), QStringLiteral("o1"));
  EXPECT_EQ(f.windows.log, (std::vector<std::string>{"call-window bob", "connected"}));

  ASSERT_TRUE(f.machine->hangUp());
  ASSERT_TRUE(f.facade->waitForCalls("terminateCall", 1));
  EXPECT_EQ(f.facade->arguments("terminateCall").at(0)["callId"].toString(), "o1");
  f.post({{7, "o1"}});
  EXPECT_FALSE(f.machine->call().followsCall());
  EXPECT_EQ(f.sounds.played, (QStringList{"call_sound", "hangup_sound"}));
}

// A finished call's late events (a second end once its BYE is answered, say)
// reach the next call while that call's own id is not known yet: they leave
// it alone, and its own connect still counts.
TEST(CallStateMachineTest, AFinishedCallsLateEventsLeaveTheNextCallAlone) {
  CallFixture f;
  f.facade->reply("makeCall", Value::Dict{{"success", true}, {"id", ""}});
  ASSERT_EQ(f.machine->placeCall(QStringLiteral("first"), std::nullopt, false, 0, false),
            CallStateMachine::PlaceResult::Placed);
  f.post({{3, "o1"}, {6, "o1"}, {7, "o1"}});
  ASSERT_FALSE(f.machine->call().followsCall());
  ASSERT_EQ(f.machine->placeCall(QStringLiteral("second"), std::nullopt, false, 0, false),
            CallStateMachine::PlaceResult::Placed);
  f.post({{7, "o1"}, {3, "o1"}, {6, "o1"}});
  EXPECT_TRUE(f.machine->call().followsCall());
  EXPECT_FALSE(f.machine->call().callID.has_value());
  EXPECT_FALSE(f.machine->call().connectedAt.has_value());
  f.post({{3, "o2"}, {6, "o2"}});
  EXPECT_EQ(f.machine->call().callID.value_or(QString()), QStringLiteral("o2"));
  EXPECT_TRUE(f.machine->call().connectedAt.has_value());
  EXPECT_EQ(f.machine->call().callNumber.value_or(QString()), QStringLiteral("second"));

  // Hung up by its id, the engine also ends "*": after the call's own end
  // that reaches the next call, placed meanwhile, and leaves it alone.
  ASSERT_TRUE(f.machine->hangUp());
  f.post({{7, "o2"}});
  ASSERT_FALSE(f.machine->call().followsCall());
  ASSERT_EQ(f.machine->placeCall(QStringLiteral("third"), std::nullopt, false, 0, false),
            CallStateMachine::PlaceResult::Placed);
  f.post({{7, "*"}, {3, "o3"}, {6, "o3"}});
  EXPECT_EQ(f.machine->call().callID.value_or(QString()), QStringLiteral("o3"));
  EXPECT_TRUE(f.machine->call().connectedAt.has_value());
  // A call hung up whose own end never names it ends by "*".
  ASSERT_TRUE(f.machine->hangUp());
  f.post({{7, "*"}});
  EXPECT_FALSE(f.machine->call().followsCall());
}

TEST(CallStateMachineTest, ALateFailureOfAnEarlierCallLeavesTheCurrentOne) {
  CallFixture f;
  f.facade->script("makeCall", [](const Value& args) {
    const bool first = args["target"].toString() == "first";
    return Value(Value::Dict{{"success", !first}, {"error", first ? "refused" : ""}, {"id", first ? "" : "id-2"}});
  });
  f.facade->hold("makeCall");
  ASSERT_EQ(f.machine->placeCall(QStringLiteral("first"), std::nullopt, false, 0, false),
            CallStateMachine::PlaceResult::Placed);
  ASSERT_TRUE(f.facade->waitForCalls("makeCall", 1));
  // The engine ends the first call before its request has answered.
  f.post({{7, ""}});
  ASSERT_FALSE(f.machine->call().followsCall());
  ASSERT_EQ(f.machine->placeCall(QStringLiteral("second"), std::nullopt, false, 0, false),
            CallStateMachine::PlaceResult::Placed);
  f.facade->release("makeCall");
  ASSERT_TRUE(processEventsUntil([&] { return f.machine->call().callID.has_value(); }));
  EXPECT_TRUE(f.machine->call().isCallActive);
  EXPECT_EQ(f.machine->call().callNumber.value_or(QString()), QStringLiteral("second"));
  EXPECT_EQ(*f.machine->call().callID, QStringLiteral("id-2"));
}

TEST(CallStateMachineTest, AFailedStartIsUndone) {
  CallFixture f;
  f.facade->reply("makeCall", Value::Dict{{"success", false}, {"error", "no route"}});
  ASSERT_EQ(f.machine->placeCall(QStringLiteral("bob"), std::nullopt, false, 0, false),
            CallStateMachine::PlaceResult::Placed);
  ASSERT_TRUE(processEventsUntil([&] { return !f.machine->call().followsCall(); }));
  EXPECT_EQ(f.windows.log, (std::vector<std::string>{"call-window bob", "call-window-disposed"}));
  EXPECT_EQ(f.inhibitor.held, 1);
  EXPECT_EQ(f.inhibitor.released, 1);
}

TEST(CallStateMachineTest, PlacingRefusesAndChoosesTheAccount) {
  CallFixture f;
  EXPECT_EQ(f.machine->placeCall(QStringLiteral("  "), std::nullopt, false, 0, false),
            CallStateMachine::PlaceResult::Refused);
  EXPECT_EQ(f.machine->placeCall(QStringLiteral("bob"), std::nullopt, false, -1, false),
            CallStateMachine::PlaceResult::ChooseAccount);
  EXPECT_FALSE(f.machine->call().followsCall());
  ASSERT_EQ(f.machine->placeCall(QStringLiteral("sip:carol@two.test"), std::nullopt, false, -1, false),
            CallStateMachine::PlaceResult::Placed);
  EXPECT_EQ(f.machine->call().callUserAgent, 1);
  EXPECT_EQ(f.machine->placeCall(QStringLiteral("dave"), std::nullopt, false, 0, false),
            CallStateMachine::PlaceResult::Refused);
  EXPECT_EQ(f.machine->call().callNumber.value_or(QString()), QStringLiteral("sip:carol@two.test"));

  // No call without the phone line registered and the internet reachable.
  struct Line {
    const char* name;
    bool registered;
    bool reachable;
    CallStateMachine::PlaceResult result;
  } lines[] = {
      {"not registered", false, true, CallStateMachine::PlaceResult::Refused},
      {"no internet", true, false, CallStateMachine::PlaceResult::Refused},
      {"both", true, true, CallStateMachine::PlaceResult::Placed},
  };
  for (const Line& c : lines) {
    CallFixture g;
    g.facade->reply("makeCall", Value::Dict{{"success", true}, {"id", ""}});
    g.session.sipRegistered = c.registered;
    g.program.reachable = c.reachable;
    EXPECT_EQ(g.machine->placeCall(QStringLiteral("15550001111"), std::nullopt, false, 0, false), c.result) << c.name;
    EXPECT_EQ(g.machine->call().followsCall(), c.result == CallStateMachine::PlaceResult::Placed) << c.name;
  }

  const std::optional<CallStateMachine::SecondaryAccount> second{{QStringLiteral("s"), QStringLiteral("two.test")}};
  struct Case {
    const char* number;
    int asked;
    int account;
  } accountCases[] = {
      {"sip:carol@two.test", 0, 1},        {"SIP:carol@TWO.test;transport=tcp", -1, 1},
      {"sip:carol@other.test", 0, 0},      {"sip:carol@two.test.evil", -1, -1},
      {"sip:x@two.test@other.test", 0, 0}, {"two.test", 0, 0},
      {"sip", -1, -1},                     {"carol@two.test", 0, 0},
  };
  for (const Case& c : accountCases)
    EXPECT_EQ(CallStateMachine::accountForNumber(QString::fromLatin1(c.number), c.asked, second), c.account)
        << c.number;
  EXPECT_EQ(CallStateMachine::accountForNumber(QStringLiteral("sip:carol@two.test"), 0, std::nullopt), 0);
}

// Every window's call ends in placeCall, which dials the string with the
// speed-dial shortcuts expanded: the engine gets it, the record shows it,
// and a call kept for the account sheet is not expanded a second time.
TEST(CallStateMachineTest, TheShortcutsAreExpandedWhereEveryCallIsPlaced) {
  const struct Case {
    const char* dialled;
    const char* target;
  } cases[] = {
      {"!", "441"},                            // "$1", whose "$" the later shortcut 2 expands
      {" !2222 ", "4412222"},                  // trimmed, then expanded
      {"$", "44"},                             // shortcut 2
      {"*99", "*99"},                          // shortcut 6 unset: a star code stays
      {"%20", "%20"},                          // an empty text leaves its character
      {"bob!@velto.test", "bob!@velto.test"},  // an address is a name, not a number
      {"1-222-555-1234", "1-222-555-1234"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dialled);
    CallFixture f;
    f.preferences.shortcuts[0] = QStringLiteral("$1");
    f.preferences.shortcuts[1] = QStringLiteral("44");
    f.preferences.shortcuts[2] = QString();
    f.facade->reply("makeCall", Value::Dict{{"success", true}, {"id", ""}});
    ASSERT_EQ(f.machine->placeCall(QString::fromLatin1(c.dialled), std::nullopt, false, 0, false),
              CallStateMachine::PlaceResult::Placed);
    ASSERT_TRUE(f.facade->waitForCalls("makeCall", 1));
    EXPECT_EQ(f.facade->arguments("makeCall").at(0)["target"].toString(), c.target);
    EXPECT_EQ(f.machine->call().callNumber.value_or(QString()), QString::fromLatin1(c.target));
  }

  // Through the account sheet: kept expanded with its video flag, placed once
  // on the account chosen; shortcut 1 now holds "$" (which expands to "!1").
  CallFixture f;
  f.preferences.shortcuts[0] = QStringLiteral("$");
  f.preferences.shortcuts[1] = QStringLiteral("!1");
  f.facade->reply("makeCall", Value::Dict{{"success", true}, {"id", ""}});
  EXPECT_EQ(f.machine->placePendingCall(0), CallStateMachine::PlaceResult::Refused);  // nothing kept
  ASSERT_EQ(f.machine->placeCall(QStringLiteral("!"), QStringLiteral("hi"), false, -1, true),
            CallStateMachine::PlaceResult::ChooseAccount);
  ASSERT_TRUE(f.machine->pendingCall());
  EXPECT_EQ(f.machine->pendingCall()->number, QStringLiteral("!1"));
  EXPECT_FALSE(f.machine->call().followsCall());
  EXPECT_TRUE(f.facade->arguments("makeCall").empty());
  ASSERT_EQ(f.machine->placePendingCall(1), CallStateMachine::PlaceResult::Placed);
  EXPECT_FALSE(f.machine->pendingCall());
  ASSERT_TRUE(f.facade->waitForCalls("makeCall", 1));
  const Value args = f.facade->arguments("makeCall").at(0);
  EXPECT_EQ(args["target"].toString(), "!1");
  EXPECT_EQ(args["userAgentId"].toInt(), 1);
  EXPECT_EQ(args["subject"].toString(), "hi");
  EXPECT_TRUE(f.machine->call().isVideoCall);
  // A cancelled sheet leaves nothing to place.
  CallFixture g;
  ASSERT_EQ(g.machine->placeCall(QStringLiteral("bob"), std::nullopt, false, -1, false),
            CallStateMachine::PlaceResult::ChooseAccount);
  g.machine->dropPendingCall();
  EXPECT_EQ(g.machine->placePendingCall(0), CallStateMachine::PlaceResult::Refused);
}

// Connects an outgoing call on the fixture.
void connectCall(CallFixture& f) {
  f.facade->reply("makeCall", Value::Dict{{"success", true}, {"id", "o1"}});
  ASSERT_EQ(f.machine->placeCall(QStringLiteral("+1 555 0100 "), std::nullopt, false, 0, false),
            CallStateMachine::PlaceResult::Placed);
  f.post({{3, "o1"}, {6, "o1"}});
  ASSERT_TRUE(f.machine->call().connectedAt.has_value());
}

TEST(CallStateMachineTest, HoldStopsTheRecordingFirstAndMuteWaitsForTheEndOfHold) {
  CallFixture f;
  connectCall(f);
  const CurrentCall& call = f.machine->call();
  ASSERT_TRUE(f.machine->toggleRecording());
  ASSERT_TRUE(processEventsUntil([&] { return call.isRecordingCall; }));
  const std::string path = f.facade->arguments("startRecordingCall").at(0)["path"].toString();
  EXPECT_EQ(QFileInfo(QString::fromStdString(path)).absolutePath(), QFileInfo(f.folder.path()).canonicalFilePath());
  EXPECT_TRUE(QFileInfo(QString::fromStdString(path)).fileName().startsWith(QStringLiteral("+1-555-0100-")));

  f.facade->reply("isCallOnHold", Value::Dict{{"on", false}});
  ASSERT_TRUE(f.machine->toggleHold());
  ASSERT_TRUE(processEventsUntil([&] { return call.onHold; }));
  const std::vector<std::string> order = f.facade->order();
  const auto stop = std::find(order.begin(), order.end(), "stopRecordingCall");
  const auto hold = std::find(order.begin(), order.end(), "callOnHold");
  ASSERT_NE(stop, order.end());
  EXPECT_LT(stop, hold);
  EXPECT_FALSE(call.isRecordingCall);
  EXPECT_FALSE(f.machine->toggleRecording());  // not while on hold

  ASSERT_TRUE(f.machine->toggleMute());  // remembered, the engine untouched
  EXPECT_EQ(f.facade->calls("setMute"), 0);
  f.facade->reply("isCallOnHold", Value::Dict{{"on", true}});
  ASSERT_TRUE(f.machine->toggleHold());
  ASSERT_TRUE(processEventsUntil([&] { return !call.onHold; }));
  ASSERT_EQ(f.facade->calls("setMute"), 1);
  EXPECT_TRUE(f.facade->arguments("setMute").at(0)["mute"].toBool());
  EXPECT_TRUE(call.muted);
  EXPECT_FALSE(call.isHoldAndMute);
}

// The controls reach the engine off the main thread and in the order made:
// a second hold, mute or recording while one awaits the engine is refused
// at once; tones queue behind it; a refusal from the engine changes nothing
// and says so; a recording starting when the call ends is stopped.
TEST(CallStateMachineTest, InCallControlsRunOnTheRunnerInOrder) {
  CallFixture f;
  connectCall(f);
  const CurrentCall& call = f.machine->call();
  QSignalSpy refused(f.machine.get(), &CallStateMachine::controlRefused);
  f.facade->reply("isCallOnHold", Value::Dict{{"on", false}});
  f.facade->hold("callOnHold");
  ASSERT_TRUE(f.machine->toggleHold());
  ASSERT_TRUE(f.facade->waitForCalls("callOnHold", 1));
  EXPECT_FALSE(f.machine->toggleHold());
  EXPECT_FALSE(f.machine->toggleMute());
  EXPECT_FALSE(f.machine->toggleRecording());
  ASSERT_TRUE(f.machine->sendTone(1));
  ASSERT_TRUE(f.machine->playIntoCall(QStringLiteral("/sounds/gong.wav")));
  EXPECT_FALSE(call.onHold);  // the record waits for the engine
  f.facade->release("callOnHold");
  ASSERT_TRUE(processEventsUntil([&] { return call.onHold && f.facade->calls("playWaveFile") == 1; }));
  std::vector<std::string> controls;
  for (const std::string& op : f.facade->order())
    if (op == "isCallOnHold" || op == "isCallMuted" || op == "callOnHold" || op == "sendDtmf" || op == "playWaveFile")
      controls.push_back(op);
  EXPECT_EQ(controls, (std::vector<std::string>{"isCallOnHold", "isCallMuted", "callOnHold", "sendDtmf", "playWaveFile"}));
  // None of the controls entered the engine on the main thread.
  const auto onMain = [&] {
    std::vector<std::string> found;
    for (const std::string& op : f.facade->orderOn(std::this_thread::get_id()))
      if (op.find("Hold") != std::string::npos || op.find("Mute") != std::string::npos ||
          op.find("Recording") != std::string::npos || op == "sendDtmf" || op == "playWaveFile")
        found.push_back(op);
    return found;
  };
  EXPECT_EQ(onMain(), std::vector<std::string>());

  // A tone the engine refuses is told; a refused mute leaves the record unmuted.
  f.facade->reply("isCallOnHold", Value::Dict{{"on", true}});
  f.facade->reply("sendDtmf", Value::Dict{{"success", false}});
  ASSERT_TRUE(f.machine->sendTone(2));
  ASSERT_TRUE(processEventsUntil([&] { return refused.count() == 1; }));
  ASSERT_TRUE(f.machine->toggleHold());
  ASSERT_TRUE(processEventsUntil([&] { return !call.onHold; }));
  EXPECT_EQ(refused.count(), 1);
  f.facade->reply("isCallMuted", Value::Dict{{"on", false}});
  f.facade->reply("setMute", Value::Dict{{"success", false}});
  ASSERT_TRUE(f.machine->toggleMute());
  ASSERT_TRUE(processEventsUntil([&] { return refused.count() == 2; }));
  EXPECT_FALSE(call.muted);

  // A recording that starts as the call ends is stopped behind the start.
  f.facade->hold("startRecordingCall");
  ASSERT_TRUE(f.machine->toggleRecording());
  ASSERT_TRUE(f.facade->waitForCalls("startRecordingCall", 1));
  const int stops = f.facade->calls("stopRecordingCall");
  f.post({{7, "o1"}});
  EXPECT_FALSE(call.followsCall());
  f.facade->release("startRecordingCall");
  ASSERT_TRUE(f.facade->waitForCalls("stopRecordingCall", stops + 1));
  EXPECT_EQ(onMain(), std::vector<std::string>());
}

TEST(CallStateMachineTest, TonesGoWithTheEngineMethodOfThePreference) {
  CallFixture f;
  EXPECT_FALSE(f.machine->sendTone(5));  // no call
  EXPECT_FALSE(f.machine->playIntoCall(QStringLiteral("/sounds/gong.wav")));
  EXPECT_EQ(f.facade->calls("playWaveFile"), 0);
  connectCall(f);
  ASSERT_TRUE(f.machine->playIntoCall(QStringLiteral("/sounds/gong.wav")));
  ASSERT_TRUE(f.facade->waitForCalls("playWaveFile", 1));
  EXPECT_EQ(f.facade->arguments("playWaveFile").at(0)["path"].toString(), "/sounds/gong.wav");
  const std::pair<int, int> cases[] = {{1, 1}, {2, 0}, {0, 2}, {5, 2}, {-1, 2}};
  int sent = 0;
  for (const auto& [type, method] : cases) {
    f.preferences.dtmfType = type;
    ASSERT_TRUE(f.machine->sendTone(11));
    ASSERT_TRUE(f.facade->waitForCalls("sendDtmf", ++sent));
    EXPECT_EQ(f.facade->arguments("sendDtmf").back()["method"].toInt(), method) << type;
  }
  EXPECT_FALSE(f.machine->sendTone(12));
  EXPECT_EQ(CallStateMachine::formatDuration(3725), QStringLiteral("01:02:05"));
  EXPECT_EQ(CallStateMachine::formatDuration(360000), QStringLiteral("100:00:00"));
}

TEST(CallRecordingFileTest, NamesStayInsideTheFolderAndNeverOverwrite) {
  QTemporaryDir dir;
  const QDateTime now(QDate(2026, 12, 19), QTime(9, 5));
  const std::pair<const char*, const char*> names[] = {
      {"Bob Smith ", "Bob-Smith"}, {"../../etc/passwd", "etcpasswd"}, {"a/b", "ab"},
      {"..", "call"},              {"+1 (555) 0100", "+1-555-0100"},  {"", "call"},
  };
  for (const auto& [name, safe] : names) EXPECT_EQ(CallRecordingFile::safeName(QString::fromUtf8(name)), safe) << name;

  const QString root = QFileInfo(dir.path()).canonicalFilePath();
  const auto first = CallRecordingFile::create(dir.path(), QStringLiteral("Bob Smith"), now);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, root + QStringLiteral("/Bob-Smith-202612190905.wav"));
  // A link planted at the next name is passed over, its target untouched.
  QTemporaryDir elsewhere;
  const QString target = elsewhere.path() + QStringLiteral("/victim");
  ASSERT_TRUE(QFile::link(target, root + QStringLiteral("/Bob-Smith-202612190905-1.wav")));
  const auto second = CallRecordingFile::create(dir.path(), QStringLiteral("Bob Smith"), now);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, root + QStringLiteral("/Bob-Smith-202612190905-2.wav"));
  EXPECT_FALSE(QFile::exists(target));
  QString error;
  EXPECT_FALSE(CallRecordingFile::create(dir.path() + QStringLiteral("/missing"), QStringLiteral("x"), now, &error));
  EXPECT_FALSE(error.isEmpty());
}


// The peer's refusal of the call being placed reaches the user at the call's
// end, only for the call being placed and only when it says why; and the
// microphone's stored volume goes to the engine at each connection.
TEST(CallStateMachineTest, ARefusalWithAReasonIsToldAtTheEndAndAConnectionSyncsTheMicrophone) {
  const struct {
    const char* name;
    int code;
    const char* text;
    int slot;
    bool connect;
    bool told;
  } cases[] = {
      {"SRTP-only peer", 488, "No audio codecs", 0, false, true},
      {"a warning that names SRTP", 488, "Not Acceptable Here; 399 pbx \"SRTP required\"", 0, false, true},
      {"busy says enough", 486, "Busy Here", 0, false, false},
      {"another slot's status", 488, "No audio codecs", 1, false, false},
      {"a connected call", 488, "No audio codecs", 0, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CallFixture f;
    f.preferences.volume = 40;
    f.facade->reply("makeCall", Value::Dict{{"success", true}, {"id", ""}});
    ASSERT_EQ(f.machine->placeCall(QStringLiteral("15550001111"), std::nullopt, false, 0, false),
              CallStateMachine::PlaceResult::Placed);
    f.post({{3, "o1"}});
    if (c.connect) f.post({{6, "o1"}});
    std::thread engine([&] {
      f.facade->notificationCenter().post(
          korvane::KorvaneSessionStatusCodeNotification, f.facade,
          Value(Value::Dict{{"code", c.code}, {"text", c.text}, {"userAgentId", c.slot}}));
    });
    engine.join();
    f.post({{7, "o1"}});
    EXPECT_FALSE(f.machine->call().followsCall());
    EXPECT_EQ(f.failures, c.told ? QStringList{CallFailureReason::encryptionRequired()} : QStringList());
    // The stored volume, at each connection only.
    EXPECT_EQ(f.requests.inputVolumes, c.connect ? std::vector<std::optional<int>>{40} : std::vector<std::optional<int>>{});
  }
}

}  // namespace
}  // namespace velto

namespace velto {
namespace {

// The media monitor's reports during a connected call: the sound stopping
// marks the call lost and reaches the call window, its return marks it back;
// the first sound of a call and reports for another call are no news.
TEST(CallStateMachineTest, MediaLostAndBackReachTheCallWindow) {
  const struct {
    const char* name;
    std::vector<Posted> events;
    int state;
    std::vector<int> windowUpdates;
  } cases[] = {
      {"first sound", {{1, "c1"}, {5, "c1"}, {6, "c1"}, {35, "c1"}}, CurrentCall::MediaFlowing, {}},
      {"lost", {{1, "c1"}, {5, "c1"}, {6, "c1"}, {35, "c1"}, {36, "c1"}}, CurrentCall::MediaLost,
       {CurrentCall::MediaLost}},
      {"lost then back", {{1, "c1"}, {5, "c1"}, {6, "c1"}, {36, "c1"}, {35, "c1"}}, CurrentCall::MediaBack,
       {CurrentCall::MediaLost, CurrentCall::MediaBack}},
      {"lost twice is one change", {{1, "c1"}, {5, "c1"}, {6, "c1"}, {36, "c1"}, {36, "c1"}}, CurrentCall::MediaLost,
       {CurrentCall::MediaLost}},
      {"another call's loss", {{1, "c1"}, {5, "c1"}, {6, "c1"}, {36, "c2"}}, CurrentCall::MediaFlowing, {}},
      {"before the answer", {{1, "c1"}, {5, "c1"}, {36, "c1"}}, CurrentCall::MediaFlowing, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CallFixture f;
    f.post(c.events);
    EXPECT_EQ(f.machine->call().mediaState, c.state);
    EXPECT_EQ(f.windows.changedMedia, c.windowUpdates);
  }
}

}  // namespace
}  // namespace velto
