#include "app/desktop/MusicPlayer.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QLoggingCategory>

#include <algorithm>
#include <cmath>

namespace velto {

namespace {

Q_LOGGING_CATEGORY(lcMusic, "velto.desktop.music")

const QString kPrefix = QStringLiteral("org.mpris.MediaPlayer2.");
const QString kPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kPlayer = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

// a{sv} values may arrive still marshalled.
QVariantMap toMap(const QVariant& value) {
  if (value.canConvert<QDBusArgument>()) {
    QVariantMap map;
    value.value<QDBusArgument>() >> map;
    return map;
  }
  return value.toMap();
}

QVariant unwrap(const QVariant& value) {
  return value.canConvert<QDBusVariant>() ? value.value<QDBusVariant>().variant() : value;
}

}  // namespace

MusicPlayer::MusicPlayer(QDBusConnection bus, QObject* parent) : MusicPlayer(std::move(bus), Options{}, parent) {}

MusicPlayer::MusicPlayer(QDBusConnection bus, Options options, QObject* parent)
    : QObject(parent), mBus(std::move(bus)), mOptions(options) {
  mFadeTimer.setInterval(mOptions.fadeInterval);
  connect(&mFadeTimer, &QTimer::timeout, this, &MusicPlayer::fadeTick);
  if (!mBus.isConnected()) {
    qCWarning(lcMusic) << "no session bus: the music player is not watched";
    return;
  }
  mBus.connect(QString(), kPath, kProperties, QStringLiteral("PropertiesChanged"), this,
               SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
  findPlayer([this](const QStringList& players) {
    if (!players.isEmpty()) readTrack(players.first());
  });
}

template <typename Done>
void MusicPlayer::findPlayer(Done done) {
  if (!mBus.isConnected()) {
    done(QStringList());
    return;
  }
  QDBusMessage list = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                     QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListNames"));
  auto* watcher = new QDBusPendingCallWatcher(mBus.asyncCall(list, int(mOptions.callTimeout.count())), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [done](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    QDBusPendingReply<QStringList> reply = *w;
    QStringList players;
    if (!reply.isError()) {
      for (const QString& name : reply.value()) {
        if (name.startsWith(kPrefix)) players << name;
      }
    }
    players.sort();
    done(players);
  });
}

void MusicPlayer::stopIfPlaying() {
  const quint64 serial = ++mStopSerial;
  mStopPending = true;
  findPlayer([this, serial](const QStringList& players) {
    if (serial != mStopSerial) return;
    const QString service = players.value(0);
    if (service.isEmpty()) {
      stopDone(false);
      return;
    }
    QDBusMessage get = QDBusMessage::createMethodCall(service, kPath, kProperties, QStringLiteral("GetAll"));
    get << kPlayer;
    auto* watcher = new QDBusPendingCallWatcher(mBus.asyncCall(get, int(mOptions.callTimeout.count())), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, service, serial](QDBusPendingCallWatcher* w) {
      w->deleteLater();
      if (serial != mStopSerial) return;
      QDBusPendingReply<QVariantMap> reply = *w;
      if (reply.isError()) {
        qCInfo(lcMusic) << "music player" << service << "did not answer:" << reply.error().message();
        stopDone(false);
        return;
      }
      const QVariantMap properties = reply.value();
      const bool playing = unwrap(properties.value(QStringLiteral("PlaybackStatus"))).toString() == QStringLiteral("Playing");
      const int volume = std::clamp(
          static_cast<int>(std::lround(unwrap(properties.value(QStringLiteral("Volume"), 0.0)).toDouble() * 100)), 0, 100);
      if (!playing || volume == 0) {
        stopDone(false);
        return;
      }
      // A fade-in of an earlier call ends here; its reached volume is the one to come back to.
      mFadeTimer.stop();
      mSavedVolume = volume;
      mPausedService = service;
      call(service, QStringLiteral("Pause"));
      stopDone(true);
    });
  });
}

// A resume asked for while the check was still on its way (a short call)
// follows it, so the player is never left paused.
void MusicPlayer::stopDone(bool paused) {
  mStopPending = false;
  emit stopChecked(paused);
  if (!mResumeAfterStop) return;
  mResumeAfterStop = false;
  if (paused) resumePlaying();
}

void MusicPlayer::resumePlaying() {
  if (mStopPending) {
    mResumeAfterStop = true;
    return;
  }
  if (mSavedVolume == 0) return;
  findPlayer([this](const QStringList& players) {
    if (mSavedVolume == 0) return;
    if (!players.contains(mPausedService)) {
      // Another player is not ours to start; the saved volume is kept for a later resume.
      emit resumeSkipped(QStringLiteral("the music player that was paused does not run"));
      return;
    }
    mFadeTimer.stop();
    setVolume(0);
    call(mPausedService, QStringLiteral("Play"));
    mRestoredVolume = 0;
    mFadeTimer.start();
  });
}

void MusicPlayer::fadeTick() {
  int next = std::max(1, mSavedVolume / 10) + mRestoredVolume;
  bool last = false;
  if (next > mSavedVolume) {
    mFadeTimer.stop();
    next = mSavedVolume;
    mSavedVolume = 0;
    last = true;
  }
  setVolume(next);
  mRestoredVolume = next;
  if (last) emit fadeInFinished();
}

void MusicPlayer::setVolume(int volume) {
  QDBusMessage set = QDBusMessage::createMethodCall(mPausedService, kPath, kProperties, QStringLiteral("Set"));
  set << kPlayer << QStringLiteral("Volume") << QVariant::fromValue(QDBusVariant(volume / 100.0));
  mBus.asyncCall(set, int(mOptions.callTimeout.count()));
  emit volumeStepped(volume);
}

void MusicPlayer::call(const QString& service, const QString& method, const QVariantList& args) {
  QDBusMessage message = QDBusMessage::createMethodCall(service, kPath, kPlayer, method);
  message.setArguments(args);
  auto* watcher = new QDBusPendingCallWatcher(mBus.asyncCall(message, int(mOptions.callTimeout.count())), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [service, method](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    if (w->isError()) qCInfo(lcMusic) << method << "to" << service << "failed:" << w->error().message();
  });
}

void MusicPlayer::readTrack(const QString& service) {
  QDBusMessage get = QDBusMessage::createMethodCall(service, kPath, kProperties, QStringLiteral("GetAll"));
  get << kPlayer;
  auto* watcher = new QDBusPendingCallWatcher(mBus.asyncCall(get, int(mOptions.callTimeout.count())), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    QDBusPendingReply<QVariantMap> reply = *w;
    if (!reply.isError()) applyProperties(reply.value());
  });
}

void MusicPlayer::onPropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList&) {
  if (interface == kPlayer) applyProperties(changed);
}

void MusicPlayer::applyProperties(const QVariantMap& properties) {
  const auto status = properties.constFind(QStringLiteral("PlaybackStatus"));
  const auto metadata = properties.constFind(QStringLiteral("Metadata"));
  if (status == properties.constEnd() && metadata == properties.constEnd()) return;
  if (status != properties.constEnd()) mPlaying = unwrap(*status).toString() == QStringLiteral("Playing");
  if (metadata != properties.constEnd()) {
    const QVariantMap data = toMap(unwrap(*metadata));
    mTrackName = unwrap(data.value(QStringLiteral("xesam:title"))).toString();
    mTrackArtist = unwrap(data.value(QStringLiteral("xesam:artist"))).toStringList().join(QStringLiteral(", "));
  }
  emit nowPlayingChanged();
}

QString MusicPlayer::currentTrackDescription() const {
  if (!mPlaying || mTrackName.isEmpty()) return {};
  if (!mTrackArtist.isEmpty()) return tr("\u266B %1 - %2").arg(mTrackName, mTrackArtist);
  return tr("\u266B %1").arg(mTrackName);
}

}  // namespace velto
