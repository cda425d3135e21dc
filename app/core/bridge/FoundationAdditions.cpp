/*
 * Creates directory paths step by step, cuts the domain off an address, and hands tasks to the
 * thread of the Qt application object. Both posting forms share one helper, which either runs the
 * task at once or queues it.
 */
#include "app/core/bridge/FoundationAdditions.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QThread>

namespace velto {

bool createDirectoriesAtPath(const QString& path, std::optional<QFileDevice::Permissions> permissions) {
  if (path.isEmpty()) return false;
  const QString clean = QDir::cleanPath(path);
  // Keeping the empty parts preserves a leading slash: "/a/b" splits into "", "a", "b" and grows
  // as "", "/a", "/a/b".
  const QStringList parts = clean.split(QLatin1Char('/'), Qt::KeepEmptyParts);
  QString prefix;
  for (int i = 0; i < parts.size(); ++i) {
    if (i > 0) prefix += QLatin1Char('/');
    prefix += parts[i];
    if (prefix.isEmpty()) continue;  // the root of an absolute path
    if (QFileInfo::exists(prefix)) continue;
    QDir dir;
    const bool made = permissions ? dir.mkdir(prefix, *permissions) : dir.mkdir(prefix);
    if (!made) return false;
  }
  // A file where the last directory should be is not a directory path.
  return QFileInfo(clean).isDir();
}

QString stringByTrimmingDomain(const QString& text) {
  const qsizetype at = text.indexOf(QLatin1Char('@'));
  return at < 0 ? text : text.left(at);
}

namespace {
void toMainThread(bool guarded, const QPointer<QObject>& context, std::function<void()> task) {
  auto* app = QCoreApplication::instance();
  // Without an application object there is no thread to post to, and the task is dropped.
  if (!app) return;
  if (QThread::currentThread() == app->thread()) {
    if (!guarded || context) task();
    return;
  }
  QMetaObject::invokeMethod(
      app,
      [guarded, context, task = std::move(task)] {
        // Tested when the task is due, not when it was posted, since the context may be destroyed
        // while it waits in the queue.
        if (guarded && !context) return;
        task();
      },
      Qt::QueuedConnection);
}
}  // namespace

void postOnMainThread(std::function<void()> task) { toMainThread(false, {}, std::move(task)); }

void postOnMainThread(const QPointer<QObject>& context, std::function<void()> task) {
  toMainThread(true, context, std::move(task));
}

}  // namespace velto
