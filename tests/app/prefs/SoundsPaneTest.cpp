// The Sounds pane over the build's generated sound folder and the fake
// facade: the set menu follows the ten stored values, every change is stored
// and the ring sound reaches the engine, and only WAV files are taken.
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>

#include "app/desktop/DesktopSounds.h"
#include "app/prefs/SoundsPrefsPane.h"
#include "tests/app/core/FakeEngineFacade.h"
#include "tests/app/prefs/PrefsFixture.h"

namespace velto::test {
namespace {

using korvane::Value;

class SoundsPaneTest : public PrefsFixture {
 protected:
  SoundsPrefsPane* open() {
    PrefsContext c = context();
    c.facade = &facade;
    window = std::make_unique<PreferencesWindowController>(c);
    installPreferencePanes(*window, c);
    shownWindow(QStringLiteral("Sounds"));
    return pane<SoundsPrefsPane>("Sounds");
  }
  QString lastRingProperty() {
    const auto args = facade.arguments("setPropertyValue");
    for (auto it = args.rbegin(); it != args.rend(); ++it) {
      if ((*it)["key"].toString() == "audio::event::ringing") return QString::fromStdString((*it)["value"].toString());
    }
    return "<never set>";
  }
  FakeEngineFacade facade;
};

TEST_F(SoundsPaneTest, SetMenuFollowsTheTenValuesAndTheRingSoundReachesTheEngine) {
  SoundsPrefsPane* sounds = open();
  ASSERT_TRUE(sounds->soundSets().contains("Default.veltoSoundSet")) << soundFolder().toStdString();
  // The registered values are the Default set.
  EXPECT_EQ(sounds->soundSetPopUpButton()->currentText(), "Default");
  EXPECT_EQ(sounds->popUpButton("ring_sound")->currentData().toString(), "Default.veltoSoundSet/Ring.wav");
  EXPECT_EQ(sounds->popUpButton("contact_login_sound")->currentText(), "None");
  prefsShot(window.get(), "sounds-default");

  // One sound off: stored as "", the set turns to Custom; "None" for the ring
  // sound reaches the engine too.
  sounds->pickSound("ring_sound", "");
  EXPECT_EQ(settings.stringValue("ring_sound"), "");
  EXPECT_EQ(sounds->soundSetPopUpButton()->currentText(), "Custom");
  EXPECT_EQ(lastRingProperty(), "");
  prefsShot(window.get(), "sounds-custom");

  // A listed value in other letter case still selects its item.
  settings.setString("message_in_sound", "default.veltosoundset/messagein.WAV");
  sounds->pickSound("message_in_sound", "default.veltosoundset/messagein.WAV");
  EXPECT_EQ(sounds->popUpButton("message_in_sound")->currentData().toString(), "Default.veltoSoundSet/MessageIn.wav");

  // The set again restores all ten, and tells the engine the ring sound.
  sounds->applySoundSet("Default.veltoSoundSet");
  EXPECT_EQ(settings.stringValue("ring_sound"), "Default.veltoSoundSet/Ring.wav");
  EXPECT_EQ(settings.stringValue("contact_logout_sound"), "");
  EXPECT_EQ(sounds->soundSetPopUpButton()->currentText(), "Default");
  EXPECT_EQ(lastRingProperty(), soundFolder() + "/Default.veltoSoundSet/Ring.wav");
}

TEST_F(SoundsPaneTest, OwnWavFilesAreTakenOthersRefusedWithTheStoredValueKept) {
  SoundsPrefsPane* sounds = open();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString own = dir.filePath("My Ring.wav");
  ASSERT_TRUE(QFile::copy(soundFolder() + "/Default.veltoSoundSet/Ring.wav", own));
  const QString text = dir.filePath("notes.txt");
  {
    QFile f(text);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a sound");
  }
  const QString fakeWav = dir.filePath("fake.wav");
  ASSERT_TRUE(QFile::copy(text, fakeWav));

  struct Case {
    QString path;
    bool engineSaysValid;
    bool taken;
  };
  const Case cases[] = {
      {text, true, false},      // not a WAV by name: never asked
      {fakeWav, false, false},  // a WAV by name the engine cannot play
      {dir.filePath("missing.wav"), true, false},
      {own, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    facade.reply("validateWaveFile", Value::Dict{{"valid", c.engineSaysValid}});
    const QString before = settings.stringValue("ring_sound");
    EXPECT_EQ(sounds->chooseFile("ring_sound", c.path), c.taken);
    if (c.taken) {
      EXPECT_EQ(settings.stringValue("ring_sound"), own);
      EXPECT_EQ(lastRingProperty(), own);
      EXPECT_EQ(sounds->popUpButton("ring_sound")->currentText(), "My Ring");
      EXPECT_TRUE(sounds->messageLine()->text().isEmpty());
      prefsShot(window.get(), "sounds-own-file");
    } else {
      EXPECT_EQ(settings.stringValue("ring_sound"), before);
      EXPECT_FALSE(sounds->messageLine()->text().isEmpty());
      EXPECT_EQ(sounds->popUpButton("ring_sound")->currentData().toString(), before);
    }
  }
  EXPECT_EQ(facade.calls("validateWaveFile"), 2) << "asked only for existing .wav files";
  sounds->chooseFile("ring_sound", text);
  prefsShot(window.get(), "sounds-refused");
}

}  // namespace
}  // namespace velto::test
