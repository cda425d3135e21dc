#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

#include "app/desktop/MusicPlayer.h"
#include "tests/app/desktopsvc/SinkRecorder.h"
#include "tests/app/core/EventLoopWait.h"

namespace velto {
namespace {

using namespace std::chrono_literals;

const QString kPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kPlayer = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

// Two seconds of 440 Hz, mono 16-bit at 22,050 Hz.
bool writeTone(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  const int rate = 22050, frames = rate * 2;
  QByteArray data;
  for (int i = 0; i < frames; ++i) {
    const auto v = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * i / rate));
    data.append(char(v & 0xff)).append(char((v >> 8) & 0xff));
  }
  auto u32 = [](quint32 v) { return QByteArray{} + char(v) + char(v >> 8) + char(v >> 16) + char(v >> 24); };
  auto u16 = [](quint16 v) { return QByteArray{} + char(v) + char(v >> 8); };
  file.write("RIFF" + u32(36 + data.size()) + "WAVEfmt " + u32(16) + u16(1) + u16(1) + u32(rate) + u32(rate * 2) +
             u16(2) + u16(16) + "data" + u32(data.size()) + data);
  return file.flush();
}

// mpv with its MPRIS plug-in, looping a tone into ci-env's null sink.
class Mpv {
 public:
  bool start(const QString& file, int volume) {
    const QString mpv = QStandardPaths::findExecutable(QStringLiteral("mpv"));
    if (mpv.isEmpty() || !QFile::exists(QStringLiteral("/etc/mpv/scripts/mpris.so"))) return false;
    mProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    mProcess.start(mpv, {QStringLiteral("--no-video"), QStringLiteral("--no-terminal"), QStringLiteral("--ao=pulse"),
                         QStringLiteral("--loop-file=inf"), QStringLiteral("--volume=%1").arg(volume), file});
    return mProcess.waitForStarted(10000);
  }
  ~Mpv() {
    mProcess.terminate();
    if (!mProcess.waitForFinished(5000)) mProcess.kill(), mProcess.waitForFinished(5000);
  }
  // The player's bus name, once it has one and plays.
  QString waitPlaying() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
      for (const QString& name : bus.interface()->registeredServiceNames().value()) {
        if (name.startsWith(QStringLiteral("org.mpris.MediaPlayer2.")) && property(name, "PlaybackStatus") == "Playing") {
          return name;
        }
      }
      QTest::qWait(100);
    }
    return {};
  }
  static QVariant property(const QString& service, const char* name) {
    QDBusMessage get = QDBusMessage::createMethodCall(service, kPath, kProperties, QStringLiteral("Get"));
    get << kPlayer << QString::fromLatin1(name);
    QDBusReply<QDBusVariant> reply = QDBusConnection::sessionBus().call(get, QDBus::Block, 5000);
    return reply.isValid() ? reply.value().variant() : QVariant();
  }
  static void pause(const QString& service) {
    QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(service, kPath, kPlayer, QStringLiteral("Pause")),
                                       QDBus::Block, 5000);
  }
  // Waits until a property reads as wanted.
  static bool waitProperty(const QString& service, const char* name, const QVariant& wanted) {
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
      if (property(service, name) == wanted) return true;
      QTest::qWait(50);
    }
    return false;
  }

 private:
  QProcess mProcess;
};

QList<int> steps(const QSignalSpy& spy) {
  QList<int> out;
  for (const QList<QVariant>& args : spy) out << args.at(0).toInt();
  return out;
}

struct FadeCase {
  int volume;
  QList<int> fade;
};

class MusicPlayerFade : public ::testing::TestWithParam<FadeCase> {};

// A playing player is paused for the call and faded back in afterwards, to the
// volume it had.
TEST_P(MusicPlayerFade, PausedForTheCallAndFadedBackIn) {
  if (!QDBusConnection::sessionBus().isConnected() || qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
    GTEST_SKIP() << "no session bus or PulseAudio (run in scripts/ci-env)";
  }
  QTemporaryDir folder;
  const QString tone = folder.filePath(QStringLiteral("tone.wav"));
  ASSERT_TRUE(writeTone(tone));
  test::SinkRecorder recorder;  // before mpv, whose stream then goes to it
  recorder.open();
  Mpv mpv;
  if (!mpv.start(tone, GetParam().volume)) GTEST_SKIP() << "mpv with mpv-mpris is not installed (scripts/deps/app-desktop.txt)";
  const QString service = mpv.waitPlaying();
  ASSERT_FALSE(service.isEmpty()) << "mpv did not play on the bus";
  if (GetParam().volume == 100 && recorder.start()) {
    EXPECT_TRUE(recorder.heardSound(10000)) << "mpv is not heard";
  }

  MusicPlayer music(QDBusConnection::sessionBus(), MusicPlayer::Options{std::chrono::milliseconds(50), std::chrono::milliseconds(5000)});
  QSignalSpy checked(&music, &MusicPlayer::stopChecked);
  QSignalSpy stepped(&music, &MusicPlayer::volumeStepped);
  QSignalSpy finished(&music, &MusicPlayer::fadeInFinished);
  QSignalSpy nowPlaying(&music, &MusicPlayer::nowPlayingChanged);
  ASSERT_TRUE(test::waitForSignals(nowPlaying, 1, 15s));
  // A change of the playback status alone also signals; on a loaded machine the
  // first can come before the player's title has been read.
  const QString description = QStringLiteral("\u266B tone.wav");
  for (QDeadlineTimer deadline(15000); music.currentTrackDescription() != description && !deadline.hasExpired();) {
    nowPlaying.wait(100);
  }
  EXPECT_EQ(music.currentTrackDescription(), description);

  music.stopIfPlaying();
  ASSERT_TRUE(test::waitForSignals(checked, 1, 15s));
  EXPECT_TRUE(checked.at(0).at(0).toBool());
  EXPECT_EQ(music.savedVolume(), GetParam().volume);
  EXPECT_TRUE(Mpv::waitProperty(service, "PlaybackStatus", QStringLiteral("Paused")));

  music.resumePlaying();
  ASSERT_TRUE(test::waitForSignals(finished, 1, 15s));
  EXPECT_EQ(steps(stepped), GetParam().fade);
  EXPECT_EQ(music.savedVolume(), 0);
  EXPECT_TRUE(Mpv::waitProperty(service, "PlaybackStatus", QStringLiteral("Playing")));
  EXPECT_TRUE(Mpv::waitProperty(service, "Volume", GetParam().volume / 100.0));

  // Nothing more to resume.
  music.resumePlaying();
  QTest::qWait(200);
  EXPECT_EQ(stepped.count(), GetParam().fade.size());
}

INSTANTIATE_TEST_SUITE_P(Volumes, MusicPlayerFade,
                         ::testing::Values(FadeCase{100, {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 100}},
                                           FadeCase{5, {0, 1, 2, 3, 4, 5, 5}},
                                           FadeCase{25, {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 25}}));

// A call shorter than the player's answer: the resume asked for before the
// pause was confirmed still brings the music back, once.
TEST(MusicPlayer, AResumeBeforeThePauseWasConfirmedStillResumes) {
  if (!QDBusConnection::sessionBus().isConnected() || qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
    GTEST_SKIP() << "no session bus or PulseAudio (run in scripts/ci-env)";
  }
  QTemporaryDir folder;
  const QString tone = folder.filePath(QStringLiteral("tone.wav"));
  ASSERT_TRUE(writeTone(tone));
  Mpv mpv;
  if (!mpv.start(tone, 40)) GTEST_SKIP() << "mpv with mpv-mpris is not installed (scripts/deps/app-desktop.txt)";
  const QString service = mpv.waitPlaying();
  ASSERT_FALSE(service.isEmpty()) << "mpv did not play on the bus";
  MusicPlayer music(QDBusConnection::sessionBus(), MusicPlayer::Options{std::chrono::milliseconds(20), std::chrono::milliseconds(5000)});
  QSignalSpy checked(&music, &MusicPlayer::stopChecked);
  QSignalSpy finished(&music, &MusicPlayer::fadeInFinished);
  music.stopIfPlaying();
  music.resumePlaying();  // before any answer of the bus
  ASSERT_TRUE(test::waitForSignals(checked, 1, 15s));
  EXPECT_TRUE(checked.at(0).at(0).toBool());
  ASSERT_TRUE(test::waitForSignals(finished, 1, 15s));
  EXPECT_EQ(finished.count(), 1);
  EXPECT_TRUE(Mpv::waitProperty(service, "PlaybackStatus", QStringLiteral("Playing")));
}

TEST(MusicPlayer, APlayerTheUserPausedOrSilencedStaysAlone) {
  if (!QDBusConnection::sessionBus().isConnected() || qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
    GTEST_SKIP() << "no session bus or PulseAudio (run in scripts/ci-env)";
  }
  QTemporaryDir folder;
  const QString tone = folder.filePath(QStringLiteral("tone.wav"));
  ASSERT_TRUE(writeTone(tone));
  for (const bool silenced : {false, true}) {
    SCOPED_TRACE(silenced ? "volume 0" : "paused by the user");
    Mpv mpv;
    if (!mpv.start(tone, silenced ? 0 : 60)) GTEST_SKIP() << "mpv with mpv-mpris is not installed";
    const QString service = mpv.waitPlaying();
    ASSERT_FALSE(service.isEmpty());
    if (!silenced) {
      Mpv::pause(service);
      ASSERT_TRUE(Mpv::waitProperty(service, "PlaybackStatus", QStringLiteral("Paused")));
    }
    MusicPlayer music;
    QSignalSpy checked(&music, &MusicPlayer::stopChecked);
    QSignalSpy stepped(&music, &MusicPlayer::volumeStepped);
    music.stopIfPlaying();
    ASSERT_TRUE(test::waitForSignals(checked, 1, 15s));
    EXPECT_FALSE(checked.at(0).at(0).toBool());
    music.resumePlaying();
    EXPECT_EQ(music.savedVolume(), 0);
    EXPECT_EQ(stepped.count(), 0);
    EXPECT_EQ(Mpv::property(service, "PlaybackStatus"), silenced ? QStringLiteral("Playing") : QStringLiteral("Paused"));
  }
}

// The player quit during the call: nothing at the call's end, the volume kept;
// the player back under its name is resumed at the next end.
TEST(MusicPlayer, APlayerThatQuitIsResumedWhenBack) {
  if (!QDBusConnection::sessionBus().isConnected() || qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
    GTEST_SKIP() << "no session bus or PulseAudio (run in scripts/ci-env)";
  }
  QTemporaryDir folder;
  const QString tone = folder.filePath(QStringLiteral("tone.wav"));
  ASSERT_TRUE(writeTone(tone));
  MusicPlayer music(QDBusConnection::sessionBus(), MusicPlayer::Options{std::chrono::milliseconds(20), std::chrono::milliseconds(5000)});
  QSignalSpy checked(&music, &MusicPlayer::stopChecked);
  QSignalSpy skipped(&music, &MusicPlayer::resumeSkipped);
  QSignalSpy finished(&music, &MusicPlayer::fadeInFinished);
  QString first;
  {
    Mpv mpv;
    if (!mpv.start(tone, 60)) GTEST_SKIP() << "mpv with mpv-mpris is not installed";
    first = mpv.waitPlaying();
    ASSERT_FALSE(first.isEmpty());
    music.stopIfPlaying();
    ASSERT_TRUE(test::waitForSignals(checked, 1, 15s));
    ASSERT_TRUE(checked.at(0).at(0).toBool());
  }
  // Gone from the bus before the call ends.
  QDeadlineTimer gone(10000);
  while (QDBusConnection::sessionBus().interface()->isServiceRegistered(first) && !gone.hasExpired()) QTest::qWait(50);
  music.resumePlaying();
  ASSERT_TRUE(test::waitForSignals(skipped, 1, 15s));
  EXPECT_EQ(music.savedVolume(), 60);
  EXPECT_EQ(finished.count(), 0);

  Mpv again;
  ASSERT_TRUE(again.start(tone, 30));
  const QString second = again.waitPlaying();
  ASSERT_EQ(second, first);
  music.resumePlaying();
  ASSERT_TRUE(test::waitForSignals(finished, 1, 15s));
  EXPECT_TRUE(Mpv::waitProperty(second, "Volume", 0.6));
}

TEST(MusicPlayer, NoPlayerMeansNothingWaits) {
  if (!QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "no session bus";
  for (const QString& name : QDBusConnection::sessionBus().interface()->registeredServiceNames().value()) {
    ASSERT_FALSE(name.startsWith(QStringLiteral("org.mpris.MediaPlayer2."))) << "a player runs";
  }
  MusicPlayer music;
  QSignalSpy checked(&music, &MusicPlayer::stopChecked);
  QSignalSpy stepped(&music, &MusicPlayer::volumeStepped);
  music.stopIfPlaying();
  ASSERT_TRUE(test::waitForSignals(checked, 1, 15s));  // answered by the bus itself, not by a time-out
  EXPECT_FALSE(checked.at(0).at(0).toBool());
  music.resumePlaying();
  EXPECT_EQ(stepped.count(), 0);
  EXPECT_EQ(music.currentTrackDescription(), QString());

  MusicPlayer offline(QDBusConnection(QStringLiteral("never-connected")));
  QSignalSpy offlineChecked(&offline, &MusicPlayer::stopChecked);
  offline.stopIfPlaying();
  EXPECT_EQ(offlineChecked.count(), 1);  // at once
}

}  // namespace
}  // namespace velto
