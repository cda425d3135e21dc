#pragma once

#include <QStringList>

#include <array>
#include <memory>

#include "app/prefs/PrefsPaneBase.h"

class QComboBox;
class QLabel;

namespace platform {
class PulseSoundPlayer;
}

namespace velto {

// The "Sounds" pane: a sound set or single sounds for the ten events, from
// the sets in the sound folder ("<Name>.veltoSoundSet/<Key>.wav") or the
// user's own WAV files. Every choice is stored at once and previewed; the
// ring sound also goes to the engine as "audio::event::ringing" (the full
// path; "" for none). Main thread only.
class SoundsPrefsPane : public PrefsPaneBase {
  Q_OBJECT

 public:
  struct EventSound {
    const char* key;     // the setting
    const char* setKey;  // the file's base name inside a set
    const char* title;   // the label
  };
  static const std::array<EventSound, 10>& eventSounds();

  SoundsPrefsPane(PrefsContext context, QString soundFolder, QObject* parent = nullptr);
  ~SoundsPrefsPane() override;

  QString paneName() const override { return QStringLiteral("Sounds"); }
  QString paneTitle() const override { return tr("Sounds"); }
  QString paneToolTip() const override { return tr("Change sound settings"); }

  QComboBox* soundSetPopUpButton() const { return mSetPopUp; }
  QComboBox* popUpButton(const QString& key) const;
  QLabel* messageLine() const { return mMessage; }
  // The sets in the sound folder (folder names, listing order).
  QStringList soundSets() const;

  // What the menus do: a set applied, a listed sound ("" for none) picked,
  // a file of the user's chosen (refused unless a WAV the engine can play).
  void applySoundSet(const QString& setFolder);
  void pickSound(const QString& key, const QString& value);
  bool chooseFile(const QString& key, const QString& path);

 protected:
  void buildView(QWidget* view) override;

 private:
  QString resolved(const QString& value) const;
  void setupSoundSet();
  void setupSoundPopUp(const QString& key);
  void store(const QString& key, const QString& value);
  void preview(const QString& value);
  void openFileSheet(const QString& key);

  const QString mFolder;
  std::unique_ptr<platform::PulseSoundPlayer> mPlayer;  // previews, one at a time
  QComboBox* mSetPopUp = nullptr;
  std::array<QComboBox*, 10> mPopUps{};
  QLabel* mMessage = nullptr;
};

}  // namespace velto
