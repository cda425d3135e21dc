#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "app/desktop/DesktopSounds.h"
#include "app/core/services/Settings.h"
#include "platform/FakePreferences.h"
#include "platform/PulseSoundPlayer.h"
#include "tests/app/desktopsvc/SinkRecorder.h"

namespace velto {
namespace {

// The settings whose values name sound files.
bool namesSound(const QString& key) {
  return key.endsWith(QStringLiteral("_sound")) || key == QStringLiteral("holdMusic") ||
         key.startsWith(QStringLiteral("soundEmoticon"));
}

TEST(DesktopSounds, EveryDefaultSoundIsMadeAndReadable) {
  int sounds = 0;
  for (const SettingDefault& row : Settings::registeredDefaults()) {
    const QString key = QString::fromLatin1(row.key);
    if (!namesSound(key) || row.value.toString().isEmpty()) continue;
    SCOPED_TRACE(row.key);
    const std::optional<QString> path = soundPathForValue(soundFolder(), row.value.toString());
    ASSERT_TRUE(path);
    std::string error;
    const auto wav = platform::readWavSound(QFile::encodeName(*path).toStdString(), error);
    ASSERT_TRUE(wav) << error;
    EXPECT_GT(wav->data.size(), 1000u);  // the shortest is a 40 ms click
    ++sounds;
  }
  EXPECT_EQ(sounds, 16);  // the eight of the set, the hold music, seven emoticons
}

TEST(DesktopSounds, PathsOutsideTheFolderAreRefused) {
  struct Case {
    const char* value;
    bool plays;
    bool refused;
  };
  const Case cases[] = {
      {"", false, false},
      {"../secret.wav", false, true},
      {"Default.veltoSoundSet/../../x.wav", false, true},
      {"/etc/passwd", false, true},
      {"alarm.wav", true, false},
      {"Default.veltoSoundSet/Alert.wav", true, false},
      {"..wav", true, false},  // a name, not a step up
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    QString refused;
    const auto path = soundPathForValue(QStringLiteral("/snd"), QString::fromUtf8(c.value), &refused);
    EXPECT_EQ(path.has_value(), c.plays);
    EXPECT_EQ(!refused.isEmpty(), c.refused);
    if (path) {
      EXPECT_TRUE(path->startsWith(QStringLiteral("/snd/")));
    }
  }
  platform::FakePreferences preferences;
  Settings settings(preferences);
  settings.setString(QStringLiteral("alert_sound"), QStringLiteral("../../etc/x.wav"));
  DesktopSounds sounds(settings);
  QSignalSpy failed(&sounds, &DesktopSounds::failed);
  EXPECT_FALSE(sounds.playSoundWithPrefsKey(QStringLiteral("alert_sound")));
  ASSERT_EQ(failed.count(), 1);
  EXPECT_TRUE(failed.at(0).at(0).toString().contains(QStringLiteral("..")));
}

// The user's own files are kept as full paths: played while they are still
// readable regular WAV files, whatever the name points at.
TEST(DesktopSounds, OwnFilesPlayOnlyWhileTheyAreReadableWavFiles) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString own = dir.filePath(QStringLiteral("own.wav"));
  ASSERT_TRUE(QFile::copy(soundFolder() + QStringLiteral("/alarm.wav"), own));
  ASSERT_TRUE(QFile::copy(own, dir.filePath(QStringLiteral("wave-named.txt"))));
  ASSERT_TRUE(QFile::link(own, dir.filePath(QStringLiteral("link.wav"))));
  ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), dir.filePath(QStringLiteral("device.wav"))));
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.wav")));
  ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("pipe.wav"))).constData(), 0600), 0);
  {
    QFile text(dir.filePath(QStringLiteral("text.wav")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("RIFF but no wave at all");
  }
  const QString canonical = QFileInfo(own).canonicalFilePath();
  struct Case {
    const char* name;
    const char* plays;  // the path played, or nothing
  };
  const Case cases[] = {
      {"own.wav", "own"},       {"link.wav", "own"},       {"gone.wav", nullptr},
      {"folder.wav", nullptr},  {"pipe.wav", nullptr},     {"device.wav", nullptr},
      {"text.wav", nullptr},    {"wave-named.txt", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QString refused;
    const auto path = soundPathForValue(QStringLiteral("/snd"), dir.filePath(QString::fromUtf8(c.name)), &refused);
    EXPECT_EQ(path.has_value(), c.plays != nullptr);
    EXPECT_EQ(refused.isEmpty(), c.plays != nullptr) << refused.toStdString();
    if (path) {
      EXPECT_EQ(*path, canonical);
    }
  }
  if (::geteuid() != 0) {
    // Root reads every file: the case holds only for an ordinary user.
    ASSERT_TRUE(QFile::setPermissions(own, QFileDevice::WriteOwner));
    QString refused;
    EXPECT_FALSE(soundPathForValue(QStringLiteral("/snd"), own, &refused));
    EXPECT_EQ(refused, QStringLiteral("an unreadable file"));
    ASSERT_TRUE(QFile::setPermissions(own, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
  }

  // Played from the setting, and heard.
  platform::FakePreferences preferences;
  Settings settings(preferences);
  settings.setString(QStringLiteral("alert_sound"), dir.filePath(QStringLiteral("pipe.wav")));
  DesktopSounds sounds(settings);
  QSignalSpy failed(&sounds, &DesktopSounds::failed);
  EXPECT_FALSE(sounds.playSoundWithPrefsKey(QStringLiteral("alert_sound")));
  ASSERT_EQ(failed.count(), 1);
  EXPECT_TRUE(failed.at(0).at(0).toString().contains(QStringLiteral("not a regular file")));
  test::SinkRecorder recorder;
  if (!recorder.start()) GTEST_SKIP() << "no PulseAudio server or parec (run in scripts/ci-env)";
  EXPECT_FALSE(recorder.heardSound(300)) << "the sink was not silent before";
  settings.setString(QStringLiteral("alert_sound"), own);
  ASSERT_TRUE(sounds.playSoundWithPrefsKey(QStringLiteral("alert_sound")));
  EXPECT_TRUE(recorder.heardSound(10000));
  EXPECT_TRUE(sounds.player().waitIdle(std::chrono::seconds(10)));
  QTest::qWait(0);
  EXPECT_EQ(failed.count(), 1);
}

TEST(DesktopSounds, BrokenFilesAreReported) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  QFile broken(folder.filePath(QStringLiteral("broken.wav")));
  ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
  broken.write("RIFF\x10\0\0\0WAVEfmt ", 16);
  broken.close();
  platform::FakePreferences preferences;
  Settings settings(preferences);
  DesktopSounds sounds(settings, folder.path());
  QSignalSpy failed(&sounds, &DesktopSounds::failed);
  EXPECT_FALSE(sounds.playSoundNamed(QStringLiteral("broken.wav")));
  EXPECT_FALSE(sounds.playSoundNamed(QStringLiteral("missing.wav")));
  ASSERT_EQ(failed.count(), 2);
  EXPECT_TRUE(failed.at(0).at(0).toString().contains(QStringLiteral("broken.wav")));
}

TEST(DesktopSounds, TheSoundReachesTheSpeaker) {
  test::SinkRecorder recorder;
  if (!recorder.start()) GTEST_SKIP() << "no PulseAudio server or parec (run in scripts/ci-env)";
  EXPECT_FALSE(recorder.heardSound(300)) << "the sink was not silent before";
  platform::FakePreferences preferences;
  Settings settings(preferences);
  settings.registerDefaults();
  DesktopSounds sounds(settings);
  QSignalSpy failed(&sounds, &DesktopSounds::failed);
  ASSERT_TRUE(sounds.playSoundWithPrefsKey(QStringLiteral("login_sound")));
  EXPECT_TRUE(recorder.heardSound(10000));
  EXPECT_TRUE(sounds.player().waitIdle(std::chrono::seconds(10)));
  QTest::qWait(0);
  EXPECT_EQ(failed.count(), 0) << (failed.isEmpty() ? "" : failed.at(0).at(0).toString().toStdString());
  EXPECT_EQ(sounds.player().finished(), 1u);
}

}  // namespace
}  // namespace velto
