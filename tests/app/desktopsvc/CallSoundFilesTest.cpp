// The hold music and sound emoticons a preference names: a file of the sound
// folder by name, or an existing file by absolute path; nothing else. The
// call's other choices as the settings hold them.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/core/services/Settings.h"
#include "app/shell/CallSettings.h"
#include "platform/FakePreferences.h"

namespace velto {
namespace {

TEST(CallSoundFilesTest, NamesStayInTheSoundFolder) {
  QTemporaryDir root;
  const QString sounds = root.path() + QStringLiteral("/sounds");
  ASSERT_TRUE(QDir().mkpath(sounds + QStringLiteral("/sub")));
  for (const QString& f : {sounds + "/gong.wav", sounds + "/sub/x.wav", root.path() + "/secret.wav"}) {
    QFile file(f);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  const struct {
    QString value;
    std::optional<QString> path;
  } cases[] = {
      {QStringLiteral("gong.wav"), sounds + "/gong.wav"},
      {root.path() + "/secret.wav", root.path() + "/secret.wav"},  // an absolute path the user chose
      {QStringLiteral("None"), std::nullopt},
      {QString(), std::nullopt},
      {QStringLiteral("missing.wav"), std::nullopt},
      {QStringLiteral("../secret.wav"), std::nullopt},
      {QStringLiteral("sub/x.wav"), std::nullopt},
      {QStringLiteral(".."), std::nullopt},
      {root.path() + "/nothing.wav", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CallSettings::soundFile(sounds, c.value), c.path) << c.value.toStdString();
}

TEST(CallSoundFilesTest, TheCallReadsTheSettingsWhenItNeedsThem) {
  QTemporaryDir root;
  platform::FakePreferences preferences;
  Settings settings(preferences);
  settings.registerDefaults();
  const QString fallback = root.path() + QStringLiteral("/fallback");
  CallSettings call(settings, root.path(), fallback);
  ASSERT_TRUE(QDir().mkpath(root.path() + QStringLiteral("/rec")));
  QFile music(root.path() + QStringLiteral("/hold.wav"));
  ASSERT_TRUE(music.open(QIODevice::WriteOnly));
  // Recordings follow "saveLocation" only while it names a folder.
  for (const auto& [chosen, folder] : {std::pair{root.path() + "/rec", root.path() + "/rec"},
                                       std::pair{root.path() + "/hold.wav", fallback},
                                       std::pair{root.path() + "/gone", fallback}, std::pair{QString(), fallback}}) {
    settings.setString(QStringLiteral("saveLocation"), chosen);
    EXPECT_EQ(call.recordingFolder(), folder) << chosen.toStdString();
  }
  // A change made during the call counts for what the call does next.
  settings.setString(QStringLiteral("holdMusic"), QStringLiteral("hold.wav"));
  EXPECT_EQ(call.holdMusic(), root.path() + "/hold.wav");
  settings.setString(QStringLiteral("holdMusic"), QStringLiteral("None"));
  EXPECT_EQ(call.holdMusic(), std::nullopt);
  settings.setBool(QStringLiteral("pauseiTunesForCall"), false);
  settings.setInt(QStringLiteral("dtmfTonesType"), 2);
  EXPECT_FALSE(call.pauseMusicForCall());
  EXPECT_EQ(call.dtmfTonesType(), 2);
  settings.setInt(QStringLiteral("inputVolume"), 60);
  EXPECT_EQ(call.inputVolume(), 60);
  settings.setString(QStringLiteral("soundEmoticon3"), QStringLiteral("hold.wav"));
  EXPECT_EQ(call.soundEmoticon(3), root.path() + "/hold.wav");
  EXPECT_EQ(call.soundEmoticon(8), std::nullopt);
}

}  // namespace
}  // namespace velto
