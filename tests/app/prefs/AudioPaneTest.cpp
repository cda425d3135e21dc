// The Audio pane against ci-env's PulseAudio (null sink "velto_speaker",
// null source "velto_microphone") with the scriptable facade: devices by
// name across hot-plug, the pushes at login and while logged in only, and
// the failures the engine answers shown at the pane.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QSlider>

#include <array>
#include <cstdio>

#include <unistd.h>

#include "app/prefs/AudioPrefsPane.h"
#include "tests/app/core/FakeEngineFacade.h"
#include "tests/app/prefs/PrefsFixture.h"

namespace velto::test {
namespace {

using korvane::Value;

// pactl's first output line, "" when it failed.
std::string audioPaneTestPactl(const std::string& args) {
  const std::string command = "timeout 20 pactl " + args + " 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return "";
  std::array<char, 256> line{};
  std::string out = std::fgets(line.data(), line.size(), pipe) ? line.data() : "";
  if (::pclose(pipe) != 0) return "";
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out.empty() ? "ok" : out;
}

// Sink names of this process: the scale-2 run of the suite shares the server.
QString audioPaneTestSink(const char* base) { return QStringLiteral("%1_%2").arg(base).arg(::getpid()); }

int audioPaneTestIndexOf(QComboBox* popUp, const QString& name) { return popUp->findData(name); }

class AudioPaneTest : public PrefsFixture {
 protected:
  PrefsContext audioContext() {
    PrefsContext c = context();
    c.facade = &facade;
    return c;
  }
  AudioPrefsPane* open() {
    window = std::make_unique<PreferencesWindowController>(audioContext());
    installPreferencePanes(*window, audioContext());
    shownWindow(QStringLiteral("Audio"));
    auto* audio = pane<AudioPrefsPane>("Audio");
    if (audio && (!audio->soundDevices() || audio->soundDevices()->generation() == 0)) return nullptr;
    return audio;
  }
  // Waits until the pane's list shows (or no longer shows) a sink.
  bool waitForSink(AudioPrefsPane* audio, const QString& name, bool present) {
    return processEventsUntil([&] { return (audioPaneTestIndexOf(audio->outputDevicePopUpButton(), name) >= 0) == present; },
                     std::chrono::seconds(30));
  }
  int pushes() {
    int n = 0;
    for (const char* op : {"setSoundDevicesByName", "setAcousticEchoCancellation", "setAutomaticGainControl",
                           "setNoiseSuppression", "setVolume"}) {
      n += facade.calls(op);
    }
    return n;
  }

  FakeEngineFacade facade;
};

TEST_F(AudioPaneTest, DevicesByNameKeptAcrossHotPlugAndPushedOnlyWhileLoggedIn) {
  AudioPrefsPane* audio = open();
  if (!audio) GTEST_SKIP() << "no PulseAudio server";
  QComboBox* mics = audio->inputDevicePopUpButton();
  QComboBox* speakers = audio->outputDevicePopUpButton();
  ASSERT_GE(audioPaneTestIndexOf(mics, "velto_microphone"), 0);
  ASSERT_GE(audioPaneTestIndexOf(speakers, "velto_speaker"), 0);
  EXPECT_LT(audioPaneTestIndexOf(mics, "velto_speaker.monitor"), 0) << "a monitor is no microphone";
  prefsShot(window.get(), "audio-devices");

  // Logged out: stored, nothing pushed.
  setLoggedIn(false);
  mics->setCurrentIndex(audioPaneTestIndexOf(mics, "velto_microphone"));
  emit mics->activated(mics->currentIndex());
  speakers->setCurrentIndex(audioPaneTestIndexOf(speakers, "velto_speaker"));
  emit speakers->activated(speakers->currentIndex());
  audio->echoCancellationButton()->click();
  audio->inputSlider()->setValue(80);
  audio->commitInputVolume();
  EXPECT_EQ(settings.stringValue("audioInputDevice"), "velto_microphone");
  EXPECT_EQ(settings.stringValue("audioOutputDevice"), "velto_speaker");
  EXPECT_EQ(settings.intValue("inputVolume"), 80);
  EXPECT_EQ(audio->inputVolumeText()->text(), "80");
  EXPECT_EQ(pushes(), 0);

  // The next login pushes what was stored meanwhile.
  setLoggedIn(true);
  const QStringList failures = AudioPrefsPane::synchronize(
      settings, &facade, AudioPrefsPane::Devices::of(*audio->soundDevices()));
  EXPECT_TRUE(failures.isEmpty()) << failures.join("; ").toStdString();
  ASSERT_EQ(facade.calls("setSoundDevicesByName"), 1);
  EXPECT_EQ(facade.arguments("setSoundDevicesByName")[0]["in"].toString(), "velto_microphone");
  EXPECT_EQ(facade.arguments("setSoundDevicesByName")[0]["out"].toString(), "velto_speaker");
  ASSERT_EQ(facade.calls("setAcousticEchoCancellation"), 1);
  EXPECT_EQ(facade.arguments("setAcousticEchoCancellation")[0]["mode"].toInt(),
            audio->echoCancellationButton()->isChecked() ? 2 : 0);
  ASSERT_EQ(facade.calls("setVolume"), 2);
  EXPECT_EQ(facade.arguments("setVolume")[0]["device"].toInt(), 1);
  EXPECT_EQ(facade.arguments("setVolume")[0]["value"].toInt(), 80 * 255 / 100);

  // A second sink plugged in while the pane is open appears; the choice stays
  // and the devices are not pushed again.
  const int devicePushes = facade.calls("setSoundDevicesByName");
  const std::string module = audioPaneTestPactl("load-module module-null-sink sink_name=" + audioPaneTestSink("velto_pane_second").toStdString() + " "
                                                "sink_properties=device.description=Second_Speaker");
  ASSERT_FALSE(module.empty()) << "pactl could not load a null sink";
  EXPECT_TRUE(waitForSink(audio, audioPaneTestSink("velto_pane_second"), true));
  EXPECT_EQ(speakers->currentData().toString(), "velto_speaker");
  EXPECT_EQ(facade.calls("setSoundDevicesByName"), devicePushes);
  prefsShot(window.get(), "audio-second-sink");

  // Chosen while logged in: pushed by name at once, with the speaker volume.
  speakers->setCurrentIndex(audioPaneTestIndexOf(speakers, audioPaneTestSink("velto_pane_second")));
  emit speakers->activated(speakers->currentIndex());
  ASSERT_EQ(facade.calls("setSoundDevicesByName"), devicePushes + 1);
  EXPECT_EQ(facade.arguments("setSoundDevicesByName").back()["out"].toString(),
            audioPaneTestSink("velto_pane_second").toStdString());

  // Unplugged: the pane falls back to the server's default, the stored name
  // stays for when it returns, and the fallback reaches the engine.
  ASSERT_FALSE(audioPaneTestPactl("unload-module " + module).empty());
  EXPECT_TRUE(waitForSink(audio, audioPaneTestSink("velto_pane_second"), false));
  EXPECT_EQ(settings.stringValue("audioOutputDevice"), audioPaneTestSink("velto_pane_second"));
  EXPECT_TRUE(processEventsUntil([&] { return facade.calls("setSoundDevicesByName") == devicePushes + 2; },
                        std::chrono::seconds(30)));
  EXPECT_NE(facade.arguments("setSoundDevicesByName").back()["out"].toString(),
            audioPaneTestSink("velto_pane_second").toStdString());
}

TEST_F(AudioPaneTest, StoredValuesMapToTheEngineAsTheTableSays) {
  struct Case {
    const char* key;
    std::optional<int> stored;
    const char* op;
    int calls;
    const char* arg;
    int expected;
  };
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
    FakeEngineFacade engine;
    if (c.stored) {
      settings.setInt(c.key, *c.stored);
    } else {
      settings.remove(c.key);
    }
    const QString key = c.key;
    if (key == "echoCancel") AudioPrefsPane::syncEchoCancellation(settings, &engine);
    if (key == "noiseSuppression") AudioPrefsPane::syncNoiseSuppression(settings, &engine);
    if (key == "inputVolume") AudioPrefsPane::syncInputVolume(settings, &engine);
    ASSERT_EQ(engine.calls(c.op), c.calls);
    if (c.calls) EXPECT_EQ(engine.arguments(c.op)[0][c.arg].toInt(), c.expected);
    if (key == "noiseSuppression" && c.calls) {
      EXPECT_EQ(engine.arguments(c.op)[0]["on"].toBool(), c.expected != 0);
    }
  }
}

TEST_F(AudioPaneTest, AFailedPushIsShownWhereTheUserActed) {
  AudioPrefsPane* audio = open();
  if (!audio) GTEST_SKIP() << "no PulseAudio server";
  setLoggedIn(true);
  facade.reply("setAutomaticGainControl", Value::Dict{{"success", false}, {"error", "no voice engine"}});
  // Switching the control off restores the stored microphone volume as well.
  if (!audio->automaticGainControlButton()->isChecked()) audio->automaticGainControlButton()->click();
  const int volumes = facade.calls("setVolume");
  audio->automaticGainControlButton()->click();
  EXPECT_FALSE(audio->automaticGainControlButton()->isChecked());
  EXPECT_FALSE(settings.boolValue("automaticGainControl"));
  EXPECT_EQ(facade.calls("setVolume"), volumes + 1);
  EXPECT_TRUE(audio->messageLine()->isVisible());
  EXPECT_TRUE(audio->messageLine()->text().contains("no voice engine")) << audio->messageLine()->text().toStdString();
  prefsShot(window.get(), "audio-push-failed");

  // The next change that the engine takes clears the message.
  facade.reply("setAcousticEchoCancellation", Value::Dict{{"success", true}});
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
  for (int v = 10; v <= 60; v += 10) audio->outputSlider()->setValue(v);
  EXPECT_EQ(audio->outputVolumeText()->text(), "60");
  // Nothing until the pending commit fires, then the last value once.
  EXPECT_EQ(facade.calls("setVolume"), before);
  EXPECT_TRUE(processEventsUntil([&] { return facade.calls("setVolume") == before + 1; }, std::chrono::seconds(20)));
  EXPECT_EQ(settings.intValue("outputVolume"), 60);
  EXPECT_EQ(facade.arguments("setVolume").back()["device"].toInt(), 0);
  EXPECT_EQ(facade.arguments("setVolume").back()["value"].toInt(), 60 * 255 / 100);
  prefsShot(window.get(), "audio-volumes");
}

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
  EXPECT_TRUE(waitForSink(audio, audioPaneTestSink("velto_twin_a"), true));
  EXPECT_TRUE(waitForSink(audio, audioPaneTestSink("velto_twin_b"), true));
  const QString a = speakers->itemText(audioPaneTestIndexOf(speakers, audioPaneTestSink("velto_twin_a")));
  const QString b = speakers->itemText(audioPaneTestIndexOf(speakers, audioPaneTestSink("velto_twin_b")));
  EXPECT_NE(a, b);
  EXPECT_TRUE(a.startsWith("Twin_Speaker")) << a.toStdString();
  // The second unit chosen stays chosen when the first goes.
  setLoggedIn(true);
  speakers->setCurrentIndex(audioPaneTestIndexOf(speakers, audioPaneTestSink("velto_twin_b")));
  emit speakers->activated(speakers->currentIndex());
  EXPECT_EQ(settings.stringValue("audioOutputDevice"), audioPaneTestSink("velto_twin_b"));
  const int pushes = facade.calls("setSoundDevicesByName");
  ASSERT_FALSE(audioPaneTestPactl("unload-module " + first).empty());
  EXPECT_TRUE(waitForSink(audio, audioPaneTestSink("velto_twin_a"), false));
  EXPECT_EQ(speakers->currentData().toString(), audioPaneTestSink("velto_twin_b"));
  EXPECT_EQ(facade.calls("setSoundDevicesByName"), pushes);
  EXPECT_FALSE(audioPaneTestPactl("unload-module " + second).empty());
}

}  // namespace
}  // namespace velto::test
