/*
 * Reads the call's preferences out of the settings and makes them usable: volumes are clamped,
 * folders checked and sound names turned into paths of existing files. Values are looked up on
 * each call, so a changed setting counts from the next read; only the two folders are fixed at
 * construction. Hold music and sound emoticons both go through soundFile().
 */
#include "app/shell/CallSettings.h"

#include <algorithm>

#include <QDir>
#include <QFileInfo>

#include "app/core/services/SettingKeys.h"
#include "app/core/services/Settings.h"

namespace velto {

CallSettings::CallSettings(const Settings& settings, QString soundFolder, QString defaultRecordingFolder)
    : mSettings(settings),
      mSoundFolder(std::move(soundFolder)),
      mDefaultRecordingFolder(defaultRecordingFolder.isEmpty() ? QDir::homePath() + QStringLiteral("/Desktop")
                                                               : std::move(defaultRecordingFolder)) {}

bool CallSettings::pauseMusicForCall() const { return mSettings.boolValue(keys::kPauseMusicForCall); }

std::optional<QString> CallSettings::holdMusic() const {
  return soundFile(mSoundFolder, mSettings.stringValue(keys::kHoldMusic));
}

int CallSettings::dtmfTonesType() const { return mSettings.intValue(keys::kDtmfTonesType); }

QString CallSettings::recordingFolder() const {
  const QString chosen = mSettings.stringValue(keys::kSaveLocation);
  // Checked on each call, so a chosen folder that has since been removed falls back to the
  // default.
  return !chosen.isEmpty() && QFileInfo(chosen).isDir() ? chosen : mDefaultRecordingFolder;
}

DialShortcutTexts CallSettings::dialShortcuts() const { return loadDialShortcuts(mSettings); }

std::optional<int> CallSettings::inputVolume() const {
  const QString key = keys::kInputVolume;
  // An unset key gives nothing rather than 0, so callers can tell "no choice" from silence; a
  // stored 130 gives 100.
  return mSettings.has(key) ? std::optional<int>(std::clamp(mSettings.intValue(key), 0, 100)) : std::nullopt;
}

std::optional<QString> CallSettings::soundEmoticon(int number) const {
  if (number < 1 || number > 7) return std::nullopt;
  return soundFile(mSoundFolder, mSettings.stringValue(QString::fromLatin1(keys::kSoundEmoticonPattern).arg(number)));
}

std::optional<QString> CallSettings::soundFile(const QString& folder, const QString& value) {
  // "None" is matched exactly, case included.
  if (value.isEmpty() || value == QLatin1String("None")) return std::nullopt;
  QString path;
  if (value.startsWith(QLatin1Char('/'))) {
    path = value;
  } else {
    // A name of the folder only: no way out of it.
    if (value.contains(QLatin1Char('/')) || value.contains(QLatin1String(".."))) return std::nullopt;
    path = folder + QLatin1Char('/') + value;
  }
  if (!QFileInfo(path).isFile()) return std::nullopt;
  return path;
}

}  // namespace velto
