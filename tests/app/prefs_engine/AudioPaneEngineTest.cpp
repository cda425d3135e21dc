// The Audio pane on the real facade and engine, with ci-env's PulseAudio
// null sink and source: what the pane pushes is what the engine reads back,
// and logged out nothing reaches it until the next login's synchronize.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QSignalSpy>
#include <QFile>
#include <QSlider>
#include <QTemporaryDir>

#include "app/core/bridge/KorvaneEngineFacade.h"
#include "app/desktop/DesktopSounds.h"
#include "app/prefs/AudioPrefsPane.h"
#include "app/prefs/SoundsPrefsPane.h"
#include "tests/app/prefs/FakePrefsRequests.h"
#include "tests/app/prefs/PrefsFixture.h"

namespace velto::test {
namespace {

// Connects the pane to a real engine through a request object that works on the facade directly,
// and then asks the engine itself what it holds. While logged in, a change in the pane goes to the
// settings and on to the engine; logged out it stops at the settings. At a login,
// AudioPrefsPane::synchronize turns the settings and the device list into a set of values, and
// SessionPrefsRequests::applyAudio pushes them and returns the failures. The tests play that login
// step themselves.
class AudioPaneEngineTest : public PrefsFixture {
 protected:
  void SetUp() override {
    PrefsFixture::SetUp();
    EngineIdentity identity;
    identity.applicationName = "Velto5";
    identity.version = "5.0.0";
    facade = KorvaneEngineFacade::create(identity);
    ASSERT_TRUE(facade->hasEngine());
    requests = std::make_unique<FakePrefsRequests>(*facade);
  }
  // The request object was built on a reference to the facade, so it has to go before the facade
  // does.
  void TearDown() override {
    PrefsFixture::TearDown();
    requests.reset();
    facade.reset();
  }
  AudioPrefsPane* open() {
    PrefsContext c = context();
    c.requests = requests.get();
    window = std::make_unique<PreferencesWindowController>(c);
    installPreferencePanes(*window, c);
    shownWindow(QStringLiteral("Audio"));
    auto* audio = pane<AudioPrefsPane>("Audio");
    // A device list still at generation 0 means no sound server has answered. That gives null as
    // well, and the caller skips its test instead of failing it.
    if (!audio || !audio->soundDevices() || audio->soundDevices()->generation() == 0) return nullptr;
    return audio;
  }
  // Looks the device up by its item data, not by the shown text. Changing the index from code does
  // not emit activated, which Qt keeps for a user's choice, so it is emitted by hand. The ASSERT
  // only leaves this helper, which is why callers wrap it.
  void choose(QComboBox* popUp, const QString& name) {
    const int index = popUp->findData(name);
    ASSERT_GE(index, 0) << name.toStdString();
    popUp->setCurrentIndex(index);
    emit popUp->activated(index);
  }
  int engineVolume(int device) {
    // Starts at -1, a value no test expects, so a call that fills nothing in cannot pass as a
    // correct volume.
    int value = -1;
    EXPECT_TRUE(facade->getVolume(device, value).success);
    return value;
  }
  bool engineGain() {
    bool on = false;
    EXPECT_TRUE(facade->automaticGainControlStatus(on).success);
    return on;
  }
  int engineEcho() {
    int mode = -1;
    EXPECT_TRUE(facade->acousticEchoCancellationStatus(mode).success);
    return mode;
  }

  std::unique_ptr<KorvaneEngineFacade> facade;
  std::unique_ptr<FakePrefsRequests> requests;
};

TEST_F(AudioPaneEngineTest, PushesReadBackAndLoggedOutWaitsForTheNextLogin) {
  AudioPrefsPane* audio = open();
  if (!audio) GTEST_SKIP() << "no PulseAudio server";
  // The login pushes what is stored (the registered values here).
  setLoggedIn(true);
  EXPECT_TRUE(SessionPrefsRequests::applyAudio(
                  *facade, AudioPrefsPane::synchronize(settings, AudioPrefsPane::Devices::of(*audio->soundDevices())))
                  .isEmpty());
  EXPECT_EQ(engineEcho(), 2);
  // The percent is scaled to 0-255 in whole numbers: 50 * 255 / 100 is 12750 / 100, so 127.
  EXPECT_EQ(engineVolume(1), 50 * 255 / 100);
  ASSERT_NO_FATAL_FAILURE(choose(audio->inputDevicePopUpButton(), "velto_microphone"));
  ASSERT_NO_FATAL_FAILURE(choose(audio->outputDevicePopUpButton(), "velto_speaker"));
  EXPECT_TRUE(audio->messageLine()->text().isEmpty()) << audio->messageLine()->text().toStdString();

  // Each change while logged in reads back from the engine.
  audio->outputSlider()->setValue(40);
  audio->commitOutputVolume();
  EXPECT_EQ(engineVolume(0), 40 * 255 / 100);
  // Clicks only if the box is off, so gain is on here whatever was stored. The next click then
  // surely turns it off.
  if (!audio->automaticGainControlButton()->isChecked()) audio->automaticGainControlButton()->click();
  EXPECT_TRUE(engineGain());
  audio->automaticGainControlButton()->click();
  EXPECT_FALSE(engineGain());
  // Leaves the engine with echo mode 2, gain off and volume 102. The logged-out changes below
  // differ from all three, so a value that slipped through would show.
  if (!audio->echoCancellationButton()->isChecked()) audio->echoCancellationButton()->click();
  EXPECT_EQ(engineEcho(), 2);
  EXPECT_TRUE(audio->messageLine()->text().isEmpty()) << audio->messageLine()->text().toStdString();
  prefsShot(window.get(), "audio-engine-logged-in");

  // Logged out only the settings change.
  setLoggedIn(false);
  audio->echoCancellationButton()->click();
  audio->automaticGainControlButton()->click();
  audio->outputSlider()->setValue(90);
  audio->commitOutputVolume();
  EXPECT_EQ(settings.intValue("echoCancel"), 0);
  EXPECT_TRUE(settings.boolValue("automaticGainControl"));
  // The engine must still hold the values from before the logout, although the settings two lines
  // up have already changed.
  EXPECT_EQ(engineEcho(), 2);
  EXPECT_FALSE(engineGain());
  EXPECT_EQ(engineVolume(0), 40 * 255 / 100);
  prefsShot(window.get(), "audio-engine-logged-out");

  // The next login pushes them.
  setLoggedIn(true);
  // Each failed push adds one text to the list, so an empty list means that the whole set was
  // taken.
  const QStringList failures = SessionPrefsRequests::applyAudio(
      *facade, AudioPrefsPane::synchronize(settings, AudioPrefsPane::Devices::of(*audio->soundDevices())));
  EXPECT_TRUE(failures.isEmpty()) << failures.join("; ").toStdString();
  EXPECT_EQ(engineEcho(), 0);
  EXPECT_TRUE(engineGain());
  // 90 * 255 / 100 is 22950 / 100, which drops the half and gives 229.
  EXPECT_EQ(engineVolume(0), 90 * 255 / 100);
}

TEST_F(AudioPaneEngineTest, ADeviceTheEngineRefusesIsReportedNotHidden) {
  // A name the sound server does not know: the engine's refusal comes back.
  const EngineReply reply = facade->setSoundDevicesByName("velto.no.such.source", "velto_speaker");
  EXPECT_FALSE(reply.success);
  // The list is made by hand and names the missing source as present, so the choice is passed on
  // and it is the engine that turns it down.
  AudioPrefsPane::Devices devices;
  devices.sources = {{"velto.no.such.source", "Gone Microphone"}};
  devices.sinks = {{"velto_speaker", "Null Output"}};
  devices.defaultSink = "velto_speaker";
  settings.setString("audioInputDevice", "velto.no.such.source");
  const QStringList failures =
      SessionPrefsRequests::applyAudio(*facade, AudioPrefsPane::syncInputOutputDevice(settings, devices));
  // One failure, not two: source and sink are set together in a single call.
  ASSERT_EQ(failures.size(), 1);
  EXPECT_TRUE(failures[0].startsWith("Selecting the sound devices")) << failures[0].toStdString();
}

TEST_F(AudioPaneEngineTest, RingSoundPropertyReadsBackAndANonWavFileIsRefused) {
  PrefsContext c = context();
  c.requests = requests.get();
  window = std::make_unique<PreferencesWindowController>(c);
  installPreferencePanes(*window, c);
  shownWindow(QStringLiteral("Sounds"));
  auto* sounds = pane<SoundsPrefsPane>("Sounds");
  ASSERT_NE(sounds, nullptr);
  auto ringProperty = [&] {
    QString value;
    EXPECT_TRUE(facade->getPropertyValue("audio::event::ringing", value).success);
    return value;
  };
  // The setting keeps the path relative to the sound folder, while the engine gets the full path.
  sounds->pickSound("ring_sound", "Default.veltoSoundSet/Call.wav");
  EXPECT_EQ(ringProperty(), soundFolder() + "/Default.veltoSoundSet/Call.wav");

  // Text named .wav: the engine's check refuses it, and nothing changes.
  QTemporaryDir dir;
  const QString fake = dir.filePath("fake.wav");
  {
    // The inner block closes the file at its end, so the text is on disk before the engine opens
    // it.
    QFile f(fake);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("RIFF but not really a wave file at all");
  }
  QSignalSpy checked(sounds, &SoundsPrefsPane::fileChecked);
  sounds->chooseFile("ring_sound", fake);
  // No waiting here: with this request object the answer has arrived by the time chooseFile
  // returns.
  ASSERT_EQ(checked.count(), 1) << "the engine's verdict comes with the answer";
  EXPECT_FALSE(checked.last().at(1).toBool());
  EXPECT_EQ(settings.stringValue("ring_sound"), "Default.veltoSoundSet/Call.wav");
  EXPECT_EQ(ringProperty(), soundFolder() + "/Default.veltoSoundSet/Call.wav");
  EXPECT_FALSE(sounds->messageLine()->text().isEmpty());
  prefsShot(window.get(), "sounds-engine-refused");

  // The user's own WAV is checked by the engine and taken.
  const QString own = dir.filePath("Own Ring.wav");
  // A true copy of a shipped sound, placed outside the sound folder and with a space in its name.
  // The engine must get this path unchanged.
  ASSERT_TRUE(QFile::copy(soundFolder() + "/Default.veltoSoundSet/Ring.wav", own));
  sounds->chooseFile("ring_sound", own);
  ASSERT_EQ(checked.count(), 2);
  EXPECT_TRUE(checked.last().at(1).toBool());
  EXPECT_EQ(ringProperty(), own);
}

}  // namespace
}  // namespace velto::test
