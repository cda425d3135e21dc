// The Audio pane against ci-env's PulseAudio (null sink "velto_speaker",
// null source "velto_microphone") with the scriptable facade: devices by
// name across hot-plug, the pushes at login and while logged in only, and
// the failures the engine answers shown at the pane.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>

#include <QFile>
#include <QProcess>

#include <array>
#include <cmath>
#include <cstdio>

#include <unistd.h>

#include "app/prefs/AudioPrefsPane.h"
#include "tests/app/core/FakeEngineFacade.h"
#include "tests/app/prefs/FakePrefsRequests.h"
#include "tests/app/prefs/PrefsFixture.h"

namespace velto::test {
namespace {

using korvane::Value;

// pactl's first output line, "" when it failed.
std::string audioPaneTestPactl(const std::string& args) {
  // The timeout ends a pactl that hangs after 20 seconds, and its error output is dropped because
  // callers judge by the returned string. The arguments reach the shell unquoted, so callers pass
  // words that need no quoting, such as sink names made of letters, underscores and a process id.
  const std::string command = "timeout 20 pactl " + args + " 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return "";
  std::array<char, 256> line{};
  std::string out = std::fgets(line.data(), line.size(), pipe) ? line.data() : "";
  // The shell's exit status is that of timeout, which is non-zero when pactl fails or runs out of
  // time. Whatever line was read before that is thrown away, so a half-finished command counts as
  // failed.
  if (::pclose(pipe) != 0) return "";
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  // unload-module prints nothing when it succeeds, so "ok" takes the place of the missing line.
  // Callers can then test for an empty string after a load and after an unload alike.
  return out.empty() ? "ok" : out;
}

// Sink names of this process: the scale-2 run of the suite shares the server.
QString audioPaneTestSink(const char* base) { return QStringLiteral("%1_%2").arg(base).arg(::getpid()); }

// Searches the item data, which holds the server's device name, and not the visible text. The
// result is -1 when the device is not listed.
int audioPaneTestIndexOf(QComboBox* popUp, const QString& name) { return popUp->findData(name); }

// Gives the pane a facade that records its calls. The requests object runs each push before the
// click returns, so tests can count calls right after acting and need to wait only for what comes
// from the sound server or a timer.
class AudioPaneTest : public PrefsFixture {
 protected:
  // The base context with its requests pointed at the fixture's own member. The context borrows
  // that pointer and does not own it.
  PrefsContext audioContext() {
    PrefsContext c = context();
    c.requests = &requests;
    return c;
  }
  // Returns null when the pane is missing, has no device list, or its list is still at generation
  // 0. Tests take null as "no PulseAudio" and skip, so settings and login state that matter at
  // load must be set before this call.
  AudioPrefsPane* open() {
    // The window is made here with the audio context and gets its panes before shownWindow runs,
    // so that the pane on show is one whose requests reach this fixture's facade.
    window = std::make_unique<PreferencesWindowController>(audioContext());
    installPreferencePanes(*window, audioContext());
    shownWindow(QStringLiteral("Audio"));
    auto* audio = pane<AudioPrefsPane>("Audio");
    if (audio && (!audio->soundDevices() || audio->soundDevices()->generation() == 0)) return nullptr;
    return audio;
  }
  // Waits until the pane's list shows (or no longer shows) a sink.
  bool waitForSink(AudioPrefsPane* audio, const QString& name, bool present) {
    // Device changes reach the pane through the event loop, so the wait has to process events.
    // Comparing "found" with the wanted state lets one helper wait for a sink to come or to go; it
    // gives false when 30 seconds pass first.
    return processEventsUntil([&] { return (audioPaneTestIndexOf(audio->outputDevicePopUpButton(), name) >= 0) == present; },
                     std::chrono::seconds(30));
  }
  // Sums the calls of the five audio operations, so 0 proves that none of them reached the engine.
  // An operation left out of this list could be pushed while logged out without a test noticing.
  int pushes() {
    int n = 0;
    for (const char* op : {"setSoundDevicesByName", "setAcousticEchoCancellation", "setAutomaticGainControl",
                           "setNoiseSuppression", "setVolume"}) {
      n += facade.calls(op);
    }
    return n;
  }

  // Declared before requests, which keeps a reference to it: members are built in this order and
  // destroyed in reverse.
  FakeEngineFacade facade;
  FakePrefsRequests requests{facade};
};

// One long walk in which each stage builds on the settings, the choice and the call counts left by
// the one before, so the stages cannot be reordered.
TEST_F(AudioPaneTest, DevicesByNameKeptAcrossHotPlugAndPushedOnlyWhileLoggedIn) {
  AudioPrefsPane* audio = open();
  if (!audio) GTEST_SKIP() << "no PulseAudio server";
  QComboBox* mics = audio->inputDevicePopUpButton();
  QComboBox* speakers = audio->outputDevicePopUpButton();
  // These are assertions because the index is used below: selecting -1 in a combo box would clear
  // the choice instead of picking a device.
  ASSERT_GE(audioPaneTestIndexOf(mics, "velto_microphone"), 0);
  ASSERT_GE(audioPaneTestIndexOf(speakers, "velto_speaker"), 0);
  // PulseAudio gives a sink a monitor source that carries its output, so the list of sources has
  // to be filtered before it is offered as microphones.
  EXPECT_LT(audioPaneTestIndexOf(mics, "velto_speaker.monitor"), 0) << "a monitor is no microphone";
  prefsShot(window.get(), "audio-devices");

  // Logged out: stored, nothing pushed.
  setLoggedIn(false);
  mics->setCurrentIndex(audioPaneTestIndexOf(mics, "velto_microphone"));
  // Qt sends activated only for a user's choice, not for setCurrentIndex, so the test sends it by
  // hand. The index is set first so that the signal and the combo box agree.
  emit mics->activated(mics->currentIndex());
  speakers->setCurrentIndex(audioPaneTestIndexOf(speakers, "velto_speaker"));
  emit speakers->activated(speakers->currentIndex());
  audio->echoCancellationButton()->click();
  audio->inputSlider()->setValue(80);
  // Commits the slider at once instead of waiting for the delayed commit, so that the stored 80
  // can be checked without running the event loop.
  audio->commitInputVolume();
  EXPECT_EQ(settings.stringValue("audioInputDevice"), "velto_microphone");
  EXPECT_EQ(settings.stringValue("audioOutputDevice"), "velto_speaker");
  EXPECT_EQ(settings.intValue("inputVolume"), 80);
  EXPECT_EQ(audio->inputVolumeText()->text(), "80");
  EXPECT_EQ(pushes(), 0);

  // The next login pushes what was stored meanwhile.
  setLoggedIn(true);
  // setLoggedIn makes no push by itself, so the test does the login's work: synchronize turns the
  // stored settings and the present devices into a list of pushes, and applyAudio makes the facade
  // calls and returns what failed.
  const QStringList failures = SessionPrefsRequests::applyAudio(
      facade, AudioPrefsPane::synchronize(settings, AudioPrefsPane::Devices::of(*audio->soundDevices())));
  EXPECT_TRUE(failures.isEmpty()) << failures.join("; ").toStdString();
  // Microphone and speaker travel in one call, so a login counts one device push and not two.
  ASSERT_EQ(facade.calls("setSoundDevicesByName"), 1);
  EXPECT_EQ(facade.arguments("setSoundDevicesByName")[0]["in"].toString(), "velto_microphone");
  EXPECT_EQ(facade.arguments("setSoundDevicesByName")[0]["out"].toString(), "velto_speaker");
  ASSERT_EQ(facade.calls("setAcousticEchoCancellation"), 1);
  // The click above flipped whatever the default was, so the expected mode is taken from the
  // button: 2 when checked, 0 when not.
  EXPECT_EQ(facade.arguments("setAcousticEchoCancellation")[0]["mode"].toInt(),
            audio->echoCancellationButton()->isChecked() ? 2 : 0);
  // One call per direction, the microphone first as device 1; the speaker is device 0. Percent
  // becomes 0 to 255 in integer arithmetic, so 80 gives 80 * 255 / 100 = 204.
  ASSERT_EQ(facade.calls("setVolume"), 2);
  EXPECT_EQ(facade.arguments("setVolume")[0]["device"].toInt(), 1);
  EXPECT_EQ(facade.arguments("setVolume")[0]["value"].toInt(), 80 * 255 / 100);

  // A second sink plugged in while the pane is open appears; the choice stays
  // and the devices are not pushed again.
  const int devicePushes = facade.calls("setSoundDevicesByName");
  // load-module prints the index of the new module, which is kept because unload-module needs it
  // later.
  const std::string module = audioPaneTestPactl("load-module module-null-sink sink_name=" + audioPaneTestSink("velto_pane_second").toStdString() + " "
                                                "sink_properties=device.description=Second_Speaker");
  ASSERT_FALSE(module.empty()) << "pactl could not load a null sink";
  EXPECT_TRUE(waitForSink(audio, audioPaneTestSink("velto_pane_second"), true));
  // The list was rebuilt with another entry, so the choice is compared by device name; its row may
  // have moved.
  EXPECT_EQ(speakers->currentData().toString(), "velto_speaker");
  EXPECT_EQ(facade.calls("setSoundDevicesByName"), devicePushes);
  prefsShot(window.get(), "audio-second-sink");

  // Chosen while logged in: pushed by name at once, with the speaker volume.
  speakers->setCurrentIndex(audioPaneTestIndexOf(speakers, audioPaneTestSink("velto_pane_second")));
  emit speakers->activated(speakers->currentIndex());
  // No wait is needed here, as the fake requests call the facade inside the activated signal.
  ASSERT_EQ(facade.calls("setSoundDevicesByName"), devicePushes + 1);
  EXPECT_EQ(facade.arguments("setSoundDevicesByName").back()["out"].toString(),
            audioPaneTestSink("velto_pane_second").toStdString());

  // Unplugged: the pane falls back to the server's default, the stored name
  // stays for when it returns, and the fallback reaches the engine.
  ASSERT_FALSE(audioPaneTestPactl("unload-module " + module).empty());
  EXPECT_TRUE(waitForSink(audio, audioPaneTestSink("velto_pane_second"), false));
  EXPECT_EQ(settings.stringValue("audioOutputDevice"), audioPaneTestSink("velto_pane_second"));
  // One push came from the choice and one from the fallback, hence two more than before. The
  // second follows from a server event and may come after the list has changed, so it is waited
  // for separately.
  EXPECT_TRUE(processEventsUntil([&] { return facade.calls("setSoundDevicesByName") == devicePushes + 2; },
                        std::chrono::seconds(30)));
  // Checks only that the unplugged sink is no longer named, because which default takes over is up
  // to the server.
  EXPECT_NE(facade.arguments("setSoundDevicesByName").back()["out"].toString(),
            audioPaneTestSink("velto_pane_second").toStdString());
}

// Needs neither a window nor a sound server: the sync functions are static and turn settings into
// pushes, which applyAudio plays into a facade.
TEST_F(AudioPaneTest, StoredValuesMapToTheEngineAsTheTableSays) {
  struct Case {
    const char* key;
    // No value means the key is removed, which is a different case from a stored 0.
    std::optional<int> stored;
    const char* op;
    int calls;
    const char* arg;
    int expected;
  };
  // Echo cancellation maps 1 to 2, 0 to 0 and the unknown 5 to 1. Noise suppression passes 0 and 2
  // through, but an absent value or 4 makes no call, so the expected number in those rows is not
  // looked at. A volume of 150 is held to 100 and gives 255, as 100 does.
  const Case cases[] = {
      {"echoCancel", 1, "setAcousticEchoCancellation", 1, "mode", 2},
      {"echoCancel", 0, "setAcousticEchoCancellation", 1, "mode", 0},
      {"echoCancel", 5, "setAcousticEchoCancellation", 1, "mode", 1},
      {"noiseSuppression", std::nullopt, "setNoiseSuppression", 0, "level", 0},
      {"noiseSuppression", 2, "setNoiseSuppression", 1, "level", 2},
      {"noiseSuppression", 0, "setNoiseSuppression", 1, "level", 0},
      {"noiseSuppression", 4, "setNoiseSuppression", 0, "level", 0},
      {"inputVolume", 100, "setVolume", 1, "value", 255},
      {"inputVolume", 150, "setVolume", 1, "value", 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + (c.stored ? std::to_string(*c.stored) : "absent"));
    // A new facade per case starts its counts at 0, while the settings carry over from case to
    // case; each case therefore sets or removes its own key.
    FakeEngineFacade engine;
    if (c.stored) {
      settings.setInt(c.key, *c.stored);
    } else {
      settings.remove(c.key);
    }
    const QString key = c.key;
    if (key == "echoCancel") SessionPrefsRequests::applyAudio(engine, AudioPrefsPane::syncEchoCancellation(settings));
    if (key == "noiseSuppression") {
      SessionPrefsRequests::applyAudio(engine, AudioPrefsPane::syncNoiseSuppression(settings));
    }
    if (key == "inputVolume") SessionPrefsRequests::applyAudio(engine, AudioPrefsPane::syncInputVolume(settings));
    ASSERT_EQ(engine.calls(c.op), c.calls);
    // Without a call there are no recorded arguments, and taking the first would read past the
    // end.
    if (c.calls) {
      EXPECT_EQ(engine.arguments(c.op)[0][c.arg].toInt(), c.expected);
    }
    if (key == "noiseSuppression" && c.calls) {
      // The call also carries an on flag that must agree with the level: level 0 goes with off,
      // level 2 with on.
      EXPECT_EQ(engine.arguments(c.op)[0]["on"].toBool(), c.expected != 0);
    }
  }
}

TEST_F(AudioPaneTest, AFailedPushIsShownWhereTheUserActed) {
  AudioPrefsPane* audio = open();
  if (!audio) GTEST_SKIP() << "no PulseAudio server";
  setLoggedIn(true);
  // Scripted before the first click, so switching the control on, where that is needed, fails as
  // well. The control must stay checked even so, or the later click would not switch it off.
  facade.reply("setAutomaticGainControl", Value::Dict{{"success", false}, {"error", "no voice engine"}});
  // Switching the control off restores the stored microphone volume as well.
  if (!audio->automaticGainControlButton()->isChecked()) audio->automaticGainControlButton()->click();
  // Counted after the optional click, so the one extra volume call checked below belongs to
  // switching off alone.
  const int volumes = facade.calls("setVolume");
  audio->automaticGainControlButton()->click();
  // A refused push does not undo the user's choice: control and setting both stay off, and the
  // message line alone tells of the failure.
  EXPECT_FALSE(audio->automaticGainControlButton()->isChecked());
  EXPECT_FALSE(settings.boolValue("automaticGainControl"));
  EXPECT_EQ(facade.calls("setVolume"), volumes + 1);
  EXPECT_TRUE(audio->messageLine()->isVisible());
  // Our words for what did not take; the engine's reason is only logged.
  const QString shown = audio->messageLine()->text();
  EXPECT_TRUE(shown.contains("Automatic gain control")) << shown.toStdString();
  EXPECT_FALSE(shown.contains("no voice engine")) << shown.toStdString();
  prefsShot(window.get(), "audio-push-failed");

  // The next change that the engine takes clears the message.
  facade.reply("setAcousticEchoCancellation", Value::Dict{{"success", true}});
  // Gain control is still scripted to fail, so an empty message also shows that this click pushes
  // echo cancellation without trying the gain again.
  audio->echoCancellationButton()->click();
  EXPECT_TRUE(audio->messageLine()->text().isEmpty());
}

TEST_F(AudioPaneTest, SlidersHaveNamesAndCommitAtMostOncePerQuarterSecond) {
  AudioPrefsPane* audio = open();
  if (!audio) GTEST_SKIP() << "no PulseAudio server";
  setLoggedIn(true);
  EXPECT_EQ(audio->inputSlider()->accessibleName(), "Microphone volume");
  EXPECT_EQ(audio->outputSlider()->accessibleName(), "Speaker volume");
  const int before = facade.calls("setVolume");
  // Six changes without a turn of the event loop in between, so no timer can fire. The label
  // follows each one at once, while the engine and the settings wait for the commit.
  for (int v = 10; v <= 60; v += 10) audio->outputSlider()->setValue(v);
  EXPECT_EQ(audio->outputVolumeText()->text(), "60");
  // Nothing until the pending commit fires, then the last value once.
  EXPECT_EQ(facade.calls("setVolume"), before);
  // The 20 seconds are slack for a busy machine and do not measure the interval. What is proved is
  // that six changes end in a single call with the last value, 60 * 255 / 100 = 153.
  EXPECT_TRUE(processEventsUntil([&] { return facade.calls("setVolume") == before + 1; }, std::chrono::seconds(20)));
  EXPECT_EQ(settings.intValue("outputVolume"), 60);
  EXPECT_EQ(facade.arguments("setVolume").back()["device"].toInt(), 0);
  EXPECT_EQ(facade.arguments("setVolume").back()["value"].toInt(), 60 * 255 / 100);
  prefsShot(window.get(), "audio-volumes");
}

// Both sinks have the same description, as two units of one model would, and differ only in their
// server names.
TEST_F(AudioPaneTest, TwoIdenticalUnitsAreToldApartByTheirNames) {
  AudioPrefsPane* audio = open();
  if (!audio) GTEST_SKIP() << "no PulseAudio server";
  const std::string first = audioPaneTestPactl("load-module module-null-sink sink_name=" + audioPaneTestSink("velto_twin_a").toStdString() + " "
                                               "sink_properties=device.description=Twin_Speaker");
  const std::string second = audioPaneTestPactl("load-module module-null-sink sink_name=" + audioPaneTestSink("velto_twin_b").toStdString() + " "
                                                "sink_properties=device.description=Twin_Speaker");
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  QComboBox* speakers = audio->outputDevicePopUpButton();
  // Both must be listed before their texts are read, since an index of -1 gives an empty text and
  // the comparison would say nothing about naming.
  EXPECT_TRUE(waitForSink(audio, audioPaneTestSink("velto_twin_a"), true));
  EXPECT_TRUE(waitForSink(audio, audioPaneTestSink("velto_twin_b"), true));
  const QString a = speakers->itemText(audioPaneTestIndexOf(speakers, audioPaneTestSink("velto_twin_a")));
  const QString b = speakers->itemText(audioPaneTestIndexOf(speakers, audioPaneTestSink("velto_twin_b")));
  EXPECT_NE(a, b);
  // The shared description stays at the front, so whatever tells the two apart is added behind it.
  EXPECT_TRUE(a.startsWith("Twin_Speaker")) << a.toStdString();
  // The second unit chosen stays chosen when the first goes.
  setLoggedIn(true);
  speakers->setCurrentIndex(audioPaneTestIndexOf(speakers, audioPaneTestSink("velto_twin_b")));
  emit speakers->activated(speakers->currentIndex());
  EXPECT_EQ(settings.stringValue("audioOutputDevice"), audioPaneTestSink("velto_twin_b"));
  // Taken after the choice was pushed, so an equal count at the end shows that losing an unchosen
  // sink pushes nothing.
  const int pushes = facade.calls("setSoundDevicesByName");
  ASSERT_FALSE(audioPaneTestPactl("unload-module " + first).empty());
  EXPECT_TRUE(waitForSink(audio, audioPaneTestSink("velto_twin_a"), false));
  // Rows can shift when the first twin leaves, so the choice is checked by name and not by index.
  EXPECT_EQ(speakers->currentData().toString(), audioPaneTestSink("velto_twin_b"));
  EXPECT_EQ(facade.calls("setSoundDevicesByName"), pushes);
  EXPECT_FALSE(audioPaneTestPactl("unload-module " + second).empty());
}

// The live level: a microphone of the test's own (a source over a null
// sink's monitor) hears silence, then the tone the test plays into that
// sink; another pane on show stops the meter.
TEST_F(AudioPaneTest, InputLevelFollowsTheMicrophoneWhileThePaneIsShown) {
  const QString sink = audioPaneTestSink("velto_pane_meter_sink");
  const QString mic = audioPaneTestSink("velto_pane_meter_mic");
  // A private sink keeps other sound on the server away from the meter, which is what allows
  // silence to be checked as exactly 0.
  const std::string sinkModule = audioPaneTestPactl("load-module module-null-sink sink_name=" + sink.toStdString());
  if (sinkModule.empty()) GTEST_SKIP() << "no PulseAudio server";
  // The sink's monitor would not be offered as a microphone, so a remapped source is put over it
  // to get an entry that the pane lists.
  const std::string micModule = audioPaneTestPactl("load-module module-remap-source source_name=" + mic.toStdString() +
                                                   " master=" + sink.toStdString() + ".monitor");
  // The destructor runs on every way out, including the returns hidden in ASSERT and GTEST_SKIP.
  // The microphone is listed first because it is built on the sink. The guard exists before
  // micModule is checked, so the sink is unloaded even when the microphone could not be made.
  struct Unload {
    std::vector<std::string> ids;
    ~Unload() {
      for (const std::string& id : ids) audioPaneTestPactl("unload-module " + id);
    }
  } unload{{micModule, sinkModule}};
  ASSERT_FALSE(micModule.empty()) << "pactl could not make the microphone";

  AudioPrefsPane* audio = open();
  if (!audio) GTEST_SKIP() << "no PulseAudio server";
  EXPECT_FALSE(audio->inputLevelMeter()->accessibleName().isEmpty());
  QComboBox* mics = audio->inputDevicePopUpButton();
  ASSERT_TRUE(processEventsUntil([&] { return audioPaneTestIndexOf(mics, mic) >= 0; }, std::chrono::seconds(30)));
  mics->setCurrentIndex(audioPaneTestIndexOf(mics, mic));
  emit mics->activated(mics->currentIndex());
  // meteredInput is empty while the meter is off; "<off>" then shows up in the failure text
  // instead of a blank.
  ASSERT_EQ(audio->meteredInput().value_or("<off>"), mic);

  QSignalSpy levels(audio, &AudioPrefsPane::inputLevelShown);
  ASSERT_TRUE(processEventsUntil([&] { return levels.count() >= 10; }, std::chrono::seconds(60)));
  for (const auto& level : levels) EXPECT_EQ(level.at(0).toInt(), 0) << "silence";
  // Drops the silent readings so that the search for the loudest looks at levels reported from
  // here on.
  levels.clear();

  // A second of a half-scale tone into the sink the microphone listens to.
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString raw = dir.filePath("tone.raw");
  {
    // The inner scope closes the file, and so writes out its buffer, before pacat opens it.
    QFile out(raw);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    // 8000 samples at 8000 per second make one second. The file has no header, so the format, rate
    // and channel count given to pacat must match what is written here.
    for (int i = 0; i < 8000; ++i) {
      const auto v = static_cast<int16_t>(std::lround(0.5 * 32767 * std::sin(2 * M_PI * 440 * i / 8000.0)));
      out.write(reinterpret_cast<const char*>(&v), sizeof v);
    }
  }
  QProcess pacat;
  pacat.start("timeout", {"20", "pacat", "--playback", "-d", sink, "--format=s16le", "--rate=8000", "--channels=1", raw});
  int loudest = 0;
  // Half scale is about -6 dB, which is 90 on the 60 dB meter. Waiting for 80 leaves room for
  // resampling and for a reading that catches the tone partly. The maximum is kept across calls,
  // so scanning old readings again does no harm.
  ASSERT_TRUE(processEventsUntil([&] {
    for (const auto& level : levels) loudest = std::max(loudest, level.at(0).toInt());
    return loudest >= 80;
  }, std::chrono::seconds(60))) << "loudest " << loudest;
  EXPECT_LE(loudest, 100);
  prefsShot(window.get(), "audio-input-level");
  // The player has to end before the guard at the end of the test unloads the sink it plays into.
  ASSERT_TRUE(processEventsUntil([&] { return pacat.state() == QProcess::NotRunning; }, std::chrono::seconds(30)));

  // Another pane: the meter stops and the bar goes to nothing.
  window->loadPreferencePaneNamed("General");
  // The pane object outlives the switch to another pane, so its pointer can still be asked; only
  // the metering stops.
  EXPECT_FALSE(audio->meteredInput());
  EXPECT_EQ(audio->inputLevelMeter()->value(), 0);
  window->loadPreferencePaneNamed("Audio");
  // Showing the pane again resumes with the same microphone without a new choice.
  EXPECT_EQ(audio->meteredInput().value_or("<off>"), mic);
}

TEST(AudioPaneLevel, PeaksMapToSixtyDecibels) {
  struct Case {
    float peak;
    int percent;
  };
  // The scale runs from -60 dB at 0 to 0 dB at 100. A peak of 0.01 is -40 dB, a third of the way
  // up, so 33; 0.1 is -20 dB, so 67. Lower peaks, zero and negative ones give 0 and those above 1
  // give 100. NaN needs care because every ordered comparison with it is false.
  const Case cases[] = {{0.0f, 0}, {-1.0f, 0}, {0.0005f, 0}, {0.001f, 0}, {0.01f, 33}, {0.1f, 67}, {0.5f, 90}, {1.0f, 100},
                        {4.0f, 100}, {std::nanf(""), 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.peak);
    EXPECT_EQ(AudioPrefsPane::levelPercent(c.peak), c.percent);
  }
}

}  // namespace
}  // namespace velto::test
