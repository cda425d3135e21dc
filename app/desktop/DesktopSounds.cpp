#include "app/desktop/DesktopSounds.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QFile>

#include "app/desktop/Settings.h"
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

std::optional<QString> soundPathForValue(const QString& folder, const QString& value, QString* refused) {
  if (value.isEmpty()) return std::nullopt;
  QString why;
  if (value.startsWith(u'/')) {
    why = QStringLiteral("an absolute path");
  } else if (value.split(u'/').contains(QStringLiteral(".."))) {
    why = QStringLiteral("a path with \"..\"");
  } else if (value.contains(QChar(0))) {
    why = QStringLiteral("a path with a NUL");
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
