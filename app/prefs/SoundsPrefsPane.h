#pragma once

#include <QHash>
#include <QStringList>

#include <array>
#include <memory>

#include "app/core/services/SettingKeys.h"
#include "app/prefs/PrefsPaneBase.h"

class QComboBox;
class QLabel;
class QTabWidget;

namespace platform {
class PulseSoundPlayer;
}

namespace velto {

// The "Sounds" pane: a sound set or single sounds for the ten events, from
// the sets in the sound folder ("<Name>.veltoSoundSet/<Key>.wav") or the
// user's own WAV files, and the hold music ("holdMusic", "None" for none);
// its second tab the seven sound emoticons ("soundEmoticon1" .. 7). Hold
// music and emoticons are the WAV files at the sound folder's top level (the
// calls play them from there) or the user's own. Every choice is stored at
// once and previewed; the ring sound also goes to the engine as
// "audio::event::ringing" (the full path; "" for none), and each emoticon
// choice emits soundEmoticonsChanged. Main thread only.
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
  // 0 the sounds, 1 the sound emoticons.
  void selectSubPane(int subPane) override;

  static constexpr int kEmoticonCount = 7;
  static QString emoticonKey(int number) { return QString::fromLatin1(keys::kSoundEmoticonPattern).arg(number); }

  QComboBox* soundSetPopUpButton() const { return mSetPopUp; }
  // The pop-up of any of the pane's keys (events, "holdMusic", emoticons).
  QComboBox* popUpButton(const QString& key) const;
  QComboBox* holdMusicPopUpButton() const { return mHoldMusic; }
  QComboBox* emoticonPopUpButton(int number) const { return popUpButton(emoticonKey(number)); }
  QTabWidget* tabView() const { return mTabs; }
  QLabel* messageLine() const { return mMessage; }
  // The sets in the sound folder (folder names, listing order).
  QStringList soundSets() const;
  // The WAV files at the sound folder's top level (hold music, emoticons).
  QStringList topLevelSounds() const;

  // What the menus do: a set applied, a listed value picked (an event's ""
  // or the hold music's "None" for none), a file of the user's chosen
  // (refused unless a WAV the engine can play). Any of the pane's keys.
  // chooseFile answers false for a file refused at once; the engine's
  // verdict on a WAV file comes later, with fileChecked.
  void applySoundSet(const QString& setFolder);
  void pickSound(const QString& key, const QString& value);
  bool chooseFile(const QString& key, const QString& path);

 signals:
  // "soundEmoticonsChangedNotification": a sound emoticon was stored (the
  // main window retitles its emoticon buttons).
  void soundEmoticonsChanged();
  // A chosen file was taken (stored and previewed) or refused.
  void fileChecked(const QString& key, bool taken);

 protected:
  void buildView(QWidget* view) override;

 private:
  QString resolved(const QString& value) const;
  void setupSoundSet();
  void setupSoundPopUp(const QString& key);
  void setupHoldMusic();
  void setupEmoticonPopUp(const QString& key);
  void setupPopUp(const QString& key);
  QComboBox* makePopUp(QWidget* parent, const QString& key, const QString& name);
  void store(const QString& key, const QString& value);
  void refuseFile(const QString& key, const QString& fileName);
  void preview(const QString& value);
  void openFileSheet(const QString& key);

  // Each key's choices, counted: an engine verdict on a file arrives later and
  // counts only while no other choice was made for its key meanwhile.
  QHash<QString, quint64> mChoices;
  const QString mFolder;
  std::unique_ptr<platform::PulseSoundPlayer> mPlayer;  // previews, one at a time
  QComboBox* mSetPopUp = nullptr;
  std::array<QComboBox*, 10> mPopUps{};
  QComboBox* mHoldMusic = nullptr;
  std::array<QComboBox*, kEmoticonCount> mEmoticons{};
  QTabWidget* mTabs = nullptr;
  QLabel* mMessage = nullptr;
};

}  // namespace velto
