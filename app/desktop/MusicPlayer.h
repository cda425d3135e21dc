#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <chrono>

#include "app/core/presence/NowPlaying.h"

namespace velto {

// Pauses the desktop's music player (MPRIS on the session bus) for a call and
// brings it back afterwards with the volume faded in; keeps the now-playing
// text from the players' PropertiesChanged. Only asynchronous calls: a player
// that does not answer delays nothing. A player that was not playing, or
// played at volume 0 (MPRIS has no mute), is left alone and never resumed.
// Main thread.
class MusicPlayer : public QObject, public NowPlaying {
  Q_OBJECT

 public:
  struct Options {
    std::chrono::milliseconds fadeInterval{200};
    std::chrono::milliseconds callTimeout{5000};
  };

  explicit MusicPlayer(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);
  MusicPlayer(QDBusConnection bus, Options options, QObject* parent = nullptr);

  // Pauses a playing player for a call; stopChecked tells what was decided.
  void stopIfPlaying();
  // Resumes what stopIfPlaying paused (once its check has answered, when it
  // has not yet): volume 0, play, then a fade-in to the
  // saved volume in steps of max(1, saved / 10). When that player (its bus
  // name) no longer runs, nothing happens and the volume stays saved.
  void resumePlaying();
  // "♫ name - artist", "♫ name", or "" when nothing plays.
  QString currentTrackDescription() const override;

  int savedVolume() const { return mSavedVolume; }
  bool fading() const { return mFadeTimer.isActive(); }

 signals:
  void stopChecked(bool paused);
  void volumeStepped(int volume);
  void fadeInFinished();
  void resumeSkipped(const QString& reason);
  void nowPlayingChanged();

 private slots:
  void onPropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated);

 private:
  template <typename Done>
  void findPlayer(Done done);
  void call(const QString& service, const QString& method, const QVariantList& args = {});
  void setVolume(int volume);
  void fadeTick();
  void readTrack(const QString& service);
  void applyProperties(const QVariantMap& properties);
  void stopDone(bool paused);

  QDBusConnection mBus;
  Options mOptions;
  QString mPausedService;  // the player this application paused
  int mSavedVolume = 0;
  int mRestoredVolume = 0;
  QTimer mFadeTimer;
  bool mPlaying = false;
  QString mTrackName;
  QString mTrackArtist;
  quint64 mStopSerial = 0;
  bool mStopPending = false;      // a stop check is on its way
  bool mResumeAfterStop = false;  // resumePlaying came before its answer
};

}  // namespace velto
