// The Sounds pane over the build's generated sound folder and the fake
// facade: the set menu follows the ten stored values, every change is stored
// and the ring sound reaches the engine, and only WAV files are taken; the
// hold music menu and the sound emoticons tab with its notification.
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>

#include "app/desktop/DesktopSounds.h"
#include "app/prefs/SoundsPrefsPane.h"
#include "tests/app/core/FakeEngineFacade.h"
#include "tests/app/prefs/FakePrefsRequests.h"
#include "tests/app/prefs/PrefsFixture.h"

namespace velto::test {
namespace {

using korvane::Value;

class SoundsPaneTest : public PrefsFixture {
 protected:
  SoundsPrefsPane* open() {
    PrefsContext c = context();
    c.requests = &requests;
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
  // A chosen file's verdict: taken or refused.
  static bool choose(SoundsPrefsPane* sounds, const QString& key, const QString& path) {
    QSignalSpy checked(sounds, &SoundsPrefsPane::fileChecked);
    sounds->chooseFile(key, path);
    if (checked.isEmpty() && !checked.wait(20000)) return false;
    return checked.last().at(1).toBool();
  }
  FakeEngineFacade facade;
  FakePrefsRequests requests{facade};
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
    EXPECT_EQ(choose(sounds, "ring_sound", c.path), c.taken);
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
  choose(sounds, "ring_sound", text);
  prefsShot(window.get(), "sounds-refused");
}

// A verdict that comes after the user chose again for the key changes nothing.
TEST_F(SoundsPaneTest, ALateVerdictOnAFileLeavesANewerChoiceStanding) {
  SoundsPrefsPane* sounds = open();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString own = dir.filePath("My Ring.wav");
  ASSERT_TRUE(QFile::copy(soundFolder() + "/Default.veltoSoundSet/Ring.wav", own));
  requests.holdWaveChecks = true;
  facade.reply("validateWaveFile", Value::Dict{{"valid", true}});
  ASSERT_TRUE(sounds->chooseFile("ring_sound", own));
  ASSERT_EQ(requests.heldWaveChecks.size(), 1u);
  // Meanwhile the user picks "None" from the menu.
  QComboBox* ring = sounds->popUpButton("ring_sound");
  const int none = ring->findText("None");
  ASSERT_GE(none, 0);
  ring->setCurrentIndex(none);
  emit ring->activated(none);
  const QString chosen = settings.stringValue("ring_sound");
  QSignalSpy checked(sounds, &SoundsPrefsPane::fileChecked);
  requests.heldWaveChecks.front()();
  EXPECT_EQ(settings.stringValue("ring_sound"), chosen);
  EXPECT_NE(chosen, own);
  EXPECT_EQ(ring->currentText(), "None");
  EXPECT_TRUE(checked.isEmpty());
}

// The items of a pop-up as "title" (separators as "-"), and the selected one.
QStringList soundsMenuItems(QComboBox* popUp) {
  QStringList items;
  for (int i = 0; i < popUp->count(); ++i) {
    const bool separator = popUp->itemData(i, Qt::AccessibleDescriptionRole).toString() == "separator";
    items << (separator ? QStringLiteral("-") : popUp->itemText(i));
  }
  return items;
}

QString makeOwnWav(const QTemporaryDir& dir, const QString& name) {
  const QString own = dir.filePath(name);
  EXPECT_TRUE(QFile::copy(soundFolder() + "/alarm.wav", own));
  return own;
}

TEST_F(SoundsPaneTest, HoldMusicMenuFollowsTheStoredValue) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString own = makeOwnWav(dir, "Quiet Tune.wav");
  struct Case {
    QString stored;
    QString selected;  // the title shown
    bool customItem;   // an item of the user's own file
  };
  const Case cases[] = {
      {"Piano Happy.wav", "Piano Happy", false},  // the registered value
      {"piano happy.WAV", "Piano Happy", false},  // letter case does not matter
      {"None", "None", false},
      {"", "None", false},
      {own, "Quiet Tune", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored.toStdString());
    settings.setString("holdMusic", c.stored);
    window.reset();
    SoundsPrefsPane* sounds = open();
    QComboBox* music = sounds->holdMusicPopUpButton();
    EXPECT_EQ(music->currentText(), c.selected);
    const QStringList items = soundsMenuItems(music);
    EXPECT_EQ(items.first(), "None");
    EXPECT_EQ(items.at(1), "-");
    EXPECT_EQ(items.last(), "Custom…");
    EXPECT_TRUE(items.contains("Piano Happy"));
    EXPECT_EQ(items.contains("Quiet Tune"), c.customItem);
    if (c.customItem) {
      // Between two separators, selected.
      const int at = music->currentIndex();
      EXPECT_EQ(items.at(at - 1), "-");
      EXPECT_EQ(items.at(at + 1), "-");
      prefsShot(window.get(), "sounds-hold-music-own");
    }
  }

  // Picks are stored as listed; "None" stays the word.
  SoundsPrefsPane* sounds = pane<SoundsPrefsPane>("Sounds");
  sounds->pickSound("holdMusic", "None");
  EXPECT_EQ(settings.stringValue("holdMusic"), "None");
  EXPECT_EQ(sounds->holdMusicPopUpButton()->currentIndex(), 0);
  sounds->pickSound("holdMusic", "Piano Happy.wav");
  EXPECT_EQ(settings.stringValue("holdMusic"), "Piano Happy.wav");
  EXPECT_EQ(lastRingProperty(), "<never set>") << "only the ring sound goes to the engine";

  // A file that is no WAV is refused with a message; the music stays.
  const QString text = dir.filePath("notes.txt");
  ASSERT_TRUE(QFile::copy(own, text));
  EXPECT_FALSE(choose(sounds, "holdMusic", text));
  EXPECT_EQ(settings.stringValue("holdMusic"), "Piano Happy.wav");
  EXPECT_EQ(sounds->holdMusicPopUpButton()->currentText(), "Piano Happy");
  EXPECT_FALSE(sounds->messageLine()->text().isEmpty());
  facade.reply("validateWaveFile", Value::Dict{{"valid", true}});
  EXPECT_TRUE(choose(sounds, "holdMusic", own));
  EXPECT_EQ(settings.stringValue("holdMusic"), own);
  EXPECT_TRUE(sounds->messageLine()->text().isEmpty());
}

TEST_F(SoundsPaneTest, SoundEmoticonsTabAndItsNotification) {
  PrefsContext c = context();
  c.requests = &requests;
  window = std::make_unique<PreferencesWindowController>(c);
  installPreferencePanes(*window, c);
  window->showPreferencesWindow("Sounds", 1);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  SoundsPrefsPane* sounds = pane<SoundsPrefsPane>("Sounds");
  EXPECT_EQ(sounds->tabView()->currentIndex(), 1) << "sub-pane 1 is the emoticons";
  const char* const defaults[] = {"alarm", "boing", "boo", "gong", "horse", "laughing", "tires"};
  for (int n = 1; n <= SoundsPrefsPane::kEmoticonCount; ++n) {
    SCOPED_TRACE(n);
    QComboBox* popUp = sounds->emoticonPopUpButton(n);
    EXPECT_EQ(popUp->currentText(), defaults[n - 1]);
    EXPECT_FALSE(soundsMenuItems(popUp).contains("None")) << "an emoticon is always a sound";
  }
  prefsShot(window.get(), "sounds-emoticons");

  QSignalSpy changed(window.get(), &PreferencesWindowController::soundEmoticonsChangedNotification);
  sounds->pickSound("soundEmoticon3", "gong.wav");
  EXPECT_EQ(settings.stringValue("soundEmoticon3"), "gong.wav");
  EXPECT_EQ(sounds->emoticonPopUpButton(3)->currentText(), "gong");
  EXPECT_EQ(changed.count(), 1);

  // The user's own file: once; a refused one: none.
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString own = makeOwnWav(dir, "Whistle.wav");
  facade.reply("validateWaveFile", Value::Dict{{"valid", true}});
  EXPECT_TRUE(choose(sounds, "soundEmoticon7", own));
  EXPECT_EQ(settings.stringValue("soundEmoticon7"), own);
  EXPECT_EQ(sounds->emoticonPopUpButton(7)->currentText(), "Whistle");
  EXPECT_EQ(changed.count(), 2);
  facade.reply("validateWaveFile", Value::Dict{{"valid", false}});
  EXPECT_FALSE(choose(sounds, "soundEmoticon7", own));
  EXPECT_EQ(changed.count(), 2);
  EXPECT_EQ(settings.stringValue("soundEmoticon7"), own);
  prefsShot(window.get(), "sounds-emoticons-own");

  // "Custom…" opens the file sheet; cancelled, nothing is stored or announced.
  QComboBox* first = sounds->emoticonPopUpButton(1);
  const int custom = first->count() - 1;
  ASSERT_EQ(first->itemText(custom), "Custom…");
  first->setCurrentIndex(custom);
  emit first->activated(custom);
  QFileDialog* sheet = nullptr;
  ASSERT_TRUE(processEventsUntil([&] { return (sheet = window->findChild<QFileDialog*>()) != nullptr; }));
  prefsShot(sheet, "sounds-emoticon-sheet");
  sheet->reject();
  QApplication::processEvents();
  EXPECT_EQ(settings.stringValue("soundEmoticon1"), "alarm.wav");
  EXPECT_EQ(first->currentText(), "alarm");
  EXPECT_EQ(changed.count(), 2);
}

}  // namespace
}  // namespace velto::test
