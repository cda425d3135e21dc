#pragma once

#include <QImage>
#include <QString>

#include <functional>

namespace velto {

// A desktop notice about a contact's presence. Texts come from peers and
// profiles, so they arrive here already escaped for the notification body's
// markup: a notifier shows them as they are and never interprets them.
struct Notice {
  enum class Kind {
    ContactCameOnline,
    ContactWentOffline,
    ContactBecomesAvailable,
    ContactWentAway,
    ContactIsDND,
    ContactWentIdle,
    ContactIsOnThePhone,
  };
  Kind kind = Kind::ContactCameOnline;
  QString contactName;  // escaped
  QString note;         // escaped; empty for none
  // The notice's picture, built only when the notice is shown (may give a
  // null image: the notifier's default then).
  std::function<QImage()> image;
};

// Where the core's desktop notices go (freedesktop notifications on the
// desktop, a recorder in tests). Main thread.
class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual void post(const Notice& notice) = 0;
};

// Plays the sound a preference names ("contact_login_sound"...): nothing when
// the preference names no sound. Main thread.
class SoundPlayer {
 public:
  virtual ~SoundPlayer() = default;
  virtual void playSoundWithPrefsKey(const QString& prefsKey) = 0;
};

}  // namespace velto
