#pragma once

#include "app/core/session/Notifier.h"

namespace velto {

class DesktopNotificationController;
class DesktopSounds;

// The core's notices as desktop notices. The core hands names and notes
// escaped for markup; the summary is plain text for the server, so the name
// is taken back to its text and the note escaped once, by DesktopNotificationController.
class DesktopNotifier : public Notifier {
 public:
  explicit DesktopNotifier(DesktopNotificationController& notices) : mNotices(notices) {}
  void post(const Notice& notice) override;

 private:
  DesktopNotificationController& mNotices;
};

// The core's sounds through the desktop's player.
class DesktopSoundPlayer : public SoundPlayer {
 public:
  explicit DesktopSoundPlayer(DesktopSounds& sounds) : mSounds(sounds) {}
  void playSoundWithPrefsKey(const QString& prefsKey) override;

 private:
  DesktopSounds& mSounds;
};

// The text of one escaped by QString::toHtmlEscaped.
QString unescapeNoticeText(const QString& escaped);

}  // namespace velto
