#pragma once

#include <QString>

#include <optional>

#include "app/core/calls/CallPreferences.h"

namespace velto {

class Settings;

// The call's choices over the settings: the hold music and sound emoticons
// as files of the shipped sound folder (or a file the user picked by its
// absolute path), recordings in "saveLocation" while it names a folder.
class CallSettings final : public CallPreferences {
 public:
  // `settings` must outlive it. An empty recording folder: ~/Desktop.
  CallSettings(const Settings& settings, QString soundFolder, QString defaultRecordingFolder = {});

  bool pauseMusicForCall() const override;
  std::optional<QString> holdMusic() const override;
  int dtmfTonesType() const override;
  QString recordingFolder() const override;
  DialShortcutTexts dialShortcuts() const override;
  std::optional<int> inputVolume() const override;

  // The sound emoticon 1 to 7; nothing for another number or none set.
  std::optional<QString> soundEmoticon(int number) const;

  // A sound preference's file: a name in `folder` (never a path out of it),
  // or an absolute path; nothing for "None", empty or a missing file.
  static std::optional<QString> soundFile(const QString& folder, const QString& value);

 private:
  const Settings& mSettings;
  QString mSoundFolder;
  QString mDefaultRecordingFolder;
};

}  // namespace velto
