/*
 * Plays and stops the ring-back tone and the ringing sound of a call through the media engine.
 * init must bind the engine first; each play and stop takes mLock and then asks readyLocked, which
 * fills err when nothing is bound. Ring-back reserves a voice channel slot on its first play and
 * holds it until a stop succeeds, while ringing plays as a plain file and needs no slot. The two
 * flags record what was asked for, so they are set even when the media engine fails to play.
 */
#include "engine/media/AVEvents.h"

#include <cstring>
#include <string>

#define VELTO_SUBSYSTEM "MEDIA"
#include "base/Lock.h"
#include "base/Log.h"
#include "engine/core/KorvaneProperties.h"
#include "engine/media/MediaEngine.h"

namespace korvane {

namespace {

constexpr const char* kRingBackKey = "audio::event::ringback";
constexpr const char* kRingingKey = "audio::event::ringing";
constexpr const char* kClientTriggerKey = "audio::event::ringing::client_trigger";
constexpr unsigned kPathSize = 2048;
constexpr unsigned kTriggerSize = 8;
constexpr const char* kNotInitialized = "AVEvents not initialized";

void clearErr(char* err) {
  // Wipes the full kErrSize bytes, so the caller's buffer must be at least that long.
  if (err) std::memset(err, 0, MediaEngine::kErrSize);
}

void setErr(char* err, const char* text) {
  if (!err) return;
  std::strncpy(err, text, MediaEngine::kErrSize - 1);
  err[MediaEngine::kErrSize - 1] = '\0';
}

}  // namespace

bool AVEvents::init(CKorvaneAPI* api, MediaEngine* engine, char* err) {
  clearErr(err);
  base::WriteLock lock(mInitLock);
  // A second call keeps the first binding and counts as a failure.
  if (mInitialized) {
    setErr(err, "already initialized!");
    ErrLog(<< "already initialized!");
    return true;
  }
  mApi = api;
  mMediaEngine = engine;
  mInitialized = true;
  DebugLog(<< "init(): [returning] err: " << false);
  return false;
}

bool AVEvents::isInitialized() {
  base::ReadLock lock(mInitLock);
  DebugLog(<< "isInitialized(): [called] bool: " << mInitialized);
  return mInitialized && mMediaEngine != nullptr;
}

// Called with mLock held; isInitialized takes mInitLock inside it, so the order is mLock first,
// then mInitLock.
bool AVEvents::readyLocked(const char* prefix, char* err) {
  DebugLog(<< "AVEvents::" << prefix << "(): [called]");
  clearErr(err);
  if (isInitialized()) return true;
  setErr(err, kNotInitialized);
  ErrLog(<< kNotInitialized);
  return false;
}

bool AVEvents::playRingBack(char* err) {
  base::Lock lock(mLock);
  if (!readyLocked("playRingBack", err)) return true;
  char path[kPathSize] = {};
  if (KorvaneProperties::getPropertyValue(kRingBackKey, path, sizeof(path), err)) {
    ErrLog(<< "AVEvents::playRingBack(): " << err);
    return true;
  }
  DebugLog(<< "AVEvents::playRingBack(): called with " << path);
  if (mRingBackSlot == -1) {
    // Fetched into a local, so a failed request leaves mRingBackSlot at -1 and the next play asks
    // again.
    int slot = -1;
    if (mMediaEngine->getNextAvailableVoiceChannelId(&slot, err)) {
      DebugLog(<< "AVEvents::playRingBack(): [exiting] err: " << true);
      return true;
    }
    mRingBackSlot = slot;
  }
  char scratch[MediaEngine::kErrSize];
  // Ends a tone already looping on the slot. The result is ignored and its text goes to scratch,
  // which leaves err to the play alone.
  mMediaEngine->stopFileOverChannel(mMediaEngine->getVoiceChannel(mRingBackSlot), scratch);
  const bool failed = mMediaEngine->playWaveFileUsingGips(path, true, err, mRingBackSlot);
  // Also after a failed play: the slot stays ours until stopRingBack.
  mRingBack = true;
  DebugLog(<< "AVEvents::playRingBack(): [exiting] err: " << failed);
  return failed;
}

bool AVEvents::stopRingBack(char* err) {
  base::Lock lock(mLock);
  if (!readyLocked("stopRingBack", err)) return true;
  bool failed = false;
  if (mRingBackSlot != -1) {
    // A stop the kit refuses keeps the slot: the next play reuses it and the
    // next stop tries again.
    failed = mMediaEngine->stopWaveFileUsingGips(std::string(), err, mRingBackSlot);
    if (!failed) {
      // Runs only once the stop went through. The slot number is dropped whatever the release
      // returns, so the next play reserves a new one.
      failed = mMediaEngine->releaseVoiceChannel(mRingBackSlot, err);
      mRingBackSlot = -1;
    }
  }
  mRingBack = false;
  DebugLog(<< "AVEvents::stopRingBack(): [exiting] ringback: " << failed);
  return failed;
}

bool AVEvents::isRingBack() {
  base::Lock lock(mLock);
  return mRingBack;
}

bool AVEvents::playRingingSoundLocked(const char* prefix, char* err) {
  char path[kPathSize] = {};
  if (KorvaneProperties::getPropertyValue(kRingingKey, path, sizeof(path), err)) {
    ErrLog(<< "AVEvents::" << prefix << "(): " << err);
    return true;
  }
  DebugLog(<< "AVEvents::" << prefix << "(): called with " << path);
  // An empty path means no ringing sound is set, which counts as success with nothing played.
  if (path[0] == '\0') return false;
  return mMediaEngine->playWaveFile(path, true, err);
}

bool AVEvents::playRinging(char* err) {
  base::Lock lock(mLock);
  if (!readyLocked("playRinging", err)) return true;
  char trigger[kTriggerSize] = {};
  char scratch[MediaEngine::kErrSize];
  // An unreadable value counts as not set: the engine plays the sound itself.
  if (KorvaneProperties::getPropertyValue(kClientTriggerKey, trigger, sizeof(trigger), scratch)) trigger[0] = '\0';
  DebugLog(<< "AVEvents::playRinging(): called with " << trigger);
  // Only the exact text "1" leaves the sound to the client; "true" or an unset value plays it
  // here.
  const bool failed = std::strcmp(trigger, "1") == 0 ? false : playRingingSoundLocked("playRinging", err);
  // Set even after a failed play, so playRingingTrigger can still try the sound.
  mRinging = true;
  DebugLog(<< "AVEvents::playRinging(): [exiting] ringing: " << failed);
  return failed;
}

bool AVEvents::stopRinging(char* err) {
  base::Lock lock(mLock);
  if (!readyLocked("stopRinging", err)) return true;
  // The local sound stops whatever it plays: no property is needed.
  const bool failed = mMediaEngine->stopWaveFile(std::string(), err);
  mRinging = false;
  DebugLog(<< "AVEvents::stopRinging(): [exiting] ringing: " << failed);
  return failed;
}

bool AVEvents::isRinging() {
  base::Lock lock(mLock);
  return mRinging;
}

bool AVEvents::playRingingTrigger(char* err) {
  base::Lock lock(mLock);
  if (!readyLocked("playRingingTrigger", err)) return true;
  // A trigger that comes when nothing rings is no failure; it just plays nothing.
  if (!mRinging) return false;
  const bool failed = playRingingSoundLocked("playRingingTrigger", err);
  DebugLog(<< "AVEvents::playRingingTrigger(): [exiting] err: " << failed);
  return failed;
}

bool AVEvents::playCallWaiting(char* err) {
  base::Lock lock(mLock);
  if (!readyLocked("playCallWaiting", err)) return true;
  // Makes no sound, yet a later playRingingTrigger will play one, as it looks at this flag alone.
  mRinging = true;
  return false;
}

}  // namespace korvane
