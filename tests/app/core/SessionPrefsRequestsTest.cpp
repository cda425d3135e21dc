// The preferences' requests on the runner over the scriptable facade: the
// settings and the camera's requests reach the engine one at a time in the
// order they were made, off the main thread; the
// forwarding pairs go off first and stop at the first refusal, and the
// answers carry our labels and the service's dictionaries, not engine text.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/core/lifecycle/PrefsRequests.h"
#include "app/core/bridge/RequestRunner.h"
#include "app/core/lifecycle/SessionPrefsRequests.h"
#include "base/Clock.h"
#include "tests/app/core/EventLoopWait.h"
#include "tests/app/core/FakeEngineFacade.h"

namespace velto::test {
namespace {

using korvane::Value;

// Each test builds its own fixture, so recorded calls and scripted replies start afresh.
// Declaration order matters: the runner is built from the facade and the requests from the runner,
// and members are destroyed in the reverse order.
struct PrefsRequestsFixture {
  PrefsRequestsFixture() : facade(std::make_shared<FakeEngineFacade>()), runner(facade, base::SteadyClock::instance()) {}
  // Shutdown runs in the destructor body, before any member is destroyed, so the facade, the
  // requests and the receiver still exist while the runner winds down.
  ~PrefsRequestsFixture() { runner.shutdown(std::chrono::seconds(20)); }

  // Builds one volume push. In these tests device 0 goes with the speaker label and device 1 with
  // the microphone label; the label is the text expected back if the engine refuses.
  static AudioPush volume(int device, int value, const QString& label) {
    AudioPush push;
    push.setting = AudioPush::Setting::Volume;
    push.device = device;
    push.value = value;
    push.label = label;
    return push;
  }

  std::shared_ptr<FakeEngineFacade> facade;
  RequestRunner runner;
  SessionPrefsRequests requests{runner};
  QObject receiver;
};

TEST(SessionPrefsRequests, SettingsReachTheEngineOneAtATimeInOrder) {
  PrefsRequestsFixture f;
  // Keeps the first volume call inside the engine while the later requests are made. Without the
  // hold each request could finish before the next was made, and the order would come out right
  // even with no queue.
  f.facade->hold("setVolume");
  std::vector<QStringList> answers;
  f.requests.pushAudio({PrefsRequestsFixture::volume(0, 10, "Speaker volume")}, &f.receiver,
                       [&](const QStringList& failed) { answers.push_back(failed); });
  f.requests.pushAudio({PrefsRequestsFixture::volume(0, 20, "Speaker volume")}, &f.receiver,
                       [&](const QStringList& failed) { answers.push_back(failed); });
  // Takes no callback, so its arrival is watched on the facade below rather than through the
  // answers.
  f.requests.setAutoAnswer(true);
  ASSERT_TRUE(f.facade->waitForCalls("setVolume", 1));
  f.facade->release("setVolume");
  ASSERT_TRUE(f.facade->waitForCalls("setAutoAnswer", 1));
  // The answers are delivered while this thread processes events. Waiting for both also means that
  // neither callback is left to write to the local vector after the test returns.
  ASSERT_TRUE(processEventsUntil([&] { return answers.size() == 2; }));
  EXPECT_EQ(f.facade->maxInFlight(), 1);
  const std::vector<std::string> order = f.facade->order();
  EXPECT_EQ(order, (std::vector<std::string>{"setVolume", "setVolume", "setAutoAnswer"}));
  // Two pushes of the same setting are not merged: 10 arrives first and 20 second, so the engine
  // ends on the latest value.
  EXPECT_EQ(f.facade->arguments("setVolume").at(0)["value"].toInt(), 10);
  EXPECT_EQ(f.facade->arguments("setVolume").at(1)["value"].toInt(), 20);
  // The callback lists the labels of refused pushes, so an empty list means that everything was
  // accepted.
  EXPECT_TRUE(answers.at(0).isEmpty());
  EXPECT_TRUE(answers.at(1).isEmpty());
}

// One lane for the camera and the sound: each request waits for the one made
// before it, whatever its kind, and none runs on the main thread. (The size
// and the device once went to the pool, where they could overtake a start.)
TEST(SessionPrefsRequests, CameraRequestsAndAudioPushesReachTheEngineInTheOrderMade) {
  PrefsRequestsFixture f;
  f.facade->reply("videoCaptureDevices", Value::List{"Test Pattern", "USB Camera"});
  f.facade->hold("setVideoCaptureDevice");
  std::vector<std::string> answered;
  f.requests.setVideoCaptureDevice("USB Camera", &f.receiver, [&](bool) { answered.push_back("device"); });
  ASSERT_TRUE(f.facade->waitForCalls("setVideoCaptureDevice", 1));
  // Made while the device is still in the engine: all wait behind it.
  f.requests.startLocalVideo();
  f.requests.setVideoSize(QSize(128, 96), &f.receiver, [&] { answered.push_back("size"); });
  f.requests.stopLocalVideo();
  f.requests.pushAudio({PrefsRequestsFixture::volume(1, 127, "Microphone volume")}, &f.receiver,
                       [&](const QStringList&) { answered.push_back("audio"); });
  f.requests.videoCaptureDevices(&f.receiver, [&](const QStringList& names) {
    EXPECT_EQ(names, (QStringList{"Test Pattern", "USB Camera"}));
    answered.push_back("list");
  });
  f.requests.startLocalVideo();
  // Six requests have been made since the device call and none has reached the engine. A request
  // that took another path could show up here, ahead of the release.
  EXPECT_EQ(f.facade->order(), std::vector<std::string>{"setVideoCaptureDevice"});
  f.facade->release("setVideoCaptureDevice");
  // Starting and stopping the video give no answer, so four answers alone do not prove that the
  // queue is empty: the final start sits behind the device list. Waiting for the second start call
  // makes the recorded order complete before it is compared.
  ASSERT_TRUE(processEventsUntil([&] { return answered.size() == 4 && f.facade->calls("startLocalVideo") == 2; }));
  EXPECT_EQ(f.facade->order(),
            (std::vector<std::string>{"setVideoCaptureDevice", "startLocalVideo", "setVideoSize", "stopLocalVideo",
                                      "setVolume", "videoCaptureDevices", "startLocalVideo"}));
  // Answers keep the order of the requests too, with the calls that have no callback simply
  // leaving no entry.
  EXPECT_EQ(answered, (std::vector<std::string>{"device", "size", "audio", "list"}));
  EXPECT_EQ(f.facade->maxInFlight(), 1);
  // One serial lane is one worker: every request on the same thread, not this one.
  const std::vector<std::thread::id> threads = f.facade->orderThreads();
  for (size_t i = 0; i < threads.size(); ++i) {
    SCOPED_TRACE(f.facade->order().at(i));
    EXPECT_EQ(threads[i], threads.front());
    EXPECT_NE(threads[i], std::this_thread::get_id());
  }
}

// One push list holds a refused and an accepted setting. The engine's own words, "no voice
// engine", must not appear in the answer; only the refused push's label does.
TEST(SessionPrefsRequests, APushTheEngineRefusesComesBackAsOurLabel) {
  PrefsRequestsFixture f;
  f.facade->reply("setAutomaticGainControl", Value::Dict{{"success", false}, {"error", "no voice engine"}});
  AudioPush gain;
  gain.setting = AudioPush::Setting::AutomaticGainControl;
  gain.label = "Automatic gain control";
  // Stays unset until the callback runs, which keeps "not answered yet" apart from an answered but
  // empty list.
  std::optional<QStringList> failed;
  f.requests.pushAudio({gain, PrefsRequestsFixture::volume(1, 127, "Microphone volume")}, &f.receiver,
                       [&](const QStringList& labels) { failed = labels; });
  ASSERT_TRUE(processEventsUntil([&] { return failed.has_value(); }));
  EXPECT_EQ(*failed, QStringList{"Automatic gain control"});
  EXPECT_EQ(f.facade->calls("setVolume"), 1) << "a refusal does not stop the pushes after it";
}

// The pair being switched off is sent before the one being switched on. With forwarding on and
// hunting off, hunting goes first; with the flags swapped, forwarding does.
TEST(SessionPrefsRequests, ForwardingPairsGoOffFirstAndStopAtTheFirstRefusal) {
  const Value refused = Value::Dict{{"response_err", 9}, {"response_msg", "Simulated refusal"}};
  struct Case {
    const char* name;
    // As the rows show, the values are forwarding on, hunting on, the number, then whether
    // forwarding changed and whether hunting changed. A false change flag keeps that pair from
    // being sent.
    ForwardingChange change;
    // An unset optional and an empty Value differ: the first leaves the fake's usual answer in
    // place, the second scripts a call that comes back with no answer.
    std::optional<Value> forwardingReply;  // none: the fake's taken answer
    std::vector<std::string> sent;
    bool taken;
    // Kept apart from "taken" because a failure has two forms: a refusal carries the service's
    // dictionary, while a missing answer carries nothing.
    bool refusalGiven;
  };
  const Case cases[] = {
      {"forwarding on: hunting off first", {true, false, "15550001111", true, true}, std::nullopt,
       {"updateCallHuntingSettings", "updateCallForwardingSettings"}, true, false},
      {"hunting on: forwarding off first", {false, true, "15550001111", true, true}, std::nullopt,
       {"updateCallForwardingSettings", "updateCallHuntingSettings"}, true, false},
      {"only the pair that changed", {false, true, "15550001111", false, true}, std::nullopt,
       {"updateCallHuntingSettings"}, true, false},
      {"a refusal stops the next pair", {false, true, "15550001111", true, true}, refused,
       {"updateCallForwardingSettings"}, false, true},
      {"no answer stops it too", {false, true, "15550001111", true, true}, Value(),
       {"updateCallForwardingSettings"}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fixture per row keeps the calls and the scripted refusal of one row out of the next.
    PrefsRequestsFixture f;
    if (c.forwardingReply) f.facade->reply("updateCallForwardingSettings", *c.forwardingReply);
    std::optional<std::pair<bool, WebReply>> answer;
    f.requests.updateForwarding(c.change, &f.receiver,
                                [&](bool taken, const WebReply& refusal) { answer.emplace(taken, refusal); });
    ASSERT_TRUE(processEventsUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(f.facade->order(), c.sent);
    EXPECT_EQ(answer->first, c.taken);
    EXPECT_EQ(answer->second.has_value(), c.refusalGiven);
    if (c.refusalGiven) EXPECT_EQ((*answer->second)["response_err"].toInt(), 9);
    // Off goes out with no number; on with the target.
    for (const Value& args : f.facade->arguments("updateCallForwardingSettings")) {
      // Each row supplies the number, so an empty one here shows that it was dropped for switching
      // off. Where forwarding was not sent, the loop has nothing to check.
      EXPECT_EQ(args["number"].toString(), c.change.forwardingOn ? "15550001111" : "");
    }
  }
}

TEST(SessionPrefsRequests, VoicemailTravelsAsGreetingsAndSettingsOrNotAtAll) {
  PrefsRequestsFixture f;
  f.facade->reply("downloadVoicemailFileList",
                  Value::Dict{{"response_err", 0}, {"files", Value::List{Value::Dict{{"title", "Standard"}}}}});
  f.facade->reply("downloadVoicemailSettings", Value::Dict{{"response_err", 0}, {"voicemail_on", true}});
  // Two layers of optional: the outer one is set once the callback has run, the inner one only if
  // there is an answer. Hence the two checks below and the double dereference.
  std::optional<WebReply> both;
  f.requests.downloadVoicemail(&f.receiver, [&](const WebReply& answer) { both = answer; });
  ASSERT_TRUE(processEventsUntil([&] { return both.has_value(); }));
  ASSERT_TRUE(both->has_value());
  // The greetings' "files" sit at the top level of the joined answer, while the settings reply is
  // nested under "settings".
  EXPECT_EQ((**both)["files"].toList().at(0)["title"].toString(), "Standard");
  EXPECT_TRUE((**both)["settings"]["voicemail_on"].toBool());

  // Only the settings reply changes to no answer, so the second download has one half and must
  // report neither.
  f.facade->reply("downloadVoicemailSettings", Value());
  std::optional<WebReply> half;
  f.requests.downloadVoicemail(&f.receiver, [&](const WebReply& answer) { half = answer; });
  ASSERT_TRUE(processEventsUntil([&] { return half.has_value(); }));
  EXPECT_FALSE(half->has_value()) << "greetings without their settings are no answer";
}

}  // namespace
}  // namespace velto::test
