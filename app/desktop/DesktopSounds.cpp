#include "app/desktop/DesktopSounds.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/core/services/Settings.h"
#include "platform/PulseSoundPlayer.h"

#ifndef VELTO_APP_SOUNDS_DIR
#define VELTO_APP_SOUNDS_DIR ""
#endif
#ifndef VELTO_INSTALLED_SOUNDS_DIR
#define VELTO_INSTALLED_SOUNDS_DIR ""
#endif

namespace velto {

namespace {
Q_LOGGING_CATEGORY(lcSounds, "velto.desktop.sounds")
}

QString soundFolder() {
  const QString override = qEnvironmentVariable("VELTO_SOUNDS");
  if (!override.isEmpty()) return override;
  for (const QString& candidate : {QStringLiteral(VELTO_INSTALLED_SOUNDS_DIR), QStringLiteral(VELTO_APP_SOUNDS_DIR)}) {
    if (!candidate.isEmpty() && QFileInfo(candidate).isDir()) return candidate;
  }
  return QStringLiteral(VELTO_APP_SOUNDS_DIR);
}

namespace {

// Why a file the user chose is not played now, or nothing when it may be:
// it must still be a regular file (links followed), readable, and a WAV by
// name and by its first bytes. Opened without blocking, so a pipe or a
// device under that name never holds the caller; the type is checked on the
// opened file itself.
QString ownSoundRefusal(const QString& path) {
  if (QFileInfo(path).suffix().compare(QStringLiteral("wav"), Qt::CaseInsensitive) != 0) {
    return QStringLiteral("not a WAV file");
  }
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return errno == ENOENT ? QStringLiteral("a file that is gone") : QStringLiteral("an unreadable file");
  QString why;
  struct stat st {};
  char head[12] = {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    why = QStringLiteral("not a regular file");
  } else if (::read(fd, head, sizeof head) != static_cast<ssize_t>(sizeof head) || std::memcmp(head, "RIFF", 4) != 0 ||
             std::memcmp(head + 8, "WAVE", 4) != 0) {
    why = QStringLiteral("not a WAV file");
  }
  ::close(fd);
  return why;
}

}  // namespace

std::optional<QString> soundPathForValue(const QString& folder, const QString& value, QString* refused) {
  if (value.isEmpty()) return std::nullopt;
  QString why;
  if (value.contains(QChar(0))) {
    why = QStringLiteral("a path with a NUL");
  } else if (value.startsWith(u'/')) {
    // The user's own file, chosen in the file dialog and stored as its full path.
    const QString path = QFileInfo(value).canonicalFilePath();
    why = path.isEmpty() ? QStringLiteral("a file that is gone") : ownSoundRefusal(path);
    if (why.isEmpty()) return path;
  } else if (value.split(u'/').contains(QStringLiteral(".."))) {
    why = QStringLiteral("a path with \"..\"");
  }
  if (!why.isEmpty()) {
    if (refused) *refused = why;
    return std::nullopt;
  }
  return folder + u'/' + value;
}

DesktopSounds::DesktopSounds(Settings& settings, QString folder, QObject* parent)
    : QObject(parent), mSettings(settings), mFolder(std::move(folder)) {
  // The player reports on its own thread; the report reaches us queued.
  mPlayer = std::make_unique<platform::PulseSoundPlayer>("Velto5", [this](const std::string& what) {
    QMetaObject::invokeMethod(this, [this, text = QString::fromStdString(what)] { report(text); }, Qt::QueuedConnection);
  });
}

DesktopSounds::~DesktopSounds() = default;

bool DesktopSounds::playSoundWithPrefsKey(const QString& prefsKey) {
  return playSoundNamed(mSettings.stringValue(prefsKey));
}

bool DesktopSounds::playSoundNamed(const QString& value) {
  QString refused;
  const std::optional<QString> path = soundPathForValue(mFolder, value, &refused);
  if (!path) {
    if (!refused.isEmpty()) report(QStringLiteral("sound refused, %1: %2").arg(refused, value));
    return false;
  }
  std::string error;
  if (!mPlayer->play(QFile::encodeName(*path).toStdString(), &error)) {
    report(QStringLiteral("sound not played: %1").arg(QString::fromStdString(error)));
    return false;
  }
  return true;
}

void DesktopSounds::report(const QString& reason) {
  qCWarning(lcSounds).noquote() << reason;
  emit failed(reason);
}

}  // namespace velto
