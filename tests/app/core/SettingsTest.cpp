/*
 * Checks the settings store over a fake preferences backend that can be filled, read directly and
 * told to fail its saves. Reads go through typed getters, where a stored value wins over a
 * registered default; writes report whether the save succeeded, and a signal names the key whose
 * value changed. Tests that rely on defaults register them before reading. The window frame test
 * registers none and compares both directions with the raw stored text.
 */
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "app/core/services/Settings.h"
#include "platform/FakePreferences.h"
#include "platform/Folders.h"

namespace velto {
namespace {

TEST(Settings, FreshUserSeesEveryRegisteredDefault) {
  platform::FakePreferences preferences;
  Settings settings(preferences);
  settings.registerDefaults();
  const std::vector<SettingDefault> rows = Settings::registeredDefaults();
  // Pins the size of the table, so adding or removing a default means changing this number as
  // well.
  EXPECT_EQ(rows.size(), 63u);
  for (const SettingDefault& row : rows) {
    const QString key = QString::fromLatin1(row.key);
    SCOPED_TRACE(row.key);
    // Each row is read through the getter of its own type, which also checks that the declared
    // type and the default value fit together.
    switch (row.type) {
      case SettingType::Int: EXPECT_EQ(settings.intValue(key), row.value.toInt()); break;
      case SettingType::Bool: EXPECT_EQ(settings.boolValue(key), row.value.toBool()); break;
      case SettingType::Float: EXPECT_DOUBLE_EQ(settings.floatValue(key), row.value.toDouble()); break;
      case SettingType::String: EXPECT_EQ(settings.stringValue(key), row.value.toString()); break;
    }
  }
  // A few rows by hand, so a wrong table cannot agree with itself.
  EXPECT_EQ(settings.intValue("sipPort"), 64064);
  EXPECT_EQ(settings.intValue("contactsDisplayMode"), 15);
  EXPECT_DOUBLE_EQ(settings.floatValue("chatFontSize"), 12.0);
  EXPECT_TRUE(settings.boolValue("autoLogin"));
  EXPECT_TRUE(settings.boolValue("showOfflineContacts"));
  EXPECT_FALSE(settings.boolValue("forceZavZur"));
  EXPECT_EQ(settings.stringValue("ring_sound"), "Default.veltoSoundSet/Ring.wav");
  EXPECT_EQ(settings.stringValue("contact_login_sound"), "");
  // This default depends on the user's home folder, so the expected path is put together at run
  // time.
  EXPECT_EQ(settings.stringValue("saveLocation"), QString::fromStdString(platform::homeFolder()) + "/Desktop");
  EXPECT_EQ(settings.intValue("acceptVideoPrefs"), 2);
  // These two keys have neither a stored value nor a registered default, and has() must say so.
  EXPECT_FALSE(settings.has("forceSymmNatType"));
  EXPECT_FALSE(settings.has(velto::keys::kServiceHost));
}

TEST(Settings, UserValueWinsAndChangedNamesTheKeyOnce) {
  // The value is stored as text before the settings exist; it must read back as the integer 80 and
  // win over the default of 50.
  platform::FakePreferences preferences(std::map<std::string, std::string>{{"outputVolume", "80"}});
  Settings settings(preferences);
  settings.registerDefaults();
  EXPECT_EQ(settings.intValue("outputVolume"), 80);

  // Attached after the defaults are registered, so only the writes below are counted.
  QSignalSpy spy(&settings, &Settings::changed);
  EXPECT_TRUE(settings.setBool("showEmoticons", false));
  EXPECT_TRUE(settings.setBool("showEmoticons", false));  // same value: no signal
  EXPECT_TRUE(settings.setString("chatFontName", "DejaVu Sans"));
  EXPECT_TRUE(settings.setFloat("chatFontSize", 14.5));
  EXPECT_TRUE(settings.remove("outputVolume"));           // back to 50
  EXPECT_TRUE(settings.remove("outputVolume"));           // nothing changes
  // Six writes give four signals: the repeated setBool and the second remove succeed but change
  // nothing, so they stay silent.
  ASSERT_EQ(spy.count(), 4);
  EXPECT_EQ(spy.at(0).at(0).toString(), "showEmoticons");
  EXPECT_EQ(spy.at(1).at(0).toString(), "chatFontName");
  EXPECT_EQ(spy.at(2).at(0).toString(), "chatFontSize");
  EXPECT_EQ(spy.at(3).at(0).toString(), "outputVolume");
  EXPECT_FALSE(settings.boolValue("showEmoticons"));
  EXPECT_DOUBLE_EQ(settings.floatValue("chatFontSize"), 14.5);
  EXPECT_EQ(settings.intValue("outputVolume"), 50);
}

TEST(Settings, AFailedSaveIsReportedAndStillHoldsForTheRun) {
  platform::FakePreferences preferences;
  Settings settings(preferences);
  settings.registerDefaults();
  // From here on the backend refuses to save. The false result below speaks only of the save: the
  // new value 70 is still readable and listeners are still told once.
  preferences.setFailSaves(true);
  QSignalSpy spy(&settings, &Settings::changed);
  EXPECT_FALSE(settings.setInt("inputVolume", 70));
  EXPECT_EQ(settings.intValue("inputVolume"), 70);
  EXPECT_EQ(spy.count(), 1);
}

// A window's place is kept as the Base64 text earlier runs stored: one
// stored by hand reads back, a write stores that text, an absent or empty
// one reads as none (the window then takes its default place).
TEST(Settings, AWindowFrameIsTheStoredBase64Text) {
  platform::FakePreferences preferences;
  Settings settings(preferences);
  // The length is given because the fifth byte is zero; without it the array would end after four
  // bytes. Six leading bytes and the eight letters of "geometry" make 14.
  const QByteArray geometry("\x01\xd9\xd0\xcb\x00\x03geometry", 14);
  // Written straight to the backend, so reading is checked without relying on setFrame; the write
  // below is likewise checked against the raw stored text.
  preferences.setValue("MainWindow Frame", geometry.toBase64().toStdString());
  EXPECT_EQ(settings.frame("MainWindow Frame"), geometry);

  QSignalSpy spy(&settings, &Settings::changed);
  EXPECT_TRUE(settings.setFrame("CallWindow Frame", geometry));
  EXPECT_EQ(preferences.value("CallWindow Frame"), geometry.toBase64().toStdString());
  ASSERT_EQ(spy.count(), 1);
  EXPECT_EQ(spy.at(0).at(0).toString(), "CallWindow Frame");

  // Nothing has been stored under this key yet; the next lines repeat the read with an empty text
  // stored.
  EXPECT_TRUE(settings.frame("LoginWindow Frame").isEmpty());
  preferences.setValue("LoginWindow Frame", "");
  EXPECT_TRUE(settings.frame("LoginWindow Frame").isEmpty());
}

}  // namespace
}  // namespace velto
