#pragma once

#include "base/Mutex.h"
#include "base/RWMutex.h"

namespace korvane {

class CKorvaneAPI;
class MediaEngine;

// The engine's ring-tone player: the ring-back tone a caller hears while the
// far phone rings (looped through a reserved voice channel slot, so it follows
// the call devices and volume) and the ringing sound of an incoming call (local
// sound, unless the client triggers it itself). Call waiting only marks ringing.
// The engine API object makes one with its primary user-agent slot and binds it
// to itself and its media engine, which must outlive it.
//
// Sound paths come from the engine properties "audio::event::ringback",
// "audio::event::ringing" and "audio::event::ringing::client_trigger"; stopping
// reads none of them, so a tone always stops.
//
// Booleans are true on failure (isInitialized, isRingBack, isRinging answer a
// question); `err` is a buffer of 256 characters.
// Threads: any. One lock covers the flags, the ring-back slot and every play and
// stop, so a play and a stop never interleave; it is taken before the media
// engine's locks and nothing is called back under it.
class AVEvents {
 public:
  AVEvents() = default;
  ~AVEvents() = default;  // a ring-back slot still reserved stays with the media engine
  AVEvents(const AVEvents&) = delete;
  AVEvents& operator=(const AVEvents&) = delete;

  bool init(CKorvaneAPI* api, MediaEngine* engine, char* err);
  bool isInitialized();

  // Playing again while the tone plays restarts it on the same slot.
  bool playRingBack(char* err);
  // Stops the tone and frees its slot; nothing to do when no tone plays.
  bool stopRingBack(char* err);
  bool isRingBack();
  bool playRinging(char* err);
  bool stopRinging(char* err);
  bool isRinging();
  // The client's trigger: plays the ringing sound while a call rings.
  bool playRingingTrigger(char* err);
  bool playCallWaiting(char* err);

 private:
  bool readyLocked(const char* prefix, char* err);
  bool playRingingSoundLocked(const char* prefix, char* err);

  base::RWMutex mInitLock;
  bool mInitialized = false;             // guarded by mInitLock
  MediaEngine* mMediaEngine = nullptr;   // not owned; set once under mInitLock
  CKorvaneAPI* mApi = nullptr;           // not owned; set once under mInitLock

  base::Mutex mLock;
  int mRingBackSlot = -1;  // guarded by mLock
  bool mRingBack = false;  // guarded by mLock
  bool mRinging = false;   // guarded by mLock
};

}  // namespace korvane
