#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace platform {
class PulseSoundPlayer;
}

namespace velto {

class Settings;

// The folder of the application's sounds: $VELTO_SOUNDS when set, else the
// installed share/velto5/sounds, else the build tree's generated sounds.
QString soundFolder();

// The file a sound setting names: a path relative to the sound folder, or
// the full path of a file the user chose (stored as such by the Sounds pane).
// An empty value names no sound (nothing, no reason). A relative path with a
// ".." component is refused; a full path is taken (links resolved) only
// while it is a readable regular file with a WAV name and header, else
// refused. Each refusal gives nothing, with the reason.
std::optional<QString> soundPathForValue(const QString& folder, const QString& value, QString* refused = nullptr);

// Plays the sound a setting names ("message_in_sound"...) through PulseAudio.
// A refused path, an unreadable file or a missing sound server is logged in
// velto.desktop.sounds and reported by failed(); nothing else happens.
// Main thread (the sound itself plays on the player's thread).
class DesktopSounds : public QObject {
  Q_OBJECT

 public:
  DesktopSounds(Settings& settings, QString folder = soundFolder(), QObject* parent = nullptr);
  ~DesktopSounds() override;

  // True when a sound was queued.
  bool playSoundWithPrefsKey(const QString& prefsKey);
  // The same for a value as a setting holds it ("alarm.wav").
  bool playSoundNamed(const QString& value);

  platform::PulseSoundPlayer& player() { return *mPlayer; }

 signals:
  void failed(const QString& reason);

 private:
  void report(const QString& reason);

  Settings& mSettings;
  const QString mFolder;
  std::unique_ptr<platform::PulseSoundPlayer> mPlayer;
};

}  // namespace velto
