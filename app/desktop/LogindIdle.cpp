#include "app/desktop/LogindIdle.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QLoggingCategory>

namespace velto {

namespace {
Q_LOGGING_CATEGORY(lcIdle, "velto.desktop.idle")
}  // namespace

LogindIdle::LogindIdle(QDBusConnection systemBus, QObject* parent) : QObject(parent), mBus(std::move(systemBus)) {}

LogindIdle::~LogindIdle() {
  if (mFd >= 0) ::close(mFd);
}

void LogindIdle::hold(const QString& why) {
  mWanted = true;
  mWhy = why;
  if (mFd >= 0 || mAsking) return;
  if (!mBus.isConnected()) {
    emit refused(QStringLiteral("no system bus"));
    return;
  }
  mAsking = true;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
      QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
  call << QStringLiteral("idle") << QStringLiteral("Velto5") << why << QStringLiteral("block");
  auto* watcher = new QDBusPendingCallWatcher(mBus.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    mAsking = false;
    QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
    if (reply.isError()) {
      qCWarning(lcIdle) << "no idle inhibitor:" << reply.error().message();
      emit refused(reply.error().message());
      return;
    }
    if (!mWanted) return;  // released meanwhile: the reply's descriptor closes with it
    const int fd = ::fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 3);
    if (fd < 0) return;
    mFd = fd;
    emit taken();
  });
}

void LogindIdle::release() {
  mWanted = false;
  if (mFd < 0) return;
  ::close(mFd);
  mFd = -1;
}

}  // namespace velto
