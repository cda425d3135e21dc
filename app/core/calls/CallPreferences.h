#pragma once

#include <QString>

#include <optional>

#include "app/core/calls/DialStringShortcuts.h"

namespace velto {

// The user's choices a call follows, read when the call needs them (the
// preferences window may change them during a call). Main thread.
class CallPreferences {
 public:
  virtual ~CallPreferences() = default;

  // "pauseiTunesForCall": the music player pauses while a call runs.
  virtual bool pauseMusicForCall() const = 0;
  // The hold music as a readable file; nothing for none.
  virtual std::optional<QString> holdMusic() const = 0;
  // "dtmfTonesType": 0 automatic, 1 in the audio, 2 as SIP INFO.
  virtual int dtmfTonesType() const = 0;
  // The folder recordings go to (always an existing one).
  virtual QString recordingFolder() const = 0;
  // "shortcut1" .. "shortcut6": what a dialled "!" .. "*" stands for.
  virtual DialShortcutTexts dialShortcuts() const = 0;
  // "inputVolume": the stored microphone volume, 0 to 100; nothing while unset.
  virtual std::optional<int> inputVolume() const = 0;

 protected:
  CallPreferences() = default;
  CallPreferences(const CallPreferences&) = default;
  CallPreferences& operator=(const CallPreferences&) = default;
};

}  // namespace velto
