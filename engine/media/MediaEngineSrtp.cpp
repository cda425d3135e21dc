/*
 * Switches SRTP on and off for a slot's voice channel and finds the key for it. The key is the
 * text set on the engine, or failing that the one in the property store; an empty string stands
 * for no key throughout. toggleVoiceSRTPSession fetches the key before it locks the slot, has the
 * kit switch sending and then receiving, and keeps the key in the slot so that a repeated request
 * can be recognized.
 */
#include "engine/media/MediaEngine.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>

#define VELTO_SUBSYSTEM "MEDIA"
#include "base/Lock.h"
#include "base/Log.h"
#include "engine/core/KorvaneProperties.h"
#include "engine/media/MediaEngineErr.h"
#include "engine/media/MediaKitVoice.h"

namespace korvane {

// The media engine's SRTP: the keying text property, and each channel's
// protection switched on and off.

namespace {

void clearErr(char* err) { mediaerr::clear(err); }
void setErr(char* err, const char* text) { mediaerr::set(err, text); }

}  // namespace


// The characters are overwritten first because clear() only resets the length and may leave the
// old key in the string's buffer.
void MediaEngine::forgetSrtpKey(Slot& s) {
  std::fill(s.srtpKey.begin(), s.srtpKey.end(), '\0');
  s.srtpKey.clear();
}

// A property that cannot be read and one shorter than kMinSrtpKeyingText both come back as an
// empty string, so callers have one case to test.
std::string MediaEngine::srtpKeyingTextProperty() {
  char value[kErrSize] = {};
  char err[kErrSize] = {};
  if (KorvaneProperties::getPropertyValue(kSrtpKeyingTextProperty, value, sizeof(value), err)) return {};
  std::string key(value);
  std::memset(value, 0, sizeof(value));
  return key.size() >= static_cast<std::size_t>(kMinSrtpKeyingText) ? key : std::string();
}

// The engine's own text wins over the property. The inner scope releases mSettingsMutex before the
// property store is read.
std::string MediaEngine::currentSrtpKeyingText() {
  {
    base::Lock settings(mSettingsMutex);
    if (!mSrtpKeyingText.empty()) return mSrtpKeyingText;
  }
  return srtpKeyingTextProperty();
}

// The key is copied out just to be tested, so the copy is wiped before it goes.
bool MediaEngine::hasSrtpKeyingText() {
  std::string key = currentSrtpKeyingText();
  const bool has = !key.empty();
  std::fill(key.begin(), key.end(), '\0');
  return has;
}

// Returns true on failure. lockHeld covers two locks: with true, neither mSrtpMutex nor the slot's
// lock is taken here, so the caller must already have them.
bool MediaEngine::toggleVoiceSRTPSession(int slot, bool enable, char* err, bool lockHeld) {
  const char* prefix = "toggleVoiceSRTPSession(): ";
  std::unique_lock<std::mutex> opLock(mSrtpMutex.native(), std::defer_lock);
  if (!lockHeld) opLock.lock();
  DebugLog(<< prefix << "[called] with " << enable << " for chan_id: " << slot);
  clearErr(err);
  if (!initializedEx(prefix, err)) return true;
  if (!validSlot(slot)) {
    setErr(err, "invalid channel id");
    ErrLog(<< prefix << "invalid channel id");
    return true;
  }
  std::string key;
  if (enable) {
    {
      base::Lock settings(mSettingsMutex);
      key = mSrtpKeyingText;
    }
    if (key.empty()) key = srtpKeyingTextProperty();  // the property store, before any slot lock
  }
  Slot& s = mSlots[static_cast<std::size_t>(slot)];
  // The flag is written here and read by isSrtpOn: the write lock, not the read lock.
  std::optional<base::WriteLock> slotLock;
  if (!lockHeld) slotLock.emplace(s.lock);
  if (!s.setUp) {
    setErr(err, "invalid channel id");
    ErrLog(<< prefix << "invalid channel id");
    return true;
  }
  const int channel = getVoiceChannel(slot);
  bool failed = false;
  // Only the same key counts as already on; a different one goes on to the kit and replaces the
  // old.
  if (enable && s.srtp && s.srtpKey == key) {
    DebugLog(<< prefix << "srtp already on with this key");
  } else if (enable) {
    const auto* k = reinterpret_cast<const unsigned char*>(key.c_str());
    // The key goes over without its length; 30 is the most the kit side reads of it.
    const int sendResult = mKit->EnableSRTPSend(channel, 1, 30, 0, 0, 0, 1, k);
    if (sendResult != 0) {
      setErr(err, "error while GIPSVE_EnableSRTPSend()");
      ErrLog(<< prefix << "error while GIPSVE_EnableSRTPSend() (" << sendResult << ")");
      ErrLog(<< prefix << "gips error code: " << mKit->GetLastError());
      failed = true;
    } else if (mKit->EnableSRTPReceive(channel, 1, 30, 0, 0, 0, 1, k) != 0) {
      setErr(err, "error while GIPSVE_EnableSRTPReceive()");
      ErrLog(<< prefix << "error while GIPSVE_EnableSRTPReceive()");
      ErrLog(<< prefix << "gips error code: " << mKit->GetLastError());
      failed = true;
    } else {
      // Flag and key are stored only when both directions have accepted, since the shortcut above
      // relies on them.
      s.srtp = true;
      forgetSrtpKey(s);
      s.srtpKey = key;
      DebugLog(<< prefix << "srtp enabled ...");
    }
    if (failed) fireMediaEngineError(mKit->GetLastError());
  } else {
    if (mKit->DisableSRTPSend(channel) != 0) {
      failed = kitFailure(prefix, "error while GIPSVE_DisableSRTPSend()", err, false);
    } else if (mKit->DisableSRTPReceive(channel) != 0) {
      failed = kitFailure(prefix, "error while GIPSVE_DisableSRTPReceive()", err, false);
    } else {
      // Likewise cleared only after both directions are off.
      s.srtp = false;
      forgetSrtpKey(s);
      DebugLog(<< prefix << "srtp disenabled ...");
    }
  }
  DebugLog(<< prefix << "[exiting] err: " << failed);
  return failed;
}

}  // namespace korvane
