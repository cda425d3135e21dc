#include "app/desktop/LogindSleep.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QLoggingCategory>

namespace velto {

namespace {

Q_LOGGING_CATEGORY(lcSleep, "velto.desktop.sleep")

constexpr const char* kService = "org.freedesktop.login1";
constexpr const char* kPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";

}  // namespace

LogindSleep::LogindSleep(QDBusConnection systemBus, QObject* parent) : QObject(parent), mBus(std::move(systemBus)) {}

LogindSleep::~LogindSleep() { releaseInhibitor(); }

bool LogindSleep::start() {
  if (!mBus.isConnected()) {
    qCWarning(lcSleep) << "no system bus: sleep is not watched";
    return false;
  }
  mBus.connect(QString::fromLatin1(kService), QString::fromLatin1(kPath), QString::fromLatin1(kManager),
               QStringLiteral("PrepareForSleep"), this, SLOT(onPrepareForSleep(bool)));
  takeInhibitor();
  return true;
}

void LogindSleep::takeInhibitor() {
  if (mInhibitor >= 0 || mAsking) return;
  mAsking = true;
  QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                                     QString::fromLatin1(kManager), QStringLiteral("Inhibit"));
  call << QStringLiteral("sleep") << QStringLiteral("Velto5") << QStringLiteral("Logging out before sleep")
       << QStringLiteral("delay");
  auto* watcher = new QDBusPendingCallWatcher(mBus.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    mAsking = false;
    QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
    if (reply.isError()) {
      qCWarning(lcSleep) << "no sleep inhibitor:" << reply.error().message();
      return;
    }
    if (mSleeping || mInhibitor >= 0) return;  // granted too late: going to sleep already
    const int fd = ::fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 3);
    if (fd < 0) return;
    mInhibitor = fd;
    emit inhibitorTaken();
  });
}

void LogindSleep::releaseInhibitor() {
  if (mInhibitor < 0) return;
  ::close(mInhibitor);
  mInhibitor = -1;
}

void LogindSleep::onPrepareForSleep(bool start) {
  if (start) {
    if (mSleeping) return;
    mSleeping = true;
    emit willSleep();
    return;
  }
  if (!mSleeping) return;
  mSleeping = false;
  releaseInhibitor();  // in case readyToSleep never came
  emit wokeUp();
  takeInhibitor();
}

void LogindSleep::readyToSleep() {
  if (mSleeping) releaseInhibitor();
}

}  // namespace velto
